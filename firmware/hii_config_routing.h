// EFI_HII_CONFIG_ROUTING_PROTOCOL: conversion between configuration strings
// and binary blocks, and routing of configuration to its owners.
#pragma once
#include "firmware/device_path.h"

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

using EFI_HII_EXTRACT_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                   const EFI_STRING Request, EFI_STRING* Progress, EFI_STRING* Results);
using EFI_HII_EXPORT_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* Results);
using EFI_HII_ROUTE_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                 const EFI_STRING Configuration, EFI_STRING* Progress);
using EFI_HII_BLOCK_TO_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    const EFI_STRING ConfigRequest, const UINT8* Block,
                                                    const UINTN BlockSize, EFI_STRING* Config, EFI_STRING* Progress);
using EFI_HII_CONFIG_TO_BLOCK = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    const EFI_STRING ConfigResp, UINT8* Block, UINTN* BlockSize,
                                                    EFI_STRING* Progress);
using EFI_HII_GET_ALT_CFG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                const EFI_STRING ConfigResp, const EFI_GUID* Guid,
                                                const EFI_STRING Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                const UINT16* AltCfgId, EFI_STRING* AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == EfiSlot(0, 6));
static_assert(EFI_OFFSET_OF(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == EfiSlot(0, 4));

inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};
