#!/usr/bin/env bash
# check_deb_in_root.sh DIR: the checks of check_deb.sh, run as root inside the fresh Debian root it
# made. DIR holds the two packages and the samples. Every step says what it checks; the first that
# fails ends the script with status 1.
set -euo pipefail
in=$1
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
fail() { echo "check_deb: FAIL: $*" >&2; exit 1; }
msg2pst_deb=$(ls "$in"/msg2pst_*.deb)
window_deb=$(ls "$in"/velmora-msg2pst_*.deb)
usr_before=$(mktemp)
find /usr | sort > "$usr_before"
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
before=$(installed)
packages_before=$(wc -l <<<"$before")

echo "== check_deb: msg2pst alone"
apt-get install -y -q --no-install-recommends "$msg2pst_deb" >/dev/null
added=$(($(installed | wc -l) - packages_before))
echo "msg2pst and what it needs: $added package(s)"
qt_packages=$(dpkg-query -W -f='${Package}\n' | grep -E '^(libqt|qt6-|qt5-)' || true)
[ -z "$qt_packages" ] || fail "Qt packages came with msg2pst: $qt_packages"
qt_files=$(find /usr/lib -name 'libQt*' 2>/dev/null || true)
[ -z "$qt_files" ] || fail "Qt libraries came with msg2pst: $qt_files"
if ldd /usr/bin/msg2pst | grep -i qt; then fail "msg2pst links a Qt library"; fi
echo "no Qt package, no Qt library on the system, none linked by msg2pst"
version=$(msg2pst --version) || fail "msg2pst --version"
echo "$version"
[ -f /usr/share/man/man1/msg2pst.1.gz ] || fail "no manual page msg2pst(1)"
[ -f /usr/share/doc/msg2pst/copyright ] || fail "no copyright file"

echo "== check_deb: velmora-msg2pst"
apt-get install -y -q "$window_deb" >/dev/null
echo "with the window: $(($(installed | wc -l) - packages_before)) package(s) in all"
for f in /usr/bin/velmora-msg2pst /usr/share/applications/velmora-msg2pst.desktop \
         /usr/share/icons/hicolor/48x48/apps/velmora-msg2pst.png \
         "/usr/share/velmora-msg2pst/Velmora Msg to Pst Converter.html" \
         /usr/share/man/man1/velmora-msg2pst.1.gz; do
  [ -f "$f" ] || fail "not installed: $f"
done

echo "== check_deb: converting as an ordinary user (nobody)"
work=$(mktemp -d)
mkdir -p "$work/mail" "$work/out" "$work/home"
cp -r "$in/samples" "$work/mail/samples"
cat > "$work/mail/note.eml" <<'MAIL'
From: Ann Example <ann@example.org>
To: Bob Example <bob@example.org>
Subject: A note from the clean-system check
Date: Fri, 18 Dec 2026 09:00:00 +0000
Message-ID: <check-deb-1@example.org>

One message in an .eml file.
MAIL
cat > "$work/mail/Inbox.mbox" <<'MAIL'
From ann@example.org Fri Dec 18 09:00:00 2026
From: Ann Example <ann@example.org>
To: Bob Example <bob@example.org>
Subject: First of the mbox
Date: Fri, 18 Dec 2026 09:00:00 +0000

The first message.

From bob@example.org Fri Dec 18 09:05:00 2026
From: Bob Example <bob@example.org>
To: Ann Example <ann@example.org>
Subject: Second of the mbox
Date: Fri, 18 Dec 2026 09:05:00 +0000

The second message.
MAIL
chown -R nobody:nogroup "$work"
as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" "$@"; }
sources=$(find "$work/mail" -type f \( -name '*.msg' -o -name '*.eml' -o -name '*.mbox' \) | wc -l)
set +e
as_user msg2pst convert --output "$work/out" --hierarchy --report "$work/out/report.json" "$work/mail"
rc=$?
set -e
# The samples hold a few broken files that fuzzers found (clusterfuzz-testcase-*); those fail, and
# the run says so with status 1. No other file may fail.
[ "$rc" -eq 0 ] || [ "$rc" -eq 1 ] || fail "msg2pst convert ended with status $rc"
unexpected=$(grep -o '"path": "[^"]*", "outcome": "failed"' "$work/out/report.json" | grep -v clusterfuzz-testcase || true)
[ -z "$unexpected" ] || fail "files that should have converted failed: $unexpected"
store=$(find "$work/out" -name Resultant.pst)
[ -n "$store" ] || fail "no finished store"
as_user msg2pst check "$store" || fail "msg2pst check $store"
saved=$(grep -o '"outcome": "saved"' "$work/out/report.json" | wc -l)
echo "$sources source file(s), $saved saved; the store checks"
grep -q '"path": "[^"]*note.eml", "outcome": "saved"' "$work/out/report.json" || fail "the .eml was not saved"
grep -q '"path": "[^"]*Inbox.mbox", "outcome": "saved"' "$work/out/report.json" || fail "the mbox was not saved"

echo "== check_deb: the window, offscreen, as an ordinary user"
set +e
as_user env QT_QPA_PLATFORM=offscreen XDG_STATE_HOME= timeout 10 velmora-msg2pst >"$work/window.out" 2>&1
rc=$?
set -e
[ "$rc" -eq 124 ] || { cat "$work/window.out"; fail "velmora-msg2pst ended with status $rc before it was stopped"; }
ls "$work/home/.local/state/velmora-msg2pst"/log_*.txt >/dev/null 2>&1 || fail "no run log in the user's state folder"
echo "started and kept running; its run log is in ~/.local/state/velmora-msg2pst"
rm -rf "$work"

echo "== check_deb: remove and purge"
apt-get purge -y -q velmora-msg2pst msg2pst >/dev/null
# What came with them goes too. apt keeps a package that another one merely suggests or
# recommends (apt suggests gnupg, which GMime's libgpgme brought); those are not kept here.
apt-get autoremove --purge -y -q -o APT::AutoRemove::SuggestsImportant=false \
  -o APT::AutoRemove::RecommendsImportant=false >/dev/null
if ! diff <(echo "$before") <(installed); then fail "the packages installed are not those of before"; fi
left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 != "ii"' || true)
[ -z "$left" ] || fail "packages not purged: $left"
usr_after=$(mktemp)
find /usr | sort > "$usr_after"
if ! diff "$usr_before" "$usr_after"; then fail "/usr is not as it was before the packages came"; fi
echo "/usr is as it was before: $(wc -l < "$usr_after") entries, none added, none removed"
