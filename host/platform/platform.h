// The host platform: a strict stand-in for the firmware services and the
// board's buses, on which the modules run and are tested on Linux.
//
// One Platform is live at a time (Platform::Current()); the service
// functions in the tables it hands out work on it. Everything a module does
// through it is checked: pool misuse, protocol misuse, memory accesses no
// device claims and calls to services the host does not implement are
// reported as misuses, which fail the test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firmware/hardware_access.h"
#include "firmware/system_table.h"
#include "host/platform/page_memory.h"
#include "text/record_text.h"

namespace host {

// ---- Misuse reports ---------------------------------------------------------
// Appends to the current platform's misuse list (and prints it). Tests that
// provoke misuse on purpose inspect and clear the list; PlatformTest fails
// any scenario that leaves one behind.
void ReportMisuse(const std::string& What);

// ---- Pool ---------------------------------------------------------------------
class Pool {
 public:
  struct Block {
    UINTN Size;
    UINT32 Type;  // EFI_MEMORY_TYPE
    bool Kept;    // kept by a module for the rest of the boot: not a leak
    bool FromArena = false;
    UINTN Offset = 0;  // bytes from the aligned start the memory was taken at
  };

  // Memory an image on the emulated CPU can see (the image runner's arena,
  // PoolArena). While one is in use, blocks come from it and go back to it
  // (Release), guard bytes included; the arena owns that memory.
  class Arena {
   public:
    virtual ~Arena() = default;
    // Null when the arena has no room for Size more bytes.
    virtual VOID* Allocate(UINTN Size) = 0;
    // A block Allocate gave for Size bytes, freed; an arena that never
    // hands memory out again ignores it.
    virtual void Release(VOID* Block, UINTN Size) {}
    // Bytes the arena holds in all.
    virtual UINTN Size() const = 0;
  };
  void UseArena(Arena* Source) { Arena_ = Source; }

  // What the platform's memory holds: the most bytes live at once (a block
  // of 0 bytes counts as 1), the arena's size while one is in use. A
  // request beyond what is left gets no block, as firmware's pool answers
  // EFI_OUT_OF_RESOURCES; nothing is allocated or filled for it.
  static constexpr UINTN DEFAULT_CAPACITY = UINTN{1} << 30;
  void SetCapacity(UINTN Bytes) { Capacity_ = Bytes; }
  UINTN Capacity() const { return Arena_ != nullptr ? Arena_->Size() : Capacity_; }
  UINTN LiveBytes() const { return LiveBytes_; }
  // The most bytes live at once since SetPeakBytes (the image runner's
  // measure of each call's pool).
  UINTN PeakBytes() const { return PeakBytes_; }
  void SetPeakBytes(UINTN Bytes) { PeakBytes_ = Bytes; }

  ~Pool();
  // A tracked block, filled with FILL so reads of unwritten memory show;
  // null when the pool cannot hold Size more bytes (see Capacity).
  // Offset, below 16, places the block that many bytes past the pool's
  // usual 16-byte alignment: how a service that hands out pool memory of
  // its own may place it (a volume returning a section at an odd address).
  VOID* Allocate(UINTN Size, UINT32 Type, UINTN Offset = 0);
  // Refuses (and reports) a pointer it never gave out, or one already freed.
  bool Free(VOID* Buffer);
  bool Owns(const VOID* Buffer) const { return Live_.count(const_cast<VOID*>(Buffer)) != 0; }
  const Block* Find(const VOID* Buffer) const;
  // Marks a block the module keeps for good, so the leak check skips it.
  void Keep(const VOID* Buffer);
  // Blocks still allocated and not kept.
  std::vector<VOID*> Leaks() const;
  // Checks the guard bytes of every live block of the arena in use, kept
  // ones included (a block a module keeps for good is never freed, so Free
  // never checks it): each overrun found is reported as a misuse.
  void CheckGuards() const;
  size_t LiveCount() const { return Live_.size(); }
  size_t AllocationCount() const { return Allocations_; }

  static constexpr UINT8 FILL = 0xAF;
  // Bytes after each block taken from an arena, filled with GUARD_FILL and
  // checked when the block is freed: a shipped image on the emulated CPU has
  // no address sanitizer, so a write past the end of its block would
  // otherwise go unseen (the host build's blocks have the sanitizer's).
  static constexpr UINTN GUARD_BYTES = 64;
  static constexpr UINT8 GUARD_FILL = 0xFD;

 private:
  // Reports a write past the end of an arena block; true when its guard is intact.
  static bool GuardIntact(const VOID* Buffer, const Block& B);
  std::map<VOID*, Block> Live_;
  std::set<VOID*> Freed_;
  size_t Allocations_ = 0;
  Arena* Arena_ = nullptr;
  UINTN Capacity_ = DEFAULT_CAPACITY;
  UINTN LiveBytes_ = 0;
  UINTN PeakBytes_ = 0;
};

// ---- Fault injection --------------------------------------------------------
// Services are named as in the UEFI/PI tables ("AllocatePool",
// "LocateProtocol", "InstallMultipleProtocolInterfaces", ...); device models
// use their own names ("Blt", "StringToImage", ...). Calls are counted per
// name from the moment a rule is set.
//
// A rule that no call ever matches injects nothing, and the test that set
// it proves nothing: the name is misspelt, the service renamed, or the GUID
// never asked for. PlatformTest fails a test that ends with such a rule
// (Unasked), unless the rule was set with kMayStayUnasked.
class Faults {
 public:
  enum Asking {
    KMustBeAsked,     // the test fails if no call matches the rule
    KMayStayUnasked,  // the rule is a fallback the scenario may not reach
  };
  // The Nth matching call (1 = the next one) returns Status; Nth 0 = every call.
  void Fail(const std::string& Service, int Nth, EFI_STATUS Status, Asking Asked = KMustBeAsked);
  // As Fail, counting only calls that name Guid (locate, install, open, ...).
  void FailGuid(const std::string& Service, const EFI_GUID& Guid, int Nth, EFI_STATUS Status,
                Asking Asked = KMustBeAsked);
  void Clear() { Rules_.clear(); }
  // Called by every service on entry: the injected status, if this call fails.
  std::optional<EFI_STATUS> Check(const std::string& Service, const EFI_GUID* Guid = nullptr);
  // Calls seen per service name since the platform was made.
  int Calls(const std::string& Service) const;
  // Every service name called so far, with its count.
  const std::map<std::string, int>& CallCounts() const { return Counts_; }
  // The rules set with kMustBeAsked that no call has matched yet, each as
  // its service name (and GUID, for FailGuid).
  std::vector<std::string> Unasked() const;

 private:
  struct Rule {
    std::string Service;
    std::optional<EFI_GUID> Guid;
    int Nth;
    int Seen;
    EFI_STATUS Status;
    bool Spent;
    Asking Asked;
  };
  std::vector<Rule> Rules_;
  std::map<std::string, int> Counts_;
};

// ---- Handle database ----------------------------------------------------------
struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 Count;
};

struct ProtocolRecord {
  EFI_GUID Guid;
  VOID* Interface;
  std::vector<OpenRecord> Opens;
};

struct HandleRecord {
  std::vector<ProtocolRecord> Protocols;  // in installation order
};

// ---- Events -------------------------------------------------------------------
struct EventRecord {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID* Context;
  std::optional<EFI_GUID> Group;
  bool Signaled = false;
  int NotifyCount = 0;  // times its notify function has run
  bool Closed = false;
};

// ---- The machine bus ------------------------------------------------------------
enum class AccessKind { IoRead, IoWrite, MmioRead, MmioWrite, Cpuid };

struct Access {
  AccessKind Kind;
  UINT64 Address;  // port, physical address, or CPUID leaf
  unsigned Width;  // bytes
  UINT32 Value;    // value read or written (EAX for CPUID)
  bool Claimed;    // false: no device answered (reads return all ones; for MMIO also a misuse)
  bool operator==(const Access&) const = default;
  // "io write 0xCF8 (4) <- 0x80000010", "mmio read 0xFED1F000 (4) -> 0x1
  // unclaimed", "cpuid 0x1 (4) -> 0x306F2".
  std::string Text() const;
};

// A device model on the bus. Addresses are the absolute port or physical address.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) = 0;
  virtual void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) = 0;
};

// For device models whose registers are one byte wide: an access of any
// other width is a misuse naming the device.
void CheckByteWide(const char* Device, UINT64 Port, unsigned Width);

// Every access is logged. One that no device claims reads all ones; for an
// MMIO access (read or write) it is also reported as a misuse, while an I/O
// port nobody claims is only logged.
class Bus {
 public:
  // Claims are exclusive: overlapping claims are a test-setup error (throws).
  void ClaimIo(UINT16 First, UINT32 Count, BusDevice* Device);
  void ClaimMmio(UINT64 Base, UINT64 Size, BusDevice* Device);
  void Release(BusDevice* Device);

  // Whether a device claims the port (I/O kinds) or physical address.
  bool Claimed(AccessKind Kind, UINT64 Address) const {
    return Owner(Kind == AccessKind::IoRead || Kind == AccessKind::IoWrite, Address) != nullptr;
  }

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width);
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value);

  // CPUID executions are logged with the bus traffic, so a test sees where
  // in the sequence they ran.
  void LogCpuid(UINT32 Leaf, UINT32 Eax);

  // Every access in order, CPUID included.
  const std::vector<Access>& Log() const { return Log_; }
  void ClearLog() { Log_.clear(); }
  std::vector<Access> AccessesTo(AccessKind Kind, UINT64 Address) const;
  std::vector<Access> Unclaimed() const;

 private:
  struct Claim {
    bool Io;
    UINT64 Base;
    UINT64 Size;
    BusDevice* Device;
  };
  BusDevice* Owner(bool Io, UINT64 Address) const;
  std::vector<Claim> Claims_;
  std::vector<Access> Log_;
};

// The processor as the modules see it: CPUID leaves and the IDT base.
struct Cpu {
  std::map<UINT32, CPUID_REGISTERS> Leaves;  // missing leaves read as zeros
  UINTN IdtBase = 0;
  // What the time-stamp counter reads (RDTSC, RDTSCP) and what HLT does
  // (waits for the next interrupt), both set by a clock
  // (VirtualClock::Install). Without one, an image's RDTSC or HLT is a misuse.
  std::function<UINT64()> TimeStampCounter;
  std::function<void()> Halt;
};

// ---- Variables ----------------------------------------------------------------------
struct Variable {
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

// ---- The platform ---------------------------------------------------------------------
class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& Current();

  EFI_SYSTEM_TABLE* SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &RuntimeServices_; }

  // A new image handle for a module about to be loaded.
  EFI_HANDLE NewImageHandle();

  // -- handle database, for tests and device models --
  // Installs like InstallProtocolInterface (with notifications); *Handle
  // null makes a new handle.
  EFI_STATUS Install(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID* Interface);
  VOID* Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) const;
  std::vector<OpenRecord> Opens(EFI_HANDLE Handle, const EFI_GUID& Guid) const;
  bool IsHandle(EFI_HANDLE Handle) const;
  size_t HandleCount() const { return Handles_.size(); }
  HandleRecord* Record(EFI_HANDLE Handle);
  // A device path made of the given nodes (each a full node, header
  // included), ended by an end node. Owned by the platform.
  EFI_DEVICE_PATH_PROTOCOL* MakeDevicePath(const std::vector<std::vector<UINT8>>& Nodes);

  // -- events --
  std::vector<const EventRecord*> OpenEvents() const;
  // Every event made so far, closed ones included, in creation order.
  std::vector<const EventRecord*> Events() const;
  const EventRecord* Event(EFI_EVENT Event) const;
  // Signals every event of a group, as the firmware does for ReadyToBoot.
  void SignalGroup(const EFI_GUID& Group);
  EFI_TPL CurrentTpl() const { return Tpl_; }

  // -- a timer that interrupts --
  // A periodic timer interrupt whose handler is host code (a model driver's
  // timer event, reading its device through the bus) run at Level. It comes
  // where a real CPU could take the tick: on the image at every Interval-th
  // instruction boundary, on the host build at every Interval-th hardware
  // access the module makes; a tick that comes while the TPL is at or above
  // Level is held pending and taken at the first boundary after the TPL has
  // fallen below it. Interval 0 stops the timer.
  void SetTimerInterrupt(UINT64 Interval, EFI_TPL Level, std::function<void()> Handler);
  bool TimerInterruptArmed() const { return TimerInterval_ != 0; }
  size_t TimerInterruptsTaken() const { return TimerTaken_; }
  // A boundary where the tick may come. Instructions is true for the image
  // runner's instruction boundaries; while a runner says it counts them
  // (CountInstructionBoundaries), the hardware accesses it carries out for
  // its image are not boundaries of their own.
  void InterruptBoundary(bool Instructions);
  void CountInstructionBoundaries(bool On) { InstructionBoundaries_ = On; }

  // -- images unloaded --
  // Firmware unloads an image whose entry point returned an error: from
  // then on its code and data are gone. Contains tells whether an address
  // lies in the image (its range on the emulated CPU, or the module's
  // sections in the host build, InHostModule). Every protocol interface
  // still installed that lies in the image or is a pool block holding a
  // pointer into it, and every open event whose notify function or context
  // lies in it (a protocol-notify registration included), is reported as a
  // misuse now; any later call into the image is refused as one
  // (RefuseUnloadedCall).
  void ImageUnloaded(const std::string& Name, std::function<bool(UINT64)> Contains);
  // The name of the unloaded image Address lies in, or "".
  std::string UnloadedImageAt(UINT64 Address) const;

  // -- variables --
  void SetVariable(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes, std::vector<UINT8> Data);
  const Variable* GetVariable(const std::u16string& Name, const EFI_GUID& Guid) const;

  // Misuses reported so far (see ReportMisuse).
  std::vector<std::string>& Misuses() { return Misuses_; }

  Pool pool;
  // Memory by pages; empty until a board (the image runner) gives it ranges.
  PageMemory pages;
  Faults faults;
  Bus bus;
  Cpu cpu;

  // ---- implementation, used by the service functions ----
  struct Impl;
  Impl& Internals() { return *Impl_; }

 private:
  friend struct Impl;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::vector<std::unique_ptr<HandleRecord>> Handles_;  // in creation order
  std::vector<std::unique_ptr<EventRecord>> Events_;
  std::map<std::pair<std::u16string, std::string>, Variable> Variables_;
  std::vector<std::unique_ptr<std::vector<UINT8>>> DevicePaths_;
  std::vector<std::string> Misuses_;
  std::vector<std::pair<std::string, std::function<bool(UINT64)>>> Unloaded_;
  UINT64 TimerInterval_ = 0;
  EFI_TPL TimerLevel_ = TPL_HIGH_LEVEL;
  std::function<void()> TimerHandler_;
  UINT64 TimerCount_ = 0;
  bool TimerPending_ = false;
  bool InTimerHandler_ = false;
  size_t TimerTaken_ = 0;
  bool InstructionBoundaries_ = false;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  std::unique_ptr<Impl> Impl_;
};

// Puts the module linked into this test program back into its just-loaded
// state: every MODULE_STATE global gets its load-time value again.
void ResetModuleState();
// Whether Address lies in the code or data of the module linked into this
// test program (false in a program without one).
bool InHostModule(UINT64 Address);

// The text forms every record of the platform shows (text/record_text.h).
using text::GuidText;
using text::Hex;
using text::StatusText;

}  // namespace host
