// The history view's data work, free of widgets: the list of databases on
// disk, names for new databases, CSV export and import, import of the
// logger's memory, and the graph settings a database's ".rdc" carries
// after its device table.
//
// Every operation that can fail throws HistoryError with the key of the
// message the view shows (section "Messages" of the language file) and the
// argument it is formatted with; the view formats and reports it.  Long
// operations take a Progress; they stop when Cancelled() answers true.
// A failed or cancelled import leaves no database behind; a failed or
// cancelled export leaves no file behind (it writes a temporary file and
// renames it on success).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/comm/logger_config.h"
#include "monitor/storage/file_ops.h"

namespace kv90::history {

struct HistoryError : std::runtime_error {
  HistoryError(std::string key, std::string argument)
      : std::runtime_error(key + ": " + argument), Key(std::move(key)), Argument(std::move(argument)) {}
  std::string Key;       // e.g. "msg_ErrorOnImportFromCSV"
  std::string Argument;  // the text the message is formatted with
};

struct Progress {
  // (done, total) in the operation's own unit (records, lines or bytes).
  std::function<void(std::int64_t done, std::int64_t total)> Step;
  std::function<bool()> Cancelled;
  // A status text with its key and argument (e.g. "msg_ImportRdRecord" and
  // the running line count), for the status line.
  std::function<void(const std::string& key, const std::string& argument)> Status;
};

// One database of <dataFolder>/<folder>/<name>.dat.
struct DatabaseEntry {
  std::string Name;    // file name, e.g. "20121203_000.dat"
  std::string Folder;  // folder name under Data, e.g. "20121203"
  std::string Path;    // host path of the ".dat"
  double FirstTime = 0, LastTime = 0;  // TDateTime of the first and last record
  int DeviceCount = 0;
  std::int64_t RecordCount = 0;
  // A database that cannot be shown (missing ".rdc", unreadable files):
  // listed with its problem, never deleted.
  bool Damaged = false;
  std::string Problem;
};

// The on-line database `dataFolder`/data.dat (Folder empty) when present,
// then every "*.dat" in every folder of `dataFolder` in folder then name
// order; all opened read-only.  A folder that vanishes while listed is
// skipped.
std::vector<DatabaseEntry> ListDatabases(const std::string& dataFolder,
                                         storage::FileOps& ops = storage::FileOps::Real());

// <dataFolder>/yyyymmdd/yyyymmdd_nnn.dat with the first free nnn for the
// day of `now` (TDateTime).  Throws HistoryError when all 1000 exist.
std::string NewDatabasePath(const std::string& dataFolder, double now,
                            storage::FileOps& ops = storage::FileOps::Real());

// Options of the CSV text: its single-byte code page ("windows-1250" by
// default); an import that starts with a UTF-8 byte-order mark is read as
// UTF-8 whatever this says.
struct CsvOptions {
  std::string CodePage = "windows-1250";
};

// The database name (DevName) as UTF-8 text, its bytes read in the code
// page of `options` (the export writes them unchanged).
std::string DatabaseNameText(const LoggerConfig& cfg, const CsvOptions& options = {});

// Writes the whole database at `dbPath` (its ".rdc" beside it) to `csvPath`.
// Progress counts records; a cancelled export returns normally, leaving
// `csvPath` as it was.
void ExportCsv(const std::string& dbPath, const std::string& csvPath, const CsvOptions& options,
               const Progress& progress, storage::FileOps& ops = storage::FileOps::Real());

struct ImportResult {
  std::string DatabasePath;  // the new ".dat"
  LoggerConfig Config;       // as written into its ".rdc"
  std::int64_t Records = 0;
  // Lines skipped as unreadable, with their 1-based line numbers (the
  // first kMaxSkippedListed of them; SkippedCount counts them all).
  std::vector<std::int64_t> SkippedLines;
  std::int64_t SkippedCount = 0;
  static constexpr std::size_t kMaxSkippedListed = 1000;
  // The import stopped because Progress::Cancelled answered true; nothing
  // was left on disk and DatabasePath is empty.
  bool Cancelled = false;
};

// Graph settings to append to a new ".rdc": for device n (0..15) the bytes of
// its settings file, or empty when it has none.  All empty gives 16 zero flags.
using GraphSettingsBlocks = std::vector<std::string>;

// Imports `csvPath` into a new database at `newDbPath` (refused when any
// of its files exists).  Lines that cannot be read are skipped and listed;
// a file without any readable data line is an error.  Progress counts
// bytes of the file.
ImportResult ImportCsv(const std::string& csvPath, const std::string& newDbPath, const CsvOptions& options,
                       const GraphSettingsBlocks& settings, const Progress& progress,
                       storage::FileOps& ops = storage::FileOps::Real());

// Imports lines read from the logger's memory (each with its 6-byte time
// stamp; the first with 6 more bytes before it) taken with `config` into a
// new database at `newDbPath`, `intervalMinutes` apart.  No lines: nothing
// is done and the result's DatabasePath is empty.  Lines whose time stamp
// is not a date, or that are too short, are skipped and listed (1-based
// index).  Progress counts lines.
ImportResult ImportLoggerLines(const std::vector<std::string>& lines, const LoggerConfig& config,
                               int intervalMinutes, const std::string& newDbPath,
                               const GraphSettingsBlocks& settings, const Progress& progress,
                               storage::FileOps& ops = storage::FileOps::Real());

// The graph settings blocks the ".rdc" at `rdcPath` carries (16 entries,
// empty where the flag is 0).
GraphSettingsBlocks ReadGraphSettingsBlocks(const std::string& rdcPath,
                                            storage::FileOps& ops = storage::FileOps::Real());
// Rewrites the ".rdc" with its device table followed by `blocks` (the
// entries at or past the device count are written as absent).
void WriteGraphSettingsBlocks(const std::string& rdcPath, const GraphSettingsBlocks& blocks,
                              storage::FileOps& ops = storage::FileOps::Real());

}  // namespace kv90::history
