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
 * Attribute 0 takes the console's current attribute.
 *
 * CallBltHook: each console device keeps a Blt hook, a function it calls
 * with a bitmap it is about to draw (its device record, which begins with
 * the simple text output protocol installed on the same controller; the
 * bitmap's width and height in pixels; the EFI_GRAPHICS_OUTPUT_BLT_PIXEL
 * rows); a module that knows the device record may put its own hook there
 * to see or change what is drawn. The console's own hook does nothing. TRUE
 * hands the finished line (the row's width in pixels, 8 per column, by 19)
 * to that hook before the line is drawn, so the line drawn is the bitmap as
 * the hook left it; FALSE draws without calling the hook. With the
 * console's own hook both draw the same: pass FALSE unless your platform
 * installed a hook.
 *
 * EFI_INVALID_PARAMETER: the string does not render as one line of at most
 * the row's width, or Alignment is not one of GC_LINE_ALIGN_*.
 * EFI_UNSUPPORTED: the console has no text mode set yet. EFI_OUT_OF_RESOURCES:
 * no pool for the line's bitmap. In each case nothing is drawn. */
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
/* The GUID's C name in BoardFirmwarePkg.dec: the platform build defines it
 * for a module whose descriptor lists it. */
extern EFI_GUID gGcLineDisplayProtocolGuid;

#endif /* GC_LINE_DISPLAY_H_ */
