// The CSV text: header rules, data lines, export cells, interval and code pages.
#include <gtest/gtest.h>

#include <cmath>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/csv_format.h"
#include "platform/base/datetime.h"

namespace kv90::history {
namespace {

// Each case pairs a header line with the device table that ParseCsvHeader must build from it.
struct HeaderCase {
  const char* line;
  std::vector<DeviceEntry> devices;  // Address, Type, Register, Words, Format
};

// Columns at one address merge into one device whose Words is its channel count: "ADR1_C1;
// ADR1_C2; ADR1_C3" gives address 1, type 2, register 20 and 3 words. Energy-meter columns at
// address 5 stay one device per column, each with its own register.
TEST(CsvHeader, ClassRulesBuildTheDeviceTable) {
  const HeaderCase cases[] = {
      // counters: C2 makes a Kv16
      {"DATE; TIME; ADR1_C1; ADR1_C2; ADR1_C3", {{1, 2, 20, 3, 0}}},
      // C1, SP1, then C2: a KvMix; C1 and SP1 alone: a Kv24
      {"DATE; TIME; ADR2_C1; ADR2_SP1; ADR2_C2; ADR2_C3", {{2, 3, 1200, 4, 0}}},
      {"DATE; TIME; ADR3_C1; ADR3_SP1", {{3, 4, 20, 2, 0}}},
      // a manual device of several registers repeats its first register's name
      {"DATE; TIME; ADR4_R100; ADR4_R100; ADR4_R100", {{4, 1, 100, 3, 0}}},
      {"DATE; TIME; ADR4_R7; ADR4_C1", {{4, 1, 7, 2, 0}}},
      // a lone C1 is a one-channel Kv16
      {"DATE; TIME; ADR6_C1", {{6, 2, 20, 1, 0}}},
      // energy-meter quantities are one device each, even at one address
      {"DATE; TIME; ADR5_V-L1; ADR5_V-L3; ADR5_A-L1; ADR5_W-L2; ADR5_E; ADR5_E4; ADR5_IW; ADR5_PF-L2",
       {{5, 7, 0, 2, 4}, {5, 7, 4, 2, 4}, {5, 7, 12, 2, 4}, {5, 7, 20, 2, 4}, {5, 7, 62, 2, 4}, {5, 7, 82, 2, 4},
        {5, 7, 46, 2, 4}, {5, 7, 51, 1, 0}}},
      // a new address starts a new device; a trailing ";" is no column
      {"DATE;TIME;ADR1_C1;ADR1_C2;ADR2_R5;", {{1, 2, 20, 2, 0}, {2, 1, 5, 1, 0}}},
      // DATE and TIME may stand anywhere
      {"ADR9_R1; DATE; TIME", {{9, 1, 1, 1, 0}}},
  };
  for (const auto& c : cases) {
    CsvHeader h;
    const HeaderResult r = ParseCsvHeader(c.line, h);
    ASSERT_EQ(r.Status, HeaderStatus::Ok) << c.line << ": " << r.Detail;
    ASSERT_EQ(h.Config.DeviceCount, c.devices.size()) << c.line;
    for (std::size_t i = 0; i < c.devices.size(); ++i) EXPECT_EQ(h.Config.Devices[i], c.devices[i]) << c.line << " #" << i;
    // Every value column maps to exactly one channel, so the column count must match
    // TotalChannels.
    EXPECT_EQ(h.ValueColumns.size(), static_cast<std::size_t>(TotalChannels(h.Config))) << c.line;
  }
}

// Address faults (non-digits, no digits, too large, negative) are told apart from layout faults.
// The layout faults include a missing or repeated DATE/TIME, empty column names, unknown
// quantities and mixes that no rule accepts.
TEST(CsvHeader, BadHeadersAreRefusedWithTheirKind) {
  const std::pair<const char*, HeaderStatus> cases[] = {
      {"DATE; TIME; ADRx_C1", HeaderStatus::BadAddress},
      {"DATE; TIME; ADR_C1", HeaderStatus::BadAddress},
      {"DATE; TIME; ADR70000_C1", HeaderStatus::BadAddress},
      {"DATE; TIME; ADR-1_C1", HeaderStatus::BadAddress},
      {"DATE; TIME; ADR1C1", HeaderStatus::BadLayout},
      {"DATE; TIME; VALUE", HeaderStatus::BadLayout},
      {"DATE; TIME; ADR1_V-L7", HeaderStatus::BadLayout},
      {"DATE; TIME; ADR1_Q", HeaderStatus::BadLayout},
      {"DATE; TIME; ADR1_Rx", HeaderStatus::BadLayout},
      {"DATE; ADR1_C1", HeaderStatus::BadLayout},
      {"DATE; TIME; DATE; ADR1_C1", HeaderStatus::BadLayout},
      {"DATE; TIME; ; ADR1_C1", HeaderStatus::BadLayout},
      {"DATE; TIME", HeaderStatus::BadLayout},
      // C1 then an energy quantity at one address: no rule keeps both channels
      {"DATE; TIME; ADR1_C1; ADR1_E", HeaderStatus::BadLayout},
  };
  for (const auto& [line, status] : cases) {
    CsvHeader h;
    EXPECT_EQ(ParseCsvHeader(line, h).Status, status) << line;
  }
  // Seventeen single-register devices at distinct addresses exceed the device limit, so the header
  // is refused as a layout fault.
  std::string seventeen = "DATE; TIME";
  for (int i = 1; i <= 17; ++i) seventeen += "; ADR" + std::to_string(i) + "_R1";
  CsvHeader h;
  EXPECT_EQ(ParseCsvHeader(seventeen, h).Status, HeaderStatus::BadLayout);
}

// The header that CsvHeaderLine writes must parse back to the same addresses, types, registers,
// channel counts and channel names; Format is not compared.
TEST(CsvHeader, ExportedHeadersParseBackToTheSameChannels) {
  LoggerConfig cfg;
  cfg.DeviceCount = 6;
  cfg.Devices[0] = {1, 2, 20, 4, 1};    // Kv16, 4 counters
  cfg.Devices[1] = {2, 3, 1200, 5, 2};  // KvMix
  cfg.Devices[2] = {3, 4, 20, 2, 0};    // Kv24
  cfg.Devices[3] = {4, 1, 33, 3, 0};    // manual, 3 registers
  cfg.Devices[4] = {5, 7, 14, 2, 5};    // A-L2
  cfg.Devices[5] = {5, 7, 52, 1, 0};    // PF-L3
  const std::string line = CsvHeaderLine(cfg);
  // The prefix pins the column text of the first device's first three counters.
  EXPECT_EQ(line.substr(0, 40), "DATE; TIME; ADR1_C1; ADR1_C2; ADR1_C3; A");
  CsvHeader h;
  ASSERT_EQ(ParseCsvHeader(line, h).Status, HeaderStatus::Ok) << line;
  ASSERT_EQ(h.Config.DeviceCount, cfg.DeviceCount);
  for (int d = 0; d < cfg.DeviceCount; ++d) {
    const DeviceEntry& a = cfg.Devices[static_cast<std::size_t>(d)];
    const DeviceEntry& b = h.Config.Devices[static_cast<std::size_t>(d)];
    EXPECT_EQ(b.Address, a.Address) << d;
    EXPECT_EQ(b.Type, a.Type) << d;
    EXPECT_EQ(b.Register, a.Register) << d;
    EXPECT_EQ(ChannelCount(b), ChannelCount(a)) << d;
    for (int c = 0; c < ChannelCount(a); ++c) EXPECT_EQ(ChannelName(h.Config, d, c), ChannelName(cfg, d, c));
  }
}

TEST(CsvValues, ExportCellsMatchTheValueTextRule) {
  struct Case {
    double v;
    int format;
    const char* text;
  };
  // Comma is the decimal separator. The table pins exact cells, including negatives near -22000,
  // exponent forms for tiny and huge values, and formats for which the cell stays empty.
  const Case cases[] = {
      {12.5, 1, "12,5"},      {12, 2, "12,00"},        {0.05, 3, "0,050"},     {-0.5, 2, "-0,50"},
      {1234.5678, 1, "1234,5678"}, {7, 0, "7"},        {7, 4, "7"},            {65636, 5, "65636,0"},
      {-22003, 1, "-22003"},  {-22000, 3, "-22000"},   {-21999.5, 1, "-21999,5"}, {1e-5, 0, "1E-5"},
      {123.456, 8, ""},       {5, 11, ""},             {0, 2, "0,00"},         {1e15, 0, "1E15"},
      {0.1 + 0.2, 1, "0,3"},
  };
  for (const auto& c : cases) {
    std::string s;
    AppendCsvValue(s, c.v, c.format);
    EXPECT_EQ(s, c.text) << c.v << " format " << c.format;
  }
  // The fast path gives exactly the general formatter's text.
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Format ranges from 0 to 7 and scale from 10^-3 to 10^4, while the integer part lies between
    // -1000000 and 999999.
    const int format = static_cast<int>(x % 8);
    const double scale = std::pow(10.0, static_cast<double>(x >> 8 & 7) - 3.0);
    double v = static_cast<double>(static_cast<std::int64_t>(x >> 20) % 2000000 - 1000000) * scale;
    // Every third value is instead an integer below 2^53 divided by 3e9, giving long fractions
    // that test rounding.
    if (i % 3 == 0) v = static_cast<double>(static_cast<std::int64_t>(x >> 11)) / 3.0e9;
    std::string s;
    AppendCsvValue(s, v, format);
    ASSERT_EQ(s, ValueText(v, format, ',')) << v;
  }
}

TEST(CsvValues, ParsedWithDecimalsOrRefused) {
  struct Case {
    const char* text;
    std::optional<double> v;
    int decimals;
  };
  // Both ',' and '.' are accepted, quotes and surrounding spaces are stripped, and `decimals`
  // counts mantissa digits after the separator, so "1,5e-3" gives 1. An empty cell reads as -22000
  // with 0 decimals, while extra separators, signs or quotes, nan, inf, overflow, hex and inner
  // spaces are refused.
  const Case cases[] = {
      {"12,5", 12.5, 1},     {"\"3,25\"", 3.25, 2}, {"1.5", 1.5, 1},   {" 7 ", 7, 0},       {"-0,050", -0.05, 3},
      {"", -22000, 0},       {"1E5", 1e5, 0},       {"1,5e-3", 1.5e-3, 1}, {"+4", 4, 0},
      {"1,2,3", {}, 0},      {"abc", {}, 0},        {"--1", {}, 0},   {"1-", {}, 0},       {"nan", {}, 0},
      {"inf", {}, 0},        {"1e999", {}, 0},      {"\"", {}, 0},    {"12 5", {}, 0},     {",", {}, 0},
      {"0x10", {}, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 makes a parse that leaves `decimals` unset fail the check.
    int decimals = -1;
    const auto v = ParseCsvValue(c.text, decimals);
    ASSERT_EQ(v.has_value(), c.v.has_value()) << c.text;
    if (!v) continue;
    EXPECT_DOUBLE_EQ(*v, *c.v) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
}

TEST(CsvValues, DatesAndTimes) {
  // Dates accept '.', '/' or '-' and an unpadded month and day. Impossible days and months,
  // missing or extra fields, mixed separators, year 0, a five-digit year and a letter in place of
  // a digit are refused.
  EXPECT_EQ(ParseCsvDate("2012.06.08"), base::EncodeDate(2012, 6, 8));
  EXPECT_EQ(ParseCsvDate("2012/6/8"), base::EncodeDate(2012, 6, 8));
  EXPECT_EQ(ParseCsvDate("2012-06-08"), base::EncodeDate(2012, 6, 8));
  EXPECT_EQ(ParseCsvTime("07:05:09"), base::EncodeTime(7, 5, 9));
  for (const char* bad : {"2012.02.30", "2012.13.01", "2012.06", "2012.06.08.01", "12345.01.01", "2012.06/08",
                          "", "0000.01.01", "2O12.01.01"})
    EXPECT_FALSE(ParseCsvDate(bad)) << bad;
  // Times need three fields between 00:00:00 and 23:59:59, so 24:00:00 and second 60 are refused.
  for (const char* bad : {"24:00:00", "12:60:00", "12:00:60", "12:00", "1:2:3:4", "-1:00:00", "12:00:0x"})
    EXPECT_FALSE(ParseCsvTime(bad)) << bad;

  std::string s;
  AppendCsvDateTime(s, base::EncodeDateTime(2012, 6, 8, 7, 5, 9));
  EXPECT_EQ(s, "2012.06.08; 07:05:09");
  s.clear();
  // The 999 milliseconds are dropped, not rounded, so the last moment of the year stays on
  // 2012.12.31.
  AppendCsvDateTime(s, base::EncodeDateTime(2012, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(s, "2012.12.31; 23:59:59");
}

// With two value columns, a row must carry exactly two readable values after a valid date and
// time. A trailing ';' and a quoted cell are allowed, and `d` gets each cell's decimals.
TEST(CsvRows, ColumnsQuotesAndBadFields) {
  CsvHeader h;
  ASSERT_EQ(ParseCsvHeader("DATE; TIME; ADR1_C1; ADR1_C2", h).Status, HeaderStatus::Ok);
  double t;
  std::vector<double> v;
  std::vector<int> d;
  ASSERT_TRUE(ParseCsvRow("2012.06.08; 10:00:00; 1,5; 20", h, t, v, d));
  EXPECT_EQ(t, base::EncodeDateTime(2012, 6, 8, 10, 0, 0));
  EXPECT_EQ(v, (std::vector<double>{1.5, 20}));
  EXPECT_EQ(d, (std::vector<int>{1, 0}));
  EXPECT_TRUE(ParseCsvRow("2012.06.08;10:00:00;\"1,5\";20;", h, t, v, d));
  // Every refused row must also explain itself through `why`.
  for (const char* bad : {"2012.06.08; 10:00:00; 1,5", "2012.06.08; 10:00:00; 1,5; 2; 3", "2012.06.08; 10:00:00; x; 2",
                          "2012.06.32; 10:00:00; 1; 2", "2012.06.08; 10:00; 1; 2", "; ; ; ", "\x01\xff\xfe\x00junk"}) {
    std::string why;
    EXPECT_FALSE(ParseCsvRow(bad, h, t, v, d, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(Interval, MostFrequentDifferenceWins) {
  const double min = 1.0 / 1440, t0 = 41000.0;
  auto series = [&](std::initializer_list<double> minutes) {
    std::vector<double> t;
    for (double m : minutes) t.push_back(t0 + m * min);
    return t;
  };
  // Differences of 10, 10, 10, 60, 10, 10 minutes make ten minutes win with five votes, giving
  // 600. In the tie case, 5, 10, 5, 10 gives two votes each, and 5, seen first, yields 300.
  EXPECT_EQ(DetectIntervalSeconds(series({0, 10, 20, 30, 90, 100, 110})), 600);
  // within one second of an earlier difference counts for it
  EXPECT_EQ(DetectIntervalSeconds(series({0, 10, 20 + 1.0 / 60, 30, 40})), 600);
  // a tie goes to the first
  EXPECT_EQ(DetectIntervalSeconds(series({0, 5, 15, 20, 30})), 300);
  // time running back or standing still is no interval
  EXPECT_EQ(DetectIntervalSeconds(series({0, 0, -10})), 0);
  // A single time stamp has no difference at all, so it also gives 0.
  EXPECT_EQ(DetectIntervalSeconds(series({0})), 0);
  // whole days count
  EXPECT_EQ(DetectIntervalSeconds(series({0, 1440, 2880})), 86400);

  // A block continues when the next stamp comes one interval later, up to one second late. Two
  // seconds late, or a 70-minute gap, starts a new block.
  EXPECT_TRUE(ContinuesBlock(t0, t0 + 10 * min, 600));
  EXPECT_TRUE(ContinuesBlock(t0, t0 + 10 * min + 1.0 / 86400, 600));
  EXPECT_FALSE(ContinuesBlock(t0, t0 + 10 * min + 2.0 / 86400, 600));
  EXPECT_FALSE(ContinuesBlock(t0, t0 + 70 * min, 600));
}

// Format 0 with 5 decimals stops at 3, format 4 with 5 reaches 7, and formats 3, 6, 8 and 12 do
// not move. The raised format must never change ChannelBytes.
TEST(Formats, DecimalsRaiseWithinTheWidth) {
  const std::tuple<int, int, int> cases[] = {{0, 2, 2}, {0, 5, 3}, {4, 5, 7}, {1, 0, 1}, {5, 2, 6},
                                             {3, 1, 3}, {6, 1, 6}, {8, 3, 8}, {12, 1, 12}};
  for (const auto& [format, decimals, raised] : cases) {
    EXPECT_EQ(RaisedFormat(static_cast<std::uint16_t>(format), decimals), raised) << format << "+" << decimals;
    EXPECT_EQ(ChannelBytes(RaisedFormat(static_cast<std::uint16_t>(format), decimals)), ChannelBytes(format));
  }
}

TEST(CodePages, CzechTextInBothSingleBytePages) {
  // Code page names match regardless of case and accept "cp" aliases; utf-16 is not among them.
  EXPECT_EQ(ParseCodePage("Windows-1250"), CodePage::Windows1250);
  EXPECT_EQ(ParseCodePage("cp1252"), CodePage::Windows1252);
  EXPECT_FALSE(ParseCodePage("utf-16"));
  const std::string czech = "Čeština žluťoučký kůň";
  const std::string bytes = Utf8ToSingleByte(czech, CodePage::Windows1250);
  EXPECT_EQ(bytes, "\xC8"
                   "e\x9Atina \x9Elu\x9Do\x75\xE8k\xFD k\xF9\xF2");
  EXPECT_EQ(SingleByteToUtf8(bytes, CodePage::Windows1250), czech);
  // Each character the page lacks becomes a single '?', as the emoji shows.
  EXPECT_EQ(Utf8ToSingleByte("é€😀", CodePage::Windows1252), "\xE9\x80?");
  EXPECT_EQ(Utf8ToSingleByte("ä€😀", CodePage::Windows1250), "\xE4\x80?");
  EXPECT_EQ(SingleByteToUtf8("\x81", CodePage::Windows1250), "\xEF\xBF\xBD");
  // DevNameFromBytes keeps the first five bytes, as DevNameBytes gives back, and the text after
  // them is dropped.
  const auto raw = DevNameFromBytes("\xC8KV90xyz");
  EXPECT_EQ(DevNameBytes(raw), "\xC8KV90");
  EXPECT_EQ(raw[0], 0);
}

}  // namespace
}  // namespace kv90::history
