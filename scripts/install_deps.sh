#!/usr/bin/env bash
# Installs the Debian packages that a group of build targets needs, when any
# of them is missing. Groups: base, x86_32, fuzz, win, bench.
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    base)   packages+=(cmake make g++ googletest libgtest-dev libstb-dev ffmpeg libcli11-dev) ;;
    x86_32) packages+=(gcc-multilib g++-multilib qemu-user binutils) ;;
    fuzz)   packages+=(clang libclang-rt-14-dev) ;;
    win)    packages+=(g++-mingw-w64-i686 wine wine32:i386 binutils-mingw-w64-i686) ;;
    bench)  packages+=(libbenchmark-dev libavcodec-dev libswscale-dev libavutil-dev pkg-config valgrind) ;;
    *) echo "install_deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for package in "${missing[@]}"; do
  if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
done
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
