// Stubs for the slots of a service table or protocol that the host platform
// does not implement: no slot is ever null, and a call reports a misuse
// naming the member instead of crashing.
#pragma once

#include <string>
#include <type_traits>

#include "host/platform/platform.h"

namespace host {

// UnimplementedMember<decltype(Record.Member), "Member">::Call reports a misuse
// naming the member and returns EFI_UNSUPPORTED (or nothing, or zero).
template <size_t N>
struct MemberName {
  char Value[N];
  constexpr MemberName(const char (&S)[N]) {
    for (size_t K = 0; K < N; ++K) Value[K] = S[K];
  }
};

template <typename Fn, MemberName Name>
struct UnimplementedMember;

template <typename R, typename... A, MemberName Name>
struct UnimplementedMember<R(EFIAPI*)(A...), Name> {
  static R EFIAPI Call(A...) {
    ReportMisuse(std::string("call to a service the host platform does not implement: ") + Name.Value);
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else if constexpr (!std::is_void_v<R>) {
      return static_cast<R>(sizeof(R) >= sizeof(EFI_STATUS) ? EFI_UNSUPPORTED : 0);
    }
  }
};

template <typename R, typename... A, MemberName Name>
struct UnimplementedMember<R(EFIAPI*)(A..., ...), Name> {
  static R EFIAPI Call(A..., ...) {
    ReportMisuse(std::string("call to a service the host platform does not implement: ") + Name.Value);
    return static_cast<R>(EFI_UNSUPPORTED);
  }
};

// A member a device model serves but does not model: the fault rule named
// Service may fail it first; otherwise a misuse naming Protocol and Service.
inline EFI_STATUS NotModelled(const char* Protocol, const char* Service) {
  Platform::Current().faults.Check(Service);
  ReportMisuse(std::string(Protocol) + " " + Service + " is not modelled by the host platform");
  return EFI_UNSUPPORTED;
}

#define HOST_UNIMPLEMENTED_MEMBER(Record, Member) \
  (Record).Member = ::host::UnimplementedMember<decltype((Record).Member), #Member>::Call

}  // namespace host
