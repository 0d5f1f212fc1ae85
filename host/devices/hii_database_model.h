// The HII database model: an EFI_HII_DATABASE_PROTOCOL that keeps its own
// copy of every package list it accepts, records every NewPackageList call,
// and owns the system font (the glyphs of every registered simple font
// package) that the HII font model renders from.
//
// Tests own the object and put its protocol on a handle when the scenario
// calls for it (Install), so a module waiting for the protocol is notified
// then. Registering a font:
//   - as a module does: Protocol()->NewPackageList(...) (recorded, fault
//     injection applies);
//   - as a platform that had the font before the scenario began:
//     AddPackageList(bytes) (same checks, not recorded);
//   - glyphs of sizes a simple font package cannot carry (6 or 12 pixels
//     wide, 16 pixels high, ...): AddGlyph(char, Glyph::FromPicture(...)).
// Whatever comes later overrides an earlier glyph of the same character.
//
// Package lists are checked the way a database must before it keeps one:
// every package length inside the list, the simple font package's glyph
// counts against its length, and an end package closing the list exactly
// at PackageLength. A list that fails is refused with EFI_INVALID_PARAMETER
// and nothing of it is registered. Packages of other types are kept with
// their list but not interpreted. The same package list GUID may be
// registered more than once (each call gets its own handle). A narrow glyph
// is 8 pixels wide and a wide glyph 16, whatever its Attributes say:
// EFI_GLYPH_NON_SPACING is not interpreted, every glyph takes its own cell.
//
// Implemented services: NewPackageList, RemovePackageList, ListPackageLists,
// GetPackageListHandle. The others report a misuse naming the service and
// return EFI_UNSUPPORTED. Every service consults platform.faults under its
// own name ("NewPackageList", ...) before anything else.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/hii_database.h"

namespace host {

// One glyph of the system font: Width x Height pixels, row after row, 1
// where the foreground colour is drawn.
struct Glyph {
  UINT16 Width = 0;
  UINT16 Height = 0;
  std::vector<UINT8> Pixels;

  bool At(unsigned X, unsigned Y) const { return Pixels[Y * Width + X] != 0; }

  // One string per pixel row, top first, '#' for a foreground pixel and any
  // other character for background; every row as long as the first.
  static Glyph FromPicture(const std::vector<std::string>& Rows);
  // A simple font glyph: one byte per pixel row, bit 7 the leftmost pixel.
  static Glyph FromNarrow(const UINT8* Rows);
  // A wide simple font glyph: Left holds pixels 0-7 and Right pixels 8-15 of each row.
  static Glyph FromWide(const UINT8* Left, const UINT8* Right);
};

// One NewPackageList call as the module made it.
struct NewPackageListCall {
  EFI_GUID PackageListGuid{};  // zeros when PackageList was null
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<UINT8> Bytes;  // the list as passed, PackageLength bytes (the 20-byte header at least)
  UINTN NarrowGlyphs = 0;    // glyphs in its simple font packages (valid lists only)
  UINTN WideGlyphs = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HII_HANDLE Handle = nullptr;  // the handle returned; null when refused
  // "hii NewPackageList <GUID> EFI_SUCCESS"
  std::string Text() const;
};

class HiiDatabase {
 public:
  HiiDatabase();
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  EFI_HII_DATABASE_PROTOCOL* Protocol();
  // Installs the protocol on *Handle (a new handle when it is null) through
  // the current platform, so protocol notifications run.
  EFI_STATUS Install(EFI_HANDLE* Handle);

  const std::vector<NewPackageListCall>& NewPackageListCalls() const { return NewPackageListCalls_; }

  // Host-only registration of a whole package list (see the file comment).
  // Returns the status NewPackageList would; *Handle (optional) gets the list's handle.
  EFI_STATUS AddPackageList(const std::vector<UINT8>& List, EFI_HII_HANDLE* Handle = nullptr);
  // Host-only: adds or overrides one glyph of the system font, of any size.
  void AddGlyph(CHAR16 Char, Glyph Shape);

  // ---- the system font, for the font model and for tests ----
  const Glyph* FindGlyph(CHAR16 Char) const;
  size_t GlyphCount() const { return SystemFont_.size(); }
  // Height of a line with no glyph in it: the tallest glyph of the system
  // font, or 19 while the font is empty.
  UINT16 FontHeight() const;

  // Package lists registered and not removed, in registration order.
  std::vector<EFI_HII_HANDLE> Handles() const;
  // The copy kept of a registered list; null for an unknown or removed handle.
  const std::vector<UINT8>* PackageList(EFI_HII_HANDLE Handle) const;

  // ---- the services, as the protocol's functions call them ----
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE* Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                              EFI_HII_HANDLE* Handle);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle);

  struct Interface;

 private:
  struct Package {
    UINT8 Type;
    size_t Offset;  // in Bytes
    UINT32 Length;
  };
  struct ListRecord {
    EFI_GUID Guid;
    EFI_HANDLE DriverHandle;
    std::vector<UINT8> Bytes;
    std::vector<Package> Packages;
    bool Removed = false;
  };
  struct FontEntry {
    CHAR16 Char;
    Glyph Shape;
    const ListRecord* Owner;  // null for glyphs added by the host
  };
  struct Parsed {
    std::vector<Package> Packages;
    std::vector<FontEntry> Glyphs;
    UINTN Narrow = 0;
    UINTN Wide = 0;
  };

  static bool Parse(const std::vector<UINT8>& Bytes, Parsed& Out);
  EFI_STATUS Register(std::vector<UINT8> Bytes, EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle, Parsed* Info);
  ListRecord* Live(EFI_HII_HANDLE Handle) const;
  void RebuildSystemFont();

  std::unique_ptr<Interface> Interface_;
  std::vector<std::unique_ptr<ListRecord>> Lists_;  // removed lists stay, so handles are never reused
  std::vector<FontEntry> FontEntries_;              // in registration order
  std::map<CHAR16, size_t> SystemFont_;             // character -> index of its latest live entry
  std::vector<NewPackageListCall> NewPackageListCalls_;
};

}  // namespace host
