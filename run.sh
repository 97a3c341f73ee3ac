#!/usr/bin/env bash
# Builds (when needed) and runs the program's main job. Build messages go to
# standard error so that the program's own output stays clean.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >&2

# Without arguments: the main job end to end on the default lab.
if [ "$#" -eq 0 ]; then
  exec build/release/src/cli/quorvane-cli demo
fi
exec build/release/src/cli/quorvane-cli "$@"
