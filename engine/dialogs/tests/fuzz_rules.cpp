// Any bytes as the lines of a page rule file: parsing never crashes, and a
// rule that parses has its four names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dialogs/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  lines.push_back(cur);
  for (const auto& r : engine::dialogs::ParseRules(lines)) {
    if (r.condControl.empty() || r.condProperty.empty() || r.actControl.empty() || r.actProperty.empty())
      __builtin_trap();
  }
  return 0;
}
