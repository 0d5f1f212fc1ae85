// The image runner's core: memory shared with the emulated CPU, loading,
// the hooks (traps, bus, permissions, budget) and calls in both directions.
#include "host/runner/image_runner.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "firmware/hardware_access.h"
#include "host/platform/pei_services.h"
#include "host/platform/pool_arena.h"
#include "host/runner/image_coverage.h"
#include "host/runner/image_symbols.h"

namespace host {

namespace {

// The fixed places of what the host shows the image, below 4 GiB so that an
// IA-32 image reaches them too. Unmapped gaps between them catch runs off
// their ends; nothing is mapped at page 0, so null pointers fault.
constexpr UINT64 TRAP_BASE = 0x40000000;  // trap 0 is the return to the host
constexpr UINT64 TRAP_SIZE = 0x10000;
constexpr UINT64 TRAP_STRIDE = 16;
constexpr UINT64 RECORD_BASE = 0x40100000;
constexpr UINT64 RECORD_SIZE = 0x100000;
constexpr UINT64 STACK_BASE = 0x40300000;
constexpr UINT64 STACK_SIZE = 0x100000;
constexpr UINT64 POOL_BASE = 0x41000000;
constexpr UINT64 POOL_SIZE = ImageRunner::POOL_BYTES;
// Conventional memory for the platform's AllocatePages, reached only by
// page allocations (the pool keeps its own region).
constexpr UINT64 PAGES_BASE = 0x60000000;
constexpr UINT64 PAGES_SIZE = 0x4000000;
constexpr UINT64 PAGE = 0x1000;
constexpr UINT64 EXIT_ADDRESS = TRAP_BASE;

// Values the callee-saved registers hold across a call into the image, and
// the volatile ones after a host service returns to it. No byte of a
// callee-saved mark is 0, so a callee that writes any byte of a saved
// register's slot, even a 0, is caught.
constexpr UINT64 CALLEE_SAVED_MARK64 = 0x5AFE5AFE5AFE5A10;
constexpr UINT64 CALLEE_SAVED_MARK32 = 0x5AFE5A10;
constexpr UINT64 VOLATILE_MARK = 0xDEAD0000;

constexpr UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

const int CALLEE_SAVED32[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
const char* const CALLEE_SAVED32_NAMES[] = {"EBX", "ESI", "EDI", "EBP"};
const int CALLEE_SAVED64[] = {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RDI, UC_X86_REG_RSI,
                              UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
const char* const CALLEE_SAVED64_NAMES[] = {"RBX", "RBP", "RDI", "RSI", "R12", "R13", "R14", "R15"};
// The Microsoft x64 convention also has the callee keep XMM6-XMM15.
const int CALLEE_SAVED_XMM[] = {UC_X86_REG_XMM6,  UC_X86_REG_XMM7,  UC_X86_REG_XMM8,  UC_X86_REG_XMM9,
                               UC_X86_REG_XMM10, UC_X86_REG_XMM11, UC_X86_REG_XMM12, UC_X86_REG_XMM13,
                               UC_X86_REG_XMM14, UC_X86_REG_XMM15};
constexpr UINT64 CALLEE_SAVED_XMM_MARK = 0x5AFE'5AFE'5AFE'5A20ull;
const int VOLATILE32[] = {UC_X86_REG_ECX, UC_X86_REG_EDX};
const int VOLATILE64[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                           UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11};
const int SAVED32[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                        UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
const int SAVED64[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX,   UC_X86_REG_RDX, UC_X86_REG_RSI,
                        UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,   UC_X86_REG_R8,  UC_X86_REG_R9,
                        UC_X86_REG_R10, UC_X86_REG_R11, UC_X86_REG_R12,   UC_X86_REG_R13, UC_X86_REG_R14,
                        UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_EFLAGS};

// The emulator a runner with Options::KeepEngine left for the next one, per
// width, with the image and place it ran: its translations of that code are
// kept, so it goes only to a runner of the same image at the same place.
struct KeptEmulator {
  uc_engine* Uc = nullptr;
  std::vector<UINT8> File;
  UINT64 Base = 0;
  unsigned Runs = 0;
};
// An emulator handed on tens of thousands of times crashed inside the
// emulator library (a translated block chained to one no longer there); it
// is retired, and a new one started, after this many runners.
constexpr unsigned KEPT_EMULATOR_RUNS = 1000;
KeptEmulator& KeptEngine(bool Is32Bit) {
  static KeptEmulator Kept[2];
  return Kept[Is32Bit ? 1 : 0];
}

// Freed pool blocks wait in a quarantine of this many bytes before they are
// handed out again (host/platform/pool_arena.h): an eighth of the region.
constexpr UINT64 POOL_QUARANTINE = POOL_SIZE / 8;

}  // namespace

std::string ImageFault::Text() const {
  // A source is named as "in Function file:line"; a reason there is none
  // stands beside the bare address.
  const std::string Where = Source.empty()                       ? ""
                            : Source.rfind("no symbols", 0) == 0 ? " (" + Source + ")"
                                                                 : " in " + Source;
  return "image fault: " + What + "; instruction at " + Hex(Address) + Where + " (" + Instruction + ")" +
         (Calls.empty() ? std::string() : "; reached through " + Calls);
}

// ---- hooks ------------------------------------------------------------------------
struct ImageRunner::Engine {
  static ImageRunner& Of(void* User) { return *static_cast<ImageRunner*>(User); }

  static void OnCode(uc_engine* Uc, uint64_t Address, uint32_t Size, void* User) {
    ImageRunner& R = Of(User);
    if (Address >= TRAP_BASE && Address < TRAP_BASE + TRAP_SIZE) {
      const size_t Index = (Address - TRAP_BASE) / TRAP_STRIDE;
      R.Stop_ = Index == 0 ? Stop::Return : Stop::Trap;
      R.StopTrap_ = Index;
      uc_emu_stop(Uc);
      return;
    }
    R.Current_ = Address;
    ++R.Executed_;
    if (R.P_.TimerInterruptArmed()) R.P_.InterruptBoundary(true);
    if (R.Executed_ - R.CallStart_ > R.Options_.InstructionBudget) {
      R.Fault("ran past the budget of " + std::to_string(R.Options_.InstructionBudget) + " instructions", Address);
      return;
    }
    if (R.InImage(Address)) {
      const pe::Section* S = R.Image_.SectionAt(static_cast<UINT32>(Address - R.Base_));
      if (S == nullptr || !S->Execute) {
        R.Fault("execution of data at " + R.DescribeAddress(Address), Address);
        return;
      }
      if (!R.Marks_.empty()) R.Mark(Address);
    }
    // HLT and the time-stamp counter belong to the platform's clock: the
    // emulation stops before them and the host carries them out. Code in a
    // region the runner mapped is at the same address in this process, so
    // its bytes are read here directly.
    if (Size > 3) return;
    // The image's own code is read without looking for its region (this
    // runs for every instruction).
    const bool Mapped = R.InImage(Address, Size) || std::any_of(R.Regions_.begin(), R.Regions_.end(), [&](const Region& M) {
                          return Address >= M.Base && Address + Size <= M.Base + M.Size;
                        });
    if (!Mapped) return;
    const auto* Code = reinterpret_cast<const UINT8*>(Address);
    if ((Size == 1 && Code[0] == 0xF4) || (Size == 2 && Code[0] == 0x0F && Code[1] == 0x31) ||
        (Size == 3 && Code[0] == 0x0F && Code[1] == 0x01 && Code[2] == 0xF9)) {
      R.Stop_ = Size == 1 ? Stop::Halt : Stop::TimeStampCounter;
      uc_emu_stop(Uc);
    }
  }

  static void OnImageWrite(uc_engine* Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t Value, void* User) {
    ImageRunner& R = Of(User);
    const pe::Section* S = R.Image_.SectionAt(static_cast<UINT32>(Address - R.Base_));
    if (R.Options_.Where == Placement::InPlace || S == nullptr || !S->Write)
      R.Fault("write of " + std::to_string(Size) + " byte(s) to " + R.DescribeAddress(Address), R.Pc(), Address);
  }

  static bool OnInvalidMemory(uc_engine* Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t Value, void* User) {
    ImageRunner& R = Of(User);
    if (MapDevicePage(R, Type, Address)) return true;
    const char* Kind = "access";
    switch (Type) {
      case UC_MEM_READ_UNMAPPED:
        Kind = "read of unmapped memory";
        break;
      case UC_MEM_WRITE_UNMAPPED:
        Kind = "write to unmapped memory";
        break;
      case UC_MEM_FETCH_UNMAPPED:
        Kind = "execution at unmapped memory";
        break;
      case UC_MEM_WRITE_PROT:
        Kind = "write to read-only memory";
        break;
      case UC_MEM_READ_PROT:
        Kind = "read of unreadable memory";
        break;
      case UC_MEM_FETCH_PROT:
        Kind = "execution of non-executable memory";
        break;
      default:
        break;
    }
    if (Type == UC_MEM_FETCH_UNMAPPED || Type == UC_MEM_FETCH_PROT) {
      // Nothing runs at the target: the fault is the call or jump that
      // went there (a call through a null slot lands at 0).
      R.Fault(std::string(Kind) + " at " + R.DescribeAddress(Address) + ", reached by a call or jump from " +
                  R.DescribeAddress(R.Current_),
              R.Current_, Address);
      return false;
    }
    R.Fault(std::string(Kind) + " at " + R.DescribeAddress(Address) + " (" + std::to_string(Size) + " byte(s))", R.Pc(),
            Address);
    return false;
  }

  // A page with device registers on the bus is mapped as MMIO on first
  // touch; accesses in it go to the bus as the host build's MMIO calls do.
  static bool MapDevicePage(ImageRunner& R, uc_mem_type Type, UINT64 Address) {
    if (Type != UC_MEM_READ_UNMAPPED && Type != UC_MEM_WRITE_UNMAPPED) return false;
    const UINT64 Page = Address & ~(PAGE - 1);
    bool Device = false;
    for (UINT64 A = Page; A < Page + PAGE && !Device; ++A) Device = R.P_.bus.Claimed(AccessKind::MmioRead, A);
    if (!Device) return false;
    R.MmioPages_.push_back(MmioPage{&R, Page});
    if (uc_mmio_map(R.Uc_, Page, PAGE, OnMmioRead, &R.MmioPages_.back(), OnMmioWrite, &R.MmioPages_.back()) !=
        UC_ERR_OK)
      return false;
    // The emulator hands an 8-byte access to the register callbacks as two
    // of 4 bytes; the access's own width is seen here, before that.
    uc_hook Hook;
    if (uc_hook_add(R.Uc_, &Hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnDeviceAccess), &R,
                    Page, Page + PAGE - 1) != UC_ERR_OK)
      return false;
    R.Hooks_.push_back(Hook);
    return true;
  }

  static void OnDeviceAccess(uc_engine* Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t Value, void* User) {
    ImageRunner& R = Of(User);
    if (Size == 1 || Size == 2 || Size == 4) return;
    R.Fault(WidthMisuse(Type == UC_MEM_WRITE ? "write" : "read", static_cast<unsigned>(Size), Address), R.Current_,
            Address);
  }

  // The bus, like the hardware access interface the modules are written
  // against, carries register accesses of 1, 2 and 4 bytes.
  static std::string WidthMisuse(const char* Kind, unsigned Size, UINT64 Address) {
    return std::to_string(Size) + "-byte " + Kind + " of device registers at " + Hex(Address) +
           ": device registers are accessed 1, 2 or 4 bytes at a time (MmioRead8/16/32, MmioWrite8/16/32)";
  }

  static uint64_t OnMmioRead(uc_engine* Uc, uint64_t Offset, unsigned Size, void* User) {
    const MmioPage& P = *static_cast<MmioPage*>(User);
    const UINTN Address = P.Base + Offset;
    if (P.Runner->Broken_) return 0;
    switch (Size) {
      case 1:
        return MmioRead8(Address);
      case 2:
        return MmioRead16(Address);
      case 4:
        return MmioRead32(Address);
      default:
        P.Runner->Fault(WidthMisuse("read", Size, Address), P.Runner->Current_, Address);
        return 0;
    }
  }

  static void OnMmioWrite(uc_engine* Uc, uint64_t Offset, unsigned Size, uint64_t Value, void* User) {
    const MmioPage& P = *static_cast<MmioPage*>(User);
    const UINTN Address = P.Base + Offset;
    if (P.Runner->Broken_) return;
    switch (Size) {
      case 1:
        MmioWrite8(Address, static_cast<UINT8>(Value));
        break;
      case 2:
        MmioWrite16(Address, static_cast<UINT16>(Value));
        break;
      case 4:
        MmioWrite32(Address, static_cast<UINT32>(Value));
        break;
      default:
        P.Runner->Fault(WidthMisuse("write", Size, Address), P.Runner->Current_, Address);
        break;
    }
  }

  static bool OnInvalidInstruction(uc_engine* Uc, void* User) {
    ImageRunner& R = Of(User);
    R.Fault("invalid instruction", R.Pc());
    return false;
  }

  static void OnInterrupt(uc_engine* Uc, uint32_t Number, void* User) {
    ImageRunner& R = Of(User);
    R.Fault("exception or interrupt " + std::to_string(Number), R.Pc());
  }

  static uint32_t OnIn(uc_engine* Uc, uint32_t Port, int Size, void* User) {
    const UINT16 P = static_cast<UINT16>(Port);
    switch (Size) {
      case 1:
        return IoRead8(P);
      case 2:
        return IoRead16(P);
      default:
        return IoRead32(P);
    }
  }

  static void OnOut(uc_engine* Uc, uint32_t Port, int Size, uint32_t Value, void* User) {
    const UINT16 P = static_cast<UINT16>(Port);
    switch (Size) {
      case 1:
        IoWrite8(P, static_cast<UINT8>(Value));
        break;
      case 2:
        IoWrite16(P, static_cast<UINT16>(Value));
        break;
      default:
        IoWrite32(P, Value);
        break;
    }
  }

  // Answered from the platform's CPU model (and logged on the bus), not by
  // the emulator's own processor.
  static int OnCpuid(uc_engine* Uc, void* User) {
    ImageRunner& R = Of(User);
    const UINT32 Leaf = static_cast<UINT32>(R.ReadRegister(UC_X86_REG_EAX));
    const UINT32 SubLeaf = static_cast<UINT32>(R.ReadRegister(UC_X86_REG_ECX));
    const CPUID_REGISTERS Answer = AsmCpuid(Leaf, SubLeaf);
    const bool Wide = !R.Is32Bit();
    R.WriteRegister(Wide ? UC_X86_REG_RAX : UC_X86_REG_EAX, Answer.Eax);
    R.WriteRegister(Wide ? UC_X86_REG_RBX : UC_X86_REG_EBX, Answer.Ebx);
    R.WriteRegister(Wide ? UC_X86_REG_RCX : UC_X86_REG_ECX, Answer.Ecx);
    R.WriteRegister(Wide ? UC_X86_REG_RDX : UC_X86_REG_EDX, Answer.Edx);
    return 1;
  }
};

// ---- construction -------------------------------------------------------------------
// FIRMWARE_IMAGE_OVERRIDE=<file name>=<path> reads <path> wherever a program
// asks for an image file of that name (in any folder): how a changed image
// (a mutant of a shipped one) runs under the tests, boots and fuzz targets
// that otherwise find the shipped file. Unset, every path is read as given.
std::vector<UINT8> ImageRunner::ReadFile(const std::string& Path) {
  std::string Chosen = Path;
  if (const char* Override = std::getenv("FIRMWARE_IMAGE_OVERRIDE"); Override != nullptr) {
    const std::string Text = Override;
    const size_t Equals = Text.find('=');
    const std::string File = Path.substr(Path.find_last_of('/') + 1);
    if (Equals != std::string::npos && Equals > 0 && Text.compare(0, Equals, File) == 0 && Equals == File.size())
      Chosen = Text.substr(Equals + 1);
  }
  std::ifstream In(Chosen, std::ios::binary);
  if (!In) throw ImageLoadError("cannot open image " + Chosen);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

ImageRunner::ImageRunner(Platform& Owner, const std::string& Path, const Options& Choice)
    : ImageRunner(Owner, ReadFile(Path), Choice) {
  if (Options_.SymbolSource.empty()) Options_.SymbolSource = Path;
}

ImageRunner::ImageRunner(Platform& Owner, std::vector<UINT8> File, const Options& Choice)
    : P_(Owner), Options_(Choice), Image_(ParsePeImage(std::move(File))) {
  Base_ = Options_.Where == Placement::InPlace ? Image_.LinkBase : Options_.LoadAddress;
  if (Options_.Where == Placement::InPlace && !Image_.FileIsImage())
    throw ImageLoadError("image cannot run in place: its sections are not at their addresses in the file");
  if (!Options_.Flash.empty()) {
    const UINT64 At = Base_ + Image_.FileRva - Options_.FlashBase;
    if (Options_.Where != Placement::InPlace || Options_.FlashBase % PAGE != 0 ||
        Base_ + Image_.FileRva < Options_.FlashBase || At + Image_.File.size() > Options_.Flash.size() ||
        !std::equal(Image_.File.begin(), Image_.File.end(), Options_.Flash.begin() + static_cast<std::ptrdiff_t>(At)))
      throw ImageLoadError("image is not in the flash part where its base says");
  } else if (Base_ % PAGE != 0) {
    throw ImageLoadError("load address is not page aligned");
  }
  if (Is32Bit() && std::max(Base_ + Image_.SizeOfImage, Options_.FlashBase + Options_.Flash.size()) > 0x100000000ull)
    throw ImageLoadError("an IA-32 image must lie below 4 GiB");

  uc_engine* Uc = nullptr;
  if (KeptEmulator& Kept = KeptEngine(Is32Bit()); Options_.KeepEngine && Kept.Uc != nullptr) {
    if (Kept.File == Image_.File && Kept.Base == Base_) {
      Uc = Kept.Uc;
      UcRuns_ = Kept.Runs;
    } else {
      uc_close(Kept.Uc);
    }
    Kept.Uc = nullptr;
  }
  if (Uc == nullptr && uc_open(UC_ARCH_X86, Is32Bit() ? UC_MODE_32 : UC_MODE_64, &Uc) != UC_ERR_OK)
    throw std::runtime_error("cannot start the CPU emulator");
  Uc_ = Uc;
  try {
    MapRegion(TRAP_BASE, TRAP_SIZE, UC_PROT_READ | UC_PROT_EXEC);
    std::memset(reinterpret_cast<VOID*>(TRAP_BASE), 0xC3, TRAP_SIZE);  // ret
    Traps_.push_back(Trap{"return to the host", nullptr});
    MapRegion(RECORD_BASE, RECORD_SIZE, UC_PROT_READ);
    MapRegion(STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE);
    MapRegion(POOL_BASE, POOL_SIZE, UC_PROT_READ | UC_PROT_WRITE);
    MapRegion(PAGES_BASE, PAGES_SIZE, UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC);
    RecordNext_ = RECORD_BASE;
    LoadImage();
    InstallHooks();
  } catch (...) {
    Release();
    throw;
  }
  Arena_ = std::make_unique<PoolArena>(POOL_BASE, POOL_SIZE, POOL_QUARANTINE);
  P_.pool.UseArena(Arena_.get());
  StackClean_ = STACK_BASE;  // the first call fills the stack below its frame
  if (image_coverage::Recording()) {
    // Named after the PE image the symbol file belongs to: a TE image, a
    // rebased copy or one in place in a volume has the same RVAs.
    const std::string Symbols = pe::SymbolFileName(Image_);
    const size_t Dot = Symbols.rfind('.');
    if (Dot != std::string::npos && Dot > 0) {
      MarksImage_ = Symbols.substr(0, Dot) + ".efi";
      Marks_.assign(Image_.SizeOfImage, 0);
    }
  }
  // The memory map the image sees: its own pages, the stack, the pool, and
  // conventional memory for page allocations.
  P_.pages.Clear();
  P_.pages.AddRange(STACK_BASE, STACK_SIZE, EfiBootServicesData);
  P_.pages.AddRange(POOL_BASE, POOL_SIZE, EfiBootServicesData);
  P_.pages.AddRange(Base_, AlignUp(Image_.SizeOfImage, PAGE), EfiLoaderCode);
  P_.pages.AddRange(PAGES_BASE, PAGES_SIZE, EfiConventionalMemory);
  PreviousCalls_ = ActiveModuleCalls();
  SetActiveModuleCalls(this);
  P_.CountInstructionBoundaries(true);
}

ImageRunner::~ImageRunner() {
  FlushMarks();
  if (Arena_) {
    P_.pool.UseArena(nullptr);
    P_.pages.Clear();
  }
  if (ActiveModuleCalls() == this) SetActiveModuleCalls(PreviousCalls_);
  P_.CountInstructionBoundaries(false);
  Release();
}

void ImageRunner::Release() {
  if (Uc_ != nullptr && Options_.KeepEngine && KeptEngine(Is32Bit()).Uc == nullptr && UcRuns_ < KEPT_EMULATOR_RUNS) {
    // Handed on with nothing mapped, no hook and the registers clear.
    bool Clean = true;
    for (size_t Hook : Hooks_) Clean = uc_hook_del(Uc_, Hook) == UC_ERR_OK && Clean;
    for (const MmioPage& Page : MmioPages_) Clean = uc_mem_unmap(Uc_, Page.Base, PAGE) == UC_ERR_OK && Clean;
    for (const Region& R : Regions_) Clean = uc_mem_unmap(Uc_, R.Base, R.Size) == UC_ERR_OK && Clean;
    const UINT64 Zero[2] = {0, 0};
    for (int Register : Is32Bit() ? std::vector<int>(std::begin(SAVED32), std::end(SAVED32))
                                  : std::vector<int>(std::begin(SAVED64), std::end(SAVED64)))
      Clean = uc_reg_write(Uc_, Register, Zero) == UC_ERR_OK && Clean;
    for (int Register = UC_X86_REG_XMM0; Register <= UC_X86_REG_XMM7; ++Register)
      Clean = uc_reg_write(Uc_, Register, Zero) == UC_ERR_OK && Clean;
    if (!Is32Bit())
      for (int Register = UC_X86_REG_XMM8; Register <= UC_X86_REG_XMM15; ++Register)
        Clean = uc_reg_write(Uc_, Register, Zero) == UC_ERR_OK && Clean;
    const UINT64 Flags = 0x2;  // the reserved bit, as a new emulator starts
    Clean = uc_reg_write(Uc_, UC_X86_REG_EFLAGS, &Flags) == UC_ERR_OK && Clean;
    if (Clean) {
      KeptEngine(Is32Bit()) = KeptEmulator{Uc_, Image_.File, Base_, UcRuns_ + 1};
      Uc_ = nullptr;
    }
  }
  Hooks_.clear();
  if (Uc_ != nullptr) uc_close(Uc_);
  Uc_ = nullptr;
  for (const Region& R : Regions_) munmap(R.Host, R.Size);
  Regions_.clear();
}

void ImageRunner::MapRegion(UINT64 Base, UINT64 Size, UINT32 Protection) {
  VOID* Host = mmap(reinterpret_cast<VOID*>(Base), Size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Host == MAP_FAILED || Host != reinterpret_cast<VOID*>(Base)) {
    if (Host != MAP_FAILED) munmap(Host, Size);
    throw std::runtime_error("image runner: address " + Hex(Base) + " is taken in this process");
  }
  Regions_.push_back(Region{Base, Size, Protection, Host});
  if (uc_mem_map_ptr(Uc_, Base, Size, Protection, Host) != UC_ERR_OK)
    throw std::runtime_error("image runner: cannot map " + Hex(Base) + " into the emulator");
}

void ImageRunner::LoadImage() {
  if (!Options_.Flash.empty()) {  // the image is already in the flash bytes, where it runs
    MapRegion(Options_.FlashBase, AlignUp(Options_.Flash.size(), PAGE), UC_PROT_READ | UC_PROT_EXEC);
    std::memcpy(Regions_.back().Host, Options_.Flash.data(), Options_.Flash.size());
    return;
  }
  const UINT64 Size = AlignUp(Image_.SizeOfImage, PAGE);
  // An image in place sits in flash: readable and executable, never writable.
  const bool InPlace = Options_.Where == Placement::InPlace;
  MapRegion(Base_, Size, InPlace ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL);
  LayOutImage(Image_, static_cast<UINT8*>(Regions_.back().Host), Base_);
}

void ImageRunner::InstallHooks() {
  uc_hook H;
  auto Add = [&](int Type, void* Callback, UINT64 Begin, UINT64 End, int Instruction = 0) {
    const uc_err E = Instruction != 0 ? uc_hook_add(Uc_, &H, Type, Callback, this, Begin, End, Instruction)
                                      : uc_hook_add(Uc_, &H, Type, Callback, this, Begin, End);
    if (E != UC_ERR_OK) throw std::runtime_error(std::string("image runner: hook: ") + uc_strerror(E));
    Hooks_.push_back(H);
  };
  Add(UC_HOOK_CODE, reinterpret_cast<void*>(Engine::OnCode), 1, 0);
  Add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Engine::OnImageWrite), Base_, Base_ + Image_.SizeOfImage - 1);
  Add(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Engine::OnInvalidMemory), 1, 0);
  Add(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(Engine::OnInvalidInstruction), 1, 0);
  Add(UC_HOOK_INTR, reinterpret_cast<void*>(Engine::OnInterrupt), 1, 0);
  Add(UC_HOOK_INSN, reinterpret_cast<void*>(Engine::OnIn), 1, 0, UC_X86_INS_IN);
  Add(UC_HOOK_INSN, reinterpret_cast<void*>(Engine::OnOut), 1, 0, UC_X86_INS_OUT);
  Add(UC_HOOK_INSN, reinterpret_cast<void*>(Engine::OnCpuid), 1, 0, UC_X86_INS_CPUID);
}

// ---- memory ---------------------------------------------------------------------------
bool ImageRunner::InImage(UINT64 Address, UINT64 Size) const {
  return Address >= Base_ && Address - Base_ < Image_.SizeOfImage && Size <= Image_.SizeOfImage - (Address - Base_);
}

bool ImageRunner::Visible(UINT64 Address, UINT64 Size) const {
  for (const Region& R : Regions_)
    if (Address >= R.Base && Address - R.Base < R.Size && Size <= R.Size - (Address - R.Base)) return true;
  return false;
}

bool ImageRunner::Writable(UINT64 Address, UINT64 Size) const {
  for (const Region& R : Regions_)
    if (Address >= R.Base && Address - R.Base < R.Size && Size <= R.Size - (Address - R.Base)) {
      if (R.Base != Base_) return (R.GuestProtection & UC_PROT_WRITE) != 0;
      const pe::Section* S = Image_.SectionAt(static_cast<UINT32>(Address - Base_));
      return Options_.Where == Placement::Rebased && S != nullptr && S->Write;
    }
  return false;
}

VOID* ImageRunner::Scratch(UINTN Size) {
  VOID* Block = Arena_->Allocate(Size == 0 ? 1 : Size);
  if (Block == nullptr) throw std::bad_alloc();
  std::memset(Block, 0, Size);
  return Block;
}

UINT64 ImageRunner::AllocateRecord(UINTN Size) {
  const UINT64 Record = AlignUp(RecordNext_, 16);
  if (Record + Size > RECORD_BASE + RECORD_SIZE) throw std::runtime_error("image runner: record space exhausted");
  RecordNext_ = Record + Size;
  return Record;
}

UINT64 ImageRunner::ReadPointer(const VOID* Record, UINTN Index) const {
  const UINT8* Slot = static_cast<const UINT8*>(Record) + Index * PointerSize();
  if (Is32Bit()) {
    UINT32 Value;
    std::memcpy(&Value, Slot, 4);
    return Value;
  }
  UINT64 Value;
  std::memcpy(&Value, Slot, 8);
  return Value;
}

UINT32 ImageRunner::Read32(UINT64 Address) const {
  UINT32 Value = 0;
  if (Visible(Address, 4)) std::memcpy(&Value, reinterpret_cast<const VOID*>(Address), 4);
  return Value;
}

void ImageRunner::Write32(UINT64 Address, UINT32 Value) {
  if (!Writable(Address, 4)) {
    Refuse("a host service was handed " + Hex(Address) + " to write its result to, which the image cannot write");
    return;
  }
  std::memcpy(reinterpret_cast<VOID*>(Address), &Value, 4);
}

UINT32 ImageRunner::Status32(EFI_STATUS Status) {
  return EFI_ERROR(Status) ? static_cast<UINT32>(Status & 0x7FFFFFFF) | 0x80000000u : static_cast<UINT32>(Status);
}

EFI_STATUS ImageRunner::Status64(UINT32 Status) {
  return (Status & 0x80000000u) != 0 ? EfiErrorCode(Status & 0x7FFFFFFF) : Status;
}

void ImageRunner::Pair(UINT64 HostValue, UINT64 GuestValue) {
  HostToGuest_[HostValue] = GuestValue;
  GuestToHost_[GuestValue] = HostValue;
}

UINT64 ImageRunner::ToGuest(UINT64 HostValue) {
  if (HostValue == 0) return 0;
  if (auto It = HostToGuest_.find(HostValue); It != HostToGuest_.end()) return It->second;
  if (Visible(HostValue, 1)) return HostValue;
  if (TwinFactory_)
    if (const UINT64 Twin = TwinFactory_(HostValue)) return Twin;
  return HostValue;
}

UINT64 ImageRunner::ToHost(UINT64 GuestValue) const {
  auto It = GuestToHost_.find(GuestValue);
  return It == GuestToHost_.end() ? GuestValue : It->second;
}

std::string ImageRunner::SourceOf(UINT64 Address) const {
  if (!InImage(Address) || Options_.SymbolSource.empty()) return "";
  const UINT32 Rva = static_cast<UINT32>(Address - Base_);
  const pe::Section* S = Image_.SectionAt(Rva);
  if (S == nullptr || !S->Execute) return "";
  return ImageSymbols::Of(Options_.SymbolSource).Describe(Rva);
}

// ---- stack use and coverage marks --------------------------------------------------------
// Not instrumented: the stack region is the runner's own mapping, and this
// runs after every call.
__attribute__((no_sanitize("address"))) UINT64 ImageRunner::ScanStack() {
  static constexpr UINT64 CHUNK = 4096;
  static const std::vector<UINT64> Fill(CHUNK / 8, STACK_FILL);
  UINT64 At = STACK_BASE;
  while (At + CHUNK <= STACK_BASE + STACK_SIZE &&
         std::memcmp(reinterpret_cast<const VOID*>(At), Fill.data(), CHUNK) == 0)
    At += CHUNK;
  while (At < STACK_BASE + STACK_SIZE && *reinterpret_cast<const UINT64*>(At) == STACK_FILL) At += 8;
  StackClean_ = At;
  return At;
}

void ImageRunner::Mark(UINT64 Address) {
  const UINT32 Rva = static_cast<UINT32>(Address - Base_);
  if (BranchNext_ != 0) {
    // The branch's direction: a branch to the next instruction takes both.
    if (Address == BranchTarget_) Marks_[BranchRva_] |= image_coverage::KJumped;
    if (Address == BranchNext_) Marks_[BranchRva_] |= image_coverage::KFellThrough;
    BranchNext_ = 0;
  }
  Marks_[Rva] |= image_coverage::KExecuted;
  UINT8 Code[16] = {};
  const UINT64 Readable = std::min<UINT64>(sizeof Code, Image_.SizeOfImage - Rva);
  std::memcpy(Code, reinterpret_cast<const VOID*>(Address), Readable);
  if (image_coverage::ConditionalBranch(Code, Address, !Is32Bit(), &BranchTarget_, &BranchNext_)) BranchRva_ = Rva;
}

void ImageRunner::FlushMarks() {
  if (Marks_.empty() || MarksRun_.empty()) return;
  image_coverage::Add(MarksImage_, MarksRun_, Marks_);
  std::fill(Marks_.begin(), Marks_.end(), 0);
}

UINT64 ImageRunner::PeiCallSite(size_t Index) const {
  const auto It = PeiCallSites_.find(Index);
  return It == PeiCallSites_.end() ? 0 : It->second;
}

std::string ImageRunner::DescribeAddress(UINT64 Address) const {
  std::string Where = Hex(Address);
  if (InImage(Address)) {
    const UINT32 Rva = static_cast<UINT32>(Address - Base_);
    const pe::Section* S = Image_.SectionAt(Rva);
    const std::string Source = SourceOf(Address);
    Where += std::string(" (") + (Options_.Where == Placement::InPlace ? "image in flash" : "image") + " + " +
             Hex(Rva) + (S ? ", " + S->Name : std::string(", headers")) + (Source.empty() ? "" : ", " + Source) + ")";
  } else if (Address >= TRAP_BASE && Address < TRAP_BASE + TRAP_SIZE) {
    Where += " (host service traps)";
  } else if (Address >= RECORD_BASE && Address < RECORD_BASE + RECORD_SIZE) {
    Where += " (host records, read-only)";
  } else if (Address >= STACK_BASE - PAGE && Address < STACK_BASE + STACK_SIZE) {
    Where += " (stack)";
  } else if (Address >= POOL_BASE && Address < POOL_BASE + POOL_SIZE) {
    Where += " (pool)";
  }
  return Where;
}

// ---- registers -----------------------------------------------------------------------
UINT64 ImageRunner::ReadRegister(int Register) const {
  UINT64 Value = 0;
  uc_reg_read(Uc_, Register, &Value);
  return Is32Bit() ? Value & 0xFFFFFFFFull : Value;
}

void ImageRunner::WriteRegister(int Register, UINT64 Value) { uc_reg_write(Uc_, Register, &Value); }

UINT64 ImageRunner::Pc() const { return ReadRegister(Is32Bit() ? UC_X86_REG_EIP : UC_X86_REG_RIP); }

// ---- faults ----------------------------------------------------------------------------
std::string ImageRunner::CallChainText() const {
  std::string Text;
  for (const Link& L : CallChain_)
    Text += (Text.empty() ? "" : " > ") + (L.Function != 0 ? "call of " + DescribeAddress(L.Function) : L.Name);
  return Text;
}

void ImageRunner::Fault(const std::string& What, UINT64 Address, UINT64 Access) {
  if (Stop_ != Stop::Fault) {
    ImageFault F{What, Address, Access, {}, CallChainText(), SourceOf(Address)};
    UINT8 Bytes[8] = {};
    if (uc_mem_read(Uc_, Address, Bytes, sizeof Bytes) == UC_ERR_OK) {
      for (UINT8 B : Bytes) {
        char Text[4];
        std::snprintf(Text, sizeof Text, "%02x ", B);
        F.Instruction += Text;
      }
      F.Instruction.pop_back();
    } else {
      F.Instruction = "not readable";
    }
    Faults_.push_back(F);
    ReportMisuse(F.Text());
  }
  Stop_ = Stop::Fault;
  Broken_ = true;
  uc_emu_stop(Uc_);
}

void ImageRunner::Refuse(const std::string& What) {
  if (!Broken_) {
    // The image's call of the service that refuses: where it returns to,
    // and the call instruction's function and line.
    const UINT64 Site = CallSite();
    Faults_.push_back(ImageFault{What, Pc(), 0, "", CallChainText(), Site != 0 ? SourceOf(Site - 1) : ""});
    const ImageFault& F = Faults_.back();
    const std::string Where = F.Source.empty()                       ? ""
                              : F.Source.rfind("no symbols", 0) == 0 ? " (" + F.Source + ")"
                                                                     : " in " + F.Source;
    ReportMisuse("image fault: " + What + "; reached through " + F.Calls +
                 (Site != 0 ? "; called from " + Hex(Site) + Where : ""));
  }
  Broken_ = true;
}

// ---- traps ------------------------------------------------------------------------------
UINT64 ImageRunner::AddTrap(const std::string& Name, TrapHandler Handler) {
  if ((Traps_.size() + 1) * TRAP_STRIDE > TRAP_SIZE) throw std::runtime_error("image runner: out of trap addresses");
  Traps_.push_back(Trap{Name, std::move(Handler)});
  return TRAP_BASE + (Traps_.size() - 1) * TRAP_STRIDE;
}

UINT64 ImageRunner::TrapContext::Arg(unsigned Index) const {
  ImageRunner& R = Runner;
  if (R.Is32Bit()) return R.Read32(R.ReadRegister(UC_X86_REG_ESP) + 4 + 4 * Index);
  static const int REGISTERS[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  if (Index < 4) return R.ReadRegister(REGISTERS[Index]);
  UINT64 Value = 0;
  uc_mem_read(R.Uc_, R.ReadRegister(UC_X86_REG_RSP) + 8 + 8 * Index, &Value, 8);
  return Value;
}

// The services and members reached this way take integers and pointers
// only (variadic ones included), so one call form carries them all; the
// function-type sanitizer would flag a call through a type that is not the
// function's own.
__attribute__((no_sanitize("function"))) UINT64 ImageRunner::CallHost(UINT64 Function, TrapContext& C) {
  using HostFunction = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
  UINT64 A[10];
  for (unsigned K = 0; K < 10; ++K) A[K] = C.Runner.ToHost(C.Arg(K));
  return reinterpret_cast<HostFunction>(Function)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9]);
}

bool ImageRunner::ServeTrap(size_t Index) {
  const Trap& T = Traps_[Index];
  CallChain_.push_back(Link{T.Name});
  UINT64 Site = 0;
  uc_mem_read(Uc_, ReadRegister(Is32Bit() ? UC_X86_REG_ESP : UC_X86_REG_RSP), &Site, PointerSize());
  Sites_.push_back(Site);
  // A PEI service logs its call as it starts: the entry at the log's length
  // now is this call's, when the service logs it (a nested call the image
  // made from a callback has its own entry after it).
  const size_t PeiCall = Pei_ != nullptr ? Pei_->Calls().size() : 0;
  TrapContext Context{*this};
  const UINT64 Result = T.Handler(Context);
  if (Pei_ != nullptr && Pei_->Calls().size() > PeiCall) PeiCallSites_.emplace(PeiCall, Site);
  Sites_.pop_back();
  CallChain_.pop_back();
  if (Broken_) return false;
  SyncViews();

  const UINT64 Sp = ReadRegister(Is32Bit() ? UC_X86_REG_ESP : UC_X86_REG_RSP);
  UINT64 Return = 0;
  uc_mem_read(Uc_, Sp, &Return, PointerSize());
  if (Is32Bit()) {
    WriteRegister(UC_X86_REG_EAX, Result & 0xFFFFFFFF);
    for (int Register : VOLATILE32) WriteRegister(Register, VOLATILE_MARK);
    WriteRegister(UC_X86_REG_EDX, Result >> 32);
    WriteRegister(UC_X86_REG_ESP, Sp + 4);
    WriteRegister(UC_X86_REG_EIP, Return);
  } else {
    WriteRegister(UC_X86_REG_RAX, Result);
    for (int Register : VOLATILE64) WriteRegister(Register, VOLATILE_MARK);
    WriteRegister(UC_X86_REG_RSP, Sp + 8);
    WriteRegister(UC_X86_REG_RIP, Return);
  }
  return true;
}

bool ImageRunner::ServeClockInstruction(bool Halt) {
  const UINT64 At = Pc();
  if (Halt) {
    if (!P_.cpu.Halt) {
      Fault("HLT with nothing to wake the processor: no clock is installed", At);
      return false;
    }
    CallChain_.push_back(Link{"HLT"});
    P_.cpu.Halt();
    CallChain_.pop_back();
    if (Broken_) return false;
    SyncViews();
    WriteRegister(Is32Bit() ? UC_X86_REG_EIP : UC_X86_REG_RIP, At + 1);
    return true;
  }
  if (!P_.cpu.TimeStampCounter) {
    Fault("read of the time-stamp counter: no clock is installed", At);
    return false;
  }
  const UINT64 Counter = P_.cpu.TimeStampCounter();
  const bool WithAux = reinterpret_cast<const UINT8*>(At)[1] == 0x01;  // RDTSCP: ECX gets TSC_AUX, 0 here
  WriteRegister(Is32Bit() ? UC_X86_REG_EAX : UC_X86_REG_RAX, Counter & 0xFFFFFFFF);
  WriteRegister(Is32Bit() ? UC_X86_REG_EDX : UC_X86_REG_RDX, Counter >> 32);
  if (WithAux) WriteRegister(Is32Bit() ? UC_X86_REG_ECX : UC_X86_REG_RCX, 0);
  WriteRegister(Is32Bit() ? UC_X86_REG_EIP : UC_X86_REG_RIP, At + (WithAux ? 3 : 2));
  return true;
}

// ---- calls into the image -----------------------------------------------------------------
bool ImageRunner::Owns(UINT64 Function) const { return InImage(Function); }

UINT64 ImageRunner::RunUntilReturn(UINT64 Function, const std::vector<UINT64>& Arguments) {
  const bool Wide = !Is32Bit();
  const int SpRegister = Wide ? UC_X86_REG_RSP : UC_X86_REG_ESP;
  const bool Nested = Depth_ > 0;
  // The paused call's stack so far, before this call's frame covers it.
  if (Nested && !StackLows_.empty()) StackLows_.back() = std::min(StackLows_.back(), ScanStack());
  std::vector<UINT64> Saved;
  if (Nested)
    for (int Register : Wide ? std::vector<int>(std::begin(SAVED64), std::end(SAVED64))
                             : std::vector<int>(std::begin(SAVED32), std::end(SAVED32)))
      Saved.push_back(ReadRegister(Register));

  // Below the paused frame of the image, if there is one.
  UINT64 Sp = (Nested ? ReadRegister(SpRegister) - 256 : STACK_BASE + STACK_SIZE - 64) & ~15ull;
  const UINT64 Width = PointerSize();
  const UINT64 Slots = Wide ? std::max<UINT64>(Arguments.size(), 4) : Arguments.size();
  Sp -= AlignUp(Slots * Width, 16);
  for (size_t K = 0; K < Arguments.size(); ++K) uc_mem_write(Uc_, Sp + K * Width, &Arguments[K], Width);
  if (Wide) {
    static const int REGISTERS[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    for (size_t K = 0; K < 4; ++K) WriteRegister(REGISTERS[K], K < Arguments.size() ? Arguments[K] : VOLATILE_MARK);
  }
  Sp -= Width;
  uc_mem_write(Uc_, Sp, &EXIT_ADDRESS, Width);
  WriteRegister(SpRegister, Sp);
  const UINT64 EntrySp = Sp;
  // Below the entry frame the stack holds only the fill (what earlier calls
  // wrote there is dead).
  for (UINT64 Word = StackClean_; Word + 8 <= (EntrySp & ~7ull); Word += 8)
    *reinterpret_cast<UINT64*>(Word) = STACK_FILL;
  StackClean_ = std::max(StackClean_, EntrySp & ~7ull);
  StackLows_.push_back(EntrySp);

  const int* Preserved = Wide ? CALLEE_SAVED64 : CALLEE_SAVED32;
  const size_t PreservedCount = Wide ? std::size(CALLEE_SAVED64) : std::size(CALLEE_SAVED32);
  const UINT64 SavedMark = Wide ? CALLEE_SAVED_MARK64 : CALLEE_SAVED_MARK32;
  for (size_t K = 0; K < PreservedCount; ++K) WriteRegister(Preserved[K], SavedMark + K);
  // The paused frame's XMM registers, put back after a nested call.
  UINT64 SavedXmm[std::size(CALLEE_SAVED_XMM)][2] = {};
  if (Wide)
    for (size_t K = 0; K < std::size(CALLEE_SAVED_XMM); ++K) {
      if (Nested) uc_reg_read(Uc_, CALLEE_SAVED_XMM[K], SavedXmm[K]);
      const UINT64 Mark[2] = {CALLEE_SAVED_XMM_MARK + K, ~(CALLEE_SAVED_XMM_MARK + K)};
      uc_reg_write(Uc_, CALLEE_SAVED_XMM[K], Mark);
    }

  ++Depth_;
  UINT64 Pc = Function;
  UINT64 Result = 0;
  while (!Broken_) {
    Stop_ = Stop::None;
    const uc_err E = uc_emu_start(Uc_, Pc, EXIT_ADDRESS, 0, 0);
    if (Stop_ == Stop::Fault) break;
    if (E != UC_ERR_OK) {
      Fault(std::string("emulation stopped: ") + uc_strerror(E), this->Pc());
      break;
    }
    if (Stop_ == Stop::Trap) {
      if (!ServeTrap(StopTrap_)) break;
      Pc = this->Pc();
      continue;
    }
    if (Stop_ == Stop::Halt || Stop_ == Stop::TimeStampCounter) {
      if (!ServeClockInstruction(Stop_ == Stop::Halt)) break;
      Pc = this->Pc();
      continue;
    }
    if (Stop_ != Stop::Return && this->Pc() != EXIT_ADDRESS) {
      Fault("emulation stopped away from a return", this->Pc());
      break;
    }
    // Back at the host: the callee must have kept its caller's registers and
    // removed exactly the return address.
    const UINT64 SpAfter = ReadRegister(SpRegister);
    if (SpAfter != EntrySp + Width)
      Fault("returned with the stack pointer at " + Hex(SpAfter) + " instead of " + Hex(EntrySp + Width), EXIT_ADDRESS);
    for (size_t K = 0; K < PreservedCount && !Broken_; ++K)
      if (ReadRegister(Preserved[K]) != SavedMark + K)
        Fault(std::string("returned without preserving ") + (Wide ? CALLEE_SAVED64_NAMES : CALLEE_SAVED32_NAMES)[K],
              EXIT_ADDRESS);
    for (size_t K = 0; Wide && K < std::size(CALLEE_SAVED_XMM) && !Broken_; ++K) {
      UINT64 Value[2] = {};
      uc_reg_read(Uc_, CALLEE_SAVED_XMM[K], Value);
      if (Value[0] != CALLEE_SAVED_XMM_MARK + K || Value[1] != ~(CALLEE_SAVED_XMM_MARK + K))
        Fault("returned without preserving XMM" + std::to_string(6 + K), EXIT_ADDRESS);
    }
    Result = Wide ? ReadRegister(UC_X86_REG_RAX) : ReadRegister(UC_X86_REG_EAX) | ReadRegister(UC_X86_REG_EDX) << 32;
    break;
  }
  --Depth_;
  const UINT64 Lowest = std::min(StackLows_.back(), ScanStack());
  StackLows_.pop_back();
  if (!StackLows_.empty()) StackLows_.back() = std::min(StackLows_.back(), Lowest);
  LastStackBytes_ = EntrySp + Width - Lowest;

  if (Nested) {
    const int* Registers = Wide ? SAVED64 : SAVED32;
    for (size_t K = 0; K < Saved.size(); ++K) WriteRegister(Registers[K], Saved[K]);
    if (Wide)
      for (size_t K = 0; K < std::size(CALLEE_SAVED_XMM); ++K) uc_reg_write(Uc_, CALLEE_SAVED_XMM[K], SavedXmm[K]);
  }
  return Result;
}

UINT64 ImageRunner::Call(UINT64 Function, const std::vector<UINT64>& Arguments, bool ReturnsStatus) {
  const UINT64 Failed = ReturnsStatus ? EFI_ABORTED : 0;
  if (Broken_) {
    ReportMisuse("call of " + DescribeAddress(Function) + " into an image that has faulted");
    return Failed;
  }
  std::vector<UINT64> Words;
  for (size_t K = 0; K < Arguments.size(); ++K) {
    Words.push_back(ToGuest(Arguments[K]));
    if (Is32Bit() && Words.back() > 0xFFFFFFFFull) {
      ReportMisuse("argument " + std::to_string(K) + " (" + Hex(Words.back()) + ") of the call of " +
                   DescribeAddress(Function) + " does not fit the image's 32 bits: a host pointer it cannot see?");
      return Failed;
    }
  }
  if (Depth_ == 0) CallStart_ = Executed_;
  if (Depth_ == 0 && !Marks_.empty())
    if (std::string Run = image_coverage::CurrentRun(); Run != MarksRun_) {
      FlushMarks();
      MarksRun_ = std::move(Run);
    }
  SyncViews();
  CallChain_.push_back(Link{"", Function});
  const UINTN PoolAtStart = P_.pool.LiveBytes();
  const UINTN PoolPeakBefore = P_.pool.PeakBytes();
  P_.pool.SetPeakBytes(PoolAtStart);
  UINT64 Result = RunUntilReturn(Function, Words);
  const UINTN PoolPeak = P_.pool.PeakBytes();
  P_.pool.SetPeakBytes(std::max(PoolPeakBefore, PoolPeak));
  CallUses_.push_back(CallUse{Function, Depth_, LastStackBytes_, PoolPeak - PoolAtStart});
  CallChain_.pop_back();
  if (Depth_ == 0) LastCall_ = Executed_ - CallStart_;
  if (Broken_) return Failed;
  if (Is32Bit() && ReturnsStatus) return Status64(static_cast<UINT32>(Result));
  return Result;
}

}  // namespace host
