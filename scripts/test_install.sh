#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user gets:
#   bash scripts/test_install.sh <build folder>
# - the installed tree holds exactly the two public headers, the shared and
#   static libraries, the command-line tool and the package files: no internal
#   header, no test library, and none of the test seams' symbols in any
#   installed binary;
# - the package files name no path of the source or build folders, and the
#   tree still works after it has been moved;
# - the programs of examples/consumer, built against the moved tree through
#   the CMake package (C and C++, and C alone) and through pkg-config, shared
#   and static, run and write JPEG files that ffmpeg decodes; every variant
#   of a program writes the same bytes.
set -euo pipefail

build=$(realpath "${1:?usage: test_install.sh <build folder>}")
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test_install: $*" >&2
  exit 1
}
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
staged=$work/staged
cmake --install "$build" --prefix "$staged" > "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

echo "== installed tree"
(cd "$staged" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) \
  > "$work/tree.txt"
cat "$work/tree.txt"

#---------------------------------------------------------------------------
echo "== contents"
pc_file=$(grep -m1 '/pkgconfig/mjpegx\.pc$' "$work/tree.txt") || fail "no pkgconfig/mjpegx.pc installed"
libdir=$(dirname "$(dirname "$pc_file")")

internal=$(cd "$staged" && find . -name '*.h*' ! -path ./include/mjpeg.h ! -path ./include/mjpegx.h)
[ -z "$internal" ] || fail "headers besides include/mjpeg.h and include/mjpegx.h: $internal"
test_parts=$(grep -iE 'hooks|gtest|gmock|test|bench|fuzz' "$work/tree.txt" || true)
[ -z "$test_parts" ] || fail "test, benchmark or fuzzer files installed: $test_parts"

build_type=$(cache_value CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
{
  [ "$(cache_value MJPEG_BUILD_TOOLS)" = ON ] && echo bin/mjpeg-encode
  # The server is built where Boost is found.
  [ -x "$build/tools/mjpeg-serve" ] && echo bin/mjpeg-serve
  echo include/mjpeg.h
  echo include/mjpegx.h
  for library in libmjpeg libmjpegx; do
    echo "$libdir/$library.a"
    echo "$libdir/$library.so"
    echo "$libdir/$library.so.1"
    echo "$libdir/$library.so.1.0.0"
  done
  for file in mjpegConfig.cmake mjpegConfigVersion.cmake mjpegTargets.cmake \
              "mjpegTargets-${build_type:-noconfig}.cmake"; do
    echo "$libdir/cmake/mjpeg/$file"
  done
  echo "$libdir/pkgconfig/mjpeg.pc"
  echo "$libdir/pkgconfig/mjpegx.pc"
} | LC_ALL=C sort > "$work/expected.txt"
if ! diff -u "$work/expected.txt" "$work/tree.txt" > "$work/tree.diff"; then
  cat "$work/tree.diff" >&2
  fail "the installed tree differs from the expected one (- missing, + unexpected)"
fi

for library in libmjpeg libmjpegx; do
  [ "$(readlink "$staged/$libdir/$library.so")" = "$library.so.1" ] || fail "$library.so: wrong link"
  [ "$(readlink "$staged/$libdir/$library.so.1")" = "$library.so.1.0.0" ] ||
    fail "$library.so.1: wrong link"
  readelf -d "$staged/$libdir/$library.so.1.0.0" | grep "Library soname: \[$library.so.1\]" > /dev/null ||
    fail "$library.so.1.0.0: soname is not $library.so.1"
done
echo "only the public headers, libraries, tool and package files"

#---------------------------------------------------------------------------
echo "== test seams"
binaries=()
while read -r file; do
  [ -L "$staged/$file" ] || case "$file" in
    *.a | *.so.* | bin/*) binaries+=("$staged/$file") ;;
  esac
done < "$work/tree.txt"
nm_tool=$(cache_value CMAKE_NM)
binary_list=$(IFS=';'; echo "${binaries[*]}")
if cmake "-DNM=${nm_tool:-nm}" "-DHOOKED=$build/libmjpeg_static_hooks.a" \
     "-DPLAIN=$build/libmjpeg.a" "-DBINARIES=$binary_list" \
     -P "$source_dir/tests/api/check_no_test_hooks.cmake" > "$work/seams.log" 2>&1; then
  grep -F ': no test seams' "$work/seams.log"
else
  cat "$work/seams.log" >&2
  fail "installed binaries carry test seams"
fi

#---------------------------------------------------------------------------
echo "== relocatable package files"
absolute=$(grep -rlF -e "$source_dir" -e "$build" -e "$staged" \
  "$staged/$libdir/cmake" "$staged/$libdir/pkgconfig" || true)
[ -z "$absolute" ] || fail "package files with absolute paths of this machine: $absolute"
prefix=$work/moved
mv "$staged" "$prefix"
echo "moved the tree to $prefix"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
for package in mjpeg mjpegx; do
  [ "$(pkg-config --modversion $package)" = "$version" ] || fail "pkg-config $package: not version $version"
done

# SameMajorVersion: a request for the next major version finds nothing.
mkdir -p "$work/version"
cat > "$work/version/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(version_check NONE)
find_package(mjpeg ${version%%.*} CONFIG REQUIRED)
find_package(mjpeg $((${version%%.*} + 1)) CONFIG QUIET)
if(mjpeg_FOUND)
  message(FATAL_ERROR "version $((${version%%.*} + 1)) accepted")
endif()
EOF
cmake -S "$work/version" -B "$work/version/build" "-DCMAKE_PREFIX_PATH=$prefix" > "$work/version.log" 2>&1 ||
  { cat "$work/version.log"; fail "mjpegConfigVersion.cmake: wrong answer"; }

#---------------------------------------------------------------------------
echo "== consumers"
warnings="-Wall -Wextra -Werror -pedantic-errors"
cmake_consumer() {  # <folder> <cmake options...>
  local folder=$1
  shift
  if ! { cmake -S "$source_dir/examples/consumer" -B "$folder" "-DCMAKE_PREFIX_PATH=$prefix" \
           "-DCMAKE_C_FLAGS=$warnings" "-DCMAKE_CXX_FLAGS=$warnings" "$@" &&
         cmake --build "$folder"; } > "$folder.log" 2>&1; then
    cat "$folder.log"
    fail "building the consumers in $folder failed"
  fi
  local found
  found=$(sed -n 's/^mjpeg_DIR:[A-Z]*=//p' "$folder/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/mjpeg" ] || fail "$folder: find_package took $found"
}
cmake_consumer "$work/cmake"
cmake_consumer "$work/cmake-c" -DMJPEG_CONSUMER_CXX=OFF
make -s -C "$source_dir/examples/consumer" "OUT=$work/pkg-config" "CFLAGS=-O2 $warnings" \
  "CXXFLAGS=-O2 $warnings" > "$work/pkg-config.log" 2>&1 ||
  { cat "$work/pkg-config.log"; fail "building the consumers through pkg-config failed"; }

# The shared variants load the libraries of the moved tree, the static ones
# none.
for program in cmake/consumer_c cmake/consumer_cpp cmake-c/consumer_c pkg-config/consumer_c \
               pkg-config/consumer_cpp; do
  ldd "$work/$program" | grep "libmjpegx\.so\.1 => $prefix/" > /dev/null ||
    fail "$program does not load libmjpegx.so.1 from $prefix"
done
for program in cmake/consumer_c_static cmake-c/consumer_c_static pkg-config/consumer_c_static; do
  if readelf -d "$work/$program" | grep 'NEEDED.*libmjpeg' > /dev/null; then
    fail "$program needs a shared mjpeg library"
  fi
done

outputs=()
for variant in cmake cmake-c pkg-config; do
  for program in consumer_c consumer_c_static; do
    "$work/$variant/$program" "$work/$variant-$program.jpg"
    outputs+=("$work/$variant-$program.jpg")
  done
done
for variant in cmake pkg-config; do
  "$work/$variant/consumer_cpp" "$work/$variant-cpp-extended.jpg" "$work/$variant-cpp-session.jpg"
  outputs+=("$work/$variant-cpp-extended.jpg" "$work/$variant-cpp-session.jpg")
done

for file in "${outputs[@]}"; do
  stream=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
    -of csv=p=0 "$file")
  [ "$stream" = "mjpeg,64,48" ] || fail "$(basename "$file"): ffprobe sees '$stream'"
  if ! errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) || [ -n "$errors" ]; then
    fail "$(basename "$file"): ffmpeg does not decode it cleanly: $errors"
  fi
done
for file in "$work"/*-consumer_c*.jpg; do
  cmp "$work/cmake-consumer_c.jpg" "$file" || fail "the C consumers' frames differ"
done
for kind in extended session; do
  cmp "$work/cmake-cpp-$kind.jpg" "$work/pkg-config-cpp-$kind.jpg" ||
    fail "the C++ consumers' $kind frames differ"
done
echo "test_install: ${#outputs[@]} frames decoded by ffmpeg, equal across link variants: OK"
