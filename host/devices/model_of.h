// How a device model's protocol member finds its model from This, the one
// way every model does it: each interface record a model serves is
// registered under its protocol's name for as long as the model lives, and
// ModelOf looks This up there. A This that is no registered record of that
// protocol (null, a record the caller made, another protocol's record, the
// record of a model already gone) is reported as a misuse naming the
// protocol, the member and the pointer, and the member returns
// EFI_INVALID_PARAMETER without touching anything. Nothing is read through
// a This that is not registered, so a stray pointer cannot fault the host.
#pragma once

#include <vector>

namespace host {

// The records one model serves; each is withdrawn when this goes (a member
// of the model's heap-held interface block, which has a stable address).
class InterfaceRegistration {
 public:
  InterfaceRegistration() = default;
  ~InterfaceRegistration();
  InterfaceRegistration(const InterfaceRegistration&) = delete;
  InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

  // Record serves Protocol (a name such as "EFI_BLOCK_IO_PROTOCOL", kept by
  // pointer: a string literal) for Model.
  void Add(const void* Record, const char* Protocol, void* Model);
  void Remove(const void* Record);

 private:
  std::vector<const void*> Records_;
};

// The model registered for This under Protocol, or null after a misuse
// report ("<Protocol>.<Member> called with This 0x...: not a live
// <Protocol> of the host platform").
void* FindModel(const void* This, const char* Protocol, const char* Member);

template <typename Model>
Model* ModelOf(const void* This, const char* Protocol, const char* Member) {
  return static_cast<Model*>(FindModel(This, Protocol, Member));
}

}  // namespace host
