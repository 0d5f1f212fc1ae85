#!/bin/bash -eu
# Builds every fuzz target with the engine's compilers and flags ($CC, $CXX,
# $CFLAGS, $CXXFLAGS, $LIB_FUZZING_ENGINE) into $OUT, with the shipped images
# the differential targets run beside them (a target finds its image beside
# its own executable), a <target>_seed_corpus.zip of its seeds and a
# <target>.options file (the build's). The engine runs it in its build image
# (.clusterfuzzlite/Dockerfile); ctest `clusterfuzzlite_build` runs it here.
# SOURCE names the repository, $SRC/board-firmware unless set.
source_dir=${SOURCE:-$SRC/board-firmware}
build=${WORK:-$OUT/..}/board-firmware-build

# Build type None adds no flags of its own: the engine's choose the
# optimisation, the debug information and the sanitizers.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DFUZZING_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$build" --target fuzz_targets

cp "$build"/GraphicConsoleDxe.efi "$build"/BoardHooksDxe.efi "$build"/BoardHooksPei.efi "$OUT"/
while read -r target executable; do
  cp "$executable" "$OUT/$target"
  seeds="$source_dir/tests/fuzz/corpus/$target"
  rm -f "$OUT/${target}_seed_corpus.zip"
  if [ -n "$(ls -A "$seeds" 2>/dev/null)" ]; then
    (cd "$seeds" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  fi
  # The settings the repository's own runs use, as the build wrote them
  # (tests/fuzz/CMakeLists.txt).
  cp "$build/fuzz/$target.options" "$OUT/$target.options"
done < "$build/fuzz/targets.txt"
