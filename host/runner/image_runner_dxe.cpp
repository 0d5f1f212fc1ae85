// The DXE services as an x86-64 image on the emulated CPU sees them: copies
// of the system table and the boot and runtime services tables in the
// records the host shows the image, each service slot a trap to the host's
// service. The layouts are the host's, so arguments pass as they are; the
// services that hand out an interface pointer pass it on as the image's
// view of it.
#include <algorithm>
#include <cstring>

#include "firmware/block_io.h"
#include "firmware/cpu_register_access.h"
#include "firmware/device_path.h"
#include "firmware/firmware_volume2.h"
#include "firmware/graphics_output.h"
#include "firmware/hii_database.h"
#include "firmware/hii_font.h"
#include "firmware/file_protocol.h"
#include "firmware/pcd_protocol.h"
#include "firmware/simple_file_system.h"
#include "firmware/simple_text_input.h"
#include "firmware/simple_text_input_ex.h"
#include "firmware/simple_text_output.h"
#include "firmware/system_table.h"
#include "host/runner/image_runner.h"

namespace host {

namespace {

// Service names in slot order, one per 8-byte pointer after the table header, "Reserved" included;
// ServiceTable names each trap "BootServices.<name>" and picks the interface-handing services by
// these strings.
const char* const BOOT_SERVICE_NAMES[] = {"RaiseTPL",
                                         "RestoreTPL",
                                         "AllocatePages",
                                         "FreePages",
                                         "GetMemoryMap",
                                         "AllocatePool",
                                         "FreePool",
                                         "CreateEvent",
                                         "SetTimer",
                                         "WaitForEvent",
                                         "SignalEvent",
                                         "CloseEvent",
                                         "CheckEvent",
                                         "InstallProtocolInterface",
                                         "ReinstallProtocolInterface",
                                         "UninstallProtocolInterface",
                                         "HandleProtocol",
                                         "Reserved",
                                         "RegisterProtocolNotify",
                                         "LocateHandle",
                                         "LocateDevicePath",
                                         "InstallConfigurationTable",
                                         "LoadImage",
                                         "StartImage",
                                         "Exit",
                                         "UnloadImage",
                                         "ExitBootServices",
                                         "GetNextMonotonicCount",
                                         "Stall",
                                         "SetWatchdogTimer",
                                         "ConnectController",
                                         "DisconnectController",
                                         "OpenProtocol",
                                         "CloseProtocol",
                                         "OpenProtocolInformation",
                                         "ProtocolsPerHandle",
                                         "LocateHandleBuffer",
                                         "LocateProtocol",
                                         "InstallMultipleProtocolInterfaces",
                                         "UninstallMultipleProtocolInterfaces",
                                         "CalculateCrc32",
                                         "CopyMem",
                                         "SetMem",
                                         "CreateEventEx"};
// Runtime service names in slot order; each name labels the trap "RuntimeServices.<name>" built
// for the slot at the same index.
const char* const RUNTIME_SERVICE_NAMES[] = {"GetTime",
                                            "SetTime",
                                            "GetWakeupTime",
                                            "SetWakeupTime",
                                            "SetVirtualAddressMap",
                                            "ConvertPointer",
                                            "GetVariable",
                                            "GetNextVariableName",
                                            "SetVariable",
                                            "GetNextHighMonotonicCount",
                                            "ResetSystem",
                                            "UpdateCapsule",
                                            "QueryCapsuleCapabilities",
                                            "QueryVariableInfo"};

constexpr size_t HEADER_SIZE = sizeof(EFI_TABLE_HEADER);
// The build fails unless each table is exactly a header plus one 8-byte slot per listed name, so
// ServiceTable never reads past the host table or leaves a slot unnamed.
static_assert(sizeof(EFI_BOOT_SERVICES) == HEADER_SIZE + 8 * std::size(BOOT_SERVICE_NAMES));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == HEADER_SIZE + 8 * std::size(RUNTIME_SERVICE_NAMES));

// Which argument of a boot service receives an interface pointer, and which
// one names its protocol.
struct InterfaceArguments {
  // Index of the argument that points at the cell receiving the interface pointer; -1 when the
  // service hands out none.
  int Result;
  // Index of the argument that points at the protocol GUID; read only when Result is not negative.
  int Guid;
};
// HandleProtocol and OpenProtocol take (Handle, Protocol, Interface, ...) and LocateProtocol takes
// (Protocol, Registration, Interface), so the interface cell is argument 2 in all three; every
// other service gets {-1, -1} and its trap leaves the arguments alone.
InterfaceArguments InterfaceResult(const std::string& Name) {
  if (Name == "HandleProtocol" || Name == "OpenProtocol") return {2, 1};
  if (Name == "LocateProtocol") return {2, 0};
  return {-1, -1};
}

// The protocols of the host platform an x86-64 image may call: one letter
// per 8-byte slot, 'f' a member function (a trap to the host's), 'o' a
// member function that hands out an interface of the nested layout through
// its second argument (a file handle), 'r' a pointer to a record the image
// reads (shown through the nested layout), 'v' a value copied as it stands;
// bytes past the letters are values too. A layout of size 0 is a device
// path, copied up to its end node.
const ImageRunner::RecordLayout GRAPHICS_MODE_INFORMATION{"GraphicsOutput.Mode.Info",
                                                         sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), "", nullptr};
// The second slot is the pointer to the mode information, shown through GRAPHICS_MODE_INFORMATION,
// whose empty letter string makes all its bytes plain values; the other slots are copied as they
// stand.
const ImageRunner::RecordLayout GRAPHICS_MODE{"GraphicsOutput.Mode", sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE), "vrvvv",
                                              &GRAPHICS_MODE_INFORMATION};
// Three member functions, then the Mode pointer, whose record is shown through GRAPHICS_MODE.
const ImageRunner::RecordLayout GRAPHICS_OUTPUT{"GraphicsOutput", sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL), "fffr",
                                                &GRAPHICS_MODE};
// With no letters, RecordView takes every one of the Size / 8 slots as a member function and traps
// each, and SyncView then copies nothing.
const ImageRunner::RecordLayout PCD{"Pcd", sizeof(PCD_PROTOCOL), nullptr, nullptr};
const ImageRunner::RecordLayout CPU_REGISTER_ACCESS{"CpuRegisterAccess", sizeof(CPU_REGISTER_ACCESS_PROTOCOL), nullptr,
                                                   nullptr};
const ImageRunner::RecordLayout HII_FONT{"HiiFont", sizeof(EFI_HII_FONT_PROTOCOL), nullptr, nullptr};
const ImageRunner::RecordLayout HII_DATABASE{"HiiDatabase", sizeof(EFI_HII_DATABASE_PROTOCOL), nullptr, nullptr};
// Six member functions, two value slots copied by SyncView, then two more member functions.
const ImageRunner::RecordLayout FIRMWARE_VOLUME2{"FirmwareVolume2", sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL), "ffffffvvff",
                                                 nullptr};
// Size 0 makes RecordView and SyncView size the record with DevicePathSize; the empty letter
// string makes no traps, so every byte is copied.
const ImageRunner::RecordLayout DEVICE_PATH{"DevicePath", 0, "", nullptr};
// What a boot manager calls beside the console: the volume it was loaded
// from, its files and the blocks under it (Media a record), the keyboard (the wait events are values), and a
// text output of the host's (a console splitter's; its Mode is the
// console's own record, which the image sees).
const ImageRunner::RecordLayout FILE{"File", sizeof(EFI_FILE_PROTOCOL), "vofffffffffofff", &FILE};
// The second slot opens a volume and hands out its root as a File view.
const ImageRunner::RecordLayout SIMPLE_FILE_SYSTEM{"SimpleFileSystem", sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL), "vo",
                                                  &FILE};
const ImageRunner::RecordLayout BLOCK_IO_MEDIA{"BlockIo.Media", sizeof(EFI_BLOCK_IO_MEDIA), "", nullptr};
// The Media pointer is shown through BLOCK_IO_MEDIA and refreshed each time the view is synced;
// the first slot and the four members follow the letters.
const ImageRunner::RecordLayout BLOCK_IO{"BlockIo", sizeof(EFI_BLOCK_IO_PROTOCOL), "vrffff", &BLOCK_IO_MEDIA};
const ImageRunner::RecordLayout SIMPLE_TEXT_INPUT{"SimpleTextInput", sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL), "ffv",
                                                 nullptr};
const ImageRunner::RecordLayout SIMPLE_TEXT_INPUT_EX{"SimpleTextInputEx", sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL),
                                                   "ffvfff", nullptr};
// The last slot (the Mode pointer) is copied as a value, so the image reads the console's record
// directly.
const ImageRunner::RecordLayout SIMPLE_TEXT_OUTPUT{"SimpleTextOutput", sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL),
                                                  "fffffffffv", nullptr};

struct ProtocolLayout {
  const EFI_GUID* Guid;
  const ImageRunner::RecordLayout* Layout;
};
// ProtocolView searches this list in order by comparing GUID bytes; a GUID not listed gets a plain
// ToGuest mapping instead of a view.
const ProtocolLayout PROTOCOL_LAYOUTS[] = {
    {&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &GRAPHICS_OUTPUT},
    {&PCD_PROTOCOL_GUID, &PCD},
    {&CPU_REGISTER_ACCESS_PROTOCOL_GUID, &CPU_REGISTER_ACCESS},
    {&EFI_HII_FONT_PROTOCOL_GUID, &HII_FONT},
    {&EFI_HII_DATABASE_PROTOCOL_GUID, &HII_DATABASE},
    {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &FIRMWARE_VOLUME2},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, &DEVICE_PATH},
    {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &SIMPLE_FILE_SYSTEM},
    {&EFI_BLOCK_IO_PROTOCOL_GUID, &BLOCK_IO},
    {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &SIMPLE_TEXT_INPUT},
    {&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &SIMPLE_TEXT_INPUT_EX},
    {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &SIMPLE_TEXT_OUTPUT},
};

// Walks device path nodes (type, subtype, 2-byte little-endian length) and returns the offset of
// the end node plus its 4 bytes. For example, one 12-byte node followed by the end node gives 12 +
// 4 = 16.
UINTN DevicePathSize(const UINT8* Path) {
  UINTN Size = 0;
  for (;;) {
    // The length is read before the end test, so the end node's own length field is never used;
    // the returned 4 covers it.
    const UINTN Length = Path[Size + 2] | (Path[Size + 3] << 8);
    if (Path[Size] == END_DEVICE_PATH_TYPE && Path[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return Size + 4;
    // A length below 4 would leave Size unchanged and loop forever, so the walk stops and counts 4
    // bytes for the bad node.
    if (Length < 4) return Size + 4;  // a malformed node ends the copy
    Size += Length;
  }
}

}  // namespace

// Builds an image-visible copy of a host service table: the header bytes are copied, and each slot
// becomes a trap that calls the host function with the image's arguments. It pairs the host table
// with its copy and returns the copy's address.
UINT64 ImageRunner::ServiceTable(const VOID* Host, size_t Size, const char* const* Names, size_t Count,
                                 const std::string& Table) {
  const UINT64 Twin = AllocateRecord(Size);
  std::memcpy(reinterpret_cast<VOID*>(Twin), Host, HEADER_SIZE);
  for (size_t Slot = 0; Slot < Count; ++Slot) {
    UINT64 Function;
    std::memcpy(&Function, static_cast<const UINT8*>(Host) + HEADER_SIZE + 8 * Slot, 8);
    const std::string Name = Names[Slot];
    const InterfaceArguments Interface = InterfaceResult(Name);
    UINT64 Trap = 0;
    // A null host slot stays 0 in the copy, so the image sees the same missing services the host
    // has.
    if (Function != 0)
      Trap = AddTrap(Table + "." + Name, [Function, Interface](TrapContext& C) -> UINT64 {
        const UINT64 Status = ImageRunner::CallHost(Function, C);
        // Only the interface services have a cell to rewrite; the others get 0 here and skip the
        // block below.
        const UINT64 Cell = Interface.Result >= 0 ? C.Arg(static_cast<unsigned>(Interface.Result)) : 0;
        // The cell is rewritten only after success and only when the image can write all 8 bytes,
        // so a failed call or an unwritable pointer leaves the image's memory untouched.
        if (!EFI_ERROR(Status) && Cell != 0 && C.Runner.Writable(Cell, 8)) {
          UINT64 Value;
          std::memcpy(&Value, reinterpret_cast<VOID*>(Cell), 8);
          const UINT64 Guid = C.Arg(static_cast<unsigned>(Interface.Guid));
          // With a readable GUID, ProtocolView chooses a record layout; without one, the pointer
          // is only mapped with ToGuest.
          Value = C.Runner.Visible(Guid, sizeof(EFI_GUID))
                      ? C.Runner.ProtocolView(*reinterpret_cast<const EFI_GUID*>(Guid), Value)
                      : C.Runner.ToGuest(Value);
          std::memcpy(reinterpret_cast<VOID*>(Cell), &Value, 8);
        }
        return Status;
      });
    // Each trap address goes in the slot at the host table's offset, so the image's table keeps
    // the host's layout.
    std::memcpy(reinterpret_cast<VOID*>(Twin + HEADER_SIZE + 8 * Slot), &Trap, 8);
  }
  Pair(reinterpret_cast<UINT64>(Host), Twin);
  return Twin;
}

// Null pointers and pointers the image can already see come back unchanged. An interface already
// in HostToGuest_ returns its existing twin before a new view is built, so Views_ gets no
// duplicate entry. A new view is kept in Views_ for SyncViews.
UINT64 ImageRunner::ProtocolView(const EFI_GUID& Guid, UINT64 Interface) {
  if (Interface == 0 || Visible(Interface, 1)) return Interface;
  if (auto It = HostToGuest_.find(Interface); It != HostToGuest_.end()) return It->second;
  for (const ProtocolLayout& P : PROTOCOL_LAYOUTS)
    if (std::memcmp(P.Guid, &Guid, sizeof Guid) == 0) {
      const UINT64 Twin = RecordView(Interface, *P.Layout);
      Views_.push_back({Interface, Twin, P.Layout});
      return Twin;
    }
  return ToGuest(Interface);
}

// Gives a host record an image-visible twin: slots marked 'f' or 'o' become traps, and SyncView
// fills the values and nested records. Null and already-visible pointers pass through, and a
// record already mapped returns its twin.
UINT64 ImageRunner::RecordView(UINT64 Host, const RecordLayout& Layout) {
  if (Host == 0 || Visible(Host, 1)) return Host;
  if (auto It = HostToGuest_.find(Host); It != HostToGuest_.end()) return It->second;
  const UINTN Size = Layout.Size != 0 ? Layout.Size : DevicePathSize(reinterpret_cast<const UINT8*>(Host));
  const UINT64 Twin = AllocateRecord(Size);
  // The pair is made before SyncView follows nested 'r' pointers.
  Pair(Host, Twin);
  // Without letters every slot is a function: for example, a 24-byte layout gets three traps named
  // "<Name>[0]" to "<Name>[2]".
  const size_t Slots = Layout.Slots != nullptr ? std::strlen(Layout.Slots) : Size / 8;
  for (size_t Slot = 0; Slot < Slots; ++Slot) {
    const char Kind = Layout.Slots != nullptr ? Layout.Slots[Slot] : 'f';
    // 'v' and 'r' slots, and any bytes past the letters, are left for SyncView.
    if (Kind != 'f' && Kind != 'o') continue;
    UINT64 Function;
    std::memcpy(&Function, reinterpret_cast<const VOID*>(Host + 8 * Slot), 8);
    const RecordLayout* HandedOut = Kind == 'o' ? Layout.Nested : nullptr;
    const UINT64 Trap =
        Function == 0 ? 0
                      : AddTrap(std::string(Layout.Name) + "[" + std::to_string(Slot) + "]",
                                [Function, HandedOut](TrapContext& C) -> UINT64 {
                                  const UINT64 Status = ImageRunner::CallHost(Function, C);
                                  // An 'o' member hands out its new interface through argument 1,
                                  // after This in argument 0; for 'f' slots HandedOut is null and
                                  // the cell is ignored.
                                  const UINT64 Cell = C.Arg(1);
                                  if (HandedOut == nullptr || EFI_ERROR(Status) || !C.Runner.Writable(Cell, 8))
                                    return Status;
                                  UINT64 Interface;
                                  std::memcpy(&Interface, reinterpret_cast<VOID*>(Cell), 8);
                                  // The handed-out host interface is replaced by its view under
                                  // the nested layout; for example, a handle from File.Open
                                  // becomes a File twin, and opening the same host handle again
                                  // gives the same twin.
                                  Interface = C.Runner.RecordView(Interface, *HandedOut);
                                  std::memcpy(reinterpret_cast<VOID*>(Cell), &Interface, 8);
                                  return Status;
                                });
    std::memcpy(reinterpret_cast<VOID*>(Twin + 8 * Slot), &Trap, 8);
  }
  SyncView(Host, Twin, Layout);
  return Twin;
}

// Copies a host record's values into its view, and the records it points to
// now into theirs (a record the host replaced gets a view of its own).
void ImageRunner::SyncView(UINT64 Host, UINT64 Twin, const RecordLayout& Layout) {
  // RecordView returns the host pointer itself when it is null or already visible, and there is
  // nothing to copy then.
  if (Host == Twin) return;
  const UINTN Size = Layout.Size != 0 ? Layout.Size : DevicePathSize(reinterpret_cast<const UINT8*>(Host));
  const size_t Slots = Layout.Slots != nullptr ? std::strlen(Layout.Slots) : Size / 8;
  const auto* From = reinterpret_cast<const UINT8*>(Host);
  auto* To = reinterpret_cast<UINT8*>(Twin);
  // Works in 8-byte steps over the whole record; a short last step copies only what is left. For
  // example, a 22-byte device path copies 8, 8 and 6 bytes.
  for (size_t Offset = 0; Offset < Size; Offset += 8) {
    const size_t Slot = Offset / 8;
    // Slots past the letters count as values; with no letters at all every slot is a trap and
    // nothing is copied.
    const char Kind = Slot < Slots ? (Layout.Slots != nullptr ? Layout.Slots[Slot] : 'f') : 'v';
    if (Kind == 'v') {
      std::memcpy(To + Offset, From + Offset, std::min<size_t>(8, Size - Offset));
    } else if (Kind == 'r') {
      UINT64 Record;
      std::memcpy(&Record, From + Offset, 8);
      // A pointer the host replaced is looked up afresh and gets its own view; a null one comes
      // back as 0, and the SyncView below returns at once because Host equals Twin.
      const UINT64 View = RecordView(Record, *Layout.Nested);
      SyncView(Record, View, *Layout.Nested);
      std::memcpy(To + Offset, &View, 8);
    }
  }
}

// Refreshes every protocol view ProtocolView recorded, so values the host changed since then reach
// the image.
void ImageRunner::SyncViews() {
  // A device path does not change once installed: its view is a copy.
  for (const View& V : Views_)
    if (V.Layout->Size != 0) SyncView(V.Host, V.Twin, *V.Layout);
}

// Only an x86-64 image gets these tables. A by-value copy of the host system table gets its boot
// and runtime services pointers replaced with trap tables and its vendor string copied into
// image-visible memory. All other fields keep the host's values.
void ImageRunner::AttachSystemTable(Platform& Owner) {
  if (Is32Bit()) throw std::logic_error("the DXE services are shown to x86-64 images only");
  EFI_SYSTEM_TABLE Copy = *Owner.SystemTable();
  Copy.BootServices = reinterpret_cast<EFI_BOOT_SERVICES*>(ServiceTable(Owner.BootServices(), sizeof(EFI_BOOT_SERVICES),
                                                                        BOOT_SERVICE_NAMES, std::size(BOOT_SERVICE_NAMES),
                                                                        "BootServices"));
  Copy.RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES*>(
      ServiceTable(Owner.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES), RUNTIME_SERVICE_NAMES,
                   std::size(RUNTIME_SERVICE_NAMES), "RuntimeServices"));
  if (Copy.FirmwareVendor != nullptr) {
    size_t Length = 0;
    while (Copy.FirmwareVendor[Length] != 0) ++Length;
    // The length counts CHAR16 units before the terminator, and the allocation includes the
    // terminator: "ABC" gives 2 * (3 + 1) = 8 bytes.
    const UINT64 Vendor = AllocateRecord(2 * (Length + 1));
    std::memcpy(reinterpret_cast<VOID*>(Vendor), Copy.FirmwareVendor, 2 * (Length + 1));
    Copy.FirmwareVendor = reinterpret_cast<CHAR16*>(Vendor);
  }
  const UINT64 Table = AllocateRecord(sizeof Copy);
  std::memcpy(reinterpret_cast<VOID*>(Table), &Copy, sizeof Copy);
  // The copy is pairwise mapped to the host's system table and not returned, so the image reaches
  // it through the host table's address.
  Pair(reinterpret_cast<UINT64>(Owner.SystemTable()), Table);
}

}  // namespace host
