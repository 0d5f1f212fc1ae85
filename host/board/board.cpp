// The board's device models built from its description, and the board's
// wiring: where the straps, the adapter and the graphics controller are.
#include "host/board/board.h"

#include <cstdio>
#include <iterator>

#include "firmware/cpu_register_access.h"
#include "firmware/pcd_ppi.h"
#include "firmware/pcd_protocol.h"
#include "firmware/smbus2_ppi.h"

namespace host {

namespace {

// The strap byte and the further input levels.
void SetGpioInputs(GpioBlock& Gpio, const BoardDescription& B) {
  // The strap byte is written as one register value first; then each GpioLevels entry is set by
  // its GPIO number, in the map's ascending order.
  Gpio.SetRegister(STRAP_LEVEL_OFFSET, B.Strap);
  for (const auto& [Number, High] : B.GpioLevels) Gpio.SetLevel(Number, High);
}

// Each token is defined with its own size and value, in the vector's order.
void Define(PcdPpi& Pcd, const std::vector<PcdSetting>& Tokens) {
  for (const PcdSetting& T : Tokens) Pcd.Define(T.Token, T.Size, T.Value);
}

// A device model of the DXE board's own, or none when the PEI board's carries on.
template <typename Model>
std::optional<Model> OwnUnless(bool Shared, Platform& P) {
  // When shared, the caller binds its reference to the PEI board's member, so nothing is built
  // here.
  if (Shared) return std::nullopt;
  // in_place builds the model from the platform directly inside the optional.
  return std::optional<Model>(std::in_place, P);
}

// The adapter's VPD: its identifier string, a read-only resource with the
// MAC count ("VA") and the MACs ("V2" and the fields after it, twelve hex
// digits each), a read-write resource, the end tag.
std::vector<UINT8> VpdImage(const std::string& Name, const std::vector<MacAddress>& Macs) {
  // A resource is its tag, a 16-bit little-endian length and the data: 300 bytes of data give the
  // header Tag, 0x2C, 0x01.
  auto Resource = [](UINT8 Tag, const std::vector<UINT8>& Data) {
    std::vector<UINT8> R = {Tag, static_cast<UINT8>(Data.size()), static_cast<UINT8>(Data.size() >> 8)};
    R.insert(R.end(), Data.begin(), Data.end());
    return R;
  };
  // A field is its two-character keyword, a one-byte length and the data: Field("PN",
  // "BD-NIC-0002") is 'P', 'N', 11 and the eleven characters.
  auto Field = [](const std::string& Keyword, const std::string& Data) {
    std::vector<UINT8> F(Keyword.begin(), Keyword.end());
    F.push_back(static_cast<UINT8>(Data.size()));
    F.insert(F.end(), Data.begin(), Data.end());
    return F;
  };
  std::vector<UINT8> ReadOnly = Field("PN", "BD-NIC-0002");
  // The MAC count is a single ASCII character: two MACs give "2".
  const std::vector<UINT8> Count = Field("VA", std::string(1, static_cast<char>('0' + Macs.size())));
  ReadOnly.insert(ReadOnly.end(), Count.begin(), Count.end());
  for (size_t K = 0; K < Macs.size(); ++K) {
    // Twelve hex digits and the terminating NUL.
    char Digits[13];
    std::snprintf(Digits, sizeof Digits, "%02X%02X%02X%02X%02X%02X", Macs[K][0], Macs[K][1], Macs[K][2], Macs[K][3],
                  Macs[K][4], Macs[K][5]);
    // MAC K goes under keyword "V" followed by 2 + K, so the first is "V2" and the second "V3".
    const std::vector<UINT8> F = Field("V" + std::to_string(2 + K), Digits);
    ReadOnly.insert(ReadOnly.end(), F.begin(), F.end());
  }
  // The parts follow in the order given above: the identifier string, the read-only fields, the
  // read-write field, then the single end-tag byte.
  std::vector<UINT8> Image = Resource(0x82, std::vector<UINT8>(Name.begin(), Name.end()));
  for (const std::vector<UINT8>& Part :
       {Resource(0x90, ReadOnly), Resource(0x91, Field("YA", "asset")), std::vector<UINT8>{0x78}})
    Image.insert(Image.end(), Part.begin(), Part.end());
  return Image;
}

// An adapter function as it comes out of reset: bus master only, power
// management and PCI Express capabilities.
PciFunction& AddAdapterFunction(PciModel& Pci, UINT8 Function, UINT32 Id) {
  // Every adapter function sits at device 0 on ADAPTER_BUS; only the function number varies.
  PciFunction& F = Pci.AddFunction(DxeBoard::ADAPTER_BUS, 0, Function, Id);
  F.Set8(host::pci_config::COMMAND, DxeBoard::COMMAND_BUS_MASTER);
  F.AddCapability(0x40, 0x01, {0x03, 0xC8});  // power management
  F.AddCapability(0x50, 0x10);                // PCI Express
  return F;
}

}  // namespace

// ---- processor ------------------------------------------------------------------------
void SetProcessor(Platform& Owner, const BoardDescription& Board) {
  // Leaf 0 gets the highest leaf in EAX and the vendor words in EBX, ECX, EDX as the description
  // stores them; leaf 1 gets the signature and the info words.
  Owner.cpu.Leaves[0] = CPUID_REGISTERS{Board.ProcessorHighestLeaf, Board.ProcessorVendor[0], Board.ProcessorVendor[1],
                                        Board.ProcessorVendor[2]};
  Owner.cpu.Leaves[1] =
      CPUID_REGISTERS{Board.ProcessorSignature, Board.ProcessorInfo[0], Board.ProcessorInfo[1], Board.ProcessorInfo[2]};
}

// ---- PEI ------------------------------------------------------------------------------
PeiBoard::PeiBoard(Platform& Owner, const BoardDescription& Board)
    : pei(Owner), gpio(Owner), cmos(Owner), reset(Owner), delay(Owner), smbus(Owner), pcd(Owner) {
  SetGpioInputs(gpio, Board);
  cmos.SetRegister(CmosRtc::REGISTER_B, Board.RtcRegisterB);
  SetProcessor(Owner, Board);
  Define(pcd, Board.PeiPcd);
  // Only the listed addresses answer on the SMBus.
  for (UINT8 Device : Board.SmbusDevices) smbus.AttachDevice(Device);
}

EFI_STATUS PeiBoard::InstallPcd() { return pei.Install(PCD_PPI_GUID, pcd.Ppi()); }

EFI_STATUS PeiBoard::InstallSmbus() { return pei.Install(EFI_PEI_SMBUS2_PPI_GUID, smbus.Ppi()); }

// ---- DXE ------------------------------------------------------------------------------
DxeBoard::DxeBoard(Platform& Owner, const BoardDescription& Board, PeiBoard* Pei)
    : P_(Owner),
      B_(Board),
      OwnGpio_(OwnUnless<GpioBlock>(Pei != nullptr, Owner)),
      OwnPcd_(OwnUnless<PcdProtocol>(Pei != nullptr, Owner)),
      sideband(Owner),
      gpio(Pei ? Pei->gpio : *OwnGpio_),
      pcd(Pei ? Pei->pcd : *OwnPcd_) {
  // Each of the 20 sideband registers starts with the same SidebandAtReset value, whether or not a
  // PEI board came before.
  for (UINT32 Address : SIDEBAND_REGISTERS) sideband.SetRegister(Address, Board.SidebandAtReset);
  // Without a PEI board nothing has set the GPIO inputs or CPUID leaves yet, so this board does
  // what PeiBoard's constructor would.
  if (Pei == nullptr) {
    SetGpioInputs(gpio, Board);
    SetProcessor(Owner, Board);
  }
}

EFI_STATUS DxeBoard::InstallPcd() {
  // Tokens are defined each time this runs, so a second call defines the DXE tokens again.
  Define(pcd, B_.DxePcd);
  // A null handle asks the platform for a new one.
  EFI_HANDLE Handle = nullptr;
  return P_.Install(&Handle, PCD_PROTOCOL_GUID, pcd.Protocol());
}

PciModel& DxeBoard::FitNic() {
  // The processors' registers and the PCI bus both answer the configuration window, so the
  // register model is dropped before the bus is built; emplace also replaces any earlier bus.
  cpu.reset();
  PciModel& Pci = pci.emplace(P_);
  // An empty slot: the platform gave the root port no bus below it.
  Pci.AddBridge(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION, ROOT_PORT_ID, B_.Nic == NicKind::None ? 0 : ADAPTER_BUS);
  // Vpd: a single function 0 whose VPD capability at VPD_CAPABILITY holds the image built above.
  if (B_.Nic == NicKind::Vpd) {
    AddAdapterFunction(Pci, 0, VPD_ADAPTER_ID).AddVpd(VPD_CAPABILITY, VpdImage(B_.NicName, B_.VpdMacs));
  } else if (B_.Nic == NicKind::Registers) {
    // Registers: one function per port, 0 to 3, each with its own 4 MiB BAR 0; port 3's BAR starts
    // at 0xC0000000 + 3 * 0x400000 = 0xC0C00000.
    for (UINT8 Port = 0; Port < ADAPTER_PORTS; ++Port) {
      PciFunction& F = AddAdapterFunction(Pci, Port, REGISTERS_ADAPTER_ID);
      PciBarWindow& Bar = F.AddMemoryBar(0, BAR_BASE + Port * BAR_SIZE, BAR_SIZE, 0x0C);
      // A port past the end of RegisterMacs gets a zero-filled MAC.
      const MacAddress Mac = Port < B_.RegisterMacs.size() ? B_.RegisterMacs[Port] : MacAddress{};
      // Bytes 0..3 go at SPLIT_MAC_LOW and bytes 4..5 at SPLIT_MAC_HIGH within the port's BAR.
      Bar.Poke(SPLIT_MAC_LOW, {Mac[0], Mac[1], Mac[2], Mac[3]});
      Bar.Poke(SPLIT_MAC_HIGH, {Mac[4], Mac[5]});
    }
  }
  return Pci;
}

CpuRegisterAccess& DxeBoard::FitCpuRegisters() {
  // The PCI bus is dropped for the same reason FitNic drops the register model.
  pci.reset();
  CpuRegisterAccess& Registers = cpu.emplace(P_);
  // Instances are numbered from 1, so 2 sockets × 10 instances × 4 identifiers give 80 registers,
  // each set to CsrAtReset.
  for (UINT8 Socket = 0; Socket < SOCKETS; ++Socket)
    for (UINT8 Instance = 1; Instance <= CSR_INSTANCES; ++Instance)
      for (UINT32 Id : CSR_REGISTER_IDS) Registers.SetRegister(Socket, Instance, Id, B_.CsrAtReset);
  return Registers;
}

EFI_STATUS DxeBoard::InstallCpuRegisters() {
  EFI_HANDLE Handle = nullptr;
  // cpu is dereferenced, so FitCpuRegisters must have run first.
  return P_.Install(&Handle, CPU_REGISTER_ACCESS_PROTOCOL_GUID, cpu->Protocol());
}

// ---- graphics ---------------------------------------------------------------------------
GraphicsBoard::GraphicsBoard(Platform& Owner, const BoardDescription& Board) : P_(Owner), B_(Board) {}

EFI_STATUS GraphicsBoard::InstallController(GraphicsOutput* Shared) {
  // A shared device is reset to the description's modes and initial mode and used in place of a
  // new one; OwnGop_ is left untouched.
  if (Shared != nullptr) {
    Shared->Reset(B_.GraphicsModes, B_.InitialGraphicsMode);
    gop = Shared;
  } else {
    // Otherwise this board owns the device, and gop points into OwnGop_.
    OwnGop_ = std::make_unique<GraphicsOutput>(B_.GraphicsModes, B_.InitialGraphicsMode);
    gop = OwnGop_.get();
  }
  const std::vector<UINT8> Node(std::begin(CONTROLLER_NODE), std::end(CONTROLLER_NODE));
  // The device path is one node built from CONTROLLER_NODE; the new handle is written to
  // Controller.
  return gop->Install(&Controller, P_.MakeDevicePath({Node}));
}

EFI_STATUS GraphicsBoard::InstallFirmwareVolume() {
  EFI_HANDLE Handle = nullptr;
  // A fresh null handle on each call, so the volume gets a handle of its own.
  return volume.Install(&Handle);
}

EFI_STATUS GraphicsBoard::InstallHii() {
  EFI_HANDLE Hii = nullptr;
  // The database's install fills Hii, and the font service is then installed on that same handle;
  // if the database fails, the font service is not installed.
  const EFI_STATUS Status = database.Install(&Hii);
  if (Status != EFI_SUCCESS) return Status;
  return font.Install(&Hii);
}

void GraphicsBoard::SetSetupVariable() {
  // No Setup resolution means no variable at all, not a zeroed one.
  if (!B_.SetupResolution) return;
  // All 454 bytes are zero except the resolution byte at offset 11.
  std::vector<UINT8> Setup(SETUP_VARIABLE_SIZE, 0);
  Setup[SETUP_RESOLUTION_OFFSET] = *B_.SetupResolution;
  P_.SetVariable(u"Setup", SETUP_VARIABLE_GUID, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Setup);
}

EFI_STATUS GraphicsBoard::Install(std::string* Failed) {
  EFI_STATUS First = EFI_SUCCESS;
  // Step keeps only the first failure: its status and name stick, later failures are ignored, and
  // a null Failed skips the name.
  auto Step = [&](const char* What, EFI_STATUS Status) {
    if (Status == EFI_SUCCESS || First != EFI_SUCCESS) return;
    First = Status;
    if (Failed != nullptr) *Failed = What;
  };
  // Without graphics modes the controller is skipped and gop stays null; every later step still
  // runs after a failure.
  if (!B_.GraphicsModes.empty()) Step("graphics output protocol", InstallController());
  Step("firmware volume", InstallFirmwareVolume());
  Step("HII database and font service", InstallHii());
  // The Setup variable is set whatever happened before, and it adds no status.
  SetSetupVariable();
  // EFI_SUCCESS only when every step that ran succeeded.
  return First;
}

}  // namespace host
