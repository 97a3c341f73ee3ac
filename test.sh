#!/usr/bin/env bash
# Builds and runs the whole test suite. It also cross-builds the Qt-free core
# and quorvane-cli for Windows so the core stays portable, and runs that
# build under Wine: a failure there fails the tests too. Non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake --preset debug >/dev/null
cmake --build --preset debug

echo "test.sh: cross-building for Windows" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows

# The Windows build on the local computer under Wine: the platform
# conformance suite, host info, the settings store and a search.
echo "test.sh: running the Windows build under Wine" >&2
timeout 600 scripts/wine-tests.sh build/windows

# The parsers of outside input under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, a few seconds each; longer runs are made by hand.
echo "test.sh: fuzzing each parser briefly" >&2
scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-10}"

# The window tests run on Qt's offscreen platform (set for them by CMake);
# exported here too, so that they never look for a display.
QT_QPA_PLATFORM=offscreen ctest --preset debug
