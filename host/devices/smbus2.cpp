// The SMBus host controller PPI model: byte and word reads and writes to
// register-file devices, every call recorded.
#include "host/devices/smbus2.h"

#include <type_traits>

#include "host/platform/pei_services.h"

namespace host {

struct Smbus2PpiAccess {
  static Smbus2Ppi* Owner(const EFI_PEI_SMBUS2_PPI* This) {
    static_assert(std::is_standard_layout_v<Smbus2Ppi::Instance>);
    return reinterpret_cast<const Smbus2Ppi::Instance*>(This)->Owner;
  }
};

namespace {

// A controller of our own make, named in the PPI's Identifier.
constexpr EFI_GUID kHostSmbusControllerGuid = {
    0x3C5D9E21, 0x7A44, 0x4B0F, {0x8E, 0x61, 0x2D, 0x9B, 0x40, 0x7C, 0x15, 0xA3}};

std::vector<const EFI_PEI_SMBUS2_PPI*> LiveControllers;

EFI_STATUS EFIAPI HostSmbusExecute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN* Length, VOID* Buffer) {
  bool Live = false;
  for (auto* C : LiveControllers) Live = Live || C == This;
  if (!Live) {
    ReportMisuse("SMBus Execute with a This that is no live SMBus PPI");
    return EFI_INVALID_PARAMETER;
  }
  return Smbus2PpiAccess::Owner(This)->Execute(This, SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
}

UINTN DataLength(EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

Smbus2Ppi::Smbus2Ppi(Platform& Owner) : P_(Owner) {
  Instance_.Ppi.Execute = HostSmbusExecute;
  HOST_UNIMPLEMENTED_MEMBER(Instance_.Ppi, ArpDevice);
  HOST_UNIMPLEMENTED_MEMBER(Instance_.Ppi, GetArpMap);
  HOST_UNIMPLEMENTED_MEMBER(Instance_.Ppi, Notify);
  Instance_.Ppi.Identifier = kHostSmbusControllerGuid;
  Instance_.Owner = this;
  LiveControllers.push_back(&Instance_.Ppi);
}

Smbus2Ppi::~Smbus2Ppi() { std::erase(LiveControllers, &Instance_.Ppi); }

void Smbus2Ppi::FailWrite(UINT8 Address, UINTN Command, EFI_STATUS Status) {
  FailingWrites_[{Address, Command}] = Status;
}

std::optional<UINT8> Smbus2Ppi::Register(UINT8 Address, UINTN Command) const {
  auto It = Registers_.find({Address, Command});
  return It == Registers_.end() ? std::nullopt : std::optional<UINT8>(It->second);
}

EFI_STATUS Smbus2Ppi::Execute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer) {
  const UINT8 Address = static_cast<UINT8>(SlaveAddress.SmbusDeviceAddress);
  const bool Write = Operation == EfiSmbusWriteByte || Operation == EfiSmbusWriteWord;
  const UINTN Wanted = DataLength(Operation);

  SmbusExecution E{Address, Command, Operation, PecCheck, Length ? *Length : 0, {}, EFI_SUCCESS, P_.bus.Log().size()};
  if (Write && Buffer != nullptr && Length != nullptr && *Length == Wanted) {
    const UINT8* Bytes = static_cast<const UINT8*>(Buffer);
    E.Data.assign(Bytes, Bytes + Wanted);
  }
  auto Finish = [&](EFI_STATUS Status) {
    E.Status = Status;
    Executions_.push_back(E);
    return Status;
  };

  if (auto S = P_.faults.Check("SmbusExecute")) return Finish(*S);
  if (Wanted == 0) return Finish(EFI_UNSUPPORTED);
  if (Length == nullptr || Buffer == nullptr) return Finish(EFI_INVALID_PARAMETER);
  if (*Length != Wanted) return Finish(EFI_INVALID_PARAMETER);
  if (Devices_.count(Address) == 0) return Finish(EFI_DEVICE_ERROR);
  if (Write) {
    auto Failing = FailingWrites_.find({Address, Command});
    if (Failing != FailingWrites_.end()) return Finish(Failing->second);
  }

  UINT8* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN K = 0; K < Wanted; ++K) {
    // Word operations reach the register and the one after it.
    const std::pair<UINT8, UINTN> Key{Address, Command + K};
    if (Write) {
      Registers_[Key] = Bytes[K];
    } else {
      auto It = Registers_.find(Key);
      Bytes[K] = It == Registers_.end() ? 0xFF : It->second;
    }
  }
  return Finish(EFI_SUCCESS);
}

}  // namespace host
