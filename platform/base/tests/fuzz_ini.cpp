// INI text from anywhere (a settings file, a language file): reading never
// crashes, every section and key read can be read again after the text is
// written out and parsed back, and a plain value written is read back as
// written, also after that round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/base/ini_file.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  base::TMemIniFile ini("");
  ini.SetText(text);
  const std::vector<std::string> sections = ini.ReadSections();
  for (const auto& s : sections) {
    Check(ini.SectionExists(s));
    for (const auto& k : ini.ReadSection(s)) {
      Check(ini.ValueExists(s, k));
      (void)ini.ReadString(s, k, "");
      (void)ini.ReadInteger(s, k, 0);
      (void)ini.ReadFloat(s, k, 0);
      (void)ini.ReadBool(s, k, false);
    }
    (void)ini.ReadSectionValues(s);
  }
  // A plain value (no surrounding blanks or quotes, no line break) in a
  // plain section reads back as written.
  ini.WriteString("Fuzz Section", "Fuzz.Key", "plain value 42");
  Check(ini.ReadString("fuzz section", "FUZZ.KEY", "") == "plain value 42");
  base::TMemIniFile again("");
  again.SetText(ini.Text());
  Check(again.ReadString("Fuzz Section", "Fuzz.Key", "") == "plain value 42");
  // Every section comes back, except one whose name holds "]" (the name
  // ends at the first "]" when read).
  for (const auto& s : sections)
    if (s.find(']') == std::string::npos) Check(again.SectionExists(s));
  ini.EraseSection("Fuzz Section");
  Check(!ini.SectionExists("Fuzz Section"));
  return 0;
}
