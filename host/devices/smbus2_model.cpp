// The SMBus host controller PPI model: byte and word reads and writes to
// register-file devices, every call recorded.
#include "host/devices/smbus2_model.h"

#include "host/platform/pei_services.h"

namespace host {

namespace {

// A controller of our own make, named in the PPI's Identifier.
constexpr EFI_GUID HOST_SMBUS_CONTROLLER_GUID = {
    0x3C5D9E21, 0x7A44, 0x4B0F, {0x8E, 0x61, 0x2D, 0x9B, 0x40, 0x7C, 0x15, 0xA3}};

EFI_STATUS EFIAPI HostSmbusExecute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN* Length, VOID* Buffer) {
  Smbus2Ppi* Model = ModelOf<Smbus2Ppi>(This, "EFI_PEI_SMBUS2_PPI", "Execute");
  if (Model == nullptr) return EFI_INVALID_PARAMETER;
  return Model->Execute(This, SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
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

std::string SmbusExecution::Text() const {
  std::string Line = "smbus device " + Hex(Address, 2) + " register " + Hex(Command, 2) +
                     (Operation == EfiSmbusWriteByte ? " write" : " operation " + std::to_string(Operation));
  for (UINT8 Byte : Data) Line += " " + Hex(Byte, 2);
  if (PecCheck) Line += " pec";
  if (Length != Data.size()) Line += " length " + std::to_string(Length);
  return Line + " " + StatusText(Status);
}

Smbus2Ppi::Smbus2Ppi(Platform& Owner) : P_(Owner) {
  Ppi_.Execute = HostSmbusExecute;
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, ArpDevice);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetArpMap);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, Notify);
  Ppi_.Identifier = HOST_SMBUS_CONTROLLER_GUID;
  Registered_.Add(&Ppi_, "EFI_PEI_SMBUS2_PPI", this);
}

Smbus2Ppi::~Smbus2Ppi() = default;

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
