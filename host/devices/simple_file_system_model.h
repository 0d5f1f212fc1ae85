// The simple file system model: a volume held in memory (directories and
// files by path) behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, and every
// EFI_FILE_PROTOCOL handle it hands out.
//
// - Paths use '\' between names; names compare without regard to ASCII case,
//   as on a FAT volume; "." and ".." are understood; a leading '\' starts at
//   the root.
// - Open takes the modes the protocol allows (read, read/write,
//   read/write/create); writing needs a writable volume. Read of a directory
//   returns one EFI_FILE_INFO per call, then a size of 0. GetInfo answers
//   EFI_FILE_INFO, EFI_FILE_SYSTEM_INFO and the volume label, with
//   EFI_BUFFER_TOO_SMALL and the size needed when the buffer is short.
// - Members the model does not carry out (SetInfo, the asynchronous *Ex
//   members) report a misuse naming the member.
// - Every call is recorded with the path of its handle and its status; a
//   handle used after Close is a misuse. OpenHandles() tells what the caller
//   never closed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/device_path.h"
#include "firmware/simple_file_system.h"

namespace host {

struct FileCall {
  std::string Member;  // "OpenVolume", "Open", "Read", "GetInfo", ...
  std::string Path;    // the handle's path ("\" for the root); for Open, the path opened
  EFI_STATUS Status;
};

class SimpleFileSystem {
 public:
  explicit SimpleFileSystem(std::u16string VolumeLabel = u"ESP", bool Writable = false);
  ~SimpleFileSystem();
  SimpleFileSystem(const SimpleFileSystem&) = delete;
  SimpleFileSystem& operator=(const SimpleFileSystem&) = delete;

  // Adds a file (and the directories on its way) with the given contents.
  void AddFile(const std::string& Path, const std::string& Contents);
  void AddDirectory(const std::string& Path);
  // The contents of a file, or null when there is none.
  const std::string* Contents(const std::string& Path) const;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol();
  // Installs the protocol, and DevicePath when given, on *Handle (a new handle when it is null).
  EFI_STATUS Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr);

  const std::vector<FileCall>& Calls() const { return Calls_; }
  // Paths of the handles still open, in the order they were opened.
  std::vector<std::string> OpenHandles() const;

  struct Node;
  struct Handle;
  struct Interface;

 private:
  friend struct Interface;
  Node* Lookup(Node* Start, const std::u16string& Path, Node** Parent, std::u16string* Leaf);
  Node* MakePath(const std::string& Path, bool Directory);
  Handle* Open(Node* At);
  Handle* Live(EFI_FILE_PROTOCOL* This, const char* Member);
  EFI_STATUS Record(const std::string& Member, const std::string& Path, EFI_STATUS Status);
  std::string PathOf(const Node* At) const;
  void FillInfo(const Node& Entry, EFI_FILE_INFO* Info) const;

  std::u16string Label_;
  bool Writable_;
  std::unique_ptr<Node> Root_;
  std::unique_ptr<Interface> Interface_;
  std::vector<std::unique_ptr<Handle>> Handles_;  // every handle handed out, closed ones included
  std::vector<std::unique_ptr<Node>> Graveyard_;  // deleted entries, which closed handles still name
  std::vector<FileCall> Calls_;
};

}  // namespace host
