// The logger memory import fed by the simulated logger's own memory lines
// and configuration block, then carried through CSV and back.
#include <cmath>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/tests/history_test_util.h"
#include "platform/base/text.h"
#include "tools/kv90sim/sim_logger.h"

namespace kv90::history {
namespace {

using namespace testing;

TEST(LoggerImport, SimulatedLoggerMemoryThroughCsvAndBack) {
  TempDir dir;
  kv90sim::SimConfig sc = kv90sim::SimConfig::Default();
  sc.MemoryLines = 3000;
  sc.LineStepSeconds = 600;
  sc.WrTime = 10;
  kv90sim::SimLogger sim(sc);
  ConfigBlock fields;
  LoggerConfig cfg;
  ASSERT_TRUE(DecodeConfigBlock(sim.ConfigBlock(), fields, cfg));
  ASSERT_EQ(cfg.DeviceCount, 5);
  const int channels = TotalChannels(cfg);

  // The memory block as the main window splits it: the first line carries
  // the 6-byte reply header in front.
  std::vector<std::string> lines;
  for (long i = 0; i < sc.MemoryLines; ++i) lines.push_back(sim.MemoryLine(i, i + 1 == sc.MemoryLines));
  lines[0] = std::string("\xFB\x41\x00\x03\x00\x00", 6) + lines[0];

  const std::string db = dir / "Data/20210301/20210301_000.dat";
  std::vector<std::string> status;
  Progress p;
  p.Status = [&](const std::string& k, const std::string&) { status.push_back(k); };
  const ImportResult r = ImportLoggerLines(lines, cfg, sc.WrTime, db, {}, p);
  EXPECT_EQ(r.Records, sc.MemoryLines);
  EXPECT_TRUE(r.SkippedLines.empty());
  EXPECT_EQ(status, std::vector<std::string>{"msg_ImportingRecord"});

  // Every value is the simulator's reading scaled by its format: within its
  // channel's swing, with no more decimals than the format shows.
  TFRXDatabase d;
  ASSERT_EQ(d.Open(db, channels, false), 0);
  EXPECT_LE(d.SearchCount(), 2);  // a clock change may cut the series once
  TFileDataRange range;
  ASSERT_EQ(d.ReadRange(0, static_cast<std::int32_t>(sc.MemoryLines - 1), TBooleanArray(channels, true), range), 0);
  for (std::size_t i = 0; i < range.size(); ++i) {
    int ch = 0;
    for (int dev = 0; dev < cfg.DeviceCount; ++dev) {
      const DeviceEntry& e = cfg.Devices[static_cast<std::size_t>(dev)];
      for (int c = 0; c < ChannelCount(e); ++c, ++ch) {
        const double v = range[i].Values[static_cast<std::size_t>(ch)];
        const double base = e.Format >= 4 ? 100000 * FormatScale(e.Format) : 0;
        ASSERT_GE(v, base + c + 5 - 0.01) << i << "/" << ch;
        ASSERT_LE(v, base + c + 15 + 0.01) << i << "/" << ch;
        const double shifted = v / FormatScale(e.Format);
        ASSERT_NEAR(shifted, std::round(shifted), 1e-6) << v;
      }
    }
  }
  d.Close();

  // Export, import the export, export again: the same text field by field.
  const std::string csv1 = dir / "one.csv", csv2 = dir / "two.csv";
  ExportCsv(db, csv1, {}, {});
  const std::string db2 = dir / "Data/20210301/20210301_001.dat";
  const ImportResult back = ImportCsv(csv1, db2, {}, {}, {});
  EXPECT_EQ(back.Records, sc.MemoryLines);
  EXPECT_TRUE(back.SkippedLines.empty());
  EXPECT_EQ(TotalChannels(back.Config), channels);
  EXPECT_EQ(back.Config.WrTime, 10);
  ExportCsv(db2, csv2, {}, {});
  const auto one = base::Split(ReadFile(csv1), '\r'), two = base::Split(ReadFile(csv2), '\r');
  ASSERT_EQ(one.size(), two.size());
  EXPECT_EQ(one[0], "KV90");
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], two[i]) << "line " << i + 1;
}

}  // namespace
}  // namespace kv90::history
