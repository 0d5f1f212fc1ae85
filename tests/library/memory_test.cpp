// The support library's memory routines on alignments, lengths around the
// 8-byte word, and overlapping ranges in both directions: on the host build,
// and on the copy each shipped image carries (LibraryUnderTest).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/testing/platform_test.h"
#include "tests/library/library_under_test.h"

namespace {

int Sign(INTN V) { return (V > 0) - (V < 0); }

class MemoryRoutines : public host::PlatformTest {
 protected:
  UINT8* Buffer(UINTN Size) { return static_cast<UINT8*>(Lib.Memory(Size)); }

  host::LibraryUnderTest Lib{platform, host::LibraryImagePath()};
};

// Every length from 0 to 20 at every pair of misalignments 0..7, with a
// difference planted at every position: the result must be the signed byte
// difference of the first differing pair.
TEST_F(MemoryRoutines, CompareFindsTheFirstDifferenceAtAnyAlignmentAndLength) {
  if (!Lib.Carries(host::library_detail::COMPARE_MEMORY)) GTEST_SKIP() << "the image carries no CompareMemory";
  UINT8* A = Buffer(40);
  UINT8* B = Buffer(40);
  for (int OffsetA = 0; OffsetA < 8; ++OffsetA) {
    for (int OffsetB = 0; OffsetB < 8; ++OffsetB) {
      for (UINTN Length = 0; Length <= 20; ++Length) {
        for (int K = 0; K < 40; ++K) A[K] = B[K] = static_cast<UINT8>(K * 7 + 1);
        for (UINTN K = 0; K < Length; ++K) B[OffsetB + K] = A[OffsetA + K];
        ASSERT_EQ(Lib.CompareMemory(A + OffsetA, B + OffsetB, Length), 0) << OffsetA << " " << OffsetB << " " << Length;
        for (UINTN At = 0; At < Length; ++At) {
          B[OffsetB + At] = static_cast<UINT8>(A[OffsetA + At] + 1);
          if (At + 1 < Length) B[OffsetB + Length - 1] ^= 0x55;  // a later difference must not win
          const INTN Expected = static_cast<INT8>(A[OffsetA + At]) - static_cast<INT8>(B[OffsetB + At]);
          ASSERT_EQ(Lib.CompareMemory(A + OffsetA, B + OffsetB, Length), Expected)
              << OffsetA << " " << OffsetB << " " << Length << " " << At;
          for (UINTN K = 0; K < Length; ++K) B[OffsetB + K] = A[OffsetA + K];
        }
      }
    }
  }
}

TEST_F(MemoryRoutines, CompareTakesBytesAsSignedValues) {
  if (!Lib.Carries(host::library_detail::COMPARE_MEMORY)) GTEST_SKIP() << "the image carries no CompareMemory";
  UINT8* A = Buffer(9);  // eight zeros, then -128 as a signed byte
  UINT8* B = Buffer(9);  // eight zeros, then 1
  A[8] = 0x80;
  B[8] = 0x01;
  EXPECT_EQ(Lib.CompareMemory(A, B, 9), -129);
  EXPECT_EQ(Lib.CompareMemory(B, A, 9), 129);
  EXPECT_EQ(Sign(Lib.CompareMemory(A, B, 8)), 0);
}

// Copies of every length 0..24 between every pair of offsets in one buffer,
// overlapping or not, forwards and backwards, against memmove.
TEST_F(MemoryRoutines, CopyMatchesMemmoveForEveryOverlap) {
  if (!Lib.Carries(host::library_detail::COPY_MEMORY)) GTEST_SKIP() << "the image carries no CopyMemory";
  UINT8* Copied = Buffer(56);
  for (int From = 0; From < 24; ++From) {
    for (int To = 0; To < 24; ++To) {
      for (UINTN Length = 0; Length <= 24; ++Length) {
        alignas(8) UINT8 Expected[56];
        for (int K = 0; K < 56; ++K) Copied[K] = Expected[K] = static_cast<UINT8>(K + 1);
        std::memmove(Expected + To, Expected + From, Length);
        EXPECT_EQ(Lib.CopyMemory(Copied + To, Copied + From, Length), Copied + To);
        ASSERT_EQ(std::memcmp(Copied, Expected, sizeof Expected), 0) << From << " -> " << To << " len " << Length;
      }
    }
  }
}

}  // namespace
