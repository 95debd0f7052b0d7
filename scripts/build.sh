#!/usr/bin/env bash
# build.sh DIR TYPE [CMAKE-OPTION...]: configures and builds the whole project into DIR with CMake
# build type TYPE; further arguments go to the configure step (-DVELMORA_SANITIZE=address,undefined).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build}
type=${2:-RelWithDebInfo}
shift $(($# < 2 ? $# : 2))
jobs=$(nproc 2>/dev/null || echo 2)
echo "== build: $type build in $dir ($jobs jobs)${*:+ with $*}"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
