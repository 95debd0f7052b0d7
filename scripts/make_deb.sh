#!/usr/bin/env bash
# make_deb.sh [DIR]: a release build in DIR (default build-deb) without tests or benchmarks, then
# CPack's .deb of what `cmake --install` installs; prints the package's path on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-deb}
bash "$here/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
echo "== deb: release build in $dir ($jobs jobs)"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
echo "== deb: packing"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/velmora-msg2pst_*.deb | head -n 1)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
echo "$deb"
