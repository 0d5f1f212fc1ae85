/* GC_LINE_DISPLAY_PROTOCOL, which GraphicConsoleDxe installs on every
 * console controller beside its simple text output protocol: one call
 * draws one whole aligned text row.
 *
 * C99. Include the platform's UEFI base declarations first (UINT32,
 * BOOLEAN, CHAR16, EFI_STATUS, EFI_GUID, EFIAPI): this header defines none
 * of them. */
#ifndef GC_LINE_DISPLAY_H_
#define GC_LINE_DISPLAY_H_

#define GC_LINE_ALIGN_LEFT 0
#define GC_LINE_ALIGN_CENTRE 1
#define GC_LINE_ALIGN_RIGHT 2

/* The protocol record is packed: the driver keeps its instance at an odd
 * offset inside its device record. */
#pragma pack(push, 1)
struct GC_LINE_DISPLAY_PROTOCOL;
typedef struct GC_LINE_DISPLAY_PROTOCOL GC_LINE_DISPLAY_PROTOCOL;

/* Draws String on text row Row (rows past the last draw on the last one),
 * aligned by Alignment, the rest of the row in the background colour.
 * Attribute 0 takes the console's current attribute. CallBltHook TRUE shows
 * the finished line bitmap to the device's Blt hook first.
 * EFI_INVALID_PARAMETER: the string does not render as one line of at most
 * the row's width, or Alignment is not one of GC_LINE_ALIGN_*; nothing is
 * drawn. */
typedef EFI_STATUS(EFIAPI* GC_DISPLAY_LINE)(GC_LINE_DISPLAY_PROTOCOL* This, CHAR16* String, UINT32 Attribute,
                                            UINT32 Row, UINT32 Alignment, BOOLEAN CallBltHook);

struct GC_LINE_DISPLAY_PROTOCOL {
  GC_DISPLAY_LINE DisplayLine;
};
#pragma pack(pop)

#define GC_LINE_DISPLAY_PROTOCOL_GUID                                              \
  {                                                                                \
    0xE1E4A857, 0xC970, 0x4075, { 0xA4, 0xDA, 0xE9, 0xC4, 0x1B, 0x69, 0xAD, 0xFC } \
  }

#endif /* GC_LINE_DISPLAY_H_ */
