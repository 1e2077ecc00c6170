#!/usr/bin/env bash
# Checks that the library's includes point down the layers: api above
# convert above codec above io and simd (io and simd side by side, neither
# including the other), the public headers reached from api only, and the
# tools using the public headers alone. Prints every include that points the
# wrong way and exits with 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    api) echo 3 ;;
    convert) echo 2 ;;
    codec) echo 1 ;;
    io | simd) echo 0 ;;
    *) echo -1 ;;
  esac
}

failures=0
checked=0
report() {
  echo "check_includes: $1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  from=${file#src/}
  from=${from%%/*}
  from_rank=$(rank "$from")
  while IFS=: read -r line target; do
    checked=$((checked + 1))
    if [ "$target" = "mjpeg.h" ] || [ "$target" = "mjpegx.h" ]; then
      [ "$from" = api ] || report "$file:$line includes a public header outside api/"
      continue
    fi
    to=${target%%/*}
    to_rank=$(rank "$to")
    if [ "$to_rank" -lt 0 ] || [ "$target" = "$to" ]; then
      report "$file:$line includes \"$target\", which is not a header of src/"
    elif [ "$to" != "$from" ] && [ "$to_rank" -ge "$from_rank" ]; then
      report "$file:$line: $from/ includes $to/ (\"$target\")"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

while IFS= read -r file; do
  while IFS=: read -r line target; do
    checked=$((checked + 1))
    case "$target" in
      */*) report "$file:$line includes \"$target\": the tools use only the public header" ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find tools -name '*.h' -o -name '*.cpp' | sort)

if [ "$failures" -ne 0 ]; then
  echo "check_includes: $failures include(s) pointing the wrong way" >&2
  exit 1
fi
echo "check_includes: $checked includes of src/ and tools/, all pointing down the layers"
