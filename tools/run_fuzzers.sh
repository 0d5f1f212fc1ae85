#!/usr/bin/env bash
# Runs the fuzz targets for longer than ctest does, one after another, at
# a low priority. New inputs collect in build/fuzz/<target>/corpus;
# a finding (the input that broke an invariant) lands in
# build/fuzz/<target>/findings and stops the script with an error.
#
#   tools/run_fuzzers.sh [-s seconds] [-r runs] [-n niceness] [-b build folder] [-m] [target...]
#
# Each target runs for -s seconds (600 by default), or, with -r, until it
# has executed that many inputs, its corpus included. -n sets the niceness
# (19, the lowest priority, by default). With no target named, every
# target the build has. -m merges each target's new inputs into its seed
# corpus in the repository, keeping only those that reach code the seeds
# do not (new edges; more hits of an edge already reached do not count, so
# the seed corpus stays small).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
runs=
niceness=19
build=build
merge=0
while getopts "s:r:n:b:m" option; do
  case $option in
    s) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) niceness=$OPTARG ;;
    b) build=$OPTARG ;;
    m) merge=1 ;;
    *) echo "usage: $0 [-s seconds] [-r runs] [-n niceness] [-b build folder] [-m] [target...]" >&2; exit 2 ;;
  esac
done
if [ -n "$runs" ]; then
  limit=(-runs="$runs")
  what="$runs inputs"
else
  limit=(-max_total_time="$seconds")
  what="${seconds}s"
fi
shift $((OPTIND - 1))

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for seeds in tests/fuzz/corpus/*/; do
    targets+=("$(basename "$seeds")")
  done
fi

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
for target in "${targets[@]}"; do
  program=$build/tests/fuzz/$target
  seeds=tests/fuzz/corpus/$target
  work=$build/fuzz/$target
  if [ ! -x "$program" ]; then
    echo "$target: not built ($program)" >&2
    exit 1
  fi
  mkdir -p "$work/corpus" "$work/findings" "$seeds"
  # The target's settings, as the build wrote them (tests/fuzz/CMakeLists.txt).
  mapfile -t options < <(tools/fuzz_options.sh "$build/fuzz/$target.options")
  echo "== $target for $what"
  nice -n "$niceness" "$program" "${limit[@]}" "${options[@]}" -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$seeds"
  if [ "$merge" -eq 1 ]; then
    nice -n "$niceness" "$program" -merge=1 -use_counters=0 "$seeds" "$work/corpus"
  fi
done
