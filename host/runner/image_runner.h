// ImageRunner: runs a shipped firmware image (.efi) on an emulated x86 CPU
// against the host platform: IA-32 protected mode for a PE32 image, long mode
// for a PE32+ one.
//
// Everything the image can reach is mapped at the same address on both
// sides (the image, a page of trap addresses, the records the host shows the
// image, a stack and a pool arena, all below 4 GiB), so a pointer means the
// same to the image and to the host. A slot of a record the host shows the
// image holds a trap address: the image's call stops the emulation there, the
// host service runs outside it with the arguments read in the image's
// convention (IA-32 cdecl, Microsoft x64), and the image resumes with the
// result. A host service that calls back into the image (a notify function)
// runs a fresh emulation below the paused frame.
//
// Port I/O, MMIO (a page with device registers on the bus) and CPUID
// executed by the image go to the platform's bus and CPU model, logged as
// the host build's accesses are. Any fault (an access
// outside mapped memory, a write to code, read-only data or an image running
// in place, an invalid instruction or exception, a slot the host does not
// implement, a callee that breaks the calling convention, a run past the
// instruction budget) stops the run, is recorded with the address, the
// instruction bytes and the calls that led there, and is reported as a
// platform misuse. Every address of code in the image such a report gives
// is followed by its function and source line, from the image's symbol file
// (host/runner/image_symbols.h), looked up when the report is made.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/pei_services.h"
#include "host/platform/call_module.h"
#include "host/platform/platform.h"
#include "host/runner/image_loader.h"

struct uc_struct;

namespace host {

class PeiServices;

struct ImageFault {
  std::string What;         // what happened, e.g. "write to the read-only image at 0x10000560"
  UINT64 Address;           // the instruction's address
  UINT64 Access;            // the address it reached for (memory faults), else 0
  std::string Instruction;  // its bytes, in hex
  std::string Calls;        // the calls that led there, outermost first
  // The instruction's function and source line ("" outside the image's
  // code, or for an image read from memory without a symbol source).
  std::string Source = {};
  std::string Text() const;
};

class ImageRunner : public ModuleCalls {
 public:
  enum class Placement {
    InPlace,  // at its link address, from a read-only flash region (the file is the image)
    Rebased,  // copied to LoadAddress with its base relocations applied
  };
  struct Options {
    Placement Where = Placement::Rebased;
    UINT64 LoadAddress = DEFAULT_LOAD_ADDRESS;
    // In place from a flash part holding more than the image (a firmware
    // volume): its bytes, mapped read-only at FlashBase. The image must lie
    // in it where its base says, already rebased for that place.
    std::vector<UINT8> Flash{};
    UINT64 FlashBase = 0;
    UINT64 InstructionBudget = 50'000'000;  // per call from the host
    // Hand the emulator on to the next runner of the same image at the same
    // place in this process instead of closing it: unmapped, its hooks
    // removed and its registers cleared, its translations of the image's
    // code kept; after a thousand runners it is closed and a new one made.
    // For a fuzz target that makes a runner per input, where setting up a
    // new emulator (under the address sanitizer) costs more than the input
    // itself.
    bool KeepEngine = false;
    // The image file whose symbol file describes the image (the PE image a
    // TE image was made from: the same addresses); by default the file the
    // runner read, none for an image handed over as bytes.
    std::string SymbolSource{};
  };

  static constexpr UINT64 DEFAULT_LOAD_ADDRESS = 0x50000000;
  // The pool region's size: what the platform's pool holds while a runner lives.
  static constexpr UINTN POOL_BYTES = 0x1000000;

  ImageRunner(Platform& Owner, const std::string& Path, const Options& Choice);
  ImageRunner(Platform& Owner, std::vector<UINT8> File, const Options& Choice);
  ~ImageRunner() override;
  ImageRunner(const ImageRunner&) = delete;
  ImageRunner& operator=(const ImageRunner&) = delete;

  static std::vector<UINT8> ReadFile(const std::string& Path);

  bool Is32Bit() const { return Image_.Machine == pe::MACHINE_IA32; }
  UINTN PointerSize() const { return Is32Bit() ? 4 : 8; }
  const pe::Image& Image() const { return Image_; }
  UINT64 Base() const { return Base_; }
  UINT64 EntryPoint() const { return Base_ + Image_.EntryRva; }
  bool InImage(UINT64 Address, UINT64 Size = 1) const;

  // ---- calls from the host into the image ----
  bool Owns(UINT64 Function) const override;
  UINT64 Call(UINT64 Function, const std::vector<UINT64>& Arguments, bool ReturnsStatus) override;

  // Instructions the image executed in the last call from the host (callbacks
  // it caused included), and in all calls so far.
  UINT64 LastCallInstructions() const { return LastCall_; }
  UINT64 TotalInstructions() const { return Executed_; }
  void SetInstructionBudget(UINT64 Budget) { Options_.InstructionBudget = Budget; }

  // What each call from the host into the image (a callback the image's
  // call of a host service caused included, with Depth 1 and more) used, in
  // the order the calls ended. StackBytes: the deepest the call's stack
  // reached below its caller's stack pointer, the return address included
  // (the stack below the entry frame is filled with kStackFill before each
  // call and scanned from its bottom after it: the lowest word not holding
  // the fill is the deepest written). PoolBytes: the most pool (the
  // platform's pool accounting) live during the call beyond what was live
  // when it began.
  struct CallUse {
    UINT64 Function;
    int Depth;
    UINT64 StackBytes;
    UINTN PoolBytes;
  };
  const std::vector<CallUse>& CallUses() const { return CallUses_; }
  static constexpr UINT64 STACK_FILL = 0x57AC'C0DE'57AC'C0DEull;

  // Faults so far; after one the image is not run again.
  const std::vector<ImageFault>& Faults() const { return Faults_; }

  // ---- where in the image ----
  // The function and source line of the code at Address ("Function
  // file:line", see ImageSymbols::Describe), or "" for an address that is
  // not in the image's code or an image without a symbol source.
  std::string SourceOf(UINT64 Address) const;
  const std::string& SymbolSource() const { return Options_.SymbolSource; }
  // While a host service the image called runs: the address that call
  // returns to (of the innermost such call); else 0.
  UINT64 CallSite() const { return Sites_.empty() ? 0 : Sites_.back(); }
  // The address the PEI service call logged at Index of the attached PEI
  // Foundation's calls (PeiServices::Calls) returns to, when the image made
  // it; else 0.
  UINT64 PeiCallSite(size_t Index) const;

  // ---- memory the image can see ----
  // Scratch memory for arguments the host passes (zeroed, guest-writable).
  VOID* Scratch(UINTN Size);
  // Whether the image can read (or write) Size bytes at Address.
  bool Visible(UINT64 Address, UINT64 Size) const;
  bool Writable(UINT64 Address, UINT64 Size) const;
  // Reads the Index-th pointer-sized slot of a record at the image's width.
  UINT64 ReadPointer(const VOID* Record, UINTN Index) const;

  // ---- the PEI Foundation, for an IA-32 PEIM ----
  // Shows Pei to the image: a 32-bit services table whose slots trap to the
  // host's, the services pointer in the four bytes below the IDT base, and
  // 32-bit layouts of the descriptors and PPIs that cross.
  void AttachPeiServices(PeiServices& Pei);

  // ---- the DXE services, for an x86-64 driver ----
  // Shows the platform's system table to the image: copies of it and of the
  // boot and runtime services tables whose slots trap to the host's.
  void AttachSystemTable(Platform& Owner);

  // ---- pointers across the boundary ----
  // The image's view of a host value (a host record's twin, a host copy's
  // original) and the host's view of an image value; others pass unchanged.
  UINT64 ToGuest(UINT64 HostValue);
  UINT64 ToHost(UINT64 GuestValue) const;

  // ---- building blocks for the records shown to the image ----
  struct TrapContext {
    ImageRunner& Runner;
    UINT64 Arg(unsigned Index) const;  // in the image's convention, zero-extended
  };
  using TrapHandler = std::function<UINT64(TrapContext&)>;
  // Calls a host function with the trapped call's first ten arguments, each
  // widened to 64 bits and seen from the host (ToHost).
  static UINT64 CallHost(UINT64 Function, TrapContext& C);
  UINT64 AddTrap(const std::string& Name, TrapHandler Handler);
  // A host record the image reads through its own copy: which 8-byte slots
  // are member functions ('f', trapping to the host's; 'o' for one that
  // hands out an interface shown through Nested in its second argument),
  // pointers to records ('r', shown through Nested) and values ('v'); all
  // slots are functions when Slots is null, and bytes past the letters are
  // values. Size 0 is a device path, copied up to its end node. The copies
  // follow the host's records: they are brought up to date before every
  // call from the host and after every host service, so a record shown to
  // the image must live as long as the runner.
  struct RecordLayout {
    const char* Name;
    UINTN Size;
    const char* Slots;
    const RecordLayout* Nested;
  };
  UINT64 RecordView(UINT64 Host, const RecordLayout& Layout);
  // The image's view of a host interface of protocol Guid: a copy through
  // the protocol's layout for the host protocols an image calls, else
  // ToGuest.
  UINT64 ProtocolView(const EFI_GUID& Guid, UINT64 Interface);
  void SyncViews();

  // Guest-read-only memory for records the host shows the image.
  UINT64 AllocateRecord(UINTN Size);
  void Pair(UINT64 HostValue, UINT64 GuestValue);
  // Reports a misuse by the image and stops it (after the current service).
  void Refuse(const std::string& What);
  UINT32 Read32(UINT64 Address) const;
  void Write32(UINT64 Address, UINT32 Value);
  // Writes into a record the host shows the image (read-only to the image).
  void Write32Record(UINT64 Address, UINT32 Value);
  static UINT32 Status32(EFI_STATUS Status);
  static EFI_STATUS Status64(UINT32 Status);

  // The runner whose image is running, for the hooks.
  struct Engine;

 private:
  friend struct Engine;
  struct Region {
    UINT64 Base;
    UINT64 Size;
    UINT32 GuestProtection;  // UC_PROT_*
    VOID* Host;
  };
  struct Trap {
    std::string Name;
    TrapHandler Handler;
  };

  void MapRegion(UINT64 Base, UINT64 Size, UINT32 Protection);
  void LoadImage();
  void Release();
  void InstallHooks();
  void Fault(const std::string& What, UINT64 Address, UINT64 Access = 0);
  std::string DescribeAddress(UINT64 Address) const;
  UINT64 ReadRegister(int Register) const;
  UINT64 Pc() const;
  void WriteRegister(int Register, UINT64 Value);
  UINT64 RunUntilReturn(UINT64 Function, const std::vector<UINT64>& Arguments);
  bool ServeTrap(size_t Index);
  // Carries out the HLT or RDTSC/RDTSCP the emulation stopped before, on the
  // platform's clock (Cpu::Halt, Cpu::TimeStampCounter), and steps past it.
  bool ServeClockInstruction(bool Halt);
  // A 32-bit twin of a PPI the host installed, or 0 for a PPI without one.
  UINT64 PpiTwin(const EFI_GUID& Guid, VOID* HostPpi);
  UINT64 ServiceTable(const VOID* Host, size_t Size, const char* const* Names, size_t Count, const std::string& Table);

  Platform& P_;
  Options Options_;
  pe::Image Image_;
  UINT64 Base_ = 0;
  uc_struct* Uc_ = nullptr;
  std::vector<Region> Regions_;
  UINT64 RecordNext_ = 0;
  std::deque<Trap> Traps_;  // a deque: a service may add traps while its own runs
  std::map<UINT64, UINT64> HostToGuest_;
  std::map<UINT64, UINT64> GuestToHost_;
  std::vector<ImageFault> Faults_;
  // The calls that led to the code running: a service the image called, or
  // (Function not 0) a call from the host, described only when a fault is
  // reported.
  struct Link {
    std::string Name;
    UINT64 Function = 0;
  };
  std::vector<Link> CallChain_;
  std::string CallChainText() const;
  std::vector<UINT64> Sites_;              // return addresses of the service calls being served
  std::map<size_t, UINT64> PeiCallSites_;  // by index of the PEI Foundation's call log
  UINT64 Executed_ = 0;
  UINT64 Current_ = 0;  // the instruction being executed
  UINT64 LastCall_ = 0;
  UINT64 CallStart_ = 0;
  int Depth_ = 0;
  bool Broken_ = false;
  // What stopped the emulation.
  enum class Stop { None, Trap, Return, Fault, Halt, TimeStampCounter } Stop_ = Stop::None;
  size_t StopTrap_ = 0;
  std::unique_ptr<Pool::Arena> Arena_;
  struct MmioPage {
    ImageRunner* Runner;
    UINT64 Base;
  };
  std::deque<MmioPage> MmioPages_;
  std::vector<size_t> Hooks_;  // every hook added (uc_hook), removed before a kept emulator is handed on
  unsigned UcRuns_ = 0;        // runners the emulator served before this one (KeepEngine)
  PeiServices* Pei_ = nullptr;
  // Host copies of the descriptors the image hands the PEI Foundation.
  std::deque<EFI_PEI_PPI_DESCRIPTOR> PpiCopies_;
  std::deque<EFI_PEI_NOTIFY_DESCRIPTOR> NotifyCopies_;
  std::function<UINT64(UINT64)> TwinFactory_;
  // The protocols shown through a view, whose records follow the host's.
  struct View {
    UINT64 Host;
    UINT64 Twin;
    const RecordLayout* Layout;
  };
  std::vector<View> Views_;
  void SyncView(UINT64 Host, UINT64 Twin, const RecordLayout& Layout);
  ModuleCalls* PreviousCalls_ = nullptr;

  // Stack and pool per call (CallUses).
  std::vector<CallUse> CallUses_;
  UINT64 StackClean_ = 0;          // every word below it, down to the stack's bottom, holds kStackFill
  std::vector<UINT64> StackLows_;  // per call in progress, the lowest stack address it wrote, so far
  UINT64 LastStackBytes_ = 0;      // of the call RunUntilReturn ran last
  UINT64 ScanStack();              // the lowest stack address not holding the fill (updates StackClean_)

  // Coverage marks (host/runner/image_coverage.h), while recording: one byte
  // per byte of the image, for the run MarksRun_; empty when not recording
  // or the image names no symbol file.
  std::vector<UINT8> Marks_;
  std::string MarksImage_;
  std::string MarksRun_;
  UINT64 BranchNext_ = 0;  // the conditional branch that just ran: where it falls through to (0: none)
  UINT64 BranchTarget_ = 0;
  UINT32 BranchRva_ = 0;
  void Mark(UINT64 Address);
  void FlushMarks();
};

}  // namespace host
