#!/usr/bin/env bash
# Builds the interface (ui/) into ui/dist with the machine's Node.js and npm.
# Installs its npm packages from the committed lock file (npm ci) when they are
# missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/../ui"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "build-ui: Node.js 18 or newer with npm is needed to build the interface (Debian: the nodejs and npm packages)" >&2
  exit 1
fi
version=$(node -p 'process.versions.node')
if [ "${version%%.*}" -lt 18 ]; then
  echo "build-ui: Node.js $version is too old; the interface needs 18 or newer" >&2
  exit 1
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build -- --logLevel warn
