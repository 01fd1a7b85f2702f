// The starting configuration of a set: the play area, the palette file, the cels and their
// places, in lines that every viewer reads.
#include "configuration.h"

#include <cctype>
#include <cstring>

#include "console.h"

namespace zoraven {
namespace {

// Builds a set's configuration as one string: a comment, the play area, the palette lines, border
// 0, the cel lines and a single set that puts every object at 0,0. The form with one palette hands
// its work to the form with several, giving each cel palette 0. IsClassicName is a separate check
// on a name's shape.
constexpr size_t kPlacesPerLine = 40;  // keeps a place line well under 256 characters
constexpr size_t kMaxClassicBase = 8;
constexpr size_t kMaxClassicExtension = 3;

}  // namespace

std::string Configuration(uint32_t width, uint32_t height, const std::string& palette,
                          const std::vector<std::string>& cels, size_t files,
                          const std::vector<bool>& true_color) {
  return Configuration(width, height, std::vector<std::string>{palette}, cels,
                       std::vector<size_t>(cels.size(), 0), files, true_color);
}

std::string Configuration(uint32_t width, uint32_t height, const std::vector<std::string>& palettes,
                          const std::vector<std::string>& cels,
                          const std::vector<size_t>& cel_palettes, size_t files,
                          const std::vector<bool>& true_color) {
  std::string text = "; KiSS set made by zoraven " ZORAVEN_VERSION " from " +
                     Plural(files, "picture", "pictures") + "\n";
  text.append("(").append(std::to_string(width)).append(",").append(std::to_string(height));
  text += ")\n";
  for (const std::string& palette : palettes) text += "%" + palette + "\n";
  text += "[0\n";
  for (size_t object = 0; object < cels.size(); ++object) {
    // Object 0 is the top cel while `cels` begins with the bottom one, so the index runs
    // backwards: of three cels, object 0 is cels[2]. `cel_palettes` and `true_color` go by the
    // same index; `true_color` may be shorter, but `cel_palettes` needs an entry for each cel
    // written with a palette.
    const size_t at = cels.size() - 1 - object;
    text.append("#").append(std::to_string(object)).append(" ").append(cels[at]);
    if (at >= true_color.size() || !true_color[at]) {
      text.append(" *").append(std::to_string(cel_palettes[at]));
    }
    text += " :0\n";
  }
  text += "$0";
  // With 85 cels the places go out 40, 40 and 5 a line.
  for (size_t object = 0; object < cels.size(); ++object) {
    // Long place lists go on over lines that begin with a blank.
    if (object > 0 && object % kPlacesPerLine == 0) text += "\n";
    text += " 0,0";
  }
  text += "\n";
  return text;
}

bool IsClassicName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot > kMaxClassicBase) return false;
  const size_t extension = name.size() - dot - 1;
  if (extension == 0 || extension > kMaxClassicExtension) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // isalnum takes no negative values, hence the unsigned char. A second dot fails here, as only
    // the first is skipped.
    const auto c = static_cast<unsigned char>(name[i]);
    if (i == dot) continue;
    if (std::isalnum(c) == 0 && std::strchr("_~-&^!", c) == nullptr) return false;
  }
  return true;
}

}  // namespace zoraven
