#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit, interface, end to end
# through the independent readers); then builds the Debian packages (the two programs only) and
# checks them with lintian; then builds the project again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite once more; then the tests of the concurrent
# paths under ThreadSanitizer; then a fuzzing pass of every fuzz target. Prints how long each step
# took.
#
#   VELMORA_SANITIZE_TESTS=0   leave out the sanitizer builds and their tests
#   VELMORA_FUZZ_SECONDS=N     seconds per fuzz target (default 120; 0 leaves fuzzing out)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
timings=()
step_start=0
begin() { step_start=$SECONDS; }
took() { timings+=("$(printf '%-34s %4d min %02d s' "$1" $(((SECONDS - step_start) / 60)) $(((SECONDS - step_start) % 60)))"); }
summary() {
  echo "== test: time per step"
  for t in "${timings[@]}"; do echo "   $t"; done
}
trap summary EXIT

begin
bash "$here/scripts/deps.sh"
took "packages"

begin
bash "$here/scripts/build.sh" "$here/build" RelWithDebInfo
took "build"
begin
echo "== test: ctest"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs" --timeout 1200
took "ctest"

begin
echo "== test: the Debian packages (dpkg-buildpackage) and lintian"
bash "$here/scripts/make_deb.sh" "$here/build-deb"
took "Debian packages and lintian"

if [ "${VELMORA_SANITIZE_TESTS:-1}" != 0 ]; then
  # The sanitizers' runtime settings: any fault ends the program with a failed status (halt on the
  # first error, no recovery from undefined behaviour), leaks are reported at exit, and the only
  # leaks forgiven are the third-party ones listed in the suppression file. The build already runs
  # test programs (to list their tests), so the settings hold for it too.
  supp="$here/scripts/sanitizers"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  begin
  bash "$here/scripts/build.sh" "$here/build-asan" RelWithDebInfo \
    -DVELMORA_SANITIZE=address,undefined -DVELMORA_BENCH=OFF
  took "build (ASan+UBSan)"
  begin
  echo "== test: ctest under AddressSanitizer and UndefinedBehaviorSanitizer"
  ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" --timeout 1800
  took "ctest (ASan+UBSan)"
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [ "${VELMORA_SANITIZE_TESTS:-1}" != 0 ]; then
  # The conversion's concurrent paths (the pool that reads and builds messages on every CPU while
  # one thread saves them, the store's calls from several threads) under ThreadSanitizer. GLib's
  # slice allocator and locks are futexes the checker cannot see: GLib is told to use malloc.
  begin
  echo "== build: ThreadSanitizer build of the concurrent paths' tests in $here/build-tsan"
  cmake -S "$here" -B "$here/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=thread \
    -DVELMORA_BENCH=OFF >/dev/null
  cmake --build "$here/build-tsan" -j "$jobs" --target conversion_tests velmora_native_service_tests \
    velmora_mbox_conversion_tests velmora_pst_messaging_tests
  took "build (TSan)"
  begin
  echo "== test: the concurrent paths under ThreadSanitizer"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" G_SLICE=always-malloc
  "$here/build-tsan/bin/conversion_tests"
  "$here/build-tsan/bin/velmora_native_service_tests"
  "$here/build-tsan/bin/velmora_mbox_conversion_tests"
  "$here/build-tsan/bin/velmora_pst_messaging_tests" --gtest_filter='PreparedMessageTest.*:Durability*'
  unset TSAN_OPTIONS G_SLICE
  took "tests (TSan)"
fi

if [ "${VELMORA_FUZZ_SECONDS:-120}" != 0 ] && [ -x "$here/fuzz/run.sh" ]; then
  begin
  echo "== test: fuzzing pass of every target"
  bash "$here/fuzz/run.sh" --target all --seconds "${VELMORA_FUZZ_SECONDS:-120}"
  took "fuzz (build and every target)"
fi
echo "== test: all passed"
