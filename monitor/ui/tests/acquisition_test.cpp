// The acquisition cycle against the simulated logger on a pseudo-terminal,
// with the real request engine, record database and Qt timers.
#include <gtest/gtest.h>

#include <functional>

#include "monitor/storage/device_config_file.h"
#include "monitor/storage/frx_database.h"
#include "monitor/ui/acquisition.h"
#include "monitor/ui/archive.h"
#include "monitor/ui/settings.h"
#include "platform/base/datetime.h"
#include "tests/sim_fixture.h"

using namespace kv90;
using namespace kv90::app;
using namespace kv90test;

namespace {

// Today's date as eight digits, the year followed by the zero-padded month and day. The tests
// expect this name for the day's archive folder and files.
std::string Today() {
  auto d = base::DecodeDate(base::Now());
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

// Each test gets its own MonitorFolder. StartAll brings up the simulated logger before the
// monitor, so the port exists at start; StartMonitor alone leaves the port missing.
class Acquisition : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }

  void StartAll(kv90sim::SimConfig cfg = FastLogger()) {
    sim = std::make_unique<kv90sim::SimServer>(cfg, folder.link);
    StartMonitor();
  }
  void StartMonitor() {
    // The language is loaded first: the status log formats its messages from it, and the
    // acquisition reports through the status log.
    lang.LoadFile(folder.root.string() + "/Lang/English.lng");
    status = std::make_unique<TStatusLog>(lang, comm::MakeQtTimer);
    // Set before Start so that the first messages, such as the opened port, already reach Log.txt.
    status->SetLogFile(folder.Paths().LogFile());
    acq = std::make_unique<TAcquisition>(folder.Paths(), lang, *status);
    acq->Start();
  }
  bool WaitRecords(long n, int ms = 8000) {
    return WaitFor([&] { return acq->StoredRecords() >= n; }, ms);
  }
  // Returns every record of the database at path with all value columns selected, or nothing when
  // SearchCount is zero.
  TFileDataArray ReadAll(const std::string& path) {
    TFRXDatabase db;
    EXPECT_EQ(db.Open(path, -1, false), 0) << path;
    TFileDataArray out;
    if (db.SearchCount() == 0) return out;
    TBooleanArray sel(static_cast<std::size_t>(db.DatabaseDataValuesCount()), true);
    TFileDataRange range;
    db.ReadRange(0, static_cast<std::int32_t>(db.RecordCount() - 1), sel, range);
    for (const auto& r : range) out.push_back(r.ToFileData());
    return out;
  }
  // The acquisition goes first, the reverse of the order in which StartAll builds them.
  void TearDown() override {
    acq.reset();
    sim.reset();
  }

  MonitorFolder folder;
  TLanguage lang;
  std::unique_ptr<TStatusLog> status;
  std::unique_ptr<kv90sim::SimServer> sim;
  std::unique_ptr<TAcquisition> acq;
};

}  // namespace

TEST_F(Acquisition, StartWithoutConfigurationThenCycleAtTheLoggersPeriods) {
  StartAll();
  // No Data/data.rdc yet: both timers at 10 s until a good block arrives.
  EXPECT_EQ(acq->ConfigTimer().Interval(), 10000);
  EXPECT_EQ(acq->ValuesTimer().Interval(), 10000);
  EXPECT_EQ(acq->ShownDevices(), 0);

  // On failure the status text is printed to tell why no record arrived.
  ASSERT_TRUE(WaitRecords(1)) << status->Text();
  EXPECT_TRUE(acq->Configured());
  // Once the configuration is read, the values timer follows the logger's read period and the
  // configuration timer follows its write period.
  EXPECT_EQ(acq->ValuesTimer().Interval(), 1000);   // RdTime 1 s
  EXPECT_EQ(acq->ConfigTimer().Interval(), 60000);  // WrTime 1 min
  EXPECT_EQ(acq->ShownDevices(), 5);
  EXPECT_EQ(acq->StoredChannels(), 13);
  EXPECT_EQ(acq->StatusPanel(2), "1 s");
  EXPECT_EQ(acq->StatusPanel(3), "1 min");

  LoggerConfig rdc;
  std::string err;
  // Reading the .rdc back shows that the configuration was also written to disk.
  ASSERT_TRUE(ReadDeviceConfig(folder.Paths().OnlineRdc(), rdc, err)) << err;
  EXPECT_EQ(rdc.DeviceCount, 5);

  // Values keep coming every second but store nothing more ...
  const long valuesBefore = sim->Answered();
  // Two more answered requests mean two value ticks, yet the record count stays at one.
  ASSERT_TRUE(WaitFor([&] { return sim->Answered() >= valuesBefore + 2; }, 5000));
  EXPECT_EQ(acq->StoredRecords(), 1);
  for (int i = 0; i < 13; ++i) {
    EXPECT_FALSE(acq->FieldTexts()[static_cast<std::size_t>(i)].empty()) << i;
    EXPECT_NE(acq->FieldTexts()[static_cast<std::size_t>(i)], kNoValue) << i;
  }
  // ... one record per logging period (the configuration timer's tick).
  acq->t_RdConfigTimer();
  // The configuration tick called just above, rather than a minute of waiting, stores the second
  // record.
  ASSERT_TRUE(WaitRecords(2));

  TFRXDatabase db;
  ASSERT_EQ(db.Open(folder.Paths().OnlineDb(), -1, false), 0);
  EXPECT_EQ(db.DatabaseDataValuesCount(), 13);
  EXPECT_EQ(db.RecordCount(), 2);
  // There is one search entry with a 60 s interval, the logging period in seconds.
  ASSERT_EQ(db.SearchCount(), 1);  // the second record continues the segment
  EXPECT_DOUBLE_EQ(db.SearchData()[0].Interval, 60.0);
  const auto all = ReadAll(folder.Paths().OnlineDb());
  // SampleValue gives -22000 or lower for a missing reading, so every value above it is a real
  // one.
  for (double v : all.back().Values) EXPECT_GT(v, -22000.0);

  EXPECT_NE(folder.Text("Settings/Log.txt").find(lang.Text(Msg::CommWasOpen)), std::string::npos);
}

TEST_F(Acquisition, ThreeFailedRepliesThenRecovery) {
  StartAll();
  ASSERT_TRUE(WaitRecords(1));
  sim->InjectFault(kv90sim::Fault::Silence, -1);
  // Up to 20 s is allowed, since three requests must go unanswered in turn.
  ASSERT_TRUE(WaitFor([&] { return acq->FailCount() == 3; }, 20000));
  EXPECT_FALSE(acq->LoggerDetected());
  EXPECT_EQ(status->Text(), lang.Text(Msg::DlogWasNotDetect));
  // After three failures, every value field shows kNoValue.
  for (int i = 0; i < kValueFields; ++i) EXPECT_EQ(acq->FieldTexts()[static_cast<std::size_t>(i)], kNoValue);

  // A logging period while the logger is silent stores the long-failure code.
  acq->t_RdConfigTimer();
  ASSERT_TRUE(WaitRecords(2, 10000));
  const auto all = ReadAll(folder.Paths().OnlineDb());
  // Each value of the record made while the logger is silent carries the failure code, not a
  // reading.
  for (double v : all.back().Values) EXPECT_EQ(v, kCodeLongFailure);

  sim->ClearFaults();
  // Recovery needs both a zero fail count and a fresh value in the first field.
  ASSERT_TRUE(WaitFor([&] { return acq->FailCount() == 0 && acq->FieldTexts()[0] != kNoValue; }, 10000));
  EXPECT_TRUE(acq->LoggerDetected());
  EXPECT_EQ(status->Text(), lang.Text(Msg::DLogWasDetect));
  // The log keeps both the loss and the return of the logger.
  const std::string log = folder.Text("Settings/Log.txt");
  EXPECT_NE(log.find(lang.Text(Msg::DlogWasNotDetect)), std::string::npos);
  EXPECT_NE(log.find(lang.Text(Msg::DLogWasDetect)), std::string::npos);
}

TEST_F(Acquisition, ReconfigurationArchivesTheDatabaseUnderTheNextFreeNumber) {
  // An archive of today already exists: the new one takes number 001.
  const fs::path day = folder.root / "Data" / Today();
  fs::create_directories(day);
  std::ofstream(day / (Today() + "_000.dat")) << "older";
  fs::create_directories(folder.root / "DBBackup");
  // Backups of the old layout and a device graph setting, which the reconfiguration below must
  // remove.
  std::ofstream(folder.root / "DBBackup/backup_x.bak") << "b";
  std::ofstream(folder.root / "DBBackup/backup_x.log") << "l";
  std::ofstream(folder.root / "Settings/Dev_1.set") << "g";

  StartAll();
  ASSERT_TRUE(WaitRecords(1));
  const auto before = ReadAll(folder.Paths().OnlineDb());
  // The simulator drops its last device, so 5 devices with 13 channels become 4 devices with 12.
  sim->Reconfigure();  // the last device goes away
  ASSERT_TRUE(WaitFor([&] { return acq->Config().DeviceCount == 4 && acq->StoredRecords() >= 2; }, 15000))
      << status->Text();

  const fs::path archived = day / (Today() + "_001.dat");
  ASSERT_TRUE(fs::exists(archived));
  EXPECT_TRUE(fs::exists(day / (Today() + "_001.sch")));
  EXPECT_TRUE(fs::exists(day / (Today() + "_001.rdc")));
  // The archive of the same day that was already there is left exactly as it was.
  EXPECT_EQ(folder.Text(fs::path("Data") / Today() / (Today() + "_000.dat")), "older");
  EXPECT_EQ(ReadAll(archived.string()), before);  // not one record lost

  LoggerConfig oldCfg, newCfg;
  std::string err;
  // The archived .rdc keeps the old layout of 5 devices, while the on-line one has the new 4.
  ASSERT_TRUE(ReadDeviceConfig((day / (Today() + "_001.rdc")).string(), oldCfg, err));
  ASSERT_TRUE(ReadDeviceConfig(folder.Paths().OnlineRdc(), newCfg, err));
  EXPECT_EQ(oldCfg.DeviceCount, 5);
  EXPECT_EQ(newCfg.DeviceCount, 4);
  const auto now = ReadAll(folder.Paths().OnlineDb());
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now[0].Values.size(), 12u);
  // MoveBackupFiles is off: the backups of the old layout are gone, and so
  // are the graph settings of the devices.
  EXPECT_FALSE(fs::exists(folder.root / "DBBackup/backup_x.bak"));
  EXPECT_FALSE(fs::exists(folder.root / "DBBackup/backup_x.log"));
  EXPECT_FALSE(fs::exists(folder.root / "Settings/Dev_1.set"));
}

TEST_F(Acquisition, FailedArchiveKeepsTheRecordsAndIsTriedAgain) {
  StartAll();
  ASSERT_TRUE(WaitRecords(1));
  const auto before = ReadAll(folder.Paths().OnlineDb());
  // A file where the day's archive folder should be: the archive cannot be made.
  std::ofstream(folder.root / "Data" / Today()) << "in the way";
  sim->Reconfigure();
  ASSERT_TRUE(WaitFor([&] { return acq->Config().DeviceCount == 4; }, 15000));
  // Values are shown again under the new layout even though the archive failed.
  ASSERT_TRUE(WaitFor([&] { return acq->FieldTexts()[0] != "" && acq->FieldTexts()[0] != kNoValue; }, 5000));
  // The on-line database still holds the old records unchanged, rather than a fresh database.
  EXPECT_EQ(ReadAll(folder.Paths().OnlineDb()), before);
  EXPECT_FALSE(status->Text().empty());

  // Once the blocking file is removed, the configuration tick below tries the archive again. With
  // no earlier archive, it takes number 000.
  fs::remove(folder.root / "Data" / Today());
  acq->t_RdConfigTimer();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder.root / "Data" / Today() / (Today() + "_000.dat")); }, 8000));
  EXPECT_EQ(ReadAll((folder.root / "Data" / Today() / (Today() + "_000.dat")).string()), before);
}

TEST_F(Acquisition, LoggerDownloadEndsWithItsLines) {
  struct Case { long memoryLines; std::size_t lines; };
  // Two runs, with a logger memory of 0 lines and of 5 lines; each run expects that many lines
  // handed over.
  for (const Case c : {Case{0, 0}, Case{5, 5}}) {
    SCOPED_TRACE(c.memoryLines);
    MonitorFolder f;
    // The fixture's folder is pointed at this run's folder, so StartMonitor and the helpers use
    // it.
    folder.link = f.link;
    folder.root = f.root;
    sim = std::make_unique<kv90sim::SimServer>(FastLogger(c.memoryLines), f.link);
    StartMonitor();
    ASSERT_TRUE(WaitRecords(1));
    int calls = 0;
    // 99 matches neither case, so a callback that never runs fails the size check.
    std::size_t got = 99;
    acq->Events.OnLoggerLines = [&](const LoggerConfig& cfg, const std::vector<std::string>& lines) {
      ++calls;
      got = lines.size();
      EXPECT_EQ(cfg.DeviceCount, 5);
    };
    acq->RequestLoggerDownload();
    EXPECT_TRUE(acq->DownloadInProgress());
    // While the download runs, the first value field shows kNoValue.
    EXPECT_EQ(acq->FieldTexts()[0], kNoValue);
    ASSERT_TRUE(WaitFor([&] { return !acq->DownloadInProgress(); }, 15000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, c.lines);
    if (c.lines > 0) {
      // Each downloaded line is 6 bytes longer than GetLineDataByteCnt.
      EXPECT_EQ(acq->LoggerLines()[0].size(), static_cast<std::size_t>(acq->GetLineDataByteCnt() + 6));
    }
    // The cycle goes on after the download, starting a new segment.
    ASSERT_TRUE(WaitRecords(2));
    // Reset inside the loop so that the next run starts a fresh simulator and acquisition on its
    // own folder.
    acq.reset();
    sim.reset();
  }
}

TEST_F(Acquisition, PortMissingAtStartIsOpenedOnceItAppears) {
  StartMonitor();  // nothing behind the link yet
  // With no simulator behind the link, the port cannot open, and the status says so.
  EXPECT_FALSE(acq->Engine().CommOpen());
  EXPECT_EQ(status->Text(), lang.Text(Msg::CommWasNotOpen));
  sim = std::make_unique<kv90sim::SimServer>(FastLogger(), folder.link);
  acq->t_RdConfigTimer();  // the next configuration tick
  // Checked right after the call, which shows that the tick itself reopens the port.
  EXPECT_TRUE(acq->Engine().CommOpen());
  ASSERT_TRUE(WaitRecords(1));
}

TEST_F(Acquisition, LoggerUnpluggedAndPluggedBack) {
  StartAll();
  ASSERT_TRUE(WaitRecords(1));
  sim.reset();  // the pseudo-terminal goes away
  ASSERT_TRUE(WaitFor([&] { return acq->FailCount() == 3; }, 20000));
  // A new simulator on the same link path, which the acquisition must find without a restart.
  sim = std::make_unique<kv90sim::SimServer>(FastLogger(), folder.link);
  ASSERT_TRUE(WaitFor([&] { return acq->FailCount() == 0 && acq->FieldTexts()[0] != kNoValue; }, 20000))
      << status->Text();
}

TEST(AcquisitionUnits, SampleValues) {
  struct Case { const char* text; int fails; double want; };
  // Text that parses gives its number. Empty or unparsable text gives -22000 below three failures
  // and -22003 from three failures on. A text of -22003 is kept as read.
  const Case cases[] = {
      {"12.5", 0, 12.5}, {"-3", 0, -3}, {"", 0, -22000.0}, {"----", 2, -22000.0},
      {"----", 3, -22003.0}, {"", 3, -22003.0}, {"x1", 0, -22000.0}, {"-22003", 0, -22003.0},
  };
  for (const auto& c : cases) EXPECT_EQ(SampleValue(c.text, c.fails, '.'), c.want) << c.text << " " << c.fails;
  // The third argument is the decimal separator, so a comma parses too.
  EXPECT_EQ(SampleValue("12,5", 0, ','), 12.5);
}

TEST(AcquisitionUnits, JunkSettingsGiveDefaults) {
  MonitorFolder f;
  struct Case { const char* ini; int address; int state; int height; int pos; bool splitter; bool move; };
  // The empty file shows the defaults, and the second case keeps every valid value. In the other
  // cases, bad words, a window state of 9, an address of 0 or 256 and an over-long height all fall
  // back to the defaults.
  const Case cases[] = {
      {"", 251, 0, -1, 0, false, false},
      {"[SerialComm]\r\nDloggAddress=7\r\n[View]\r\nWindowSate=2\r\nValuesPanelHeight=300\r\nValuesPanelPos=3\r\n"
       "ShowSplitter=1\r\n[OnLineDB]\r\nMoveBackupFiles=1\r\n", 7, 2, 300, 3, true, true},
      {"[SerialComm]\r\nDloggAddress=abc\r\n[View]\r\nWindowSate=9\r\nValuesPanelHeight=-5\r\nValuesPanelPos=99\r\n"
       "ShowSplitter=maybe\r\n[OnLineDB]\r\nMoveBackupFiles=\xff\r\n", 251, 0, -1, 0, false, false},
      {"[SerialComm]\r\nDloggAddress=0\r\n[View]\r\nValuesPanelHeight=99999999999999999999\r\n", 251, 0, -1, 0, false, false},
      {"[SerialComm]\r\nDloggAddress=256\r\n", 251, 0, -1, 0, false, false},
  };
  for (const auto& c : cases) {
    // Written in binary so the CR LF line ends reach the file unchanged; each case overwrites the
    // previous one.
    std::ofstream(f.root / "Settings/Settings.ini", std::ios::binary) << c.ini;
    auto s = TMonitorSettings::Load((f.root / "Settings/Settings.ini").string());
    EXPECT_EQ(s.LoggerAddress, c.address) << c.ini;
    EXPECT_EQ(s.View.WindowState, c.state) << c.ini;
    EXPECT_EQ(s.View.ValuesPanelHeight, c.height) << c.ini;
    EXPECT_EQ(s.View.ValuesPanelPos, c.pos) << c.ini;
    EXPECT_EQ(s.View.ShowSplitter, c.splitter) << c.ini;
    EXPECT_EQ(s.MoveBackupFiles, c.move) << c.ini;
  }
}

// A data file that is no database at all is set aside under a name that
// says so, and acquisition goes on in a new database.
TEST_F(Acquisition, GarbageDataFileIsSetAside) {
  fs::create_directories(folder.root / "Data");
  std::string junk(5000, '\0');
  // A fixed formula fills the bytes, so the set-aside copy can be compared with them exactly.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919u) >> 3);
  std::ofstream(folder.root / "Data/data.dat", std::ios::binary) << junk;
  StartAll();
  ASSERT_TRUE(WaitRecords(1)) << status->Text();
  std::vector<fs::path> aside;
  // Looks for files named data.damaged-<something>.dat, of which exactly one must exist.
  for (const auto& e : fs::directory_iterator(folder.root / "Data"))
    if (e.path().filename().string().rfind("data.damaged-", 0) == 0 && e.path().extension() == ".dat")
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(folder.Text(fs::relative(aside[0], folder.root)), junk);
  EXPECT_GE(ReadAll(folder.Paths().OnlineDb()).size(), 1u);
  const std::string log = folder.Text("Settings/Log.txt");
  // The log names the full path of the set-aside file.
  EXPECT_NE(log.find("set aside as " + aside[0].string()), std::string::npos) << log;
}

// A settings file that cannot be used is said in the status line and the
// log; a missing or good one says nothing.
TEST_F(Acquisition, UnreadableSettingsAreReported) {
  const fs::path ini = folder.root / "Settings/Settings.ini";
  struct Case { const char* name; std::function<void()> make; const char* why; };
  const Case cases[] = {
      {"folder", [&] { fs::remove(ini); fs::create_directories(ini); }, "it is a folder"},
      {"UTF-16", [&] {
         std::string u16;
         // Each character is followed by a zero byte, after the little-endian UTF-16 byte-order
         // mark written below.
         for (char c : std::string("[Application]\r\nLang=English.lng\r\n")) u16 += {c, '\0'};
         std::ofstream(ini, std::ios::binary) << "\xff\xfe" << u16;
       }, "not a text file"},
      {"junk", [&] { std::ofstream(ini, std::ios::binary) << "\x8f\x92 no settings at all \x81"; }, "no settings section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all is used because an earlier case may have left a folder there.
    fs::remove_all(ini);
    c.make();
    const std::string problem = TMonitorSettings::FileProblem(ini.string());
    EXPECT_NE(problem.find(ini.string()), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
  }
  fs::remove_all(ini);
  EXPECT_EQ(TMonitorSettings::FileProblem(ini.string()), "");
  // A UTF-8 byte-order mark before good settings is no problem either.
  std::ofstream(ini, std::ios::binary) << "\xEF\xBB\xBF[Application]\r\nLang=English.lng\r\n";
  EXPECT_EQ(TMonitorSettings::FileProblem(ini.string()), "");

  fs::remove_all(ini);
  fs::create_directories(ini);
  // At start-up, the folder standing in place of the settings file is logged and the defaults are
  // used.
  StartMonitor();
  EXPECT_NE(folder.Text("Settings/Log.txt").find("cannot be read (it is a folder): the defaults are used"),
            std::string::npos);
}

// A log line that cannot reach the log (a full disk, a folder in its way)
// goes to standard error.
TEST(AcquisitionUnits, LogLineThatCannotBeWrittenGoesToStandardError) {
  MonitorFolder f;
  TLanguage lang;
  lang.LoadFile(f.root.string() + "/Lang/English.lng");
  TStatusLog log(lang, comm::MakeQtTimer);
  // A folder at the log file's path makes the append fail whatever the state of the disk.
  fs::create_directories(f.root / "Settings/Log.txt");  // no file can be made there
  log.SetLogFile((f.root / "Settings/Log.txt").string());
  ::testing::internal::CaptureStderr();
  // Log returns false, and the captured standard error carries both the line and the path.
  EXPECT_FALSE(log.Log("Disk full while storing a record"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Disk full while storing a record"), std::string::npos) << err;
  EXPECT_NE(err.find((f.root / "Settings/Log.txt").string()), std::string::npos) << err;
}

TEST(AcquisitionUnits, BackupFilesMovedOrDeleted) {
  MonitorFolder f;
  const fs::path dir = f.root / "DBBackup";
  // Runs once moving and once deleting; files other than .bak and .log stay either way.
  for (bool move : {true, false}) {
    fs::create_directories(dir);
    for (const char* n : {"a.bak", "a.log", "keep.txt"}) std::ofstream(dir / n) << n;
    const double now = base::EncodeDateTime(2012, 5, 31, 14, 5, 9);
    DisposeBackupFiles(dir.string(), move, now);
    EXPECT_FALSE(fs::exists(dir / "a.bak"));
    EXPECT_FALSE(fs::exists(dir / "a.log"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
    // Moved files go into a subfolder named by the given time, written as year, month, day, hour,
    // minute and second digits.
    EXPECT_EQ(fs::exists(dir / "20120531140509" / "a.bak"), move);
    EXPECT_EQ(fs::exists(dir / "20120531140509" / "a.log"), move);
    fs::remove_all(dir);
  }
}
