# shellcheck shell=bash
# The product's constants and built-in addresses, as the program has them.
# Sourced from the repository's top directory.

# PROGRAM_NAME, PROGRAM_VERSION, NODE_VERSION, NODE_ARCH_<ARCH>,
# NODE_SHA256_<ARCH>, CORVALE_TARBALL, BUNDLE_NPM_VERSION, and the built-in
# addresses ADDRESS_<NAME> (ADDRESS_NODE_DIST_CN is addresses::kNodeDistCN).
# shellcheck source=src/product.env
source src/product.env

# node_arch ARCH: Node.js's name (x64) for a processor by Debian's (amd64).
node_arch() {
  local var=NODE_ARCH_${1^^}
  [[ -n ${!var:-} ]] || { echo "no Node.js build for processor '$1'" >&2; return 1; }
  echo "${!var}"
}

# node_archive ARCH: the official Node.js archive's file name for a processor
# by Debian's name of it (amd64, arm64): node-v22.13.1-linux-x64.tar.xz.
node_archive() {
  local node_arch
  node_arch=$(node_arch "$1") || return 1
  echo "node-v$NODE_VERSION-linux-$node_arch.tar.xz"
}

# builtin_hosts: the host name of every built-in address (the ADDRESS_
# lines of src/product.env), once each.
builtin_hosts() {
  local var value
  for var in "${!ADDRESS_@}"; do
    value=${!var#*://}
    echo "${value%%/*}"
  done | sort -u
}
