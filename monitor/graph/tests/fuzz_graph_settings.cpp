// Feeds arbitrary bytes to the graph settings reader, and after every
// accepted file checks that writing it back and reading that again gives
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "monitor/graph/graph_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv90::graph;
  TGraphSettingsData d;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (ReadGraphSettings(bytes, d) != SettingsError::None) return 0;
  const std::string again = WriteGraphSettings(d);
  TGraphSettingsData d2;
  if (ReadGraphSettings(again, d2) != SettingsError::None) std::abort();
  if (WriteGraphSettings(d2) != again) std::abort();
  return 0;
}
