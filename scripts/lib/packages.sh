# shellcheck shell=bash
# What a release was built with: the Debian packages (and the curl source)
# behind a static executable, and whether the machine still has them.
# Sourced from the repository's top directory by scripts/release.

# Prints what went into the executable of build tree $1 whose link read the
# files $2: the Debian package and version of the compiler, the linker and
# every library and start file, and the curl source of the cached libcurl
# ($3), sorted. Fails on a file outside the tree that neither explains (a
# library from /usr/local, say), which would make the release depend on more
# than the packages.
built_with() {
  local dir=$1 inputs=$2 curl_prefix=$3 files=() f real owner missing=() lines=()
  # What CMake found, whether a toolchain file or the cache named it.
  mapfile -t files < <(sed -nE 's/^set\(CMAKE_(CXX_COMPILER|LINKER) "(.*)"\)$/\2/p' \
    "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  while IFS= read -r f; do
    [[ $f == /* ]] || continue # the tree's own objects and archives
    if [[ $(realpath -m "$f") == "$(realpath -m "$curl_prefix")"/* ]]; then
      lines+=("$(cat "$curl_prefix/SOURCE")")
    else
      files+=("$f")
    fi
  done <<<"$inputs"
  for f in "${files[@]}"; do
    if ! real=$(realpath -e "$f" 2>/dev/null); then
      missing+=("$f")
      continue
    fi
    # dpkg knows a file by the path its package ships; /lib is /usr/lib here.
    owner=$(dpkg-query -S "$real" 2>/dev/null || dpkg-query -S "${real#/usr}" 2>/dev/null) || {
      missing+=("$f")
      continue
    }
    owner=${owner%%$'\n'*}
    owner=${owner%%: /*}
    lines+=("$owner $(dpkg-query -W -f='${Version}' "$owner")")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "release: linked files that no Debian package holds: ${missing[*]}" >&2
    return 1
  fi
  printf '%s\n' "${lines[@]}" | sort -u
}

# Fails when a package that list $1 (a dist/*.packages) names has another
# version on this machine now, or is gone: that executable is linked with
# libraries the machine no longer has.
check_current() {
  local list=$1 package version now stale=()
  while read -r package version; do
    [[ $package == curl ]] && continue # built from source, cached by its own stamp
    now=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || now="none"
    [[ $now == "$version" ]] || stale+=("$package $version (now $now)")
  done <"$list"
  if [[ ${#stale[@]} -gt 0 ]]; then
    echo "release: ${list%.packages} is linked with older libraries than this machine's:" >&2
    printf '  %s\n' "${stale[@]}" >&2
    echo "run scripts/release again" >&2
    return 1
  fi
}
