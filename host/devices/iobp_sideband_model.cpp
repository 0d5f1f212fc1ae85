// The IOBP sideband window and the register file behind it.
#include "host/devices/iobp_sideband_model.h"

#include <sstream>

namespace host {

namespace {

constexpr UINT16 BUSY = 0x0001;
constexpr UINT16 COMPLETION_MASK = 0x0006;

}  // namespace

IobpSideband::IobpSideband(Platform& Owner) : P_(Owner) { P_.bus.ClaimMmio(BASE, SIZE, this); }

IobpSideband::~IobpSideband() { P_.bus.Release(this); }

UINT32 IobpSideband::Register(UINT32 Address) const {
  auto It = Registers_.find(Address);
  return It == Registers_.end() ? 0 : It->second;
}

std::vector<Access> IobpSideband::Trace() const {
  std::vector<Access> Result;
  for (auto& A : P_.bus.Log())
    if ((A.Kind == AccessKind::MmioRead || A.Kind == AccessKind::MmioWrite) && A.Address >= BASE &&
        A.Address < BASE + SIZE)
      Result.push_back(A);
  return Result;
}

// Address and data are 32-bit registers, status and routing 16-bit; the
// status register's low byte may also be read on its own.
bool IobpSideband::WidthAllowed(AccessKind Kind, UINT64 Address, unsigned Width) const {
  switch (Address) {
    case ADDRESS_REGISTER:
    case DATA_REGISTER:
      return Width == 4;
    case STATUS_REGISTER:
      return Width == 2 || (Width == 1 && Kind == AccessKind::MmioRead);
    case ROUTING_REGISTER:
      return Width == 2;
    default:
      return false;
  }
}

UINT32 IobpSideband::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  if (!WidthAllowed(Kind, Address, Width)) {
    ReportMisuse("IOBP window: " + std::to_string(Width * 8) + "-bit read at " + Hex(Address));
    return 0xFFFFFFFF;
  }
  switch (Address) {
    case ADDRESS_REGISTER:
      return AddressRegister_;
    case DATA_REGISTER:
      return DataRegister_;
    case ROUTING_REGISTER:
      return Routing_;
    default:
      break;
  }
  // A status read is what lets time pass for a transaction in flight: it
  // shows busy for BusyReads reads, then the completion.
  const bool WriteHangs = WritesStuck_ && static_cast<UINT8>(Status_ >> 8) == OPCODE_WRITE;
  if ((Status_ & BUSY) != 0 && !Stuck_ && !WriteHangs) {
    if (BusyLeft_ == 0) {
      Complete();
    } else {
      --BusyLeft_;
    }
  }
  return Status_;
}

void IobpSideband::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  if (!WidthAllowed(Kind, Address, Width)) {
    ReportMisuse("IOBP window: " + std::to_string(Width * 8) + "-bit write at " + Hex(Address));
    return;
  }
  if ((Status_ & BUSY) != 0 && Address != STATUS_REGISTER) {
    ReportMisuse("IOBP window: write at " + Hex(Address) + " while a transaction is in flight");
    return;
  }
  switch (Address) {
    case ADDRESS_REGISTER:
      AddressRegister_ = Value;
      return;
    case DATA_REGISTER:
      DataRegister_ = Value;
      return;
    case ROUTING_REGISTER:
      Routing_ = static_cast<UINT16>(Value);
      return;
    default:
      break;
  }
  // Status and command: the opcode byte is written, the completion status
  // is the window's own, and the busy bit starts a transaction.
  const UINT16 Command = static_cast<UINT16>(Value);
  if ((Status_ & BUSY) != 0) {
    ReportMisuse("IOBP window: status register written while a transaction is in flight");
    return;
  }
  Status_ = static_cast<UINT16>((Command & 0xFF00) | (Status_ & COMPLETION_MASK));
  if ((Command & BUSY) != 0) Start();
}

void IobpSideband::Start() {
  const UINT8 Opcode = static_cast<UINT8>(Status_ >> 8);
  if (Opcode != OPCODE_READ && Opcode != OPCODE_WRITE)
    ReportMisuse("IOBP window: transaction started with opcode " + Hex(Opcode));
  if (Routing_ != ROUTING) ReportMisuse("IOBP window: transaction started with routing " + Hex(Routing_));
  Status_ |= BUSY;
  BusyLeft_ = BusyReads_;
}

void IobpSideband::Complete() {
  const UINT8 Opcode = static_cast<UINT8>(Status_ >> 8);
  UINT8 Completion = 0;
  auto Failing = FailingReads_.find(AddressRegister_);
  if (!HasRegister(AddressRegister_)) {
    Completion = 1;
  } else if (Opcode == OPCODE_READ && Failing != FailingReads_.end()) {
    Completion = Failing->second;
    FailingReads_.erase(Failing);
  } else if (Opcode == OPCODE_READ) {
    DataRegister_ = Registers_[AddressRegister_];
  } else if (Opcode == OPCODE_WRITE) {
    Registers_[AddressRegister_] = DataRegister_;
  } else {
    Completion = 1;
  }
  Transactions_.push_back(Transaction{Opcode, AddressRegister_, DataRegister_, Completion});
  Status_ = static_cast<UINT16>((Status_ & ~(BUSY | COMPLETION_MASK)) | (Completion << 1));
}

void PrintTo(const IobpSideband::Transaction& T, std::ostream* Out) {
  *Out << (T.Opcode == IobpSideband::OPCODE_READ    ? "read "
           : T.Opcode == IobpSideband::OPCODE_WRITE ? "write "
                                                    : "op ")
       << Hex(T.Address) << " data " << Hex(T.Data) << " completion " << int(T.Completion);
}

}  // namespace host
