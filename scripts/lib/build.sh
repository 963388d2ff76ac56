# shellcheck shell=bash
# What the build scripts share. Sourced from the repository's top directory.

# The cache outside the repository (curl builds, Debian trees, bundles, npm's
# cache): $TAVRIN_CACHE_DIR, or tavrin in the user's cache directory.
cache_dir() {
  echo "${TAVRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin}"
}

# configure_tree PRESET [cmake option...]: configures the build tree of the
# CMakePresets.json preset PRESET, quietly. Each preset names every option, so
# whatever configured the tree before leaves nothing behind. ccache, when
# present, compiles: it makes rebuilds in other work trees and CI reruns
# quick. The launcher is always named, so a tree configured while ccache was
# there does not ask for it once it is gone.
configure_tree() {
  local preset=$1 launcher=
  shift
  command -v ccache >/dev/null && launcher=ccache
  cmake --preset "$preset" "$@" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
}
