#!/bin/sh
# Installs the Debian packages the build and the tests need (with `fuzz`,
# those of `make fuzz` too). As root it installs what is missing; otherwise it
# names what to install.
set -e

PACKAGES="cmake make g++ pkg-config libgtest-dev libpng-dev libsdl2-dev \
gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
xvfb xdotool x11-apps \
binutils-arm-none-eabi qemu-system-arm libunicorn-dev valgrind"
# `make fuzz` alone needs clang and its libFuzzer.
if [ "$1" = fuzz ]; then PACKAGES="$PACKAGES clang libclang-rt-dev"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || true
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
else
  echo "setup: these Debian packages are missing:$missing" >&2
  echo "setup: install them with: sudo apt-get install$missing" >&2
  exit 1
fi
