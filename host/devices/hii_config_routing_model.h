// The HII configuration routing model: an EFI_HII_CONFIG_ROUTING_PROTOCOL
// whose BlockToConfig and ConfigToBlock convert for real between a binary
// block and configuration strings, and record every call.
//
// Strings are a header ("GUID=..." up to the first "&OFFSET=", copied as it
// stands) followed by block elements:
//   request:  &OFFSET=<hex>&WIDTH=<hex>
//   response: &OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>
// Numbers are hexadecimal digits of either case. VALUE is the element's
// bytes read as a little-endian number, written most significant digit
// first: the bytes 0x01 0x02 at OFFSET give VALUE=0201. BlockToConfig writes
// exactly 2 x WIDTH lowercase digits; ConfigToBlock takes at most that many
// and zero-extends fewer.
//
// BlockToConfig: the result is the request with "&VALUE=..." after every
// element, allocated from the platform's pool for the caller to free. An
// element reaching past BlockSize gives EFI_DEVICE_ERROR.
// ConfigToBlock: a null Block gives EFI_INVALID_PARAMETER (BlockSize left
// alone); a block smaller than the elements need gives EFI_BUFFER_TOO_SMALL
// with the size needed in *BlockSize and nothing written; on success
// *BlockSize holds the index of the last byte written, the largest modified
// (unchanged when the response has no element).
// Both: a string that does not start with "GUID=", an element that is not
// OFFSET then WIDTH (then VALUE), a number without digits or beyond 64 bits,
// a WIDTH of 0, or a request with no element at all gives
// EFI_INVALID_PARAMETER with *Progress at the "&" that opens the failing
// element (the string's start for a header fault); success leaves *Progress
// at the string's NUL.
//
// ExtractConfig, ExportConfig, RouteConfig and GetAltConfig report a misuse
// and return EFI_UNSUPPORTED. Every service consults platform.faults under
// its own name ("BlockToConfig", ...) before anything else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/hii_config_routing.h"

namespace host {

struct BlockToConfigCall {
  std::u16string Request;    // as passed
  std::vector<UINT8> Block;  // BlockSize bytes as passed (empty for a null Block)
  EFI_STATUS Status = EFI_SUCCESS;
};

struct ConfigToBlockCall {
  std::u16string Configuration;  // as passed
  bool HadBlock = false;
  UINTN BlockSize = 0;  // on entry
  EFI_STATUS Status = EFI_SUCCESS;
};

class HiiConfigRouting {
 public:
  HiiConfigRouting();
  ~HiiConfigRouting();
  HiiConfigRouting(const HiiConfigRouting&) = delete;
  HiiConfigRouting& operator=(const HiiConfigRouting&) = delete;

  EFI_HII_CONFIG_ROUTING_PROTOCOL* Protocol();
  // Installs the protocol on *Handle (a new handle when it is null) through
  // the current platform.
  EFI_STATUS Install(EFI_HANDLE* Handle);

  const std::vector<BlockToConfigCall>& BlockToConfigCalls() const { return BlockToConfigCalls_; }
  const std::vector<ConfigToBlockCall>& ConfigToBlockCalls() const { return ConfigToBlockCalls_; }

  // ---- the services, as the protocol's functions call them ----
  EFI_STATUS BlockToConfig(const CHAR16* Request, const UINT8* Block, UINTN BlockSize, EFI_STRING* Config,
                           EFI_STRING* Progress);
  EFI_STATUS ConfigToBlock(const CHAR16* Configuration, UINT8* Block, UINTN* BlockSize, EFI_STRING* Progress);

  struct Interface;

 private:
  std::unique_ptr<Interface> Interface_;
  std::vector<BlockToConfigCall> BlockToConfigCalls_;
  std::vector<ConfigToBlockCall> ConfigToBlockCalls_;
};

}  // namespace host
