// The configuration reader: a table of configurations from tidy to untidy with the lines,
// palette files, cels and places each must give and the warnings it must raise; files found
// ignoring case; and configurations that --set writes read back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "configuration_reader.h"
#include "set_support.h"
#include "support.h"

namespace fs = std::filesystem;
using testing_support::RunZoraven;
using testing_support::TempDir;
using zoraven::ConfigurationFile;
using zoraven::LineKind;

namespace {

// One letter per line kind, to hold a whole file's lines in a short string.
char KindLetter(LineKind kind) {
  switch (kind) {
    case LineKind::kBlank:
      return 'b';
    case LineKind::kComment:
      return ';';
    case LineKind::kFkiss:
      return '@';
    case LineKind::kPalette:
      return '%';
    case LineKind::kPlayArea:
      return '(';
    case LineKind::kBorder:
      return '[';
    case LineKind::kMemory:
      return '=';
    case LineKind::kCel:
      return '#';
    case LineKind::kPlaces:
      return '$';
    case LineKind::kOther:
      return '?';
  }
  // No expected string in the table holds '!', so a line kind that the switch does not name shows
  // up as a mismatch instead of passing for another kind.
  return '!';
}

// A cel line as "#OBJ[.FIX] FILE *PAL :SETS [tN] [u] [;COMMENT]", the sets as digits and
// every field written out, so that a default taken shows.
std::string Describe(const zoraven::CelLine& cel) {
  std::ostringstream text;
  text << "#" << cel.object;
  if (cel.has_fix) text << "." << cel.fix;
  // The "?" marks a value that the line did not give: "#0 a.cel" is described as "#0 a.cel *0?
  // :0123456789?", while "#0 a.cel *0 :0" carries no mark. Without it a written *0 and an omitted
  // palette would look the same.
  text << " " << cel.file << " *" << cel.palette << (cel.palette_given ? "" : "?") << " :";
  for (size_t set = 0; set < zoraven::kMaxSets; ++set) {
    // The sets are run together with no separator, which stays unambiguous because set numbers are
    // single digits: sets 0, 1 and 2 give "012".
    if (cel.OnSet(set)) text << set;
  }
  // A set list that is there but empty counts as not given: "#3. three.cel :" is expected as
  // ":0123456789?", along with a warning.
  if (!cel.sets_given) text << "?";
  // A negative transparency means that none was given, so 0 is a real value and would print as
  // "t0".
  if (cel.transparency >= 0) text << " t" << cel.transparency;
  if (cel.unmapped) text << " u";
  // The comment text starts right after the semicolon and keeps its leading blank, so "; bow" and
  // ";bow" give different descriptions.
  if (!cel.comment.empty()) text << " ;" << cel.comment;
  return text.str();
}

// A set's places as "$GROUP x,y * ...".
std::string Describe(const zoraven::SetPlaces& set) {
  std::ostringstream text;
  text << "$" << set.palette_group;
  for (const zoraven::Place& place : set.places) {
    // An absent place still takes up its position, since a place belongs to the object whose
    // number is its index. In "$0 1,2 * 3,4" the "*" stands for object 1, and 3,4 is the place of
    // object 2.
    if (place.given) {
      text << " " << place.x << "," << place.y;
    } else {
      text << " *";
    }
  }
  return text.str();
}

struct Expected {
  std::string kinds;  // KindLetter of every line
  uint32_t width = zoraven::kDefaultPlayWidth;
  uint32_t height = zoraven::kDefaultPlayHeight;
  int border = -1;  // -1: none given
  std::vector<std::string> palettes;
  std::vector<std::string> cels;  // Describe of each
  std::vector<std::string> sets;  // Describe of each
  // Each warning as "LINE: text it holds", in order.
  std::vector<std::string> warnings;
};

// One row of the table: the text to read and its expected result. The name also becomes the last
// part of the test's name.
struct Case {
  const char* name;
  std::string text;
  Expected expected;
};

const std::vector<Case> kCases = {
    {"AsSetWritesIt",
     "; KiSS set made by zoraven 1.0.0 from 4 pictures\n(40,30)\n%doll.kcf\n[0\n"
     "#0 hat.cel *0 :0\n#1 skirt.cel *0 :0\n#2 shirt.cel *0 :0\n#3 body.cel *0 :0\n"
     "$0 0,0 0,0 0,0 0,0\n",
     {";(%[####$",
      40,
      30,
      0,
      {"doll.kcf"},
      {"#0 hat.cel *0 :0", "#1 skirt.cel *0 :0", "#2 shirt.cel *0 :0", "#3 body.cel *0 :0"},
      {"$0 0,0 0,0 0,0 0,0"},
      {}}},
    {"EmptyText", "", {"", 448, 320, -1, {}, {}, {}, {}}},
    {"NoPlayAreaIsTheViewersDefault",
     "%a.kcf\n#0 a.cel\n$0 5,6",
     {"%#$", 448, 320, -1, {"a.kcf"}, {"#0 a.cel *0? :0123456789?"}, {"$0 5,6"}, {}}},
    {"CrLfTabsAndCapitals",
     "(640,480)\r\n%DOLL.KCF\r\n[12\r\n#0\tBODY.CEL\t*0\t:0 1 2\r\n#1.7  Hat.Cel :9\r\n"
     "$0\t10,20\t30,40\r\n",
     {"(%[##$",
      640,
      480,
      12,
      {"DOLL.KCF"},
      {"#0 BODY.CEL *0 :012", "#1.7 Hat.Cel *0? :9"},
      {"$0 10,20 30,40"},
      {}}},
    {"OldMacLineBreaks",
     "(100,90)\r%a.kcf\r#0 a.cel :0\r$0 1,2\r",
     {"(%#$", 100, 90, -1, {"a.kcf"}, {"#0 a.cel *0? :0"}, {"$0 1,2"}, {}}},
    {"AnySpacing",
     "  ( 640 , 480 )  ; the room\n%  doll.kcf ; the main palette\n%  alt.kcf\n[ 3 ]\n"
     "#1.50 hat.cel*1:0 1;%t128 shiny\n#  2 bow.cel :01 2\n$0 1 , 2  3,4\n",
     {"(%%[##$",
      640,
      480,
      3,
      {"doll.kcf", "alt.kcf"},
      {"#1.50 hat.cel *1 :01 t128 ;%t128 shiny", "#2 bow.cel *0? :012"},
      {"$0 1,2 3,4"},
      {"6: object #2 has no place on set 0"}}},
    {"CommentTagsInAnyCase",
     "%a.kcf\n#0 bow.cel :0 ; bow %T64 %u 100% cotton\n#1 eye.cel :0 ;%U\n"
     "#2 lid.cel :0 ;%tall %underline\n$0 0,0 0,0 0,0\n",
     {"%###$",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#0 bow.cel *0? :0 t64 u ; bow %T64 %u 100% cotton", "#1 eye.cel *0? :0 u ;%U",
       "#2 lid.cel *0? :0 ;%tall %underline"},
      {"$0 0,0 0,0 0,0"},
      {}}},
    {"OneCelListedBySeveralObjects",
     "%a.kcf\n#0 arm.cel :0\n#1 arm.cel :1\n$0 1,1 *\n$1 * 2,2\n",
     {"%##$$",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#0 arm.cel *0? :0", "#1 arm.cel *0? :1"},
      {"$0 1,1 *", "$1 * 2,2"},
      {}}},
    {"PlacesOverSeveralLines",
     "%a.kcf\n#0 a.cel\n#5 b.cel\n$0 1,2 * 3,4\n  5,6\n\n*  -7,8\n$1 * 9,9 ; a note\n"
     "\t* * * 0,0\n; done\n",
     {"%##$$b$$$;",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#0 a.cel *0? :0123456789?", "#5 b.cel *0? :0123456789?"},
      {"$0 1,2 * 3,4 5,6 * -7,8", "$1 * 9,9 * * * 0,0"},
      {"2: object #0 has no place on set 1"}}},
    {"FkissLinesAreKept",
     "; made by hand\n;@ timer(0,1) before the handler\n%a.kcf\n#0 a.cel :0\n#1 b.cel :0\n"
     ";@EventHandler\n;@initialize()\n;@  unmap(\"b.cel\")\n; a note\n$0 0,0 0,0\n"
     ";@alarm(0)\n",
     {";;%##@@@;$@",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#0 a.cel *0? :0", "#1 b.cel *0? :0"},
      {"$0 0,0 0,0"},
      {}}},
    {"SeveralPaletteFiles",
     "%a.kcf\n%b.kcf\n%c.kcf\n=512K\n#0 a.cel *2 :0\n#1 b.cel *1 :0\n$0 0,0 0,0\n$1 0,0 0,0\n",
     {"%%%=##$$",
      448,
      320,
      -1,
      {"a.kcf", "b.kcf", "c.kcf"},
      {"#0 a.cel *2 :0", "#1 b.cel *1 :0"},
      {"$0 0,0 0,0", "$1 0,0 0,0"},
      {}}},
    {"MalformedLinesAreNamedAndTheRestRead",
     "(640 480)\nhello\n%a.kcf\n#x.cel\n#40000 big.cel\n#1 ok.cel *5 :0 x\n"
     "#2 two.cel :0 :1 *1 *2\n[300\n%\n#3\n#3. three.cel :\n$0 0,0 0,0 abc\n",
     {"(?%####[%##$",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#1 ok.cel *5 :0", "#2 two.cel *1 :0", "#3 three.cel *0? :0123456789?"},
      {"$0 0,0 0,0"},
      {"1: is no play area", "2: is no configuration line", "4: without an object number",
       "5: object number past 32767", "6: \"x\" in its set list", "7: a second set list",
       "7: a second palette number", "8: is no border colour", "9: names no palette file",
       "10: without a cel file", "11: no fix value", "11: empty set list",
       "12: \"abc\" for the place of object 2",
       "6: names palette file *5; the configuration gives 1 palette file",
       "7: names palette file *1; the configuration gives 1 palette file",
       "7: object #2 has no place on set 0", "11: object #3 has no place on set 0"}}},
    {"TwoPlayAreasAndOutOfRange",
     "(0,10)\n(640,480)\n(800,600)\n(70000,1)\n",
     {"((((",
      640,
      480,
      -1,
      {},
      {},
      {},
      {"1: outside 1 to 65535", "3: a second play area", "4: outside 1 to 65535"}}},
    {"MoreThanTenSets",
     "%a.kcf\n#0 a.cel :0\n$0 1,1\n$1 1,1\n$2 1,1\n$3 1,1\n$4 1,1\n$5 1,1\n$6 1,1\n$7 1,1\n"
     "$8 1,1\n$9 1,1\n$3 2,2\n 3,3\n$ 4,4\n",
     {"%#$$$$$$$$$$$$$",
      448,
      320,
      -1,
      {"a.kcf"},
      {"#0 a.cel *0? :0"},
      {"$0 1,1", "$1 1,1", "$2 1,1", "$3 1,1", "$4 1,1", "$5 1,1", "$6 1,1", "$7 1,1", "$8 1,1",
       "$9 1,1"},
      {"13: opens an eleventh set", "15: opens an eleventh set"}}},
    {"NoPaletteNoPlaces",
     "#0 a.cel\n",
     {"#",
      448,
      320,
      -1,
      {},
      {"#0 a.cel *0? :0123456789?"},
      {},
      {"0: names no palette file", "0: gives no places"}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes a failure show the case's name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ConfigurationForms : public testing::TestWithParam<Case> {};

// Runs once for each row: first the split into lines, then the parsed fields, then the warnings.
// Most checks are EXPECT, so one run reports several differences of the same row.
TEST_P(ConfigurationForms, GivesItsLinesCelsAndPlaces) {
  const Case& c = GetParam();
  const ConfigurationFile cnf = zoraven::ReadConfiguration(c.text);
  const Expected& want = c.expected;
  // The configuration keeps its text unchanged, and the lines below are offsets into it.
  EXPECT_EQ(cnf.text, c.text);

  std::string kinds;
  for (const auto& line : cnf.lines) kinds += KindLetter(line.kind);
  EXPECT_EQ(kinds, want.kinds);
  // The lines hold every byte in order, so a file rewritten from them is the same file.
  size_t at = 0;
  // Each line must begin where the previous one's "next" ended, so there is neither a gap nor an
  // overlap. "next" lies past the line break: in "(640,480)\r\n" the first line has 9 characters
  // and a 2-byte break, so the second line begins at 11.
  for (size_t i = 0; i < cnf.lines.size(); ++i) {
    const auto& line = cnf.lines[i];
    EXPECT_EQ(line.number, i + 1);
    EXPECT_EQ(line.begin, at);
    EXPECT_LE(line.begin, line.end);
    EXPECT_LE(line.end, line.next);
    const std::string_view text = cnf.Text(line);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string_view::npos) << text;
    at = line.next;
  }
  // The last line must reach the end of the text, with or without a final line break. For the
  // empty text there are no lines, and 0 equals 0.
  EXPECT_EQ(at, c.text.size());

  EXPECT_EQ(cnf.width, want.width);
  EXPECT_EQ(cnf.height, want.height);
  // Whether a play area was given is inferred from the expected size, so a row whose text spells
  // out the default size, (448,320), would fail here.
  EXPECT_EQ(cnf.play_area_given,
            want.width != zoraven::kDefaultPlayWidth || want.height != zoraven::kDefaultPlayHeight);
  // A border that was not given is folded into -1, the value that Expected uses. The refused
  // "[300" counts as not given too.
  EXPECT_EQ(cnf.border_given ? cnf.border : -1, want.border);
  std::vector<std::string> palettes;
  for (const auto& palette : cnf.palettes) {
    palettes.push_back(palette.file);
    // The "line" of a palette, cel or set is an index into cnf.lines and counts from 0, while
    // line.number and the lines in warnings count from 1.
    EXPECT_EQ(cnf.lines[palette.line].kind, LineKind::kPalette);
  }
  EXPECT_EQ(palettes, want.palettes);
  std::vector<std::string> cels;
  for (const auto& cel : cnf.cels) {
    cels.push_back(Describe(cel));
    EXPECT_EQ(cnf.lines[cel.line].kind, LineKind::kCel);
  }
  EXPECT_EQ(cels, want.cels);
  std::vector<std::string> sets;
  for (const auto& set : cnf.sets) {
    sets.push_back(Describe(set));
    // A set lists the lines its places came from, continuation lines included. A blank line
    // between them does not end the set, but it must not be listed.
    for (const size_t line : set.lines) EXPECT_EQ(cnf.lines[line].kind, LineKind::kPlaces);
  }
  EXPECT_EQ(sets, want.sets);

  // This has to stop the test, because the loop below indexes both lists by the expected count.
  ASSERT_EQ(cnf.warnings.size(), want.warnings.size());
  for (size_t i = 0; i < want.warnings.size(); ++i) {
    const auto& warning = cnf.warnings[i];
    std::ostringstream line;
    line << warning.line << ": " << warning.what;
    const std::string got = line.str();
    const size_t colon = want.warnings[i].find(": ");
    EXPECT_EQ(got.substr(0, colon + 2), want.warnings[i].substr(0, colon + 2)) << got;
    EXPECT_NE(got.find(want.warnings[i].substr(colon + 2)), std::string::npos) << got;
    if (warning.line > 0) {
      EXPECT_TRUE(cnf.lines[warning.line - 1].malformed) << got;
    }
  }
}

// GoogleTest accepts only unique names of letters, digits and underscores here, so a new row's
// name must follow that.
INSTANTIATE_TEST_SUITE_P(Table, ConfigurationForms, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadConfiguration, PlaceOfKnowsGivenAndAbsentPlaces) {
  const ConfigurationFile cnf = zoraven::ReadConfiguration("$0 1,2 * 3,4\n$1 5,6\n");
  // Stops the test before the pointer is dereferenced. The arguments are the set and then the
  // object, both counted from 0.
  ASSERT_NE(cnf.PlaceOf(0, 2), nullptr);
  EXPECT_EQ(cnf.PlaceOf(0, 2)->x, 3);
  EXPECT_EQ(cnf.PlaceOf(0, 2)->y, 4);
  EXPECT_EQ(cnf.PlaceOf(0, 1), nullptr);  // "*"
  EXPECT_EQ(cnf.PlaceOf(0, 3), nullptr);  // past the places written
  EXPECT_EQ(cnf.PlaceOf(2, 0), nullptr);  // no such set
  EXPECT_EQ(cnf.PlaceOf(1, 0)->x, 5);
}

// Names are matched to files as a case-blind system would, component by component; an exact
// name comes first, and of several that differ in case only the first in byte order.
TEST(FindFileIgnoringCase, MatchesEachComponentIgnoringCase) {
  const TempDir dir;
  fs::create_directories(dir / "Sub" / "Deep");
  // The three spellings of "twin.cel" need a file system that tells case apart; elsewhere they
  // would be a single file. In byte order capitals come first, so "TWIN.CEL" precedes "Twin.cel"
  // and "twin.cel".
  for (const char* name : {"Body.CEL", "Sub/Deep/Hat.cel", "twin.cel", "TWIN.CEL", "Twin.cel"}) {
    testing_support::WriteFile(dir / name, {1});
  }
  const std::string base = dir.path().string() + "/";
  // Pairs of the name asked for and the path expected below the base, with "" for no match. A
  // backslash separates components like a slash, "." and ".." stay as written, and a name that
  // ends in a slash finds nothing. "twin.cel" exists exactly and wins, while "tWIN.cel" does not
  // and falls to the first in byte order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"body.cel", "Body.CEL"},
      {"BODY.CEL", "Body.CEL"},
      {"sub/deep/HAT.CEL", "Sub/Deep/Hat.cel"},
      {"SUB\\DEEP\\hat.cel", "Sub/Deep/Hat.cel"},
      {"./sub/../body.cel", "./Sub/../Body.CEL"},
      {"twin.cel", "twin.cel"},
      {"tWIN.cel", "TWIN.CEL"},
      {"missing.cel", ""},
      {"sub/missing.cel", ""},
      {"sub/", ""},
      {"", ""},
  };
  for (const auto& [name, found] : cases) {
    EXPECT_EQ(zoraven::FindFileIgnoringCase(base, name), found.empty() ? "" : base + found) << name;
  }
}

TEST(FindListedFiles, FillsWhatIsFoundAndWarnsOfWhatIsMissing) {
  const TempDir dir;
  testing_support::WriteFile(dir / "DOLL.KCF", {1});
  testing_support::WriteFile(dir / "Body.Cel", {1});
  ConfigurationFile cnf = zoraven::ReadConfiguration(
      "%doll.kcf\n%gone.kcf\n#0 body.cel :0\n#1 hat.cel :0\n$0 0,0 0,0\n");
  // Works on the configuration in place: it fills each entry's "found" with the name as it is
  // spelled on disk and adds its warnings to the list that reading began. The base is put directly
  // before the name, hence the slash at its end.
  zoraven::FindListedFiles(cnf, dir.path().string() + "/");
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(cnf.palettes[0].found, base + "DOLL.KCF");
  EXPECT_EQ(cnf.palettes[1].found, "");
  EXPECT_EQ(cnf.cels[0].found, base + "Body.Cel");
  EXPECT_EQ(cnf.cels[1].found, "");
  // Exactly two, so the text itself raised no warning. The check also guards the two index
  // accesses below.
  ASSERT_EQ(cnf.warnings.size(), 2u);
  EXPECT_EQ(zoraven::WarningText("doll.cnf", cnf.warnings[0]),
            "doll.cnf line 2: names gone.kcf, which is missing");
  EXPECT_EQ(zoraven::WarningText("doll.cnf", cnf.warnings[1]),
            "doll.cnf line 4: names hat.cel, which is missing");
}

TEST(ReadConfigurationFile, RefusesWhatIsNoRegularFile) {
  const TempDir dir;
  fs::create_directory(dir / "d.cnf");
  ConfigurationFile cnf;
  std::string why;
  EXPECT_FALSE(zoraven::ReadConfigurationFile((dir / "d.cnf").string(), cnf, why));
  EXPECT_EQ(why, "is not a regular file");
  // Clears the first call's reason, so that the empty string checked below shows that a missing
  // file sets none.
  why.clear();
  EXPECT_FALSE(zoraven::ReadConfigurationFile((dir / "none.cnf").string(), cnf, why));
  EXPECT_EQ(why, "");
}

// What --set writes reads back whole: every cel, found, at its place, and no warning; past
// 40 objects the places go on over lines that begin with a blank.
TEST(ReadConfigurationFile, ReadsWhatSetWrites) {
  const TempDir dir;
  std::vector<std::string> args = {"--set", "sub/many"};
  // More than 40, so that the places need a second line: 40 on the first and 5 on the next.
  constexpr size_t kPictures = 45;
  for (size_t n = 0; n < kPictures; ++n) {
    set_support::Layer layer{static_cast<uint16_t>(n),
                             1,
                             2,
                             2,
                             {set_support::kBlack, set_support::kBlue},
                             -1,
                             [](uint32_t, uint32_t) { return uint8_t{1}; }};
    const std::string name = std::string("p").append(std::to_string(n)).append(".gif");
    ASSERT_TRUE(set_support::WriteGif(dir / name, 60, 20, {layer}));
    args.push_back(name);
  }
  // The output name "sub/many" points into this directory, so it is made before the run.
  fs::create_directory(dir / "sub");
  const auto run = RunZoraven(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  ConfigurationFile cnf;
  std::string why;
  ASSERT_TRUE(zoraven::ReadConfigurationFile((dir / "sub" / "many.cnf").string(), cnf, why)) << why;
  for (const auto& warning : cnf.warnings)
    ADD_FAILURE() << zoraven::WarningText("many.cnf", warning);
  EXPECT_EQ(cnf.width, 60u);
  EXPECT_EQ(cnf.height, 20u);
  ASSERT_EQ(cnf.palettes.size(), 1u);
  // Reading from a file also looks up the listed files, in the configuration's own directory,
  // which reading from a text alone cannot do.
  EXPECT_EQ(cnf.palettes[0].found, (dir / "sub" / "many.kcf").string());
  ASSERT_EQ(cnf.cels.size(), kPictures);
  for (size_t object = 0; object < kPictures; ++object) {
    const auto& cel = cnf.cels[object];
    EXPECT_EQ(cel.object, object);
    // Objects are numbered in reverse of the arguments: with 45 pictures object 0 is p44.cel and
    // object 44 is p0.cel.
    EXPECT_EQ(cel.file, std::string("p").append(std::to_string(kPictures - 1 - object)) + ".cel");
    EXPECT_EQ(cel.found, (dir / "sub" / cel.file).string());
    EXPECT_EQ(cel.sets, 1);
    const zoraven::Place* place = cnf.PlaceOf(0, cel.object);
    ASSERT_NE(place, nullptr) << object;
    EXPECT_EQ(place->x, 0);
  }
  ASSERT_EQ(cnf.sets.size(), 1u);
  EXPECT_EQ(cnf.sets[0].places.size(), kPictures);
  // Both places lines belong to one set, because the second begins with a blank and not with "$".
  EXPECT_EQ(cnf.sets[0].lines.size(), 2u);
}

// An animated set of 32-bit cels, then rebuilt with a second animation of palette cels and a
// still picture: every line of both reads back as what it is, FKiSS kept and not read, with
// no warning; an animation's cels are one object, a 32-bit cel's line names no palette.
TEST(ReadConfigurationFile, ReadsAnimatedTrueColourAndRebuiltSets) {
  const TempDir dir;
  const fs::path anim = fs::path(ZORAVEN_TEST_DATA) / "anim";
  // The pictures are copied because the program writes its results into the directory it runs in,
  // and the test data must stay as it is.
  fs::copy_file(anim / "keep.gif", dir / "keep.gif");
  fs::copy_file(anim / "blink.gif", dir / "blink.gif");
  const set_support::Layer still{
      0, 0, 6, 4, {set_support::kBlack, set_support::kBlue}, 0, [](uint32_t x, uint32_t) {
        // Columns 0 to 2 get pixel value 1 and columns 3 to 5 get 0.
        return uint8_t{x < 3};
      }};
  ASSERT_TRUE(set_support::WriteGif(dir / "still.gif", 6, 4, {still}));
  struct Run {
    std::vector<std::string> args;
    std::string kinds;                            // a letter per line
    std::vector<std::pair<uint32_t, bool>> cels;  // object, palette given; top first
    size_t places;
  };
  // The order matters: both runs write the set "doll" in the same directory, and the second builds
  // on the first. It passes no --truecolor, yet the three cels of object 0 are still expected
  // without a palette.
  const Run runs[] = {
      {{"--set", "doll", "--truecolor", "keep"},
       ";(%[###" + std::string(17, '@') + "$",
       {{0, false}, {0, false}, {0, false}},
       1},
      {{"--set", "doll", "keep", "blink", "still"},
       ";(%[######" + std::string(33, '@') + "$$",
       {{2, true}, {1, true}, {1, true}, {0, false}, {0, false}, {0, false}},
       3},
  };
  for (const Run& run : runs) {
    const auto made = RunZoraven(run.args, dir.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ConfigurationFile cnf;
    std::string why;
    ASSERT_TRUE(zoraven::ReadConfigurationFile((dir / "doll.cnf").string(), cnf, why)) << why;
    for (const auto& warning : cnf.warnings)
      ADD_FAILURE() << zoraven::WarningText("doll.cnf", warning);
    std::string kinds;
    for (const auto& line : cnf.lines) kinds += KindLetter(line.kind);
    EXPECT_EQ(kinds, run.kinds) << cnf.text;
    std::vector<std::pair<uint32_t, bool>> cels;
    for (const auto& cel : cnf.cels) {
      cels.emplace_back(cel.object, cel.palette_given);
      EXPECT_FALSE(cel.found.empty()) << cel.file;
    }
    EXPECT_EQ(cels, run.cels) << cnf.text;
    // The second run expects two places lines but a single set, so its later line must be read as
    // a continuation.
    ASSERT_EQ(cnf.sets.size(), 1u);
    EXPECT_EQ(cnf.sets[0].places.size(), run.places);
    // Objects are numbered from 0 without gaps, so the count of places is also the count of
    // objects to look up.
    for (size_t object = 0; object < run.places; ++object) {
      EXPECT_NE(cnf.PlaceOf(0, static_cast<uint32_t>(object)), nullptr) << object;
    }
  }
}

}  // namespace
