// The image runner on a probe image that misbehaves on request: arguments
// in both conventions, relocation, port I/O and CPUID on the bus, and every
// kind of fault reported (address, instruction, calls) instead of hanging
// or passing.
#include "host/runner/image_runner.h"
#include "tests/runner/runner_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/pei_services.h"
#include "host/platform/virtual_time.h"
#include "host/testing/platform_test.h"

namespace {

using host::ImageRunner;


ImageRunner::Options Rebased() { return ImageRunner::Options{}; }
ImageRunner::Options InPlace() {
  ImageRunner::Options O;
  O.Where = ImageRunner::Placement::InPlace;
  return O;
}

class RunnerProbe : public host::PlatformTest, public ::testing::WithParamInterface<Arch> {
 protected:
  UINT64 RunCase(ImageRunner& Runner, UINT64 Case, std::vector<UINT64> Arguments = {}) {
    Arguments.insert(Arguments.begin(), Case);
    Arguments.resize(6, 0);
    return Runner.Call(Runner.EntryPoint(), Arguments, true);
  }

  // The one fault a broken case must leave: reported as a misuse too.
  void ExpectOneFault(ImageRunner& Runner, const std::string& Part) {
    ASSERT_EQ(Runner.Faults().size(), 1u);
    EXPECT_NE(Runner.Faults()[0].What.find(Part), std::string::npos) << Runner.Faults()[0].Text();
    EXPECT_NE(Runner.Faults()[0].Calls.find("call of"), std::string::npos) << Runner.Faults()[0].Text();
    ASSERT_EQ(platform.Misuses().size(), 1u);
    platform.Misuses().clear();
  }
};

TEST_P(RunnerProbe, ArgumentsAndResultCrossInTheImagesConvention) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());

  EXPECT_EQ(RunCase(Runner, 0, {1, 2, 3, 4, 5}), 1u + 4 + 9 + 16 + 25);
  EXPECT_GT(Runner.LastCallInstructions(), 0u);
  EXPECT_LT(Runner.LastCallInstructions(), 100u);
  EXPECT_TRUE(Runner.Faults().empty());
}

TEST_P(RunnerProbe, RelocatedPointerReadsTheImagesConstant) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  EXPECT_NE(Runner.Base(), Runner.Image().LinkBase);

  EXPECT_EQ(RunCase(Runner, 1), 0x12345678u);
}

// RDTSC and HLT are the platform clock's: the counter reads the virtual
// clock at 1 GHz and HLT sleeps until the next timer. Without a clock
// either is a fault.
TEST_P(RunnerProbe, TimeStampCounterWithoutAClockIsAFault) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  RunCase(Runner, 12);
  ExpectOneFault(Runner, "no clock is installed");
}

TEST_P(RunnerProbe, HaltSleepsUntilTheNextTimer) {
  host::VirtualClock Clock;
  Clock.Install();
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  EFI_EVENT Tick = nullptr;
  ASSERT_EQ(platform.BootServices()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Tick), EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices()->SetTimer(Tick, TimerRelative, 100'000), EFI_SUCCESS);  // 10 ms
  EXPECT_EQ(RunCase(Runner, 12), 10'000'000u);                                              // 10 ms of a 1 GHz counter
  EXPECT_EQ(Clock.Halts(), 1u);
  EXPECT_TRUE(Runner.Faults().empty());
  // Nothing armed: a HLT nothing can end stops the run.
  EXPECT_THROW(RunCase(Runner, 12), host::RunStopped);
  platform.BootServices()->CloseEvent(Tick);
}

TEST_P(RunnerProbe, PortIoAndCpuidReachTheBusAndTheCpuModel) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  platform.cpu.Leaves[7] = CPUID_REGISTERS{1, 0x100, 0, 0};

  EXPECT_EQ(RunCase(Runner, 8, {0x5A, 7}), 0xFFFFu + 0x100);

  const std::vector<host::Access> Expected = {{host::AccessKind::IoWrite, 0x80, 1, 0x5A, false},
                                              {host::AccessKind::IoRead, 0x84, 2, 0xFFFF, false},
                                              {host::AccessKind::Cpuid, 7, 4, 1, true}};
  EXPECT_EQ(platform.bus.Log(), Expected);
}

// Four byte-wide registers on the bus.
class RegisterFile : public host::BusDevice {
 public:
  UINT32 Read(host::AccessKind, UINT64 Address, unsigned Width) override {
    UINT32 Value = 0;
    for (unsigned K = 0; K < Width; ++K) Value |= UINT32{Bytes[(Address + K) & 3]} << (8 * K);
    return Value;
  }
  void Write(host::AccessKind, UINT64 Address, unsigned Width, UINT32 Value) override {
    for (unsigned K = 0; K < Width; ++K) Bytes[(Address + K) & 3] = static_cast<UINT8>(Value >> (8 * K));
  }
  UINT8 Bytes[4] = {};
};

TEST_P(RunnerProbe, MmioReachesTheDeviceOnTheBusAtItsWidth) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  RegisterFile Device;
  platform.bus.ClaimMmio(0xFED1E330, 4, &Device);

  EXPECT_EQ(RunCase(Runner, 9, {0xFED1E330, 0x12345678}), 0x1234u + 0x78);

  const std::vector<host::Access> Expected = {{host::AccessKind::MmioWrite, 0xFED1E330, 4, 0x12345678, true},
                                              {host::AccessKind::MmioRead, 0xFED1E332, 2, 0x1234, true},
                                              {host::AccessKind::MmioRead, 0xFED1E330, 1, 0x78, true}};
  EXPECT_EQ(platform.bus.Log(), Expected);
  platform.bus.Release(&Device);
}

TEST_P(RunnerProbe, CallThroughANullSlotNamesTheCallingInstruction) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  ASSERT_EQ(RunCase(Runner, 3, {0, 21}), 42u);

  EXPECT_EQ(RunCase(Runner, 3, {1, 21}), EFI_ABORTED);

  ExpectOneFault(Runner, "execution at unmapped memory at 0x0, reached by a call or jump from");
  const host::ImageFault& F = Runner.Faults()[0];
  EXPECT_EQ(F.Access, 0u);
  EXPECT_TRUE(Runner.InImage(F.Address)) << F.Text();
  // The instruction is the indirect call or jump through the slot (opcode
  // FF, after a REX prefix on x86-64).
  const bool Rex = F.Instruction[0] == '4';
  EXPECT_EQ(F.Instruction.substr(Rex ? 3 : 0, 2), "ff") << F.Text();
}

TEST_P(RunnerProbe, WriteToReadOnlyDataIsReportedWithTheInstruction) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());

  EXPECT_EQ(RunCase(Runner, 2, {7}), EFI_ABORTED);

  ExpectOneFault(Runner, "write of 4 byte(s) to");
  EXPECT_NE(Runner.Faults()[0].What.find(".rdata"), std::string::npos);
  EXPECT_TRUE(Runner.InImage(Runner.Faults()[0].Address));
  EXPECT_NE(Runner.Faults()[0].Instruction, "not readable");
}

TEST_P(RunnerProbe, EndlessLoopStopsAtTheInstructionBudget) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  Runner.SetInstructionBudget(100000);

  EXPECT_EQ(RunCase(Runner, 4), EFI_ABORTED);

  ExpectOneFault(Runner, "ran past the budget of 100000 instructions");
}

TEST_P(RunnerProbe, CalleeSavedRegisterChangedIsABrokenConvention) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  const UINT64 Callee = RunCase(Runner, 5, {0});
  ASSERT_TRUE(Runner.InImage(Callee));

  EXPECT_EQ(Runner.Call(Callee, {1}, true), EFI_ABORTED);

  ExpectOneFault(Runner, GetParam() == Ia32 ? "without preserving EBX" : "without preserving RBX");
}

TEST_P(RunnerProbe, XmmRegistersAreCalleeSavedOnlyInTheX64Convention) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  const UINT64 Callee = RunCase(Runner, 5, {2});

  if (GetParam() == Ia32) {
    EXPECT_EQ(Runner.Call(Callee, {1}, true), EFI_SUCCESS);
    EXPECT_TRUE(Runner.Faults().empty());
    return;
  }
  EXPECT_EQ(Runner.Call(Callee, {1}, true), EFI_ABORTED);
  ExpectOneFault(Runner, "without preserving XMM14");
}

TEST_P(RunnerProbe, CalleeThatRemovesItsArgumentsIsABrokenConvention) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  const UINT64 Callee = RunCase(Runner, 5, {1});

  EXPECT_EQ(Runner.Call(Callee, {1}, true), EFI_ABORTED);

  ExpectOneFault(Runner, "returned with the stack pointer at");
}

// An IA-32 image has no 8-byte load into a general register.
using X64RunnerProbe = RunnerProbe;

TEST_P(X64RunnerProbe, EightByteMmioIsAMisuseNamingTheWidthsTheBusCarries) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  RegisterFile Device;
  platform.bus.ClaimMmio(0xFED1E330, 8, &Device);

  EXPECT_EQ(RunCase(Runner, 11, {0xFED1E330}), EFI_ABORTED);

  ExpectOneFault(Runner, "8-byte read of device registers at 0xFED1E330: device registers are accessed 1, 2 or 4");
  EXPECT_TRUE(Runner.InImage(Runner.Faults()[0].Address)) << Runner.Faults()[0].Text();
  EXPECT_TRUE(platform.bus.Log().empty());
  platform.bus.Release(&Device);
}

TEST_P(RunnerProbe, InvalidInstructionIsReported) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());

  EXPECT_EQ(RunCase(Runner, 7), EFI_ABORTED);

  ExpectOneFault(Runner, "invalid instruction");
}

TEST_P(RunnerProbe, AfterAFaultTheImageIsNotRunAgain) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  RunCase(Runner, 7);
  platform.Misuses().clear();

  EXPECT_EQ(RunCase(Runner, 0, {1}), EFI_ABORTED);

  EXPECT_EQ(Runner.Faults().size(), 1u);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  platform.Misuses().clear();
}

// Relocation entries whose type was cleared to "absolute": the loader
// applies none of them, so the rebased image reads through its link address.
std::vector<UINT8> WithoutRelocations(Arch A, UINT16 NewType) {
  const pe::Image Image = host::ParsePeImage(ImageRunner::ReadFile(ProbePath(A)));
  std::vector<UINT8> File = Image.File;
  EXPECT_NE(Image.SectionAt(Image.RelocationRva), nullptr);
  for (const pe::Relocation& R : pe::ReadRelocations(Image))
    if (R.Type != pe::REL_BASED_ABSOLUTE)
      pe::WriteU16(File, R.EntryOffset,
                   static_cast<UINT16>((pe::ReadU16(File, R.EntryOffset) & 0x0FFF) | (NewType << 12)));
  return File;
}

TEST_P(RunnerProbe, WrongRelocationShowsAsAReadAtTheLinkAddress) {
  ImageRunner Runner(platform, WithoutRelocations(GetParam(), 0), Rebased());

  EXPECT_EQ(RunCase(Runner, 1), EFI_ABORTED);

  ExpectOneFault(Runner, "read of unmapped memory");
  const UINT64 Access = Runner.Faults()[0].Access;
  EXPECT_GE(Access, Runner.Image().LinkBase);
  EXPECT_LT(Access, Runner.Image().LinkBase + Runner.Image().SizeOfImage);
}

// Each call's deepest stack is the lowest word it wrote: a byte written 2000
// bytes deeper into a local buffer is 2000 bytes more, and a shallower call
// after a deep one is not charged with the deep one's words.
TEST_P(RunnerProbe, EachCallsDeepestStackIsTheLowestWordItWrote) {
  ImageRunner Runner(platform, ProbePath(GetParam()), Rebased());
  EXPECT_EQ(RunCase(Runner, 13, {2000, 0x5A}), 0x5Au);
  EXPECT_EQ(RunCase(Runner, 13, {0, 0x5A}), 0x5Au);
  EXPECT_EQ(RunCase(Runner, 13, {2000, 0x5A}), 0x5Au);

  const std::vector<ImageRunner::CallUse>& Uses = Runner.CallUses();
  ASSERT_EQ(Uses.size(), 3u);
  EXPECT_EQ(Uses[0].Function, Runner.EntryPoint());
  EXPECT_NEAR(static_cast<double>(Uses[1].StackBytes - Uses[0].StackBytes), 2000.0, 8.0);
  EXPECT_EQ(Uses[2].StackBytes, Uses[0].StackBytes);
  EXPECT_GT(Uses[0].StackBytes, Runner.PointerSize());  // the return address and the frame
  EXPECT_EQ(Uses[0].PoolBytes, 0u);
}

// Each call's most pool is what it held at once, beyond what was live before it.
TEST_P(X64RunnerProbe, EachCallsMostPoolIsWhatItHeldAtOnce) {
  ImageRunner Runner(platform, ProbePath(X64), Rebased());
  Runner.AttachSystemTable(platform);
  VOID* Before = nullptr;
  ASSERT_EQ(platform.BootServices()->AllocatePool(EfiBootServicesData, 64, &Before), EFI_SUCCESS);
  const UINTN Live = platform.pool.LiveBytes();

  EXPECT_EQ(RunCase(Runner, 14, {reinterpret_cast<UINT64>(platform.SystemTable()), 1000}), EFI_SUCCESS);
  EXPECT_EQ(RunCase(Runner, 14, {reinterpret_cast<UINT64>(platform.SystemTable()), 10}), EFI_SUCCESS);

  ASSERT_EQ(Runner.CallUses().size(), 2u);
  EXPECT_EQ(Runner.CallUses()[0].PoolBytes, 1000u);
  EXPECT_EQ(Runner.CallUses()[1].PoolBytes, 10u);
  EXPECT_EQ(platform.pool.LiveBytes(), Live);
  platform.BootServices()->FreePool(Before);
}

TEST_P(RunnerProbe, UnknownRelocationTypeIsRefusedAtLoad) {
  EXPECT_THROW(ImageRunner(platform, WithoutRelocations(GetParam(), 5), Rebased()), host::ImageLoadError);
}

INSTANTIATE_TEST_SUITE_P(Widths, RunnerProbe, ::testing::Values(Ia32, X64),
                         [](const auto& Info) { return std::string(Info.param == Ia32 ? "Ia32" : "X64"); });
INSTANTIATE_TEST_SUITE_P(Width, X64RunnerProbe, ::testing::Values(X64), [](const auto&) { return std::string("X64"); });

class RunnerProbeInFlash : public RunnerProbe {};

TEST_F(RunnerProbeInFlash, RunsAtItsLinkAddressAndAWriteIntoTheImageIsAFault) {
  ImageRunner Runner(platform, ProbePath(Ia32), InPlace());
  EXPECT_EQ(Runner.Base(), Runner.Image().LinkBase);
  EXPECT_EQ(RunCase(Runner, 1), 0x12345678u);

  EXPECT_EQ(RunCase(Runner, 2, {7}), EFI_ABORTED);

  ExpectOneFault(Runner, "image in flash");
}

TEST_F(RunnerProbeInFlash, ServiceTheHostDoesNotImplementStopsTheRun) {
  host::PeiServices Pei(platform);
  ImageRunner Runner(platform, ProbePath(Ia32), InPlace());
  Runner.AttachPeiServices(Pei);

  EXPECT_EQ(RunCase(Runner, 6, {reinterpret_cast<UINT64>(Pei.Services())}), EFI_ABORTED);

  ASSERT_EQ(Runner.Faults().size(), 1u);
  EXPECT_NE(Runner.Faults()[0].What.find("GetBootMode"), std::string::npos);
  // The host's stub named the service, and the runner stopped the image.
  EXPECT_EQ(platform.Misuses().size(), 2u);
  platform.Misuses().clear();
}

}  // namespace
