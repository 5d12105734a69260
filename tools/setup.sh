#!/bin/sh
# Installs the Debian packages the build and the tests need (with `fuzz`,
# those of `make fuzz` too), and the npm packages of the page's browser
# test (tests/web, from its lock file). As root it installs what is
# missing; otherwise it names what to install.
set -e

PACKAGES="cmake make g++ pkg-config libgtest-dev libpng-dev libsdl2-dev \
gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
xvfb xdotool x11-apps \
binutils-arm-none-eabi qemu-system-arm libunicorn-dev valgrind \
emscripten python3 nodejs chromium"
# `make fuzz` alone needs clang and its libFuzzer.
if [ "$1" = fuzz ]; then PACKAGES="$PACKAGES clang libclang-rt-dev"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# Debian's npm is a package of its own; some builds of nodejs bring it along.
command -v npm > /dev/null || missing="$missing npm"

if [ -z "$missing" ]; then
  :
elif [ "$(id -u)" -eq 0 ]; then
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

# The browser test's packages (puppeteer-core, which drives the installed
# chromium and downloads no browser), as its lock file names them.
web_test="$(dirname "$0")/../tests/web"
if [ ! -f "$web_test/node_modules/.package-lock.json" ] ||
   [ "$web_test/package-lock.json" -nt "$web_test/node_modules/.package-lock.json" ]; then
  echo "setup: installing the npm packages of tests/web"
  (cd "$web_test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
