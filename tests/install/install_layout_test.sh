#!/usr/bin/env bash
# install_layout_test.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install-XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$root/dest" cmake --install "$build" --prefix /usr >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
usr="$root/dest/usr"

for f in bin/msg2pst bin/velmora-msg2pst \
         "share/velmora-msg2pst/Velmora Msg to Pst Converter.html" share/velmora-msg2pst/velmora-about.ini \
         share/applications/velmora-msg2pst.desktop \
         share/man/man1/msg2pst.1.gz share/man/man1/velmora-msg2pst.1.gz; do
  [ -f "$usr/$f" ] || fail "not installed: $f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/velmora-msg2pst.png"
  if [ ! -f "$icon" ]; then fail "no ${size}x${size} icon"; continue; fi
  # PNG width and height, big-endian at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
# Nothing else: no libraries, headers or test programs.
extra=$(cd "$usr" && find . -type f | grep -v -E '^\./(bin/(msg2pst|velmora-msg2pst)|share/(velmora-msg2pst|applications|icons/hicolor|man/man1)/)')
[ -z "$extra" ] || fail "installed more than the programs and their data: $extra"

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$usr/share/applications/velmora-msg2pst.desktop" 2>&1) || fail "desktop entry: $out"
else
  echo "note: desktop-file-validate not installed; desktop entry not validated"
fi
for page in msg2pst velmora-msg2pst; do
  command -v groff >/dev/null || { echo "note: groff not installed; manual pages not rendered"; break; }
  warnings=$(zcat "$usr/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done

version=$("$usr/bin/msg2pst" --version) || fail "installed msg2pst --version failed"
[ "$version" = "msg2pst 1.0" ] || fail "msg2pst --version said '$version'"

# The installed window: its log goes to $XDG_STATE_HOME/velmora-msg2pst, nothing beside the program.
state="$root/state"
XDG_STATE_HOME="$state" XDG_SESSION_ID="install-test-$$" timeout 8 "$usr/bin/velmora-msg2pst" >/dev/null 2>&1
rc=$?
[ "$rc" -eq 124 ] || fail "the installed window ended with status $rc before it was stopped"
ls "$state/velmora-msg2pst"/log_*.txt >/dev/null 2>&1 || fail "no run log in the state folder"
[ "$(stat -c %a "$state/velmora-msg2pst" 2>/dev/null)" = 700 ] || fail "the state folder is not private to the user"
ls "$usr/bin"/log_*.txt >/dev/null 2>&1 && fail "a run log was written beside the installed program"

if [ "$failures" -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "install layout: all checks passed"
