// The host platform's state: pool, fault injection, handle database, events,
// variables and misuse reports. The service functions that modules call
// through the tables live in boot_services.cpp and runtime_services.cpp.
#include "host/platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/platform/call_module.h"
#include "host/platform/platform_impl.h"

namespace host {

namespace {
Platform* CurrentPlatform = nullptr;
}  // namespace

// Always printed; recorded only while a platform is live.
void ReportMisuse(const std::string& What) {
  std::fprintf(stderr, "host platform: misuse: %s\n", What.c_str());
  if (CurrentPlatform != nullptr) CurrentPlatform->Misuses().push_back(What);
}

// ---- Pool ---------------------------------------------------------------------
Pool::~Pool() {
  // Malloc'd blocks are freed from their true start, Offset bytes before the buffer. Arena blocks
  // are left to the arena.
  for (auto& [Buffer, Block] : Live_)
    if (!Block.FromArena) std::free(static_cast<UINT8*>(Buffer) - Block.Offset);
}

VOID* Pool::Allocate(UINTN Size, UINT32 Type, UINTN Offset) {
  // A zero-byte request still gets a distinct block, as firmware pools do.
  const UINTN Bytes = Size == 0 ? 1 : Size;
  // Beyond what the platform's memory holds: no block, and nothing asked of
  // malloc or filled (a request of gigabytes fails at once).
  const UINTN Limit = Capacity();
  // The test is ordered so the subtraction cannot underflow. With Capacity 0x1000 and 0xF00 bytes
  // live, a 0x200-byte request fails because 0x200 > 0x100.
  if (LiveBytes_ > Limit || Bytes > Limit - LiveBytes_) return nullptr;
  // Only arena blocks get guard bytes after them; malloc blocks have none.
  VOID* Start = Arena_ ? Arena_->Allocate(Offset + Bytes + GUARD_BYTES) : std::malloc(Offset + Bytes);
  if (Start == nullptr) return nullptr;
  VOID* Buffer = static_cast<UINT8*>(Start) + Offset;
  std::memset(Buffer, FILL, Bytes);
  if (Arena_ != nullptr) std::memset(static_cast<UINT8*>(Buffer) + Bytes, GUARD_FILL, GUARD_BYTES);
  // Block keeps the requested Size, which may be 0, while LiveBytes_ counts the 1 byte actually
  // given.
  Live_[Buffer] = Block{Size, Type, false, Arena_ != nullptr, Offset};
  LiveBytes_ += Bytes;
  PeakBytes_ = std::max(PeakBytes_, LiveBytes_);
  // An address handed out again is no longer counted as freed, so freeing it later is not called a
  // double free.
  Freed_.erase(Buffer);
  ++Allocations_;
  return Buffer;
}

bool Pool::Free(VOID* Buffer) {
  auto It = Live_.find(Buffer);
  if (It == Live_.end()) {
    ReportMisuse(Freed_.count(Buffer) ? "FreePool of a block already freed (double free)"
                                      : "FreePool of a pointer the pool never gave out");
    return false;
  }
  const bool FromArena = It->second.FromArena;
  const UINTN Bytes = It->second.Size == 0 ? 1 : It->second.Size;
  const UINTN Offset = It->second.Offset;
  // A damaged guard is reported, but the block is still freed.
  if (FromArena) GuardIntact(Buffer, It->second);
  LiveBytes_ -= Bytes;
  Live_.erase(It);
  Freed_.insert(Buffer);
  VOID* Start = static_cast<UINT8*>(Buffer) - Offset;
  if (FromArena) {
    // If the arena is gone, its block is not released.
    if (Arena_ != nullptr) Arena_->Release(Start, Offset + Bytes + GUARD_BYTES);
  } else {
    std::free(Start);
  }
  return true;
}

// Only the first damaged guard byte is reported.
bool Pool::GuardIntact(const VOID* Buffer, const Block& B) {
  const UINT8* Guard = static_cast<const UINT8*>(Buffer) + (B.Size == 0 ? 1 : B.Size);
  for (UINTN K = 0; K < GUARD_BYTES; ++K)
    if (Guard[K] != GUARD_FILL) {
      char Text[160];
      std::snprintf(Text, sizeof Text, "write past the end of a pool block: %llu bytes at %p, byte %llu past its end",
                    static_cast<unsigned long long>(B.Size), Buffer, static_cast<unsigned long long>(K));
      ReportMisuse(Text);
      return false;
    }
  return true;
}

void Pool::CheckGuards() const {
  // Only while the arena is there: once its runner is gone, so is its memory.
  if (Arena_ == nullptr) return;
  for (const auto& [Buffer, B] : Live_)
    if (B.FromArena) GuardIntact(Buffer, B);
}

// Only a block's start address is found; an interior pointer gives null.
const Pool::Block* Pool::Find(const VOID* Buffer) const {
  auto It = Live_.find(const_cast<VOID*>(Buffer));
  return It == Live_.end() ? nullptr : &It->second;
}

void Pool::Keep(const VOID* Buffer) {
  auto It = Live_.find(const_cast<VOID*>(Buffer));
  if (It != Live_.end()) It->second.Kept = true;
}

std::vector<VOID*> Pool::Leaks() const {
  std::vector<VOID*> Result;
  for (auto& [Buffer, Block] : Live_)
    if (!Block.Kept) Result.push_back(Buffer);
  return Result;
}

// ---- Faults -------------------------------------------------------------------
void Faults::Fail(const std::string& Service, int Nth, EFI_STATUS Status, Asking Asked) {
  // Nth 0 fails every matching call; Nth n fails only the nth matching call, after which the rule
  // is spent.
  Rules_.push_back(Rule{Service, std::nullopt, Nth, 0, Status, false, Asked});
}

void Faults::FailGuid(const std::string& Service, const EFI_GUID& Guid, int Nth, EFI_STATUS Status, Asking Asked) {
  Rules_.push_back(Rule{Service, Guid, Nth, 0, Status, false, Asked});
}

// Every call is counted, whether or not a rule matches. Every matching rule counts the call even
// after an earlier rule has set Result, and the earliest rule wins. With Fail("X", 0, A) then
// Fail("X", 2, B), the second call returns A and B is spent. A rule that names a GUID never
// matches a call without one.
std::optional<EFI_STATUS> Faults::Check(const std::string& Service, const EFI_GUID* Guid) {
  ++Counts_[Service];
  std::optional<EFI_STATUS> Result;
  for (auto& R : Rules_) {
    if (R.Spent || R.Service != Service) continue;
    if (R.Guid && (Guid == nullptr || !(*R.Guid == *Guid))) continue;
    ++R.Seen;
    if (R.Nth == 0) {
      if (!Result) Result = R.Status;
    } else if (R.Seen == R.Nth) {
      R.Spent = true;
      if (!Result) Result = R.Status;
    }
  }
  return Result;
}

int Faults::Calls(const std::string& Service) const {
  auto It = Counts_.find(Service);
  return It == Counts_.end() ? 0 : It->second;
}

// Lists KMustBeAsked rules that no call ever matched.
std::vector<std::string> Faults::Unasked() const {
  std::vector<std::string> Result;
  for (const Rule& R : Rules_)
    if (R.Asked == KMustBeAsked && R.Seen == 0)
      Result.push_back(R.Guid ? R.Service + " naming " + GuidText(*R.Guid) : R.Service);
  return Result;
}

// ---- Platform -----------------------------------------------------------------
Platform::Platform() : Impl_(std::make_unique<Impl>(*this)) {
  if (CurrentPlatform != nullptr) throw std::logic_error("only one host platform may be live at a time");
  CurrentPlatform = this;
  Impl_->BuildTables();
}

// CurrentPlatform is cleared unconditionally.
Platform::~Platform() { CurrentPlatform = nullptr; }

Platform& Platform::Current() {
  // With no platform live, the process aborts instead of throwing.
  if (CurrentPlatform == nullptr) {
    std::fprintf(stderr, "host platform: a module ran with no platform live\n");
    std::abort();
  }
  return *CurrentPlatform;
}

EFI_HANDLE Platform::NewImageHandle() {
  // Image handles carry the loaded image protocol in firmware; a marker
  // protocol of our own stands in for it.
  static constexpr EFI_GUID HOST_IMAGE_GUID = {
      0x4F1B6C2A, 0x7E0D, 0x4C55, {0x9A, 0x31, 0x6E, 0x22, 0x8B, 0x10, 0xD4, 0x01}};
  static UINT8 Marker;
  // Handle starts null, so Install is asked for a fresh handle. Every image handle shares the one
  // Marker, so Find gives the same address for each.
  EFI_HANDLE Handle = nullptr;
  Install(&Handle, HOST_IMAGE_GUID, &Marker);
  return Handle;
}

EFI_STATUS Platform::Install(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface) {
  return Impl_->InstallProtocol(Handle, Guid, Interface);
}

EFI_STATUS Platform::Uninstall(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID* Interface) {
  return Impl_->UninstallProtocol(Handle, Guid, Interface);
}

// Handles are checked against Handles_ before any cast, so an unknown pointer is never
// dereferenced as a HandleRecord.
bool Platform::IsHandle(EFI_HANDLE Handle) const {
  for (auto& H : Handles_)
    if (H.get() == Handle) return true;
  return false;
}

HandleRecord* Platform::Record(EFI_HANDLE Handle) {
  return IsHandle(Handle) ? static_cast<HandleRecord*>(Handle) : nullptr;
}

VOID* Platform::Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const {
  if (!IsHandle(Handle)) return nullptr;
  for (auto& P : static_cast<HandleRecord*>(Handle)->Protocols)
    if (P.Guid == Guid) return P.Interface;
  return nullptr;
}

std::vector<EFI_HANDLE> Platform::HandlesWith(const EFI_GUID& Guid) const {
  std::vector<EFI_HANDLE> Result;
  for (auto& H : Handles_)
    for (auto& P : H->Protocols)
      if (P.Guid == Guid) Result.push_back(H.get());
  return Result;
}

std::vector<OpenRecord> Platform::Opens(EFI_HANDLE Handle, const EFI_GUID& Guid) const {
  if (!IsHandle(Handle)) return {};
  // Returns a copy of the open records of the first matching protocol.
  for (auto& P : static_cast<HandleRecord*>(Handle)->Protocols)
    if (P.Guid == Guid) return P.Opens;
  return {};
}

EFI_DEVICE_PATH_PROTOCOL* Platform::MakeDevicePath(const std::vector<std::vector<UINT8>>& Nodes) {
  auto Bytes = std::make_unique<std::vector<UINT8>>();
  for (auto& Node : Nodes) Bytes->insert(Bytes->end(), Node.begin(), Node.end());
  // Each node must carry its own header. The end node's length is 4, little-endian. The bytes live
  // in DevicePaths_ as long as the platform, and the inner vector never moves, so Path stays
  // valid.
  Bytes->insert(Bytes->end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  auto* Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes->data());
  DevicePaths_.push_back(std::move(Bytes));
  return Path;
}

// Closed events stay in Events_, so Event still finds them.
std::vector<const EventRecord*> Platform::OpenEvents() const {
  std::vector<const EventRecord*> Result;
  for (auto& E : Events_)
    if (!E->Closed) Result.push_back(E.get());
  return Result;
}

std::vector<const EventRecord*> Platform::Events() const {
  std::vector<const EventRecord*> Result;
  for (auto& E : Events_) Result.push_back(E.get());
  return Result;
}

const EventRecord* Platform::Event(EFI_EVENT Event) const {
  for (auto& E : Events_)
    if (E.get() == Event) return E.get();
  return nullptr;
}

void Platform::SignalGroup(const EFI_GUID& Group) { Impl_->SignalGroup(Group); }

// Interval 0 turns the timer off, since InterruptBoundary then returns at once.
void Platform::SetTimerInterrupt(UINT64 Interval, EFI_TPL Level, std::function<void()> Handler) {
  TimerInterval_ = Interval;
  TimerLevel_ = Level;
  TimerHandler_ = std::move(Handler);
  TimerCount_ = 0;
  TimerPending_ = false;
}

// Only boundaries of the kind InstructionBoundaries_ selects count. With Interval 3, the third
// boundary sets pending. While Tpl_ is at or above TimerLevel_, the interrupt waits and is taken
// at the first later boundary below it. The handler runs at TimerLevel_ and cannot nest.
void Platform::InterruptBoundary(bool Instructions) {
  if (TimerInterval_ == 0 || InTimerHandler_ || Instructions != InstructionBoundaries_) return;
  if (++TimerCount_ >= TimerInterval_) {
    TimerCount_ = 0;
    TimerPending_ = true;
  }
  if (!TimerPending_ || Tpl_ >= TimerLevel_) return;
  TimerPending_ = false;
  const EFI_TPL Saved = Tpl_;
  Tpl_ = TimerLevel_;
  InTimerHandler_ = true;
  ++TimerTaken_;
  TimerHandler_();
  InTimerHandler_ = false;
  Tpl_ = Saved;
}

void Platform::ImageUnloaded(const std::string& Name, std::function<bool(UINT64)> Contains) {
  // Interfaces outside the pool are checked by their address alone; pool interfaces also have
  // their words scanned.
  const auto Points = [&](const VOID* Pointer) { return Pointer != nullptr && Contains(reinterpret_cast<UINT64>(Pointer)); };
  for (auto& H : Handles_) {
    for (const ProtocolRecord& Protocol : H->Protocols) {
      const std::string What = "protocol " + GuidText(Protocol.Guid) + " stays installed after " + Name +
                               " was unloaded (its entry point failed)";
      if (Points(Protocol.Interface)) {
        ReportMisuse(What + ": its interface " + Hex(reinterpret_cast<UINT64>(Protocol.Interface)) +
                     " is in the unloaded image");
        continue;
      }
      // An interface in pool whose members lead into the image.
      const Pool::Block* Block = pool.Find(Protocol.Interface);
      if (Block == nullptr) continue;
      const auto* Words = static_cast<const UINT8*>(Protocol.Interface);
      // Only whole 8-byte words are scanned: for a 20-byte block, offsets 0 and 8, with bytes 16
      // to 19 unchecked. The first hit ends the scan for that protocol.
      for (UINTN Offset = 0; Offset + sizeof(UINT64) <= Block->Size; Offset += sizeof(UINT64)) {
        UINT64 Word;
        std::memcpy(&Word, Words + Offset, sizeof Word);
        if (Word != 0 && Contains(Word)) {
          ReportMisuse(What + ": its interface holds " + Hex(Word) + ", in the unloaded image, at offset " +
                       std::to_string(Offset));
          break;
        }
      }
    }
  }
  for (auto& E : Events_) {
    if (E->Closed) continue;
    if (Points(reinterpret_cast<const VOID*>(E->Notify)) || Points(E->Context))
      ReportMisuse("an event stays open after " + Name +
                   " was unloaded (its entry point failed): its notify function or context is in the unloaded "
                   "image, where a signal, a timer or a protocol notification would call");
  }
  // Recorded after the checks, so later calls into the range are refused by RefuseUnloadedCall.
  Unloaded_.emplace_back(Name, std::move(Contains));
}

std::string Platform::UnloadedImageAt(UINT64 Address) const {
  for (const auto& [Name, Contains] : Unloaded_)
    if (Contains(Address)) return Name;
  // The first recorded image containing Address wins; an empty name means none.
  return "";
}

bool RefuseUnloadedCall(UINT64 Function) {
  // With no live platform, nothing is refused.
  if (CurrentPlatform == nullptr) return false;
  const std::string Name = CurrentPlatform->UnloadedImageAt(Function);
  if (Name.empty()) return false;
  ReportMisuse("call of " + Hex(Function) + " in " + Name + ", which was unloaded when its entry point failed");
  return true;
}

void Platform::SetVariable(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                           std::vector<UINT8> Data) {
  // Keyed by name and GUID text; an existing variable is replaced whole.
  Variables_[{Name, GuidText(Guid)}] = Variable{Attributes, std::move(Data)};
}

void Platform::Impl::EraseVariable(const std::u16string& Name, const EFI_GUID& Guid) {
  P.Variables_.erase({Name, GuidText(Guid)});
}

std::vector<EFI_HANDLE> Platform::Impl::EveryHandle() const {
  std::vector<EFI_HANDLE> Result;
  for (auto& H : P.Handles_) Result.push_back(H.get());
  return Result;
}

const Variable* Platform::GetVariable(const std::u16string& Name, const EFI_GUID& Guid) const {
  auto It = Variables_.find({Name, GuidText(Guid)});
  return It == Variables_.end() ? nullptr : &It->second;
}

}  // namespace host
