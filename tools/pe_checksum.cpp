// pe_checksum: writes the PE checksum into a linked image, in place.
//
//   pe_checksum IMAGE
//
// The linker leaves the optional header's CheckSum at 0 (only a release
// link would fill it in, and lld-link has none); signing tools warn on an
// image without one, and a loader that checks it refuses a damaged image.
// The firmware link runs this as its last step, so the checksum covers the
// bytes that ship. The TE image made from the PEI module has no checksum
// field: its header drops it.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "pe_image/pe_image.h"

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: pe_checksum IMAGE\n");
    return 2;
  }
  std::ifstream In(Argv[1], std::ios::binary);
  if (!In.is_open()) {
    std::fprintf(stderr, "pe_checksum: cannot read %s\n", Argv[1]);
    return 1;
  }
  pe::Bytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  In.close();
  try {
    pe::WriteChecksum(File);
  } catch (const pe::ImageError& Error) {
    std::fprintf(stderr, "pe_checksum: %s: %s\n", Argv[1], Error.what());
    return 1;
  }
  std::ofstream Out(Argv[1], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(File.data()), static_cast<std::streamsize>(File.size()));
  if (!Out) {
    std::fprintf(stderr, "pe_checksum: cannot write %s\n", Argv[1]);
    return 1;
  }
  return 0;
}
