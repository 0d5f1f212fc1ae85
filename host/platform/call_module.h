// CallModule: the one way the host platform and the tests call a function a
// module handed them (an entry point, a notify function, a driver binding
// member, a hook slot). With no image runner active it is a plain call; while
// one is, a function that lies in its image runs on the emulated CPU, in the
// image's own calling convention.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

#include "firmware/base_types.h"

namespace host {

// Implemented by the image runner. Arguments and the result cross as 64-bit
// words, as the host sees them; statuses in their 64-bit form.
class ModuleCalls {
 public:
  virtual ~ModuleCalls() = default;
  virtual bool Owns(UINT64 Function) const = 0;
  virtual UINT64 Call(UINT64 Function, const std::vector<UINT64>& Arguments, bool ReturnsStatus) = 0;
};

// The runner whose image calls go to, or null.
ModuleCalls* ActiveModuleCalls();
void SetActiveModuleCalls(ModuleCalls* Calls);

// True, with a misuse reported, when Function lies in an image unloaded
// because its entry point failed (Platform::ImageUnloaded): its code is
// gone, and the call is not made.
bool RefuseUnloadedCall(UINT64 Function);

template <typename T>
UINT64 ToCallWord(T Value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<UINT64>(Value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<UINT64>(Value);
  } else {
    // Small records passed by value (an SMBus device address).
    static_assert(sizeof(T) <= sizeof(UINT64) && std::is_trivially_copyable_v<T>);
    UINT64 Word = 0;
    std::memcpy(&Word, &Value, sizeof(T));
    return Word;
  }
}

template <typename R>
R FromCallWord(UINT64 Word) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(Word);
  } else {
    return static_cast<R>(Word);
  }
}

template <typename R, typename... A, typename... B>
R CallModule(R(EFIAPI* Function)(A...), B... Arguments) {
  static_assert(sizeof...(A) == sizeof...(B), "CallModule takes exactly the function's arguments");
  ModuleCalls* Calls = ActiveModuleCalls();
  const UINT64 Address = reinterpret_cast<UINT64>(Function);
  if (RefuseUnloadedCall(Address)) {
    if constexpr (std::is_same_v<R, EFI_STATUS>) {
      return EFI_ABORTED;
    } else if constexpr (!std::is_void_v<R>) {
      return R{};
    } else {
      return;
    }
  }
  if (Calls == nullptr || !Calls->Owns(Address)) return Function(static_cast<A>(Arguments)...);
  const UINT64 Result =
      Calls->Call(Address, {ToCallWord<A>(static_cast<A>(Arguments))...}, std::is_same_v<R, EFI_STATUS>);
  if constexpr (!std::is_void_v<R>) return FromCallWord<R>(Result);
}

}  // namespace host
