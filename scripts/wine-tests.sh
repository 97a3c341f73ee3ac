#!/usr/bin/env bash
# Runs the Windows build under Wine against the local (Wine) computer: the
# platform conformance suite, `quorvane-cli host info`, the settings store
# in HKEY_CURRENT_USER, and a search for a small product installed here
# followed by its uninstall.
# Everything happens in a throw-away Wine prefix whose drive Z: (the Linux
# root) is removed first, so nothing outside the prefix can be reached.
# Usage: scripts/wine-tests.sh [BUILD_DIR]   (default build/windows)
# Non-zero on any failure; each step is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows}")
data=$(realpath data)

wine_cmd=$(command -v wine || true)
if [[ -z $wine_cmd && -x /usr/lib/wine/wine64 ]]; then wine_cmd=/usr/lib/wine/wine64; fi
if [[ -z $wine_cmd ]]; then
  echo "wine-tests: wine is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
for exe in quorvane-cli.exe platform_conformance_tests.exe; do
  if [[ ! -f $build/src/cli/$exe && ! -f $build/$exe ]]; then
    echo "wine-tests: $exe not built in $build (cmake --build --preset windows)" >&2
    exit 1
  fi
done

prefix=$(mktemp -d /tmp/quorvane-wine.XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

step() { echo "wine-tests: $*" >&2; }
fail() { echo "wine-tests: FAILED: $*" >&2; exit 1; }
run() {  # run SECONDS PROGRAM ARGS... (a Windows path or a file in the prefix)
  local seconds=$1
  shift
  timeout --kill-after=10 "$seconds" "$wine_cmd" "$@"
}

step "creating the prefix $prefix"
SECONDS=0
timeout 240 "$wine_cmd" wineboot -i >/dev/null 2>&1 || fail "the Wine prefix could not be created"
timeout 30 wineserver -w || true
rm -f "$prefix/dosdevices/z:"
step "prefix ready after ${SECONDS}s"

bin="$prefix/drive_c/Quorvane"
mkdir -p "$bin"
cp "$build/src/cli/quorvane-cli.exe" "$build/platform_conformance_tests.exe" "$bin/"
cp -r "$data/Filters" "$bin/"
# Z: is gone, so Wine starts in a folder it can still see.
cd "$prefix/drive_c"
cli='C:\Quorvane\quorvane-cli.exe'
out="$prefix/out"
mkdir -p "$out"

step "conformance suite"
if ! run 180 'C:\Quorvane\platform_conformance_tests.exe' >"$out/conformance.txt" 2>&1; then
  cat "$out/conformance.txt" >&2
  fail "conformance suite"
fi
# The summary, and each skipped test with its reason.
grep -E '^\[  (PASSED|SKIPPED) ' "$out/conformance.txt" | sed 's/^/  /' >&2 || true
grep -A1 ': Skipped' "$out/conformance.txt" | grep -v -e '^--' -e ': Skipped' | sed 's/^/    because /' >&2 || true

step "host info of the local computer"
run 120 "$cli" host info localhost >"$out/host.txt" 2>&1 || { cat "$out/host.txt" >&2; fail "host info"; }
for expected in "fully connected: yes" "registry: accessible" "file system: accessible" \
                "service manager: accessible" "Is64Bit: yes" "programfiles: \\\\"; do
  grep -qF "$expected" "$out/host.txt" || { cat "$out/host.txt" >&2; fail "host info lacks '$expected'"; }
done

step "settings in HKEY_CURRENT_USER\\Software\\Quorvane"
run 60 "$cli" settings set ProxyPort 3128 >"$out/settings.txt" 2>&1 || { cat "$out/settings.txt" >&2; fail "settings set"; }
run 60 reg query 'HKCU\Software\Quorvane\LiveUpdateSettings' /v ProxyPort >"$out/reg.txt" 2>&1 || true
grep -q "3128" "$out/reg.txt" || { cat "$out/settings.txt" "$out/reg.txt" >&2; fail "the setting is not in the registry"; }
run 60 "$cli" settings show >"$out/show.txt" 2>&1 || { cat "$out/show.txt" >&2; fail "settings show"; }
grep -q "ProxyPort=3128" "$out/show.txt" || fail "the setting did not read back"

step "critical search of the local computer for a product installed here"
product="$prefix/drive_c/Program Files/Quorvane Demo Product"
mkdir -p "$product/Bin"
cp "$bin/quorvane-cli.exe" "$product/Bin/qdemo.exe"
echo "demo" >"$product/readme.txt"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaneDemoProduct'
run 60 reg add 'HKLM\Software\Quorvane Demo Product\Settings' /v Level /t REG_DWORD /d 3 /f >/dev/null
# A neighbour the uninstall must leave alone.
mkdir -p "$prefix/drive_c/Program Files/Quorvane Other Product"
echo "keep" >"$prefix/drive_c/Program Files/Quorvane Other Product/keep.txt"
run 60 reg add 'HKLM\Software\Quorvane Other Product' /v Keep /d yes /f >/dev/null
run 60 reg add "$uninstall" /v DisplayName /d 'Quorvane Demo Product' /f >/dev/null
run 60 reg add "$uninstall" /v InstallLocation /d 'C:\Program Files\Quorvane Demo Product' /f >/dev/null
run 260 "$cli" search --host localhost --criteria "Quorvane Demo Product" --no-start-delay \
    --save-as QDemo --storage 'C:\QStore' \
    >"$out/search.txt" 2>"$out/search-err.txt" &
search_pid=$!
for ((waited = 0; waited < 240; waited += 2)); do
  kill -0 "$search_pid" 2>/dev/null || break
  sleep 2
done
if kill -0 "$search_pid" 2>/dev/null; then
  # Hung: where every thread of the program waits, before it is ended.
  timeout 60 "$wine_cmd" winedbg --command "bt all" >"$out/hang.txt" 2>&1 || true
  cat "$out/search.txt" >&2
  sed -n '/quorvane-cli.exe/,$p' "$out/hang.txt" | head -200 >&2
fi
if ! wait "$search_pid"; then
  cat "$out/search.txt" "$out/search-err.txt" >&2
  fail "search"
fi
for expected in '%programfiles%\Quorvane Demo Product\Bin\qdemo.exe' \
                '%programfiles%\Quorvane Demo Product' \
                'SOFTWARE\Quorvane Demo Product' \
                'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaneDemoProduct' \
                '%programfiles%\Quorvane Demo Product\readme.txt' \
                'qdemo.exe' '0 Computer(s) Failed'; do
  grep -qF "$expected" "$out/search.txt" || { cat "$out/search.txt" >&2; fail "the search did not find '$expected'"; }
done
grep -E '^(Files scanned|Processing 1 of 1)' "$out/search.txt" >&2 || true
if grep -q "Failed to load" "$out/search-err.txt"; then
  cat "$out/search-err.txt" >&2
  fail "the filter files beside the program were not found"
fi
step "uninstall of that product from the local computer"
# The Windows build has no archive library yet, so it cannot save files
# before removing them: it refuses backed-up runs, and this one goes without.
run 240 "$cli" uninstall --project QDemo --hosts localhost --no-start-delay --storage 'C:\QStore' --no-backup \
    >"$out/uninstall.txt" 2>&1 || { cat "$out/uninstall.txt" >&2; fail "uninstall"; }
grep -qF "REMOTE UNINSTALL COMPLETED" "$out/uninstall.txt" || { cat "$out/uninstall.txt" >&2; fail "uninstall did not complete"; }
grep -E '^  (SUCCESS|FAILED)' "$out/uninstall.txt" >&2 || true
[[ ! -e $product ]] || fail "the product's folder is still there"
for key in 'HKLM\Software\Quorvane Demo Product' "$uninstall"; do
  if run 60 reg query "$key" >/dev/null 2>&1; then fail "the key $key is still there"; fi
done
[[ -f "$prefix/drive_c/Program Files/Quorvane Other Product/keep.txt" ]] || fail "the neighbour's file was removed"
[[ -d "$prefix/drive_c/Program Files/Common Files" ]] || fail "Common Files was removed"
run 60 reg query 'HKLM\Software\Quorvane Other Product' /v Keep >/dev/null 2>&1 || fail "the neighbour's key was removed"
step "all Wine steps passed in ${SECONDS}s"
