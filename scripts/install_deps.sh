#!/usr/bin/env bash
# Installs the Debian packages that a group of build targets needs, when any
# of them is missing. Groups: base, avi (the readers that check the tool's
# AVI files), install, x86_32, fuzz, win, win64, bench, python, serve (the
# live HTTP server, mjpeg-serve, and the clients of its tests).
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    base)   packages+=(cmake make g++ googletest libgtest-dev libstb-dev ffmpeg libcli11-dev) ;;
    install) packages+=(pkg-config) ;;
    avi)    packages+=(mediainfo gstreamer1.0-tools gstreamer1.0-plugins-good) ;;
    x86_32) packages+=(gcc-multilib g++-multilib qemu-user binutils) ;;
    fuzz)   packages+=(clang libclang-rt-14-dev) ;;
    win)    packages+=(g++-mingw-w64-i686 wine wine32:i386 binutils-mingw-w64-i686) ;;
    win64)  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64) ;;
    bench)  packages+=(libbenchmark-dev libavcodec-dev libswscale-dev libavutil-dev pkg-config valgrind) ;;
    python) packages+=(pybind11-dev python3-dev python3-numpy python3-pytest) ;;
    serve)  packages+=(libboost-dev curl) ;;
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

# Another package installation (unattended upgrades, a second build) may hold
# the package manager's locks for a while. apt-get waits for dpkg's lock by
# itself (DPkg::Lock::Timeout); the package lists' lock of `apt-get update`
# and dpkg's own commands do not wait, so a command that failed on a lock is
# repeated until the same deadline. Other failures end the script at once.
lock_timeout=${MJPEG_LOCK_TIMEOUT:-900}
deadline=$((SECONDS + lock_timeout))
apt_wait=(-o "DPkg::Lock::Timeout=$lock_timeout")
lock_held='could not get lock|unable to lock|unable to acquire|lock was locked|locked by another'
with_lock_wait() {
  local errors status
  errors=$(mktemp)
  while true; do
    if "$@" 2> "$errors"; then status=0; else status=$?; fi
    if [ "$status" -eq 0 ] || ! grep -qiE "$lock_held" "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    echo "install_deps: waiting for another package installation to release its lock" >&2
    sleep 5
  done
}

for package in "${missing[@]}"; do
  if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    with_lock_wait "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
done
echo "Installing: ${missing[*]}"
with_lock_wait "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
with_lock_wait "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
