// CSV export: the database streamed range by range into a temporary file
// beside the target, renamed over it once complete.
#include <algorithm>
#include <cstring>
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

// Records fetched per ReadRange call, which bounds the memory held in range. kWritePiece is the
// smallest write buffer.
constexpr std::int32_t kRecordsPerRead = 4096;
constexpr std::size_t kWritePiece = 256 * 1024;

// A missing callback means the export is not cancelled.
bool Cancelled(const Progress& p) { return p.Cancelled && p.Cancelled(); }

// The output file behind a fixed buffer; every failure is a HistoryError
// with the step's key.
class CsvWriter {
 public:
  // The buffer holds at least two longest lines, so after a flush Line always has room. A failure
  // to open the file is reported as the file being in use.
  CsvWriter(storage::FileOps& ops, const std::string& path, std::size_t lineMax)
      : cap_(std::max(kWritePiece, 2 * lineMax)), buf_(new char[cap_]), lineMax_(lineMax) {
    try {
      file_ = std::make_unique<storage::File>(ops, path, storage::File::CreateTruncate);
    } catch (const std::exception& e) {
      throw HistoryError("msg_FileIsInUseByOtherApplication", e.what());
    }
  }
  // The buffer is flushed first, so a string larger than the buffer is written directly and still
  // lands after the bytes before it.
  void Put(std::string_view s) {
    if (used_ + s.size() > cap_) Flush("msg_ErrorOnWriteDiskFull");
    if (s.size() > cap_) {  // a header line longer than the buffer
      Write(s.data(), s.size(), "msg_ErrorOnWriteDiskFull");
      return;
    }
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Room for one line of at most lineMax bytes.
  char* Line() {
    // The caller writes at most lineMax bytes from the returned pointer and then reports the end
    // through EndLine.
    if (used_ + lineMax_ > cap_) Flush("msg_ErrorOnWriteDiskFull");
    return buf_.get() + used_;
  }
  void EndLine(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }
  // The caller chooses the error key, so the header flush can report a locked file rather than a
  // full disk.
  void Flush(const char* key) {
    Write(buf_.get(), used_, key);
    used_ = 0;
  }
  // The data is synced before closing, so it is on disk before the rename makes it visible under
  // the target name.
  void Finish() {
    Flush("msg_ErrorOnWriteDiskFull");
    try {
      file_->Sync();
      file_->Close();
    } catch (const std::exception& e) {
      throw HistoryError("msg_ErrorOnCloseFile", e.what());
    }
  }

 private:
  void Write(const char* p, std::size_t n, const char* key) {
    if (n == 0) return;
    try {
      file_->WriteAt(offset_, p, n);
    } catch (const std::exception& e) {
      throw HistoryError(key, e.what());
    }
    // The offset advances only after a successful write.
    offset_ += static_cast<std::int64_t>(n);
  }

  std::size_t cap_;
  std::unique_ptr<char[]> buf_;
  std::size_t lineMax_;
  std::size_t used_ = 0;
  std::unique_ptr<storage::File> file_;
  std::int64_t offset_ = 0;
};

}  // namespace

void ExportCsv(const std::string& dbPath, const std::string& csvPath, const CsvOptions& options,
               const Progress& progress, storage::FileOps& ops) {
  std::error_code ec;
  // Empty names, names ending in '/', and existing directories are rejected; passing ec keeps
  // is_directory from throwing.
  if (csvPath.empty() || csvPath.back() == '/' || std::filesystem::is_directory(csvPath, ec))
    throw HistoryError("msg_ExportFileNameIsNotValid", "'" + csvPath + "' is not a file name");
  if (!ParseCodePage(options.CodePage))
    throw HistoryError("msg_ExportFileNameIsNotValid", "unknown code page " + options.CodePage);

  LoggerConfig cfg;
  std::string error;
  if (!ReadDeviceConfig(CompanionPath(dbPath, ".rdc"), cfg, error, ops) || !cfg.Known())
    throw HistoryError("msg_ErrorOnRdInfoFromDBWith", dbPath + (error.empty() ? "" : ": " + error));
  const int channels = TotalChannels(cfg);
  TFRXDatabase db(ops);
  if (db.Open(dbPath, channels, false) != 0)
    throw HistoryError("msg_ErrorOnRdInfoFromDBWith", dbPath + ": " + db.LastError());
  if (db.DatabaseDataValuesCount() != channels)
    throw HistoryError("msg_ErrorOnRdInfoFromDBWith", dbPath + ": the records do not match the configuration");

  // There is one entry per channel, repeating each device's Format in device order, so formats[c]
  // matches values[c].
  std::vector<int> formats;  // per channel
  for (int d = 0; d < cfg.DeviceCount; ++d)
    for (int c = 0; c < ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]); ++c)
      formats.push_back(cfg.Devices[static_cast<std::size_t>(d)].Format);

  try {
    storage::MakeFolders(storage::FolderOf(csvPath));
  } catch (const std::exception& e) {
    throw HistoryError("msg_ExportFileNameIsNotValid", e.what());
  }
  // The target is not touched until the finished temporary file is renamed over it.
  const std::string tmp = csvPath + ".tmp";
  if (progress.Status) progress.Status("msg_ExportDataToFile", csvPath);
  try {
    // Each line holds the date text, "; " plus a value for every channel, and the final '\r'.
    const std::size_t lineMax = kMaxCsvDateTimeText + formats.size() * (kMaxCsvValueText + 2) + 1;
    CsvWriter w(ops, tmp, lineMax);
    // Lines end in '\r' only. The immediate flush reports an unwritable file as in use before any
    // records are read.
    w.Put(DevNameBytes(cfg.DevName) + "\r\r" + CsvHeaderLine(cfg) + "\r");
    w.Flush("msg_FileIsInUseByOtherApplication");

    const std::int64_t total = db.RecordCount();
    std::int64_t done = 0;
    const TBooleanArray all(static_cast<std::size_t>(channels), true);
    TFileDataRange range;
    for (const TSearchData& seg : db.SearchData()) {
      // A segment holding records 0..9999 is read as 0-4095, 4096-8191 and 8192-9999.
      for (std::int32_t from = seg.FirstRecord; from <= seg.LastRecord; from += kRecordsPerRead) {
        // Cancellation is checked before each chunk; it removes the temporary file and returns
        // without an error, leaving the target unchanged.
        if (Cancelled(progress)) {
          ops.Remove(tmp);
          return;
        }
        const std::int32_t to = std::min<std::int32_t>(seg.LastRecord, from + kRecordsPerRead - 1);
        int rc;
        try {
          rc = db.ReadRange(from, to, all, range);
        } catch (const std::exception& e) {
          throw HistoryError("msg_ErrorOnRdInfoFromDBWith", dbPath + ": " + e.what());
        }
        if (rc != 0) throw HistoryError("msg_ErrorOnRdInfoFromDBWith", dbPath + ": records cannot be read");
        for (std::size_t i = 0; i < range.size(); ++i) {
          char* p = WriteCsvDateTime(w.Line(), range.Head(i).Time);
          const auto values = range.Values(i);
          for (std::size_t c = 0; c < values.size(); ++c) {
            *p++ = ';';
            *p++ = ' ';
            p = WriteCsvValue(p, values[c], formats[c]);
          }
          *p++ = '\r';
          w.EndLine(p);
        }
        done += static_cast<std::int64_t>(range.size());
        // done counts the records written so far, against the database's total.
        if (progress.Step) progress.Step(done, total);
      }
    }
    range.shrink_to_fit();
    w.Finish();
    // A failed rename throws into the handler below, which removes the temporary file. SyncDir
    // then persists the new directory entry.
    if (ops.Rename(tmp, csvPath) != 0)
      throw HistoryError("msg_ErrorOnCloseFile", storage::ErrorText(storage::StorageErrc::FileRename, {tmp, csvPath}));
    ops.SyncDir(storage::FolderOf(csvPath));
  } catch (...) {
    ops.Remove(tmp);
    throw;
  }
}

}  // namespace kv90::history
