// The IOBP sideband window model is strict where the hardware would just
// misbehave: wrong access widths, starts while busy, unknown opcodes and
// routing are misuses; transactions complete after the set busy reads.
#include "host/devices/iobp_sideband_model.h"

#include <gmock/gmock.h>

#include "firmware/hardware_access.h"
#include "host/testing/platform_test.h"

namespace host {
namespace {

using ::testing::HasSubstr;

class IobpWindow : public PlatformTest {
 protected:
  void StartRead(UINT32 Address) {
    MmioWrite32(IobpSideband::ADDRESS_REGISTER, Address);
    MmioWrite16(IobpSideband::ROUTING_REGISTER, IobpSideband::ROUTING);
    MmioWrite16(IobpSideband::STATUS_REGISTER, 0x0601);
  }
  IobpSideband window;
};

TEST_F(IobpWindow, ReadCompletesAfterTheBusyReadsWithTheRegisterValue) {
  window.SetRegister(0x07002150, 0xCAFEF00D);
  window.SetBusyReads(3);

  StartRead(0x07002150);

  for (int K = 0; K < 3; ++K) EXPECT_EQ(MmioRead8(IobpSideband::STATUS_REGISTER), 0x01) << K;
  EXPECT_EQ(MmioRead16(IobpSideband::STATUS_REGISTER), 0x0600);
  EXPECT_EQ(MmioRead32(IobpSideband::DATA_REGISTER), 0xCAFEF00Du);
  EXPECT_EQ(window.Transactions(),
            (std::vector<IobpSideband::Transaction>{{IobpSideband::OPCODE_READ, 0x07002150, 0xCAFEF00D, 0}}));
}

TEST_F(IobpWindow, UnknownRegisterAndChosenReadCompleteWithAnError) {
  window.SetBusyReads(0);
  window.SetRegister(0x07002154, 1);
  window.SetRegister(0x07002158, 0x77);
  window.FailRead(0x07002154, 3);

  StartRead(0x07002150);
  EXPECT_EQ(MmioRead8(IobpSideband::STATUS_REGISTER), 0x02) << "no such register";

  StartRead(0x07002158);
  EXPECT_EQ(MmioRead8(IobpSideband::STATUS_REGISTER), 0x00);
  StartRead(0x07002154);
  EXPECT_EQ(MmioRead8(IobpSideband::STATUS_REGISTER), 0x06);
  EXPECT_EQ(MmioRead32(IobpSideband::DATA_REGISTER), 0x77u) << "a failed read leaves the data register alone";

  StartRead(0x07002154);
  EXPECT_EQ(MmioRead8(IobpSideband::STATUS_REGISTER), 0x00) << "only the next read fails";
  EXPECT_EQ(MmioRead32(IobpSideband::DATA_REGISTER), 1u);
}

struct MisuseCase {
  const char* Name;
  void (*Act)();
  const char* Report;
  friend void PrintTo(const MisuseCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class IobpWindowMisuse : public IobpWindow, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(IobpWindowMisuse, IsReported) {
  window.SetRegister(0x07002150, 0);

  GetParam().Act();

  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_THAT(platform.Misuses()[0], HasSubstr(GetParam().Report));
  platform.Misuses().clear();
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, IobpWindowMisuse,
    ::testing::Values(
        MisuseCase{"ByteWriteToStatus", [] { MmioWrite8(IobpSideband::STATUS_REGISTER, 0x01); }, "8-bit write"},
        MisuseCase{"WordReadOfAddress", [] { MmioRead16(IobpSideband::ADDRESS_REGISTER); }, "16-bit read"},
        MisuseCase{"DwordReadOfStatus", [] { MmioRead32(IobpSideband::STATUS_REGISTER); }, "32-bit read"},
        MisuseCase{"ByteReadOfRouting", [] { MmioRead8(IobpSideband::ROUTING_REGISTER); }, "8-bit read"},
        MisuseCase{"ByteReadOfStatusHighByte", [] { MmioRead8(IobpSideband::STATUS_REGISTER + 1); }, "8-bit read"},
        MisuseCase{"StartWithoutRouting",
                   [] {
                     MmioWrite32(IobpSideband::ADDRESS_REGISTER, 0x07002150);
                     MmioWrite16(IobpSideband::STATUS_REGISTER, 0x0601);
                   },
                   "routing"},
        MisuseCase{"UnknownOpcode",
                   [] {
                     MmioWrite16(IobpSideband::ROUTING_REGISTER, IobpSideband::ROUTING);
                     MmioWrite16(IobpSideband::STATUS_REGISTER, 0x0501);
                   },
                   "opcode"},
        MisuseCase{"AddressWrittenWhileBusy",
                   [] {
                     MmioWrite16(IobpSideband::ROUTING_REGISTER, IobpSideband::ROUTING);
                     MmioWrite16(IobpSideband::STATUS_REGISTER, 0x0601);
                     MmioWrite32(IobpSideband::ADDRESS_REGISTER, 0x07002154);
                   },
                   "in flight"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace host
