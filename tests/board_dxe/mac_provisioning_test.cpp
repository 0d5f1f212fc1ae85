// GetMacAddresses on a board with a root port and a network adapter behind
// it: MAC addresses from the adapter's VPD (and exactly which VPD dwords are
// read), the failures that fall back to the adapter's registers, the
// register path's buses and functions by PortsPerBus, the split-register,
// serial-number and all-ones adapters, and which caller bytes are written.
#include "board_dxe/mac_provisioning.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "host/devices/pci_model.h"
#include "tests/board_dxe/board_dxe_platform.h"

namespace {

using host::AccessKind;
using host::PciBarWindow;
using host::PciConfigAccess;
using host::PciFunction;
using host::PciVpd;
using Bytes = std::vector<UINT8>;
using Mac = std::array<UINT8, 6>;

constexpr UINT8 AREA_MARKER = 0xA5;
constexpr UINT32 PLAIN_ADAPTER = 0x10FB8086;  // not named by the hook: one additional MAC
constexpr UINT8 ADAPTER_COMMAND = 0x04;       // bus master only: the BAR does not decode until the hook enables it

// ---- VPD images ----------------------------------------------------------------
Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

Bytes Resource(UINT8 Tag, const Bytes& Data) {
  return Join({{Tag, static_cast<UINT8>(Data.size()), static_cast<UINT8>(Data.size() >> 8)}, Data});
}

Bytes Field(const std::string& Keyword, const std::string& Data) {
  return Join({Text(Keyword), {static_cast<UINT8>(Data.size())}, Text(Data)});
}

// The identifier string, Padding bytes longer than ID_STRING's.
Bytes Identifier(size_t Padding) { return Resource(0x82, Text("Dual port 10GbE adapter" + std::string(Padding, ' '))); }

const Bytes ID_STRING = Identifier(0);
const Bytes END = {0x78};

// The identifier string (Padding bytes longer than ID_STRING's), a
// read-only resource with a part number, "VA" Count, "V2" and the field
// after it, the VPD-W resource holding ReadWrite, and the end tag.
Bytes MacVpd(const char* Count, const Bytes& ReadWrite, size_t Padding = 0) {
  return Join({Identifier(Padding),
               Resource(0x90, Join({Field("PN", "X520DA2"), Field("VA", Count), Field("V2", "001B21AABB01"),
                                    Field("V3", "001B21AABB02")})),
               Resource(0x91, ReadWrite), END});
}

// The main scenario: "VA" 2, "V2" and the field after it, then a VPD-W.
const Bytes TWO_MAC_VPD = MacVpd("2", Field("YA", "asset"));

// What the adapter's registers give port (Bus, Function).
Mac RegisterMac(UINT8 Bus, UINT8 Function) { return {0x00, 0x1B, 0x21, Bus, Function, 0x40}; }

UINT32 BarAddress(UINT8 Bus, UINT8 Function) { return 0xC0000000u + (Bus * 8u + Function) * 0x400000u; }

// The hook on two areas in memory the module can see, copied back after.
template <size_t FirstSize, size_t SecondSize>
EFI_STATUS CallGetMacAddresses(host::ModuleUnderTest& Module, const BOARD_DXE_HOOKS_PROTOCOL* Hooks,
                               std::array<UINT8, FirstSize>& First, std::array<UINT8, SecondSize>& Second) {
  UINT8* SharedFirst = Module.Memory<UINT8>(FirstSize);
  UINT8* SharedSecond = Module.Memory<UINT8>(SecondSize);
  std::copy(First.begin(), First.end(), SharedFirst);
  std::copy(Second.begin(), Second.end(), SharedSecond);
  const EFI_STATUS Status = host::CallModule(Hooks->GetMacAddresses, SharedFirst, SharedSecond);
  std::copy(SharedFirst, SharedFirst + FirstSize, First.begin());
  std::copy(SharedSecond, SharedSecond + SecondSize, Second.begin());
  return Status;
}

class MacBoard : public BoardDxePlatform {
 protected:
  // Root ports on bus 0, device 0x1C, functions 0..3, above buses 2..5.
  static constexpr UINT16 ROOT_PORTS[4] = {0x00E0, 0x00E1, 0x00E2, 0x00E3};
  static constexpr UINT8 ADAPTER_BUS = 2;
  static constexpr UINT8 VPD_CAPABILITY = 0xD0;

  MacBoard() : MacBoard(MODULE_IMAGE_PATH, [](UINTN Token) { return Token; }) {}
  // The module from ImagePath, whose PCD numbers are Number(default number).
  template <typename Numbering>
  MacBoard(const std::string& ImagePath, Numbering Number) : BoardDxePlatform(ImagePath) {
    for (UINT8 K = 0; K < 4; ++K) pci.AddBridge(0, 0x1C, K, 0x8C908086 + (K << 17), 2 + K);
    board.pcd.Define(Number(1), 2, ROOT_PORTS[0]);
    board.pcd.Define(Number(86), 2, ROOT_PORTS[1]);
    board.pcd.Define(Number(87), 2, ROOT_PORTS[2]);
    board.pcd.Define(Number(88), 2, ROOT_PORTS[3]);
    board.pcd.Define(Number(89), 1, 4);
    InstallPcd();
    EXPECT_EQ(LoadDriver(), EFI_SUCCESS);
    First.fill(AREA_MARKER);
    Second.fill(AREA_MARKER);
  }

  void TearDown() override {
    EXPECT_TRUE(platform.bus.Unclaimed().empty()) << "an access reached no device";
    BoardDxePlatform::TearDown();
  }

  // An adapter function with two capabilities, a 4 MiB memory BAR (64-bit,
  // prefetchable) and its MAC in the usual receive-address register.
  PciFunction& Adapter(UINT8 Bus, UINT8 Function, UINT32 Id) {
    PciFunction& F = pci.AddFunction(Bus, 0, Function, Id);
    F.AddCapability(0x40, 0x01, {0x03, 0xC8});
    F.AddCapability(0x50, 0x10);
    F.Set8(host::pci_config::COMMAND, ADAPTER_COMMAND);
    F.AddMemoryBar(0, BarAddress(Bus, Function), 0x400000, 0x0C);
    const Mac M = RegisterMac(Bus, Function);
    F.Bar(0).Poke(0x5400, Bytes(M.begin(), M.end()));
    return F;
  }

  // Four plain adapter functions on the adapter bus; function 0 with VPD.
  void FourPortAdapter(const Bytes& Vpd, int PollsBeforeFlag = 0, UINT32 Id = PLAIN_ADAPTER) {
    for (UINT8 F = 0; F < 4; ++F) {
      PciFunction& Function = Adapter(ADAPTER_BUS, F, Id);
      if (F == 0 && !Vpd.empty()) Function.AddVpd(VPD_CAPABILITY, Vpd, PollsBeforeFlag);
    }
  }

  PciVpd& Vpd() { return pci.At(ADAPTER_BUS, 0, 0).Vpd(); }

  EFI_STATUS GetMacs() {
    platform.bus.ClearLog();
    pci.ClearLog();
    PcdCallsBefore = board.pcd.Calls().size();
    return CallGetMacAddresses(module, Hooks(), First, Second);
  }

  Mac Port(int K) const {
    Mac M;
    const UINT8* From = K == 0 ? &First[4] : &Second[1 + 6 * (K - 1)];
    std::copy(From, From + 6, M.begin());
    return M;
  }
  std::array<Mac, 4> Ports() const { return {Port(0), Port(1), Port(2), Port(3)}; }

  // The caller's bytes the hook must never touch.
  void ExpectOtherBytesUntouched() const {
    for (size_t K : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(First[K], AREA_MARKER) << "first area byte " << K;
    for (size_t K = 19; K < Second.size(); ++K) EXPECT_EQ(Second[K], AREA_MARKER) << "second area byte " << K;
  }

  // Tokens read by the hook call, in order.
  std::vector<UINTN> PcdTokensRead() const {
    std::vector<UINTN> Tokens;
    for (size_t K = PcdCallsBefore; K < board.pcd.Calls().size(); ++K) Tokens.push_back(board.pcd.Calls()[K].Token);
    return Tokens;
  }

  // The configuration writes of the call through the ports, as (bus,
  // function, value), each checked to be a byte written to the Command
  // register, or a dword written to BAR0 while it is sized: all ones, then
  // its value put back (those are checked here and left out of the list).
  // Writes through the window may only be VPD addresses.
  std::vector<std::array<UINT8, 3>> CommandWrites() const {
    std::vector<std::array<UINT8, 3>> Writes;
    bool Sizing = false;
    for (const PciConfigAccess& W : pci.ConfigWrites()) {
      if (W.Path == host::PciPath::Window) {
        EXPECT_EQ(W.Offset, VPD_CAPABILITY + 2);
        EXPECT_EQ(W.Width, 2u);
        EXPECT_EQ(W.Bus, ADAPTER_BUS);
        EXPECT_EQ(W.Function, 0);
        continue;
      }
      EXPECT_EQ(W.Device, 0);
      if (W.Offset == 0x10) {
        EXPECT_EQ(W.Width, 4u);
        EXPECT_EQ(W.Value == 0xFFFFFFFF, !Sizing) << "BAR0 sized, then put back";
        Sizing = !Sizing;
        continue;
      }
      EXPECT_FALSE(Sizing) << "BAR0 left sized";
      EXPECT_EQ(W.Offset, 0x04);
      EXPECT_EQ(W.Width, 1u);
      Writes.push_back({W.Bus, W.Function, static_cast<UINT8>(W.Value)});
    }
    EXPECT_FALSE(Sizing) << "BAR0 left sized";
    return Writes;
  }

  // The functions whose BAR0 the call sized, as (bus, function).
  std::vector<std::array<UINT8, 2>> SizedBars() const {
    std::vector<std::array<UINT8, 2>> Sized;
    for (const PciConfigAccess& W : pci.ConfigWrites())
      if (W.Path == host::PciPath::Ports && W.Offset == 0x10 && W.Value == 0xFFFFFFFF)
        Sized.push_back({W.Bus, W.Function});
    return Sized;
  }

  // Bus addresses of the 8-bit memory reads outside configuration space.
  std::vector<UINT64> RegisterReads() const {
    std::vector<UINT64> Reads;
    for (const host::Access& A : platform.bus.Log()) {
      if (A.Kind != AccessKind::MmioRead || (A.Address >= 0x80000000 && A.Address < 0x90000000)) continue;
      EXPECT_EQ(A.Width, 1u);
      Reads.push_back(A.Address);
    }
    return Reads;
  }

  host::PciModel pci;
  std::array<UINT8, 16> First;
  std::array<UINT8, 24> Second;
  size_t PcdCallsBefore = 0;
};

const Mac ZERO = {0, 0, 0, 0, 0, 0};
const Mac PORT0 = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0x01};
const Mac PORT1 = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0x02};

TEST_F(MacBoard, VpdWithTwoMacFieldsGivesPorts0And1AndReadsEachDwordOnce) {
  FourPortAdapter(TWO_MAC_VPD, 3);
  const size_t Allocations = platform.pool.AllocationCount();

  EXPECT_EQ(GetMacs(), EFI_SUCCESS);

  EXPECT_EQ(Ports(), (std::array<Mac, 4>{PORT0, PORT1, ZERO, ZERO}));
  EXPECT_EQ(Second[0], 1) << "the count comes from the adapter's identification, not from VA";
  ExpectOtherBytesUntouched();

  // The walk ends at the end tag; every dword up to it is read once, in order.
  const size_t EndTag = TWO_MAC_VPD.size() - 1;
  std::vector<UINT16> Expected;
  for (UINT16 Address = 0; Address <= EndTag; Address += 4) Expected.push_back(Address);
  EXPECT_EQ(Vpd().Reads, Expected);
  EXPECT_EQ(Vpd().Reads.size(), 22u);
  EXPECT_EQ(Vpd().Polls, 22 * 4) << "each dword waits for three flag-clear polls";

  // Nothing on the adapter is changed and no register is read.
  EXPECT_TRUE(CommandWrites().empty());
  EXPECT_TRUE(RegisterReads().empty());
  EXPECT_EQ(PcdTokensRead(), std::vector<UINTN>{1});
  EXPECT_EQ(platform.pool.AllocationCount() - Allocations, 2u) << "the text area and the VPD image, both freed";
}

// "VA" asks for more fields than the read-only resource holds: the copy
// goes on past its end and reads what follows from the VPD itself, field
// by field (the VPD-W resource's tag is taken as a field of no text, its
// "YA" field as the fourth MAC's text).
TEST_F(MacBoard, FieldsPastTheReadOnlyResourceAreReadFromTheVpdAsTheCountAsks) {
  FourPortAdapter(MacVpd("4", Field("YA", "0123456789AB")));

  EXPECT_EQ(GetMacs(), EFI_SUCCESS);

  EXPECT_EQ(Ports(), (std::array<Mac, 4>{PORT0, PORT1, ZERO, Mac{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}}));
  for (size_t K = 1; K < Vpd().Reads.size(); ++K) EXPECT_GT(Vpd().Reads[K], Vpd().Reads[K - 1]);
}

struct TextCase {
  const char* Name;
  Bytes ReadOnly;
  std::array<Mac, 4> Expected;
  friend void PrintTo(const TextCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// MAC text conversion: upper-case hex only; anything else keeps its own code.
const TextCase TEXT_CASES[] = {
    {"LowerCaseKeepsCharacterCodes",
     Join({Field("VA", "1"), Field("V2", "a01b21aabb0f")}),
     // 'a' = 0x61 gives the high nibble 1; 'b' = 0x62 and 'f' = 0x66 are ORed in whole.
     {Mac{0x10, 0x72, 0x21, 0x71, 0x62, 0x66}, ZERO, ZERO, ZERO}},
    // The neighbours of the digit and letter ranges, ':' after '9' and 'G'
    // after 'F', in both places of a byte: kept as character codes too.
    // (':' = 0x3A high gives 0xA0, as the digit 10 would.)
    {"NeighboursOfTheHexDigitsKeepCharacterCodes",
     Join({Field("VA", "1"), Field("V2", "G::G0GG0:00:")}),
     {Mac{0x7A, 0xE7, 0x47, 0x70, 0xA0, 0x3A}, ZERO, ZERO, ZERO}},
    {"LongStringRunsIntoTheNextSlot",
     Join({Field("VA", "1"), Field("V2", "001B21AABB01FE")}),
     {PORT0, Mac{0xFE, 0, 0, 0, 0, 0}, ZERO, ZERO}},
    {"NextStringOverwritesTheRunOn",
     Join({Field("VA", "2"), Field("V2", "001B21AABB01FE"), Field("V3", "001B21AABB02")}),
     {PORT0, PORT1, ZERO, ZERO}},
    {"FieldsAfterV2AreTakenWhateverTheirKeyword",
     Join({Field("VA", "4"), Field("V2", "001B21AABB01"), Field("RV", "001B21AABB02"), Field("XY", "0A0B0C0D0E0F"),
           Field("ZZ", "")}),
     {PORT0, PORT1, Mac{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, ZERO}},
    {"LaterKeywordsReplaceEarlierOnes",
     Join({Field("VA", "3"), Field("V2", "000000000001"), Field("VA", "1"), Field("V2", "001B21AABB01"),
           Field("V3", "001B21AABB02")}),
     {PORT0, ZERO, ZERO, ZERO}},
    // The keyword scan ends at p + N - 2 (p the tag, N the length): a "VA"
    // whose "V" is the data's fourth byte from the end is past it...
    {"TrailingOneCharacterVaIsNotScanned",
     Join({Field("VA", "2"), Field("V2", "001B21AABB01"), Field("V3", "001B21AABB02"), Field("VA", "1")}),
     {PORT0, PORT1, ZERO, ZERO}},
    // ...and one whose "V" is the fifth byte from the end is the last position scanned.
    {"TrailingTwoCharacterVaIsTheLastScanned",
     Join({Field("VA", "2"), Field("V2", "001B21AABB01"), Field("V3", "001B21AABB02"), Field("VA", "12")}),
     {PORT0, ZERO, ZERO, ZERO}},
};

class MacText : public MacBoard, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MacText, ConvertsSlotsAsStored) {
  FourPortAdapter(Join({ID_STRING, Resource(0x90, GetParam().ReadOnly), END}));
  EXPECT_EQ(GetMacs(), EFI_SUCCESS);
  EXPECT_EQ(Ports(), GetParam().Expected);
  EXPECT_TRUE(CommandWrites().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MacText, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- VPD failures ------------------------------------------------------------------

struct FailureCase {
  const char* Name;
  Bytes Vpd;  // empty: no VPD capability
  int PollsBeforeFlag;
  EFI_STATUS Status;
  bool RegisterPath;
  friend void PrintTo(const FailureCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

const std::array<Mac, 4> REGISTER_MACS = {RegisterMac(2, 0), RegisterMac(2, 1), RegisterMac(2, 2), RegisterMac(2, 3)};

const FailureCase FAILURE_CASES[] = {
    {"NoVpdCapability", {}, 0, EFI_UNSUPPORTED, true},
    {"FirstByteNotIdentifierString", Join({Resource(0x90, Field("V2", "001B21AABB01")), END}), 0, EFI_NOT_FOUND, true},
    {"UnknownResourceTag", Join({ID_STRING, Resource(0x80, Field("V2", "001B21AABB01")), END}), 0,
     EFI_INVALID_PARAMETER, true},
    // The large resource names next to VPD-R and VPD-W (0x90, 0x91) are none of them.
    {"ResourceTagNextToVpdW", Join({ID_STRING, Resource(0x92, Field("V2", "001B21AABB01")), END}), 0,
     EFI_INVALID_PARAMETER, true},
    {"FlagNeverSets", TWO_MAC_VPD, PciVpd::NEVER, EFI_LOAD_ERROR, true},
    {"ReadOnlyWithoutV2", Join({ID_STRING, Resource(0x90, Join({Field("VA", "2"), Field("PN", "X520")})), END}), 0,
     EFI_SUCCESS, false},
    {"V2WithoutVa", Join({ID_STRING, Resource(0x90, Field("V2", "001B21AABB01")), END}), 0, EFI_SUCCESS, false},
    // A VPD-R one byte long holds no keyword: as one without "V2".
    {"OneByteReadOnlyResource", Join({ID_STRING, Resource(0x90, Text("V")), END}), 0, EFI_SUCCESS, false},
    // A VPD-R without "V2" ends the walk: the malformed resource after it is never reached.
    {"ReadOnlyWithoutV2EndsTheWalk",
     Join({ID_STRING, Resource(0x90, Join({Field("VA", "1"), Field("PN", "X520")})),
           Resource(0x80, Field("V2", "001B21AABB01")), END}),
     0, EFI_SUCCESS, false},
    // Only the read-only resource is scanned, and a zero length ends the walk.
    {"ReadWriteResourceIsNotScanned",
     Join({ID_STRING, Resource(0x91, Join({Field("VA", "1"), Field("V2", "001B21AABB01")})),
           Resource(0x90, Field("PN", "X520")), END}),
     0, EFI_SUCCESS, false},
    {"ZeroLengthResourceEndsTheWalk",
     Join({ID_STRING, Resource(0x91, {}), Resource(0x90, Join({Field("VA", "1"), Field("V2", "001B21AABB01")})), END}),
     0, EFI_SUCCESS, false},
    // A resource that claims to run past the 15-bit VPD address space.
    {"ResourcePastVpdAddressSpace", Join({ID_STRING, {0x90, 0x00, 0x80}, Field("V2", "001B21AABB01")}), 0,
     EFI_INVALID_PARAMETER, true},
    {"IdentifierStringPastVpdAddressSpace", {0x82, 0xFF, 0xFF, 'X'}, 0, EFI_INVALID_PARAMETER, true},
    // One whose last byte is the first past it.
    {"ResourceEndingOneBytePastVpdAddressSpace",
     Join({ID_STRING,
           {0x90, static_cast<UINT8>(0x8000 - 2 - ID_STRING.size()),
            static_cast<UINT8>((0x8000 - 2 - ID_STRING.size()) >> 8)}}),
     0, EFI_INVALID_PARAMETER, true},
};

class VpdFailure : public MacBoard, public ::testing::WithParamInterface<FailureCase> {};

// A VPD that completes K reads and then never another, for every K from 0
// to all of the walk's reads: wherever the walk is (the identifier string,
// a resource tag, the "V2" field's length, its text), it gives up with
// EFI_LOAD_ERROR and every port's MAC comes from the registers. The VPD is
// read a dword at a time, so the resources are shifted through each of the
// four byte places (an identifier string 0 to 3 bytes longer): each piece
// of the walk then starts a dword of its own in one of them. A count of 4
// with two fields in the read-only resource makes the copy read the fields
// after it (the VPD-W resource's bytes) itself, a length byte and a text.
class StoppingVpd : public MacBoard, public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(StoppingVpd, FallsBackToTheRegistersWhereverItStops) {
  FourPortAdapter(MacVpd(std::get<1>(GetParam()), Join({Field("YA", "asset"), Field("YB", "0123456789AB")}),
                         static_cast<size_t>(std::get<0>(GetParam()))));
  ASSERT_EQ(GetMacs(), EFI_SUCCESS);
  const int AllReads = Vpd().ReadsDone;
  ASSERT_GT(AllReads, 4);

  for (int K = 0; K < AllReads; ++K) {
    SCOPED_TRACE("reads completed before the VPD stops: " + std::to_string(K));
    PciVpd& V = Vpd();
    V.Busy = false;
    V.ReadsDone = 0;
    V.ReadsBeforeHang = K;
    First.fill(AREA_MARKER);
    Second.fill(AREA_MARKER);

    EXPECT_EQ(GetMacs(), EFI_LOAD_ERROR);

    EXPECT_EQ(V.ReadsDone, K);
    EXPECT_EQ(Ports(), REGISTER_MACS);
  }
}

INSTANTIATE_TEST_SUITE_P(ShiftsAndCounts, StoppingVpd, ::testing::Combine(::testing::Range(0, 4), ::testing::Values("2", "4")));

// The walk reads the VPD a dword at a time, in order, each dword once, and
// no dword past the last byte it uses: the end tag of a whole walk, the
// last byte of a read-only resource without "V2", the length of a resource
// of length 0. Each layout is shifted through the four byte places (an
// identifier string 0 to 3 bytes longer), so its last byte ends a dword in
// one of them and a fetch of one byte more reads a dword more.
struct WalkCase {
  const char* Name;
  Bytes (*Layout)(const Bytes& Identifier);
  size_t (*LastByte)(const Bytes& Identifier, const Bytes& Vpd);
};

const Bytes READ_ONLY_WITHOUT_V2 = Join({Field("VA", "1"), Field("PN", "X520")});

const WalkCase WALK_CASES[] = {
    {"WholeWalkToTheEndTag",
     [](const Bytes& Id) {
       return Join({Id, Resource(0x90, Join({Field("VA", "2"), Field("V2", "001B21AABB01"), Field("V3", "001B21AABB02")})),
                    Resource(0x91, Field("YA", "asset")), END});
     },
     [](const Bytes&, const Bytes& Vpd) { return Vpd.size() - 1; }},
    {"ReadOnlyWithoutV2",
     [](const Bytes& Id) { return Join({Id, Resource(0x90, READ_ONLY_WITHOUT_V2), Resource(0x91, Field("YA", "x")), END}); },
     [](const Bytes& Id, const Bytes&) { return Id.size() + 3 + READ_ONLY_WITHOUT_V2.size() - 1; }},
    // "VA" 'Z' (42) over exactly the area's 20 fields, the end tag right
    // after them: the copy stops at 20 and reads nothing past the tag.
    {"TwentyFieldsUnderAHigherCount",
     [](const Bytes& Id) {
       Bytes Fields = Field("VA", "Z");
       for (int K = 0; K < 20; ++K) Fields = Join({Fields, Field(K == 0 ? "V2" : "VX", "001B21AABB01")});
       return Join({Id, Resource(0x90, Fields), END});
     },
     [](const Bytes&, const Bytes& Vpd) { return Vpd.size() - 1; }},
    {"ZeroLengthResource",
     [](const Bytes& Id) { return Join({Id, Resource(0x91, {}), Resource(0x90, Field("V2", "001B21AABB01")), END}); },
     [](const Bytes& Id, const Bytes&) { return Id.size() + 2; }},
};

class VpdWalkReads : public MacBoard, public ::testing::WithParamInterface<std::tuple<WalkCase, int>> {};

TEST_P(VpdWalkReads, EachDwordOnceThroughTheLastByteUsed) {
  const auto& [Case, Shift] = GetParam();
  const Bytes Id = Identifier(static_cast<size_t>(Shift));
  const Bytes Vpd = Case.Layout(Id);
  FourPortAdapter(Vpd);

  EXPECT_EQ(GetMacs(), EFI_SUCCESS);

  std::vector<UINT16> Expected;
  for (size_t Address = 0; Address <= Case.LastByte(Id, Vpd); Address += 4) Expected.push_back(static_cast<UINT16>(Address));
  EXPECT_EQ(this->Vpd().Reads, Expected);
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndShifts, VpdWalkReads, ::testing::Combine(::testing::ValuesIn(WALK_CASES), ::testing::Range(0, 4)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "Shift" + std::to_string(std::get<1>(Info.param));
                         });

TEST_P(VpdFailure, StatusAndWhichBytesAreWritten) {
  FourPortAdapter(GetParam().Vpd, GetParam().PollsBeforeFlag);
  const Bytes Storage = GetParam().Vpd;

  EXPECT_EQ(GetMacs(), GetParam().Status);

  EXPECT_EQ(Ports(), GetParam().RegisterPath ? REGISTER_MACS : (std::array<Mac, 4>{ZERO, ZERO, ZERO, ZERO}));
  EXPECT_EQ(Second[0], 1);
  ExpectOtherBytesUntouched();
  if (!Storage.empty()) {
    EXPECT_EQ(Vpd().Storage, Storage) << "the VPD was written";
    for (UINT16 Address : Vpd().Reads) EXPECT_LT(Address, 0x8000);
  }
  if (GetParam().PollsBeforeFlag == PciVpd::NEVER) {
    EXPECT_EQ(Vpd().Reads.size(), 1u);
    EXPECT_EQ(Vpd().Polls, 10002);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VpdFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MacBoard, CapabilityListThatLoopsEndsTheSearch) {
  FourPortAdapter({});
  pci.At(ADAPTER_BUS, 0, 0).Set8(0x51, 0x40);  // MSI points back at power management

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);
  EXPECT_EQ(Ports(), REGISTER_MACS);
  size_t IdentifierReads = 0;
  for (const PciConfigAccess& A : pci.ConfigLog())
    if (A.Path == host::PciPath::Window && (A.Offset == 0x40 || A.Offset == 0x50)) ++IdentifierReads;
  EXPECT_EQ(IdentifierReads, 48u);
}

// A next pointer into the configuration header (0x08, where revision 3
// reads like the VPD identifier) ends the list: no VPD address is written
// into the header's registers.
TEST_F(MacBoard, CapabilityPointerIntoTheHeaderEndsTheSearch) {
  FourPortAdapter({});
  pci.At(ADAPTER_BUS, 0, 0).Set8(host::pci_config::REVISION_ID, 0x03);
  pci.At(ADAPTER_BUS, 0, 0).Set8(0x51, 0x08);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  EXPECT_EQ(Ports(), REGISTER_MACS);
  for (const PciConfigAccess& W : pci.ConfigWrites()) EXPECT_NE(W.Path, host::PciPath::Window);
}

TEST_F(MacBoard, AllocationFailureGoesToTheRegistersAndReturnsItsStatus) {
  for (int Nth : {1, 2}) {
    SCOPED_TRACE(Nth == 1 ? "MAC text area" : "VPD image");
    platform.faults.Clear();
    platform.faults.Fail("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    if (Nth == 1) FourPortAdapter(TWO_MAC_VPD);
    First.fill(AREA_MARKER);
    Second.fill(AREA_MARKER);
    EXPECT_EQ(GetMacs(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Ports(), REGISTER_MACS);
    EXPECT_TRUE(Vpd().Reads.empty());
  }
}

TEST_F(MacBoard, MoreMacsThanSlotsAndLongStringsStayInsideTheTextArea) {
  // "VA" 'Z' asks for 42 strings; every string is 30 characters, so the
  // later slots would run far past the 240-byte area.
  Bytes Fields = Field("VA", "Z");
  for (int K = 0; K < 42; ++K) {
    char Text[31];
    std::snprintf(Text, sizeof Text, "0000000000%02X%018d", K, 0);
    Fields = Join({Fields, Field(K == 0 ? "V2" : "VX", Text)});
  }
  FourPortAdapter(Join({ID_STRING, Resource(0x90, Fields), END}));

  EXPECT_EQ(GetMacs(), EFI_SUCCESS);
  EXPECT_EQ(Ports(), (std::array<Mac, 4>{Mac{0, 0, 0, 0, 0, 0}, Mac{0, 0, 0, 0, 0, 1}, Mac{0, 0, 0, 0, 0, 2},
                                         Mac{0, 0, 0, 0, 0, 3}}));
}

// ---- The register path ----------------------------------------------------------------

struct PortsCase {
  UINT8 PortsPerBus;
  std::array<std::array<UINT8, 2>, 4> Ports;  // bus and function of each port
  std::vector<UINTN> Tokens;                  // PCD tokens read, in order
  friend void PrintTo(const PortsCase& Case, std::ostream* Out) { *Out << "PortsPerBus " << int(Case.PortsPerBus); }
};

const PortsCase PORTS_CASES[] = {
    {1, {{{2, 0}, {3, 0}, {4, 0}, {5, 0}}}, {1, 89, 86, 87, 88}},
    {2, {{{2, 0}, {2, 1}, {4, 0}, {4, 1}}}, {1, 89, 87}},
    {3, {{{2, 0}, {2, 1}, {2, 2}, {2, 0}}}, {1, 89}},
    {4, {{{2, 0}, {2, 1}, {2, 2}, {2, 3}}}, {1, 89}},
    {9, {{{2, 0}, {2, 1}, {2, 2}, {2, 3}}}, {1, 89}},
};

class PortsPerBus : public MacBoard, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(PortsPerBus, PortsMoveToTheBusesOfTheirRootPorts) {
  for (UINT8 F = 0; F < 4; ++F) Adapter(2, F, PLAIN_ADAPTER);
  Adapter(3, 0, PLAIN_ADAPTER);
  Adapter(4, 0, PLAIN_ADAPTER);
  Adapter(4, 1, PLAIN_ADAPTER);
  Adapter(5, 0, PLAIN_ADAPTER);
  board.pcd.Define(89, 1, GetParam().PortsPerBus);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  std::vector<std::array<UINT8, 3>> Expected;
  for (int K = 0; K < 4; ++K) {
    const auto [Bus, Function] = GetParam().Ports[K];
    EXPECT_EQ(Port(K), RegisterMac(Bus, Function)) << "port " << K;
    Expected.push_back({Bus, Function, 0x07});
    Expected.push_back({Bus, Function, ADAPTER_COMMAND});
  }
  EXPECT_EQ(CommandWrites(), Expected);
  EXPECT_EQ(PcdTokensRead(), GetParam().Tokens);
  ExpectOtherBytesUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, PortsPerBus, ::testing::ValuesIn(PORTS_CASES),
                         [](const auto& Info) { return "PortsPerBus" + std::to_string(Info.param.PortsPerBus); });

// A platform build patched the image's token numbers at the descriptor's
// offsets: the hook reads the root ports and the ports per bus from the PCDs
// the new numbers name. The default numbers name PCDs that would place the
// ports elsewhere (every port on the adapter bus).
class PatchedTokenMacBoard : public MacBoard {
 protected:
  PatchedTokenMacBoard() : MacBoard(PatchedTokenImage(), PatchedNumber) {
    for (UINTN Token : {1, 86, 87, 88}) board.pcd.Define(Token, 2, ROOT_PORTS[0]);
    board.pcd.Define(89, 1, 4);
  }
  void SetUp() override {
    if (!module.IsImage()) GTEST_SKIP() << "the host build's token numbers are constants";
  }
};

TEST_F(PatchedTokenMacBoard, ReadsThePcdsThePatchedNumbersName) {
  for (UINT8 Bus = 2; Bus <= 5; ++Bus) Adapter(Bus, 0, PLAIN_ADAPTER);
  board.pcd.Define(PatchedNumber(89), 1, 1);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  for (int K = 0; K < 4; ++K) EXPECT_EQ(Port(K), RegisterMac(static_cast<UINT8>(2 + K), 0)) << "port " << K;
  EXPECT_EQ(PcdTokensRead(), (std::vector<UINTN>{201, 289, 286, 287, 288}));
  ExpectOtherBytesUntouched();
}

TEST_F(MacBoard, SplitRegisterAdapterReadsBothRegisters) {
  for (UINT8 F = 0; F < 4; ++F) {
    PciFunction& Function = Adapter(ADAPTER_BUS, F, 0x15728086);
    Function.Bar(0).Poke(0x1E2120, {0x3C, 0xFD, 0xFE, static_cast<UINT8>(0xA0 + F), 0xEE, 0xEE});
    Function.Bar(0).Poke(0x1E2144, {0x11, static_cast<UINT8>(0x22 + F)});
  }

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  for (UINT8 F = 0; F < 4; ++F)
    EXPECT_EQ(Port(F), (Mac{0x3C, 0xFD, 0xFE, static_cast<UINT8>(0xA0 + F), 0x11, static_cast<UINT8>(0x22 + F)}));
  EXPECT_EQ(Second[0], 3);
  const UINT64 Base = BarAddress(ADAPTER_BUS, 0) + 0x1E2120;
  const std::vector<UINT64> Reads = RegisterReads();
  ASSERT_EQ(Reads.size(), 24u);
  EXPECT_EQ(std::vector<UINT64>(Reads.begin(), Reads.begin() + 6),
            (std::vector<UINT64>{Base, Base + 1, Base + 2, Base + 3, Base + 0x24, Base + 0x25}));
}

TEST_F(MacBoard, SerialNumberAdapterAddsItsFunctionToTheLastByte) {
  for (UINT8 F = 0; F < 4; ++F) {
    PciFunction& Function = pci.AddFunction(ADAPTER_BUS, 0, F, 0x16D714E4);
    Function.AddExtendedCapability(0x100, 0x0001, 2);
    // EUI-64 00:10:18:FF:FE:5A:E7:FF from the MAC 00:10:18:5A:E7:FF.
    Function.AddSerialNumber(0x13C, 0x001018FFFE5AE7FFull);
  }

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  EXPECT_EQ(Ports(),
            (std::array<Mac, 4>{Mac{0x00, 0x10, 0x18, 0x5A, 0xE7, 0xFF}, Mac{0x00, 0x10, 0x18, 0x5A, 0xE7, 0x00},
                                Mac{0x00, 0x10, 0x18, 0x5A, 0xE7, 0x01}, Mac{0x00, 0x10, 0x18, 0x5A, 0xE7, 0x02}}));
  EXPECT_TRUE(pci.ConfigWrites().empty()) << "the serial number path changes nothing on the adapter";
  std::vector<UINT16> Function2Bytes;
  for (const PciConfigAccess& A : pci.ConfigLog())
    if (A.Path == host::PciPath::Window && A.Function == 2 && A.Offset >= 0x100) Function2Bytes.push_back(A.Offset);
  EXPECT_EQ(Function2Bytes, (std::vector<UINT16>{0x147, 0x146, 0x145, 0x142, 0x141, 0x140}));
}

TEST_F(MacBoard, AllOnesAdapterStillSetsAndRestoresItsCommandByte) {
  FourPortAdapter(Join({Resource(0x90, Field("V2", "001B21AABB01")), END}), 0, 0x101515B3);

  EXPECT_EQ(GetMacs(), EFI_NOT_FOUND);

  for (int K = 0; K < 4; ++K) EXPECT_EQ(Port(K), (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CommandWrites(), (std::vector<std::array<UINT8, 3>>{{2, 0, 0x07},
                                                                {2, 0, ADAPTER_COMMAND},
                                                                {2, 1, 0x07},
                                                                {2, 1, ADAPTER_COMMAND},
                                                                {2, 2, 0x07},
                                                                {2, 2, ADAPTER_COMMAND},
                                                                {2, 3, 0x07},
                                                                {2, 3, ADAPTER_COMMAND}}));
  size_t BarReads = 0;
  for (const PciConfigAccess& A : pci.ConfigLog())
    if (!A.Write && A.Offset == 0x10) ++BarReads;
  EXPECT_EQ(BarReads, 8u) << "each BAR0 read, then read back sized";
  EXPECT_TRUE(RegisterReads().empty());
  for (UINT8 F = 0; F < 4; ++F) EXPECT_EQ(pci.At(ADAPTER_BUS, 0, F).Get8(host::pci_config::COMMAND), ADAPTER_COMMAND);
}

// ---- Port 1's register block, by its BAR0 ---------------------------------------------

struct RegisterBlockCase {
  const char* Name;
  enum { NoBar, MemoryBar, IoBar } Kind;
  UINT64 Address;  // where the BAR places its block (a port for an I/O BAR)
  UINT32 Size;
  UINT8 Flags;    // a memory BAR's type bits: 0x04 64-bit, 0x08 prefetchable
  UINT8 Command;  // function 1's Command byte before the call
  bool Decodes;   // the block holds the MAC registers
  friend void PrintTo(const RegisterBlockCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

const RegisterBlockCase REGISTER_BLOCK_CASES[] = {
    // A 64-bit BAR takes its upper half from BAR1: 0x4000000C / 0x00000001
    // is a block at 0x1_4000_0000, not at 0x4000_0000.
    {"Bar64BitAbove4GiB", RegisterBlockCase::MemoryBar, 0x140000000, 0x400000, 0x0C, 0x04, true},
    {"Bar64BitWithLowDwordZero", RegisterBlockCase::MemoryBar, 0x200000000, 0x400000, 0x04, 0x04, true},
    {"Bar32Bit", RegisterBlockCase::MemoryBar, 0xD0000000, 0x8000, 0x00, 0x04, true},
    {"DecodingSwitchedOffWhileSized", RegisterBlockCase::MemoryBar, 0xD0000000, 0x20000, 0x00, 0x06, true},
    {"NoAddressAssigned", RegisterBlockCase::NoBar, 0, 0, 0, 0x04, false},
    {"IoBar", RegisterBlockCase::IoBar, 0xE000, 0x20, 0, 0x05, false},
    {"BarSmallerThanTheRegisterOffset", RegisterBlockCase::MemoryBar, 0xC0000000, 0x4000, 0x00, 0x04, false},
    {"BarSmallerThanTheRegisterOffsetDecoding", RegisterBlockCase::MemoryBar, 0xC0000000, 0x4000, 0x00, 0x06, false},
    {"BarAtTheTopOf4GiB", RegisterBlockCase::MemoryBar, 0xFFFFF000, 0x1000, 0x00, 0x04, false},
};

class RegisterBlock : public MacBoard, public ::testing::WithParamInterface<RegisterBlockCase> {};

// Port 1's function has the case's BAR0; ports 2 and 3 find no function at
// all (identification all ones, a BAR of all ones). A port whose BAR0
// decodes no MAC registers gets all-ones bytes and no memory is read for it
// (the fixture fails any access no device took); a memory BAR with an
// address is sized first, with memory decoding off, and put back; the
// Command byte is set only around reads of registers that are there.
TEST_P(RegisterBlock, PortReadsOnlyRegistersItsBarDecodes) {
  const RegisterBlockCase& Case = GetParam();
  Adapter(ADAPTER_BUS, 0, PLAIN_ADAPTER);
  PciFunction& One = pci.AddFunction(ADAPTER_BUS, 0, 1, PLAIN_ADAPTER);
  One.Set8(host::pci_config::COMMAND, Case.Command);
  if (Case.Kind == RegisterBlockCase::MemoryBar) {
    PciBarWindow& Bar = One.AddMemoryBar(0, Case.Address, Case.Size, Case.Flags);
    if (Case.Decodes) {
      const Mac M = RegisterMac(ADAPTER_BUS, 1);
      Bar.Poke(0x5400, Bytes(M.begin(), M.end()));
    }
  } else if (Case.Kind == RegisterBlockCase::IoBar) {
    One.AddIoBar(0, static_cast<UINT16>(Case.Address), Case.Size);
  }
  const UINT32 Bar0 = One.Get32(host::pci_config::BAR0), Bar1 = One.Get32(host::pci_config::BAR1);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  const Mac AllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Ports(), (std::array<Mac, 4>{RegisterMac(ADAPTER_BUS, 0),
                                         Case.Decodes ? RegisterMac(ADAPTER_BUS, 1) : AllOnes, AllOnes, AllOnes}));
  std::vector<std::array<UINT8, 3>> Writes = {{ADAPTER_BUS, 0, 0x07}, {ADAPTER_BUS, 0, ADAPTER_COMMAND}};
  const bool Sized = Case.Kind == RegisterBlockCase::MemoryBar && Case.Address != 0;
  if (Sized && (Case.Command & 0x02) != 0) Writes.push_back({ADAPTER_BUS, 1, static_cast<UINT8>(Case.Command & ~2)});
  if (Case.Decodes) Writes.push_back({ADAPTER_BUS, 1, 0x07});
  if (Case.Decodes || (Sized && (Case.Command & 0x02) != 0)) Writes.push_back({ADAPTER_BUS, 1, Case.Command});
  EXPECT_EQ(CommandWrites(), Writes);
  EXPECT_EQ(SizedBars(), Sized ? (std::vector<std::array<UINT8, 2>>{{ADAPTER_BUS, 0}, {ADAPTER_BUS, 1}})
                               : (std::vector<std::array<UINT8, 2>>{{ADAPTER_BUS, 0}}));
  std::vector<UINT64> Reads;
  for (UINT64 Base : {static_cast<UINT64>(BarAddress(ADAPTER_BUS, 0)), Case.Address}) {
    for (UINT64 I = 0; I < 6; ++I) Reads.push_back(Base + 0x5400 + I);
    if (!Case.Decodes) break;
  }
  EXPECT_EQ(RegisterReads(), Reads);
  EXPECT_EQ(One.Get32(host::pci_config::BAR0), Bar0);
  EXPECT_EQ(One.Get32(host::pci_config::BAR1), Bar1);
  EXPECT_EQ(One.Get8(host::pci_config::COMMAND), Case.Command);
  ExpectOtherBytesUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterBlock, ::testing::ValuesIn(REGISTER_BLOCK_CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A root port's bus range may run past its secondary bus (a switch below
// it): the ports are read on the secondary bus, also the one after a port
// whose BAR decodes no MAC registers while its memory space was on.
TEST_F(MacBoard, PortAfterOneWithoutRegistersStaysOnTheSecondaryBus) {
  pci.At(0, 0x1C, 0).Set8(0x1A, ADAPTER_BUS + 7);  // subordinate bus
  Adapter(ADAPTER_BUS, 0, PLAIN_ADAPTER);
  PciFunction& One = pci.AddFunction(ADAPTER_BUS, 0, 1, PLAIN_ADAPTER);
  One.Set8(host::pci_config::COMMAND, 0x06);
  One.AddMemoryBar(0, 0xC0000000, 0x4000, 0x00);
  Adapter(ADAPTER_BUS, 2, PLAIN_ADAPTER);
  Adapter(ADAPTER_BUS, 3, PLAIN_ADAPTER);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  const Mac AllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Ports(), (std::array<Mac, 4>{RegisterMac(ADAPTER_BUS, 0), AllOnes, RegisterMac(ADAPTER_BUS, 2),
                                         RegisterMac(ADAPTER_BUS, 3)}));
}

// A port that moves to the bus of a root port whose secondary bus is 0 has
// no adapter: bus 0 is the host bridge's. The port and those that share its
// bus get all-ones bytes, and nothing on bus 0 is read or written beyond
// the root ports' bus numbers.
struct EmptyRootPortCase {
  UINT8 PortsPerBus;
  int EmptyRootPort;            // index into kRootPorts of the root port without a bus
  std::array<bool, 4> Present;  // ports that still read their adapter
  friend void PrintTo(const EmptyRootPortCase& Case, std::ostream* Out) { *Out << "PortsPerBus " << int(Case.PortsPerBus) << ", root port " << Case.EmptyRootPort << " empty"; }
};

class EmptyRootPort : public MacBoard, public ::testing::WithParamInterface<EmptyRootPortCase> {};

TEST_P(EmptyRootPort, PortsBehindItGetAllOnesAndBusZeroIsLeftAlone) {
  const EmptyRootPortCase& Case = GetParam();
  for (UINT8 F = 0; F < 4; ++F) {
    Adapter(2, F, PLAIN_ADAPTER);
    Adapter(4, F, PLAIN_ADAPTER);
    Adapter(0, F, 0x0C008086);  // the host bridge's functions, each with a BAR
  }
  Adapter(3, 0, PLAIN_ADAPTER);
  Adapter(5, 0, PLAIN_ADAPTER);
  pci.At(0, 0x1C, Case.EmptyRootPort).Set8(host::pci_config::SECONDARY_BUS, 0);
  board.pcd.Define(89, 1, Case.PortsPerBus);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  const Mac AllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int K = 0; K < 4; ++K) {
    const UINT8 Bus = Case.PortsPerBus == 1 ? 2 + K : 2 + 2 * (K / 2);
    EXPECT_EQ(Port(K), Case.Present[K] ? RegisterMac(Bus, K % Case.PortsPerBus) : AllOnes) << "port " << K;
  }
  for (const PciConfigAccess& A : pci.ConfigLog())
    if (A.Bus == 0) EXPECT_TRUE(A.Device == 0x1C && A.Offset == 0x18 && !A.Write) << "bus 0 offset " << A.Offset;
  ExpectOtherBytesUntouched();
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRootPort,
                         ::testing::Values(EmptyRootPortCase{1, 1, {true, false, true, true}},
                                           EmptyRootPortCase{1, 3, {true, true, true, false}},
                                           EmptyRootPortCase{2, 2, {true, true, false, false}}),
                         [](const auto& Info) {
                           return "PortsPerBus" + std::to_string(Info.param.PortsPerBus) + "RootPort" +
                                  std::to_string(Info.param.EmptyRootPort);
                         });

TEST_F(MacBoard, PortsPerBusZeroLeavesThePortsAlone) {
  FourPortAdapter({});
  board.pcd.Define(89, 1, 0);

  EXPECT_EQ(GetMacs(), EFI_UNSUPPORTED);

  for (size_t K = 4; K < 10; ++K) EXPECT_EQ(First[K], AREA_MARKER);
  for (size_t K = 1; K < Second.size(); ++K) EXPECT_EQ(Second[K], AREA_MARKER);
  EXPECT_EQ(Second[0], 1);
  EXPECT_TRUE(pci.ConfigWrites().empty());
  EXPECT_TRUE(RegisterReads().empty());
}

TEST_F(MacBoard, RootPortWithSecondaryBusZeroWritesNothing) {
  FourPortAdapter(TWO_MAC_VPD);
  pci.At(0, 0x1C, 0).Set8(host::pci_config::SECONDARY_BUS, 0);
  const size_t Allocations = platform.pool.AllocationCount();

  EXPECT_EQ(GetMacs(), EFI_SUCCESS);

  for (UINT8 Byte : First) EXPECT_EQ(Byte, AREA_MARKER);
  for (UINT8 Byte : Second) EXPECT_EQ(Byte, AREA_MARKER);
  EXPECT_EQ(pci.ConfigLog(),
            (std::vector<PciConfigAccess>{{host::PciPath::Ports, false, 0, 0x1C, 0, 0x18, 4, 0x00020000, true}}));
  EXPECT_EQ(platform.pool.AllocationCount(), Allocations);
}

struct CountCase {
  UINT32 Id;
  UINT32 Subsystem;
  UINT8 Count;
};

class AdditionalMacCount : public MacBoard, public ::testing::WithParamInterface<CountCase> {};

TEST_P(AdditionalMacCount, FollowsIdentificationAndSubsystem) {
  FourPortAdapter(TWO_MAC_VPD, 0, GetParam().Id);
  pci.At(ADAPTER_BUS, 0, 0).Set32(host::pci_config::SUBSYSTEM_VENDOR_ID, GetParam().Subsystem);
  EXPECT_EQ(GetMacs(), EFI_SUCCESS);
  EXPECT_EQ(Second[0], GetParam().Count);
  EXPECT_EQ(Port(1), PORT1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdditionalMacCount,
                         ::testing::Values(CountCase{0x15728086, 0x00008086, 3}, CountCase{0x15338086, 0x00008086, 0},
                                           CountCase{0x24F08086, 0x00008086, 0}, CountCase{PLAIN_ADAPTER, 0, 1},
                                           CountCase{0x15338086, 0x091315D9, 3},
                                           CountCase{PLAIN_ADAPTER, 0x091F15D9, 3},
                                           CountCase{PLAIN_ADAPTER, 0x094915D9, 3},
                                           CountCase{0x24F08086, 0x094E15D9, 3},
                                           CountCase{PLAIN_ADAPTER, 0x094F15D9, 1}));

// ---- Without a PCD database -----------------------------------------------------------------

class MacBoardWithoutPcd : public BoardDxePlatform {
 protected:
  host::PciModel pci;
};

TEST_F(MacBoardWithoutPcd, HookFailsAndTouchesNothing) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  std::array<UINT8, 16> First;
  std::array<UINT8, 24> Second;
  First.fill(AREA_MARKER);
  Second.fill(AREA_MARKER);
  platform.bus.ClearLog();

  EXPECT_EQ(CallGetMacAddresses(module, Hooks(), First, Second), EFI_NOT_FOUND);

  for (UINT8 Byte : First) EXPECT_EQ(Byte, AREA_MARKER);
  for (UINT8 Byte : Second) EXPECT_EQ(Byte, AREA_MARKER);
  EXPECT_TRUE(platform.bus.Log().empty());
}

}  // namespace
