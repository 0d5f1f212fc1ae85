// The CPU register access protocol model and its configuration pages.
#include "host/devices/cpu_register_access_model.h"

#include <sstream>
#include <stdexcept>

namespace host {

namespace {

CpuRegisterAccess* CurrentModel = nullptr;

std::string Describe(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) {
  std::ostringstream Out;
  Out << "socket " << int(Socket) << ", instance " << int(Instance) << ", register 0x" << std::hex << std::uppercase
      << RegisterId;
  return Out.str();
}

UINT64 EFIAPI HostLocateRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT8* Width) {
  return CpuRegisterAccess::Current().Locate(Socket, Instance, RegisterId, Width);
}
UINT32 EFIAPI HostReadRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) {
  return CpuRegisterAccess::Current().ReadMember(Socket, Instance, RegisterId);
}
VOID EFIAPI HostWriteRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value) {
  CpuRegisterAccess::Current().WriteMember(Socket, Instance, RegisterId, Value);
}

}  // namespace

std::string CpuRegisterAccess::Call::Text() const {
  return "cpu " + Member + " socket " + std::to_string(Socket) + " instance " + std::to_string(Instance) +
         " register " + Hex(RegisterId, 8) + (Member == "WriteRegister" ? " <- " : " -> ") +
         Hex(Value, Member == "LocateRegister" ? 0 : 8);
}

CpuRegisterAccess::CpuRegisterAccess(Platform& Owner) : P_(Owner) {
  if (CurrentModel != nullptr) throw std::logic_error("only one CPU register access model may be live at a time");
  CurrentModel = this;
  Protocol_.LocateRegister = HostLocateRegister;
  Protocol_.ReadRegister = HostReadRegister;
  Protocol_.WriteRegister = HostWriteRegister;
  P_.bus.ClaimMmio(WINDOW_BASE, WINDOW_SIZE, this);
}

CpuRegisterAccess::~CpuRegisterAccess() {
  P_.bus.Release(this);
  CurrentModel = nullptr;
}

CpuRegisterAccess& CpuRegisterAccess::Current() {
  if (CurrentModel == nullptr) throw std::logic_error("no CPU register access model is live");
  return *CurrentModel;
}

UINT64 CpuRegisterAccess::AddressOf(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) const {
  auto It = Placed_.find({Socket, Instance, RegisterId});
  if (It != Placed_.end()) return It->second;
  const UINT64 Bus = 0x7F + 0x80 * static_cast<UINT64>(Socket);
  const UINT64 Device = 8 + static_cast<UINT64>(Instance);
  return WINDOW_BASE + (Bus << 20) + (Device << 15) + (RegisterId & 0x7FFF);
}

void CpuRegisterAccess::Place(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT64 Address) {
  Placed_[{Socket, Instance, RegisterId}] = Address;
  // Pages outside the window get a claim of their own; address 0 is the
  // answer for a register the processor code cannot locate, and claims
  // nothing.
  const UINT64 Start = Page(Address);
  if (Address != 0 && (Start < WINDOW_BASE || Start >= WINDOW_BASE + WINDOW_SIZE)) {
    bool Claimed = false;
    for (auto& [K, A] : Placed_)
      if (K != Key{Socket, Instance, RegisterId} && Page(A) == Start) Claimed = true;
    if (!Claimed) P_.bus.ClaimMmio(Start, PAGE_SIZE, this);
  }
}

void CpuRegisterAccess::SetPageAbsent(UINT64 Address, bool Absent) {
  if (Absent) {
    AbsentPages_.insert(Page(Address));
  } else {
    AbsentPages_.erase(Page(Address));
  }
}

void CpuRegisterAccess::SetRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value) {
  Values_[{Socket, Instance, RegisterId}] = Value;
}

UINT32 CpuRegisterAccess::Register(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) const {
  auto It = Values_.find({Socket, Instance, RegisterId});
  if (It == Values_.end()) throw std::logic_error("register never set: " + Describe(Socket, Instance, RegisterId));
  return It->second;
}

UINT64 CpuRegisterAccess::Locate(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT8* Width) {
  if (Width == nullptr || *Width != 4)
    ReportMisuse("LocateRegister without a 4-byte width: " + Describe(Socket, Instance, RegisterId));
  const UINT64 Address = AddressOf(Socket, Instance, RegisterId);
  Calls_.push_back({"LocateRegister", Socket, Instance, RegisterId, Address});
  return Address;
}

UINT32 CpuRegisterAccess::ReadMember(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) {
  auto It = Values_.find({Socket, Instance, RegisterId});
  if (It == Values_.end())
    ReportMisuse("ReadRegister of a register the model does not hold: " + Describe(Socket, Instance, RegisterId));
  const UINT32 Value = It == Values_.end() ? 0 : It->second;
  Calls_.push_back({"ReadRegister", Socket, Instance, RegisterId, Value});
  return Value;
}

void CpuRegisterAccess::WriteMember(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value) {
  if (Values_.count({Socket, Instance, RegisterId}) == 0)
    ReportMisuse("WriteRegister of a register the model does not hold: " + Describe(Socket, Instance, RegisterId));
  Values_[{Socket, Instance, RegisterId}] = Value;
  Calls_.push_back({"WriteRegister", Socket, Instance, RegisterId, Value});
}

UINT32 CpuRegisterAccess::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  if (Width != 4 || Address != Page(Address)) {
    std::ostringstream Out;
    Out << "CPU configuration space: " << Width * 8 << "-bit read at 0x" << std::hex << Address
        << ", not a page's identification dword";
    ReportMisuse(Out.str());
    return 0xFFFFFFFF;
  }
  if (AbsentPages_.count(Address) != 0) return 0xFFFFFFFF;
  for (auto& [K, A] : Placed_)
    if (Page(A) == Address) return PRESENT_ID;
  for (auto& [K, V] : Values_)
    if (Page(AddressOf(std::get<0>(K), std::get<1>(K), std::get<2>(K))) == Address) return PRESENT_ID;
  // No register of the model lives there: an empty slot.
  return 0xFFFFFFFF;
}

void CpuRegisterAccess::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  std::ostringstream Out;
  Out << "CPU configuration space written directly at 0x" << std::hex << Address;
  ReportMisuse(Out.str());
}

void PrintTo(const CpuRegisterAccess::Call& C, std::ostream* Out) { *Out << C.Text(); }

}  // namespace host
