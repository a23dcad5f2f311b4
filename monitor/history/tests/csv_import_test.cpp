// CSV export and import against real databases: the export's layout, the
// round trip, bad input, cancel and failures that leave nothing behind, and
// the logger memory import.
#include <cstring>

#include "monitor/comm/logger_blocks.h"
#include "monitor/graph/graph_model.h"
#include "platform/base/text.h"
#include "monitor/history/csv_format.h"
#include "monitor/history/tests/history_test_util.h"

namespace kv90::history {
namespace {

using namespace testing;

// Collects every path under dir, folders as well as files, because the iterator yields both. A
// missing dir gives an empty list, so a test can check that a failed run removed even the folder
// it created.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  return out;
}

// A Progress with no callbacks set, for runs whose progress the test does not watch.
Progress Quiet() { return {}; }

// Splits on CR alone, so a LF stays inside its line. Every line must end with a CR: "a\rb\r" gives
// {"a", "b"}, while "a\rb" gives {"a"} and the check below fails.
std::vector<std::string> SplitCR(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0, p;
  while ((p = s.find('\r', start)) != std::string::npos) {
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  EXPECT_EQ(start, s.size()) << "the file ends with a line end";
  return out;
}

// Runs f and returns the HistoryError it throws, so the caller can compare Key. Any other
// exception type is not caught here.
HistoryError ExpectError(const std::function<void()>& f) {
  try {
    f();
  } catch (const HistoryError& e) {
    return e;
  }
  // Nothing was thrown. The failure is recorded and an error with an empty key is returned, so the
  // caller's key comparison fails too.
  ADD_FAILURE() << "no HistoryError";
  return HistoryError("", "");
}

TEST(Export, WritesTheExactLayout) {
  TempDir dir;
  const std::string db = dir / "Data/20120608/20120608_000.dat";
  LoggerConfig cfg = Config({Dev(1, 2, 20, 2, 1), Dev(5, 7, 12, 2, 4), Dev(7, 1, 3, 2, 8)});
  cfg.DevName[1] = 0xC8;  // "Č" in the logger's single-byte text
  // The second record is 1.0/144 of a day later, which is ten minutes. The third record is one day
  // later and starts a second segment.
  const double t0 = At(2012, 6, 8, 10, 0);
  MakeDatabase(db, cfg,
               {{Rec(t0, {12.5, 3, 230.25, 99}), Rec(t0 + 1.0 / 144, {-22003, 0.1, 7, 1})},
                {Rec(t0 + 1, {-22000, -1.25, -3.5, 5})}});
  const std::string csv = dir / "out/sub/export.csv";  // the folder is created
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  std::vector<std::string> status;
  Progress p;
  p.Step = [&](std::int64_t d, std::int64_t t) { steps.emplace_back(d, t); };
  p.Status = [&](const std::string& k, const std::string& a) { status.push_back(k + " " + a); };
  ExportCsv(db, csv, {}, p);
  // The expected bytes show the layout: decimal commas, "; " between fields, a CR after every
  // line, and an empty last cell in every row.
  EXPECT_EQ(ReadFile(csv),
            "\xC8V90\r"
            "\r"
            "DATE; TIME; ADR1_C1; ADR1_C2; ADR5_A-L1; ADR7_R3\r"
            "2012.06.08; 10:00:00; 12,5; 3,0; 230,25; \r"
            "2012.06.08; 10:10:00; -22003; 0,1; 7; \r"
            "2012.06.09; 10:00:00; -22000; -1,25; -3,5; \r");
  ASSERT_FALSE(steps.empty());
  // The last Step must report the three records done out of three, across both segments.
  EXPECT_EQ(steps.back(), std::make_pair(std::int64_t{3}, std::int64_t{3}));
  EXPECT_EQ(status, std::vector<std::string>{"msg_ExportDataToFile " + csv});
  EXPECT_EQ(Files(dir / "out/sub"), std::vector<std::string>{csv});  // no temporary file left
}

TEST(Export, CancelAndFailureLeaveNoFileAndKeepAnOldOne) {
  TempDir dir;
  const std::string db = dir / "db.dat";
  const LoggerConfig cfg = Config({Dev(1, 2, 20, 2, 0)});
  TFileDataArray recs;
  // Ten thousand records, one minute (1/1440 of a day) apart, each with two values.
  for (int i = 0; i < 10000; ++i) recs.push_back(Rec(At(2012, 1, 1, 0, 0) + i / 1440.0, {1.0 * i, 2.0 * i}));
  MakeDatabase(db, cfg, {recs}, 60);
  const std::string csv = dir / "old.csv";
  WriteFile(csv, "the previous export");

  // A cancel on the first check must keep the previous file byte for byte and leave no ".tmp"
  // beside it.
  Progress cancel;
  cancel.Cancelled = [] { return true; };
  ExportCsv(db, csv, {}, cancel);
  EXPECT_EQ(ReadFile(csv), "the previous export");
  EXPECT_FALSE(std::filesystem::exists(csv + ".tmp"));

  // FaultyOps makes the failAt-th mutating call fail, with torn writes. Each failing run must
  // throw one of three keys and leave the old export untouched. The loop stops at the first failAt
  // beyond the last mutating call, where the export succeeds.
  for (int failAt = 1; failAt < 40; ++failAt) {
    kv90::testing::FaultyOps ops;
    ops.failAt = failAt;
    ops.tornWrites = true;
    try {
      ExportCsv(db, csv, {}, Quiet(), ops);
      break;  // every mutating call passed
    } catch (const HistoryError& e) {
      EXPECT_TRUE(e.Key == "msg_FileIsInUseByOtherApplication" || e.Key == "msg_ErrorOnWriteDiskFull" ||
                  e.Key == "msg_ErrorOnCloseFile")
          << failAt << ": " << e.what();
      EXPECT_EQ(ReadFile(csv), "the previous export") << failAt;
      EXPECT_FALSE(std::filesystem::exists(csv + ".tmp")) << failAt;
    }
  }
  // The finished file holds the name line, the empty line, the header and one line per record: 3 +
  // 10000.
  EXPECT_EQ(SplitCR(ReadFile(csv)).size(), 3u + 10000u);

  // A target ending in "/" names a folder and is refused with the file-name key. A missing
  // database fails with the read key.
  EXPECT_EQ(ExpectError([&] { ExportCsv(db, dir.path() + "/", {}, Quiet()); }).Key, "msg_ExportFileNameIsNotValid");
  EXPECT_EQ(ExpectError([&] { ExportCsv(dir / "none.dat", csv, {}, Quiet()); }).Key, "msg_ErrorOnRdInfoFromDBWith");
}

// ---- import ----------------------------------------------------------------------------

class ImportTest : public ::testing::Test {
 protected:
  // Writes the bytes to in.csv in the temporary folder and returns its path. Each call overwrites
  // the same file.
  std::string Csv(const std::string& bytes) {
    const std::string p = dir / "in.csv";
    WriteFile(p, bytes);
    return p;
  }
  std::string NewDb() { return dir / "Data/20200101/20200101_000.dat"; }
  // Includes the day folders, so an empty result means even the folder created for NewDb() is
  // gone.
  std::vector<std::string> DataFiles() { return Files(dir / "Data"); }
  TempDir dir;
};

TEST_F(ImportTest, ExportImportExportRoundTripsFieldByField) {
  const std::string db = dir / "Orig/20120608_000.dat";
  const LoggerConfig cfg = Config({Dev(1, 2, 20, 2, 2), Dev(3, 3, 1200, 3, 0), Dev(5, 7, 14, 2, 5)}, "Kotel");
  // ten is ten minutes expressed in days.
  const double t0 = At(2012, 6, 8, 10, 0), ten = 10.0 / 1440;
  TFileDataArray a, b;
  for (int i = 0; i < 40; ++i)
    a.push_back(Rec(t0 + i * ten, {12.5 + i, -0.25 * i, 1.0 * i, 100.0 + i, -7, (2301 + i) / 10.0}));
  // Index 39 + 6 puts the first record of b sixty minutes after the last record of a. Forty plus
  // ten gives the 50 records expected.
  for (int i = 0; i < 10; ++i)  // one hour after the last record: a second segment
    b.push_back(Rec(t0 + (39 + 6 + i) * ten, {-22003, 0.01 * i, 0, 5, 6, -22000}));
  MakeDatabase(db, cfg, {a, b});
  const std::string csv1 = dir / "one.csv", csv2 = dir / "two.csv";
  ExportCsv(db, csv1, {}, Quiet());

  const ImportResult r = ImportCsv(csv1, NewDb(), {}, {}, Quiet());
  EXPECT_TRUE(r.SkippedLines.empty());
  EXPECT_EQ(r.Records, 50);
  EXPECT_EQ(r.DatabasePath, NewDb());
  EXPECT_EQ(DevNameBytes(r.Config.DevName), "Kotel");
  EXPECT_EQ(r.Config.WrTime, 10);
  EXPECT_EQ(r.Config.Devices[0].Format, 2);
  EXPECT_EQ(r.Config.Devices[2].Format, 5);  // an energy quantity (4) with one decimal

  // The new database: two segments at the 600-second interval, every value as stored.
  TFRXDatabase back;
  ASSERT_EQ(back.Open(NewDb(), TotalChannels(r.Config), false), 0);
  ASSERT_EQ(back.SearchCount(), 2);
  EXPECT_EQ(back.SearchData()[0].Count, 40);
  EXPECT_EQ(back.SearchData()[1].Count, 10);
  EXPECT_EQ(back.SearchData()[0].Interval, 600);
  TFileDataRange range;
  // Reads all 50 records with all six channels selected, and compares each time and value with
  // what was written.
  ASSERT_EQ(back.ReadRange(0, 49, TBooleanArray(6, true), range), 0);
  for (int i = 0; i < 50; ++i) {
    const TFile_Data& want = i < 40 ? a[static_cast<std::size_t>(i)] : b[static_cast<std::size_t>(i - 40)];
    EXPECT_NEAR(range[static_cast<std::size_t>(i)].Time, want.Time, 1e-9) << i;
    for (int c = 0; c < 6; ++c) EXPECT_EQ(range[static_cast<std::size_t>(i)].Values[c], want.Values[c]) << i << "/" << c;
  }
  back.Close();
  // The ".rdc" is the database path with ".dat" replaced. With no settings passed, it holds 16
  // empty blocks.
  EXPECT_EQ(ReadGraphSettingsBlocks(NewDb().substr(0, NewDb().size() - 4) + ".rdc"), GraphSettingsBlocks(16));

  // Exports the imported database again and compares both exports field by field, so a mismatch
  // names its line and field.
  ExportCsv(NewDb(), csv2, {}, Quiet());
  const auto one = SplitCR(ReadFile(csv1)), two = SplitCR(ReadFile(csv2));
  ASSERT_EQ(one.size(), two.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    const auto f1 = base::Split(one[i], ';'), f2 = base::Split(two[i], ';');
    ASSERT_EQ(f1.size(), f2.size()) << "line " << i + 1;
    for (std::size_t k = 0; k < f1.size(); ++k) EXPECT_EQ(f1[k], f2[k]) << "line " << i + 1 << " field " << k + 1;
  }
}

TEST_F(ImportTest, BadRowsAreSkippedWithTheirLineNumbers) {
  const std::string csv = Csv(
      "Name\r\n"                                   // 1
      "\r\n"                                       // 2
      "DATE; TIME; ADR1_C1; ADR1_C2\n"             // 3
      "2020.01.01; 10:00:00; 1,5; 2\r"             // 4
      "2020.01.01; 10:10:00; 1,5\r\n"              // 5 too few columns
      "\n"                                         // 6 empty
      "2020.01.01; 10:20:00; \"2,25\"; 3\n"        // 7 quoted
      "2020.01.01; 10:30:00; 1,x; 3\r"             // 8 bad number
      "2020.13.01; 10:40:00; 1; 3\r"               // 9 bad date
      + std::string("\x01\xFF\xFE\0\x80junk;;;\r", 13) +  // 10 binary junk
      "2020.01.01; 10:50:00; 4,125; 5; 6\r"        // 11 too many columns
      "\"2020.01.01\"; 11:00:00; 1; 1\r"           // 12 quoted date
      "2020.01.01; 11:00:00; 7; 8");               // 13 no line end
  const ImportResult r = ImportCsv(csv, NewDb(), {}, {}, Quiet());
  EXPECT_EQ(r.SkippedLines, (std::vector<std::int64_t>{5, 8, 9, 10, 11, 12}));
  EXPECT_EQ(r.SkippedCount, 6);
  EXPECT_EQ(r.Records, 3);
  EXPECT_EQ(r.Config.Devices[0].Format, 2);
}

TEST_F(ImportTest, DecimalsRaiseTheFormatButNeverTheWidth) {
  const std::string csv = Csv(
      "X\rDATE; TIME; ADR1_C1; ADR1_C2; ADR2_E1; ADR3_PF-L1\r"
      "2020.01.01; 10:00:00; 1,23456; 2; 3,5; 0,12345678\r"
      "2020.01.01; 10:10:00; 1; 2; 3,25; 1\r");
  const ImportResult r = ImportCsv(csv, NewDb(), {}, {}, Quiet());
  ASSERT_EQ(r.Config.DeviceCount, 3);
  EXPECT_EQ(r.Config.Devices[0].Format, 3);
  EXPECT_EQ(r.Config.Devices[1].Format, 6);
  EXPECT_EQ(r.Config.Devices[2].Format, 3);
  EXPECT_EQ(TotalChannels(r.Config), 4);
  // The stored configuration agrees with the records.
  LoggerConfig stored;
  std::string error;
  // Reads the ".rdc" back and requires it to equal the configuration the import returned. The
  // database must then open with that channel count.
  ASSERT_TRUE(ReadDeviceConfig(NewDb().substr(0, NewDb().size() - 4) + ".rdc", stored, error)) << error;
  EXPECT_EQ(stored, r.Config);
  TFRXDatabase db;
  ASSERT_EQ(db.Open(NewDb(), TotalChannels(stored), false), 0);
  EXPECT_EQ(db.DatabaseDataValuesCount(), 4);
  TFile_Data rec;
  ASSERT_EQ(db.ReadRecord(0, rec), 0);
  EXPECT_EQ(rec.Values, (std::vector<double>{1.23456, 2, 3.5, 0.12345678}));  // stored as written
}

TEST_F(ImportTest, NameLineInEitherEncoding) {
  const std::string rows = "DATE; TIME; ADR1_R1\r2020.01.01; 10:00:00; 1\r";
  struct Case {
    std::string bytes;
    std::string codePage;
    std::string devName;
  };
  // Every expected name is five bytes. In the BOM-less UTF-8 case the bytes are kept as they are
  // and cut to five bytes, not five characters. With a BOM, the text is converted into the chosen
  // code page, and a character that page lacks becomes "?".
  const Case cases[] = {
      {"\xC8idlo A\r" + rows, "windows-1250", "\xC8idlo"},              // Windows-1250 bytes
      {"\xEF\xBB\xBF\xC4\x8Cidlo A\r" + rows, "windows-1250", "\xC8idlo"},  // UTF-8 with BOM
      {"\xEF\xBB\xBF\xC4\x8Cidlo A\r" + rows, "windows-1252", "?idlo"},
      {"\xC4\x8Cidlo A\r" + rows, "windows-1250", "\xC4\x8Cidl"},         // UTF-8 without BOM: taken as bytes
  };
  for (const auto& c : cases) {
    // An import refuses an existing database, so each case starts with the Data folder removed.
    std::filesystem::remove_all(dir / "Data");
    CsvOptions o;
    o.CodePage = c.codePage;
    const ImportResult r = ImportCsv(Csv(c.bytes), NewDb(), o, {}, Quiet());
    EXPECT_EQ(DevNameBytes(r.Config.DevName), c.devName) << c.codePage;
  }
}

TEST_F(ImportTest, RefusedFilesCreateNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* key;
  };
  // Each refused file must throw its key and leave the Data folder without files or folders.
  const Case cases[] = {
      {"no header", "Name\r2020.01.01; 10:00:00; 1\r", "msg_ImportFileIsNotCorrect"},
      {"empty file", "", "msg_ImportFileIsNotCorrect"},
      {"binary junk", std::string("\0\xFF\x10\x80", 4) + std::string(200000, '\xA7'), "msg_ImportFileIsNotCorrect"},
      {"address not a number", "N\rDATE; TIME; ADRx1_C1\r2020.01.01; 10:00:00; 1\r", "msg_ImportFileBadDeviceAddress"},
      {"unknown quantity", "N\rDATE; TIME; ADR1_ZZ\r2020.01.01; 10:00:00; 1\r", "msg_ImportFileIsNotCorrect"},
      {"no good row", "N\rDATE; TIME; ADR1_C1\r2020.01.01; 10:00:00\rjunk\r", "msg_ErrorOnImportFromCSV"},
      {"header only", "N\rDATE; TIME; ADR1_C1\r", "msg_ErrorOnImportFromCSV"},
  };
  for (const auto& c : cases) {
    const HistoryError e = ExpectError([&] { ImportCsv(Csv(c.bytes), NewDb(), {}, {}, Quiet()); });
    EXPECT_EQ(e.Key, c.key) << c.what << ": " << e.what();
    EXPECT_EQ(DataFiles(), std::vector<std::string>{}) << c.what;
  }
  EXPECT_EQ(ExpectError([&] { ImportCsv(dir / "missing.csv", NewDb(), {}, {}, Quiet()); }).Key,
            "msg_ImportFileNameIsNotValid");
  // An existing database is never overwritten.
  std::filesystem::create_directories(dir / "Data/20200101");
  WriteFile(NewDb(), "keep");
  EXPECT_EQ(ExpectError([&] { ImportCsv(Csv("N\rDATE; TIME; ADR1_C1\r2020.01.01; 10:00:00; 1\r"), NewDb(), {}, {},
                                         Quiet()); })
                .Key,
            "msg_ErrorOnImportFromCSV");
  EXPECT_EQ(ReadFile(NewDb()), "keep");
}

std::string LongCsv(int lines, int gapAt = -1) {
  // Builds a name line, an empty line and a header, then one row per line ten minutes apart, with
  // the values i and 1,5. From row gapAt on, every time moves six intervals (an hour) later, which
  // splits the series into two segments. A gapAt of -1 means no gap. With LongCsv(6000, 5500), row
  // 5500 falls at interval 5506.
  std::string s = "Long\r\rDATE; TIME; ADR1_C1; ADR1_C2\r";
  const double t0 = At(2020, 1, 1, 0, 0);
  for (int i = 0; i < lines; ++i) {
    const double t = t0 + (i + (i >= gapAt && gapAt >= 0 ? 6 : 0)) * 10.0 / 1440;
    AppendCsvDateTime(s, t);
    s += "; " + std::to_string(i) + "; 1,5\r";
  }
  return s;
}

TEST_F(ImportTest, LineEndsAcrossReadChunksAndOverlongLines) {
  // The reader takes the file in 1 MiB pieces: put a CR LF across the first
  // boundary, and a 100 KB line of junk (longer than any line kept) later.
  constexpr std::size_t kChunk = 1 << 20;
  const std::string head = "DATE; TIME; ADR1_C1\r\n";
  std::string rows;
  const double t0 = At(2020, 1, 1, 0, 0);
  int n = 0;
  auto row = [&] {
    std::string r;
    AppendCsvDateTime(r, t0 + n++ / 1440.0);
    return r + "; 1\r\n";
  };
  // The sample row only measures the row length. n is then stepped back, so the first real row
  // also uses t0.
  const std::string sample = row();
  --n;
  // Name line long enough that the last row before the boundary ends with
  // its CR as the chunk's last byte.
  const std::size_t rowsBefore = (kChunk - 4096) / sample.size();
  // Chooses the name length so that the name line, the header and rowsBefore rows take exactly
  // kChunk + 1 bytes. The last row's CR then lands at kChunk - 1 and its LF at kChunk; the two
  // asserts check this.
  const std::size_t nameLen = kChunk + 1 - head.size() - rowsBefore * sample.size() - 2;
  std::string text = std::string(nameLen, 'N') + "\r\n" + head;
  for (std::size_t i = 0; i < rowsBefore; ++i) text += row();
  ASSERT_EQ(text[kChunk - 1], '\r');
  ASSERT_EQ(text[kChunk], '\n');
  for (int i = 0; i < 1000; ++i) text += row();
  // The junk line comes after the name line, the header, the rows before the boundary and the
  // first 1000 rows.
  const std::int64_t junkLine = 2 + static_cast<std::int64_t>(rowsBefore) + 1000 + 1;  // name, header, rows
  // No time step is spent on the junk line, so the rows on both sides stay one minute apart.
  text += std::string(100000, 'x') + "\n";
  for (int i = 0; i < 1000; ++i) text += row();
  const ImportResult r = ImportCsv(Csv(text), NewDb(), {}, {}, Quiet());
  EXPECT_EQ(r.SkippedLines, std::vector<std::int64_t>{junkLine});
  EXPECT_EQ(r.Records, static_cast<std::int64_t>(rowsBefore) + 2000);
  TFRXDatabase db;
  ASSERT_EQ(db.Open(NewDb(), 1, false), 0);
  EXPECT_EQ(db.SearchCount(), 1);  // no line lost at the boundary: one unbroken segment
}

TEST_F(ImportTest, SeriesLongerThanABlockStaysOneSegment) {
  // The 45000 rows are ten minutes apart with no gap. The test expects them as a single segment
  // whose last record holds 44999 and 1.5.
  const ImportResult r = ImportCsv(Csv(LongCsv(45000)), NewDb(), {}, {}, Quiet());
  EXPECT_EQ(r.Records, 45000);
  TFRXDatabase db;
  ASSERT_EQ(db.Open(NewDb(), 2, false), 0);
  ASSERT_EQ(db.SearchCount(), 1);
  EXPECT_EQ(db.SearchData()[0].Count, 45000);
  TFile_Data last;
  ASSERT_EQ(db.ReadRecord(44999, last), 0);
  EXPECT_EQ(last.Values, (std::vector<double>{44999, 1.5}));
}

TEST_F(ImportTest, CancelledImportLeavesNothing) {
  const std::string csv = Csv(LongCsv(20000));
  // Cancelled answers true once it has been asked more than `after` times, so 0 cancels at the
  // first check. Nothing is left each time, so the same NewDb() path is free for the next round.
  for (int after : {0, 3, 15}) {
    int calls = 0;
    Progress p;
    p.Cancelled = [&] { return ++calls > after; };
    const ImportResult r = ImportCsv(csv, NewDb(), {}, {}, p);
    EXPECT_TRUE(r.Cancelled) << after;
    EXPECT_TRUE(r.DatabasePath.empty());
    EXPECT_EQ(DataFiles(), std::vector<std::string>{}) << after;
  }
}

TEST_F(ImportTest, FailureAtAnyWriteLeavesNothing) {
  const std::string csv = Csv(LongCsv(6000, 5500));  // two segments: 5500 and 500 records
  GraphSettingsBlocks settings(16);
  int failAt = 1;
  // Like the export loop: each failing write must throw one of two keys and leave no file or
  // folder under Data. The first failAt that passes must import all 6000 records.
  for (; failAt < 200; ++failAt) {
    kv90::testing::FaultyOps ops;
    ops.failAt = failAt;
    ops.tornWrites = true;
    try {
      const ImportResult r = ImportCsv(csv, NewDb(), {}, settings, Quiet(), ops);
      EXPECT_EQ(r.Records, 6000);
      break;
    } catch (const HistoryError& e) {
      EXPECT_TRUE(e.Key == "msg_ErrorOnImportFromCSV" || e.Key == "msg_ErrorOnSaveDefaultCfgForOffLineGraphInRDCFile")
          << failAt << ": " << e.what();
      EXPECT_EQ(DataFiles(), std::vector<std::string>{}) << failAt << ": " << e.what();
    }
  }
  // The import must need more than five mutating calls, so failures were really exercised. It must
  // also succeed before the limit.
  EXPECT_GT(failAt, 5);
  EXPECT_LT(failAt, 200);
  TFRXDatabase db;
  // Two channels, ADR1_C1 and ADR1_C2. The gap at row 5500 must give two segments.
  ASSERT_EQ(db.Open(NewDb(), 2, false), 0);
  EXPECT_EQ(db.SearchCount(), 2);
  EXPECT_EQ(db.RecordCount(), 6000);
}

TEST_F(ImportTest, GraphSettingsAreStoredAfterTheDeviceTable) {
  const std::string csv = Csv("N\rDATE; TIME; ADR1_C1; ADR2_R4\r2020.01.01; 10:00:00; 1; 2\r");
  graph::TGraphSettingsData d;
  d.Options.Title.Text = "Boiler";
  GraphSettingsBlocks settings(16);
  settings[1] = graph::WriteGraphSettings(d);
  settings[9] = graph::WriteGraphSettings(d);  // no device 10: not stored
  ImportCsv(csv, NewDb(), {}, settings, Quiet());
  const std::string rdc = NewDb().substr(0, NewDb().size() - 4) + ".rdc";
  GraphSettingsBlocks expected(16);
  expected[1] = settings[1];
  EXPECT_EQ(ReadGraphSettingsBlocks(rdc), expected);
  // The ".rdc" holds the device table, the 16 flag bytes and only the block for device 2.
  EXPECT_EQ(ReadFile(rdc).size(), 18u + 20u + 16u + settings[1].size());

  std::filesystem::remove_all(dir / "Data");
  settings[1].resize(40);  // damaged: refused before anything is created
  EXPECT_EQ(ExpectError([&] { ImportCsv(csv, NewDb(), {}, settings, Quiet()); }).Key,
            "msg_ErrorOnSaveCfgForOffLineGraphInRDCFile");
  EXPECT_EQ(DataFiles(), std::vector<std::string>{});
}

// ---- logger memory ------------------------------------------------------------------------

std::string LoggerLine(int y, int mo, int d, int h, int mi, std::int16_t a, std::int16_t b, std::int32_t c) {
  // Lays out one logger line: six bytes (year minus 2000, month, day, hour, minute, zero), then a
  // and b as little-endian 16-bit values, then c as a little-endian 32-bit value. That is 14 bytes
  // in all.
  std::string s;
  for (int v : {y - 2000, mo, d, h, mi, 0}) s.push_back(static_cast<char>(v));
  for (std::int16_t v : {a, b}) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((static_cast<std::uint32_t>(c) >> (8 * k)) & 0xFF));
  return s;
}

TEST_F(ImportTest, LoggerLinesBecomeRecordsNumerically) {
  const LoggerConfig cfg = Config({Dev(1, 2, 20, 2, 1), Dev(4, 7, 12, 2, 5)});
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    // Lines are ten minutes apart. From i = 2000 on, each line is shifted by another 60 minutes.
    const int minutes = i * 10 + (i >= 2000 ? 60 : 0);  // an hour's gap before line 2001
    lines.push_back(LoggerLine(2021, 3, 1 + minutes / 1440, minutes / 60 % 24, minutes % 60,
                               static_cast<std::int16_t>(i), -22003, 65636 + i));
  }
  // Six bytes in front of the first line. The expected counts show that the line is still read as
  // a record.
  lines[0] = std::string("HEADER") + lines[0];
  lines[7][1] = 13;  // month 13: not a time
  lines[9].resize(8);  // cut short
  int steps = 0;
  Progress p;
  p.Step = [&](std::int64_t, std::int64_t) { ++steps; };
  const ImportResult r = ImportLoggerLines(lines, cfg, 10, NewDb(), {}, p);
  // 3000 lines minus the two unreadable ones. Skipped lines are numbered from 1, so indices 7 and
  // 9 are reported as 8 and 10.
  EXPECT_EQ(r.Records, 2998);
  EXPECT_EQ(r.SkippedLines, (std::vector<std::int64_t>{8, 10}));
  EXPECT_GT(steps, 5);
  TFRXDatabase db;
  ASSERT_EQ(db.Open(NewDb(), 3, false), 0);
  // The unreadable lines leave gaps, as does the hour.
  ASSERT_EQ(db.SearchCount(), 4);
  // The segments are indices 0 to 6, then index 8, then 10 to 1999, then 2000 to 2999: 7 + 1 +
  // 1990 + 1000 = 2998.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(db.SearchData()[i].Count, (std::array{7, 1, 1990, 1000})[i]);
  EXPECT_EQ(db.SearchData()[0].Interval, 600);
  TFile_Data rec;
  ASSERT_EQ(db.ReadRecord(1, rec), 0);
  // Record 1 had the raw values 1, -22003 and 65637. Under the configured formats they read back
  // as 0.1, -22003 unchanged, and 6563.7.
  EXPECT_EQ(rec.Values, (std::vector<double>{0.1, -22003, 6563.7}));
  EXPECT_EQ(rec.Time, At(2021, 3, 1, 0, 10));
  db.Close();

  // Cancelled: nothing left.
  std::filesystem::remove_all(dir / "Data");
  Progress cancel;
  cancel.Cancelled = [] { return true; };
  EXPECT_TRUE(ImportLoggerLines(lines, cfg, 10, NewDb(), {}, cancel).Cancelled);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv90::history
