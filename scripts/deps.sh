#!/usr/bin/env bash
# Installs, as root on Debian 12, every package the build, the tests and the oracle readers need.
# Does nothing when all of them are already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libgl-dev xdg-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  pff-tools python3-pypff pst-utils python3-olefile
  xvfb xauth
  desktop-file-utils dpkg-dev
  # the packages built and checked the Debian way (make_deb.sh), and the fresh system that
  # check_deb.sh installs them into
  debhelper lintian mmdebstrap
  # the fonts of a minimal system, which the text-fit tests use alone
  fonts-dejavu-core
  libdeflate-dev strace
  libgmime-3.0-dev libxml2-dev libxxhash-dev
  nettle-dev
  tnef
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm run one of the oracle readers (pst-extractor). A machine may already have them from
# another source (a nodejs package that bundles npm conflicts with Debian's npm), so Debian's are
# asked for only when the commands are missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "== deps: all ${#PACKAGES[@]} Debian packages present"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "== deps: missing packages: ${missing[*]}; run this as root (or install them) and try again" >&2
  exit 1
fi
echo "== deps: apt-get update, then installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
