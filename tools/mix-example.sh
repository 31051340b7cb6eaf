#!/usr/bin/env bash
# Main job: builds the native tree and mixes example WAV files through the filter.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "mix-example: korvo-mix is not built yet" >&2
exit 1
