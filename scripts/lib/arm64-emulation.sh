# shellcheck shell=bash
# Lets this machine run arm64 programs through qemu's user-mode emulator,
# directly and inside chroots (debootstrap of an arm64 tree, runs in it).
# Sourced from the repository's top directory; needs root. Safe to call
# again: a mounted binfmt_misc and an enabled handler are left as they are.
enable_arm64_emulation() {
  scripts/install-deps qemu-user-static binfmt-support
  if ! mountpoint -q /proc/sys/fs/binfmt_misc; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [[ $(head -n 1 /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null) != enabled ]]; then
    update-binfmts --enable qemu-aarch64
  fi
  # The handler must be opened when registered (flag F): inside a chroot
  # the emulator's own path does not exist.
  if ! grep -q '^flags:.*F' /proc/sys/fs/binfmt_misc/qemu-aarch64; then
    echo "arm64 emulation: qemu-aarch64 is registered without the F flag" >&2
    return 1
  fi
}
