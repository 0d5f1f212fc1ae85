#!/usr/bin/env bash
# The cheap check of the lists keyed to the shipped images, run by ctest
# (image_lists) in a few seconds, without running any image:
#  - every line of tests/image_branches_unreached.txt names a branch
#    direction of the images as built (and, when build/coverage holds the
#    last image_coverage run of these same images, none that its runs took);
#  - every line of tests/mutants/<image>.equivalent names a mutation site of
#    its image.
# The full checks stay in the image_coverage and image_mutants targets.
#   tools/check_image_lists.sh SOURCE_DIR BUILD_DIR REPORT_TOOL IMAGE_MUTANT OBJDUMP SYMBOLIZER
set -euo pipefail
source_dir=$1 build_dir=$2 report=$3 mutant=$4 objdump=$5 symbolizer=$6
status=0
images=()
for image in GraphicConsoleDxe.efi BoardHooksDxe.efi BoardHooksPei.efi; do
  images+=(--image "$build_dir/$image" "$(sha256sum "$build_dir/$image" | cut -d' ' -f1)")
done
"$report" --check --recorded "$build_dir/coverage" --out "$build_dir/image_lists" \
  --unreached "$source_dir/tests/image_branches_unreached.txt" \
  --objdump "$objdump" --symbolizer "$symbolizer" "${images[@]}" || status=1
for image in GraphicConsoleDxe.efi BoardHooksDxe.efi BoardHooksPei.efi; do
  "$mutant" "$build_dir/$image" --check "$source_dir/tests/mutants/$image.equivalent" || status=1
done
exit $status
