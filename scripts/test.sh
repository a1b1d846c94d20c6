#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

scripts/deps.sh

if [ -f ui/package.json ]; then
  echo "== front end: install"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== backend unit tests"
ctest --test-dir build --output-on-failure -j "$jobs" -L unit
suites=1

for suite in scripts/suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $(basename "$suite" .sh)"
  bash "$suite" "$root"
  suites=$((suites + 1))
done
# Every suite above stops the run at its first failure, so reaching here means all passed.
echo "suites: $suites passed, 0 failed"
