// The board host/board builds from a description, as the modules see it:
// the straps, RTC and processor on the bus, the SMBus devices that answer,
// the PCD tokens of each phase, one GPIO block and PCD database for PEI and
// DXE, the sideband registers, the adapter behind the root port by kind,
// the processors' registers, and the graphics controller with the services
// the console finds.
#include "host/board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "firmware/cpu_register_access.h"
#include "firmware/hardware_access.h"
#include "firmware/pcd_ppi.h"
#include "firmware/pcd_protocol.h"
#include "firmware/smbus2_ppi.h"
#include "host/testing/platform_test.h"

namespace {

using host::AccessKind;
using host::BoardDescription;
using host::DxeBoard;

// Base of the memory-mapped PCI configuration window through which the tests read device
// registers.
constexpr UINT64 CONFIG_WINDOW = 0x80000000;

// The configuration window address of bus:device.function + offset.
UINT64 ConfigAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  // The bus number lands at bit 20, the device at bit 15 and the function at bit 12, so 0:3.2
  // offset 0x19 is 0x80000000 + 0x18000 + 0x2000 + 0x19 = 0x8001A019.
  return CONFIG_WINDOW + (UINT64(Bus) << 20) + (UINT64(Device) << 15) + (UINT64(Function) << 12) + Offset;
}

BoardDescription SomeBoard() {
  BoardDescription B;
  B.Strap = 0xD2;
  // GPIO 10 and 47 are driven high; the tests read them as bit 10 of the first 32-bit level
  // register and bit 15 (47 - 32) of the second.
  B.GpioLevels = {{47, true}, {10, true}};
  B.RtcRegisterB = 0x22;
  B.SmbusDevices = {0x70, 0x5A};
  B.ProcessorSignature = 0x306F2;
  B.ProcessorInfo = {0x00200800, 0x7FFEFBFF, 0xBFEBFBFF};
  // Each PCD entry is a token, a width in bytes and a value, as the Get8, Get16 and Get32 reads
  // below show.
  B.PeiPcd = {{15, 4, 0x12345678}};
  B.DxePcd = {{1, 2, 0x001A}, {89, 1, 4}};
  B.SidebandAtReset = 0xFFFFFFFF;
  B.CsrAtReset = 0xA5A5A5A5;
  return B;
}

class BoardAssembly : public host::PlatformTest {
 protected:
  // Writes byte 0x18 to command 0x06 at Address through the board's SMBus2 PPI; the status shows
  // whether a device answers there.
  EFI_STATUS SmbusWrite(host::PeiBoard& Board, UINT8 Address) {
    EFI_SMBUS_DEVICE_ADDRESS Device{};
    Device.SmbusDeviceAddress = Address;
    UINTN Length = 1;
    UINT8 Value = 0x18;
    return Board.smbus.Ppi()->Execute(Board.smbus.Ppi(), Device, 0x06, EfiSmbusWriteByte, FALSE, &Length, &Value);
  }
  UINT8 CmosRegister(UINT8 Index) {
    // CMOS is indexed: the register index goes to port 0x70 and its value is read from port 0x71.
    platform.bus.Write(AccessKind::IoWrite, 0x70, 1, Index);
    return static_cast<UINT8>(platform.bus.Read(AccessKind::IoRead, 0x71, 1));
  }

  const BoardDescription description = SomeBoard();
};

TEST_F(BoardAssembly, PeiBoardShowsTheDescriptionOnTheBus) {
  // Constructing the board is enough to put the straps, GPIO levels, RTC, processor leaves and PEI
  // tokens in place; no PPI needs installing for these reads.
  host::PeiBoard Board(platform, description);

  EXPECT_EQ(platform.bus.Read(AccessKind::IoRead, 0x548, 1), 0xD2u) << "strap byte";
  const UINT32 Gpio0 = platform.bus.Read(AccessKind::IoRead, 0x50C, 4);
  const UINT32 Gpio32 = platform.bus.Read(AccessKind::IoRead, 0x538, 4);
  EXPECT_EQ(Gpio0, 1u << 10);
  EXPECT_EQ(Gpio32, 1u << 15) << "GPIO 47";
  EXPECT_EQ(CmosRegister(0x0B), 0x22);
  const CPUID_REGISTERS Leaf1 = AsmCpuid(1, 0);
  EXPECT_EQ(Leaf1.Eax, 0x306F2u);
  EXPECT_EQ(Leaf1.Ebx, 0x00200800u);
  EXPECT_EQ(Leaf1.Ecx, 0x7FFEFBFFu);
  EXPECT_EQ(Leaf1.Edx, 0xBFEBFBFFu);
  EXPECT_EQ(Board.pcd.Value(15), 0x12345678u);
  EXPECT_FALSE(Board.pcd.Value(1).has_value()) << "DXE tokens come with the DXE phase";
  EXPECT_EQ(SmbusWrite(Board, 0x5A), EFI_SUCCESS);
  EXPECT_EQ(SmbusWrite(Board, 0x5B), EFI_DEVICE_ERROR) << "no device listed at 0x5B";
}

TEST_F(BoardAssembly, PeiBoardInstallsThePpisWhenAsked) {
  host::PeiBoard Board(platform, description);
  // Construction alone installs neither PPI; InstallPcd and InstallSmbus each add one, and the
  // entry found is the board's own PPI object.
  EXPECT_EQ(Board.pei.Find(PCD_PPI_GUID), nullptr);
  EXPECT_EQ(Board.pei.Find(EFI_PEI_SMBUS2_PPI_GUID), nullptr);

  ASSERT_EQ(Board.InstallPcd(), EFI_SUCCESS);
  ASSERT_EQ(Board.InstallSmbus(), EFI_SUCCESS);

  ASSERT_NE(Board.pei.Find(PCD_PPI_GUID), nullptr);
  EXPECT_EQ(Board.pei.Find(PCD_PPI_GUID)->Ppi, Board.pcd.Ppi());
  ASSERT_NE(Board.pei.Find(EFI_PEI_SMBUS2_PPI_GUID), nullptr);
  EXPECT_EQ(Board.pei.Find(EFI_PEI_SMBUS2_PPI_GUID)->Ppi, Board.smbus.Ppi());
}

TEST_F(BoardAssembly, DxeBoardAfterPeiKeepsItsGpioBlockAndPcdDatabase) {
  host::PeiBoard Pei(platform, description);
  ASSERT_EQ(Pei.pcd.Ppi()->Set32(15, 0x063C3000), EFI_SUCCESS);
  // Given the PEI board, the DXE board shares its GPIO block and PCD database as the same objects,
  // so the value set through the PEI PPI is what the DXE protocol returns.
  host::DxeBoard Dxe(platform, description, &Pei);

  EXPECT_EQ(&Dxe.gpio, &Pei.gpio);
  EXPECT_EQ(&Dxe.pcd, &Pei.pcd);
  ASSERT_EQ(Dxe.InstallPcd(), EFI_SUCCESS);
  // InstallPcd puts the PCD protocol on exactly one handle, and both the DXE tokens and the PEI
  // token are reachable through it.
  const auto Handles = platform.HandlesWith(PCD_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 1u);
  auto* Pcd = static_cast<PCD_PROTOCOL*>(platform.Find(Handles.front(), PCD_PROTOCOL_GUID));
  EXPECT_EQ(Pcd->Get16(1), 0x001A);
  EXPECT_EQ(Pcd->Get8(89), 4);
  EXPECT_EQ(Pcd->Get32(15), 0x063C3000u) << "written in PEI, read in DXE";
  for (UINT32 Address : DxeBoard::SIDEBAND_REGISTERS) EXPECT_EQ(Dxe.sideband.Register(Address), 0xFFFFFFFFu);
}

TEST_F(BoardAssembly, DxeBoardAloneHasItsOwnGpioBlockAndAnEmptyPcdDatabase) {
  // Without a PEI board the DXE board still shows the description on the bus, but its PCD database
  // lacks the PEI tokens, and neither the PCI model nor the CPU registers exist until FitNic or
  // FitCpuRegisters.
  host::DxeBoard Dxe(platform, description);

  EXPECT_EQ(platform.bus.Read(AccessKind::IoRead, 0x548, 1), 0xD2u);
  EXPECT_EQ(AsmCpuid(1, 0).Eax, 0x306F2u);
  EXPECT_FALSE(Dxe.pcd.Value(15).has_value()) << "no PEI phase before it";
  EXPECT_FALSE(Dxe.pci.has_value());
  EXPECT_FALSE(Dxe.cpu.has_value());
}

TEST_F(BoardAssembly, ProcessorLeavesZeroAndOneComeFromTheDescription) {
  BoardDescription Board = SomeBoard();
  // SetProcessor builds leaves 0 and 1 from the description alone: leaf 0 reports the highest leaf
  // and the vendor, leaf 1 the signature and the three info words.
  Board.ProcessorHighestLeaf = 0x0D;
  Board.ProcessorVendor = {0x756E6547, 0x6C65746E, 0x49656E69};
  host::SetProcessor(platform, Board);

  const CPUID_REGISTERS Leaf0 = AsmCpuid(0, 0);
  EXPECT_EQ(Leaf0.Eax, 0x0Du);
  // The vendor's twelve characters, in the order EBX, EDX, ECX.
  EXPECT_EQ(Leaf0.Ebx, 0x756E6547u);
  EXPECT_EQ(Leaf0.Edx, 0x49656E69u);
  EXPECT_EQ(Leaf0.Ecx, 0x6C65746Eu);
  const CPUID_REGISTERS Leaf1 = AsmCpuid(1, 0);
  EXPECT_EQ(Leaf1.Eax, 0x306F2u);
  EXPECT_EQ(Leaf1.Ebx, 0x00200800u);
  EXPECT_EQ(Leaf1.Ecx, 0x7FFEFBFFu);
  EXPECT_EQ(Leaf1.Edx, 0xBFEBFBFFu);
}

// One row per adapter kind, with what the root port's secondary bus register and the four
// functions of device 0 on bus 2 must read.
struct NicCase {
  const char* Name;
  host::NicKind Kind;
  UINT8 SecondaryBus;     // of the root port
  UINT32 FunctionIds[4];  // 2:0.0 .. 2:0.3 through the configuration window
};
void PrintTo(const NicCase& Case, std::ostream* Out) { *Out << Case.Name; }

class BoardNic : public BoardAssembly, public ::testing::WithParamInterface<NicCase> {};

TEST_P(BoardNic, AdapterBehindTheRootPortByKind) {
  const NicCase& Case = GetParam();
  BoardDescription Description = SomeBoard();
  Description.Nic = Case.Kind;
  Description.NicName = "Dual port 10GbE adapter";
  Description.VpdMacs = {{0x00, 0x1B, 0x21, 0xAA, 0xBB, 0x01}};
  Description.RegisterMacs = {{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}, {0x02, 0x00, 0x5E, 0x10, 0x00, 0x02}};
  host::DxeBoard Dxe(platform, Description);

  // FitNic places the root port at 0:3.2 and fits the adapter of the described kind behind it; the
  // returned model lets the test reach each function.
  host::PciModel& Pci = Dxe.FitNic();

  EXPECT_EQ(platform.bus.Read(AccessKind::MmioRead, ConfigAddress(0, 3, 2, 0), 4), DxeBoard::ROOT_PORT_ID);
  // Offset 0x19 of a PCI bridge header is its secondary bus number, which stays 0 when no adapter
  // is fitted.
  EXPECT_EQ(platform.bus.Read(AccessKind::MmioRead, ConfigAddress(0, 3, 2, 0x19), 1), Case.SecondaryBus);
  // A function with no device reads all ones, which is the ~0u in the table.
  for (UINT8 F = 0; F < 4; ++F)
    EXPECT_EQ(platform.bus.Read(AccessKind::MmioRead, ConfigAddress(2, 0, F, 0), 4), Case.FunctionIds[F])
        << "function " << int(F);
  if (Case.Kind == host::NicKind::Vpd) {
    // The VPD begins with the identifier-string tag, a tag byte and two length bytes, which is why
    // the name is found at offset 3; keyword V2 with length 0x0C holds the VPD MAC as twelve hex
    // digits.
    const std::vector<UINT8>& Vpd = Pci.At(2, 0, 0).Vpd().Storage;
    const std::string Text(Vpd.begin(), Vpd.end());
    EXPECT_EQ(Text.find("Dual port 10GbE adapter"), 3u) << "the identifier string first";
    EXPECT_NE(Text.find(std::string("VA\x01") + "1"), std::string::npos) << "one MAC listed";
    EXPECT_NE(Text.find(std::string("V2\x0C") + "001B21AABB01"), std::string::npos);
    EXPECT_EQ(Vpd.back(), 0x78) << "the end tag last";
  }
  if (Case.Kind == host::NicKind::Registers) {
    // Each port's BAR 0 holds its MAC split over two registers: port 1 takes the second
    // RegisterMacs entry 02:00:5E:10:00:02, so byte 3 of the low register is 0x10 and byte 1 of
    // the high register is 0x02.
    host::PciBarWindow& Port1 = Pci.At(2, 0, 1).Bar(0);
    EXPECT_EQ(Port1.Peek(DxeBoard::SPLIT_MAC_LOW + 3), 0x10);
    EXPECT_EQ(Port1.Peek(DxeBoard::SPLIT_MAC_HIGH + 1), 0x02);
    EXPECT_EQ(Pci.At(2, 0, 3).Bar(0).Peek(DxeBoard::SPLIT_MAC_HIGH + 1), 0x00) << "no MAC given for port 3";
  }
}

// None leaves the secondary bus at 0 and every function empty, Vpd fills only function 0, and
// Registers fills all four with one id; the lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Kinds, BoardNic,
                         ::testing::Values(NicCase{"None", host::NicKind::None, 0, {~0u, ~0u, ~0u, ~0u}},
                                           NicCase{
                                               "Vpd", host::NicKind::Vpd, 2, {DxeBoard::VPD_ADAPTER_ID, ~0u, ~0u, ~0u}},
                                           NicCase{"Registers",
                                                   host::NicKind::Registers,
                                                   2,
                                                   {DxeBoard::REGISTERS_ADAPTER_ID, DxeBoard::REGISTERS_ADAPTER_ID,
                                                    DxeBoard::REGISTERS_ADAPTER_ID, DxeBoard::REGISTERS_ADAPTER_ID}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Both answer the configuration window: fitting one takes the other away.
TEST_F(BoardAssembly, CpuRegistersAndThePciBusTakeTurnsAtTheConfigurationWindow) {
  host::DxeBoard Dxe(platform, description);
  Dxe.FitNic();

  host::CpuRegisterAccess& Registers = Dxe.FitCpuRegisters();
  EXPECT_FALSE(Dxe.pci.has_value());
  // Both sockets, at instance 1 and at CSR_INSTANCES, read CsrAtReset for each listed register.
  for (UINT8 Socket : {0, 1})
    for (UINT32 Id : DxeBoard::CSR_REGISTER_IDS) {
      EXPECT_EQ(Registers.Register(Socket, 1, Id), 0xA5A5A5A5u);
      EXPECT_EQ(Registers.Register(Socket, DxeBoard::CSR_INSTANCES, Id), 0xA5A5A5A5u);
    }
  ASSERT_EQ(Dxe.InstallCpuRegisters(), EFI_SUCCESS);
  EXPECT_EQ(platform.HandlesWith(CPU_REGISTER_ACCESS_PROTOCOL_GUID).size(), 1u);

  Dxe.FitNic();
  EXPECT_FALSE(Dxe.cpu.has_value());
  EXPECT_EQ(platform.bus.Read(AccessKind::MmioRead, ConfigAddress(0, 3, 2, 0), 4), DxeBoard::ROOT_PORT_ID);
}

TEST_F(BoardAssembly, GraphicsBoardInstallsTheControllerAndTheConsolesServices) {
  BoardDescription Description;
  Description.GraphicsModes = {{800, 600}, {1024, 768}};
  Description.InitialGraphicsMode = 1;
  Description.SetupResolution = 0x02;
  host::GraphicsBoard Board(platform, Description);

  ASSERT_EQ(Board.Install(), EFI_SUCCESS);

  ASSERT_NE(Board.gop, nullptr);
  EXPECT_EQ(Board.gop->Width(), 1024u) << "in the initial mode";
  EXPECT_EQ(platform.Find(Board.Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), Board.gop->Protocol());
  const auto* Path = static_cast<const UINT8*>(platform.Find(Board.Controller, EFI_DEVICE_PATH_PROTOCOL_GUID));
  ASSERT_NE(Path, nullptr);
  // The controller's device path starts with CONTROLLER_NODE byte for byte.
  EXPECT_TRUE(std::equal(std::begin(host::GraphicsBoard::CONTROLLER_NODE),
                         std::end(host::GraphicsBoard::CONTROLLER_NODE), Path));
  EXPECT_EQ(Path[6], 0x7F) << "the end node after the PCI node";
  EXPECT_EQ(platform.HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID).size(), 1u);
  const auto Hii = platform.HandlesWith(EFI_HII_DATABASE_PROTOCOL_GUID);
  ASSERT_EQ(Hii.size(), 1u);
  EXPECT_EQ(platform.HandlesWith(EFI_HII_FONT_PROTOCOL_GUID), Hii) << "database and font on one handle";
  const host::Variable* Setup = platform.GetVariable(u"Setup", host::GraphicsBoard::SETUP_VARIABLE_GUID);
  ASSERT_NE(Setup, nullptr);
  // The Setup variable is 454 bytes, all zero except SetupResolution at byte 11.
  ASSERT_EQ(Setup->Data.size(), 454u);
  EXPECT_EQ(Setup->Data[11], 0x02);
  EXPECT_EQ(std::count(Setup->Data.begin(), Setup->Data.end(), 0), 453);
}

TEST_F(BoardAssembly, GraphicsBoardWithoutModesHasNoControllerNorSetupVariable) {
  const BoardDescription Bare;
  host::GraphicsBoard Board(platform, Bare);

  ASSERT_EQ(Board.Install(), EFI_SUCCESS);

  EXPECT_EQ(Board.gop, nullptr);
  EXPECT_TRUE(platform.HandlesWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
  EXPECT_EQ(platform.GetVariable(u"Setup", host::GraphicsBoard::SETUP_VARIABLE_GUID), nullptr);
  // Without modes the HII font service is still installed.
  EXPECT_EQ(platform.HandlesWith(EFI_HII_FONT_PROTOCOL_GUID).size(), 1u);
}

TEST_F(BoardAssembly, GraphicsBoardMakesOverASharedDeviceWithItsModes) {
  // A device made elsewhere with a single 640x480 mode; InstallController adopts it instead of
  // making one, gives it the description's modes (so its width becomes 800), and puts its protocol
  // on the controller.
  host::GraphicsOutput Shared({{640, 480}});
  BoardDescription Description;
  Description.GraphicsModes = {{800, 600}};
  host::GraphicsBoard Board(platform, Description);

  ASSERT_EQ(Board.InstallController(&Shared), EFI_SUCCESS);

  EXPECT_EQ(Board.gop, &Shared);
  EXPECT_EQ(Shared.Width(), 800u);
  EXPECT_EQ(platform.Find(Board.Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), Shared.Protocol());
}

}  // namespace
