// The network adapters MAC provisioning knows: one row each, by
// identification (device id << 16 | vendor id), with the additional MAC
// count it reports and where the register path finds its MACs. The lists
// mac_provisioning.cpp tests against are drawn from these rows when the
// module is compiled; the fuzz targets pick adapters from the rows and
// check the count the hook gives against them.
//
// A new adapter is a row appended at the end (the fuzz targets pick an
// adapter by its index here, so appending keeps every seed's adapters).
// A count or MAC source no row had before also needs its case in
// AdditionalMacCount or ReadRegisterMacs.
#pragma once
#include "firmware/base_types.h"

namespace network_adapters {

enum MAC_SOURCE : UINT8 {
  MAC_REGISTERS,        // the MAC registers at MAC_REGISTER_OFFSET of a memory BAR
  MAC_SPLIT_REGISTERS,  // split over two registers at SPLIT_REGISTER_MAC_OFFSET
  MAC_NONE,             // no MAC in its registers: all-ones bytes
  MAC_SERIAL_NUMBER,    // the PCI Express device serial number
};

struct ADAPTER {
  UINT32 Id;
  UINT8 AdditionalMacs;  // byte 0 of the second area (a four-port subsystem gives 3 whatever the row says)
  MAC_SOURCE Source;
};

constexpr ADAPTER ADAPTERS[] = {
    {0x15728086, 3, MAC_SPLIT_REGISTERS},
    {0x15338086, 0, MAC_REGISTERS},
    {0x24F08086, 0, MAC_REGISTERS},
    {0x101515B3, 1, MAC_NONE},
    {0x16D114E4, 1, MAC_SERIAL_NUMBER},
    {0x16D714E4, 1, MAC_SERIAL_NUMBER},
};

// Any adapter no row names: one additional MAC, MACs in its registers.
constexpr UINT8 DEFAULT_ADDITIONAL_MACS = 1;

// Subsystem dwords of the four-port boards: 3 additional MACs, whatever the adapter.
constexpr UINT32 FOUR_PORT_SUBSYSTEMS[] = {0x091315D9, 0x091F15D9, 0x094915D9, 0x094E15D9};
constexpr UINT8 FOUR_PORT_ADDITIONAL_MACS = 3;

constexpr UINT32 SPLIT_REGISTER_MAC_OFFSET = 0x1E2120;
constexpr UINT32 MAC_REGISTER_OFFSET = 0x5400;

// ---- the lists the module tests against, drawn from the rows ----

template <UINTN N>
struct ID_LIST {
  UINT32 Ids[N];
  constexpr const UINT32* begin() const { return Ids; }
  constexpr const UINT32* end() const { return Ids + N; }
};

template <typename MATCH>
constexpr UINTN CountRows(MATCH Match) {
  UINTN Count = 0;
  for (const ADAPTER& Row : ADAPTERS) Count += Match(Row) ? 1 : 0;
  return Count;
}

template <UINTN N, typename MATCH>
constexpr ID_LIST<N> IdsOf(MATCH Match) {
  ID_LIST<N> List{};
  UINTN K = 0;
  for (const ADAPTER& Row : ADAPTERS)
    if (Match(Row)) List.Ids[K++] = Row.Id;
  return List;
}

// The one row with Source (there must be exactly one).
constexpr ADAPTER OnlyRow(MAC_SOURCE Source) {
  ADAPTER Found{};
  for (const ADAPTER& Row : ADAPTERS)
    if (Row.Source == Source) Found = Row;
  return Found;
}

constexpr auto IS_SINGLE_PORT = [](const ADAPTER& Row) { return Row.AdditionalMacs == 0; };
constexpr auto IS_SERIAL_NUMBER = [](const ADAPTER& Row) { return Row.Source == MAC_SERIAL_NUMBER; };

constexpr auto SINGLE_PORT_ADAPTERS = IdsOf<CountRows(IS_SINGLE_PORT)>(IS_SINGLE_PORT);
constexpr auto SERIAL_NUMBER_ADAPTERS = IdsOf<CountRows(IS_SERIAL_NUMBER)>(IS_SERIAL_NUMBER);
constexpr UINT32 SPLIT_REGISTER_ADAPTER = OnlyRow(MAC_SPLIT_REGISTERS).Id;
constexpr UINT8 SPLIT_REGISTER_ADDITIONAL_MACS = OnlyRow(MAC_SPLIT_REGISTERS).AdditionalMacs;
constexpr UINT32 ALL_ONES_ADAPTER = OnlyRow(MAC_NONE).Id;

static_assert(CountRows([](const ADAPTER& Row) { return Row.Source == MAC_SPLIT_REGISTERS; }) == 1 &&
                  CountRows([](const ADAPTER& Row) { return Row.Source == MAC_NONE; }) == 1,
              "the code reads one split-register adapter and one without MAC registers");
static_assert(CountRows([](const ADAPTER& Row) {
                return Row.AdditionalMacs != 0 && Row.AdditionalMacs != DEFAULT_ADDITIONAL_MACS &&
                       Row.Source != MAC_SPLIT_REGISTERS;
              }) == 0,
              "AdditionalMacCount (mac_provisioning.cpp) knows the counts 0, the default and the split-register "
              "adapter's: a row with another count needs its case there, and a list for it here");

}  // namespace network_adapters
