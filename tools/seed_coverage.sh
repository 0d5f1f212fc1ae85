#!/usr/bin/env bash
# Whether new inputs add coverage to a fuzz target's seed corpus.
#
#   tools/seed_coverage.sh [-b build folder] TARGET [FILE...]
#
# Prints the coverage the seeds in tests/fuzz/corpus/TARGET reach (edges and
# features, as libFuzzer counts them), then, for the files given, which of
# them reach edges the seeds do not: only those are worth adding to the
# corpus (libFuzzer's merge decides, by the rule tools/run_fuzzers.sh -m
# keeps seeds by: a new edge, not more hits of an edge already reached).
# Build the target first (cmake --build build --target TARGET).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
while getopts "b:" option; do
  case $option in
    b) build=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then sed -n '2,12p' "$0" >&2; exit 2; fi
target=$1
shift
fuzzer=$build/tests/fuzz/$target
seeds=tests/fuzz/corpus/$target
[ -x "$fuzzer" ] || { echo "$0: no $fuzzer: build the target first" >&2; exit 2; }
[ -d "$seeds" ] || { echo "$0: no seed corpus $seeds" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

coverage() {
  "$fuzzer" -runs=0 "$@" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' | tail -1
}

echo "$target seeds ($(find "$seeds" -type f | wc -l) files): $(coverage "$seeds")"
[ $# -gt 0 ] || exit 0

mkdir "$scratch/with" "$scratch/new"
cp "$seeds"/* "$scratch/with/"
for file in "$@"; do cp "$file" "$scratch/new/"; done
before=$(find "$scratch/with" -type f | wc -l)
"$fuzzer" -merge=1 -use_counters=0 -merge_control_file="$scratch/control" "$scratch/with" "$scratch/new" > "$scratch/log" 2>&1 ||
  { cat "$scratch/log" >&2; exit 1; }
added=$(comm -13 <(cd "$seeds" && ls | sort) <(cd "$scratch/with" && ls | sort))
echo "with the $# file(s) given: $(coverage "$scratch/with")"
if [ -z "$added" ]; then
  echo "none of them reaches an edge the seeds do not"
else
  echo "$(($(find "$scratch/with" -type f | wc -l) - before)) of them reach edges the seeds do not (merge's names, by content):"
  for name in $added; do
    for file in "$@"; do
      if cmp -s "$file" "$scratch/with/$name"; then echo "  $file"; break; fi
    done
  done
fi
