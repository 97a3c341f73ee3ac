#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build/fuzz and runs each for a bounded time on its corpus in
# fuzz/corpus/NAME. Usage: scripts/fuzz.sh [seconds per harness] [harness...]
# Non-zero when a harness finds a crash, a leak or undefined behaviour; the
# input that shows it is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  harnesses=(reg_text lab_host_json project_file hosts_list pe_image typelib ini shell_link)
fi

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build --preset fuzz --target "${targets[@]}"

findings=build/fuzz/findings
mkdir -p "$findings"
failed=0
for h in "${harnesses[@]}"; do
  # New inputs go to a scratch folder; the committed corpus stays small.
  work=build/fuzz/corpus/$h
  mkdir -p "$work"
  echo "fuzz.sh: $h for ${seconds}s" >&2
  if ! build/fuzz/fuzz/fuzz_$h -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/$h-" -print_final_stats=1 \
      "$work" "fuzz/corpus/$h" 2>"build/fuzz/$h.log"; then
    echo "fuzz.sh: $h FAILED (see build/fuzz/$h.log and $findings)" >&2
    failed=1
  fi
  grep -E '^stat::number_of_executed_units' "build/fuzz/$h.log" >&2 || true
done
exit $failed
