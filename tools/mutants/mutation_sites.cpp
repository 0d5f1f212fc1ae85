// Finding the mutation sites in llvm-objdump's disassembly and writing a
// mutant's bytes.
#include "tools/mutants/mutation_sites.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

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
  for (size_t I = 0; I < Lines.size(); ++I) {
    const Line& L = Lines[I];
    MutationSite S;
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
      continue;
    }
    S.FileOffset = static_cast<UINT32>(Image.FileOffsetOf(S.Rva, static_cast<UINT32>(L.Bytes.size())));
    if (!std::equal(L.Bytes.begin(), L.Bytes.end(), Image.File.begin() + S.FileOffset))
      throw std::runtime_error("the disassembly of " + Path + " does not match its bytes at " + Hex(S.Rva));
    Sites.push_back(std::move(S));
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
