#!/bin/sh
# Prints the libFuzzer flags a target's options file sets (the file the
# build writes for each fuzz target, build/fuzz/<target>.options: a
# [libfuzzer] section of "name = value" lines), one "-name=value" per line,
# for a run from the command line: ctest's runs and tools/run_fuzzers.sh.
# The ClusterFuzzLite engine reads the file itself.
set -eu
if [ ! -r "$1" ]; then
  echo "fuzz_options.sh: no options file $1" >&2
  exit 1
fi
sed -n '/^\[libfuzzer\]/,/^\[/s/^\([a-z_]*\) *= *\([^ ]*\)$/-\1=\2/p' "$1"
