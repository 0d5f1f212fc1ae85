// The PCI model as the modules reach it: configuration mechanism 1 through
// 0xCF8/0xCFC, the memory-mapped window, bridges, capability lists, BAR
// decoding gated by the Command register, and the VPD address/flag protocol.
#include "host/devices/pci_model.h"

#include <gmock/gmock.h>

#include "firmware/hardware_access.h"
#include "host/testing/platform_test.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Bit 31 of the 0xCF8 address register; without it 0xCFC does not reach configuration space.
constexpr UINT32 ENABLE = 0x80000000;

// Bus goes in bits 23..16, device in 15..11, function in 10..8 and the dword offset in 7..2. The
// low two bits are dropped, so bytes within the dword are reached through 0xCFC..0xCFF. For
// example, (3, 2, 1, 0x2C) gives 0x8003112C.
UINT32 PortAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset) {
  return ENABLE | Bus << 16 | Device << 11 | Function << 8 | (Offset & 0xFC);
}

// Each bus has 1 MiB of the window, each device 32 KiB and each function 4 KiB, so the window
// reaches offsets up to 0xFFF. For example, (0x41, 5, 3, 0x100) gives 0x8412B100.
UINTN WindowAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  return 0x80000000 + Bus * 0x100000 + Device * 0x8000 + Function * 0x1000 + Offset;
}

class PciModelTest : public PlatformTest {
 protected:
  PciModel Pci;
};

TEST_F(PciModelTest, PortsReachTheFirst256BytesOfTheAddressedFunction) {
  PciFunction& F = Pci.AddFunction(3, 2, 1, 0x15338086);
  // 0x2C is the offset shown for this register in the log below.
  F.Set32(host::pci_config::SUBSYSTEM_VENDOR_ID, 0x091F15D9);

  IoWrite32(0xCF8, PortAddress(3, 2, 1, host::pci_config::SUBSYSTEM_VENDOR_ID));
  EXPECT_EQ(IoRead32(0xCFC), 0x091F15D9u);
  // Port 0xCFE is byte 2 of the dword at 0x2C, that is offset 0x2E. Its byte of 0x091F15D9 is
  // 0x1F.
  EXPECT_EQ(IoRead8(0xCFE), 0x1F);
  // The address register reads back exactly what was written.
  EXPECT_EQ(IoRead32(0xCF8), PortAddress(3, 2, 1, host::pci_config::SUBSYSTEM_VENDOR_ID));

  // Another function of the device, absent: master abort, all ones.
  IoWrite32(0xCF8, PortAddress(3, 2, 2, 0));
  EXPECT_EQ(IoRead32(0xCFC), 0xFFFFFFFFu);
  // Without the enable bit nothing reaches configuration space at all.
  IoWrite32(0xCF8, PortAddress(3, 2, 1, 0) & ~ENABLE);
  EXPECT_EQ(IoRead32(0xCFC), 0xFFFFFFFFu);

  // Only accesses with the enable bit set are logged. The absent function's read is logged with
  // its last field false, and the disabled read is not logged at all.
  EXPECT_THAT(Pci.ConfigLog(),
              ElementsAre(PciConfigAccess{PciPath::Ports, false, 3, 2, 1, 0x2C, 4, 0x091F15D9, true},
                          PciConfigAccess{PciPath::Ports, false, 3, 2, 1, 0x2E, 1, 0x1F, true},
                          PciConfigAccess{PciPath::Ports, false, 3, 2, 2, 0x00, 4, 0xFFFFFFFF, false}));
  const auto AddressWrites = platform.bus.AccessesTo(AccessKind::IoWrite, 0xCF8);
  ASSERT_EQ(AddressWrites.size(), 3u);
  EXPECT_EQ(AddressWrites[0].Width, 4u);
  // The model claims the ports even when a function is absent or the enable bit is clear, so the
  // all-ones answers above come from it and not from the bus.
  EXPECT_TRUE(platform.bus.Unclaimed().empty());
}

TEST_F(PciModelTest, AddressRegisterTakesOnlyDwords) {
  IoWrite8(0xCF8, 0x12);
  IoRead16(0xCF8);
  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_THAT(platform.Misuses()[0], HasSubstr("0xCF8 written with width 1"));
  EXPECT_THAT(platform.Misuses()[1], HasSubstr("0xCF8 read with width 2"));
  platform.Misuses().clear();
  // The byte write was not taken: the register still reads 0.
  EXPECT_EQ(IoRead32(0xCF8), 0u);
}

TEST_F(PciModelTest, WindowAddressesBusDeviceFunctionAndTheExtendedSpace) {
  PciFunction& F = Pci.AddFunction(0x41, 5, 3, 0x16D714E4);
  F.AddExtendedCapability(0x100, 0x000E, 1);  // ARI
  // A second extended capability at 0x13C, which the ARI header at 0x100 links to.
  F.AddSerialNumber(0x13C, 0x0011223344556677ull);

  EXPECT_EQ(MmioRead32(WindowAddress(0x41, 5, 3, 0)), 0x16D714E4u);
  EXPECT_EQ(MmioRead16(WindowAddress(0x41, 5, 3, 2)), 0x16D7);
  // The header holds ID 0x000E in bits 15..0, version 1 in bits 19..16 and next pointer 0x13C in
  // bits 31..20: 0x13C00000 | 0x10000 | 0x000E.
  EXPECT_EQ(MmioRead32(WindowAddress(0x41, 5, 3, 0x100)), 0x13C1000Eu);
  // ID 0x0003, version 1 and a next pointer of 0, so the chain ends here.
  EXPECT_EQ(MmioRead32(WindowAddress(0x41, 5, 3, 0x13C)), 0x00010003u);
  // The 64-bit serial number follows its header at 0x140 in little-endian order: the low byte 0x77
  // comes first and the high byte 0x00 sits at 0x147.
  EXPECT_EQ(MmioRead8(WindowAddress(0x41, 5, 3, 0x140)), 0x77);
  EXPECT_EQ(MmioRead8(WindowAddress(0x41, 5, 3, 0x147)), 0x00);
  EXPECT_EQ(MmioRead32(WindowAddress(0x41, 5, 2, 0)), 0xFFFFFFFFu);

  EXPECT_EQ(Pci.ConfigLog().back(), (PciConfigAccess{PciPath::Window, false, 0x41, 5, 2, 0, 4, 0xFFFFFFFF, false}));
  // Entry 1 is the 16-bit window read; the bus log keeps each access's own width.
  EXPECT_EQ(platform.bus.Log().at(1).Width, 2u);
}

TEST_F(PciModelTest, BridgeHoldsItsBusNumbers) {
  // The bridge is given 7; the bus-numbers register shows it as both secondary and subordinate
  // bus, with primary bus 0.
  PciFunction& Root = Pci.AddBridge(0, 0x1C, 4, 0x8C988086, 7);
  IoWrite32(0xCF8, PortAddress(0, 0x1C, 4, host::pci_config::BUS_NUMBERS));
  EXPECT_EQ(IoRead32(0xCFC), 0x00070700u);
  EXPECT_EQ(Root.Get8(host::pci_config::HEADER_TYPE), 0x01);
  // Firmware renumbers buses by writing the bridge.
  IoWrite8(0xCFD, 9);
  EXPECT_EQ(Root.Get8(host::pci_config::SECONDARY_BUS), 9);
}

TEST_F(PciModelTest, CapabilitiesAreChainedFromThePointerAt0x34) {
  PciFunction& F = Pci.AddFunction(1, 0, 0, 0x15728086);
  F.AddCapability(0x40, 0x01, {0x23, 0xC8});  // power management
  F.AddCapability(0x50, 0x05);                // MSI
  F.AddVpd(0xE0, {});

  // Status bit 4 is set once a capability exists.
  EXPECT_EQ(F.Get8(host::pci_config::STATUS) & 0x10, 0x10);
  EXPECT_EQ(F.Get8(host::pci_config::CAPABILITIES_POINTER), 0x40);
  // Capabilities link in the order they were added: 0x40 (ID 1) points to 0x50 (ID 5), which
  // points to the VPD at 0xE0. Its next pointer of 0 ends the list.
  EXPECT_EQ(F.Get16(0x40), 0x5001);
  EXPECT_EQ(F.Get16(0x42), 0xC823);
  EXPECT_EQ(F.Get16(0x50), 0xE005);
  EXPECT_EQ(F.Get16(0xE0), 0x0003);
}

TEST_F(PciModelTest, BarDecodesOnlyWhileMemorySpaceIsEnabled) {
  PciFunction& F = Pci.AddFunction(2, 0, 0, 0x15338086);
  PciBarWindow& Bar = F.AddMemoryBar(0, 0xD0000000, 0x20000, 0x0C);  // 64-bit prefetchable
  // Poke writes the BAR's backing bytes directly, with no bus access.
  Bar.Poke(0x5400, {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC});

  EXPECT_EQ(MmioRead8(0xD0005401), 0xFF);  // not decoded yet
  IoWrite32(0xCF8, PortAddress(2, 0, 0, host::pci_config::COMMAND));
  // Command 0x07 sets bit 1, memory space, which is the bit that opens the BAR's decode.
  IoWrite8(0xCFC, 0x07);
  // Bytes 00 1B 21 AA at 0x5400 read as a little-endian dword.
  EXPECT_EQ(MmioRead32(0xD0005400), 0xAA211B00u);
  IoWrite8(0xCFC, 0x00);
  EXPECT_EQ(MmioRead8(0xD0005400), 0xFF);

  // Both undecoded single-byte reads, the one before the enable and the one after it, show as
  // unclaimed.
  auto Unclaimed = platform.bus.Unclaimed();
  ASSERT_EQ(Unclaimed.size(), 2u);
  EXPECT_EQ(Unclaimed[0].Address, 0xD0005401u);
  EXPECT_EQ(Unclaimed[1].Width, 1u);
  // Memory no device decodes is a misuse for whoever reads it.
  EXPECT_EQ(platform.Misuses().size(), 2u);
  platform.Misuses().clear();

  // Sizing: all ones come back as the size mask with the type bits; the
  // identification is read-only.
  IoWrite32(0xCF8, PortAddress(2, 0, 0, host::pci_config::BAR0));
  IoWrite32(0xCFC, 0xFFFFFFFF);
  // A size of 0x20000 gives the mask ~0x1FFFF = 0xFFFE0000, and the type bits 0x0C stay in the low
  // nibble.
  EXPECT_EQ(IoRead32(0xCFC), 0xFFFE000Cu);
  IoWrite32(0xCF8, PortAddress(2, 0, 0, host::pci_config::VENDOR_ID));
  IoWrite32(0xCFC, 0);
  // The identification ignored the write of 0.
  EXPECT_EQ(F.Get32(0), 0x15338086u);
}

// The VPD protocol: an address written with the flag clear starts a read;
// the flag shows set once the dword is in the data register.
class VpdProtocol : public PciModelTest, public ::testing::WithParamInterface<int> {
 protected:
  // Ten bytes, 0x80 to 0x89. The parameter is how many reads of the address register still show
  // the flag unchanged after an operation starts.
  VpdProtocol() {
    std::vector<UINT8> Storage(10);
    for (size_t K = 0; K < Storage.size(); ++K) Storage[K] = static_cast<UINT8>(0x80 + K);
    Pci.AddFunction(4, 0, 0, 0x15338086).AddVpd(0x60, Storage, GetParam());
  }
  PciVpd& Vpd() { return Pci.At(4, 0, 0).Vpd(); }
  // Bus 4, function 0, register 0x62 in the window: the VPD address register 2 bytes into the
  // capability at 0x60. The data register follows it.
  static constexpr UINTN ADDRESS = 0x80000000 + 4 * 0x100000 + 0x62;
  static constexpr UINTN DATA = ADDRESS + 2;
};

TEST_P(VpdProtocol, FlagSetsAfterTheConfiguredPolls) {
  MmioWrite16(ADDRESS, 8);
  for (int Poll = 0; Poll < GetParam(); ++Poll) EXPECT_EQ(MmioRead16(ADDRESS), 0x0008) << "poll " << Poll;
  // The read after the configured polls is the first to show flag 0x8000 with the address 8.
  EXPECT_EQ(MmioRead16(ADDRESS), 0x8008);
  // Storage ends at byte 9: the rest of the dword reads as erased.
  EXPECT_EQ(MmioRead32(DATA), 0xFFFF8988u);
  EXPECT_THAT(Vpd().Reads, ElementsAre(8));
  // Every read of the address register counts as a poll: the GetParam() reads in the loop plus the
  // one that saw the flag.
  EXPECT_EQ(Vpd().Polls, GetParam() + 1);
}

TEST_P(VpdProtocol, WriteClearsTheFlagWhenStored) {
  // The data goes in first; writing the address with the flag set then stores it.
  MmioWrite32(DATA, 0x44332211);
  MmioWrite16(ADDRESS, 0x8004);
  for (int Poll = 0; Poll < GetParam(); ++Poll) EXPECT_EQ(MmioRead16(ADDRESS), 0x8004);
  EXPECT_EQ(MmioRead16(ADDRESS), 0x0004);
  // The dword 0x44332211 lands little-endian in storage bytes 4 to 7.
  EXPECT_EQ(Vpd().Storage[4], 0x11);
  EXPECT_EQ(Vpd().Storage[7], 0x44);
  // A write does not record a read.
  EXPECT_TRUE(Vpd().Reads.empty());
}

INSTANTIATE_TEST_SUITE_P(Polls, VpdProtocol, ::testing::Values(0, 1, 5));

TEST_F(PciModelTest, VpdThatNeverCompletesAndProtocolErrors) {
  PciFunction& F = Pci.AddFunction(4, 0, 0, 0x15338086);
  F.AddVpd(0x60, std::vector<UINT8>(16, 0x82), PciVpd::NEVER);
  constexpr UINTN ADDRESS = 0x80000000 + 4 * 0x100000 + 0x62;

  MmioWrite16(ADDRESS, 0);
  // With NEVER the flag stays clear however many times it is polled.
  for (int Poll = 0; Poll < 11000; ++Poll) ASSERT_EQ(MmioRead16(ADDRESS) & 0x8000, 0);
  // Reading the data before the flag is set is the first recorded misuse.
  MmioRead32(ADDRESS + 2);
  // Address 6 is not a multiple of 4, which is the second recorded misuse.
  MmioWrite16(ADDRESS, 6);
  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_THAT(platform.Misuses()[0], HasSubstr("before the flag was set"));
  EXPECT_THAT(platform.Misuses()[1], HasSubstr("not dword-aligned"));
  platform.Misuses().clear();
}

}  // namespace
}  // namespace host
