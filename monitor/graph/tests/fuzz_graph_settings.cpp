// Feeds damaged settings files to the reader, and after every accepted file
// checks that writing it back and reading that again gives the same bytes.
// The first input byte picks how the file is made, so that the fuzzer gets
// past the header from the start: 0 the input as it is, 1 a valid header
// and the input, 2 a valid file with input bytes written over it and cut
// at an input-chosen length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/graph/graph_model.h"

using namespace kv90;
using namespace kv90::graph;

namespace {
const std::string& ValidFile() {
  static const std::string bytes = [] {
    TGraphSettingsData d;
    for (int a = 0; a < 2; ++a) {
      TYAxisData y = DefaultAxis(a + 1);
      y.Units = "V";
      RebuildAxisLabels(y, '.');
      d.Axes.push_back(y);
    }
    for (int c = 0; c < 3; ++c) {
      TCurve k;
      k.Name = "K" + std::to_string(c);
      d.Curves.push_back(k);
      d.Options.ValueFormats.push_back({1, 1, 0});
    }
    d.Options.Title.Text = "title";
    return WriteGraphSettings(d);
  }();
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  switch (data[0] % 3) {
    case 0: file.assign(in); break;
    case 1: file = ValidFile().substr(0, 16) + std::string(in); break;
    default: {
      file = ValidFile();
      std::size_t i = 0;
      if (in.size() >= 2) {
        const std::size_t cut = (static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8) % (file.size() + 1);
        file.resize(cut);
        i = 2;
      }
      for (; i + 2 < in.size(); i += 3) {
        const std::size_t at = (static_cast<unsigned char>(in[i]) | static_cast<unsigned char>(in[i + 1]) << 8);
        if (at < file.size()) file[at] = in[i + 2];
      }
    }
  }
  TGraphSettingsData d;
  if (ReadGraphSettings(file, d) != SettingsError::None) return 0;
  const std::string again = WriteGraphSettings(d);
  TGraphSettingsData d2;
  if (ReadGraphSettings(again, d2) != SettingsError::None) std::abort();
  if (WriteGraphSettings(d2) != again) std::abort();
  return 0;
}
