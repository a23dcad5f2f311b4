// Fuzzes the CSV reader: the header parse on the first line, then every
// further line as a data line of that header (and as a header of its own).
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/csv_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv90::history;
  // The fuzzer's bytes, viewed as text without copying.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The header is everything up to the first CR or LF, or the whole input if there is none.
  const std::size_t nl = in.find_first_of("\r\n");
  const std::string_view head = in.substr(0, nl);
  CsvHeader h;
  const bool ok = ParseCsvHeader(head, h).Status == HeaderStatus::Ok;
  // A header that parses must give exactly one value column per channel of its configuration.
  // Anything else traps.
  if (ok && h.ValueColumns.size() != static_cast<std::size_t>(kv90::TotalChannels(h.Config))) __builtin_trap();
  // After a CR LF, the LF begins the rest, so the loop meets an empty line next.
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  std::vector<double> values;
  std::vector<int> decimals;
  while (!rest.empty()) {
    const std::size_t e = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, e);
    if (ok) {
      double t;
      // A row that parses must yield one value per header column.
      if (ParseCsvRow(line, h, t, values, decimals) && values.size() != h.ValueColumns.size()) __builtin_trap();
    }
    // Every line is also fed to the header and value parsers. The results are ignored; only a
    // crash counts.
    CsvHeader other;
    ParseCsvHeader(line, other);
    int d;
    ParseCsvValue(line, d);
    std::string cell;
    // The line's first eight bytes are taken as a double, so any bit pattern reaches the writers,
    // with the decimal count taken from the low four bits of the first byte. Only finite values go
    // to the date writer, made non-negative and bounded by fmod.
    if (line.size() >= 8) {
      double v;
      __builtin_memcpy(&v, line.data(), 8);
      AppendCsvValue(cell, v, line[0] & 15);
      if (std::isfinite(v)) AppendCsvDateTime(cell, std::fmod(std::fabs(v), 2958465.0));
    }
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 1);
  }
  return 0;
}
