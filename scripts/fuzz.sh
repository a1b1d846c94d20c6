#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Fails on any crash, leak, time-out or sanitizer report. The seed corpora in fuzz/corpus are
# copied to a scratch directory, so a run never changes the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
clangxx=$(command -v clang++-16 || true)
[ -n "$clangxx" ] || { echo "clang++-16 is missing (scripts/deps.sh installs it)" >&2; exit 1; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DRIG_FUZZ=ON -DRIG_BUILD_SHELL=OFF -DRIG_BUILD_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=()
for t in "${targets[@]}"; do
  corpus_name=${t%_fuzz}
  mkdir -p "$work/$t" "$work/$t-artifacts"
  [ -d "fuzz/corpus/$corpus_name" ] && cp -r "fuzz/corpus/$corpus_name/." "$work/$t/"
  log="$work/$t.log"
  # The target runs with the fake tools only, never the machine's own.
  if ! PATH="$PWD/tests/fakes/bin" FAKE_DIR="$work" ASAN_OPTIONS=detect_leaks=1 \
      "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$t-artifacts/" "$work/$t" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $t FAILED; reproducer(s):" >&2
    ls "$work/$t-artifacts" >&2
    mkdir -p artifacts/fuzz && cp -r "$work/$t-artifacts/." artifacts/fuzz/
    exit 1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  speed=$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  summary+=("$(printf '%-24s %12s runs %10s exec/s' "$t" "$runs" "$speed")")
done
printf '%s\n' "${summary[@]}"
