// Translation tables of a language (see language.h).  Plain C++: the
// fuzz target builds this file on its own.
#include <string>
#include <vector>

#include "engine/startup/language.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace engine {

// Maps each upper-cased line to the index of its first appearance. For example, lines "a", "B",
// "A" give {"A"→0, "B"→1}.
TranslationTables::Index TranslationTables::FirstLines(const std::vector<std::string>& lines) {
  Index index;
  index.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) index.emplace(base::UpperCase(lines[i]), i);  // keeps the first
  return index;
}

// Keys of up to 256 bytes that are pure ASCII are folded a-z to A-Z in a stack buffer, with no
// allocation. Longer keys, or keys with any byte of 0x80 or above, go through base::UpperCase.
std::optional<std::size_t> TranslationTables::Find(const Index& index, std::string_view key) {
  char folded[256];
  bool ascii = key.size() <= sizeof folded;
  for (std::size_t i = 0; ascii && i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c >= 0x80) ascii = false;
    else folded[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  Index::const_iterator it;
  if (ascii) {
    it = index.find(std::string_view(folded, key.size()));
  } else {
    it = index.find(std::string_view(base::UpperCase(key)));
  }
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// The comparison uses base::SameText. Any other value, the empty string included, selects kAll.
TranslationTables::LocMode TranslationTables::ParseLocMode(std::string_view locMode) {
  if (base::SameText(locMode, "VARSONLY")) return LocMode::kVarsOnly;
  if (base::SameText(locMode, "NEWONLY")) return LocMode::kNewOnly;
  return LocMode::kAll;
}

void TranslationTables::Set(std::vector<std::string> keys, std::vector<std::string> original,
                            std::vector<std::string> translated, std::vector<std::string> map) {
  keys_ = std::move(keys);
  original_ = std::move(original);
  translated_ = std::move(translated);
  map_ = std::move(map);
  // The indexes are built from the member vectors after the moves, so they refer to the stored
  // lines.
  keyIndex_ = FirstLines(keys_);
  mapIndex_ = FirstLines(map_);
}

void TranslationTables::Load(const std::string& supportHost, const std::string& title, const std::string& language) {
  std::string dir = supportHost;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // A file that cannot be read yields no lines, which leaves its table empty.
  auto read = [&](const std::string& name) -> std::vector<std::string> {
    auto bytes = base::ReadFileBytes(dir + name);
    return bytes ? Lines(*bytes) : std::vector<std::string>();
  };
  Set(read(title + ".mtx"), read("translations.Original"), read("translations." + language),
      read("translations.Map"));
}

std::optional<std::string_view> TranslationTables::Lookup(std::string_view text, std::string_view key, int position,
                                                          LocMode mode) const {
  // VarsOnly translates only keys that contain both marker strings.
  if (mode == LocMode::kVarsOnly &&
      (key.find("Forgecraft$") == std::string_view::npos || key.find("$Forgecraft") == std::string_view::npos))
    return std::nullopt;
  if (position < 1) return std::nullopt;
  const auto first = Find(keyIndex_, key);
  if (!first) return std::nullopt;
  const std::size_t line = *first + static_cast<std::size_t>(position) - 1;
  if (mode == LocMode::kNewOnly && (line >= original_.size() || original_[line] != text)) return std::nullopt;
  if (line >= translated_.size()) return std::nullopt;
  // The view points into `translated_` and stays valid only until the next Set or Load.
  return std::string_view(translated_[line]);
}

std::optional<std::string> TranslationTables::PageText(std::string_view hintDotName) const {
  const auto line = Find(mapIndex_, hintDotName);
  // A line of the map file selects the same line of the translated file.
  if (!line || *line >= translated_.size()) return std::nullopt;
  return translated_[*line];
}

std::vector<std::string> TranslationTables::Lines(std::string_view text) {
  // A UTF-8 byte-order mark is stripped. Text that is not valid UTF-8 is read as Windows-1252.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return base::SplitLines(base::IsValidUtf8(text) ? std::string(text) : base::Cp1252ToUtf8(text));
}

}  // namespace engine
