# shellcheck shell=bash
# The product's constants and built-in addresses, as the program has them.
# Sourced from the repository's top directory.

# PROGRAM_NAME, PROGRAM_VERSION, NODE_VERSION, NODE_ARCH_<ARCH>,
# NODE_SHA256_<ARCH>, CORVALE_TARBALL, BUNDLE_NPM_VERSION.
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

# builtin_address NAME: the address src/addresses.h gives NAME (kNodeDistCN).
builtin_address() {
  local value
  value=$(sed -n "s/.* $1 = \"\\([^\"]*\\)\";.*/\\1/p" src/addresses.h)
  [[ -n $value ]] || { echo "no address $1 in src/addresses.h" >&2; return 1; }
  echo "$value"
}

# builtin_hosts: the host name of every address in src/addresses.h, once each.
builtin_hosts() {
  sed -n 's/.* = "https:\/\/\([^/"]*\).*/\1/p' src/addresses.h | sort -u
}
