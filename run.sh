#!/usr/bin/env bash
# Builds (when needed) and runs the program. Without arguments it opens the
# desktop program on the default lab when a display is available, and runs
# the command-line demo otherwise. With arguments it runs quorvane-cli
# ("./run.sh demo", "./run.sh lab create DIR", ...); "./run.sh desktop
# [--lab DIR]" opens the desktop program. Only the programs it runs are
# built. Build messages go to standard error so that the program's own
# output stays clean.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null

cli=build/release/src/cli/quorvane-cli
desktop=build/release/src/app/quorvane

build() { cmake --build --preset release --target "$@" >&2; }

open_desktop() {
  build quorvane-cli quorvane
  # The desktop program works on the default lab unless --lab is given;
  # the first time it is built with the demo products installed.
  if [ "$#" -eq 0 ]; then
    lab="${XDG_DATA_HOME:-$HOME/.local/share}/Quorvane/Lab"
    if [ ! -f "$lab/network.json" ]; then
      "$cli" lab create "$lab"
    fi
  fi
  exec "$desktop" "$@"
}

if [ "$#" -eq 0 ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    open_desktop
  fi
  build quorvane-cli
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): running the command-line demo." >&2
  echo "run.sh: to open the desktop program, run ./run.sh on a desktop session, or" \
       "'xvfb-run -a ./run.sh desktop' and look at it with a screenshot." >&2
  exec "$cli" demo
fi
if [ "$1" = "desktop" ]; then
  shift
  open_desktop "$@"
fi
build quorvane-cli
exec "$cli" "$@"
