#!/usr/bin/env bash
# run.sh [--seconds N] [--jobs J] [--target all|msg|pst_ltp|pst_file|msg_to_store|mail|tnef]: builds the
# libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/,
# seeds a working corpus for each (the sample messages for msg and msg_to_store; the project's .eml
# files, one by one and as an mbox, for mail; the TNEF streams of tests/mime/tnef/ for tnef; node
# contents cut out of the reference stores for pst_ltp; the reference stores themselves for
# pst_file) and fuzzes
# each target for N seconds (default 60). `all` (the default) runs every target in turn and goes on
# past a finding, so one run reports them all. Exit status 1 on a finding; each crashing input is
# left in build-fuzz/findings/<target>/. The inputs in fuzz/regressions/<target>/ (each once found a
# fault) are run before the fuzzing starts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
all_targets=(msg pst_ltp pst_file msg_to_store mail tnef)
usage="usage: $0 [--seconds N] [--jobs J] [--target all|msg|pst_ltp|pst_file|msg_to_store|mail|tnef]"
seconds=60
jobs=1
target=all
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
else
  case " ${all_targets[*]} " in
    *" $target "*) targets=("$target") ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
fi
build="$here/build-fuzz"
# The shared folder sits beside the checkout; a worktree sits one level further down.
shared="${VELMORA_SHARED_DIR:-}"
if [ -z "$shared" ]; then
  for candidate in "$here/../shared" "$here/../../shared"; do
    if [ -d "$candidate/samples" ]; then shared=$candidate; break; fi
  done
fi

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
echo "== fuzz: building ${targets[*]} in $build"
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DVELMORA_FUZZ=ON -DVELMORA_GUI=OFF -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("${t}_fuzzer"); done
build_targets+=(pst_seed_extract)
cmake --build "$build" --target "${build_targets[@]}" -j "$(nproc 2>/dev/null || echo 2)"

stores=()
if [ -n "$shared" ] && [ -d "$shared/reference" ]; then
  while IFS= read -r -d '' f; do stores+=("$f"); done < <(find "$shared/reference" -name '*.pst' -type f -print0)
fi

# The corpus is rebuilt from the samples on every run; what the fuzzer adds stays in the build folder.
seed() {
  local t=$1 corpus=$2
  case "$t" in
    pst_ltp) if [ ${#stores[@]} -gt 0 ]; then "$build/bin/pst_seed_extract" "$corpus" "${stores[@]}"; fi ;;
    pst_file)
      if [ ${#stores[@]} -gt 0 ]; then
        cp -f "${stores[@]}" "$corpus/"
        chmod u+w "$corpus"/*
      fi ;;
    msg|msg_to_store)
      if [ -n "$shared" ] && [ -d "$shared/samples" ]; then
        find "$shared/samples" -name '*.msg' -type f -exec cp -f {} "$corpus/" \;
      fi ;;
    mail)
      # The project's own internet mail: each .eml as it is, and all of them as one mbox.
      cp -f "$here"/tests/mime/corpus/*.eml "$corpus/"
      for f in "$here"/tests/mime/corpus/*.eml; do
        printf 'From corpus@example.com Mon Dec 14 10:00:00 2026\n'
        sed 's/^\(>*From \)/>\1/' "$f"
        printf '\n'
      done > "$corpus/corpus.mbox" ;;
    tnef) find "$here/tests/mime/tnef" -name '*.tnef' -type f -exec cp -f {} "$corpus/" \; ;;
  esac
  if [ -z "$(ls -A "$corpus")" ]; then
    case "$t" in
      msg|msg_to_store) printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1' > "$corpus/signature-only" ;;
      mail) printf 'From: a@b\r\n\r\nx\r\n' > "$corpus/tiny.eml" ;;
      pst_file) printf '!BDN' > "$corpus/signature-only" ;;
      tnef) printf '\x78\x9f\x3e\x22\x01\x00' > "$corpus/signature-only" ;;
      pst_ltp) printf '\x00B\x0c\x00\x0c\x00\xec\xbc\x00\x00\x00\x00\x00\x00\x00\x00' > "$corpus/empty-heap" ;;
    esac
  fi
}

failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  seed "$t" "$corpus"
  echo "== fuzz: ${t}_fuzzer for ${seconds}s ($(ls "$corpus" | wc -l) inputs in the corpus)"
  # rss_limit catches a size field that turns into a huge allocation; timeout catches a hang. The
  # timeout is wall time: run under nice on a busy machine, a 2 MB input that takes half a second
  # alone can wait many seconds for the processor, so it is set well above any honest input's time.
  parallel=()
  if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
  # Inputs that once found a fault are kept in fuzz/regressions/<target>/ and run first, every time.
  regressions=()
  if [ -d "$here/fuzz/regressions/$t" ]; then regressions=("$here/fuzz/regressions/$t"); fi
  # The output is kept, so that a finding's report can be shown again at the very end, where a
  # log cut to its last lines still holds it.
  set +e
  (cd "$build" && "$build/bin/${t}_fuzzer" "$corpus" "${regressions[@]}" "${parallel[@]}" \
    -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len=4194304 \
    -artifact_prefix="$findings/" -print_final_stats=1) 2>&1 | tee "$build/$t.log"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "== fuzz: ${t}_fuzzer found a fault (status $status); the input is in $findings/" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "== fuzz: the report of ${t}_fuzzer (its last lines, then the inputs it left, base64 when small)" >&2
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)' "$build/$t.log" | tail -n 60 >&2
    for f in "$build/findings/$t"/*; do
      [ -f "$f" ] || continue
      echo "-- $f ($(stat -c %s "$f") bytes)" >&2
      if [ "$(stat -c %s "$f")" -le 4096 ]; then base64 -w 120 "$f" >&2; fi
    done
  done
  echo "== fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "== fuzz: no findings in ${targets[*]}"
