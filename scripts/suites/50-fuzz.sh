#!/usr/bin/env bash
# Every fuzz target for a bounded time (FUZZ_SECONDS, 20 s by default).
set -euo pipefail
cd "$1"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
