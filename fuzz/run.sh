#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for a fixed time from its seeds; fails on any
# finding (a crash, a sanitizer's report, a failed oracle, a leak, a timeout).
#
#   fuzz/run.sh [--seconds N] [TARGET...]   each TARGET (default: all) for N seconds (default 20)
#
# TARGET is archive_entries, package_check, manifest, sha256, uninstall_log, kvpack_package or
# kvpack_roundtrip.
# Each target keeps a working corpus in build/fuzz/corpus/TARGET (it grows from run to run) and
# writes what it finds to build/fuzz/findings/TARGET/ (crash-*, leak-*, timeout-*, oom-*), with
# its whole output in build/fuzz/logs/TARGET.log. Replay one input with the target alone:
#   build/fuzz/fuzz/fuzz_TARGET build/fuzz/findings/TARGET/crash-...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_targets=(archive_entries package_check manifest sha256 uninstall_log kvpack_package kvpack_roundtrip)
seconds=20
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# The dictionary and the largest input of each target.
declare -A dictionary=(
  [archive_entries]=stored-paths [package_check]=stored-paths [kvpack_package]=stored-paths
  [manifest]=stored-paths [sha256]=stored-paths
  [uninstall_log]=uninstall-log [kvpack_roundtrip]=folder-tree)
declare -A max_len=(
  [archive_entries]=8192 [package_check]=8192 [kvpack_package]=8192 [uninstall_log]=4096 [kvpack_roundtrip]=4096
  [manifest]=4096 [sha256]=1024)
for target in "${targets[@]}"; do
  [ -n "${dictionary[$target]:-}" ] || { echo "fuzz/run.sh: no target $target (${all_targets[*]})" >&2; exit 2; }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${KAVRIN_JOBS:-2}"

mkdir -p build/fuzz/logs
# The kvpack targets work in folders under TMPDIR; one that stops at a finding leaves its own.
export TMPDIR=$PWD/build/fuzz/tmp
mkdir -p "$TMPDIR"

failed=()
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz_$target
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  log=build/fuzz/logs/$target.log
  rm -rf "$TMPDIR"
  mkdir -p "$corpus" "$findings" "$TMPDIR"
  # The inputs of findings fixed earlier run first: none may come back.
  status=0
  : >"$log"
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "$binary" fuzz/regressions/"$target"/* >>"$log" 2>&1 || status=$?
  fi
  if [ $status -eq 0 ]; then
    "$binary" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -dict="fuzz/dictionaries/${dictionary[$target]}.dict" -artifact_prefix="$findings/" -timeout=10 \
      -print_final_stats=1 >>"$log" 2>&1 || status=$?
  fi
  done_line=$(grep -a 'DONE' "$log" | tail -1 || true)
  execs=$(grep -a 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}' || true)
  rate=$(grep -a 'stat::average_exec_per_sec' "$log" | tail -1 | awk '{print $2}' || true)
  printf '%-17s %s runs, %s/s, %s\n' "$target" "${execs:-?}" "${rate:-?}" \
    "$(echo "$done_line" | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9/]*[a-zA-Z]*' || echo 'no coverage line')"
  if [ $status -ne 0 ]; then
    failed+=("$target")
    echo "---- $target found something (exit $status); the end of $log:"
    report=$(grep -a -A25 'oracle failed\|ERROR: \|SUMMARY' "$log" | head -60 || true)
    if [ -n "$report" ]; then echo "$report"; else tail -40 "$log"; fi
    ls "$findings"
  fi
done

rm -rf "$TMPDIR"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in build/fuzz/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
