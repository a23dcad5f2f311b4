// CSV export: the database streamed range by range into a temporary file
// beside the target, renamed over it once complete.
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

constexpr std::int32_t kRecordsPerRead = 4096;
constexpr std::size_t kWritePiece = 256 * 1024;

bool Cancelled(const Progress& p) { return p.Cancelled && p.Cancelled(); }

// The output file; every failure is a HistoryError with the step's key.
class CsvWriter {
 public:
  CsvWriter(storage::FileOps& ops, const std::string& path) : ops_(ops), path_(path) {
    try {
      file_ = std::make_unique<storage::File>(ops, path, storage::File::CreateTruncate);
    } catch (const std::exception& e) {
      throw HistoryError("msg_FileIsInUseByOtherApplication", e.what());
    }
  }
  void Flush(const char* key) {
    if (buf_.empty()) return;
    try {
      file_->WriteAt(offset_, buf_.data(), buf_.size());
    } catch (const std::exception& e) {
      throw HistoryError(key, e.what());
    }
    offset_ += static_cast<std::int64_t>(buf_.size());
    buf_.clear();
  }
  void Finish() {
    Flush("msg_ErrorOnWriteDiskFull");
    try {
      file_->Sync();
      file_->Close();
    } catch (const std::exception& e) {
      throw HistoryError("msg_ErrorOnCloseFile", e.what());
    }
  }
  std::string& Buffer() { return buf_; }

 private:
  storage::FileOps& ops_;
  std::string path_;
  std::unique_ptr<storage::File> file_;
  std::string buf_;
  std::int64_t offset_ = 0;
};

}  // namespace

void ExportCsv(const std::string& dbPath, const std::string& csvPath, const CsvOptions& options,
               const Progress& progress, storage::FileOps& ops) {
  if (csvPath.empty() || csvPath.back() == '/' || std::filesystem::is_directory(csvPath))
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

  std::vector<int> formats;  // per channel
  for (int d = 0; d < cfg.DeviceCount; ++d)
    for (int c = 0; c < ChannelCount(cfg.Devices[static_cast<std::size_t>(d)]); ++c)
      formats.push_back(cfg.Devices[static_cast<std::size_t>(d)].Format);

  try {
    storage::MakeFolders(storage::FolderOf(csvPath));
  } catch (const std::exception& e) {
    throw HistoryError("msg_ExportFileNameIsNotValid", e.what());
  }
  const std::string tmp = csvPath + ".tmp";
  if (progress.Status) progress.Status("msg_ExportDataToFile", csvPath);
  try {
    CsvWriter w(ops, tmp);
    std::string& out = w.Buffer();
    out.reserve(kWritePiece + 64 * 1024);
    out += DevNameBytes(cfg.DevName);
    out += "\r\r";
    out += CsvHeaderLine(cfg);
    out += '\r';
    w.Flush("msg_FileIsInUseByOtherApplication");

    const std::int64_t total = db.RecordCount();
    std::int64_t done = 0;
    const TBooleanArray all(static_cast<std::size_t>(channels), true);
    TFileDataRange range;
    for (const TSearchData& seg : db.SearchData()) {
      for (std::int32_t from = seg.FirstRecord; from <= seg.LastRecord; from += kRecordsPerRead) {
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
          AppendCsvDateTime(out, range.Head(i).Time);
          const auto values = range.Values(i);
          for (std::size_t c = 0; c < values.size(); ++c) {
            out += "; ";
            AppendCsvValue(out, values[c], formats[c]);
          }
          out += '\r';
          if (out.size() >= kWritePiece) w.Flush("msg_ErrorOnWriteDiskFull");
        }
        done += static_cast<std::int64_t>(range.size());
        if (progress.Step) progress.Step(done, total);
      }
    }
    range.shrink_to_fit();
    w.Finish();
    if (ops.Rename(tmp, csvPath) != 0)
      throw HistoryError("msg_ErrorOnCloseFile", storage::ErrorText(storage::StorageErrc::FileRename, {tmp, csvPath}));
    ops.SyncDir(storage::FolderOf(csvPath));
  } catch (...) {
    ops.Remove(tmp);
    throw;
  }
}

}  // namespace kv90::history
