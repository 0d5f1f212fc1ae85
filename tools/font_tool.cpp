// font_tool: packs the console's built-in font. It reads the glyph pictures
// (console/builtin_font.glyphs), draws the box-drawing, block and shade
// glyphs from their geometry, and writes BuiltInFontPackage as C++ source:
// one simple font package, glyphs in the order and with the attributes the
// console registers them.
//
//   font_tool <pictures> <package.cpp>          writes the package source
//   font_tool --check <pictures> <package.cpp>  exit status 1 unless the file
//                                               holds exactly what the pictures give
//
// The output depends on nothing but the pictures, so packing them again
// gives the same bytes; the build's check runs the second form.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 8;
constexpr int HEIGHT = 19;
constexpr int GLYPH_BYTES = 22;  // EFI_NARROW_GLYPH: UnicodeWeight, Attributes, 19 rows
constexpr uint8_t SIMPLE_FONTS_TYPE = 0x07;
constexpr uint8_t REPLACEMENT_ATTRIBUTES = 0x08;

using Rows = std::array<uint8_t, HEIGHT>;  // bit 7 the leftmost pixel

// The code points of the package, in package order: ascending up to the
// light shade, then the triangles and arrows in the order the console's
// drawing characters list them, then the replacement character.
std::vector<uint16_t> PackageOrder() {
  std::vector<uint16_t> Order;
  for (uint16_t C = 0x20; C <= 0x7E; ++C) Order.push_back(C);
  for (uint16_t C = 0xA0; C <= 0xFF; ++C) Order.push_back(C);
  for (uint16_t C : {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C})
    Order.push_back(C);
  for (uint16_t C = 0x2550; C <= 0x256C; ++C) Order.push_back(C);
  for (uint16_t C : {0x2588, 0x2591, 0x25BA, 0x25C4, 0x25B2, 0x25BC, 0x2191, 0x2193, 0x2190, 0x2192, 0xFFFD})
    Order.push_back(C);
  return Order;
}

// ---- geometry: box drawing, full block, light shade ----------------------------
// A box-drawing glyph is four arms (up, down, left, right), each absent (0),
// single (1) or double (2). A single line runs on column 3 or row 9; a
// double line's two strokes on columns 2 and 4 or rows 8 and 10. Every arm
// runs to the cell's edge, so neighbouring cells join.
struct Arms {
  int Up, Down, Left, Right;
};

const std::map<uint16_t, Arms>& BoxGlyphs() {
  static const std::map<uint16_t, Arms> Table = {
      {0x2500, {0, 0, 1, 1}}, {0x2502, {1, 1, 0, 0}}, {0x250C, {0, 1, 0, 1}}, {0x2510, {0, 1, 1, 0}},
      {0x2514, {1, 0, 0, 1}}, {0x2518, {1, 0, 1, 0}}, {0x251C, {1, 1, 0, 1}}, {0x2524, {1, 1, 1, 0}},
      {0x252C, {0, 1, 1, 1}}, {0x2534, {1, 0, 1, 1}}, {0x253C, {1, 1, 1, 1}}, {0x2550, {0, 0, 2, 2}},
      {0x2551, {2, 2, 0, 0}}, {0x2552, {0, 1, 0, 2}}, {0x2553, {0, 2, 0, 1}}, {0x2554, {0, 2, 0, 2}},
      {0x2555, {0, 1, 2, 0}}, {0x2556, {0, 2, 1, 0}}, {0x2557, {0, 2, 2, 0}}, {0x2558, {1, 0, 0, 2}},
      {0x2559, {2, 0, 0, 1}}, {0x255A, {2, 0, 0, 2}}, {0x255B, {1, 0, 2, 0}}, {0x255C, {2, 0, 1, 0}},
      {0x255D, {2, 0, 2, 0}}, {0x255E, {1, 1, 0, 2}}, {0x255F, {2, 2, 0, 1}}, {0x2560, {2, 2, 0, 2}},
      {0x2561, {1, 1, 2, 0}}, {0x2562, {2, 2, 1, 0}}, {0x2563, {2, 2, 2, 0}}, {0x2564, {0, 1, 2, 2}},
      {0x2565, {0, 2, 1, 1}}, {0x2566, {0, 2, 2, 2}}, {0x2567, {1, 0, 2, 2}}, {0x2568, {2, 0, 1, 1}},
      {0x2569, {2, 0, 2, 2}}, {0x256A, {1, 1, 2, 2}}, {0x256B, {2, 2, 1, 1}}, {0x256C, {2, 2, 2, 2}},
  };
  return Table;
}

constexpr int CENTRE_X = 3, CENTRE_Y = 9;
constexpr int LANE_LEFT = 2, LANE_RIGHT = 4, LANE_TOP = 8, LANE_BOTTOM = 10;

using Cell = std::array<std::array<bool, WIDTH>, HEIGHT>;

void Fill(Cell& C, int X0, int Y0, int X1, int Y1) {
  for (int Y = Y0; Y <= Y1; ++Y)
    for (int X = X0; X <= X1; ++X) C[Y][X] = true;
}

// Where a single arm stops towards the centre. Through a crossing it runs
// on to the centre; meeting a double line that passes by it stops at that
// line's near stroke; turning a corner into a double line it reaches the
// far stroke, closing the corner.
int SingleArmEnd(int Opposite, int PerpendicularA, int PerpendicularB, int Centre, int Near, int Far) {
  const bool DoublePerpendicular = PerpendicularA == 2 || PerpendicularB == 2;
  if (!DoublePerpendicular || Opposite != 0) return Centre;
  return PerpendicularA != 0 && PerpendicularB != 0 ? Near : Far;
}

Cell DrawBox(const Arms& A) {
  Cell Lines{};
  // Single arms.
  if (A.Up == 1)
    Fill(Lines, CENTRE_X, 0, CENTRE_X, SingleArmEnd(A.Down, A.Left, A.Right, CENTRE_Y, LANE_TOP, LANE_BOTTOM));
  if (A.Down == 1)
    Fill(Lines, CENTRE_X, SingleArmEnd(A.Up, A.Left, A.Right, CENTRE_Y, LANE_BOTTOM, LANE_TOP), CENTRE_X, HEIGHT - 1);
  if (A.Left == 1)
    Fill(Lines, 0, CENTRE_Y, SingleArmEnd(A.Right, A.Up, A.Down, CENTRE_X, LANE_LEFT, LANE_RIGHT), CENTRE_Y);
  if (A.Right == 1)
    Fill(Lines, SingleArmEnd(A.Left, A.Up, A.Down, CENTRE_X, LANE_RIGHT, LANE_LEFT), CENTRE_Y, WIDTH - 1, CENTRE_Y);

  // Double arms: each a road three pixels wide from the edge into the
  // centre (into the centre square where it meets another double line, to
  // the single line otherwise); the strokes are the outline of all roads
  // together, so corners and junctions close without a stray pixel.
  Cell Road{};
  const bool DoubleAcross = A.Left == 2 || A.Right == 2;
  const bool DoubleAlong = A.Up == 2 || A.Down == 2;
  if (A.Up == 2) Fill(Road, LANE_LEFT, 0, LANE_RIGHT, DoubleAcross ? LANE_BOTTOM : CENTRE_Y);
  if (A.Down == 2) Fill(Road, LANE_LEFT, DoubleAcross ? LANE_TOP : CENTRE_Y, LANE_RIGHT, HEIGHT - 1);
  if (A.Left == 2) Fill(Road, 0, LANE_TOP, DoubleAlong ? LANE_RIGHT : CENTRE_X, LANE_BOTTOM);
  if (A.Right == 2) Fill(Road, DoubleAlong ? LANE_LEFT : CENTRE_X, LANE_TOP, WIDTH - 1, LANE_BOTTOM);
  auto InRoad = [&](int X, int Y) {
    // Beyond the cell the line goes on into the next one: no edge there.
    if (X < 0 || X >= WIDTH || Y < 0 || Y >= HEIGHT) return true;
    return Road[Y][X];
  };
  for (int Y = 0; Y < HEIGHT; ++Y) {
    for (int X = 0; X < WIDTH; ++X) {
      if (!Road[Y][X]) continue;
      bool Edge = false;
      for (int DY = -1; DY <= 1; ++DY)
        for (int DX = -1; DX <= 1; ++DX) Edge = Edge || !InRoad(X + DX, Y + DY);
      if (Edge) Lines[Y][X] = true;
    }
  }
  return Lines;
}

Rows ToRows(const Cell& C) {
  Rows R{};
  for (int Y = 0; Y < HEIGHT; ++Y)
    for (int X = 0; X < WIDTH; ++X)
      if (C[Y][X]) R[Y] |= static_cast<uint8_t>(0x80 >> X);
  return R;
}

bool Geometry(uint16_t Code, Rows& Out) {
  Cell C{};
  auto Box = BoxGlyphs().find(Code);
  if (Box != BoxGlyphs().end()) {
    C = DrawBox(Box->second);
  } else if (Code == 0x2588) {  // full block
    Fill(C, 0, 0, WIDTH - 1, HEIGHT - 1);
  } else if (Code == 0x2591) {  // light shade: one pixel in four, rows offset by two
    for (int Y = 0; Y < HEIGHT; ++Y)
      for (int X = 0; X < WIDTH; ++X) C[Y][X] = (X + 2 * (Y & 1)) % 4 == 0;
  } else {
    return false;
  }
  Out = ToRows(C);
  return true;
}

// ---- the pictures ----------------------------------------------------------------
// "U+0041 A" starts a glyph; the next 19 lines are its rows, 8 characters
// each, '#' for a pixel of the glyph and '.' for background. Lines starting
// with ';' are comments; blank lines separate glyphs.
bool ReadPictures(const std::string& Path, std::map<uint16_t, Rows>& Glyphs, std::string& Error) {
  std::ifstream In(Path);
  if (!In) {
    Error = "cannot read " + Path;
    return false;
  }
  std::string Line;
  int LineNumber = 0;
  auto Fail = [&](const std::string& What) {
    Error = Path + ":" + std::to_string(LineNumber) + ": " + What;
    return false;
  };
  while (std::getline(In, Line)) {
    ++LineNumber;
    if (Line.empty() || Line[0] == ';') continue;
    unsigned Code = 0;
    if (Line.rfind("U+", 0) != 0 || std::sscanf(Line.c_str() + 2, "%x", &Code) != 1 || Code > 0xFFFF)
      return Fail("expected a glyph header such as \"U+0041 A\"");
    if (Glyphs.count(static_cast<uint16_t>(Code))) return Fail("a second picture of this character");
    Rows R{};
    for (int Y = 0; Y < HEIGHT; ++Y) {
      ++LineNumber;
      if (!std::getline(In, Line)) return Fail("the picture ends before its 19th row");
      if (Line.size() != WIDTH) return Fail("a picture row must be 8 characters wide");
      for (int X = 0; X < WIDTH; ++X) {
        if (Line[X] == '#') {
          R[Y] |= static_cast<uint8_t>(0x80 >> X);
        } else if (Line[X] != '.') {
          return Fail("a picture row holds only '#' and '.'");
        }
      }
    }
    Glyphs[static_cast<uint16_t>(Code)] = R;
  }
  return true;
}

// ---- the package and its source ----------------------------------------------------
std::string Hex(unsigned Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%0*X", Digits, Value);
  return Text;
}

bool BuildSource(const std::map<uint16_t, Rows>& Pictures, std::string& Source, std::string& Error) {
  const std::vector<uint16_t> Order = PackageOrder();
  const unsigned Length = 8 + GLYPH_BYTES * Order.size();
  std::ostringstream Out;
  Out << "// The console's built-in font: one HII simple font package of " << Order.size()
      << " narrow 8x19 glyphs.\n"
         "// Generated by tools/font_tool from the pictures in console/builtin_font.glyphs (box\n"
         "// drawing, block and shade drawn from their geometry); edit the pictures and run the\n"
         "// builtin_font_package target, never this file. The build checks that the two agree.\n"
         "#include \"console/graphics_console.h\"\n\n"
         "// clang-format off\n"
         "const UINT8 BuiltInFontPackage[BuiltInFontPackageSize] = {\n"
         "    // Header: Length "
      << Length << ", Type EFI_HII_PACKAGE_SIMPLE_FONTS; " << Order.size() << " narrow glyphs, no wide glyphs\n    ";
  const unsigned Header[8] = {Length & 0xFF,
                              (Length >> 8) & 0xFF,
                              (Length >> 16) & 0xFF,
                              SIMPLE_FONTS_TYPE,
                              static_cast<unsigned>(Order.size() & 0xFF),
                              static_cast<unsigned>(Order.size() >> 8),
                              0,
                              0};
  for (unsigned I = 0; I < 8; ++I) Out << Hex(Header[I], 2) << (I < 7 ? ", " : ",");
  Out << "\n    // Each glyph: UnicodeWeight, Attributes, 19 rows (bit 7 the leftmost pixel)\n";
  for (uint16_t Code : Order) {
    Rows R{};
    const auto Picture = Pictures.find(Code);
    const bool Drawn = Geometry(Code, R);
    if (Drawn && Picture != Pictures.end()) {
      Error = "U+" + Hex(Code, 4).substr(2) + " is drawn from its geometry; remove its picture";
      return false;
    }
    if (!Drawn) {
      if (Picture == Pictures.end()) {
        Error = "no picture of U+" + Hex(Code, 4).substr(2);
        return false;
      }
      R = Picture->second;
    }
    const unsigned Attributes = Code == 0xFFFD ? REPLACEMENT_ATTRIBUTES : 0;
    Out << "    " << Hex(Code & 0xFF, 2) << ", " << Hex(Code >> 8, 2) << ", " << Hex(Attributes, 2) << ",";
    for (uint8_t Byte : R) Out << " " << Hex(Byte, 2) << ",";
    Out << "  // U+" << Hex(Code, 4).substr(2) << "\n";
  }
  for (const auto& [Code, R] : Pictures) {
    bool Listed = false;
    for (uint16_t C : Order) Listed = Listed || C == Code;
    if (!Listed) {
      Error = "U+" + Hex(Code, 4).substr(2) + " is not a character of the built-in font";
      return false;
    }
  }
  Out << "};\n// clang-format on\n";
  Source = Out.str();
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: font_tool <pictures> <package.cpp>\n"
               "       font_tool --check <pictures> <package.cpp>\n");
  return 2;
}

}  // namespace

int main(int Argc, char** Argv) {
  const bool Check = Argc == 4 && std::string(Argv[1]) == "--check";
  if (Argc != 3 && !Check) return Usage();
  const std::string PicturePath = Argv[Check ? 2 : 1];
  const std::string OutputPath = Argv[Check ? 3 : 2];

  std::map<uint16_t, Rows> Pictures;
  std::string Source, Error;
  if (!ReadPictures(PicturePath, Pictures, Error) || !BuildSource(Pictures, Source, Error)) {
    std::fprintf(stderr, "font_tool: %s\n", Error.c_str());
    return 1;
  }
  if (Check) {
    std::ifstream In(OutputPath, std::ios::binary);
    std::stringstream Existing;
    Existing << In.rdbuf();
    if (!In || Existing.str() != Source) {
      std::fprintf(stderr, "font_tool: %s is not what %s packs to; run the builtin_font_package target\n",
                   OutputPath.c_str(), PicturePath.c_str());
      return 1;
    }
    std::printf("%s matches %s\n", OutputPath.c_str(), PicturePath.c_str());
    return 0;
  }
  std::ofstream Out(OutputPath, std::ios::binary);
  Out << Source;
  if (!Out) {
    std::fprintf(stderr, "font_tool: cannot write %s\n", OutputPath.c_str());
    return 1;
  }
  return 0;
}
