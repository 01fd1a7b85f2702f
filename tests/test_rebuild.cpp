// --set over a set it made before, through the built zoraven: the artist's edited
// configuration keeps every byte, new pictures' cels are added as objects of their own, cels
// no picture gives are named and keep their colours as the palette files grow, new cels
// that fit no file go onto a new one, a full palette file is refused before anything is
// written, and a configuration that cannot be read back is kept as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "output_file.h"
#include "run_options.h"
#include "set.h"
#include "set_support.h"
#include "support.h"

using set_support::Color;
using set_support::Layer;
using set_support::Shown;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunZoraven;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

namespace {

const Color kPink{255, 0, 128};

// A doll on a 40 x 30 screen: its body fills the screen; the hat and the shoes are images
// placed on screens as large, so they keep their places; the bow is exported trimmed.
const Layer kBody{0,
                  0,
                  40,
                  30,
                  {set_support::kBlack, set_support::kSkin, set_support::kHair},
                  0,
                  [](uint32_t x, uint32_t y) {
                    if (x < 10 || x >= 30) return uint8_t{0};
                    return static_cast<uint8_t>(y < 4 ? 2 : 1);
                  }};
const Layer kHat{
    12,
    0,
    16,
    5,
    {set_support::kBlack, set_support::kHair, set_support::kYellow},
    0,
    [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) % 4 == 0 ? 2 : 1); }};
// Black shoes: the colour that a palette file's padding holds.
const Layer kShoes{
    10, 26, 20, 4, {set_support::kMagenta, set_support::kBlack}, 0, [](uint32_t x, uint32_t) {
      return uint8_t{x != 9 && x != 10};
    }};
// A ring exported with a transparent margin of 5 around it, without a place.
const Layer kRing{
    0, 0, 20, 20, {set_support::kBlack, set_support::kBlue}, 0, [](uint32_t x, uint32_t y) {
      return uint8_t{x >= 5 && x < 15 && y >= 5 && y < 15};
    }};
// The ring's visible box alone.
const Layer kRingBox{
    0, 0, 10, 10, {set_support::kBlack, set_support::kBlue}, 0, [](uint32_t, uint32_t) {
      return uint8_t{1};
    }};
const Layer kBow{
    0, 0, 10, 6, {set_support::kBlack, kPink}, 0, [](uint32_t, uint32_t) { return uint8_t{1}; }};

// A wave of two frames, looping: a pink flag, then blue at its end.
const Layer kWave1 = kBow;
const Layer kWave2{
    6, 0, 4, 6, {set_support::kBlack, set_support::kBlue}, 0, [](uint32_t, uint32_t) {
      return uint8_t{1};
    }};

// Twenty colours that no other picture has, a pixel each: the palette file grows past 16.
Layer Many() {
  Layer layer{0, 0, 5, 4, {set_support::kBlack}, 0, [](uint32_t x, uint32_t y) {
                return static_cast<uint8_t>(1 + y * 5 + x);
              }};
  for (uint8_t n = 1; n <= 20; ++n) layer.colors.push_back({n, static_cast<uint8_t>(200 - n), 77});
  return layer;
}

// 255 colours: a palette file of 256 entries without padding.
Layer Full(uint8_t blue) {
  Layer layer{0, 0, 16, 16, {set_support::kBlack}, 0, [](uint32_t x, uint32_t y) {
                return static_cast<uint8_t>(std::min<uint32_t>(255, 1 + y * 16 + x));
              }};
  for (int n = 1; n < 256; ++n) {
    layer.colors.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n), blue});
  }
  return layer;
}

void WritePictures(const fs::path& dir) {
  ASSERT_TRUE(set_support::WriteGif(dir / "body.gif", 40, 30, {kBody}));
  ASSERT_TRUE(set_support::WriteGif(dir / "hat.gif", 40, 30, {kHat}));
  ASSERT_TRUE(set_support::WriteGif(dir / "shoes.gif", 40, 30, {kShoes}));
  ASSERT_TRUE(set_support::WriteGif(dir / "bow.gif", 10, 6, {kBow}));
  ASSERT_TRUE(set_support::WriteGif(dir / "wave.gif", 10, 6, {kWave1, kWave2}, 0));
  ASSERT_TRUE(set_support::WriteGif(dir / "ring.gif", 20, 20, {kRing}));
  ASSERT_TRUE(set_support::WriteGif(dir / "many.gif", 5, 4, {Many()}));
  ASSERT_TRUE(set_support::WriteGif(dir / "full.gif", 16, 16, {Full(1)}));
  ASSERT_TRUE(set_support::WriteGif(dir / "more.gif", 16, 16, {Full(2)}));
  // A bow that blinks between pink and yellow, forever.
  Layer yellow = kBow;
  yellow.colors[1] = set_support::kYellow;
  ASSERT_TRUE(set_support::WriteGif(dir / "blink.gif", 10, 6, {kBow, yellow}, 0));
}

const std::string kMade = "; KiSS set made by zoraven " ZORAVEN_VERSION_TEXT;

std::string Text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Replaces the first `from` in `text` by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A layer painted at its place moved by dx, dy.
void PaintAt(Shown& shown, const Layer& layer, uint32_t x, uint32_t y) {
  set_support::Paint(
      shown, x, y, layer.width, layer.height,
      [&](uint32_t px, uint32_t py) { return layer.index(px, py) == 0; },
      [&](uint32_t px, uint32_t py) { return layer.colors[layer.index(px, py)]; });
}

// The body, the hat at its place and every frame of the wave laid out beside them.
Shown BodyHatAndWave() {
  Shown shown;
  PaintAt(shown, kBody, 0, 0);
  PaintAt(shown, kHat, kHat.x, kHat.y);
  PaintAt(shown, kWave1, 44, 0);
  PaintAt(shown, kWave2, 44 + kWave2.x, 0);
  return shown;
}

struct RebuildCase {
  const char* name;
  std::vector<std::string> first;                       // the run that makes the set
  std::function<std::string(const std::string&)> edit;  // the artist's edit of doll.cnf
  std::vector<std::string> again;                       // the rebuild
  int status;
  std::string out;
  std::vector<std::string> err;  // the lines of standard error, "zoraven: " left out
  std::string cnf;               // doll.cnf after the rebuild; "" to leave it unchecked
  std::function<Shown()> shown;  // what the rebuilt set shows; null for a refusal
};

const std::string kManyKept =
    "warning: doll.cnf lists many.cel, which no picture of this run gives; its file is kept as it "
    "is";

const std::vector<RebuildCase> kRebuildCases = {
    // The artist moved the hat, gave it a comment, wrote one of their own and FKiSS; the
    // bow is added above the hat, beside the play area, which grows to hold it.
    {"AMovedObjectStaysAndANewCelIsAdded",
     {"body", "hat"},
     [](const std::string& made) {
       std::string text = Replaced(made, "[0\n", "[0\n;@EventHandler\n;@initialize()\n");
       text = Replaced(text, "(40,30)\n", "; the hat sits lower\n(40,30)\n");
       text = Replaced(text, "#0 hat.cel *0 :0\n", "#0 hat.cel *0 :0 ;%t0 the hat\n");
       return Replaced(text, "$0 0,0 0,0", "$0 3,7 0,0");
     },
     {"body", "hat", "bow"},
     0,
     "body.gif... hat.gif... bow.gif... body.cel... hat.cel... bow.cel... doll.kcf... doll.cnf... "
     "done.\n",
     {"doll.cnf gains bow.cel as object #2 at 44,0",
      "doll.cnf's play area grows to 54,30 to hold the new cels"},
     kMade + " from 2 pictures\n; the hat sits lower\n(54,30)\n%doll.kcf\n[0\n;@EventHandler\n"
             ";@initialize()\n#2 bow.cel *0 :0\n#0 hat.cel *0 :0 ;%t0 the hat\n"
             "#1 body.cel *0 :0\n$0 3,7 0,0\n 44,0\n",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kHat, kHat.x + 3, kHat.y + 7);
       PaintAt(shown, kBow, 44, 0);
       return shown;
     }},
    // A new animation is one object, beside the play area, and its FKiSS lines come after
    // the cel lines.
    {"ANewAnimationIsOneObjectAndPlays",
     {"body", "hat"},
     [](const std::string& text) { return text; },
     {"body", "hat", "wave"},
     0,
     "body.gif... hat.gif... wave.gif... body.cel... hat.cel... wave.cel... wave-2.cel... "
     "doll.kcf... doll.cnf... done.\n",
     {"doll.cnf gains wave.cel as object #2 at 44,0", "doll.cnf gains wave-2.cel in object #2",
      "doll.cnf gains the FKiSS lines that animate wave.gif, alarms 0 to 1",
      "doll.cnf's play area grows to 54,30 to hold the new cels"},
     kMade + " from 2 pictures\n(54,30)\n%doll.kcf\n[0\n#2 wave-2.cel *0 :0\n#2 wave.cel *0 :0\n"
             "#0 hat.cel *0 :0\n#1 body.cel *0 :0\n;@EventHandler\n;@initialize()\n"
             ";@  unmap(\"wave-2.cel\")\n;@  timer(0, 100)\n;@alarm(0)\n;@  unmap(\"wave.cel\")\n"
             ";@  map(\"wave-2.cel\")\n;@  timer(1, 100)\n;@alarm(1)\n;@  unmap(\"wave-2.cel\")\n"
             ";@  map(\"wave.cel\")\n;@  timer(0, 100)\n$0 0,0 0,0\n 44,0\n",
     BodyHatAndWave},
    // Beside the artist's own FKiSS: the animation starts under the artist's initialize()
    // and takes the alarms after the artist's. With --truecolor its cels are 32-bit, and
    // their lines name no palette; the artist's lines stay as they are.
    {"ANewAnimationBesideTheArtistsFKiSS",
     {"body", "hat"},
     [](const std::string& text) {
       return Replaced(text, "$0",
                       ";@EventHandler\n;@initialize()\n;@  timer(0, 500)\n"
                       ";@alarm(0)\n;@  altmap(\"hat.cel\") timer(0, 500)\n$0");
     },
     {"--truecolor", "body", "hat", "wave"},
     0,
     "body.gif... hat.gif... wave.gif... body.cel... hat.cel... wave.cel... wave-2.cel... "
     "doll.cnf... done.\n",
     {"doll.cnf gains wave.cel as object #2 at 44,0", "doll.cnf gains wave-2.cel in object #2",
      "doll.cnf gains the FKiSS lines that animate wave.gif, alarms 1 to 2",
      "doll.cnf's play area grows to 54,30 to hold the new cels"},
     kMade + " from 2 pictures\n(54,30)\n%doll.kcf\n[0\n#2 wave-2.cel :0\n#2 wave.cel :0\n"
             "#0 hat.cel *0 :0\n#1 body.cel *0 :0\n;@EventHandler\n;@initialize()\n"
             ";@  unmap(\"wave-2.cel\")\n;@  timer(1, 100)\n;@  timer(0, 500)\n;@alarm(0)\n"
             ";@  altmap(\"hat.cel\") timer(0, 500)\n;@alarm(1)\n;@  unmap(\"wave.cel\")\n"
             ";@  map(\"wave-2.cel\")\n;@  timer(2, 100)\n;@alarm(2)\n;@  unmap(\"wave-2.cel\")\n"
             ";@  map(\"wave.cel\")\n;@  timer(1, 100)\n$0 0,0 0,0\n 44,0\n",
     BodyHatAndWave},
    // A frame new to a listed animation joins its object, and a warning says that the FKiSS
    // lines, the artist's now, do not show it.
    {"ANewFrameOfAListedAnimationIsNamed",
     {"body", "hat", "wave"},
     [](const std::string& text) { return Replaced(text, "#0 wave-2.cel *0 :0\n", ""); },
     {"body", "hat", "wave"},
     0,
     "body.gif... hat.gif... wave.gif... body.cel... hat.cel... wave.cel... wave-2.cel... "
     "doll.kcf... doll.cnf... done.\n",
     {"doll.cnf gains wave-2.cel in object #0",
      "warning: doll.cnf's FKiSS lines do not show wave-2.cel, a new frame of wave.gif; --force "
      "makes the configuration afresh"},
     "",
     BodyHatAndWave},
    // A new picture between two listed ones is drawn between them; a configuration saved
    // with CR LF gets its new lines so.
    {"ANewCelInTheMiddleInALineBreakOfTheFile",
     {"body", "hat"},
     [](const std::string& text) {
       std::string crlf;
       for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
       return crlf;
     },
     {"body", "shoes", "hat"},
     0,
     "body.gif... shoes.gif... hat.gif... body.cel... shoes.cel... hat.cel... doll.kcf... "
     "doll.cnf... done.\n",
     {"doll.cnf gains shoes.cel as object #2 at 0,0"},
     kMade + " from 2 pictures\r\n(40,30)\r\n%doll.kcf\r\n[0\r\n#0 hat.cel *0 :0\r\n"
             "#2 shoes.cel *0 :0\r\n#1 body.cel *0 :0\r\n$0 0,0 0,0\r\n 0,0\r\n",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kShoes, kShoes.x, kShoes.y);
       PaintAt(shown, kHat, kHat.x, kHat.y);
       return shown;
     }},
    // Without the shoes' picture, shoes.cel stays listed and keeps its black, the last
    // colour the first run gave, as twenty new colours grow the palette file to 256.
    {"AMissingCelIsNamedAndKeepsItsColours",
     {"body", "hat", "shoes"},
     [](const std::string& text) { return text; },
     {"body", "hat", "many"},
     0,
     "body.gif... hat.gif... many.gif... body.cel... hat.cel... many.cel... doll.kcf... "
     "doll.cnf... done.\n",
     {"warning: doll.cnf lists shoes.cel, which no picture of this run gives; its file is kept "
      "as it is",
      "doll.cnf gains many.cel as object #3 at 44,0",
      "doll.cnf's play area grows to 49,30 to hold the new cels"},
     "",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kHat, kHat.x, kHat.y);
       PaintAt(shown, kShoes, kShoes.x, kShoes.y);
       PaintAt(shown, Many(), 44, 0);
       return shown;
     }},
    // A set whose pictures were stacked (as sets made before the layout are): the ring the
    // layout would move keeps its cel's offsets, so it shows where the artist saw it.
    {"ACelListedBeforeKeepsItsOffsets",
     {"--stack", "body", "ring"},
     [](const std::string& text) { return text; },
     {"body", "ring", "bow"},
     0,
     "body.gif... ring.gif... bow.gif... body.cel... ring.cel... bow.cel... doll.kcf... "
     "doll.cnf... done.\n",
     {"doll.cnf gains bow.cel as object #2 at 44,0",
      "doll.cnf's play area grows to 54,30 to hold the new cels"},
     "",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kRing, 0, 0);
       PaintAt(shown, kBow, 44, 0);
       return shown;
     }},
    // And the other way: the ring laid out before keeps its cel's offsets when --stack
    // would leave it at its place.
    {"ACelLaidOutBeforeKeepsItsOffsets",
     {"body", "ring"},
     [](const std::string& text) { return text; },
     {"--stack", "body", "ring", "bow"},
     0,
     "body.gif... ring.gif... bow.gif... body.cel... ring.cel... bow.cel... doll.kcf... "
     "doll.cnf... done.\n",
     {"doll.cnf gains bow.cel as object #2 at 0,0"},
     "",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kBow, 0, 0);
       PaintAt(shown, kRingBox, 44, 0);
       return shown;
     }},
    // Nothing new: the configuration is not written again, and nothing is said.
    {"NothingNewLeavesTheConfiguration",
     {"body", "hat"},
     [](const std::string& text) { return Replaced(text, "$0 0,0 0,0", "$0 3,7 0,0"); },
     {"body", "hat"},
     0,
     "body.gif... hat.gif... body.cel... hat.cel... doll.kcf... done.\n",
     {},
     kMade + " from 2 pictures\n(40,30)\n%doll.kcf\n[0\n#0 hat.cel *0 :0\n#1 body.cel *0 :0\n"
             "$0 3,7 0,0\n",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kHat, kHat.x + 3, kHat.y + 7);
       return shown;
     }},
    {"ForceStartsAfresh",
     {"body", "hat"},
     [](const std::string& text) { return Replaced(text, "$0 0,0 0,0", "$0 3,7 0,0"); },
     {"--force", "body", "hat", "bow"},
     0,
     "body.gif... hat.gif... bow.gif... body.cel... hat.cel... bow.cel... doll.kcf... doll.cnf... "
     "done.\n",
     {},
     kMade + " from 3 pictures\n(54,30)\n%doll.kcf\n[0\n#0 bow.cel *0 :0\n#1 hat.cel *0 :0\n"
             "#2 body.cel *0 :0\n$0 44,0 0,0 0,0\n",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kHat, kHat.x, kHat.y);
       PaintAt(shown, kBow, 44, 0);
       return shown;
     }},
    // A line that is no configuration line: the file is kept as the artist left it; the
    // cels are made again in the palette file's colours.
    {"AConfigurationThatCannotBeReadBackIsKept",
     {"body", "hat"},
     [](const std::string& text) { return Replaced(text, "[0\n", "[0\nhello there\n"); },
     {"body", "hat", "bow"},
     0,
     "body.gif... hat.gif... bow.gif... body.cel... hat.cel... bow.cel... doll.kcf... done.\n",
     {"warning: doll.cnf cannot be read back (line 5 is no configuration line); it is kept as it "
      "is, without the cels of this run"},
     kMade + " from 2 pictures\n(40,30)\n%doll.kcf\n[0\nhello there\n#0 hat.cel *0 :0\n"
             "#1 body.cel *0 :0\n$0 0,0 0,0\n",
     nullptr},
    // 255 colours fill the palette file, and --one-palette gives the set no other: three
    // more are refused, and nothing is written.
    {"AFullPaletteFileIsRefused",
     {"full"},
     [](const std::string& text) { return text; },
     {"--one-palette", "full", "bow", "many"},
     1,
     "full.gif... bow.gif... many.gif... The pictures bring 21 new colours to doll.kcf, which "
     "keeps its colours for the cels made before and has room for 0 (new colours per picture: "
     "bow.gif 1, many.gif 20); give --force to make it afresh\n",
     {},
     "",
     nullptr},
    // Without --one-palette the new cels that the full file cannot take go onto a new one.
    {"NewCelsThatFitNoFileGoOntoANewOne",
     {"full"},
     [](const std::string& text) { return text; },
     {"full", "bow", "many"},
     0,
     "full.gif... bow.gif... many.gif... full.cel... bow.cel... many.cel... doll.kcf... "
     "doll-2.kcf... doll.cnf... done.\n",
     {"doll.cnf gains the palette file doll-2.kcf as *1",
      "doll.cnf gains bow.cel as object #1 at 20,0",
      "doll.cnf gains many.cel as object #2 at 20,10",
      "doll.cnf's play area grows to 30,16 to hold the new cels"},
     kMade + " from 1 picture\n(30,16)\n%doll.kcf\n%doll-2.kcf\n[0\n#2 many.cel *1 :0\n"
             "#1 bow.cel *1 :0\n#0 full.cel *0 :0\n$0 0,0\n 20,0 20,10\n",
     [] {
       Shown shown;
       PaintAt(shown, Full(1), 0, 0);
       PaintAt(shown, kBow, 20, 0);
       PaintAt(shown, Many(), 20, 10);
       return shown;
     }},
    // A set of two palette files (full.gif's 255 colours, many.gif's 20): the artist moved
    // both objects, and left many.gif out. Its cel keeps its colours in doll-2.kcf, which
    // takes the bow's pink; more.gif's 255 new colours fit neither file and go onto a third.
    {"EachOfSeveralPaletteFilesKeepsItsColours",
     {"full", "many"},
     [](const std::string& text) { return Replaced(text, "$0 20,0 0,0", "$0 20,5 0,20"); },
     {"full", "bow", "more"},
     0,
     "full.gif... bow.gif... more.gif... full.cel... bow.cel... more.cel... doll.kcf... "
     "doll-2.kcf... doll-3.kcf... doll.cnf... done.\n",
     {kManyKept, "doll.cnf gains the palette file doll-3.kcf as *2",
      "doll.cnf gains bow.cel as object #2 at 29,0", "doll.cnf gains more.cel as object #3 at 0,0",
      "doll.cnf's play area grows to 39,16 to hold the new cels"},
     kMade + " from 2 pictures\n(39,16)\n%doll.kcf\n%doll-2.kcf\n%doll-3.kcf\n[0\n"
             "#0 many.cel *1 :0\n#3 more.cel *2 :0\n#2 bow.cel *1 :0\n#1 full.cel *0 :0\n"
             "$0 20,5 0,20\n 29,0 0,0\n",
     [] {
       Shown shown;
       PaintAt(shown, Full(1), 0, 20);
       PaintAt(shown, Many(), 20, 5);
       PaintAt(shown, kBow, 29, 0);
       PaintAt(shown, Full(2), 0, 0);
       return shown;
     }},
    // The artist lists more.cel on the second file, which keeps many.cel's colours: its 255
    // new colours are refused, naming that file.
    {"ACelListedOnAFileWithoutRoomIsRefused",
     {"full", "many"},
     [](const std::string& text) { return Replaced(text, "many.cel", "more.cel"); },
     {"full", "more"},
     1,
     "full.gif... more.gif... The pictures bring 255 new colours to doll-2.kcf, which keeps its "
     "colours for the cels made before and has room for 235 (new colours per picture: more.gif "
     "255); give --force to make it afresh\n",
     {},
     "",
     nullptr},
    // Of several palette files, one the rebuild cannot read, or a palette number that the
    // configuration does not list, is refused: the colours of the cels on it are not known.
    {"AMissingPaletteFileOfSeveralIsRefused",
     {"full", "many"},
     [](const std::string& text) { return Replaced(text, "%doll-2.kcf", "%gone.kcf"); },
     {"full", "many"},
     1,
     "full.gif... many.gif... doll.cnf lists the palette file gone.kcf, which is missing, and a "
     "rebuild keeps the colours of each; give --force to make the set afresh\n",
     {},
     "",
     nullptr},
    {"APaletteNumberNotListedIsRefused",
     {"full", "many"},
     [](const std::string& text) { return Replaced(text, "many.cel *1", "many.cel *5"); },
     {"full", "many"},
     1,
     "full.gif... many.gif... doll.cnf puts many.cel on palette file *5, which it does not list; "
     "give --force to make the set afresh\n",
     {},
     "",
     nullptr},
    // A palette file outside the set's directory is one the set shares: a rebuild without -p
    // leaves it alone and says how to map onto it.
    {"ASharedPaletteFileOutsideTheSetIsNotWritten",
     {"body"},
     [](const std::string& text) { return Replaced(text, "%doll.kcf", "%../shared.kcf"); },
     {"body"},
     1,
     "body.gif... doll.cnf takes its colours from ../shared.kcf, outside the set's directory, "
     "which a rebuild does not write: give -p ../shared.kcf to map the pictures onto it, or "
     "--force to make the set afresh\n",
     {},
     "",
     nullptr},
    // A 32-bit cel added names no palette file, and doll.kcf, which no cel of this run takes,
    // is left as it is.
    {"ANewTrueColourCelNamesNoPaletteFile",
     {"body"},
     [](const std::string& text) { return text; },
     {"--truecolor", "body", "bow"},
     0,
     "body.gif... bow.gif... body.cel... bow.cel... doll.cnf... done.\n",
     {"doll.cnf gains bow.cel as object #1 at 44,0",
      "doll.cnf's play area grows to 54,30 to hold the new cels"},
     kMade + " from 1 picture\n(54,30)\n%doll.kcf\n[0\n#1 bow.cel :0\n#0 body.cel *0 :0\n"
             "$0 0,0\n 44,0\n",
     [] {
       Shown shown;
       PaintAt(shown, kBody, 0, 0);
       PaintAt(shown, kBow, 44, 0);
       return shown;
     }},
};

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Rebuild, KeepsTheArtistsWork) {
  const RebuildCase& c = GetParam();
  TempDir dir;
  WritePictures(dir.path());
  std::vector<std::string> args = {"--set", "doll"};
  args.insert(args.end(), c.first.begin(), c.first.end());
  const auto first = RunZoraven(args, dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  WriteFile(dir / "doll.cnf", [&] {
    const std::string text = c.edit(Text(ReadFile(dir / "doll.cnf")));
    return Bytes(text.begin(), text.end());
  }());
  std::vector<std::string> names;
  std::vector<Bytes> before;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename());
    before.push_back(ReadFile(entry.path()));
  }

  args = {"--set", "doll"};
  args.insert(args.end(), c.again.begin(), c.again.end());
  const auto run = RunZoraven(args, dir.path());
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(run.out, c.out);
  std::string err;
  for (const std::string& line : c.err) err += "zoraven: " + line + "\n";
  EXPECT_EQ(run.err, err);
  if (!c.cnf.empty()) {
    EXPECT_EQ(Text(ReadFile(dir / "doll.cnf")), c.cnf);
  }
  if (c.status != 0 || !c.shown) {
    if (c.status != 0) {
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadFile(dir / names[i]), before[i]) << names[i] << " changed";
      }
      EXPECT_EQ(testing_support::ListDir(dir.path()).size(), names.size());
    }
    return;
  }
  // A cel not made again is the file it was.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.ends_with(".cel") && std::find(c.again.begin(), c.again.end(),
                                            name.substr(0, name.size() - 4)) == c.again.end()) {
      EXPECT_EQ(ReadFile(dir / name), before[i]) << name;
    }
  }
  // The tests' reader takes LF lines.
  std::string text = Text(ReadFile(dir / "doll.cnf"));
  std::erase(text, '\r');
  const auto cnf = set_support::ParseConfiguration(text);
  std::string why;
  const Shown shown = set_support::ShowSet(dir.path(), cnf, why);
  EXPECT_EQ(why, "");
  const Shown expected = c.shown();
  size_t differing = 0;
  for (const auto& [place, color] : expected) {
    const auto it = shown.find(place);
    if (it == shown.end() || !(it->second == color)) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "of " << expected.size() << " pixels";
  EXPECT_EQ(shown.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Sets, Rebuild, ::testing::ValuesIn(kRebuildCases),
                         [](const auto& info) { return info.param.name; });

// A palette file of two colour groups, the second a variant the artist made: the rebuild
// keeps both, the new colour at the same entry of each.
TEST(Rebuild, ThePaletteFilesColourGroupsAreKept) {
  TempDir dir;
  WritePictures(dir.path());
  ASSERT_EQ(RunZoraven({"--set", "doll", "body", "hat"}, dir.path()).status, 0);
  Bytes kcf = ReadFile(dir / "doll.kcf");
  ASSERT_EQ(kcf.size(), 32u + 16 * 3);  // skin, hair and yellow after colour 0
  Bytes variant(kcf.begin() + 32, kcf.end());
  // Colour 0 and the three colours of the first run, three bytes each.
  constexpr size_t kUsedBytes = size_t{4} * 3;
  for (size_t n = 0; n < kUsedBytes; ++n) variant[n] = static_cast<uint8_t>(variant[n] ^ 0x55);
  kcf[10] = 2;
  kcf.insert(kcf.end(), variant.begin(), variant.end());
  WriteFile(dir / "doll.kcf", kcf);

  const auto run = RunZoraven({"--set", "doll", "body", "hat", "bow"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  Bytes expected = kcf;
  for (const size_t group : {size_t{0}, size_t{1}}) {
    const size_t at = 32 + group * 16 * 3 + kUsedBytes;
    expected[at] = kPink.r;
    expected[at + 1] = kPink.g;
    expected[at + 2] = kPink.b;
  }
  EXPECT_EQ(ReadFile(dir / "doll.kcf"), expected);
}

// The artist saves the configuration again while the set is made.
std::function<void()> save_again;

FILE* OpenAfterSaving(int fd) {
  if (save_again) std::exchange(save_again, nullptr)();
  return fdopen(fd, "wb");
}

// The update replaces only the configuration it read: one saved meanwhile fails the run,
// which leaves it and the rest of the set as they are.
TEST(Rebuild, AConfigurationSavedMeanwhileIsKept) {
  TempDir dir;
  WritePictures(dir.path());
  ASSERT_EQ(RunZoraven({"--set", "doll", "body", "hat"}, dir.path()).status, 0);
  const std::string saved = Text(ReadFile(dir / "doll.cnf")) + "; saved again\n";
  const auto before = testing_support::ListDir(dir.path());
  std::vector<Bytes> bytes;
  bytes.reserve(before.size());
  for (const std::string& name : before) bytes.push_back(ReadFile(dir / name));
  save_again = [&] { WriteFile(dir / "doll.cnf", Bytes(saved.begin(), saved.end())); };
  const auto result = testing_support::RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    zoraven::RunOptions options;
    options.set_name = "doll";
    options.pictures = {"body", "hat", "bow"};
    const int status = zoraven::RunSet(options, {OpenAfterSaving, nullptr});
    std::fflush(stdout);
    _exit(status);
  });
  save_again = nullptr;
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("doll.cnf changed while the set was made\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(testing_support::ListDir(dir.path()), before);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == "doll.cnf") {
      EXPECT_EQ(Text(ReadFile(dir / before[i])), saved);
    } else {
      EXPECT_EQ(ReadFile(dir / before[i]), bytes[i]) << before[i];
    }
  }
}

}  // namespace
