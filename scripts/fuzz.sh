#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each one briefly on a scratch
# copy of its seed corpus; exits non-zero on the first finding (its input is kept in
# <build>/findings/). FUZZ_SECONDS=N runs each target N seconds (default 5); one target:
#   scripts/fuzz.sh settings_load_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-5}
jobs=${STAMPLINE_JOBS:-2}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(ini_fuzz settings_load_fuzz flash_list_fuzz image_stamps_fuzz defect_table_fuzz
         drive_reply_fuzz sysfs_fuzz station_fuzz line_config_fuzz line_journal_fuzz)
(($#)) && targets=("$@")

launcher=()
[ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  corpus=fuzz/corpus/${target%_fuzz}
  mkdir -p "$scratch/$target"
  echo "== $target (${seconds}s)"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$scratch/$target" "$corpus" >"$scratch/$target.log" 2>&1; then
    tail -n 60 "$scratch/$target.log"
    echo "fuzz target $target failed; the input is in $build/findings/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$scratch/$target.log" | tr '\n' ' '
  echo
done
