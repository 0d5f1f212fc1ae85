// The compiler may turn plain struct copies and clears into calls to memcpy
// and memset; each image carries its own, since it links nothing else.
// Built with -fno-builtin, so these loops are not turned back into calls.
extern "C" {

void* memcpy(void* Destination, const void* Source, decltype(sizeof 0) Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  auto* S = static_cast<const unsigned char*>(Source);
  while (Length-- != 0) *D++ = *S++;
  return Destination;
}

void* memset(void* Buffer, int Value, decltype(sizeof 0) Length) {
  auto* D = static_cast<unsigned char*>(Buffer);
  while (Length-- != 0) *D++ = static_cast<unsigned char>(Value);
  return Buffer;
}

}  // extern "C"
