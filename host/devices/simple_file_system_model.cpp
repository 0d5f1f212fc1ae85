// The simple file system model (see simple_file_system.h).
#include "host/devices/simple_file_system_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"
#include "host/platform/unimplemented.h"

namespace host {

// A tree entry: only the root has no Parent and an empty Name, and each entry owns its children in
// the order they were added, which is the order a directory Read lists them.
struct SimpleFileSystem::Node {
  std::u16string Name;
  bool Directory;
  std::string Data;
  Node* Parent;
  std::vector<std::unique_ptr<Node>> Children;
};

// One EFI_FILE_PROTOCOL handed out; it outlives Close (Closed is set) so that later use can be
// reported with its path.
struct SimpleFileSystem::Handle {
  EFI_FILE_PROTOCOL Protocol;
  SimpleFileSystem* Owner;
  Node* At;
  UINT64 Position = 0;  // a directory's: the index of the next entry Read returns
  bool CanWrite = false;
  bool Closed = false;
};

namespace {

// Each char becomes one char16_t, with no UTF-8 decoding.
std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// Used for records and misuse texts: a code unit above 0x7F becomes '?', so u"Café" shows as
// "Caf?".
std::string Narrow(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) Out += C < 0x80 ? static_cast<char>(C) : '?';
  return Out;
}

// Only ASCII a..z are folded, to upper case, so "efi" matches "EFI" while any other character must
// match exactly.
char16_t Fold(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 0x20) : C; }

bool SameName(const std::u16string& A, const std::u16string& B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char16_t X, char16_t Y) { return Fold(X) == Fold(Y); });
}

std::vector<std::u16string> Split(const std::u16string& Path) {
  std::vector<std::u16string> Names;
  std::u16string Name;
  for (char16_t C : Path) {
    if (C == u'\\') {
      if (!Name.empty()) Names.push_back(Name);
      Name.clear();
    } else {
      Name += C;
    }
  }
  if (!Name.empty()) Names.push_back(Name);
  return Names;
}

// The record's fixed part plus the name and its terminating null: for "BOOT",
// SIZE_OF_EFI_FILE_INFO + 10 bytes.
UINTN FileInfoSize(const std::u16string& Name) { return SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16); }

}  // namespace

struct SimpleFileSystem::Interface {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
  // The volume's protocol and every file handle it gave out.
  InterfaceRegistration Registered;

  // The open handle This is (a closed one is a misuse too).
  static Handle* LiveHandle(EFI_FILE_PROTOCOL* This, const char* Member) {
    // Two checks: ModelOf must map This to a Handle, then Live must find it among the owner's
    // handles and still open; either failure gives null, and the callers then return
    // EFI_INVALID_PARAMETER without a record.
    Handle* H = ModelOf<Handle>(This, "EFI_FILE_PROTOCOL", Member);
    return H != nullptr ? H->Owner->Live(This, Member) : nullptr;
  }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
    SimpleFileSystem* Model = ModelOf<SimpleFileSystem>(This, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL", "OpenVolume");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *Model;
    if (auto F = Platform::Current().faults.Check("OpenVolume")) return S.Record("OpenVolume", "\\", *F);
    if (Root == nullptr) return S.Record("OpenVolume", "\\", EFI_INVALID_PARAMETER);
    *Root = &S.Open(S.Root_.get())->Protocol;
    return S.Record("OpenVolume", "\\", EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                                UINT64 OpenMode, UINT64 Attributes) {
    Handle* H = LiveHandle(This, "Open");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    // A null FileName becomes an empty name here only so the fault check and the record have
    // something to show; it is rejected just below.
    const std::u16string Name = FileName != nullptr ? std::u16string(FileName) : std::u16string();
    const std::string Shown = Narrow(Name);
    if (auto F = Platform::Current().faults.Check("Open")) return S.Record("Open", Shown, *F);
    // Only three combinations pass: read, read/write and read/write/create; create without write,
    // or write without read, is invalid.
    const bool ModeValid = OpenMode == EFI_FILE_MODE_READ || OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) ||
                           OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    if (NewHandle == nullptr || FileName == nullptr || !ModeValid || (Attributes & ~EFI_FILE_VALID_ATTR) != 0)
      return S.Record("Open", Shown, EFI_INVALID_PARAMETER);
    // Write access is refused before any lookup, so even an existing name gets EFI_WRITE_PROTECTED
    // on a read-only volume.
    if ((OpenMode & EFI_FILE_MODE_WRITE) && !S.Writable_) return S.Record("Open", Shown, EFI_WRITE_PROTECTED);
    // A name is relative to the directory This is, or to the directory holding This.
    Node* Start = H->At->Directory ? H->At : H->At->Parent;
    Node* Parent = nullptr;
    std::u16string Leaf;
    // Lookup fills Parent and Leaf only when just the last name is missing, so a missing directory
    // in the middle gives EFI_NOT_FOUND even with create.
    Node* Found = S.Lookup(Start, Name, &Parent, &Leaf);
    if (Found == nullptr) {
      if (!(OpenMode & EFI_FILE_MODE_CREATE) || Parent == nullptr || Leaf.empty())
        return S.Record("Open", Shown, EFI_NOT_FOUND);
      // A created entry is a directory when Attributes has EFI_FILE_DIRECTORY and an empty file
      // otherwise; an entry that already exists is opened as it is, whatever Attributes says.
      auto Created = std::make_unique<Node>(Node{Leaf, (Attributes & EFI_FILE_DIRECTORY) != 0, {}, Parent, {}});
      Found = Created.get();
      Parent->Children.push_back(std::move(Created));
    }
    Handle* Opened = S.Open(Found);
    Opened->CanWrite = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
    *NewHandle = &Opened->Protocol;
    // The record names the entry's path from the root as stored: opening efi\boot from the root,
    // where EFI\BOOT was added, records \EFI\BOOT.
    return S.Record("Open", S.PathOf(Found), EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) {
    Handle* H = LiveHandle(This, "Close");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    // The handle is only marked, not freed, so its Protocol stays valid memory and Live can report
    // a later call on it.
    H->Closed = true;
    return S.Record("Close", S.PathOf(H->At), EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) {
    Handle* H = LiveHandle(This, "Delete");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    const std::string Path = S.PathOf(H->At);
    // Closing first also keeps this handle out of the loop below, which refuses the delete while
    // any other open handle names the entry.
    H->Closed = true;
    // The handle is closed either way; only a writable, empty, non-root entry goes.
    if (!S.Writable_ || !H->CanWrite || H->At->Parent == nullptr || !H->At->Children.empty())
      return S.Record("Delete", Path, EFI_WARN_DELETE_FAILURE);
    for (auto& Other : S.Handles_)
      if (!Other->Closed && Other->At == H->At) return S.Record("Delete", Path, EFI_WARN_DELETE_FAILURE);
    auto& Siblings = H->At->Parent->Children;
    auto It = std::find_if(Siblings.begin(), Siblings.end(), [&](auto& N) { return N.get() == H->At; });
    // The node moves to Graveyard_ instead of being freed, because closed handles, this one
    // included, still point at it and PathOf follows its Parent chain.
    S.Graveyard_.push_back(std::move(*It));
    Siblings.erase(It);
    return S.Record("Delete", Path, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
    Handle* H = LiveHandle(This, "Read");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    const std::string Path = S.PathOf(H->At);
    if (auto F = Platform::Current().faults.Check("Read")) return S.Record("Read", Path, *F);
    if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr))
      return S.Record("Read", Path, EFI_INVALID_PARAMETER);
    if (H->At->Directory) {
      // For a directory Position counts entries: past the last child the call succeeds with a size
      // of 0, which marks the end of the listing.
      if (H->Position >= H->At->Children.size()) {
        *BufferSize = 0;
        return S.Record("Read", Path, EFI_SUCCESS);
      }
      const Node& Entry = *H->At->Children[H->Position];
      const UINTN Needed = FileInfoSize(Entry.Name);
      // A short buffer gets the size needed and leaves Position alone, so a retry with that size
      // returns the same entry.
      if (*BufferSize < Needed) {
        *BufferSize = Needed;
        return S.Record("Read", Path, EFI_BUFFER_TOO_SMALL);
      }
      S.FillInfo(Entry, static_cast<EFI_FILE_INFO*>(Buffer));
      *BufferSize = Needed;
      ++H->Position;
      return S.Record("Read", Path, EFI_SUCCESS);
    }
    const std::string& Data = H->At->Data;
    // Position lies past the end only after SetPosition; reading there is EFI_DEVICE_ERROR, while
    // reading exactly at the end returns 0 bytes with EFI_SUCCESS.
    if (H->Position > Data.size()) return S.Record("Read", Path, EFI_DEVICE_ERROR);
    // Copies what fits: 10 bytes of data, Position 6 and a 100-byte buffer give Count 4, which is
    // also returned in *BufferSize.
    const UINTN Count = std::min<UINTN>(*BufferSize, Data.size() - H->Position);
    if (Count != 0) std::memcpy(Buffer, Data.data() + H->Position, Count);
    H->Position += Count;
    *BufferSize = Count;
    return S.Record("Read", Path, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer) {
    Handle* H = LiveHandle(This, "Write");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    const std::string Path = S.PathOf(H->At);
    if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr))
      return S.Record("Write", Path, EFI_INVALID_PARAMETER);
    if (H->At->Directory) return S.Record("Write", Path, EFI_UNSUPPORTED);
    if (!H->CanWrite) return S.Record("Write", Path, EFI_ACCESS_DENIED);
    std::string& Data = H->At->Data;
    // A Position past the end is filled with zero bytes first: data "abc", Position 5, writing
    // "xy" gives "abc\0\0xy".
    if (H->Position > Data.size()) Data.resize(H->Position, '\0');
    // Overwrites up to the old end and appends the rest: "abcdef" at Position 2 with "XY" becomes
    // "abXYef", and "abc" at Position 2 with "XYZ" becomes "abXYZ".
    Data.replace(H->Position, std::min<UINTN>(*BufferSize, Data.size() - H->Position), static_cast<const char*>(Buffer),
                 *BufferSize);
    H->Position += *BufferSize;
    return S.Record("Write", Path, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
    Handle* H = LiveHandle(This, "GetPosition");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    if (Position == nullptr) return S.Record("GetPosition", S.PathOf(H->At), EFI_INVALID_PARAMETER);
    if (H->At->Directory) return S.Record("GetPosition", S.PathOf(H->At), EFI_UNSUPPORTED);
    *Position = H->Position;
    return S.Record("GetPosition", S.PathOf(H->At), EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    Handle* H = LiveHandle(This, "SetPosition");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    const std::string Path = S.PathOf(H->At);
    if (H->At->Directory) {
      // A directory can only be rewound.
      if (Position != 0) return S.Record("SetPosition", Path, EFI_UNSUPPORTED);
      H->Position = 0;
      return S.Record("SetPosition", Path, EFI_SUCCESS);
    }
    // All ones moves to the end of the file (10 bytes of data give Position 10); any other value
    // is taken as it is, even past the end.
    H->Position = Position == ~0ull ? H->At->Data.size() : Position;
    return S.Record("SetPosition", Path, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer) {
    Handle* H = LiveHandle(This, "GetInfo");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    const std::string Path = S.PathOf(H->At);
    if (Type == nullptr || BufferSize == nullptr) return S.Record("GetInfo", Path, EFI_INVALID_PARAMETER);
    // Needed is worked out for the three known types before the buffer is looked at, so a caller
    // can pass a size of 0 to learn it.
    UINTN Needed;
    if (*Type == EFI_FILE_INFO_ID) {
      Needed = FileInfoSize(H->At->Name);
    } else if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
      Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (S.Label_.size() + 1) * sizeof(CHAR16);
    } else if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
      Needed = (S.Label_.size() + 1) * sizeof(CHAR16);
    } else {
      // An unknown type is recorded with its GUID in the member's name, so a check can tell which
      // information was asked for.
      return S.Record("GetInfo " + GuidText(*Type), Path, EFI_UNSUPPORTED);
    }
    // A null Buffer counts as too small even when *BufferSize would do, and also gets the size
    // needed.
    if (*BufferSize < Needed || Buffer == nullptr) {
      *BufferSize = Needed;
      return S.Record("GetInfo", Path, EFI_BUFFER_TOO_SMALL);
    }
    // Zeroing the whole buffer first leaves every field the model does not set at 0.
    std::memset(Buffer, 0, Needed);
    if (*Type == EFI_FILE_INFO_ID) {
      S.FillInfo(*H->At, static_cast<EFI_FILE_INFO*>(Buffer));
    } else if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
      auto* Info = static_cast<EFI_FILE_SYSTEM_INFO*>(Buffer);
      Info->Size = Needed;
      Info->ReadOnly = S.Writable_ ? FALSE : TRUE;
      // Fixed sizes of 64 MiB with 32 MiB free, whatever the files hold.
      Info->VolumeSize = 64ull << 20;
      Info->FreeSpace = 32ull << 20;
      Info->BlockSize = 512;
      std::memcpy(Info->VolumeLabel, S.Label_.c_str(), (S.Label_.size() + 1) * sizeof(CHAR16));
    } else {
      std::memcpy(Buffer, S.Label_.c_str(), Needed);
    }
    *BufferSize = Needed;
    return S.Record("GetInfo", Path, EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL* This) {
    Handle* H = LiveHandle(This, "Flush");
    if (H == nullptr) return EFI_INVALID_PARAMETER;
    SimpleFileSystem& S = *H->Owner;
    // Flush leaves the data untouched; it succeeds only on a handle opened for writing.
    return S.Record("Flush", S.PathOf(H->At), H->CanWrite ? EFI_SUCCESS : EFI_ACCESS_DENIED);
  }
};

// The root is a directory with no name and no parent, which PathOf shows as "\".
SimpleFileSystem::SimpleFileSystem(std::u16string VolumeLabel, bool Writable)
    : Label_(std::move(VolumeLabel)),
      Writable_(Writable),
      Root_(std::make_unique<Node>(Node{u"", true, {}, nullptr, {}})),
      Interface_(std::make_unique<Interface>()) {
  Interface_->Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, Interface::OpenVolume};
  // The volume's protocol is registered under its protocol name with this model as owner, as each
  // file handle is in Open.
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL", this);
}

SimpleFileSystem::~SimpleFileSystem() = default;

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* SimpleFileSystem::Protocol() { return &Interface_->Protocol; }

EFI_STATUS SimpleFileSystem::Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  Platform& P = Platform::Current();
  // The device path goes onto the same handle only after the file system protocol went on; the
  // first error is returned.
  EFI_STATUS Status = P.Install(Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Protocol());
  if (EFI_ERROR(Status) || DevicePath == nullptr) return Status;
  return P.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath);
}

// Walks from the root, reusing an entry whose name matches without regard to case and creating
// each missing one; every name but the last becomes a directory, the last only when Directory is
// set. "." and ".." are plain names here.
SimpleFileSystem::Node* SimpleFileSystem::MakePath(const std::string& Path, bool Directory) {
  Node* At = Root_.get();
  const std::vector<std::u16string> Names = Split(Wide(Path));
  for (size_t K = 0; K < Names.size(); ++K) {
    const bool Last = K + 1 == Names.size();
    auto It = std::find_if(At->Children.begin(), At->Children.end(),
                           [&](auto& Child) { return SameName(Child->Name, Names[K]); });
    if (It != At->Children.end()) {
      // A file where a directory is needed stops the arrangement with an exception, since nothing
      // can be created beneath it.
      if (!(*It)->Directory && !Last) throw std::invalid_argument("a file is in the way of " + Path);
      At = It->get();
      continue;
    }
    At->Children.push_back(std::make_unique<Node>(Node{Names[K], !Last || Directory, {}, At, {}}));
    At = At->Children.back().get();
  }
  return At;
}

void SimpleFileSystem::AddFile(const std::string& Path, const std::string& Contents) {
  Node* File = MakePath(Path, false);
  // A path that already names a directory cannot become a file; an existing file keeps its entry
  // and gets the new contents.
  if (File->Directory) throw std::invalid_argument(Path + " is a directory");
  File->Data = Contents;
}

void SimpleFileSystem::AddDirectory(const std::string& Path) { MakePath(Path, true); }

const std::string* SimpleFileSystem::Contents(const std::string& Path) const {
  Node* Parent = nullptr;
  std::u16string Leaf;
  // Lookup changes no entry, so calling it through the const_cast leaves the volume as it was; the
  // path is taken from the root.
  Node* Found = const_cast<SimpleFileSystem*>(this)->Lookup(Root_.get(), Wide(Path), &Parent, &Leaf);
  return Found != nullptr && !Found->Directory ? &Found->Data : nullptr;
}

SimpleFileSystem::Node* SimpleFileSystem::Lookup(Node* Start, const std::u16string& Path, Node** Parent,
                                                 std::u16string* Leaf) {
  // A leading '\' restarts at the root whatever Start is; an empty path returns Start itself, so
  // Open with "" reopens the directory.
  Node* At = !Path.empty() && Path[0] == u'\\' ? Root_.get() : Start;
  const std::vector<std::u16string> Names = Split(Path);
  *Parent = nullptr;
  Leaf->clear();
  for (size_t K = 0; K < Names.size(); ++K) {
    const std::u16string& Name = Names[K];
    // A file in the middle of the path ends the walk with null and no Parent, so Open cannot
    // create beneath it.
    if (!At->Directory) return nullptr;
    if (Name == u".") continue;
    if (Name == u"..") {
      // ".." at the root fails instead of staying at the root.
      if (At->Parent == nullptr) return nullptr;
      At = At->Parent;
      continue;
    }
    auto It = std::find_if(At->Children.begin(), At->Children.end(),
                           [&](auto& Child) { return SameName(Child->Name, Name); });
    if (It == At->Children.end()) {
      // Only the last name may be missing: that is what Open can create.
      if (K + 1 == Names.size()) {
        *Parent = At;
        *Leaf = Name;
      }
      return nullptr;
    }
    At = It->get();
  }
  return At;
}

// Each handle gets its own EFI_FILE_PROTOCOL table, so the address in This tells the handles
// apart; SetInfo and the Ex members go to UnimplementedMember, named for the member.
SimpleFileSystem::Handle* SimpleFileSystem::Open(Node* At) {
  auto H = std::make_unique<Handle>();
  H->Protocol = {EFI_FILE_PROTOCOL_REVISION,
                 Interface::Open,
                 Interface::Close,
                 Interface::Delete,
                 Interface::Read,
                 Interface::Write,
                 Interface::GetPosition,
                 Interface::SetPosition,
                 Interface::GetInfo,
                 UnimplementedMember<EFI_FILE_SET_INFO, "EFI_FILE_PROTOCOL.SetInfo">::Call,
                 Interface::Flush,
                 UnimplementedMember<EFI_FILE_OPEN_EX, "EFI_FILE_PROTOCOL.OpenEx">::Call,
                 UnimplementedMember<EFI_FILE_READ_EX, "EFI_FILE_PROTOCOL.ReadEx">::Call,
                 UnimplementedMember<EFI_FILE_WRITE_EX, "EFI_FILE_PROTOCOL.WriteEx">::Call,
                 UnimplementedMember<EFI_FILE_FLUSH_EX, "EFI_FILE_PROTOCOL.FlushEx">::Call};
  H->Owner = this;
  H->At = At;
  // Handles stay in Handles_ until the model is destroyed, so the returned pointer and its
  // Protocol stay valid after Close.
  Interface_->Registered.Add(&H->Protocol, "EFI_FILE_PROTOCOL", H.get());
  Handles_.push_back(std::move(H));
  return Handles_.back().get();
}

// Finds the handle by the address of its Protocol; a closed handle or an address never handed out
// is reported as a misuse and gives null.
SimpleFileSystem::Handle* SimpleFileSystem::Live(EFI_FILE_PROTOCOL* This, const char* Member) {
  for (auto& H : Handles_)
    if (&H->Protocol == This) {
      if (!H->Closed) return H.get();
      ReportMisuse(std::string("EFI_FILE_PROTOCOL.") + Member + " on the handle of " + PathOf(H->At) +
                   ", closed before");
      return nullptr;
    }
  ReportMisuse(std::string("EFI_FILE_PROTOCOL.") + Member + " on a handle the file system never gave out");
  return nullptr;
}

void SimpleFileSystem::FillInfo(const Node& Entry, EFI_FILE_INFO* Info) const {
  // Only the fixed part is cleared and the name is copied after it, so Info must hold
  // FileInfoSize(Entry.Name) bytes, which Read and GetInfo check first.
  std::memset(Info, 0, SIZE_OF_EFI_FILE_INFO);
  Info->Size = FileInfoSize(Entry.Name);
  Info->FileSize = Entry.Data.size();
  // Rounded up to whole 512-byte blocks: 1000 bytes give 1024, an empty file 0.
  Info->PhysicalSize = (Entry.Data.size() + 511) / 512 * 512;
  // Every entry carries one fixed time, so a run never depends on the day it happens.
  const EFI_TIME When = {2026, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  Info->CreateTime = Info->LastAccessTime = Info->ModificationTime = When;
  Info->Attribute = Entry.Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  // On a read-only volume every entry also carries EFI_FILE_READ_ONLY.
  if (!Writable_) Info->Attribute |= EFI_FILE_READ_ONLY;
  std::memcpy(Info->FileName, Entry.Name.c_str(), (Entry.Name.size() + 1) * sizeof(CHAR16));
}

// Returns Status unchanged so each member can record and return in one statement.
EFI_STATUS SimpleFileSystem::Record(const std::string& Member, const std::string& Path, EFI_STATUS Status) {
  Calls_.push_back(FileCall{Member, Path, Status});
  return Status;
}

std::string SimpleFileSystem::PathOf(const Node* At) const {
  if (At->Parent == nullptr) return "\\";
  std::string Path;
  // Prepends one name per level up to the root: BOOT under EFI gives \EFI\BOOT, with names as
  // stored, not as the caller spelled them.
  for (; At->Parent != nullptr; At = At->Parent) Path = "\\" + Narrow(At->Name) + Path;
  return Path;
}

std::vector<std::string> SimpleFileSystem::OpenHandles() const {
  std::vector<std::string> Paths;
  // Closed handles stay in Handles_, so they are filtered out here; the order is that of opening.
  for (auto& H : Handles_)
    if (!H->Closed) Paths.push_back(PathOf(H->At));
  return Paths;
}

}  // namespace host
