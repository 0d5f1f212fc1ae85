// EFI_GRAPHICS_OUTPUT_PROTOCOL, its mode records and the Blt operations.
#pragma once
#include "firmware/base_types.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
  PixelFormatMax
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution) == 4);
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution) == 8);
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == EfiArch(40, 32));
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode) == 4);
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == EfiArch(24, 16));

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
};

using EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                    UINT32 ModeNumber, UINTN* SizeOfInfo,
                                                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                  UINT32 ModeNumber);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT = EFI_STATUS(EFIAPI*)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                                                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                             UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                                                             UINTN DestinationY, UINTN Width, UINTN Height,
                                                             UINTN Delta);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == EfiSlot(0, 4));
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == EfiSlot(0, 2));
static_assert(EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == EfiSlot(0, 3));

inline constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};
