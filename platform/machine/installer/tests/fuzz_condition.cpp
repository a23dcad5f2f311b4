// Any bytes as a condition and as formatted text: never a crash, a hang or
// an out-of-bounds read; a condition gives true, false or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/installer/msi_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  using namespace machine::msi;
  ConditionContext c;
  c.property = [](std::string_view n) { return n.size() % 3 == 0 ? std::string() : std::string(n) + "1"; };
  c.environment = [](std::string_view n) { return std::string(n); };
  c.featureAction = [](std::string_view n) { return static_cast<int>(n.size() % 5); };
  (void)EvaluateCondition(text, c);
  FormatContext f;
  f.property = [](std::string_view n) { return n == "A" ? std::string("[B]") : std::string(n.size() % 2, 'x'); };
  f.filePath = [](std::string_view n) { return "C:\\" + std::string(n); };
  std::string out = FormatText(text, f);
  if (out.size() > text.size() * 4 + 16) __builtin_trap();  // expansion is bounded by what the lookups give
  (void)ParseCommandLine(text);
  return 0;
}
