#!/usr/bin/env bash
# Checks when cmake/run_under_wine.sh repeats a run, with a stand-in for wine
# that ends each attempt as a case says: only wine's own failures (its client
# error, a crash signal of the wine process) are repeated, never a program's
# failure or its exit code, and the last attempt's status is the result.
# Usage: run_under_wine_test.sh path/to/run_under_wine.sh
set -uo pipefail

runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/system.reg"

# The stand-in: attempt k (counted in $work/attempts) runs the k-th word of
# $FAKE_WINE_PLAN: ok, fail (exit 1), code139 (exit 139 as a program may),
# segv or kill (the process dies of that signal), client (wine's broken
# server connection, exit 1). Output shows that the program's streams pass.
cat > "$work/bin/wine" <<'EOF'
#!/usr/bin/env bash
count=$(( $(cat "$FAKE_WINE_DIR/attempts" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$FAKE_WINE_DIR/attempts"
read -ra plan <<<"$FAKE_WINE_PLAN"
step=${plan[$((count - 1))]:-ok}
echo "out $count"
echo "err $count" >&2
case "$step" in
  ok) exit 0 ;;
  fail) exit 1 ;;
  code139) exit 139 ;;
  segv) kill -SEGV $$ ;;
  kill) kill -KILL $$ ;;
  client) echo "wine client error:0: recvmsg: Connection reset by peer" >&2; exit 1 ;;
esac
EOF
for tool in wineboot wineserver; do printf '#!/bin/sh\nexit 0\n' > "$work/bin/$tool"; done
chmod +x "$work/bin/"*

failures=0
# plan, expected status, expected attempts
cases=(
  "ok|0|1"
  "fail|1|1"
  "code139|139|1"
  "kill|137|1"
  "segv ok|0|2"
  "client ok|0|2"
  "client fail|1|2"
  "segv segv segv|139|3"
  "client client client ok|1|3"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r plan expected_status expected_attempts <<<"$entry"
  rm -f "$work/attempts"
  out=$(FAKE_WINE_DIR=$work FAKE_WINE_PLAN=$plan PATH="$work/bin:$PATH" \
        bash "$runner" "$work/prefix" program.exe 2>"$work/stderr")
  status=$?
  attempts=$(cat "$work/attempts")
  if [ "$status" != "$expected_status" ] || [ "$attempts" != "$expected_attempts" ]; then
    echo "FAIL: plan '$plan': status $status after $attempts attempt(s)," \
         "expected $expected_status after $expected_attempts" >&2
    failures=$((failures + 1))
  fi
  # Every attempt's output and error stream reach the caller.
  if [ "$(grep -c '^out ' <<<"$out")" != "$attempts" ] ||
     [ "$(grep -c '^err ' "$work/stderr")" != "$attempts" ]; then
    echo "FAIL: plan '$plan': the attempts' streams did not all pass: $out / $(cat "$work/stderr")" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "run_under_wine: ${#cases[@]} cases repeated as required"
