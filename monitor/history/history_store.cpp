// Listing and naming databases, and the graph settings blocks of a ".rdc".
#include "monitor/history/history_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "monitor/graph/graph_model.h"
#include "monitor/history/csv_format.h"
#include "monitor/history/history_internal.h"
#include "monitor/storage/errors.h"
#include "monitor/storage/frx_database.h"
#include "monitor/storage/records.h"
#include "platform/base/datetime.h"

namespace kv90::history {

namespace fs = std::filesystem;

// Only a trailing, case-matching ".dat" is cut before `ext` is appended. So "d/20121203_000.dat"
// with ".rdc" gives "d/20121203_000.rdc", but "d/x.DAT" gives "d/x.DAT.rdc".
std::string CompanionPath(const std::string& datPath, const char* ext) {
  std::string p = datPath;
  if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".dat") == 0) p.resize(p.size() - 4);
  return p + ext;
}

namespace {

// Names of the entries of `dir` that satisfy `want`, sorted; empty when the
// folder cannot be read (it vanished or is not readable).
template <class Pred>
std::vector<std::string> SortedEntries(const std::string& dir, Pred want) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened leaves `ec` set, so the loop never runs and the result is
  // empty. An error while advancing ends the loop but keeps and sorts the names already gathered.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Each entry gets its own error code, so an entry whose type cannot be read is skipped without
    // ending the listing.
    std::error_code ec2;
    if (want(*it, ec2) && !ec2) names.push_back(it->path().filename().string());
  }
  // This is plain byte order. With the yyyymmdd folders and yyyymmdd_nnn.dat names that
  // NewDatabasePath makes, it is also oldest-first order.
  std::sort(names.begin(), names.end());
  return names;
}

// Every failure marks the entry Damaged with a Problem text and still returns Name, Folder and
// Path, so the list can show it. DeviceCount comes from the first two bytes of the ".rdc", read
// before the database itself is opened.
DatabaseEntry Describe(const std::string& folder, const std::string& name, const std::string& path,
                       storage::FileOps& ops) {
  DatabaseEntry e;
  e.Name = name;
  e.Folder = folder;
  e.Path = path;
  const std::string rdc = CompanionPath(path, ".rdc");
  try {
    if (!ops.Exists(rdc)) {
      e.Damaged = true;
      e.Problem = "the configuration file " + rdc + " is missing";
      return e;
    }
    storage::File f(ops, rdc, storage::File::Read);
    std::uint8_t b[2];
    if (f.ReadAt(0, b, 2) != 2) {
      e.Damaged = true;
      e.Problem = "the configuration file " + rdc + " is too short";
      return e;
    }
    e.DeviceCount = le::GetU16(b);
    TFRXDatabase db(ops);
    // A nonzero result means the database did not open, and its LastError text becomes the entry's
    // problem.
    if (db.Open(path, -10, false) != 0) {
      e.Damaged = true;
      e.Problem = db.LastError();
      return e;
    }
    // RecordCount sums every SearchData entry's Count. The span takes the first entry's FirstTime
    // and the last entry's LastTime, and with no entries both stay 0.
    for (const auto& s : db.SearchData()) e.RecordCount += s.Count;
    if (!db.SearchData().empty()) {
      e.FirstTime = db.SearchData().front().FirstTime;
      e.LastTime = db.SearchData().back().LastTime;
    }
    db.Close();
  } catch (const std::exception& ex) {
    e.Damaged = true;
    e.Problem = ex.what();
  }
  return e;
}

}  // namespace

// Folders and files are found through std::filesystem, while existence checks and reads go through
// `ops`. data.dat sits directly in `dataFolder`, and the folder scan looks only into subfolders,
// so data.dat is never listed twice.
std::vector<DatabaseEntry> ListDatabases(const std::string& dataFolder, storage::FileOps& ops) {
  std::vector<DatabaseEntry> out;
  // The on-line database (Data/data.dat) comes first, so the records being
  // taken can be browsed like the archives; it is opened read-only like them.
  const std::string online = dataFolder + "/data.dat";
  if (ops.Exists(online)) out.push_back(Describe("", "data.dat", online, ops));
  const auto folders = SortedEntries(dataFolder, [](const fs::directory_entry& d, std::error_code& ec) {
    return d.is_directory(ec);
  });
  for (const auto& folder : folders) {
    const std::string dir = dataFolder + "/" + folder;
    const auto names = SortedEntries(dir, [](const fs::directory_entry& d, std::error_code& ec) {
      const std::string n = d.path().filename().string();
      // The name must be longer than ".dat", end in it exactly, and be a regular file, so a folder
      // named "x.dat" is skipped.
      return n.size() > 4 && n.compare(n.size() - 4, 4, ".dat") == 0 && d.is_regular_file(ec);
    });
    for (const auto& name : names) {
      const std::string path = dir + "/" + name;
      if (!ops.Exists(path)) continue;  // gone since the folder was read
      out.push_back(Describe(folder, name, path, ops));
    }
  }
  return out;
}

std::string NewDatabasePath(const std::string& dataFolder, double now, storage::FileOps& ops) {
  // The modulo keeps each field within its printed width so the text always fits `day`; for
  // example, 3 December 2012 gives "20121203".
  const base::DateParts d = base::DecodeDate(now);
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", d.year % 10000, d.month % 100, d.day % 100);
  const std::string dir = dataFolder + "/" + day;
  // Numbers are tried from 000 upward, so a number freed by a deleted database is reused first.
  // The day's folder is only named here, not created.
  for (int n = 0; n < 1000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03d.dat", day, n);
    const std::string path = dir + "/" + name;
    // A name is free only when none of the three files is there (a damaged
    // leftover is never overwritten).
    if (!ops.Exists(path) && !ops.Exists(CompanionPath(path, ".sch")) && !ops.Exists(CompanionPath(path, ".rdc")))
      return path;
  }
  throw HistoryError("msg_ErrorOnImportFromCSV", "all 1000 database names of " + std::string(day) + " are taken");
}

std::string DatabaseNameText(const LoggerConfig& cfg, const CsvOptions& options) {
  // A code page name that ParseCodePage does not know falls back to Windows1250 instead of
  // failing.
  const auto cp = ParseCodePage(options.CodePage);
  return SingleByteToUtf8(DevNameBytes(cfg.DevName), cp.value_or(CodePage::Windows1250));
}

// ---- graph settings blocks -----------------------------------------------------------

std::size_t SettingsBlockLength(std::string_view bytes, std::string& error) {
  // The settings are parsed into a scratch object that is discarded; only the count of bytes
  // consumed is returned, and 0 signals failure.
  graph::TGraphSettingsData d;
  std::size_t used = 0;
  const graph::SettingsError e = graph::ReadGraphSettingsPrefix(bytes, d, used);
  if (e != graph::SettingsError::None) {
    error = graph::SettingsErrorText(e);
    return 0;
  }
  return used;
}

// With deviceCount 3 and blocks {A, "", B}, the flags become 1, 0, 1 and thirteen zeros, followed
// by A then B. Indexes at or past 16, deviceCount or blocks.size() are written as absent.
std::string EncodeSettingsTail(const GraphSettingsBlocks& blocks, int deviceCount, const char* key) {
  std::string flags(16, '\0'), body;
  for (int n = 0; n < 16 && n < deviceCount; ++n) {
    if (static_cast<std::size_t>(n) >= blocks.size() || blocks[static_cast<std::size_t>(n)].empty()) continue;
    const std::string& b = blocks[static_cast<std::size_t>(n)];
    std::string error;
    const std::size_t len = SettingsBlockLength(b, error);
    if (len == 0) throw HistoryError(key, "graph settings of device " + std::to_string(n + 1) + ": " + error);
    // A block must parse to exactly its own length. The reader finds each block's end only by
    // parsing, so trailing bytes would be taken as the start of the next device's block.
    if (len != b.size())
      throw HistoryError(key, "graph settings of device " + std::to_string(n + 1) + ": bytes after the settings");
    flags[static_cast<std::size_t>(n)] = 1;
    body += b;
  }
  return flags + body;
}

// The file holds a header of kLoggerConfigHeaderSize bytes and 10 bytes per device (2 devices end
// the table at header + 20). After that come optionally 16 flag bytes and the flagged blocks back
// to back in device order.
GraphSettingsBlocks ReadGraphSettingsBlocks(const std::string& rdcPath, storage::FileOps& ops) {
  const char* key = "msg_ErrorOnRdCfgFileForOffLineGraphWith";
  std::string bytes;
  try {
    bytes = storage::ReadWholeFile(ops, rdcPath);
  } catch (const std::exception& e) {
    throw HistoryError(key, e.what());
  }
  if (bytes.size() < static_cast<std::size_t>(kLoggerConfigHeaderSize))
    throw HistoryError(key, rdcPath + ": the configuration is cut short");
  const int count = le::GetU16(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  if (count > kMaxDevices) throw HistoryError(key, rdcPath + ": " + std::to_string(count) + " devices");
  const std::size_t tableEnd = static_cast<std::size_t>(kLoggerConfigHeaderSize + 10 * count);
  if (bytes.size() < tableEnd) throw HistoryError(key, rdcPath + ": the device table is cut short");
  GraphSettingsBlocks out(16);
  if (bytes.size() == tableEnd) return out;  // no settings stored yet
  if (bytes.size() < tableEnd + 16) throw HistoryError(key, rdcPath + ": the settings flags are cut short");
  std::size_t at = tableEnd + 16;
  // All 16 flags are read whatever the device count, and only 0 and 1 are accepted. Bytes after
  // the last flagged block are not checked.
  for (int n = 0; n < 16; ++n) {
    const char flag = bytes[tableEnd + static_cast<std::size_t>(n)];
    if (flag == 0) continue;
    if (flag != 1) throw HistoryError(key, rdcPath + ": bad settings flag of device " + std::to_string(n + 1));
    std::string error;
    // No block length is stored, so each block's extent is found by parsing from `at`, which then
    // moves past it.
    const std::size_t len = SettingsBlockLength(std::string_view(bytes).substr(at), error);
    if (len == 0) throw HistoryError(key, rdcPath + ", device " + std::to_string(n + 1) + ": " + error);
    out[static_cast<std::size_t>(n)] = bytes.substr(at, len);
    at += len;
  }
  return out;
}

// The header and device table are kept byte for byte, and old flags and blocks are dropped. The
// new tail is built and checked before the file is replaced, so a bad block throws with the file
// untouched.
void WriteGraphSettingsBlocks(const std::string& rdcPath, const GraphSettingsBlocks& blocks, storage::FileOps& ops) {
  const char* key = "msg_ErrorOnUpdatingCfgForOffLineGraphInRDCFile";
  try {
    std::string bytes = storage::ReadWholeFile(ops, rdcPath);
    if (bytes.size() < static_cast<std::size_t>(kLoggerConfigHeaderSize))
      throw HistoryError(key, rdcPath + ": the configuration is cut short");
    const int count = le::GetU16(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    const std::size_t tableEnd = static_cast<std::size_t>(kLoggerConfigHeaderSize + 10 * count);
    if (count > kMaxDevices || bytes.size() < tableEnd)
      throw HistoryError(key, rdcPath + ": the device table is damaged");
    bytes.resize(tableEnd);
    bytes += EncodeSettingsTail(blocks, count, key);
    storage::ReplaceFileAtomic(ops, rdcPath, bytes);
  } catch (const HistoryError&) {
    throw;
  } catch (const std::exception& e) {
    throw HistoryError(key, e.what());
  }
}

void RemoveDatabaseFiles(const std::string& datPath, storage::FileOps& ops) {
  // Each path is removed only when it exists, so a partly present database is removed without
  // tripping over missing files.
  for (const char* ext : {".dat", ".sch", ".rdc", ".rdc.tmp", ".sch.tmp"}) {
    const std::string p = CompanionPath(datPath, ext);
    if (ops.Exists(p)) ops.Remove(p);
  }
}

}  // namespace kv90::history
