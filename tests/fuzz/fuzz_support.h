// What every fuzz target shares: invariant checks that stop the run with a
// finding (libFuzzer keeps the input that broke one), and the checks every
// input ends with on the host platform.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/platform/platform.h"

// A broken invariant is a finding: say which, and abort so the fuzzer saves the input.
#define FUZZ_CHECK(Condition)                                                                 \
  do {                                                                                        \
    if (!(Condition)) {                                                                       \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #Condition, __FILE__, __LINE__); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace fuzz {

// The platform saw no misuse (bad frees, protocol misuse, unimplemented
// services, memory no device claims) and holds no pool block the module
// does not keep for good. Fault rules a run never reached are no finding
// here: an input sets them blind.
inline void CheckPlatformClean(host::Platform& Platform) {
  for (const auto& What : Platform.Misuses()) std::fprintf(stderr, "misuse: %s\n", What.c_str());
  FUZZ_CHECK(Platform.Misuses().empty());
  FUZZ_CHECK(Platform.pool.Leaks().empty());
}

// A 0-terminated CHAR16 string in a heap block of exactly its size, so
// reading past the terminator is caught. Characters come from Alphabet
// most of the time, any 16-bit value otherwise.
inline std::vector<CHAR16> String(FuzzedDataProvider& In, const std::vector<CHAR16>& Alphabet, size_t MaxLength) {
  const size_t Length = In.ConsumeIntegralInRange<size_t>(0, MaxLength);
  std::vector<CHAR16> Text;
  Text.reserve(Length + 1);
  for (size_t I = 0; I < Length && In.remaining_bytes() > 0; ++I) {
    const UINT8 Pick = In.ConsumeIntegral<UINT8>();
    CHAR16 Char = Pick < 0xF0 ? Alphabet[Pick % Alphabet.size()] : In.ConsumeIntegral<CHAR16>();
    if (Char == 0) Char = u'?';
    Text.push_back(Char);
  }
  Text.push_back(0);
  Text.shrink_to_fit();
  return Text;
}

}  // namespace fuzz
