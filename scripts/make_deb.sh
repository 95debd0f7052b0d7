#!/usr/bin/env bash
# make_deb.sh [DIR]: the Debian packages, built the Debian way (dpkg-buildpackage with debian/) in
# DIR (default build-deb), then checked with lintian, which must find no error and no warning.
# The package build compiles the two programs only (no tests, benchmarks or fuzzers) with the
# flags dpkg-buildflags gives. Prints the paths of the two packages on its last two lines.
#
# dpkg-buildpackage works in a source tree and writes its results beside it; the tree is a copy
# of the checkout's sources in DIR/velmora-msg2pst-VERSION, so nothing is written into the
# checkout or its parent. With ccache installed the compiler goes through it (CCACHE_DISABLE=1
# measures a cold build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-deb}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
bash "$here/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
tree="$dir/velmora-msg2pst-$version"

echo "== deb: sources copied into $tree"
rm -rf "$tree"
mkdir -p "$tree"
for entry in "$here"/*; do
  case $(basename "$entry") in
    build*|tests|bench|fuzz|scripts) ;;  # not part of what the packages are built from
    *) cp -a "$entry" "$tree/" ;;
  esac
done
rm -f "$dir"/*.deb "$dir"/*.ddeb "$dir"/*.changes "$dir"/*.buildinfo

if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
echo "== deb: dpkg-buildpackage -us -uc -b ($jobs jobs)"
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs")

changes=$(ls "$dir"/velmora-msg2pst_"$version"_*.changes)
echo "== deb: lintian $(basename "$changes")"
# Errors and warnings fail; informational tags are shown (the README explains those that stay).
lintian --info --display-info --fail-on error,warning "$changes"
echo "== deb: lintian found no error and no warning"

for package in msg2pst velmora-msg2pst; do
  echo "-- $package:"
  dpkg-deb --field "$dir/${package}_${version}_"*.deb Package Version Depends Recommends Installed-Size
done
ls "$dir"/msg2pst_"$version"_*.deb "$dir"/velmora-msg2pst_"$version"_*.deb
