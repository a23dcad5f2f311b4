/*
 * Converts between the history CSV text and in-memory values: a header line becomes a device
 * table, a data line becomes a time plus one value per channel, and values and times are written
 * back as export text. The parsers work on views into the caller's line: SplitFields cuts it at
 * ';' and small validators check each cell before anything is converted. ParseCsvHeader walks the
 * ADR columns and groups adjacent columns of one address into a DeviceBuild, which ApplyCode
 * updates for each code and close() turns into a DeviceEntry. The writers fill caller buffers: an
 * exact short decimal is tried first, with base::FloatToStr as the fallback. WriteCsvDateTime
 * keeps a per-thread cache of the last day's text, so calls made in time order reuse it.
 */
#include "monitor/history/csv_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "monitor/comm/logger_blocks.h"
#include "platform/base/datetime.h"
#include "platform/base/text.h"

namespace kv90::history {

namespace {

// Windows-1250, bytes 0x80..0xFF (0 where the code page has no character).
constexpr char16_t kCp1250High[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164,
    0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122, 0x0161, 0x203A,
    0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9,
    0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139,
    0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1,
    0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD,
    0x0163, 0x02D9};

// NUL counts as blank, so zero bytes padding a field are trimmed away like spaces.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Strips one pair of enclosing double quotes and trims inside them; a lone or unbalanced quote
// leaves the text unchanged.
std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return TrimView(s.substr(1, s.size() - 2));
  return s;
}

// Splits at ';' into trimmed views (no allocation beyond the vector).
void SplitFields(std::string_view line, std::vector<std::string_view>& out) {
  // An empty line still yields one empty field, and "a;" yields "a" plus a trailing empty field,
  // which callers drop themselves.
  out.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t p = line.find(';', start);
    if (p == std::string_view::npos) {
      out.push_back(TrimView(line.substr(start)));
      return;
    }
    out.push_back(TrimView(line.substr(start, p - start)));
    start = p + 1;
  }
}

// Accepts only 1..maxDigits ASCII digits with no sign; the digit limit keeps v within int
// (maxDigits 5 allows at most 99999). On false, v may hold a partial value.
bool ParseUInt(std::string_view s, int maxDigits, int& v) {
  if (s.empty() || static_cast<int>(s.size()) > maxDigits) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The three parts of "a<sep>b<sep>c" with one of the given separators.
bool SplitThree(std::string_view s, std::string_view seps, std::string_view part[3]) {
  // The first separator found fixes which one counts, and exactly two of that kind are required:
  // "1.2-3" fails because no second '.' follows, and a third one also fails.
  std::size_t p1 = s.find_first_of(seps);
  if (p1 == std::string_view::npos) return false;
  const char sep = s[p1];
  std::size_t p2 = s.find(sep, p1 + 1);
  if (p2 == std::string_view::npos || s.find(sep, p2 + 1) != std::string_view::npos) return false;
  part[0] = s.substr(0, p1);
  part[1] = s.substr(p1 + 1, p2 - p1 - 1);
  part[2] = s.substr(p2 + 1);
  return true;
}

// Indexed by decimal counts 0..6, the range WriteShortDecimal tries.
constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Pairs "00" to "99": index 2*d is the tens digit of d and 2*d+1 its units digit, so each division
// by 100 writes two characters.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes u / 10^k with k decimals and "," (and "-" when neg) at p; the end.
// The length is known first, so the digits go straight to their places,
// last first.
inline char* WriteFixed(char* p, bool neg, unsigned long long u, int k) {
  static constexpr unsigned long long kPowers[] = {10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                                   10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                                   100000000000ull, 1000000000000ull, 10000000000000ull,
                                                   100000000000000ull, 1000000000000000ull,
                                                   10000000000000000ull, 100000000000000000ull,
                                                   1000000000000000000ull};
  // Counts the digits of u, capped at 19; u=12345 passes 10, 100, 1000 and 10000, giving 5.
  int digits = 1;
  while (digits < 19 && u >= kPowers[digits - 1]) ++digits;
  // At least one integer digit is written, so a value below 1 gets a leading "0": u=5 with k=2
  // gives "0,05".
  const int intDigits = digits > k ? digits - k : 1;
  // Worked: neg, u=12345, k=2 gives end = p+1+3+3 and the text "-123,45", filled from the end
  // backwards.
  char* const end = p + (neg ? 1 : 0) + intDigits + (k > 0 ? k + 1 : 0);
  char* q = end;
  for (int i = 0; i < k; ++i) {
    *--q = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  if (k > 0) *--q = ',';
  // Once the k fractional digits are used up, the integer part is written two digits at a time,
  // then a final one or two.
  while (u >= 100) {
    const unsigned d = static_cast<unsigned>(u % 100);
    u /= 100;
    q -= 2;
    q[0] = kTwoDigits[2 * d];
    q[1] = kTwoDigits[2 * d + 1];
  }
  if (u >= 10) {
    q -= 2;
    q[0] = kTwoDigits[2 * u];
    q[1] = kTwoDigits[2 * u + 1];
  } else {
    *--q = static_cast<char>('0' + u);
  }
  if (neg) *--q = '-';
  return end;
}

// The text "%.15G" gives for values with a short exact decimal form
// (almost every measured value), with "," and at least `minDecimals`
// decimals (trailing zeros added), written at `p`; nullptr when the value
// needs the general formatter.  `decimals` gets the digits written after
// the ",".
//
// The shortest text is the one with the fewest decimals k that reads back
// to the value; padded with zeros to minDecimals it equals the text with
// minDecimals decimals whenever k <= minDecimals, so the search starts
// there.
char* WriteShortDecimal(char* p, double v, int minDecimals, int& decimals) {
  decimals = 0;
  // Only positive zero takes this shortcut; negative zero fails the range test below and is left
  // to the general formatter.
  if (v == 0 && !std::signbit(v)) {
    *p++ = '0';
    if (minDecimals > 0) {
      *p++ = ',';
      for (int i = 0; i < minDecimals; ++i) *p++ = '0';
      decimals = minDecimals;
    }
    return p;
  }
  const double a = std::fabs(v);
  // Values outside 1e-4..1e15 go to the general formatter (nullptr), and so does NaN, because
  // every comparison with it is false.
  if (!(a >= 1e-4 && a < 1e15)) return nullptr;
  // Example: 2.5 with minDecimals 0. k=0 gives 2, which differs; k=1 gives 25, and 25/10 == 2.5,
  // so the text is "2,5" with decimals 1.
  for (int k = minDecimals; k <= 6; ++k) {
    const double x = a * kPow10[k];
    if (x >= 1e15) return nullptr;
    // For k=0 the value is truncated, because an exact k=0 match must already be integral; for
    // k>0, adding 0.5 rounds the scaled magnitude to the nearest integer.
    const long long ri = static_cast<long long>(k == 0 ? x : x + 0.5);
    // r / 10^k is correctly rounded, as is the parse of its decimal text, so
    // equality means the text reads back to exactly this value.
    if ((k == 0 ? static_cast<double>(ri) : static_cast<double>(ri) / kPow10[k]) != a) continue;
    decimals = k;
    return WriteFixed(p, v < 0, static_cast<unsigned long long>(ri), k);
  }
  return nullptr;
}

}  // namespace

// ---- code pages ---------------------------------------------------------------

std::optional<CodePage> ParseCodePage(std::string_view name) {
  // Strips "windows-" and then "cp", in that order, so "windows-cp1250" also gives "1250"; any
  // other remainder is rejected.
  std::string n = base::LowerCase(base::Trim(name));
  for (const char* p : {"windows-", "cp"})
    if (n.rfind(p, 0) == 0) n.erase(0, std::strlen(p));
  if (n == "1250") return CodePage::Windows1250;
  if (n == "1252") return CodePage::Windows1252;
  return std::nullopt;
}

std::string SingleByteToUtf8(std::string_view bytes, CodePage cp) {
  // Windows-1252 goes to the base library; only 1250 uses the table in this file.
  if (cp == CodePage::Windows1252) return base::Cp1252ToUtf8(bytes);
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // A zero table entry marks a byte without a character; such bytes become U+FFFD.
      const char16_t u = kCp1250High[b - 0x80];
      base::AppendUtf8(out, u ? u : char32_t{0xFFFD});
    }
  }
  return out;
}

std::string Utf8ToSingleByte(std::string_view utf8, CodePage cp) {
  if (cp == CodePage::Windows1252) return base::Utf8ToCp1252(utf8);
  std::string out;
  // Decode through UTF-16 so that every code point is one unit or a pair.
  const std::string u16 = base::Utf8ToUtf16LE(utf8);
  // Reads the UTF-16LE text two bytes at a time, low byte first; an odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < u16.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(u16[i]) |
                                             (static_cast<unsigned char>(u16[i + 1]) << 8));
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    // A high surrogate starts a pair: the whole pair becomes one '?', and i also skips its low
    // unit.
    if (u >= 0xD800 && u < 0xDC00) {  // a pair: no single byte
      out.push_back('?');
      i += 2;
      continue;
    }
    // Linear search of the 128 table entries; any unit not found, including a lone low surrogate,
    // stays '?'.
    char mapped = '?';
    for (int k = 0; k < 128; ++k) {
      if (kCp1250High[k] == u) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::string DevNameBytes(const std::array<std::uint8_t, 10>& raw) {
  std::string s;
  // Reads only positions 1, 3, 5, 7 and 9, so at most five bytes, and stops at the first zero
  // byte.
  for (std::size_t i = 1; i < raw.size(); i += 2) {
    if (raw[i] == 0) break;
    s.push_back(static_cast<char>(raw[i]));
  }
  return s;
}

std::array<std::uint8_t, 10> DevNameFromBytes(std::string_view bytes) {
  std::array<std::uint8_t, 10> raw{};
  // Fills the odd positions and leaves the even ones zero; bytes past the fifth are dropped, and a
  // shorter name leaves a zero byte that ends it for DevNameBytes.
  for (std::size_t i = 0; i < 5 && i < bytes.size(); ++i) raw[2 * i + 1] = static_cast<std::uint8_t>(bytes[i]);
  return raw;
}

// ---- header -----------------------------------------------------------------------

bool IsHeaderLine(std::string_view line) {
  // Plain substring tests in any order and position, so any line containing all three words
  // matches.
  return line.find("DATE") != std::string_view::npos && line.find("TIME") != std::string_view::npos &&
         line.find("ADR") != std::string_view::npos;
}

namespace {

// The device being built from consecutive columns.
struct DeviceBuild {
  // E accumulates the entry; Class records which rule took the device (255 while none has),
  // Address is the column address, and Open tells whether any column has been taken yet.
  DeviceEntry E;
  int Class = 255;
  int Address = 0;
  bool Open = false;
};

// Register of the "digit" codes: base + step x (digit - 1), digits 1..max.
bool DigitRegister(std::string_view rest, int max, int base, int step, std::uint16_t& reg) {
  int d;
  if (!ParseUInt(rest, 1, d) || d < 1 || d > max) return false;
  reg = static_cast<std::uint16_t>(base + step * (d - 1));
  return true;
}

// Applies one quantity code; false when no rule takes it.
bool ApplyCode(DeviceBuild& b, std::string_view code) {
  DeviceEntry& e = b.E;
  const int cls = b.Class;
  // An "R<register>" column on a fresh device sets the register; every later column of that
  // address on an R device adds one word, whatever its code.
  if (StartsWith(code, "R") && (cls == 255 || cls == 2)) {
    if (cls == 255) {
      int reg;
      if (!ParseUInt(code.substr(1), 5, reg) || reg > 65535) return false;
      e.Type = 1;
      e.Register = static_cast<std::uint16_t>(reg);
      e.Words = 1;
    } else {
      // A manual device of several registers names every channel after its
      // first register: each further column is one more word.
      ++e.Words;
    }
    b.Class = 2;
    return true;
  }
  // Each counter column adds a word. "SP" sets class 120, the first "C2" sets class 4 and a second
  // one class 8, and other C codes only count. Example: ADR5_C1;ADR5_C2 gives Words 2, Type 2,
  // Register 20, Class 4.
  if ((StartsWith(code, "C") || StartsWith(code, "SP")) && (cls == 255 || cls == 4 || cls == 8 || cls == 120)) {
    ++e.Words;
    if (StartsWith(code, "SP")) {
      b.Class = 120;
    } else if (code == "C2") {
      if (cls == 255 || cls == 4) {
        e.Type = 2;
        e.Register = 20;
        e.Format = 0;
        b.Class = 4;
      } else {
        e.Type = 3;
        b.Class = 8;
      }
    }
    return true;
  }
  // Any other code on a device whose class is below 128 counts as one more word.
  if (cls < 128) {
    ++e.Words;
    return true;
  }
  // Only classes 255 and 128 continue to the meter codes; any other class rejects the code.
  if (cls != 255 && cls != 128) return false;
  // Sets type 7 and class 128 with the given word count and format; ParseCsvHeader closes a
  // class-128 device right after its column.
  auto em24 = [&](std::uint16_t words, std::uint16_t format) {
    e.Type = 7;
    e.Words = words;
    e.Format = format;
    b.Class = 128;
  };
  std::uint16_t reg = 0;
  if (StartsWith(code, "E")) {
    const std::string_view rest = code.substr(1);
    // A bare "E" maps to register 62; "E1".."E4" map to 76, 78, 80 and 82.
    if (rest.empty()) reg = 62;
    else if (!DigitRegister(rest, 4, 76, 2, reg)) return false;
    em24(2, 4);
  } else if (StartsWith(code, "IW")) {
    // Only the exact code "IW" is taken.
    if (code.size() != 2) return false;
    reg = 46;
    em24(2, 4);
  } else if (StartsWith(code, "V-L")) {
    if (!DigitRegister(code.substr(3), 3, 0, 2, reg)) return false;
    em24(2, 4);
  } else if (StartsWith(code, "A-L")) {
    if (!DigitRegister(code.substr(3), 3, 12, 2, reg)) return false;
    em24(2, 4);
  } else if (StartsWith(code, "W-L")) {
    if (!DigitRegister(code.substr(3), 3, 18, 2, reg)) return false;
    em24(2, 4);
  } else if (StartsWith(code, "PF-L")) {
    if (!DigitRegister(code.substr(4), 3, 50, 1, reg)) return false;
    em24(1, 0);
  } else {
    return false;
  }
  e.Register = reg;
  return true;
}

}  // namespace

// Resets out, then walks the columns once: a device starts at each change of address and closes at
// the next change, after a meter code, or at the end. Config.DeviceCount stays 0 on every failure.
HeaderResult ParseCsvHeader(std::string_view line, CsvHeader& out) {
  out = CsvHeader{};
  out.Config.DeviceCount = 0;
  std::vector<std::string_view> cols;
  SplitFields(line, cols);
  // An empty last column from a final ";" is not counted in ColumnCount.
  if (!cols.empty() && cols.back().empty()) cols.pop_back();  // a trailing ";"
  out.ColumnCount = static_cast<int>(cols.size());

  std::vector<DeviceEntry> devices;
  DeviceBuild b;
  // close() fills in defaults that depend on the final class (class 120 gets type 4 and register
  // 20, class 8 gets register 1200), then stores the entry and resets the builder.
  auto close = [&] {
    if (!b.Open) return;
    b.E.Address = static_cast<std::uint16_t>(b.Address);
    if (b.Class == 120) {
      b.E.Register = 20;
      b.E.Type = 4;
    } else if (b.Class == 8) {
      b.E.Register = 1200;
    } else if (b.Class == 255 && b.E.Type == 0) {
      // Counters without their second channel: a one-channel Kv16.
      b.E.Type = 2;
      b.E.Register = 20;
    }
    devices.push_back(b.E);
    b = DeviceBuild{};
  };

  for (int i = 0; i < out.ColumnCount; ++i) {
    const std::string_view c = cols[static_cast<std::size_t>(i)];
    if (c == "DATE" || c == "TIME") {
      // DateColumn and TimeColumn start at -1, so a second DATE or TIME column is caught here.
      int& at = c == "DATE" ? out.DateColumn : out.TimeColumn;
      if (at >= 0) return {HeaderStatus::BadLayout, std::string(c) + " appears twice"};
      at = i;
      continue;
    }
    if (!StartsWith(c, "ADR")) return {HeaderStatus::BadLayout, std::string(c)};
    // Example: "ADR12_V-L1" gives address 12 and code "V-L1".
    const std::size_t us = c.find('_');
    if (us == std::string_view::npos) return {HeaderStatus::BadLayout, std::string(c)};
    int address;
    // The address is the text between "ADR" and the first '_': up to five digits, at most 65535.
    if (!ParseUInt(c.substr(3, us - 3), 5, address) || address > 65535) return {HeaderStatus::BadAddress, std::string(c)};
    const std::string_view code = c.substr(us + 1);
    // Columns must be adjacent to share a device; an address that reappears after a different one
    // starts a new device.
    if (b.Open && address != b.Address) close();
    if (!b.Open) {
      b.Open = true;
      b.Address = address;
    }
    if (!ApplyCode(b, code)) return {HeaderStatus::BadLayout, std::string(c)};
    // Because meter-code devices close right after their column, each such column is its own
    // device even when the address is unchanged.
    if (b.Class == 128) close();
    out.ValueColumns.push_back(i);
  }
  close();
  if (out.DateColumn < 0 || out.TimeColumn < 0) return {HeaderStatus::BadLayout, "DATE or TIME is missing"};
  if (devices.empty()) return {HeaderStatus::BadLayout, "no device columns"};
  // The count is checked against kMaxDevices before the entries are copied into Config.Devices.
  if (devices.size() > static_cast<std::size_t>(kMaxDevices))
    return {HeaderStatus::BadLayout, std::to_string(devices.size()) + " devices"};
  out.Config.DeviceCount = static_cast<std::uint16_t>(devices.size());
  for (std::size_t d = 0; d < devices.size(); ++d) {
    out.Config.Devices[d] = devices[d];
    // Each device contributes ChannelCount entries, and in total these must match the value
    // columns one for one.
    for (int k = 0; k < ChannelCount(devices[d]); ++k) out.ChannelDevice.push_back(static_cast<int>(d));
  }
  if (out.ChannelDevice.size() != out.ValueColumns.size())
    return {HeaderStatus::BadLayout, "the columns do not give one channel each"};
  return {};
}

// ---- data lines ----------------------------------------------------------------------

std::optional<double> ParseCsvDate(std::string_view s) {
  std::string_view p[3];
  int y, m, d;
  // The year has up to four digits, month and day up to two; year 0 is refused, and
  // TryEncodeDateTime rejects impossible dates. The result is the day number at midnight.
  if (!SplitThree(TrimView(s), "./-", p) || !ParseUInt(p[0], 4, y) || !ParseUInt(p[1], 2, m) ||
      !ParseUInt(p[2], 2, d))
    return std::nullopt;
  double t;
  if (y < 1 || !base::TryEncodeDateTime(y, m, d, 0, 0, 0, 0, t)) return std::nullopt;
  return t;
}

std::optional<double> ParseCsvTime(std::string_view s) {
  std::string_view p[3];
  int h, m, sec;
  if (!SplitThree(TrimView(s), ":", p) || !ParseUInt(p[0], 2, h) || !ParseUInt(p[1], 2, m) ||
      !ParseUInt(p[2], 2, sec) || h > 23 || m > 59 || sec > 59)
    return std::nullopt;
  // A fraction of a day, e.g. 12:00:00 gives 43200 / kSecPerDay, which ParseCsvRow adds to the
  // date.
  return (h * 3600.0 + m * 60.0 + sec) / base::kSecPerDay;
}

std::optional<double> ParseCsvValue(std::string_view s, int& decimals) {
  s = Unquote(TrimView(s));
  decimals = 0;
  // An empty cell, quoted or not, is the status value -22000 with no decimals.
  if (s.empty()) return -22000.0;
  char buf[64];
  // buf holds 64 bytes, so a cell of 64 characters or more is rejected before copying.
  if (s.size() >= sizeof buf) return std::nullopt;
  std::size_t n = 0;
  bool sep = false, exp = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only one separator is allowed, and only before the exponent; it becomes '.' for from_chars.
    // Example: "\"1,250\"" becomes "1.250", decimals 3, value 1.25.
    if (c == ',' || c == '.') {
      if (sep || exp) return std::nullopt;
      sep = true;
      c = '.';
    } else if (c == 'e' || c == 'E') {
      if (exp) return std::nullopt;
      exp = true;
    } else if (c >= '0' && c <= '9') {
      // Only digits after the separator and before the exponent count, so "1,5e3" gives decimals
      // 1.
      if (sep && !exp) ++decimals;
    } else if (c == '+' || c == '-') {
      // A sign may stand at the start or right after the exponent letter; a leading '+' is dropped
      // because from_chars does not accept it.
      if (!(i == 0 || s[i - 1] == 'e' || s[i - 1] == 'E')) return std::nullopt;
      if (c == '+' && i == 0) continue;
    } else {
      return std::nullopt;
    }
    buf[n++] = c;
  }
  double v = 0;
  auto r = std::from_chars(buf, buf + n, v);
  // The whole buffer must be consumed and the result finite; text such as "1e999" fails with a
  // range error.
  if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool ParseCsvRow(std::string_view line, const CsvHeader& h, double& time, std::vector<double>& values,
                 std::vector<int>& decimals, std::string* why) {
  // thread_local keeps the vector's capacity between calls on one thread; its views point into
  // `line` and are used only during this call.
  thread_local std::vector<std::string_view> f;
  SplitFields(line, f);
  // Exactly one extra empty trailing field, from a line ending in ";", is tolerated.
  if (static_cast<int>(f.size()) == h.ColumnCount + 1 && f.back().empty()) f.pop_back();
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (static_cast<int>(f.size()) != h.ColumnCount)
    return fail(std::to_string(f.size()) + " columns instead of " + std::to_string(h.ColumnCount));
  const auto date = ParseCsvDate(f[static_cast<std::size_t>(h.DateColumn)]);
  if (!date) return fail("bad date");
  const auto tod = ParseCsvTime(f[static_cast<std::size_t>(h.TimeColumn)]);
  if (!tod) return fail("bad time");
  time = *date + *tod;
  // Both vectors are resized to the channel count on each call, so the caller can reuse them
  // across rows.
  values.resize(h.ValueColumns.size());
  decimals.resize(h.ValueColumns.size());
  for (std::size_t k = 0; k < h.ValueColumns.size(); ++k) {
    const auto v = ParseCsvValue(f[static_cast<std::size_t>(h.ValueColumns[k])], decimals[k]);
    // Column numbers in the message are 1-based.
    if (!v) return fail("bad value in column " + std::to_string(h.ValueColumns[k] + 1));
    values[k] = *v;
  }
  return true;
}

// ---- export ----------------------------------------------------------------------------

std::string CsvHeaderLine(const LoggerConfig& cfg) {
  std::string s = "DATE; TIME; ";
  bool first = true;
  // Devices beyond kMaxDevices are not written, even when DeviceCount says more.
  for (int d = 0; d < cfg.DeviceCount && d < kMaxDevices; ++d) {
    const DeviceEntry& e = cfg.Devices[static_cast<std::size_t>(d)];
    for (int c = 0; c < ChannelCount(e); ++c) {
      if (!first) s += "; ";
      first = false;
      s += "ADR" + std::to_string(e.Address) + "_" + ChannelName(cfg, d, c);
    }
  }
  return s;
}

char* WriteCsvValue(char* p, double value, int format) {
  // Formats outside 0..7 write nothing, which leaves an empty cell.
  if (format < 0 || format >= 8) return p;
  const int decimals = FormatDecimals(format);
  // Status values at or below -22000, and formats without decimals, are written without padding.
  const bool pad = value > -22000 && decimals > 0;
  int have = 0;
  // Example: value 3 with 2 decimals. k=2 is tried first, 300/100 == 3, so the text is "3,00" with
  // have 2 and needs no padding.
  char* end = WriteShortDecimal(p, value, pad ? decimals : 0, have);
  bool sep = have > 0;
  // The fallback text is searched for its "," and digits after it, so the padding below works on
  // it as well.
  if (!end) {
    const std::string t = base::FloatToStr(value, ',');
    std::memcpy(p, t.data(), t.size());
    end = p + t.size();
    const auto comma = t.find(',');
    sep = comma != std::string::npos;
    have = sep ? static_cast<int>(t.size() - comma - 1) : 0;
  }
  if (pad) {
    // Adds "," when the text has none, then zeros up to the format's decimals.
    if (!sep) *end++ = ',';
    for (; have < decimals; ++have) *end++ = '0';
  }
  return end;
}

void AppendCsvValue(std::string& out, double value, int format) {
  char buf[kMaxCsvValueText];
  out.append(buf, WriteCsvValue(buf, value, format));
}

char* WriteCsvDateTime(char* p, double time) {
  // Rounding to whole ms comes first, so a time a hair short of a second boundary shows the next
  // second.
  const long long totalMs = std::llround(time * base::kMsPerDay);
  long long days = totalMs / 86400000LL;
  long long ms = totalMs % 86400000LL;
  // Integer division truncates toward zero, so negative times move to the previous day with a
  // positive remainder: -0.25 day gives day -1 and 18:00:00.
  if (ms < 0) {
    ms += 86400000LL;
    --days;
  }
  // Records come in time order: the date text of the last day is kept.
  thread_local long long lastDay = std::numeric_limits<long long>::min();
  thread_local char dayText[16];
  thread_local std::size_t dayLen = 0;
  // The date text is rebuilt only when the day changes; the cache is per thread, so threads never
  // share it.
  if (days != lastDay) {
    const base::DateParts d = base::DecodeDate(static_cast<double>(days));
    // Writes "yyyy.MM.dd; " with its trailing separator, so the time follows directly.
    std::snprintf(dayText, sizeof dayText, "%04d.%02d.%02d; ", d.year % 10000, d.month % 100, d.day % 100);
    dayLen = std::strlen(dayText);
    lastDay = days;
  }
  std::memcpy(p, dayText, dayLen);
  p += dayLen;
  // Milliseconds below a whole second are dropped.
  const int secs = static_cast<int>(ms / 1000);
  // The hours stay below 24, because ms is less than one day.
  const int parts[3] = {secs / 3600, secs / 60 % 60, secs % 60};
  for (int i = 0; i < 3; ++i) {
    if (i) *p++ = ':';
    *p++ = static_cast<char>('0' + parts[i] / 10);
    *p++ = static_cast<char>('0' + parts[i] % 10);
  }
  return p;
}

void AppendCsvDateTime(std::string& out, double time) {
  char buf[kMaxCsvDateTimeText];
  out.append(buf, WriteCsvDateTime(buf, time));
}

// ---- interval and blocks ------------------------------------------------------------------

int DetectIntervalSeconds(const std::vector<double>& times) {
  // Differences are clustered: one within 1 s of an entry's first difference counts for that
  // entry. Example: 60, 60, 61, 120 gives 60 with count 3 and 120 with count 1, so the result is
  // 60.
  struct Entry {
    long long Diff;
    int Count;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const long long d = std::llround((times[i] - times[i - 1]) * base::kSecPerDay);
    // Zero and negative differences (repeated times, time going back) are ignored.
    if (d <= 0) continue;
    bool counted = false;
    for (auto& e : entries) {
      if (std::llabs(d - e.Diff) <= 1) {
        ++e.Count;
        counted = true;
        break;
      }
    }
    if (!counted) entries.push_back({d, 1});
  }
  const Entry* best = nullptr;
  for (const auto& e : entries)
    if (!best || e.Count > best->Count) best = &e;
  if (!best) return 0;
  // The cap is 65535 minutes expressed in seconds.
  return static_cast<int>(std::min<long long>(best->Diff, 65535LL * 60));
}

bool ContinuesBlock(double prev, double t, int intervalSeconds) {
  const double d = (t - prev) * base::kSecPerDay - intervalSeconds;
  // The tolerance is slightly over 1 s to absorb floating error in day fractions; with an interval
  // of 60, gaps of 59 to 61 s continue the block.
  return d >= -1.000001 && d <= 1.000001;
}

std::uint16_t RaisedFormat(std::uint16_t format, int decimals) {
  if (format >= 8) return format;
  // The low two bits hold the decimals and bit 4 is kept. Example: format 5 with 4 decimals seen
  // gives max(1, 3) = 3, so 4|3 = 7; decimals are only ever raised.
  const int have = format & 3;
  const int want = std::max(have, std::min(decimals, 3));
  return static_cast<std::uint16_t>((format & 4) | want);
}

}  // namespace kv90::history
