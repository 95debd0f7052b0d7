#!/usr/bin/env bash
# check_deb.sh [DIR]: the packages on a clean system. Makes a fresh minimal Debian 12 root with
# mmdebstrap (variant minbase, from this machine's own Debian mirror), and there, never on this
# machine: installs msg2pst alone and shows that no Qt library came with it; installs
# velmora-msg2pst; converts the samples (and an .eml and an mbox) and checks the store; starts the
# window offscreen as an ordinary user; removes and purges both and checks that /usr is as it was
# before. The checks themselves are scripts/check_deb_in_root.sh, run inside the root.
#
# DIR holds the packages (default build-deb); make_deb.sh builds them there first when they are
# missing. Runs as root (mmdebstrap's root mode). The root is made in a temporary folder and
# nothing of it is kept. Not part of the test suite: it downloads and installs some 150 packages.
#
#   VELMORA_DEBIAN_SOURCES=FILE   the apt sources for the root (default: this machine's files
#                                 under /etc/apt that name Debian's archive)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-deb}
[ "$(id -u)" -eq 0 ] || { echo "check_deb.sh: run as root (mmdebstrap makes the root as root)" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=("$dir/msg2pst_${version}_$arch.deb" "$dir/velmora-msg2pst_${version}_$arch.deb")
if [ ! -f "${debs[0]}" ] || [ ! -f "${debs[1]}" ]; then
  bash "$here/scripts/make_deb.sh" "$dir"
fi
samples=${VELMORA_SHARED_DIR:-$here/../shared}/samples

# The machine's own mirror: its apt sources that name Debian's archive (third-party sources would
# need keys the fresh root does not have).
sources=()
if [ -n "${VELMORA_DEBIAN_SOURCES:-}" ]; then
  sources=("$VELMORA_DEBIAN_SOURCES")
else
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && grep -qE 'debian-archive-keyring|deb\.debian\.org|security\.debian\.org|/debian(-security)?/? ' "$f" \
      && sources+=("$f")
  done
fi
[ ${#sources[@]} -gt 0 ] || { echo "check_deb.sh: no Debian apt sources found under /etc/apt" >&2; exit 1; }

start=$SECONDS
echo "== check_deb: a fresh Debian 12 root (mmdebstrap, minbase) from ${sources[*]}"
stage=$(mktemp -d "${TMPDIR:-/tmp}/velmora-check-deb-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/in/samples"
cp "${debs[@]}" "$here/scripts/check_deb_in_root.sh" "$stage/in/"
if [ -d "$samples" ]; then
  cp -r "$samples"/. "$stage/in/samples/"
else
  echo "note: no samples at $samples; the .eml and mbox of the check are converted alone"
fi
# The root lives only while mmdebstrap runs: the checks run in its last hook, with /proc, /sys and
# /dev mounted, and the root is thrown away afterwards (target /dev/null).
mmdebstrap --variant=minbase --mode=root \
  --customize-hook="copy-in $stage/in /root" \
  --customize-hook='chroot "$1" bash /root/in/check_deb_in_root.sh /root/in' \
  bookworm /dev/null "${sources[@]}"
echo "== check_deb: all checks passed on a clean system in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
