#!/usr/bin/env bash
# msg2pst check: exit 0 on the reference stores, 1 with a report naming offset, structure and
# rule on a damaged copy, 1 with one line on an ANSI store, 0 with a note for bytes past the
# committed end, 2 for a usage error. usage: check_command_test.sh MSG2PST SHARED_DIR
set -u
msg2pst=$1
shared=$2
if [ ! -f "$shared/reference/dist-list.pst" ]; then echo "skipped: no reference stores"; exit 77; fi
fail=0
for store in "$shared/reference/dist-list.pst" "$shared/reference/passworded.pst"; do
  "$msg2pst" check "$store" > /dev/null
  rc=$?
  if [ $rc -ne 0 ]; then echo "FAIL: check $store exited $rc"; fail=1; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$shared/reference/dist-list.pst" "$tmp/damaged.pst"
chmod u+w "$tmp/damaged.pst"
# One byte inside the trailer of the first AMap page (its CRC).
printf '\x00\x00\x00\x00' | dd of="$tmp/damaged.pst" bs=1 seek=$((0x4400 + 500)) conv=notrunc status=none
"$msg2pst" check "$tmp/damaged.pst" > "$tmp/report.txt"
rc=$?
if [ $rc -ne 1 ]; then echo "FAIL: check of a damaged store exited $rc, not 1"; fail=1; fi
if ! grep -q '^error at 0x45f4 in AMap page: PAGETRAILER.dwCRC' "$tmp/report.txt"; then
  echo "FAIL: the report does not name the AMap CRC at 0x45f4:"; cat "$tmp/report.txt"; fail=1
fi
if ! grep -q '1 error\|[0-9]\+ errors' "$tmp/report.txt"; then echo "FAIL: no summary line"; fail=1; fi
# An ANSI store (wVer 14): one line that says what it is, exit 1.
{ printf '!BDN\x00\x00\x00\x00SM\x0e\x00\x13\x00'; head -c 500 /dev/zero; } > "$tmp/ansi.pst"
"$msg2pst" check "$tmp/ansi.pst" > "$tmp/ansi.txt"; rc=$?
if [ $rc -ne 1 ]; then echo "FAIL: check of an ANSI store exited $rc, not 1"; fail=1; fi
if [ "$(wc -l < "$tmp/ansi.txt")" -ne 1 ] || ! grep -q 'ansi.pst is an ANSI (Outlook 97-2002) store; this version does not check it$' "$tmp/ansi.txt"; then
  echo "FAIL: the report of an ANSI store is not the one line:"; cat "$tmp/ansi.txt"; fail=1
fi
# Bytes past the committed end (a run killed after its last commit): a note, exit 0.
cp "$shared/reference/dist-list.pst" "$tmp/tail.pst"
chmod u+w "$tmp/tail.pst"
head -c 20000 /dev/zero | tr '\0' x >> "$tmp/tail.pst"
"$msg2pst" check "$tmp/tail.pst" > "$tmp/tail.txt"; rc=$?
if [ $rc -ne 0 ] || ! grep -q '^note .*not closed after its last commit' "$tmp/tail.txt"; then
  echo "FAIL: check of a store with bytes past its committed end exited $rc:"; cat "$tmp/tail.txt"; fail=1
fi
"$msg2pst" check > /dev/null 2>&1; rc=$?
if [ $rc -ne 2 ]; then echo "FAIL: check without a file exited $rc, not 2"; fail=1; fi
"$msg2pst" check a.pst b.pst > /dev/null 2>&1; rc=$?
if [ $rc -ne 2 ]; then echo "FAIL: check of two files exited $rc, not 2"; fail=1; fi
"$msg2pst" check "$tmp/missing.pst" > /dev/null 2>&1; rc=$?
if [ $rc -ne 1 ]; then echo "FAIL: check of a missing file exited $rc, not 1"; fail=1; fi
"$msg2pst" dump "$shared/reference/dist-list.pst" > "$tmp/dump.txt"; rc=$?
if [ $rc -ne 0 ] || ! grep -q '"Top of Personal Folders"' "$tmp/dump.txt"; then echo "FAIL: dump exited $rc or lacks the folder tree"; fail=1; fi
[ $fail -eq 0 ] && echo "msg2pst check and dump behave"
exit $fail
