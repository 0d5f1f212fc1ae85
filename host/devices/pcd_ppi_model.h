// The platform's PCD database as PCD_PPI: tokens the test defines with
// their size and value, read and written by token number. Every call of a
// getter or setter is recorded in order. The PPI's members take no This, so
// one PcdPpi is live at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/pcd_ppi.h"
#include "host/platform/platform.h"

namespace host {

// The getters and setters by token number, on the live PCD database. The
// PPI and the DXE protocol (host/devices/pcd_protocol_model.h) share them.
struct PcdTokenMembers {
  static UINT8 EFIAPI Get8(UINTN Token);
  static UINT16 EFIAPI Get16(UINTN Token);
  static UINT32 EFIAPI Get32(UINTN Token);
  static UINT64 EFIAPI Get64(UINTN Token);
  static BOOLEAN EFIAPI GetBool(UINTN Token);
  static EFI_STATUS EFIAPI Set8(UINTN Token, UINT8 Value);
  static EFI_STATUS EFIAPI Set16(UINTN Token, UINT16 Value);
  static EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value);
};

class PcdPpi {
 public:
  explicit PcdPpi(Platform& Owner = Platform::Current());
  ~PcdPpi();
  PcdPpi(const PcdPpi&) = delete;
  PcdPpi& operator=(const PcdPpi&) = delete;

  static PcdPpi& Current();

  // The interface, to install under PCD_PPI_GUID.
  PCD_PPI* Ppi() { return &Ppi_; }

  // A dynamic token of Size bytes (1, 2, 4 or 8; 1 for a BOOLEAN).
  void Define(UINTN Token, unsigned Size, UINT64 Value);
  std::optional<UINT64> Value(UINTN Token) const;

  struct Call {
    std::string Member;  // "Get32", "Set32", ...
    UINTN Token;
    UINT64 Value;  // value set, or value returned by a getter
    EFI_STATUS Status;
    bool operator==(const Call&) const = default;
    // "pcd Set16 token 11 <- 0x8018 EFI_SUCCESS", "pcd Get8 token 89 -> 0x1 EFI_SUCCESS"
    std::string Text() const;
  };
  const std::vector<Call>& Calls() const { return Calls_; }

  UINT64 Get(const char* Member, UINTN Token, unsigned Size);
  EFI_STATUS Set(const char* Member, UINTN Token, unsigned Size, UINT64 Value);

 private:
  struct Token {
    unsigned Size;
    UINT64 Value;
  };
  Platform& P_;
  PCD_PPI Ppi_{};
  std::map<UINTN, Token> Tokens_;
  std::vector<Call> Calls_;
};

}  // namespace host
