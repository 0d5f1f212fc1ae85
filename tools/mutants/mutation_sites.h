// The mutation sites of a firmware image and the mutants made from them.
//
// A site is one instruction of the image's code: a conditional branch (Jcc,
// rel8 or rel32), whose mutant takes the opposite condition (the condition
// nibble's bit 0 flipped: JE <-> JNE), or a comparison with an immediate
// directly followed by a conditional branch (CMP r/m,imm8/imm32, CMP
// AL/EAX,imm), whose mutant compares with the immediate changed by one. A
// mutant differs from the image in that one instruction (its length kept)
// and in the PE checksum, recomputed so that a loader that checks it takes
// the mutant. JCXZ/JECXZ/JRCXZ and LOOP* are listed but not mutated: no
// instruction of their length tests the opposite condition. A call (direct
// or through a pointer) is a site too: its mutant skips the call and reports
// success, XOR EAX,EAX padded with a NOP to the call's length, so a skipped
// FreePool, Blt, RestoreTPL or register write is a mutant of its own.
// Every other operand is a site too (Operand): a memory displacement moved
// by one, an immediate moved by one or, for a mask (AND, OR, XOR, TEST),
// its lowest set bit cleared. One instruction may hold several sites (a call
// through a pointer at a displacement, a store of an immediate at one), each
// with its own key. Relative branch and call targets are not operands here.
//
// The sites come from llvm-objdump-14's disassembly of the image (the
// instruction boundaries), their bytes from the image itself, the operand
// fields' places from the capstone decoder.
#pragma once

#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace mutants {

enum class SiteKind { Branch, Compare, Call, Operand, NotMutated };

struct MutationSite {
  SiteKind Kind = SiteKind::Branch;
  UINT32 Rva = 0;
  UINT32 FileOffset = 0;
  std::vector<UINT8> Original;     // the instruction's bytes in the image
  std::vector<UINT8> Replacement;  // the mutant's (same length); empty when not mutated
  std::string Instruction;         // as disassembled: "je 0x10000234"
  std::string Mutated;             // the mutant's: "jne 0x10000234"
  // What the site's mutation is, short and free of addresses, for keys:
  // "je->jne", "cmpl$5->$6", "movl[0x18]->[0x19]", "andl$0xff->$0xfe",
  // "leaq[rip]->[rip+1]" (a field the base relocations fix up is "addr").
  std::string Change;
  // The instruction whose execution is the site's (the site map's line): the
  // site itself, or for a comparison the branch right after it (same basic
  // block).
  UINT32 BranchRva = 0;
  std::string Reason;  // why a NotMutated site is not
};

// Every site of the image file at Path, in address order. Objdump names the
// disassembler to run. Throws std::runtime_error on an unreadable image.
std::vector<MutationSite> FindMutationSites(const std::string& Path, const std::string& Objdump = "llvm-objdump-14");

// The image File with Site's instruction replaced and its PE checksum
// rewritten.
std::vector<UINT8> MakeMutant(std::vector<UINT8> File, const MutationSite& Site);

// "Function file:line" of the code at Rva for reports and keys: the
// function holding the code (the outermost frame when code is inlined) and
// the source line of the innermost frame. "? ?" without symbols.
struct SourcePlace {
  std::string Function = "?";
  std::string Line = "?";
};
SourcePlace PlaceOf(const std::string& ImagePath, UINT32 Rva);

// A site's key in the equivalent-mutant files: the function its code lies
// in, its change, and which of that function's sites with the same change
// it is, counted from 1 in address order ("ParseVpdImage jne->je#2"). Lines
// added elsewhere in the file, or sites of other changes added in the
// function, leave it as it was.
struct SiteKey {
  std::string Function;
  std::string Change;
  unsigned Index = 0;
  std::string Text() const { return Function + " " + Change + "#" + std::to_string(Index); }
};
// The keys of Sites (every site of the image at ImagePath, in address order).
std::vector<SiteKey> KeysOf(const std::string& ImagePath, const std::vector<MutationSite>& Sites);

std::string Hex(UINT64 Value);
std::string HexBytes(const std::vector<UINT8>& Bytes);

}  // namespace mutants
