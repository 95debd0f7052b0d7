#!/usr/bin/env bash
# Converts every sample .msg into one store with msg2pst and has five independent readers read it
# all: pst-extractor (npm), pypff, pffexport -m all, readpst -D -r and pstsdk_walk. Each reader must
# read every message without an error, and those that count messages must count them all. A
# reader that is not installed is skipped (and said so); when none of them is, the test is skipped.
#
#   readers_test.sh MSG2PST SHARED_DIR NPM_PREFIX TESTS_DIR
# NPM_PREFIX is a folder of the build tree; pst-extractor is installed there when missing (a
# registry that cannot be reached skips that reader).
set -u

msg2pst=$1 shared=$2 npm_prefix=$3 tests=$4
samples=$shared/samples
[ -d "$samples" ] || { echo "SKIP: no samples at $samples"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-readers.XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -d '' msgs < <(find "$samples" -name '*.msg' -print0 | sort -z)
expected=${#msgs[@]}
[ "$expected" -gt 0 ] || { echo "SKIP: no .msg files under $samples"; exit 77; }

mkdir -p "$work/out"
"$msg2pst" convert --output "$work/out" "${msgs[@]}" >"$work/convert.log" 2>&1
store=$(find "$work/out" -name '*.pst' | head -n 1)
if [ -z "$store" ]; then
  echo "FAIL: msg2pst convert wrote no store"; cat "$work/convert.log"; exit 1
fi
# A few samples are damaged beyond reading (fuzzing cases); the readers must find every message
# the run says it saved.
saved=$(sed -nE 's/.*: ([0-9]+) message\(s\) saved.*/\1/p' "$work/convert.log" | tail -n 1)
echo "== ${saved:-0} of $expected samples saved into $store"
grep 'could not be converted' "$work/convert.log"
[ -n "$saved" ] && [ "$saved" -gt 0 ] || { echo "FAIL: no message saved"; cat "$work/convert.log"; exit 1; }
expected=$saved

failures=0 ran=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
skip() { echo "SKIP [$1]: $2"; }

# pst-extractor: installed into the build tree on first use; its own walker counts messages.
node=$(command -v node || true)
if [ -n "$node" ] && [ ! -d "$npm_prefix/node_modules/pst-extractor" ] && command -v npm >/dev/null; then
  timeout 300 npm install --silent --no-audit --no-fund --prefix "$npm_prefix" pst-extractor >"$work/npm.log" 2>&1 ||
    echo "note: npm install pst-extractor failed (registry unreachable?)"
fi
if [ -z "$node" ]; then
  skip pst-extractor "node is not installed"
elif [ ! -d "$npm_prefix/node_modules/pst-extractor" ]; then
  skip pst-extractor "the package is not installed under $npm_prefix"
else
  ran=$((ran + 1))
  out=$(timeout 600 "$node" "$tests/pst_extractor_walk.js" "$npm_prefix/node_modules" "$store" 2>&1)
  rc=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  echo "$last"
  if [ $rc -ne 0 ]; then
    fail pst-extractor "exit $rc"; printf '%s\n' "$out" | grep -E 'ERROR' | head -n 20
  fi
  # The walker counts embedded messages too; the top-level ones are those in folder listings.
  top=$(printf '%s\n' "$out" | grep -c '^  message ')
  [ "$top" -eq "$expected" ] || fail pst-extractor "read $top of $expected messages"
  # A new empty store once sent it into a loop it did not leave for minutes.
  "$msg2pst" create "$work/empty.pst" >/dev/null
  timeout 120 "$node" "$tests/pst_extractor_walk.js" "$npm_prefix/node_modules" "$work/empty.pst" >"$work/empty.log" 2>&1 ||
    { fail pst-extractor "an empty store: exit $?"; tail -n 5 "$work/empty.log"; }
fi

# pypff: every message of every folder, with its subject, recipients and attachments.
if /usr/bin/python3 -c 'import pypff' 2>/dev/null; then
  ran=$((ran + 1))
  out=$(/usr/bin/python3 - "$store" "$tests" <<'EOF' 2>&1
import sys
sys.path.insert(0, sys.argv[2])
from pst_readers import pypff_messages
count, errors = pypff_messages(sys.argv[1])
print("pypff: messages", count, "errors", errors)
sys.exit(1 if errors else 0)
EOF
)
  rc=$?
  printf '%s\n' "$out" | tail -n 5
  [ $rc -eq 0 ] || fail pypff "exit $rc"
  printf '%s\n' "$out" | grep -q "messages $expected errors 0" || fail pypff "did not read all $expected messages"
else
  skip pypff "python3-pypff is not installed"
fi

# pffexport: every item exported; an export error shows in its output or exit code.
if command -v pffexport >/dev/null; then
  ran=$((ran + 1))
  out=$(pffexport -m all -t "$work/pffexport" "$store" 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail pffexport "exit $rc"
  if printf '%s\n' "$out" | grep -qiE 'unable|error|fail'; then
    fail pffexport "reported errors"; printf '%s\n' "$out" | grep -iE 'unable|error|fail' | head -n 20
  fi
  # It exports the items it knows and names the others ("Skipped item N out of M of type: X").
  exported=$(printf '%s\n' "$out" | grep -E '^Exporting [a-z ]*item [0-9]+ out of' | grep -vcE '^Exporting (folder|recovered) item' || true)
  by_type=$(printf '%s\n' "$out" | grep -cE '^Skipped item [0-9]+ out of [0-9]+ of type' || true)
  echo "pffexport: $exported items exported, $by_type left out by their type"
  [ $((exported + by_type)) -ge "$expected" ] || fail pffexport "accounted for $((exported + by_type)) of $expected messages"
else
  skip pffexport "pff-tools is not installed"
fi

# readpst: every message written as a separate file (-r keeps the folder tree, -D the deleted).
if command -v readpst >/dev/null; then
  ran=$((ran + 1))
  mkdir -p "$work/readpst"
  out=$(readpst -D -r -S -j 0 -o "$work/readpst" "$store" 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail readpst "exit $rc"
  printf '%s\n' "$out" | tail -n 3
  if printf '%s\n' "$out" | grep -qiE 'error|fatal'; then
    fail readpst "reported errors"; printf '%s\n' "$out" | grep -iE 'error|fatal' | head -n 20
  fi
  # Per folder: "N items done, M items skipped" (skipped: types it does not write, such as notes).
  n=$(printf '%s\n' "$out" | sed -nE 's/.* ([0-9]+) items done, ([0-9]+) items skipped.*/\1 \2/p' |
      awk '{s += $1 + $2} END {print s + 0}')
  echo "readpst: $n items"
  [ "$n" -ge "$expected" ] || fail readpst "accounted for $n of $expected messages"
else
  skip readpst "pst-utils is not installed"
fi

# pstsdk_walk: Microsoft's own reading code, every page and block checked.
walker=$shared/tools/pstsdk/pstsdk_walk
if [ -x "$walker" ]; then
  ran=$((ran + 1))
  out=$("$walker" "$store" 2>&1)
  rc=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  echo "$last"
  if [ $rc -ne 0 ]; then
    fail pstsdk_walk "exit $rc"; printf '%s\n' "$out" | grep -E '^(ERROR|WARN)' | head -n 20
  fi
  printf '%s\n' "$last" | grep -qE "messages ([0-9]+)" &&
    m=$(printf '%s\n' "$last" | sed -E 's/.*messages ([0-9]+).*/\1/') &&
    [ "$m" -ge "$expected" ] || fail pstsdk_walk "read ${m:-0} of $expected messages"
else
  skip pstsdk_walk "no walker at $walker"
fi

[ $ran -gt 0 ] || { echo "SKIP: none of the five readers is installed"; exit 77; }
echo "== $ran readers ran, $failures failures"
[ $failures -eq 0 ]
