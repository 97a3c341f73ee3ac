#!/usr/bin/env bash
# Builds and runs the whole test suite. It also cross-builds the Qt-free core
# and quorvane-cli for Windows so the core stays portable: a failure there
# fails the tests too. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake --preset debug >/dev/null
cmake --build --preset debug

echo "test.sh: cross-building for Windows" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows

# The parsers of outside input under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, a few seconds each; longer runs are made by hand.
echo "test.sh: fuzzing each parser briefly" >&2
scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-10}"

ctest --preset debug
