// The starting configuration of a set: the play area, the palette file, the cels and their
// places, in lines that every viewer reads.
#include "configuration.h"

#include <cctype>
#include <cstring>

#include "console.h"

namespace zoraven {
namespace {

// Keep a place line well under 256 characters: at most 40 places, and no more than 200
// characters once places are large.
constexpr size_t kPlacesPerLine = 40;
constexpr size_t kPlaceLineLength = 200;
constexpr size_t kMaxClassicBase = 8;
constexpr size_t kMaxClassicExtension = 3;

}  // namespace

std::string Configuration(const SetConfiguration& set) {
  std::string text = "; KiSS set made by zoraven " ZORAVEN_VERSION " from " +
                     Plural(set.files, "picture", "pictures") + "\n";
  text.append("(").append(std::to_string(set.width)).append(",");
  text.append(std::to_string(set.height)).append(")\n");
  for (const std::string& palette : set.palettes) text += "%" + palette + "\n";
  text += "[0\n";
  const std::vector<ConfigurationCel>& cels = set.cels;
  std::vector<ObjectPlace> places;  // by object, in the order listed
  for (size_t listed = 0; listed < cels.size(); ++listed) {
    const size_t cel = cels.size() - 1 - listed;
    // A cel joined to the one before it shares the object of the one listed above it.
    if (listed == 0 || !cels[cel + 1].joined) places.push_back(cels[cel].place);
    text.append("#").append(std::to_string(places.size() - 1)).append(" ").append(cels[cel].name);
    if (!cels[cel].true_color) text.append(" *").append(std::to_string(cels[cel].palette));
    text += " :0\n";
  }
  text += set.fkiss;
  text += "$0";
  size_t line_start = text.size() - 2;
  size_t on_line = 0;
  for (const ObjectPlace& place : places) {
    std::string word(1, ' ');
    word.append(std::to_string(place.x)).append(",").append(std::to_string(place.y));
    // Long place lists go on over lines that begin with a blank.
    if (on_line == kPlacesPerLine || text.size() - line_start + word.size() > kPlaceLineLength) {
      text += "\n";
      line_start = text.size();
      on_line = 0;
    }
    text += word;
    ++on_line;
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
    const auto c = static_cast<unsigned char>(name[i]);
    if (i == dot) continue;
    if (std::isalnum(c) == 0 && std::strchr("_~-&^!", c) == nullptr) return false;
  }
  return true;
}

}  // namespace zoraven
