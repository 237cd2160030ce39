#!/usr/bin/env bash
# Installs every Debian package that the builds and the tests need: the host toolchain,
# the MinGW-w64 cross toolchain, clang with libFuzzer for the fuzz targets, 32-bit Wine and a
# virtual display. Skips what is there; safe to run any number of times. Needs root (or sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libssl-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev
  wine wine32:i386 wine64
  xvfb xauth x11-apps imagemagick
  libdeflate0
  locales
  clang-format
  clang libclang-rt-14-dev
  osslsigncode openssl
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# 32-bit Wine lives in the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
else
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Wine tests run programs under a Czech and a Slovak user: Wine takes the user's locale from
# LC_ALL, which glibc accepts only for a generated locale.
locales_missing=()
for l in cs_CZ sk_SK; do
  if ! locale -a 2>/dev/null | grep -qix "$l.utf-\?8"; then locales_missing+=("$l"); fi
done
if [ ${#locales_missing[@]} -gt 0 ]; then
  echo "setup: generating the locales ${locales_missing[*]} (UTF-8)"
  for l in "${locales_missing[@]}"; do
    $sudo sed -i "s/^# *\($l\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi
