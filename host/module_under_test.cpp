// The module a test program drives: host build or shipped image.
#include "host/module_under_test.h"

#include <cstdlib>
#include <stdexcept>

namespace host {

ModuleMode TestModuleMode() {
  const char* Mode = std::getenv("FIRMWARE_TEST_MODE");
  const std::string Text = Mode ? Mode : "host";
  if (Text == "host") return ModuleMode::Host;
  if (Text == "image") return ModuleMode::Image;
  if (Text == "image-rebased") return ModuleMode::ImageRebased;
  throw std::invalid_argument("FIRMWARE_TEST_MODE is host, image or image-rebased, not " + Text);
}

ModuleUnderTest::ModuleUnderTest(Platform& Owner, const Image& Shipped, UINT64 HostEntry) : HostEntry_(HostEntry) {
  const ModuleMode Mode = TestModuleMode();
  if (Mode == ModuleMode::Host) return;
  ImageRunner::Options Choice;
  if (Mode == ModuleMode::Image && Shipped.ExecutesInPlace) Choice.Where = ImageRunner::Placement::InPlace;
  Runner_ = std::make_unique<ImageRunner>(Owner, Shipped.Path, Choice);
}

ModuleUnderTest::~ModuleUnderTest() = default;

UINT64 ModuleUnderTest::Slot(const VOID* Record, UINTN Index) const {
  if (Runner_) return Runner_->ReadPointer(Record, Index);
  return reinterpret_cast<UINT64>(static_cast<VOID* const*>(Record)[Index]);
}

VOID* ModuleUnderTest::Memory(UINTN Size) {
  if (Runner_) return Runner_->Scratch(Size);
  HostMemory_.emplace_back(Size == 0 ? 1 : Size, 0);
  return HostMemory_.back().data();
}

const VOID* ModuleUnderTest::Original(const VOID* Record) const {
  if (!Runner_) return Record;
  return reinterpret_cast<const VOID*>(Runner_->ToGuest(reinterpret_cast<UINT64>(Record)));
}

bool ModuleUnderTest::InImage(const VOID* Address) const {
  return Runner_ && Runner_->InImage(reinterpret_cast<UINT64>(Address));
}

}  // namespace host
