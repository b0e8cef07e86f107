#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing, and only as root),
# then configures the requested build folder.
#   scripts/setup.sh test|release|fuzz
set -euo pipefail
kind="${1:-test}"
root="$(cd "$(dirname "$0")/.." && pwd)"

# libsystemd-dev gives the Linux platform sd-bus; dbus, python3-dbusmock and libglib2.0-bin (gdbus)
# give the tests their private buses and mocked system services.
packages=(cmake ninja-build clang pkg-config libssl-dev libicu-dev nlohmann-json3-dev
          libsqlite3-dev libgtest-dev libgmock-dev libplist-dev ccache mosquitto
          libcairo2-dev libpango1.0-dev lld libsystemd-dev
          dbus python3-dbusmock libglib2.0-bin
          # desktop-file-validate checks the installed desktop entry
          desktop-file-utils
          # the companion identity's keys in the TPM (tpm2-tss), and a software TPM for its tests
          libtss2-dev swtpm swtpm-tools
          qt6-base-dev libqt6svg6 adwaita-icon-theme xvfb xauth trayer xdotool x11-utils
          # the X server's own screen saver, suspended while the display is kept awake (libXss is
          # opened at run time; its headers serve the tests)
          libxss-dev
          # the accessibility bus, where the desktop tests find the real program's controls
          at-spi2-core
          # `ip` makes the virtual links the network path tests watch
          iproute2
          # the sound server's client library (audio devices) and libudev (peripherals)
          libpulse-dev libudev-dev
          # a sound server of the audio tests' own
          pulseaudio
          # libsecret (keychain items in the Secret Service); gnome-keyring serves one in its tests
          libsecret-1-dev gnome-keyring
          # a tracer for the tests of traced peers
          strace
          # runs the suite's installer as root (the desktop's polkit agent asks for the password)
          pkexec
          # xdg-open and xdg-email: URLs, folders and mail messages go to the desktop's own applications
          xdg-utils
          )
# npm fetches the local model engine (scripts/fetch-engine.sh), git unpacks its headers; a machine
# that has them from elsewhere (a newer Node.js) keeps its own.
for tool in npm git; do
  command -v "$tool" >/dev/null || packages+=("$tool")
done
# Every build compiles with clang: with its precompiled headers it builds the release in about half
# the CPU time GCC takes, and the programs run are compiled as the tested ones are. The test and
# fuzz builds add the sanitizer runtimes (and libFuzzer).
if [[ "$kind" == test || "$kind" == fuzz ]]; then
  packages+=(libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
  fi
fi

case "$kind" in
  test)    dir="$root/build/test";    type=Debug;   sanitize=ON;  werror=ON;  tests=ON ;;
  release) dir="$root/build/release"; type=Release; sanitize=OFF; werror=OFF; tests=OFF ;;
  fuzz)
    dir="$root/build/fuzz"
    if [[ ! -f "$dir/build.ninja" ]]; then
      CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DZOLVAT_FUZZ=ON -DZOLVAT_TESTS=OFF
    fi
    echo "$dir"
    exit 0 ;;
  *) echo "usage: $0 test|release|fuzz" >&2; exit 2 ;;
esac
# A folder configured by an older checkout with g++ starts anew with clang.
if [[ -f "$dir/CMakeCache.txt" ]] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*/clang++$' "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi
# The configure step fetches the local model engine built, once per machine, into a cache every
# build folder shares. A folder set up by an older checkout compiled its own copy: that copy goes.
rm -rf "$dir/engine"
# The release build is the one run.sh starts; the test programs are built and run by the test build.
if [[ ! -f "$dir/build.ninja" ]]; then
  CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZOLVAT_SANITIZE="$sanitize" \
        -DZOLVAT_WARNINGS_AS_ERRORS="$werror" -DZOLVAT_TESTS="$tests"
elif ! grep -q "^ZOLVAT_TESTS:BOOL=$tests\$" "$dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$dir" -DZOLVAT_TESTS="$tests" >/dev/null
fi
echo "$dir"
