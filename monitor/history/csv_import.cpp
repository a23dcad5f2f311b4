// CSV and logger imports: lines streamed into blocks of records appended to
// a new database; the ".rdc" written last.  Anything that fails or is
// cancelled removes the new database's files.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/csv_format.h"
#include "monitor/history/history_internal.h"
#include "monitor/history/history_store.h"
#include "monitor/storage/device_config_file.h"
#include "monitor/storage/errors.h"
#include "monitor/storage/frx_database.h"

namespace kv90::history {

namespace {

// Records per appended block: each append syncs the data file and replaces
// the index, so the CSV import takes larger blocks (a few MB); the logger
// import keeps the logger's 5000 lines.
constexpr int kCsvBlockRecords = 20000;
constexpr int kLoggerBlockRecords = 5000;
// Each refill reads up to 1 MiB; the buffer grows to hold an unfinished line plus one chunk.
constexpr std::size_t kReadChunk = 1 << 20;
// A line still without an end once 64 KiB of it is buffered is dropped and reported as overlong.
constexpr std::size_t kMaxLine = 64 * 1024;
// 31 good lines give 30 differences for DetectIntervalSeconds.
constexpr int kIntervalLines = 31;
const char* const kImportKey = "msg_ErrorOnImportFromCSV";

// With no callback set, the import is never cancelled.
bool Cancelled(const Progress& p) { return p.Cancelled && p.Cancelled(); }

// Lines of a file read in chunks: ends at CR LF, LF or CR; a line longer
// than kMaxLine is returned as `overlong` without its bytes.
class LineReader {
 public:
  LineReader(storage::File& f, std::int64_t size) : f_(f), size_(size) {}

  // Scans from pos_ for a line end and refills when none is buffered. scanFrom is kept relative to
  // pos_ across Refill, because Refill moves the unread bytes to the front. A returned view stays
  // valid only until the next call.
  bool Next(std::string_view& line, bool& overlong) {
    overlong = false;
    std::size_t scanFrom = pos_;
    for (;;) {
      std::size_t p = scanFrom;
      while (p < end_ && buf_[p] != '\r' && buf_[p] != '\n') ++p;
      if (p < end_) {
        // A CR at the very end of the buffer may be followed by an LF in the next chunk, so the
        // buffer is refilled before deciding; otherwise CR LF would count as two lines.
        if (buf_[p] == '\r' && p + 1 == end_ && !Eof()) {  // a CR LF may be split by the chunk
          scanFrom = p - pos_;
          Refill();
          scanFrom += pos_;
          continue;
        }
        std::size_t next = p + 1;
        if (buf_[p] == '\r' && next < end_ && buf_[next] == '\n') ++next;
        line = std::string_view(buf_.data() + pos_, p - pos_);
        // The end of an overlong line: reported as overlong with an empty view and counted as one
        // line.
        if (skipping_) {
          skipping_ = false;
          overlong = true;
          line = {};
        }
        pos_ = next;
        ++lineNo_;
        return true;
      }
      if (Eof()) {
        // At end of file, remaining bytes without a line end form a last line; with nothing left,
        // reading ends.
        if (pos_ == end_ && !skipping_) return false;
        line = std::string_view(buf_.data() + pos_, end_ - pos_);
        if (skipping_) {
          skipping_ = false;
          overlong = true;
          line = {};
        }
        pos_ = end_;
        ++lineNo_;
        return true;
      }
      // No line end within 64 KiB: the bytes are dropped, and skipping_ holds until the next line
      // end.
      if (end_ - pos_ >= kMaxLine) {
        skipping_ = true;
        pos_ = end_;
      }
      scanFrom = end_ - pos_;
      Refill();
      scanFrom += pos_;
    }
  }
  std::int64_t LineNumber() const { return lineNo_; }
  std::int64_t BytesRead() const { return offset_; }

 private:
  bool Eof() const { return offset_ >= size_; }
  void Refill() {
    if (pos_ > 0) {
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
                buf_.begin());
      end_ -= pos_;
      pos_ = 0;
    }
    // buf_ only ever grows.
    if (buf_.size() < end_ + kReadChunk) buf_.resize(end_ + kReadChunk);
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(kReadChunk), size_ - offset_));
    const std::size_t got = f_.ReadAt(offset_, buf_.data() + end_, want);
    // A short read sets the end of file at what was read, so Eof() becomes true.
    if (got < want) size_ = offset_ + static_cast<std::int64_t>(got);  // the file shrank
    offset_ += static_cast<std::int64_t>(got);
    end_ += got;
  }

  storage::File& f_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
  std::string buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool skipping_ = false;
  std::int64_t lineNo_ = 0;
};

// The new database: created on first use, fed record by record, cut into
// blocks at gaps, finished with its ".rdc", or removed.
class NewDatabase {
 public:
  NewDatabase(const std::string& path, storage::FileOps& ops) : path_(path), ops_(ops), db_(ops) {}
  // If an exception or early return comes before Finish, the partly written files are removed.
  ~NewDatabase() {
    if (created_ && !finished_) Discard();
  }

  void Create(int channels, int intervalSeconds, int blockRecords) {
    std::error_code ec;
    const std::string folder = storage::FolderOf(path_);
    // Records whether the folder already existed, so Discard removes only a folder this import
    // created.
    madeFolder_ = !std::filesystem::exists(folder, ec);
    // Set before the database calls, so a failing Create or Open still leads to Discard.
    created_ = true;
    try {
      if (db_.Create(path_, channels) != 0) throw HistoryError(kImportKey, db_.LastError());
      if (db_.Open(path_, channels, true) != 0) throw HistoryError(kImportKey, db_.LastError());
    } catch (const HistoryError&) {
      throw;
    } catch (const std::exception& e) {
      throw HistoryError(kImportKey, e.what());
    }
    interval_ = intervalSeconds;
    blockRecords_ = blockRecords;
    block_.resize(static_cast<std::size_t>(blockRecords));
    // The block is sized once with each record's values preallocated, so Add only copies into it.
    for (auto& r : block_) r.Values.resize(static_cast<std::size_t>(channels));
  }

  void Add(double time, const std::vector<double>& values) {
    // A gap that breaks the interval ends the block and starts a new segment; a block that is
    // merely full is flushed but stays in the same segment.
    if (n_ > 0 && !ContinuesBlock(prev_, time, interval_)) {
      Flush();
      newSegment_ = true;
    }
    if (n_ == blockRecords_) Flush();
    TFile_Data& r = block_[static_cast<std::size_t>(n_)];
    r.Time = time;
    std::copy(values.begin(), values.end(), r.Values.begin());
    ++n_;
    prev_ = time;
  }

  void Flush() {
    if (n_ == 0) return;
    int rc;
    try {
      // AppendBlock reports success as 1; any other result throws with the database's error text,
      // or a general text when it has none.
      rc = db_.AppendBlock(block_, n_, interval_, newSegment_);
    } catch (const std::exception& e) {
      throw HistoryError(kImportKey, e.what());
    }
    if (rc != 1)
      throw HistoryError(kImportKey, db_.LastError().empty() ? "the records were not written" : db_.LastError());
    records_ += n_;
    n_ = 0;
    newSegment_ = false;
  }

  // Writes the last block, the ".rdc" with `cfg` and the settings tail.
  void Finish(const LoggerConfig& cfg, const std::string& settingsTail, const char* settingsKey) {
    // The records are flushed and the data closed before the ".rdc" is replaced atomically, so the
    // ".rdc" appears only after all records are written; finished_ is set only on success.
    Flush();
    db_.Close();
    const std::string rdc = CompanionPath(path_, ".rdc");
    try {
      storage::ReplaceFileAtomic(ops_, rdc, EncodeDeviceConfig(cfg) + settingsTail);
    } catch (const std::exception& e) {
      throw HistoryError(settingsKey, e.what());
    }
    finished_ = true;
  }

  void Discard() {
    if (!created_) return;
    db_.Close();
    RemoveDatabaseFiles(path_, ops_);
    if (madeFolder_) {
      std::error_code ec;
      std::filesystem::remove(storage::FolderOf(path_), ec);  // only when empty
    }
    created_ = false;
  }

  std::int64_t Records() const { return records_; }

 private:
  std::string path_;
  storage::FileOps& ops_;
  TFRXDatabase db_;
  bool created_ = false, finished_ = false, madeFolder_ = false;
  int interval_ = 0;
  int blockRecords_ = 0;
  TFileDataArray block_;
  int n_ = 0;
  bool newSegment_ = true;
  double prev_ = 0;
  std::int64_t records_ = 0;
};

void CheckNewPath(const std::string& newDbPath, storage::FileOps& ops) {
  // Any existing ".dat", ".sch" or ".rdc" of the new name fails the import before anything is
  // created.
  if (newDbPath.empty()) throw HistoryError(kImportKey, "no name for the new database");
  for (const char* ext : {".dat", ".sch", ".rdc"})
    if (ops.Exists(CompanionPath(newDbPath, ext)))
      throw HistoryError(kImportKey, CompanionPath(newDbPath, ext) + " exists already");
}

const char* SettingsKey(const GraphSettingsBlocks& settings) {
  // The chosen key depends on whether any settings block is non-empty; it is also passed to
  // EncodeSettingsTail and used for ".rdc" write errors.
  const bool any = std::any_of(settings.begin(), settings.end(), [](const std::string& s) { return !s.empty(); });
  return any ? "msg_ErrorOnSaveCfgForOffLineGraphInRDCFile" : "msg_ErrorOnSaveDefaultCfgForOffLineGraphInRDCFile";
}

void NoteSkipped(ImportResult& r, std::int64_t line) {
  ++r.SkippedCount;
  // Every skip is counted, but only the first kMaxSkippedListed line numbers are listed.
  if (r.SkippedLines.size() < ImportResult::kMaxSkippedListed) r.SkippedLines.push_back(line);
}

struct PendingRow {
  double Time;
  std::vector<double> Values;
};

}  // namespace

ImportResult ImportCsv(const std::string& csvPath, const std::string& newDbPath, const CsvOptions& options,
                       const GraphSettingsBlocks& settings, const Progress& progress, storage::FileOps& ops) {
  std::error_code ec;
  // The error_code overload keeps a failing directory check from throwing.
  if (csvPath.empty() || std::filesystem::is_directory(csvPath, ec) || !ops.Exists(csvPath))
    throw HistoryError("msg_ImportFileNameIsNotValid", "'" + csvPath + "' is not a file");
  const auto cp = ParseCodePage(options.CodePage);
  if (!cp) throw HistoryError("msg_ImportFileNameIsNotValid", "unknown code page " + options.CodePage);
  CheckNewPath(newDbPath, ops);

  std::unique_ptr<storage::File> file;
  std::int64_t size = 0;
  try {
    file = std::make_unique<storage::File>(ops, csvPath, storage::File::Read);
    size = file->Size();
  } catch (const std::exception& e) {
    throw HistoryError("msg_ImportFileIsInUseByOtherApplication", e.what());
  }
  LineReader reader(*file, size);
  ImportResult result;

  // 1. The header: DevName from the first line, the device table from the
  // first line holding DATE, TIME and ADR.
  CsvHeader header;
  std::array<std::uint8_t, 10> devName{};
  {
    std::string_view line;
    bool overlong, found = false, first = true;
    try {
      while (reader.Next(line, overlong)) {
        if (first) {
          first = false;
          // A first line starting with the UTF-8 marker bytes loses the marker, and its DevName
          // bytes are converted to the code page; 20 bytes cover five characters of up to four
          // bytes each.
          const bool utf8 = line.substr(0, 3) == "\xEF\xBB\xBF";
          if (utf8) line.remove_prefix(3);
          const std::string_view head = line.substr(0, utf8 ? 20 : 5);
          devName = DevNameFromBytes(utf8 ? Utf8ToSingleByte(head, *cp) : std::string(head));
        }
        // The first line is tested as well, so a file may begin with its header; an overlong line
        // is never taken as the header.
        if (!overlong && IsHeaderLine(line)) {
          found = true;
          break;
        }
      }
    } catch (const std::exception& e) {
      throw HistoryError("msg_ErrorInRdFromImportFile", e.what());
    }
    if (!found) throw HistoryError("msg_ImportFileIsNotCorrect", "Chybný formát importního souboru");
    // `line` still views the reader's buffer; it is parsed before the next call to Next, which can
    // move or overwrite those bytes.
    const HeaderResult h = ParseCsvHeader(line, header);
    if (h.Status == HeaderStatus::BadAddress) throw HistoryError("msg_ImportFileBadDeviceAddress", h.Detail);
    if (h.Status != HeaderStatus::Ok)
      throw HistoryError("msg_ImportFileIsNotCorrect", "Chybný formát importního souboru: " + h.Detail);
  }
  // The name from the first line replaces the zero DevName the header leaves.
  LoggerConfig cfg = header.Config;
  cfg.DevName = devName;
  const int channels = static_cast<int>(header.ValueColumns.size());
  // The channel limit is checked before any database file is created.
  if (channels > kMaxChannels)
    throw HistoryError("msg_ImportFileIsNotCorrect", std::to_string(channels) + " channels are too many");
  const char* settingsKey = SettingsKey(settings);
  const std::string tail = EncodeSettingsTail(settings, cfg.DeviceCount, settingsKey);

  // 2.-6. Data lines: the first 31 good ones give the interval, then every
  // good line becomes a record; bad ones are skipped with their numbers.
  NewDatabase db(newDbPath, ops);
  std::vector<PendingRow> pending;
  std::vector<int> maxDecimals(static_cast<std::size_t>(cfg.DeviceCount), 0);
  std::vector<double> values;
  std::vector<int> decimals;
  // Until the database is created, good rows wait in pending. Anything thrown after creation
  // unwinds through NewDatabase's destructor, which removes the files.
  bool created = false;
  int interval = 0;
  // Detects the interval from the buffered rows and sets WrTime in whole minutes (90 s gives 1),
  // then creates the database and replays the rows in order before releasing pending.
  auto create = [&] {
    std::vector<double> times;
    for (const auto& r : pending) times.push_back(r.Time);
    interval = DetectIntervalSeconds(times);
    cfg.WrTime = static_cast<std::uint16_t>(std::min(interval / 60, 65535));
    db.Create(channels, interval, kCsvBlockRecords);
    created = true;
    if (progress.Status) progress.Status("msg_SaveRecordsToOffLineDB", "");
    for (const auto& r : pending) db.Add(r.Time, r.Values);
    pending.clear();
    pending.shrink_to_fit();
  };

  std::string_view line;
  bool overlong;
  for (;;) {
    bool more;
    try {
      more = reader.Next(line, overlong);
    } catch (const std::exception& e) {
      throw HistoryError(kImportKey, e.what());
    }
    if (!more) break;
    const std::int64_t no = reader.LineNumber();
    // Cancellation and progress are checked every 1024 lines; the status text is updated every
    // 65536.
    if ((no & 1023) == 0) {
      if (Cancelled(progress)) {
        db.Discard();
        result.Cancelled = true;
        return result;
      }
      if (progress.Step) progress.Step(reader.BytesRead(), size);
      if ((no & 65535) == 0 && progress.Status) progress.Status("msg_ImportRdRecord", std::to_string(no));
    }
    if (overlong) {
      NoteSkipped(result, no);
      continue;
    }
    // Lines of only spaces and tabs are ignored and not listed as skipped.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    double time;
    if (!ParseCsvRow(line, header, time, values, decimals)) {
      NoteSkipped(result, no);
      continue;
    }
    // Status values of -22000 and below never raise a device's decimals.
    for (std::size_t k = 0; k < values.size(); ++k)
      if (values[k] > -22000) {
        int& m = maxDecimals[static_cast<std::size_t>(header.ChannelDevice[k])];
        m = std::max(m, decimals[k]);
      }
    if (created) {
      db.Add(time, values);
    } else {
      pending.push_back({time, values});
      // The database is created at the 31st good line; after that, rows go straight to it.
      if (static_cast<int>(pending.size()) == kIntervalLines) create();
    }
  }
  if (!created) {
    // With fewer than 31 good lines, the interval comes from the lines there are; with none, the
    // import fails.
    if (pending.empty()) throw HistoryError(kImportKey, "the file holds no readable data line");
    create();
  }
  if (Cancelled(progress)) {
    db.Discard();
    result.Cancelled = true;
    return result;
  }
  // Each device's format is raised to the most decimals seen in any of its channels.
  for (int d = 0; d < cfg.DeviceCount; ++d) {
    DeviceEntry& e = cfg.Devices[static_cast<std::size_t>(d)];
    e.Format = RaisedFormat(e.Format, maxDecimals[static_cast<std::size_t>(d)]);
  }
  db.Finish(cfg, tail, settingsKey);
  if (progress.Step) progress.Step(size, size);
  result.DatabasePath = newDbPath;
  result.Config = cfg;
  result.Records = db.Records();
  return result;
}

ImportResult ImportLoggerLines(const std::vector<std::string>& lines, const LoggerConfig& config,
                               int intervalMinutes, const std::string& newDbPath, const GraphSettingsBlocks& settings,
                               const Progress& progress, storage::FileOps& ops) {
  ImportResult result;
  // An empty list returns an empty result and creates nothing.
  if (lines.empty()) return result;
  const int channels = TotalChannels(config);
  if (!config.Known() || channels <= 0 || config.DeviceCount > kMaxDevices)
    throw HistoryError(kImportKey, "the logger configuration is not known");
  CheckNewPath(newDbPath, ops);
  const char* settingsKey = SettingsKey(settings);
  const std::string tail = EncodeSettingsTail(settings, config.DeviceCount, settingsKey);
  if (progress.Status) progress.Status("msg_ImportingRecord", "");

  NewDatabase db(newDbPath, ops);
  // A negative interval becomes 0; minutes are turned into seconds for block splitting.
  db.Create(channels, std::max(0, intervalMinutes) * 60, kLoggerBlockRecords);
  const std::int64_t total = static_cast<std::int64_t>(lines.size());
  std::int64_t taken = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Cancellation and progress are checked every 256 lines.
    if ((i & 255) == 0) {
      if (Cancelled(progress)) {
        db.Discard();
        result.Cancelled = true;
        return result;
      }
      if (progress.Step) progress.Step(static_cast<std::int64_t>(i), total);
    }
    std::string_view line = lines[i];
    if (i == 0) {
      if (line.size() < 6) {
        NoteSkipped(result, 1);
        continue;
      }
      line.remove_prefix(6);  // the block's header before the first line
    }
    const LoggerLine decoded = DecodeLoggerLine(line, config);
    // Lines that decode to time 0, or to a value count other than the configuration's channels,
    // are skipped and numbered from 1.
    if (decoded.Time == 0 || decoded.Values.size() != static_cast<std::size_t>(channels)) {
      NoteSkipped(result, static_cast<std::int64_t>(i) + 1);
      continue;
    }
    db.Add(decoded.Time, decoded.Values);
    ++taken;
  }
  // With no good line, this throw leaves Finish uncalled, so the destructor removes the created
  // files.
  if (taken == 0) throw HistoryError(kImportKey, "no readable logger line");
  db.Finish(config, tail, settingsKey);
  if (progress.Step) progress.Step(total, total);
  result.DatabasePath = newDbPath;
  result.Config = config;
  result.Records = db.Records();
  return result;
}

}  // namespace kv90::history
