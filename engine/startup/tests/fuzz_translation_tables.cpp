// Fuzz target: the translation tables of a language from any bytes.  The
// input is the four table files (key list, source texts, translations,
// page map) separated by NUL bytes.  Every line read is valid UTF-8 with no
// line end in it, and every lookup agrees with a plain scan of the tables:
// the first key line equal in any case, then the line `position - 1` below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/startup/language.h"
#include "platform/base/text.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::optional<std::size_t> FirstEqual(const std::vector<std::string>& lines, const std::string& upper) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (base::UpperCase(lines[i]) == upper) return i;
  return std::nullopt;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using engine::TranslationTables;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> table[4];
  for (auto& t : table) {
    const std::size_t nul = in.find('\0');
    t = TranslationTables::Lines(in.substr(0, nul));
    for (const std::string& line : t) Check(base::IsValidUtf8(line) && line.find('\n') == std::string::npos);
    in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  }
  const std::vector<std::string> keys = table[0], original = table[1], translated = table[2], map = table[3];
  TranslationTables t;
  t.Set(table[0], table[1], table[2], table[3]);

  const TranslationTables::LocMode modes[] = {TranslationTables::LocMode::kAll,
                                              TranslationTables::LocMode::kVarsOnly,
                                              TranslationTables::LocMode::kNewOnly};
  for (std::size_t k = 0; k < keys.size() && k < 64; ++k) {
    const std::string& key = keys[k];
    const std::size_t first = *FirstEqual(keys, base::UpperCase(key));
    for (int position = 0; position <= 3; ++position) {
      const std::size_t line = first + static_cast<std::size_t>(position) - 1;
      const std::string text = line < original.size() ? original[line] : std::string("?");
      for (const auto mode : modes) {
        std::optional<std::string> want;
        const bool vars = key.find("Forgecraft$") != std::string::npos && key.find("$Forgecraft") != std::string::npos;
        if (position >= 1 && line < translated.size() && (mode != TranslationTables::LocMode::kVarsOnly || vars) &&
            (mode != TranslationTables::LocMode::kNewOnly || line < original.size()))
          want = translated[line];
        const auto got = t.Lookup(text, key, position, mode);
        Check(got.has_value() == want.has_value() && (!got || *got == *want));
        // ASCII letters of a key match in any case (the markers of
        // "VARSONLY" are compared as written).
        if (mode == TranslationTables::LocMode::kVarsOnly) continue;
        const auto lower = t.Lookup(text, AsciiLower(key), position, mode);
        Check(lower.has_value() == got.has_value() && (!lower || *lower == *got));
      }
    }
  }
  for (std::size_t m = 0; m < map.size() && m < 64; ++m) {
    const std::size_t first = *FirstEqual(map, base::UpperCase(map[m]));
    const auto got = t.PageText(map[m]);
    Check(got.has_value() == (first < translated.size()) && (!got || *got == translated[first]));
  }
  return 0;
}
