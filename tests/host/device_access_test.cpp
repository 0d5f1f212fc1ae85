// The board's I/O devices are as strict as the hardware about access width:
// a byte-wide register accessed wider, or a GPIO access straddling two
// registers, is a misuse; the SMBus controller answers an address no device
// listens at with EFI_DEVICE_ERROR.
#include <gtest/gtest.h>

#include <string>

#include "host/devices/cmos_rtc_model.h"
#include "host/devices/delay_port_model.h"
#include "host/devices/gpio_model.h"
#include "host/devices/reset_port_model.h"
#include "host/devices/smbus2_model.h"
#include "host/testing/platform_test.h"

namespace {

using host::AccessKind;

// One port access to try and its expected outcome: Kind picks a read or a write, Port and Width
// give the I/O access, and Misuse says whether exactly one misuse must be recorded.
struct WidthCase {
  const char* Name;
  AccessKind Kind;
  UINT16 Port;
  unsigned Width;
  bool Misuse;
  // Lets gtest print the case by its Name instead of dumping the struct's bytes when an assertion
  // fails.
  friend void PrintTo(const WidthCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// Each test constructs these four device models. The test body never touches them directly and
// reaches them only by port through platform.bus.
class DeviceAccessWidth : public host::PlatformTest, public ::testing::WithParamInterface<WidthCase> {
 protected:
  host::GpioBlock gpio;
  host::CmosRtc cmos;
  host::DelayPort delay;
  host::ResetPort reset;
};

TEST_P(DeviceAccessWidth, WrongWidthIsAMisuse) {
  const WidthCase& Case = GetParam();

  // Only IoRead is issued as a read. Every other kind is written, with the value 0.
  if (Case.Kind == AccessKind::IoRead)
    platform.bus.Read(Case.Kind, Case.Port, Case.Width);
  else
    platform.bus.Write(Case.Kind, Case.Port, Case.Width, 0);

  // A misuse case must leave exactly one entry and a good case none. The list is cleared after the
  // check because the misuse here was expected.
  ASSERT_EQ(platform.Misuses().size(), Case.Misuse ? 1u : 0u);
  platform.Misuses().clear();
}

// The case names mark the straddling accesses. A dword read at 0x50D spans 0x50D to 0x510, while a
// byte there is accepted; a word write at 0x547 spans 0x547 and 0x548. The CMOS, delay and reset
// ports accept only byte width. The Name also becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Ports, DeviceAccessWidth,
                         ::testing::Values(WidthCase{"GpioByte", AccessKind::IoRead, 0x50D, 1, false},
                                           WidthCase{"GpioDword", AccessKind::IoRead, 0x538, 4, false},
                                           WidthCase{"GpioWordAligned", AccessKind::IoWrite, 0x532, 2, false},
                                           WidthCase{"GpioDwordStraddling", AccessKind::IoRead, 0x50D, 4, true},
                                           WidthCase{"GpioWordStraddling", AccessKind::IoWrite, 0x547, 2, true},
                                           WidthCase{"CmosIndexByte", AccessKind::IoWrite, 0x70, 1, false},
                                           WidthCase{"CmosIndexWord", AccessKind::IoWrite, 0x70, 2, true},
                                           WidthCase{"CmosDataDword", AccessKind::IoRead, 0x71, 4, true},
                                           WidthCase{"DelayByte", AccessKind::IoWrite, 0xEB, 1, false},
                                           WidthCase{"DelayWord", AccessKind::IoWrite, 0xEB, 2, true},
                                           WidthCase{"ResetByte", AccessKind::IoRead, 0xCF9, 1, false},
                                           WidthCase{"ResetDword", AccessKind::IoWrite, 0xCF9, 4, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class SmbusDevices : public host::PlatformTest {
 protected:
  // Issues an SMBus write-byte of one byte to Register at Address, with PEC off, through the
  // model's PPI.
  EFI_STATUS WriteByte(UINT8 Address, UINT8 Register, UINT8 Value) {
    EFI_SMBUS_DEVICE_ADDRESS Device{};
    Device.SmbusDeviceAddress = Address;
    UINTN Length = 1;
    return smbus.Ppi()->Execute(smbus.Ppi(), Device, Register, EfiSmbusWriteByte, FALSE, &Length, &Value);
  }
  host::Smbus2Ppi smbus;
};

TEST_F(SmbusDevices, AddressNobodyListensAtIsADeviceErrorAndChangesNothing) {
  // Only 0x5A has a device, so 0x5B is an address nobody listens at.
  smbus.AttachDevice(0x5A);

  EXPECT_EQ(WriteByte(0x5A, 0x06, 0x18), EFI_SUCCESS);
  EXPECT_EQ(WriteByte(0x5B, 0x06, 0x18), EFI_DEVICE_ERROR);

  // The failed write must leave 0x5B without even a register entry, and both executions must be
  // recorded, the second with its error status.
  EXPECT_EQ(smbus.Register(0x5A, 0x06), 0x18);
  EXPECT_EQ(smbus.Register(0x5B, 0x06), std::nullopt);
  ASSERT_EQ(smbus.Executions().size(), 2u);
  EXPECT_EQ(smbus.Executions()[1].Status, EFI_DEVICE_ERROR);
}

}  // namespace
