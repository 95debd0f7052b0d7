#!/usr/bin/env bash
# check_deb.sh [FILE.deb]: installs the package with apt-get (as root), as a user would, and checks
# that both programs start and find what they need, then removes it again. Builds the package with
# make_deb.sh when none is named. Not part of the test suite: it installs into the system.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-}
if [ -z "$deb" ]; then deb=$(bash "$here/scripts/make_deb.sh" | tail -n 1); fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
[ "$(id -u)" -eq 0 ] || { echo "check_deb.sh: run as root (it installs the package)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
for tool in desktop-file-validate man; do
  command -v "$tool" >/dev/null || apt-get install -y -q --no-install-recommends desktop-file-utils man-db >/dev/null
done

fail() { echo "check_deb.sh: FAIL: $*" >&2; exit 1; }
echo "== deb: apt-get install $deb"
apt-get install -y -q "$deb" >/dev/null
trap 'apt-get remove -y -q velmora-msg2pst >/dev/null 2>&1 || true' EXIT

echo "== deb: what it installed"
dpkg -L velmora-msg2pst | grep -E '^/usr/(bin|share/(man|applications|velmora|icons))' | grep -v '/$' | sort

echo "== deb: msg2pst"
version=$(msg2pst --version) || fail "msg2pst --version"
echo "$version"
[ "$version" = "msg2pst 1.0" ] || fail "msg2pst --version said '$version'"
scratch=$(mktemp -d)
msg2pst create "$scratch/empty.pst" >/dev/null || fail "msg2pst create"
msg2pst check "$scratch/empty.pst" >/dev/null || fail "msg2pst check of a new store"

echo "== deb: manual pages"
man -w msg2pst || fail "man msg2pst"
man -w velmora-msg2pst || fail "man velmora-msg2pst"
MANWIDTH=80 man msg2pst 2>/dev/null | head -n 3

echo "== deb: desktop entry"
desktop-file-validate /usr/share/applications/velmora-msg2pst.desktop || fail "desktop-file-validate"

echo "== deb: the window, started by a user with an empty state folder"
user_home="$scratch/home"
mkdir -p "$user_home"
chown nobody "$scratch" "$user_home"
QT_QPA_PLATFORM=offscreen HOME="$user_home" XDG_STATE_HOME= \
  setpriv --reuid=nobody --regid=nogroup --clear-groups timeout 5 velmora-msg2pst >/dev/null 2>&1 && rc=0 || rc=$?
[ "$rc" -eq 124 ] || fail "velmora-msg2pst ended with status $rc before it was stopped"
ls "$user_home/.local/state/velmora-msg2pst"/log_*.txt >/dev/null 2>&1 || fail "no run log in the state folder"
echo "started and kept running; run log: $(ls "$user_home/.local/state/velmora-msg2pst"/)"
rm -rf "$scratch"
echo "== deb: all checks passed"
