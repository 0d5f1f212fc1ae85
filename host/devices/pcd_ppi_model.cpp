// The PCD database model behind PCD_PPI.
#include "host/devices/pcd_ppi_model.h"

#include <stdexcept>

#include "host/platform/pei_services.h"

namespace host {

namespace {

// Set by the constructor and cleared by the destructor. The static members have no This, so this
// pointer is their only way to reach the database.
PcdPpi* CurrentPcd = nullptr;

PcdPpi& Pcd() { return PcdPpi::Current(); }

// SKU 0 is accepted and does nothing. Any other SKU is reported, and nothing changes.
VOID EFIAPI HostSetSku(UINTN SkuId) {
  // One SKU only: selecting the default one is all the model allows.
  if (SkuId != 0) ReportMisuse("PCD SetSku to a SKU the host PCD database does not have");
}
}  // namespace

// Each getter passes its width in bytes for the size check, then narrows the 64-bit stored value.
// Example: Get8 on a 2-byte token holding 0x1234 reports a size misuse and returns 0x34.
UINT8 EFIAPI PcdTokenMembers::Get8(UINTN Token) { return static_cast<UINT8>(Pcd().Get("Get8", Token, 1)); }
UINT16 EFIAPI PcdTokenMembers::Get16(UINTN Token) { return static_cast<UINT16>(Pcd().Get("Get16", Token, 2)); }
UINT32 EFIAPI PcdTokenMembers::Get32(UINTN Token) { return static_cast<UINT32>(Pcd().Get("Get32", Token, 4)); }
UINT64 EFIAPI PcdTokenMembers::Get64(UINTN Token) { return Pcd().Get("Get64", Token, 8); }
// Any nonzero stored value reads as TRUE, whatever its width.
BOOLEAN EFIAPI PcdTokenMembers::GetBool(UINTN Token) { return Pcd().Get("GetBool", Token, 1) != 0 ? TRUE : FALSE; }
// Setters widen the value to UINT64. Set stores it only when the width matches the token's defined
// size.
EFI_STATUS EFIAPI PcdTokenMembers::Set8(UINTN Token, UINT8 Value) { return Pcd().Set("Set8", Token, 1, Value); }
EFI_STATUS EFIAPI PcdTokenMembers::Set16(UINTN Token, UINT16 Value) { return Pcd().Set("Set16", Token, 2, Value); }
EFI_STATUS EFIAPI PcdTokenMembers::Set32(UINTN Token, UINT32 Value) { return Pcd().Set("Set32", Token, 4, Value); }

// rfind with position 0 tests whether Member starts with "Set", which selects "<-" for a value
// written and "->" for a value returned.
std::string PcdPpi::Call::Text() const {
  return "pcd " + Member + " token " + std::to_string(Token) + (Member.rfind("Set", 0) == 0 ? " <- " : " -> ") +
         Hex(Value) + " " + StatusText(Status);
}

PcdPpi::PcdPpi(Platform& Owner) : P_(Owner) {
  // The static members can reach only one database, so a second one while the first lives throws,
  // before this object registers itself.
  if (CurrentPcd != nullptr) throw std::logic_error("only one host PCD database may be live at a time");
  CurrentPcd = this;
  Ppi_.SetSku = HostSetSku;
  Ppi_.Get8 = PcdTokenMembers::Get8;
  Ppi_.Get16 = PcdTokenMembers::Get16;
  Ppi_.Get32 = PcdTokenMembers::Get32;
  Ppi_.Get64 = PcdTokenMembers::Get64;
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetPtr);
  Ppi_.GetBool = PcdTokenMembers::GetBool;
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetSize);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, Get8Ex);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, Get16Ex);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, Get32Ex);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, Get64Ex);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetPtrEx);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetBoolEx);
  HOST_UNIMPLEMENTED_MEMBER(Ppi_, GetSizeEx);
  Ppi_.Set8 = PcdTokenMembers::Set8;
  Ppi_.Set16 = PcdTokenMembers::Set16;
  Ppi_.Set32 = PcdTokenMembers::Set32;
}

// Clears the pointer so that Current throws once the database is gone.
PcdPpi::~PcdPpi() { CurrentPcd = nullptr; }

PcdPpi& PcdPpi::Current() {
  if (CurrentPcd == nullptr) throw std::logic_error("no host PCD database is live");
  return *CurrentPcd;
}

// Defining a token again replaces both its size and its value.
void PcdPpi::Define(UINTN Token, unsigned Size, UINT64 Value) { Tokens_[Token] = {Size, Value}; }

std::optional<UINT64> PcdPpi::Value(UINTN Token) const {
  auto It = Tokens_.find(Token);
  return It == Tokens_.end() ? std::nullopt : std::optional<UINT64>(It->second.Value);
}

// An unknown token returns 0 and is recorded with EFI_NOT_FOUND. On a size mismatch the misuse is
// reported, but the whole stored value is still returned and recorded with EFI_SUCCESS, and the
// caller's cast does the narrowing.
UINT64 PcdPpi::Get(const char* Member, UINTN Token, unsigned Size) {
  auto It = Tokens_.find(Token);
  if (It == Tokens_.end()) {
    ReportMisuse(std::string("PCD ") + Member + " of token " + std::to_string(Token) +
                 ", which the PCD database does not have");
    Calls_.push_back(Call{Member, Token, 0, EFI_NOT_FOUND});
    return 0;
  }
  // The database returns the token's value whatever getter is used; a size
  // mismatch is the caller's bug.
  if (It->second.Size != Size)
    ReportMisuse(std::string("PCD ") + Member + " of token " + std::to_string(Token) + ", which has " +
                 std::to_string(It->second.Size) + " bytes");
  Calls_.push_back(Call{Member, Token, It->second.Value, EFI_SUCCESS});
  return It->second.Value;
}

EFI_STATUS PcdPpi::Set(const char* Member, UINTN Token, unsigned Size, UINT64 Value) {
  auto Record = [&](EFI_STATUS Status) {
    Calls_.push_back(Call{Member, Token, Value, Status});
    return Status;
  };
  // A fault injected under "Pcd" plus the member name (for example "PcdSet16") is checked before
  // the token lookup. It is recorded with the attempted value, and the token keeps its old value.
  if (auto S = P_.faults.Check(std::string("Pcd") + Member)) return Record(*S);
  auto It = Tokens_.find(Token);
  if (It == Tokens_.end()) {
    ReportMisuse(std::string("PCD ") + Member + " of token " + std::to_string(Token) +
                 ", which the PCD database does not have");
    return Record(EFI_NOT_FOUND);
  }
  // Unlike Get, a size mismatch here makes no misuse report. The set fails with
  // EFI_INVALID_PARAMETER and the stored value stays as it was.
  if (It->second.Size != Size) return Record(EFI_INVALID_PARAMETER);
  It->second.Value = Value;
  return Record(EFI_SUCCESS);
}

}  // namespace host
