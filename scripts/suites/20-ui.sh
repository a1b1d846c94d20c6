#!/usr/bin/env bash
# Front end: type check, unit and component tests, production build, and the
# browser test against the built page in headless Chromium.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root/ui"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

echo "-- unit and component tests"
npx vitest run

echo "-- build"
npm run build --silent

echo "-- browser test"
node tests/browser/run.mjs
