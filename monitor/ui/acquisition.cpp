// The acquisition cycle: requests, reply handlers, samples, reconfiguration.
#include "monitor/ui/acquisition.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "monitor/comm/serial_port.h"
#include "monitor/storage/device_config_file.h"
#include "monitor/ui/archive.h"
#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace kv90::app {
namespace {

// Read afresh on each call. The same separator decodes the device values and parses them back in
// SampleValue, so the two always agree.
char DecimalSeparator() { return base::DefaultFormatSettings().decimalSeparator; }

// Same device count and the same five words of every device.
bool SameLayout(const LoggerConfig& a, const LoggerConfig& b) {
  // Different device counts mean a different layout at once. When `a` is not Known, equal counts
  // are enough and the devices are not compared.
  if (a.DeviceCount != b.DeviceCount) return false;
  if (!a.Known()) return true;
  // Clamped to kMaxDevices so that a count larger than the device array never indexes past it.
  for (int i = 0; i < std::min<int>(a.DeviceCount, kMaxDevices); ++i)
    if (!(a.Devices[static_cast<std::size_t>(i)] == b.Devices[static_cast<std::size_t>(i)])) return false;
  return true;
}

// True only for a known configuration with at least one device. CheckReconfiguration uses it to
// decide whether an old layout existed that is worth archiving.
bool HasDevices(const LoggerConfig& c) { return c.Known() && c.DeviceCount != 0; }

}  // namespace

// Turns a shown field text into the stored number. For example, "" with failCount 3 gives
// kCodeLongFailure, and with failCount 1 gives kCodeNotRead.
double SampleValue(const std::string& text, int failCount, char sep) {
  std::string t = base::Trim(text);
  // Text that is empty, equals kNoValue or does not parse with `sep` falls through to the failure
  // codes.
  if (!t.empty() && t != kNoValue) {
    if (auto v = base::ParseFloat(t, sep)) return *v;
  }
  return failCount >= 3 ? kCodeLongFailure : kCodeNotRead;
}

// Each timer callback captures `this`. MakeQtTimer is used when no factory is given.
TAcquisition::TAcquisition(TAppPaths paths, TLanguage& lang, TStatusLog& status, comm::TimerFactory timers)
    : paths_(std::move(paths)), lang_(lang), status_(status), timers_(timers ? timers : comm::MakeQtTimer) {
  tConfig_ = timers_([this] { t_RdConfigTimer(); });
  tValues_ = timers_([this] { t_RdDevDataTimer(); });
  tComStatus_ = timers_([this] { t_ComStatusTimer(); });
  // The gauge timer disables itself before hiding the gauge, so each enable hides it once, 4 s
  // later.
  tGaugeHide_ = timers_([this] {
    tGaugeHide_->SetEnabled(false);
    gaugeVisible_ = false;
    Fire(Events.OnGauge);
  });
  // All timers start disabled. Start and the reply handlers switch them on.
  tConfig_->SetEnabled(false);
  tConfig_->SetInterval(60000);
  tValues_->SetEnabled(false);
  // The values period stays at kNoConfigPeriodMs until a known configuration sets it through
  // SetPeriods.
  tValues_->SetInterval(kNoConfigPeriodMs);
  tComStatus_->SetEnabled(false);
  tComStatus_->SetInterval(1000);
  tGaugeHide_->SetEnabled(false);
  tGaugeHide_->SetInterval(4000);
  // One text per value field, so the channel indexes used by OnValuesReply and StoreSample stay in
  // range.
  fields50_.assign(kValueFields, std::string());
}

// Stop also closes the link and the database before the timers and the comm object go away.
TAcquisition::~TAcquisition() { Stop(); }

void TAcquisition::Message(Msg m, int durationMs, const std::vector<std::string>& args) {
  status_.ShowAndLog(lang_.Format(m, args), durationMs);
}

// ---------------------------------------------------------------- start / stop

void TAcquisition::Start() {
  // Cleared so that OnLoggerReply refreshes the history again after a restart.
  stopping_ = false;
  const TMonitorSettings s = TMonitorSettings::Load(paths_.SettingsFile());
  // A settings problem is only reported; acquisition goes on with the settings as loaded.
  if (const std::string problem = TMonitorSettings::FileProblem(paths_.SettingsFile()); !problem.empty())
    status_.ShowAndLog(problem, -1);
  address_ = s.LoggerAddress;
  moveBackupFiles_ = s.MoveBackupFiles;

  // A fresh comm object is made on each Start, because Stop releases it. The port is first set to
  // Com1.
  comm_ = std::make_unique<comm::TCommModbus>(timers_);
  comm::TCommOptions o = comm_->CommOptions();
  o.CommPort = "Com1";
  comm_->SetCommOptions(o);
  comm_->SetActiveReadInterval(10000);
  comm_->SetSettingsFile(paths_.SettingsFile());
  SetupRequests();
  comm_->OnActiveReadTimeOut = [this](comm::TCommModbus&) { Message(Msg::CommReadIntervalIsShort, 4000); };
  OpenLink(false);
  comm_->SaveCommSettings();
  tConfig_->SetEnabled(true);

  std::string err;
  LoggerConfig stored;
  // An unreadable stored configuration is reported and replaced by a default LoggerConfig, so
  // acquisition still starts.
  if (!ReadDeviceConfig(paths_.OnlineRdc(), stored, err)) {
    Message(Msg::ErrorOnRdCfgFileName, -1, {paths_.OnlineRdc(), err});
    stored = LoggerConfig{};
  }
  cfg_ = stored;
  // Without a known configuration the database is opened with 0 channels and both timers run at
  // the slow kNoConfigPeriodMs.
  if (!cfg_.Known()) {
    OpenDatabase(0, true);
    tValues_->SetInterval(kNoConfigPeriodMs);
    tConfig_->SetInterval(kNoConfigPeriodMs);
  } else {
    // The channel count of the stored configuration must match the database, or StoreSample later
    // archives it.
    OpenDatabase(StoredChannels(), true);
    SetPeriods();
  }
  Fire(Events.OnLayout);
  // The first record after a start always begins a new segment.
  newSegment_ = true;
  // Called directly so the first configuration read does not wait a whole timer period.
  t_RdConfigTimer();
}

void TAcquisition::Stop() {
  // Set first, so an OnLoggerReply reached during shutdown skips the history refresh.
  stopping_ = true;
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  tComStatus_->SetEnabled(false);
  tGaugeHide_->SetEnabled(false);
  if (comm_) {
    comm_->CloseLink();
    comm_.reset();
  }
  // The database is closed last, after the timers can no longer store a sample.
  db_.Close();
}

// Builds three requests, one per block (configuration, measured values, logger memory). All use
// function 0x41, with parameter 1, 2 or 3.
void TAcquisition::SetupRequests() {
  comm_->SetCommBlockCount(3);
  comm::TCommRequest table = comm_->CommRequest();
  table.resize(3);
  const char* names[3] = {"Konfigurace", "Merena data", "Datalogger"};
  for (int i = 0; i < 3; ++i) {
    auto& dev = table[static_cast<std::size_t>(i)];
    dev.resize(1);
    comm::TDeviceComm& r = dev[0];
    r.ReqKind = 2;
    r.FuncCode = 0x41;
    r.FuncParam = i + 1;
    r.DevAddress = address_;
    r.ValueType = 10;
    r.Repeat = 0;
    // Every request starts inactive; each Com* method switches on only the one it needs.
    r.Active = 0;
    r.BlockName = names[i];
    // Byte counts depend on the current configuration, so ComReadValues and ComReadDlogData set
    // them again before each read.
    r.RegCount = i == kReqConfig ? kConfigDataLength : i == kReqValues ? GetMeasuredDataByteCnt() : GetLineDataByteCnt();
  }
  // Each reply is routed by its block index to its handler.
  table[kReqConfig][0].OnReceived = [this](comm::TCommModbus&) { OnConfigReply(); };
  table[kReqValues][0].OnReceived = [this](comm::TCommModbus&) { OnValuesReply(); };
  table[kReqLogger][0].OnReceived = [this](comm::TCommModbus&) { OnLoggerReply(); };
  comm_->SetCommRequest(table);
  comm_->SetActiveDevices({-1, -1, -1});
  comm_->SetEnableDevices({0, 0, 0});
}

// A table that no longer holds three requests is rebuilt before opening.
void TAcquisition::OpenLink(bool quiet) {
  if (comm_->CommRequest().size() != 3) SetupRequests();
  // `quiet` suppresses only the failure message, so the timer's retries of a missing port do not
  // repeat it.
  if (comm_->OpenLink(true)) {
    Message(Msg::CommWasOpen, 4000);
  } else if (!quiet) {
    Message(Msg::CommWasNotOpen, 20000);
  }
}

// RdTime is in seconds and WrTime in minutes, each at least 1. For example, RdTime 0 and WrTime 5
// give 1000 ms and 300000 ms.
void TAcquisition::SetPeriods() {
  const int values = std::max<int>(1, cfg_.RdTime) * 1000;
  const int config = std::max<int>(1, cfg_.WrTime) * 60000;
  // An interval is set only when it differs from the current one.
  if (tValues_->Interval() != values) tValues_->SetInterval(values);
  if (tConfig_->Interval() != config) tConfig_->SetInterval(config);
}

// ---------------------------------------------------------------- requests

void TAcquisition::ComReadConfig(ReadReason reason) {
  // Works on a copy of the table and writes it back, marking only the configuration request
  // active.
  if (!comm_) return;
  comm::TCommRequest t = comm_->CommRequest();
  if (t.size() != 3) { SetupRequests(); t = comm_->CommRequest(); }
  t[kReqConfig][0].Active = 1;
  t[kReqConfig][0].DevAddress = address_;
  t[kReqConfig][0].RegCount = kConfigDataLength;
  comm_->SetCommRequest(t);
  // OnConfigReply uses the reason to choose between the normal cycle and a logger download.
  reason_ = reason;
  busy_ = Busy::Config;
}

void TAcquisition::ComReadValues() {
  if (!comm_) return;
  comm::TCommRequest t = comm_->CommRequest();
  if (t.size() != 3) { SetupRequests(); t = comm_->CommRequest(); }
  t[kReqValues][0].Active = 1;
  t[kReqValues][0].DevAddress = address_;
  // Recomputed because the configuration reply may have changed the measured-data size.
  t[kReqValues][0].RegCount = GetMeasuredDataByteCnt();
  comm_->SetCommRequest(t);
  busy_ = Busy::Values;
}

// Stops the cyclic reads and makes only the logger request active, so no configuration or values
// reply interleaves with the download.
void TAcquisition::ComReadDlogData() {
  if (!comm_) return;
  // Backup is suspended here; OnLoggerReply resumes it however the download ends.
  if (Events.OnBackupSuspend) Events.OnBackupSuspend(true);
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  // This timer polls the received line count to move the gauge while the download runs.
  tComStatus_->SetEnabled(true);
  comm::TCommRequest t = comm_->CommRequest();
  if (t.size() != 3) { SetupRequests(); t = comm_->CommRequest(); }
  t[kReqLogger][0].Active = 1;
  t[kReqLogger][0].DevAddress = address_;
  t[kReqLogger][0].RegCount = GetLineDataByteCnt();
  t[kReqConfig][0].Active = 0;
  t[kReqValues][0].Active = 0;
  comm_->SetCommRequest(t);
  gaugePos_ = 0;
  gaugeVisible_ = true;
  tGaugeHide_->SetEnabled(false);
  Fire(Events.OnGauge);
  busy_ = Busy::Download;
}

void TAcquisition::RequestLoggerDownload() {
  // A second request is ignored while a download is running or still being requested.
  if (downloadProgress_ || busy_ == Busy::Download) return;
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  configured_ = false;
  Message(Msg::DloggMemReading, -1);
  AllFields(kNoValue);
  Fire(Events.OnValues);
  downloadProgress_ = true;
  // A download always starts with a configuration read. OnConfigReply then moves on to the logger
  // memory, or ends the download.
  ComReadConfig(ReadReason::Download);
}

// ---------------------------------------------------------------- timers

void TAcquisition::t_RdConfigTimer() {
  // Re-enabled here because several paths call this directly after stopping the timers, which
  // restarts the cycle.
  if (!tConfig_->Enabled()) tConfig_->SetEnabled(true);
  if (!comm_) return;
  // A port that was missing at start (adapter unplugged) is tried again.
  if (!comm_->CommOpen()) {
    OpenLink(true);
    // The port is still closed, so no read happens now; the next tick tries again.
    if (!comm_->CommOpen()) return;
  }
  ComReadConfig(ReadReason::Timer);
}

void TAcquisition::t_RdDevDataTimer() {
  if (!tValues_->Enabled()) tValues_->SetEnabled(true);
  // No values are read before a configuration is known.
  if (!cfg_.Known()) return;
  // A known configuration with zero devices means the logger is unconfigured. Both timers slow
  // down and the configuration is read again at once.
  if (cfg_.DeviceCount == 0) {
    Message(Msg::DlogNotConfigured, -1);
    configured_ = false;
    tConfig_->SetEnabled(false);
    tValues_->SetEnabled(false);
    tConfig_->SetInterval(kNoConfigPeriodMs);
    tValues_->SetInterval(kNoConfigPeriodMs);
    t_RdConfigTimer();
    return;
  }
  ComReadValues();
}

void TAcquisition::t_ComStatusTimer() {
  // Moves the gauge only while a download is in progress.
  if (!downloadProgress_ || !comm_) return;
  gaugePos_ = comm_->ReadLineDataCnt();
  Fire(Events.OnGauge);
}

// ---------------------------------------------------------------- replies

void TAcquisition::ReplyFailed() {
  // The loss of the logger is reported once, on the first failure of a run.
  if (failCount_ == 0) {
    Message(Msg::DlogWasNotDetect, -1);
    loggerDetected_ = false;
    Fire(Events.OnHistoryRefresh);
  }
  // Capped at 3 so the count cannot overflow. From the third failure on, the fields show kNoValue
  // and stored samples carry kCodeLongFailure.
  if (++failCount_ >= 3) {
    failCount_ = 3;
    AllFields(kNoValue);
    Fire(Events.OnValues);
  }
}

void TAcquisition::ReplyGood() {
  // Detection is reported only on recovery from at least one failure.
  if (failCount_ != 0) {
    Message(Msg::DLogWasDetect, 4000);
    loggerDetected_ = true;
    Fire(Events.OnHistoryRefresh);
  }
  failCount_ = 0;
}

void TAcquisition::AllFields(const std::string& text) { std::fill(fields50_.begin(), fields50_.end(), text); }

void TAcquisition::OnConfigReply() {
  const std::string block = comm_->BlockData;
  ConfigBlock f;
  // Decoding goes into a copy, so a bad reply leaves cfg_ unchanged.
  LoggerConfig c = cfg_;
  const bool good = block != "ERROR" && DecodeConfigBlock(block, f, c);
  if (!good) {
    ReplyFailed();
    // Values reads resume even after a failed reply, because a download request may have stopped
    // them.
    tValues_->SetEnabled(true);
    if (reason_ == ReadReason::Download) {
      // No configuration, no transfer: the download ends as failed.
      comm_->BlockData = "ERROR";
      // Ends the download through the normal end path, with "ERROR" as the block.
      OnLoggerReply();
      return;
    }
  } else {
    ReplyGood();
    fields_ = f;
    haveBlock_ = true;
    cfg_ = c;
    Fire(Events.OnConfigPanels);
    // Clamped so the unsigned segment count fits the int gauge maximum.
    gaugeMax_ = static_cast<int>(std::min<std::uint32_t>(f.SegmentSetCnt, 0x7FFFFFFF));
    // On the first good configuration with devices, the timers restart with its periods and values
    // are read at once.
    if (!configured_ && cfg_.DeviceCount != 0) {
      tConfig_->SetEnabled(false);
      tValues_->SetEnabled(false);
      SetPeriods();
      tConfig_->SetEnabled(true);
      tValues_->SetEnabled(true);
      t_RdDevDataTimer();
    }
  }
  // An unknown configuration ends the reply here, whatever the reason.
  if (!cfg_.Known()) { busy_ = Busy::Idle; return; }
  // In the normal cycle the configuration timer runs every WrTime minutes, and each later
  // configuration reply stores one record.
  if (reason_ != ReadReason::Download) {
    if (good) CheckReconfiguration();
    Fire(Events.OnLayout);
    // The first reply after a start or reconfiguration stores nothing, because configured_ is
    // still false at that point.
    if (configured_) StoreSample();
    configured_ = true;
    reason_ = ReadReason::None;
    t_RdDevDataTimer();
  } else if (fields_.SegmentAktCnt != 0) {
    // The logger holds segments, so its memory is fetched next.
    ComReadDlogData();
    return;
  } else {
    // An empty, non-error block makes OnLoggerReply end the download with no lines.
    comm_->BlockData.clear();
    OnLoggerReply();
    Fire(Events.OnHistoryRefresh);
    return;
  }
  busy_ = Busy::Idle;
}

void TAcquisition::OnValuesReply() {
  busy_ = Busy::Idle;
  // A length error means the configuration no longer matches, so the configuration is read again
  // before any values are used.
  if (comm_->SerialLinkError() == comm::kErrLength) {
    configured_ = false;
    sampleStored_ = false;
    t_RdConfigTimer();
    return;
  }
  const std::string block = comm_->BlockData;
  if (block == "ERROR") {
    ReplyFailed();
  } else {
    ReplyGood();
    SetPeriods();
    // A different byte count also means a changed configuration, so nothing is decoded from this
    // block.
    if (ValuesReturnDataCnt(block) != GetMeasuredDataByteCnt()) {
      configured_ = false;
      sampleStored_ = false;
      t_RdConfigTimer();
      return;
    }
  }
  // After one or two failures the fields keep their last values; they are blanked only from the
  // third.
  if (failCount_ == 0) {
    const int n = StoredChannels();
    const auto values = DecodeMeasuredValues(block, cfg_, DecimalSeparator());
    for (int i = 0; i < n && i < static_cast<int>(values.size()); ++i)
      fields50_[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)].Text;
    Fire(Events.OnValues);
  } else if (failCount_ >= 3) {
    AllFields(kNoValue);
    Fire(Events.OnValues);
  }
  // Set false after reconfiguration or a download, so the first good values reply stores a sample
  // without waiting for the configuration timer.
  if (!sampleStored_) StoreSample();
}

void TAcquisition::OnLoggerReply() {
  // Resumes the backup suspended by ComReadDlogData, on success and on failure alike.
  if (Events.OnBackupSuspend) Events.OnBackupSuspend(false);
  const std::string block = comm_->BlockData;
  if (block == "ERROR") {
    Message(Msg::DLogCommError, -1);
    if (!stopping_) Fire(Events.OnHistoryRefresh);
  } else {
    Message(Msg::DlogCommWasEndWith, -1, {std::to_string(comm_->VarDataLenErrCnt())});
    SplitLoggerBlock(block);
    if (reason_ == ReadReason::Download && Events.OnLoggerLines) Events.OnLoggerLines(cfg_, lines_);
  }
  downloadProgress_ = false;
  tComStatus_->SetEnabled(false);
  reason_ = ReadReason::None;
  busy_ = Busy::Idle;
  // Disabling and then enabling restarts the 4 s period, so the gauge stays visible for the full
  // time.
  tGaugeHide_->SetEnabled(false);
  tGaugeHide_->SetEnabled(true);
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  sampleStored_ = false;
  // Acquisition was interrupted, so the next record starts a new segment.
  newSegment_ = true;
  t_RdConfigTimer();
}

// Cuts the logger block into lines of GetLineDataByteCnt bytes; the first line carries 6 extra
// bytes. For example, L=20 gives pieces at 0–25, 26–45, 46–65, and so on.
void TAcquisition::SplitLoggerBlock(const std::string& block) {
  lines_.clear();
  const std::size_t L = static_cast<std::size_t>(GetLineDataByteCnt());
  // A block shorter than one line yields no lines.
  if (L == 0 || block.size() < L) return;
  Message(Msg::RamToRecordConversion, -1);
  const int maxLines = comm_->ReadLineDataCnt();
  gaugeMax_ = maxLines;
  std::size_t pos = 0;
  for (int i = 0; i < maxLines && pos < block.size(); ++i) {
    // The last piece may be shorter than `len` when the block ends early.
    const std::size_t len = i == 0 ? L + 6 : L;
    lines_.push_back(block.substr(pos, len));
    pos += len;
    gaugePos_ = i + 1;
  }
  Fire(Events.OnGauge);
}

// ---------------------------------------------------------------- database

int TAcquisition::ShownDevices() const {
  // Counts whole devices whose channels fit in kValueFields. For example, devices of 20, 20 and 20
  // channels against a limit of 50 give 2, since the third would make 60.
  if (!cfg_.Known()) return 0;
  int total = 0;
  const int n = std::min<int>(cfg_.DeviceCount, kMaxDevices);
  for (int d = 0; d < n; ++d) {
    const int ch = ChannelCount(cfg_.Devices[static_cast<std::size_t>(d)]);
    // A device that does not fit is left out entirely, together with every device after it.
    if (total + ch > kValueFields) return d;
    total += ch;
  }
  return n;
}

int TAcquisition::StoredChannels() const {
  int total = 0;
  for (int d = 0; d < ShownDevices(); ++d) total += ChannelCount(cfg_.Devices[static_cast<std::size_t>(d)]);
  return total;
}

// Renames the data file and its index to "<name>.damaged-<time>.dat/.sch"
// beside them; the new data file's name, or empty when it failed.
std::string TAcquisition::SetAsideDamaged(const std::string& path) {
  const std::string stamp = base::FormatDateTime("yyyymmddhhnnss", base::Now());
  // Drops the last four characters as the extension, or nothing when the path is shorter.
  const std::string base = path.substr(0, path.size() - (path.size() >= 4 ? 4 : 0));
  const std::string dat = base + ".damaged-" + stamp + ".dat";
  const std::string sch = base + ".damaged-" + stamp + ".sch";
  std::error_code ec;
  std::filesystem::rename(path, dat, ec);
  if (ec) return {};
  const std::string index = TFRXDatabase::IndexPathFor(path);
  // The data file has already moved, so its new name is returned whatever happens to the index.
  if (std::filesystem::exists(index)) std::filesystem::rename(index, sch, ec);
  return dat;
}

// Returns true only when the database ends up open; OnDatabaseReopened fires only then.
bool TAcquisition::OpenDatabase(int channels, bool create) {
  const std::string path = paths_.OnlineDb();
  try {
    if (!base::FileExists(path)) {
      // A missing file is created only when `create` is set.
      if (!create) return false;
      if (db_.Create(path, channels) != 0) {
        status_.ShowAndLog(db_.LastError(), -1);
        return false;
      }
      if (channels > 0) Message(Msg::CreateNewDBWith, -1, {std::to_string(channels)});
    }
    // Any refusal other than junk leaves the database closed, and the DatabaseOpen check below
    // reports it.
    if (db_.Open(path, channels, true) != 0 && db_.Unrecognised()) {
      // Not a database at all (junk): refusing it would refuse every record
      // of the run.  It is set aside under a name that says so, and a new
      // database takes its place.
      const std::string error = db_.LastError();
      const std::string aside = SetAsideDamaged(path);
      if (aside.empty()) {
        status_.ShowAndLog(error, -1);
        return false;
      }
      status_.ShowAndLog(error + " The file was set aside as " + aside + " and a new database is started.", -1);
      if (db_.Create(path, channels) != 0) {
        status_.ShowAndLog(db_.LastError(), -1);
        return false;
      }
      // The result is not checked here; the DatabaseOpen check below catches a failure.
      db_.Open(path, channels, true);
    }
    if (!db_.DatabaseOpen()) {
      status_.ShowAndLog(db_.LastError(), -1);
      return false;
    }
    // Repairs are only logged, not shown, since the database opened anyway.
    if (!db_.RepairNote().empty()) status_.Log(db_.RepairNote());
  } catch (const std::exception& e) {
    status_.ShowAndLog(e.what(), -1);
    return false;
  }
  Fire(Events.OnDatabaseReopened);
  return true;
}

void TAcquisition::StoreSample() {
  // No channel shown means no record is stored.
  const int n = StoredChannels();
  if (n <= 0) return;
  TFile_Data rec;
  rec.Values.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    rec.Values[static_cast<std::size_t>(i)] = SampleValue(fields50_[static_cast<std::size_t>(i)], failCount_, DecimalSeparator());
  // Set before the append, so a failing append is not retried by every values reply.
  sampleStored_ = true;
  // The open database has a different channel count. It is archived and replaced rather than
  // refusing each record of the run.
  if (db_.DatabaseOpen() && db_.DatabaseDataValuesCount() != n) {
    // A database of another layout (files changed behind our back): keep it
    // in the archive and start a new one rather than refuse every record.
    db_.Close();
    auto a = ArchiveOnlineDatabase(paths_.OnlineDb(), base::Now());
    if (!a.Ok) { status_.ShowAndLog(a.Error, -1); return; }
    if (Events.OnArchived && !a.RdcPath.empty()) Events.OnArchived(a.RdcPath);
    std::string err;
    if (!WriteDeviceConfig(paths_.OnlineRdc(), cfg_, err)) Message(Msg::ErrorOnSaveDevConfigWith, -1, {err});
    newSegment_ = true;
  }
  // A closed database is reopened, or created, with the current channel count.
  if (!db_.DatabaseOpen() && !OpenDatabase(n, true)) return;
  rec.Time = base::Now();
  // The segment interval is the configuration-read period in seconds, which is the spacing of
  // stored records.
  const double interval = tConfig_->Interval() / 1000.0;
  try {
    // Only a written record clears the new-segment flag, so after a failure the next record still
    // starts a segment.
    if (db_.Append(rec, newSegment_, interval) == 1) {
      newSegment_ = false;
      ++storedRecords_;
      Fire(Events.OnSampleStored);
    } else {
      status_.ShowAndLog(db_.LastError(), -1);
    }
  } catch (const std::exception& e) {
    status_.ShowAndLog(e.what(), -1);
  }
}

void TAcquisition::CheckReconfiguration() {
  LoggerConfig stored;
  std::string err;
  if (!ReadDeviceConfig(paths_.OnlineRdc(), stored, err)) {
    Message(Msg::ErrorOnRdCfgFileName, -1, {paths_.OnlineRdc(), err});
    stored = LoggerConfig{};
  }
  // The same layout as the stored configuration means the database still fits.
  if (SameLayout(stored, cfg_)) return;

  // Closed before archiving so that its files can be moved.
  db_.Close();
  const double now = base::Now();
  const std::string data = paths_.OnlineDb();
  const bool hasRecords = base::FileSize(data) > 0;
  // Archives only when an earlier layout had devices or the data file holds bytes. A first start
  // with an empty database archives nothing.
  if (HasDevices(stored) || hasRecords) {
    auto a = ArchiveOnlineDatabase(data, now);
    // A failed archive leaves the stored configuration unchanged, so the next configuration read
    // arrives here again.
    if (!a.Ok) {
      // The records stay where they are; the next configuration read tries again.
      status_.ShowAndLog(a.Error, -1);
      return;
    }
    if (Events.OnArchived && !a.RdcPath.empty()) Events.OnArchived(a.RdcPath);
    // Backup files are moved or removed according to the user's setting.
    DisposeBackupFiles(BackupDir(), moveBackupFiles_, now);
  } else {
    DisposeBackupFiles(BackupDir(), false, now);
  }
  // For a layout with devices, the old files are removed and the new configuration is stored.
  // StoreSample then creates the new database with its channel count.
  if (cfg_.DeviceCount != 0) {
    std::error_code ec;
    fs::remove(data, ec);
    fs::remove(TFRXDatabase::IndexPathFor(data), ec);
    if (!WriteDeviceConfig(paths_.OnlineRdc(), cfg_, err)) Message(Msg::ErrorOnSaveDevConfigWith, -1, {err});
  }
  // The graph settings belong to the old layout; a start without any
  // previous configuration has none to throw away.
  if (HasDevices(stored) || hasRecords)
    for (int k = 1; k <= kDeviceBoxes; ++k) {
      std::error_code ec;
      fs::remove(paths_.DevSetFile(k), ec);
    }
  // The field texts belong to the old layout.
  AllFields(std::string());
  // These flags make the next values reply store the first record of the new layout, in a new
  // segment.
  configured_ = false;
  sampleStored_ = false;
  newSegment_ = true;
  Fire(Events.OnValues);
}

std::string TAcquisition::BackupDir() const {
  // Uses the folder of the configured backup file, and falls back to the default folder when none
  // is set or the name has no folder part.
  base::TMemIniFile ini(paths_.SettingsFile());
  std::string file = ini.ReadString("DB_Manager", "BackupFileName", "");
  if (file.empty()) return paths_.BackupDir();
  std::string dir = base::ExtractFileDir(file);
  return dir.empty() ? paths_.BackupDir() : dir;
}

// ---------------------------------------------------------------- commands

void TAcquisition::ApplyLinkSettings(const std::string& port, int baud, int loggerAddress, bool moveBackupFiles) {
  if (!comm_) return;
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  // Clamped, so an out-of-range address becomes 1 or 255.
  address_ = std::clamp(loggerAddress, 1, 255);
  moveBackupFiles_ = moveBackupFiles;
  comm::TCommOptions o = comm_->CommOptions();
  // The link is reopened only when the normalised port or the baud rate changed.
  if (comm::NormalisePortName(port) != o.CommPort || baud != o.BaudRate) {
    comm_->CloseLink();
    o.CommPort = port;
    o.BaudRate = baud;
    comm_->SetCommOptions(o);
    SetupRequests();
    OpenLink(false);
  }
  // The settings are saved even when only the address or the backup option changed.
  comm_->SaveCommSettings();
  // A request table emptied by the close is set up again before the next read.
  if (comm_->CommRequest().size() != 3) SetupRequests();
  tConfig_->SetEnabled(true);
  tValues_->SetEnabled(true);
}

void TAcquisition::CloseDatabase() {
  // The timers stop first, because StoreSample would otherwise reopen or recreate the database
  // while it is closed.
  tConfig_->SetEnabled(false);
  tValues_->SetEnabled(false);
  db_.Close();
}

// After a restore the configuration is read at once, and the first record starts a new segment.
void TAcquisition::AfterRestore() {
  configured_ = false;
  sampleStored_ = false;
  newSegment_ = true;
  t_RdConfigTimer();
}

// ---------------------------------------------------------------- names

std::string TAcquisition::StatusPanel(int i) const {
  // Empty until a configuration block has been decoded successfully.
  if (!haveBlock_) return "";
  switch (i) {
    case 1: return DeviceNameText(fields_.DevName);
    case 2: return std::to_string(fields_.RdTime) + " " + lang_.Text(Msg::Seconds);
    case 3: return std::to_string(fields_.WrTime) + " " + lang_.Text(Msg::Minits);
    case 4: return std::to_string(fields_.SegmentSetCnt);
    default: return "";
  }
}

std::string TAcquisition::ChannelName(int device, int channel) const {
  return kv90::ChannelName(cfg_, device, channel);
}

std::string TAcquisition::DeviceCaption(int device) const { return kv90::DeviceCaption(cfg_, device); }

}  // namespace kv90::app
