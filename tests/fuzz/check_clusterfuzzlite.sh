#!/bin/bash
# ctest clusterfuzzlite_build: runs .clusterfuzzlite/build.sh as the engine
# runs it for libFuzzer with AddressSanitizer (its compilers, flags and
# folders, a temporary $SRC, $WORK and $OUT), then checks what it left in
# $OUT: every target of tests/fuzz/ with its options file and seed corpus,
# needing no shared library beyond the base system and the engine's
# runtime, the three images, and every target running its whole seed corpus
# without a finding. The build folder is removed first, so the differential targets
# must find their images beside themselves, as they do on the engine's
# machines.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export SRC=$root/src WORK=$root/work OUT=$root/out
mkdir -p "$SRC" "$WORK" "$OUT"
ln -s "$source_dir" "$SRC/board-firmware"
cp "$source_dir/.clusterfuzzlite/build.sh" "$SRC/build.sh"

export CC=clang CXX=clang++ SANITIZER=address FUZZING_ENGINE=libfuzzer FUZZING_LANGUAGE=c++ ARCHITECTURE=x86_64
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
# The engine builds C++ against libc++, as here. Its libFuzzer runtime
# carries a C++ library of its own inside; Debian's runtime is built against
# libstdc++ instead, so here the engine's link flags also name libstdc++ for
# the runtime's own use (the targets' code is all libc++).
export CXXFLAGS="$CFLAGS -stdlib=libc++"
export LIB_FUZZING_ENGINE="-fsanitize=fuzzer -Wl,-lstdc++"
(cd "$SRC/board-firmware" && bash -eu "$SRC/build.sh") > "$root/build.log" 2>&1 || {
  tail -n 60 "$root/build.log"
  echo "clusterfuzzlite: build.sh failed" >&2
  exit 1
}
rm -rf "$WORK"

expected=$(sed -n 's/^add_\(fuzz\|differential\)_target(\([a-z_0-9]*\) .*/\2/p' "$source_dir/tests/fuzz/CMakeLists.txt" | sort)
built=$(cd "$OUT" && ls | grep -v '\.' | sort)
if [ "$expected" != "$built" ]; then
  echo "clusterfuzzlite: \$OUT holds [$built], tests/fuzz/ has [$expected]" >&2
  exit 1
fi
for image in GraphicConsoleDxe.efi BoardHooksDxe.efi BoardHooksPei.efi; do
  [ -s "$OUT/$image" ] || { echo "clusterfuzzlite: $image is not in \$OUT" >&2; exit 1; }
done

# The engine's runner machines have the base system and the engine's
# runtime only: a target needing any other shared library would not start
# there.
failed=0
for target in $expected; do
  foreign=$(ldd "$OUT/$target" | awk '$2 == "=>" { print $1 }' |
    grep -v -E '^(libc|libm|libdl|librt|libpthread|libgcc_s|libstdc\+\+|libc\+\+|libc\+\+abi|libunwind)\.so' || true)
  if [ -n "$foreign" ]; then
    echo "clusterfuzzlite: $target needs shared libraries the engine's machines lack:" $foreign >&2
    failed=1
  fi
done
for target in $expected; do
  [ -s "$OUT/$target.options" ] || { echo "clusterfuzzlite: no $target.options" >&2; failed=1; }
  seeds=$root/seeds/$target
  mkdir -p "$seeds"
  if [ -f "$OUT/${target}_seed_corpus.zip" ]; then unzip -q "$OUT/${target}_seed_corpus.zip" -d "$seeds"; fi
  count=$(ls "$seeds" | wc -l)
  # The options file's [libfuzzer] settings, as the engine passes them.
  mapfile -t options < <("$source_dir/tools/fuzz_options.sh" "$OUT/$target.options")
  if (cd "$root" && "$OUT/$target" -runs=0 "${options[@]}" "$seeds" > "$root/$target.log" 2>&1); then
    echo "$target: $count seeds, no finding"
  else
    tail -n 40 "$root/$target.log"
    echo "clusterfuzzlite: $target failed on its seed corpus" >&2
    failed=1
  fi
done
exit $failed
