// The PEI Services Table, the PPI and notify descriptors a PEIM installs and
// registers, and the PEIM entry and notification function types.
#pragma once
#include "firmware/base_types.h"
#include "firmware/system_table.h"

struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;
// Records of services this project does not call; only pointers to them appear.
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;
struct EFI_FV_FILE_INFO;
struct EFI_FV_FILE_INFO2;
struct EFI_FV_INFO;
struct EFI_STATUS_CODE_DATA;

using EFI_PEI_FILE_HANDLE = VOID*;
using EFI_PEI_FV_HANDLE = VOID*;
using EFI_BOOT_MODE = UINT32;
using EFI_FV_FILETYPE = UINT8;
using EFI_SECTION_TYPE = UINT8;
using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// ---- Descriptors -------------------------------------------------------------
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// Guid is const here so that descriptors can be constant data naming a
// constexpr GUID; the layout is the specification's.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  VOID* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == EfiArch(24, 12));
static_assert(EFI_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Guid) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == EfiSlot(0, 2));

using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == EfiArch(24, 12));
static_assert(EFI_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == EfiSlot(0, 2));

// ---- PEI services --------------------------------------------------------------
using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, VOID** HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                               VOID** Hob);
using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE* VolumeHandle);
using EFI_PEI_FFS_FIND_NEXT_FILE2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                        EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                        EFI_PEI_FILE_HANDLE* FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                           EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                           VOID** SectionData);
using EFI_PEI_INSTALL_PEI_MEMORY = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
using EFI_PEI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
using EFI_PEI_COPY_MEM = VOID(EFIAPI*)(VOID* Destination, VOID* Source, UINTN Length);
using EFI_PEI_SET_MEM = VOID(EFIAPI*)(VOID* Buffer, UINTN Size, UINT8 Value);
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
using EFI_PEI_RESET_SYSTEM = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices);
using EFI_PEI_FFS_FIND_BY_NAME = EFI_STATUS(EFIAPI*)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE* FileHandle);
using EFI_PEI_FFS_GET_FILE_INFO = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
using EFI_PEI_FFS_GET_VOLUME_INFO = EFI_STATUS(EFIAPI*)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);
using EFI_PEI_REGISTER_FOR_SHADOW = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA3 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID** SectionData,
                                                           UINT32* AuthenticationStatus);
using EFI_PEI_FFS_GET_FILE_INFO2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
using EFI_PEI_RESET2_SYSTEM = VOID(EFIAPI*)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                            VOID* ResetData);
using EFI_PEI_FREE_PAGES = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                               UINTN Pages);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  EFI_PEI_CPU_IO_PPI* CpuIo;
  EFI_PEI_PCI_CFG2_PPI* PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
static_assert(sizeof(EFI_PEI_SERVICES) == EfiSlot(24, 28));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == EfiSlot(24, 0));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == EfiSlot(24, 2));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == EfiSlot(24, 3));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == EfiSlot(24, 13));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, CpuIo) == EfiSlot(24, 18));
static_assert(EFI_OFFSET_OF(EFI_PEI_SERVICES, FreePages) == EfiSlot(24, 27));

inline constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;  // "PEI SERV"

// ---- PEIM entry point -------------------------------------------------------------
using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
