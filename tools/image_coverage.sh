#!/bin/bash
# The image_coverage target: runs every program that runs a shipped image
# with the image runner's coverage recording on (FIRMWARE_IMAGE_COVERAGE),
# two at a time, then merges what they recorded (image_coverage_report: the
# site maps, the lcov tracefiles, the check of every branch direction
# against tests/image_branches_unreached.txt) and draws the HTML report
# (genhtml). Everything goes to <build>/coverage/; each program's output to
# coverage/logs/. Exit status 1 when a program fails or a branch direction
# is neither taken nor listed.
#
# Usage: image_coverage.sh SOURCE BUILD name=path...
#   (objdump, symbolizer, genhtml, image_coverage_report, board_boot, the
#   test programs and the differential fuzz targets, by target name)
set -u
source_dir=$1 build_dir=$2
shift 2
declare -A tool
for pair in "$@"; do tool[${pair%%=*}]=${pair#*=}; done

out=$build_dir/coverage
raw=$out/raw
logs=$out/logs
rm -rf "$out" && mkdir -p "$raw" "$logs" || exit 1
export FIRMWARE_IMAGE_COVERAGE=$raw
start=$(date +%s)

# Each job: a log name and a command; at most two at a time.
jobs_file=$(mktemp)
trap 'rm -f "$jobs_file"' EXIT
job() { (IFS=$'\x1f'; printf '%s\n' "$*") >> "$jobs_file"; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
for mode in image image-rebased image-te; do
  job "board_pei_tests.$mode" env FIRMWARE_TEST_MODE=$mode "${tool[board_pei_tests]}"
done
job board_dxe_tests.image env FIRMWARE_TEST_MODE=image "${tool[board_dxe_tests]}"
job console_tests.image env FIRMWARE_TEST_MODE=image "${tool[console_tests]}"
# The support library's tables on the copy each DXE image carries.
for image in GraphicConsoleDxe BoardHooksDxe; do
  job "library_tests.image-$image" env FIRMWARE_TEST_MODE=image LIBRARY_IMAGE="$build_dir/$image.efi" \
    "${tool[library_tests]}" --gtest_filter='MemoryRoutines.*:LibraryInit.*'
done
for program in client_tests runner_tests boot_tests tools_tests; do
  job "$program" "${tool[$program]}"
done
job board_boot.default "${tool[board_boot]}" --board "$source_dir/tools/boards/default.board" --screenshot none
job board_boot.second "${tool[board_boot]}" --board "$source_dir/tests/boot/second.board" --screenshot none
# The differential targets on each seed file alone: one run per seed.
for target in board_pei_differential_fuzz board_dxe_differential_fuzz console_differential_fuzz; do
  for seed in "$source_dir/tests/fuzz/corpus/$target"/*; do
    job "$target.$(basename "$seed")" env ASAN_OPTIONS=detect_leaks=0 "${tool[$target]}" "$seed"
  done
done

status=0
running=0
failed_file=$logs/failed.txt
: > "$failed_file"
while IFS=$'\x1f' read -r -a words; do
  [ ${#words[@]} -gt 1 ] || continue
  name=${words[0]}
  ( cd "$build_dir" && nice -n 10 "${words[@]:1}" > "$logs/$name.log" 2>&1 || echo "$name" >> "$failed_file" ) &
  running=$((running + 1))
  if [ $running -ge 2 ]; then
    wait -n
    running=$((running - 1))
  fi
done < "$jobs_file"
wait
if [ -s "$failed_file" ]; then
  echo "image coverage: these runs failed (logs in $logs/):"
  sed 's/^/  /' "$failed_file"
  status=1
fi
ran=$(date +%s)

images=()
for image in GraphicConsoleDxe.efi BoardHooksDxe.efi BoardHooksPei.efi; do
  images+=(--image "$build_dir/$image" "$(sha256sum "$build_dir/$image" | cut -d' ' -f1)")
done
"${tool[image_coverage_report]}" --raw "$raw" --out "$out" --source "$source_dir" \
  --unreached "$source_dir/tests/image_branches_unreached.txt" \
  --objdump "${tool[objdump]}" --symbolizer "${tool[symbolizer]}" "${images[@]}" || status=1

for image in GraphicConsoleDxe.efi BoardHooksDxe.efi BoardHooksPei.efi; do
  if [ -f "$out/$image.info" ]; then
    "${tool[genhtml]}" --quiet --branch-coverage --function-coverage --title "$image" \
      --output-directory "$out/html/$image" "$out/$image.info" > "$logs/genhtml.$image.log" 2>&1 ||
      { echo "genhtml failed for $image (see $logs/genhtml.$image.log)"; status=1; }
  fi
done
end=$(date +%s)
echo "image coverage: runs $((ran - start)) s, report $((end - ran)) s; open $out/html/<image>/index.html"
exit $status
