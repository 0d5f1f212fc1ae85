// Finding the mutation sites in llvm-objdump's disassembly and writing a
// mutant's bytes.
#include "tools/mutants/mutation_sites.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <capstone/capstone.h>

#include "host/runner/image_symbols.h"
#include "pe_image/pe_image.h"
#include "tools/mutants/child_process.h"

namespace mutants {

namespace {

// AT&T condition names by the condition nibble, as llvm-objdump prints them.
constexpr const char* CONDITIONS[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                         "s", "ns", "p", "np", "l", "ge", "le", "g"};

struct Line {
  UINT64 Address = 0;
  std::vector<UINT8> Bytes;
  std::string Mnemonic, Operands;
};

// "10000248: 85 c0    \ttestl\t%eax, %eax" -> one instruction; false for
// any other line (labels, headers, blank).
bool ParseLine(const std::string& Text, Line* Out) {
  size_t Colon = Text.find(':');
  if (Colon == std::string::npos || Colon == 0) return false;
  size_t Begin = Text.find_first_not_of(' ');
  for (size_t I = Begin; I < Colon; ++I)
    if (!std::isxdigit(static_cast<unsigned char>(Text[I]))) return false;
  Out->Address = std::stoull(Text.substr(Begin, Colon - Begin), nullptr, 16);
  const size_t Tab = Text.find('\t', Colon);
  if (Tab == std::string::npos) return false;
  std::istringstream Bytes(Text.substr(Colon + 1, Tab - Colon - 1));
  Out->Bytes.clear();
  for (std::string Byte; Bytes >> Byte;) Out->Bytes.push_back(static_cast<UINT8>(std::stoul(Byte, nullptr, 16)));
  if (Out->Bytes.empty()) return false;
  std::string Rest = Text.substr(Tab + 1);
  if (const size_t Comment = Rest.find('#'); Comment != std::string::npos) Rest.erase(Comment);
  while (!Rest.empty() && (Rest.back() == ' ' || Rest.back() == '\t')) Rest.pop_back();
  const size_t Gap = Rest.find('\t');
  Out->Mnemonic = Rest.substr(0, Gap);
  Out->Operands = Gap == std::string::npos ? "" : Rest.substr(Gap + 1);
  // Operand text for the reports, without the symbolic "<.text+0x5d>".
  if (const size_t Label = Out->Operands.find(" <"); Label != std::string::npos) Out->Operands.erase(Label);
  return true;
}

bool IsConditionalBranch(const std::vector<UINT8>& B) {
  return (B.size() == 2 && B[0] >= 0x70 && B[0] <= 0x7F) ||
         (B.size() == 6 && B[0] == 0x0F && B[1] >= 0x80 && B[1] <= 0x8F);
}

// The immediate's size and offset of a CMP with an immediate, 0 for any
// other instruction.
size_t CompareImmediate(const std::vector<UINT8>& B, bool Is64, size_t* At) {
  size_t I = 0;
  bool Operand16 = false;
  while (I < B.size() && (B[I] == 0x66 || (Is64 && (B[I] & 0xF0) == 0x40))) Operand16 |= B[I++] == 0x66;
  if (I >= B.size()) return 0;
  size_t Size = 0;
  const UINT8 Op = B[I];
  if (Op == 0x3C || Op == 0x80 || Op == 0x83) Size = 1;
  if (Op == 0x3D || Op == 0x81) Size = Operand16 ? 2 : 4;
  if ((Op == 0x80 || Op == 0x81 || Op == 0x83) && (I + 1 >= B.size() || ((B[I + 1] >> 3) & 7) != 7)) Size = 0;
  if (Size == 0 || B.size() < I + 1 + Size) return 0;
  *At = B.size() - Size;
  return Size;
}

}  // namespace

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexBytes(const std::vector<UINT8>& Bytes) {
  std::string Text;
  char Byte[4];
  for (UINT8 B : Bytes) {
    std::snprintf(Byte, sizeof Byte, "%s%02x", Text.empty() ? "" : " ", B);
    Text += Byte;
  }
  return Text;
}

namespace {

// The operand sites of one instruction: its memory displacement moved by
// one, and its immediate moved by one or, for a mask (AND, OR, XOR, TEST),
// with its lowest set bit cleared (bit 0 set when it has none). The fields'
// places come from the capstone decoder, checked against llvm-objdump's
// instruction length and against the values the decoder reads.
class OperandDecoder {
 public:
  explicit OperandDecoder(const pe::Image& Image) {
    if (cs_open(CS_ARCH_X86, Image.Machine == pe::MACHINE_X64 ? CS_MODE_64 : CS_MODE_32, &Handle_) != CS_ERR_OK)
      throw std::runtime_error("cannot start the x86 decoder");
    cs_option(Handle_, CS_OPT_DETAIL, CS_OPT_ON);
    cs_option(Handle_, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
    for (const pe::Relocation& R : pe::ReadRelocations(Image))
      if (R.Type != 0) Relocated_.insert(static_cast<UINT32>(R.Rva));
  }
  ~OperandDecoder() { cs_close(&Handle_); }
  OperandDecoder(const OperandDecoder&) = delete;
  OperandDecoder& operator=(const OperandDecoder&) = delete;

  // Base: the instruction as a site (its place, bytes and text). Its
  // immediate is left to the comparison site when Compared.
  std::vector<MutationSite> Of(const MutationSite& Base, const std::string& Mnemonic, bool Compared) const {
    std::vector<MutationSite> Sites;
    for (const char* Skipped : {"nop", "int3", "ud2", "hlt"})
      if (Mnemonic.rfind(Skipped, 0) == 0) return Sites;
    cs_insn* Insn = nullptr;
    const size_t Count = cs_disasm(Handle_, Base.Original.data(), Base.Original.size(), Base.Rva, 1, &Insn);
    if (Count != 1) return Sites;  // an instruction the decoder does not know: no operand sites
    struct Free {
      cs_insn* I;
      ~Free() { cs_free(I, 1); }
    } Hold{Insn};
    if (Insn->size != Base.Original.size())
      throw std::runtime_error("the decoder and the disassembler disagree on the length of " + Base.Instruction +
                               " at " + Hex(Base.Rva));
    const cs_x86& X = Insn->detail->x86;
    // A relative branch's or call's target is not an operand of this kind.
    const bool Relative = Mnemonic[0] == 'j' || Mnemonic.rfind("call", 0) == 0 || Mnemonic.rfind("loop", 0) == 0;

    if (X.encoding.disp_offset != 0 && X.encoding.disp_size != 0) {
      bool RipRelative = false;
      for (unsigned K = 0; K < X.op_count; ++K)
        RipRelative |= X.operands[K].type == X86_OP_MEM && X.operands[K].mem.base == X86_REG_RIP;
      const INT64 Value = Field(Base, X.encoding.disp_offset, X.encoding.disp_size);
      if (Value != X.disp) throw Disagree(Base, "displacement");
      const std::string Old = RipRelative ? "rip" : Named(Base, X.encoding.disp_offset, Value);
      Sites.push_back(Moved(Base, X.encoding.disp_offset, X.encoding.disp_size, Value, Mnemonic + "[", Old, "]"));
    }
    if (X.encoding.imm_offset != 0 && X.encoding.imm_size != 0 && !Relative && !Compared) {
      const INT64 Value = Field(Base, X.encoding.imm_offset, X.encoding.imm_size);
      const UINT64 Mask = FieldMask(X.encoding.imm_size);
      bool Seen = false;
      for (unsigned K = 0; K < X.op_count; ++K)
        Seen |= X.operands[K].type == X86_OP_IMM &&
                (static_cast<UINT64>(X.operands[K].imm) & Mask) == (static_cast<UINT64>(Value) & Mask);
      if (!Seen) throw Disagree(Base, "immediate");
      const std::string Old = Named(Base, X.encoding.imm_offset, Value);
      const bool IsMask = Mnemonic.rfind("and", 0) == 0 || Mnemonic.rfind("or", 0) == 0 ||
                          Mnemonic.rfind("xor", 0) == 0 || Mnemonic.rfind("test", 0) == 0;
      if (IsMask && Old != "addr") {
        const UINT64 Field = static_cast<UINT64>(Value) & Mask;
        const UINT64 Flipped = Field == 0 ? 1 : Field & ~(Field & (~Field + 1));
        MutationSite S = Base;
        S.Kind = SiteKind::Operand;
        Store(&S.Replacement, Base.Original, X.encoding.imm_offset, X.encoding.imm_size, Flipped);
        S.Change = Mnemonic + "$" + Old + "->$" + Hex(Flipped);
        S.Mutated = Render(S.Replacement, Base.Rva);
        Sites.push_back(std::move(S));
      } else {
        Sites.push_back(Moved(Base, X.encoding.imm_offset, X.encoding.imm_size, Value, Mnemonic + "$", Old, ""));
      }
    }
    return Sites;
  }

 private:
  // The bits of a Size-byte field.
  static UINT64 FieldMask(unsigned Size) { return Size == 8 ? ~UINT64{0} : (UINT64{1} << (8 * Size)) - 1; }

  static INT64 Field(const MutationSite& Base, unsigned Offset, unsigned Size) {
    UINT64 Value = 0;
    for (unsigned B = 0; B < Size; ++B) Value |= static_cast<UINT64>(Base.Original[Offset + B]) << (8 * B);
    if (Size < 8 && (Value >> (8 * Size - 1)) & 1) Value |= ~UINT64{0} << (8 * Size);
    return static_cast<INT64>(Value);
  }

  static void Store(std::vector<UINT8>* Out, const std::vector<UINT8>& Original, unsigned Offset, unsigned Size,
                    UINT64 Value) {
    *Out = Original;
    for (unsigned B = 0; B < Size; ++B) (*Out)[Offset + B] = static_cast<UINT8>(Value >> (8 * B));
  }

  static std::runtime_error Disagree(const MutationSite& Base, const char* What) {
    return std::runtime_error("the decoder reads another " + std::string(What) + " in " + Base.Instruction + " at " +
                              Hex(Base.Rva));
  }

  // A field the base relocations fix up holds an address: named "addr" in
  // keys, which a change elsewhere in the image would otherwise move.
  std::string Named(const MutationSite& Base, unsigned Offset, INT64 Value) const {
    if (Relocated_.count(Base.Rva + Offset)) return "addr";
    return Value < 0 ? "-" + Hex(static_cast<UINT64>(-Value)) : Hex(static_cast<UINT64>(Value));
  }

  // The field moved by one: up, or down where up would overflow it.
  // Open + Old + Close is the field's text in the key: "movl[0x18]", "pushl$addr".
  MutationSite Moved(const MutationSite& Base, unsigned Offset, unsigned Size, INT64 Value, const std::string& Open,
                     const std::string& Old, const std::string& Close) const {
    const INT64 Top = Size == 8 ? INT64_MAX : (INT64{1} << (8 * Size - 1)) - 1;
    const INT64 Next = Value < Top ? Value + 1 : Value - 1;
    MutationSite S = Base;
    S.Kind = SiteKind::Operand;
    Store(&S.Replacement, Base.Original, Offset, Size, static_cast<UINT64>(Next));
    const std::string New = Old == "rip" || Old == "addr" ? Old + (Next > Value ? "+1" : "-1")
                            : Next < 0                     ? "-" + Hex(static_cast<UINT64>(-Next))
                                                           : Hex(static_cast<UINT64>(Next));
    const std::string Mark = Open.substr(Open.size() - 1);
    S.Change = Open + Old + Close + "->" + Mark + New + Close;
    S.Mutated = Render(S.Replacement, Base.Rva);
    return S;
  }

  std::string Render(const std::vector<UINT8>& Bytes, UINT64 Address) const {
    cs_insn* Insn = nullptr;
    if (cs_disasm(Handle_, Bytes.data(), Bytes.size(), Address, 1, &Insn) != 1) return "(undecodable)";
    std::string Text = std::string(Insn->mnemonic) + (Insn->op_str[0] ? std::string(" ") + Insn->op_str : "");
    cs_free(Insn, 1);
    return Text;
  }

  csh Handle_ = 0;
  std::set<UINT32> Relocated_;
};

}  // namespace

std::vector<MutationSite> FindMutationSites(const std::string& Path, const std::string& Objdump) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  const pe::Image Image = pe::ReadImage(pe::Bytes(std::istreambuf_iterator<char>(In), {}));
  const bool Is64 = Image.Machine == pe::MACHINE_X64;
  std::istringstream Listing(Capture({Objdump, "-d", Path}));

  std::vector<Line> Lines;
  Line Parsed;
  for (std::string Text; std::getline(Listing, Text);)
    if (ParseLine(Text, &Parsed)) Lines.push_back(Parsed);

  std::vector<MutationSite> Sites;
  const OperandDecoder Operands(Image);
  for (size_t I = 0; I < Lines.size(); ++I) {
    const Line& L = Lines[I];
    MutationSite S;
    bool Primary = true;  // a site of the kinds above; operand sites follow in any case
    S.Rva = static_cast<UINT32>(L.Address - Image.LinkBase);
    S.Original = L.Bytes;
    S.Instruction = L.Mnemonic + (L.Operands.empty() ? "" : " " + L.Operands);
    if (IsConditionalBranch(L.Bytes)) {
      S.Kind = SiteKind::Branch;
      S.Replacement = L.Bytes;
      S.Replacement[L.Bytes[0] == 0x0F ? 1 : 0] ^= 1;
      const UINT8 Condition = S.Replacement[L.Bytes[0] == 0x0F ? 1 : 0] & 0x0F;
      const std::string Inverse = std::string("j") + CONDITIONS[Condition];
      S.Mutated = Inverse + (L.Operands.empty() ? "" : " " + L.Operands);
      S.Change = L.Mnemonic + "->" + Inverse;
      S.BranchRva = S.Rva;
    } else if (L.Mnemonic.rfind("call", 0) == 0 && L.Bytes.size() >= 2) {
      // XOR EAX,EAX (a status of 0, EFI_SUCCESS, in either width), then the
      // one multi-byte NOP for a direct call's 5 bytes or single-byte NOPs.
      S.Kind = SiteKind::Call;
      S.Replacement = {0x31, 0xC0};
      if (L.Bytes.size() == 5) {
        S.Replacement.insert(S.Replacement.end(), {0x0F, 0x1F, 0x00});
      } else {
        S.Replacement.resize(L.Bytes.size(), 0x90);
      }
      S.Mutated = "xorl %eax, %eax (the call skipped, success)";
      S.Change = "call->stub";
      S.BranchRva = S.Rva;
    } else if (L.Bytes.size() == 2 && L.Bytes[0] >= 0xE0 && L.Bytes[0] <= 0xE3) {
      S.Kind = SiteKind::NotMutated;
      S.Change = L.Mnemonic;
      S.BranchRva = S.Rva;
      S.Reason = "no instruction of its length tests the opposite condition";
    } else if (size_t At = 0, Size = CompareImmediate(L.Bytes, Is64, &At);
               Size != 0 && L.Mnemonic.rfind("cmp", 0) == 0 && I + 1 < Lines.size() &&
               IsConditionalBranch(Lines[I + 1].Bytes)) {
      // The immediate as the instruction sign-extends it, moved by one
      // towards zero's other side only where +1 would overflow its field.
      INT64 Value = 0;
      for (size_t B = 0; B < Size; ++B) Value |= static_cast<INT64>(L.Bytes[At + B]) << (8 * B);
      const INT64 Sign = INT64{1} << (8 * Size - 1);
      if (Value & Sign) Value -= Sign << 1;
      const INT64 Next = Value + 1 < Sign ? Value + 1 : Value - 1;
      S.Kind = SiteKind::Compare;
      S.Replacement = L.Bytes;
      for (size_t B = 0; B < Size; ++B)
        S.Replacement[At + B] = static_cast<UINT8>(static_cast<UINT64>(Next) >> (8 * B));
      // The immediate as the disassembler writes it (signed or not), moved
      // the same way.
      std::string Operands = L.Operands, Old = "$" + std::to_string(Value), New = "$" + std::to_string(Next);
      if (const size_t Dollar = Operands.find('$'); Dollar != std::string::npos) {
        const size_t End = Operands.find(',', Dollar);
        Old = Operands.substr(Dollar, End - Dollar);
        New = "$" + std::to_string(std::stoll(Old.substr(1), nullptr, 0) + (Next - Value));
        Operands.replace(Dollar, End - Dollar, New);
      }
      S.Mutated = L.Mnemonic + " " + Operands;
      S.Change = L.Mnemonic + Old + "->" + New;
      S.BranchRva = static_cast<UINT32>(Lines[I + 1].Address - Image.LinkBase);
    } else {
      Primary = false;
    }
    S.FileOffset = static_cast<UINT32>(Image.FileOffsetOf(S.Rva, static_cast<UINT32>(L.Bytes.size())));
    if (!std::equal(L.Bytes.begin(), L.Bytes.end(), Image.File.begin() + S.FileOffset))
      throw std::runtime_error("the disassembly of " + Path + " does not match its bytes at " + Hex(S.Rva));
    MutationSite Base = S;
    Base.BranchRva = Base.Rva;  // an operand site's runs: those that executed its instruction
    const bool Compared = Primary && S.Kind == SiteKind::Compare;
    if (Primary) Sites.push_back(std::move(S));
    for (MutationSite& O : Operands.Of(Base, L.Mnemonic, Compared)) Sites.push_back(std::move(O));
  }
  return Sites;
}

std::vector<UINT8> MakeMutant(std::vector<UINT8> File, const MutationSite& Site) {
  if (Site.Kind == SiteKind::NotMutated || Site.Replacement.size() != Site.Original.size() ||
      Site.FileOffset + Site.Original.size() > File.size() ||
      !std::equal(Site.Original.begin(), Site.Original.end(), File.begin() + Site.FileOffset))
    throw std::runtime_error("no mutant of the site at " + Hex(Site.Rva) + " in this image");
  std::copy(Site.Replacement.begin(), Site.Replacement.end(), File.begin() + Site.FileOffset);
  pe::WriteChecksum(File);
  return File;
}

std::vector<SiteKey> KeysOf(const std::string& ImagePath, const std::vector<MutationSite>& Sites) {
  std::vector<SiteKey> Keys;
  std::map<std::pair<std::string, std::string>, unsigned> Seen;
  for (const MutationSite& S : Sites) {
    SiteKey Key{PlaceOf(ImagePath, S.Rva).Function, S.Change, 0};
    Key.Index = ++Seen[{Key.Function, Key.Change}];
    Keys.push_back(Key);
  }
  return Keys;
}

SourcePlace PlaceOf(const std::string& ImagePath, UINT32 Rva) {
  const std::string Text = host::ImageSymbols::Of(ImagePath).Describe(Rva);
  SourcePlace Place;
  if (Text.empty() || Text.rfind("no symbols", 0) == 0) return Place;
  // "Inner file:line, inlined into Outer file:line, inlined into ...".
  const std::string Separator = ", inlined into ";
  const std::string Inner = Text.substr(0, Text.find(Separator));
  const std::string Outer =
      Text.substr(Text.rfind(Separator) == std::string::npos ? 0 : Text.rfind(Separator) + Separator.size());
  if (const size_t Space = Inner.rfind(' '); Space != std::string::npos) Place.Line = Inner.substr(Space + 1);
  Place.Function = Outer.substr(0, Outer.rfind(' '));
  // Lines are keys: the path from the source tree's root on.
  for (const char* Root : {"board_pei/", "board_dxe/", "console/", "library/", "firmware/"})
    if (const size_t At = Place.Line.find(std::string("/") + Root); At != std::string::npos) {
      Place.Line.erase(0, At + 1);
      break;
    }
  return Place;
}

}  // namespace mutants
