/*
 * Backs up one FRX database (a data file plus its index) into a backup file and restores it from
 * there. Settings are read from the ini file at construction, and a timer calls OnCheckTimer,
 * which runs Backup once the interval in days has passed. Backup appends the bytes of the records
 * to the backup file, either all of them (full) or those after the previous entry (differential),
 * and appends a log entry that holds their offsets and the index segments. Restore picks a chain
 * of entries and passes it to RestoreFrom. RestoreFrom copies the byte ranges into replacement
 * files, checks them, writes an index and commits both files at once. The wait_ flag rejects a
 * backup or restore while another one runs.
 */
#include "monitor/storage/db_manager.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "monitor/storage/date_parse.h"
#include "monitor/storage/errors.h"
#include "monitor/storage/frx_database.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"

namespace kv90 {

using storage::File;
using storage::StorageErrc;
using storage::StorageError;
using storage::TBackupLogEntry;

namespace {

constexpr const char* kSection = "DB_Manager";
// Upper bound for one copy pass; CopyBytes and RestoreFrom round it down to whole records.
constexpr std::size_t kPassBytes = 512000;

// Only a dot after the last '/' counts as an extension: "dir/backup.bak" gives "dir/backup", while
// "a.b/c" is returned unchanged.
std::string WithoutExtension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The format that ParseLastBackup reads back.
std::string FormatLastBackup(base::TDateTime t) { return base::DateToStr(t) + "-" + base::TimeToStr(t); }

// The stored text is the date, "-", the time; the date itself may hold
// "-" (a date separator), so every "-" is tried as the split.
bool ParseLastBackup(const std::string& text, base::TDateTime& out) {
  const auto& fs = base::DefaultFormatSettings();
  for (std::size_t pos = text.find('-'); pos != std::string::npos; pos = text.find('-', pos + 1)) {
    base::TDateTime d = 0, t = 0;
    if (storage::ParseDateTimeText(text.substr(0, pos), fs.shortDateFormat, fs, d) &&
        storage::ParseDateTimeText(text.substr(pos + 1), fs.longTimeFormat, fs, t)) {
      // A date-time is a day count with the time of day as its fraction, so the two parsed parts
      // add up.
      out = d + t;
      return true;
    }
  }
  return false;
}

// Clears a flag on every way out of a scope.
struct FlagGuard {
  bool& flag;
  // Sets the flag on entry; the destructor clears it even when an exception leaves the scope, so
  // wait_ never stays set after a failure.
  explicit FlagGuard(bool& f) : flag(f) { flag = true; }
  ~FlagGuard() { flag = false; }
};

// Copies `bytes` bytes from `src` at `from` to `dst` at `to` in passes.
void CopyBytes(File& src, std::int64_t from, File& dst, std::int64_t to, std::int64_t bytes, std::int64_t recSize,
               std::vector<std::uint8_t>& buf) {
  // A pass holds whole records: with rs = 1000 it is 512 records (512000 bytes), and a record
  // larger than kPassBytes gives one record per pass.
  const std::int64_t pass = std::max<std::int64_t>(1, static_cast<std::int64_t>(kPassBytes) / recSize) * recSize;
  // The buffer is never larger than the bytes to copy, and it is at least 1 byte.
  buf.resize(static_cast<std::size_t>(std::min(pass, std::max<std::int64_t>(bytes, 1))));
  for (std::int64_t done = 0; done < bytes;) {
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), bytes - done);
    if (src.ReadAt(from + done, buf.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n))
      throw StorageError(StorageErrc::BackupRangeBad, {src.Path()});
    dst.WriteAt(to + done, buf.data(), static_cast<std::size_t>(n));
    done += n;
  }
}

}  // namespace

// The clock defaults to base::Now and the timer defaults to a new TCheckTimer. ops must outlive
// this object. The timer is disabled before its handler is bound, and LoadBackupSettings then
// enables it through SetBackupInterval when the interval is positive.
TDB_Manager::TDB_Manager(std::string settingsFile, std::string programFolder, int channels, std::string databasePath,
                         std::unique_ptr<TCheckTimer> timer, storage::FileOps& ops,
                         std::function<base::TDateTime()> clock)
    : Clock(clock ? std::move(clock) : [] { return base::Now(); }),
      ops_(ops),
      settingsFile_(std::move(settingsFile)),
      programFolder_(std::move(programFolder)),
      dbPath_(std::move(databasePath)),
      channels_(channels),
      timer_(timer ? std::move(timer) : std::make_unique<TCheckTimer>()) {
  timer_->SetEnabled(false);
  timer_->OnTimer = [this] { OnCheckTimer(); };
  LoadBackupSettings();
}

void TDB_Manager::SetBackupFileName(const std::string& path) {
  backupFileName_ = path;
  // The log sits beside the backup: "backup.bak" gives "backup.log".
  logFileName_ = WithoutExtension(path) + ".log";
}

void TDB_Manager::SetBackupInterval(int days) {
  // A negative interval counts as 0, and 0 disables the timer.
  interval_ = std::max(days, 0);
  timer_->SetEnabled(interval_ > 0);
}

void TDB_Manager::LoadBackupSettings() {
  base::TIniFile ini(settingsFile_);
  SetBackupFileName(ini.ReadString(kSection, "BackupFileName", programFolder_ + "/DBBackup/backup.bak"));
  const long long type = ini.ReadInteger(kSection, "BackupType", -1);
  // 0 is Full, 1 is Differential, and any other value, including the default -1 when the key is
  // missing, is Stamped.
  type_ = type == 0 ? TDBManBackupType::Full : type == 1 ? TDBManBackupType::Differential : TDBManBackupType::Stamped;
  // The interval is clamped to 0..36500 days before it is narrowed to int.
  SetBackupInterval(static_cast<int>(std::clamp<long long>(ini.ReadInteger(kSection, "BackupInterval", 0), 0, 36500)));
  const std::string last = ini.ReadString(kSection, "LastBackupDateTime", "");
  // A missing or unreadable time becomes now and is stored, so the first automatic backup comes
  // one full interval after the first start.
  if (last.empty() || last == "-1" || !ParseLastBackup(last, lastBackup_)) {
    lastBackup_ = Clock();
    ini.WriteString(kSection, "LastBackupDateTime", FormatLastBackup(lastBackup_));
  }
  // Entries are cleared here; Backup reads them from the log each time.
  entries_.clear();
  wait_ = false;
}

void TDB_Manager::SaveBackupSettings() {
  base::TIniFile ini(settingsFile_);
  ini.WriteString(kSection, "BackupFileName", backupFileName_);
  // Stamped is stored as -1, the value that LoadBackupSettings maps back to Stamped.
  // LastBackupDateTime is written only by LoadBackupSettings and Backup.
  ini.WriteInteger(kSection, "BackupType", type_ == TDBManBackupType::Stamped ? -1 : static_cast<int>(type_));
  ini.WriteInteger(kSection, "BackupInterval", interval_);
}

std::string TDB_Manager::BackupFolder() const { return storage::FolderOf(backupFileName_); }

// "_yyyy_MM_dd-hh_mm_ss": date and time with "_" as their separators.
std::string TDB_Manager::Stamp(base::TDateTime now) const {
  base::TFormatSettings fs = base::DefaultFormatSettings();
  fs.dateSeparator = '_';
  fs.timeSeparator = '_';
  // The date format's '/' and the time format's ':' take the separators set above, so 2021-03-01
  // 10:05:07 gives "_2021_03_01-10_05_07".
  return "_" + base::FormatDateTime("yyyy/MM/dd", now, fs) + "-" + base::FormatDateTime("hh:mm:ss", now, fs);
}

std::string TDB_Manager::StampedBackupName(base::TDateTime now) const {
  // The last four characters are kept as the extension: "backup.bak" gives
  // "backup_2021_03_01-10_05_07.bak". A name shorter than four characters gets no extension.
  const std::string tail = backupFileName_.size() >= 4 ? backupFileName_.substr(backupFileName_.size() - 4) : "";
  return WithoutExtension(backupFileName_) + Stamp(now) + tail;
}

std::string TDB_Manager::StampedLogName(base::TDateTime now) const {
  return WithoutExtension(logFileName_) + Stamp(now) + ".log";
}

void TDB_Manager::Backup(const void* sender) {
  // A backup or restore already running makes this throw at once, without touching any file.
  if (wait_) throw StorageError(StorageErrc::Busy);
  const base::TDateTime now = Clock();
  const bool stamped = type_ == TDBManBackupType::Stamped;
  const std::string bak = stamped ? StampedBackupName(now) : backupFileName_;
  const std::string log = stamped ? StampedLogName(now) : logFileName_;
  storage::MakeFolders(storage::FolderOf(bak));
  {
    FlagGuard busy(wait_);
    // A backup file that is new gets a new empty log, so an old log never describes bytes of a
    // different file.
    if (!ops_.Exists(bak)) {
      File(ops_, bak, File::CreateTruncate).Close();
      File(ops_, log, File::CreateTruncate).Close();
    }
    entries_ = storage::ReadBackupLog(ops_, log);

    // A read-only open gives the records the index counts, repaired in
    // memory if a crash left the files torn.
    TFRXDatabase db(ops_);
    if (db.Open(dbPath_, channels_, false) != 0) throw StorageError(StorageErrc::FileOpen, {dbPath_, db.LastError()});
    const std::int64_t rs = RecordSize(db.DatabaseDataValuesCount());
    std::int32_t first = 0;
    std::int32_t kind = 0;
    // A differential continues the previous entry only when it covers the same database: the same
    // first segment time, the same channel count and no fewer records than before. Otherwise kind
    // stays 0 and the copy is full from record 0.
    if (type_ == TDBManBackupType::Differential && !entries_.empty()) {
      const TBackupLogEntry& prev = entries_.back();
      const bool sameDatabase = !prev.Segments.empty() && db.SearchCount() > 0 &&
                                prev.Segments[0].FirstTime == db.SearchData()[0].FirstTime &&
                                prev.Channels == db.DatabaseDataValuesCount() &&
                                prev.LastRecord + 1 <= db.RecordCount();
      if (sameDatabase) {
        kind = 1;
        first = prev.LastRecord + 1;
      }
    }
    // An empty database gives last = -1, and a differential with no new records gives first = last
    // + 1. In both cases bytes is 0, yet an entry is still logged.
    const auto last = static_cast<std::int32_t>(db.RecordCount() - 1);

    File out(ops_, bak, File::ReadWrite);
    const std::int64_t start = out.Size();
    const std::int64_t bytes = (static_cast<std::int64_t>(last) - first + 1) * rs;
    // Log offsets are 32-bit, so the backup file may not grow past INT32_MAX bytes; EFBIG is
    // reported through ThrowSys.
    if (start + bytes > std::numeric_limits<std::int32_t>::max()) {
      errno = EFBIG;
      storage::ThrowSys(StorageErrc::FileWrite, {bak});
    }
    if (bytes > 0) {
      File data(ops_, dbPath_, File::Read);
      std::vector<std::uint8_t> buf;
      CopyBytes(data, first * rs, out, start, bytes, rs, buf);
    }
    // The copied bytes are synced before the log names them, so no entry points at data that is
    // not on disk.
    out.Sync();
    out.Close();

    TBackupLogEntry e;
    e.Number = entries_.empty() ? 1 : entries_.back().Number + 1;
    e.Kind = kind;
    e.Channels = db.DatabaseDataValuesCount();
    // The segments are kept so that RestoreFrom can rebuild the index, gaps included.
    e.Segments = db.SearchData();
    e.FirstRecord = first;
    e.LastRecord = last;
    e.StartOffset = static_cast<std::int32_t>(start);
    e.EndOffset = static_cast<std::int32_t>(start + bytes);
    e.Text = std::to_string(e.Number) + " > " + base::DateToStr(now) + " " + base::TimeToStr(now) + " - " +
             (kind ? texts_.DifferentialBackup : texts_.FullBackup);
    // Appended after the whole entries read above: a torn tail is overwritten.
    std::int64_t at = 0;
    // The new entry goes where the last whole entry read ends, measured by encoding those entries
    // again.
    for (const auto& old : entries_) at += static_cast<std::int64_t>(storage::EncodeLogEntry(old).size());
    const std::string bytesOfEntry = storage::EncodeLogEntry(e);
    File logFile(ops_, log, File::ReadWrite);
    logFile.WriteAt(at, bytesOfEntry.data(), bytesOfEntry.size());
    // The truncate drops any torn bytes left after the new entry.
    logFile.Truncate(at + static_cast<std::int64_t>(bytesOfEntry.size()));
    logFile.Sync();
    logFile.Close();
    entries_.push_back(std::move(e));

    // The time of the last backup moves only once the backup is on disk, so
    // that a failed automatic backup is tried again at the next check.
    lastBackup_ = now;
    base::TIniFile ini(settingsFile_);
    ini.WriteString(kSection, "LastBackupDateTime", FormatLastBackup(now));
    // The sender is passed through: the timer for an automatic backup, the caller's pointer for a
    // manual one.
    if (OnAfterBackup) OnAfterBackup(sender);
  }
}

void TDB_Manager::OnCheckTimer() {
  // Times are in days: with lastBackup_ = 10.0 and interval_ = 7, the backup runs at the first
  // check after 17.0.
  if (interval_ <= 0 || wait_ || !(Clock() > lastBackup_ + interval_)) return;
  try {
    Backup(timer_.get());
  } catch (const StorageError& e) {
    // Errors are reported and not thrown out of the timer. lastBackup_ has not moved, so the next
    // check tries again.
    if (OnBackupError) OnBackupError(e.what());
  }
}

std::vector<std::string> TDB_Manager::FillRestorePoints() const {
  std::vector<std::string> out;
  if (type_ != TDBManBackupType::Stamped) {
    // Gives the entry texts, such as "3 > date time - Full backup"; Restore parses the number
    // before " > ".
    for (const auto& e : storage::ReadBackupLog(ops_, logFileName_)) out.push_back(e.Text);
    return out;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(BackupFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    // Every .log file in the backup folder, except names holding "DLog", with ".log" dropped. A
    // failing folder scan yields an empty list because the error code is only collected.
    if (!entry.is_regular_file(ec) || !base::EndsText(".log", name) || name.find("DLog") != std::string::npos) continue;
    out.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string TDB_Manager::FindInBackupFolder(const std::string& name) const {
  const std::string exact = BackupFolder() + "/" + name;
  // The exact name is tried first, then a case-insensitive match, so ".BAK" can find ".bak".
  // Returns an empty string when nothing matches.
  if (ops_.Exists(exact)) return exact;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(BackupFolder(), ec))
    if (base::SameText(entry.path().filename().string(), name)) return entry.path().string();
  return {};
}

bool TDB_Manager::Restore(const std::string& restorePoint, int& channels) {
  if (wait_) throw StorageError(StorageErrc::Busy);
  // Returns false, changing nothing, when no confirmation handler is set or the user declines.
  if (!OnConfirmRestore || !OnConfirmRestore(texts_.RestoreQuestion, texts_.Warning)) return false;
  FlagGuard busy(wait_);
  std::vector<TBackupLogEntry> chain;
  std::string bak;
  if (type_ == TDBManBackupType::Stamped) {
    bak = FindInBackupFolder(restorePoint + ".BAK");
    const std::string log = FindInBackupFolder(restorePoint + ".log");
    if (bak.empty() || log.empty()) throw StorageError(StorageErrc::BackupNotFound, {restorePoint});
    auto entries = storage::ReadBackupLog(ops_, log);
    if (entries.empty()) throw StorageError(StorageErrc::BackupLogDamaged, {log});
    // A stamped file holds one backup: only its log's last entry is used, and it must be full
    // (Kind 0).
    chain.push_back(entries.back());
    if (chain.back().Kind != 0) throw StorageError(StorageErrc::BackupRangeBad, {bak});
  } else {
    bak = backupFileName_;
    if (!ops_.Exists(bak)) throw StorageError(StorageErrc::BackupNotFound, {bak});
    const auto entries = storage::ReadBackupLog(ops_, logFileName_);
    // A text with no number before " > " matches no entry and ends in RestorePointUnknown.
    const auto number = base::ParseInt(restorePoint.substr(0, restorePoint.find(" > ")));
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const TBackupLogEntry& e) { return number && e.Number == *number; });
    if (it == entries.end()) throw StorageError(StorageErrc::RestorePointUnknown, {restorePoint});
    // A differential entry needs the full copy before it and every
    // differential in between.
    auto from = it;
    while (from != entries.begin() && from->Kind != 0) --from;
    if (from->Kind != 0) throw StorageError(StorageErrc::BackupRangeBad, {bak});
    // With entries 1 full, 2 and 3 differential, 4 full and 5 differential, choosing 3 gives the
    // chain 1, 2, 3. If the walk back reaches the first entry and it is still differential, the
    // restore stops with BackupRangeBad.
    chain.assign(from, it + 1);
  }
  RestoreFrom(bak, chain, chain.back(), channels);
  return true;
}

void TDB_Manager::RestoreFrom(const std::string& bak, const std::vector<TBackupLogEntry>& chain,
                              const TBackupLogEntry& last, int& channels) {
  // The channel count comes from the chosen entry, not from the current database.
  const int n = last.Channels;
  const std::int64_t rs = RecordSize(n);
  const std::string indexPath = TFRXDatabase::IndexPathFor(dbPath_);
  const std::string dataTmp = TFRXDatabase::ReplacementPath(dbPath_);
  const std::string indexTmp = TFRXDatabase::ReplacementPath(indexPath);
  auto bad = [&] { return StorageError(StorageErrc::BackupRangeBad, {bak}); };

  // The entry's segments must describe records in order up to LastRecord
  // (a repaired database may leave out damaged records between them).
  std::int64_t next = 0;
  for (const auto& s : last.Segments) {
    // Segments must be ascending and non-overlapping, and each Count must match its record span.
    if (s.FirstRecord < next || s.LastRecord < s.FirstRecord || s.Count != s.LastRecord - s.FirstRecord + 1) throw bad();
    next = static_cast<std::int64_t>(s.LastRecord) + 1;
  }
  if (next != static_cast<std::int64_t>(last.LastRecord) + 1) throw bad();

  try {
    storage::MakeFolders(storage::FolderOf(dbPath_));
    File src(ops_, bak, File::Read);
    const std::int64_t size = src.Size();
    File out(ops_, dataTmp, File::CreateTruncate);
    std::int64_t written = 0;
    std::vector<std::uint8_t> buf;
    for (const auto& e : chain) {
      const std::int64_t bytes = static_cast<std::int64_t>(e.EndOffset) - e.StartOffset;
      // Entries must join without gaps. With rs = 100, a full entry of records 0..9 spans 1000
      // bytes, so the next entry must start at FirstRecord 10 and hold whole records that end at
      // its LastRecord.
      if (e.Channels != n || e.EndOffset > size || bytes % rs != 0 || e.FirstRecord != written / rs ||
          (bytes > 0 && e.LastRecord != (written + bytes) / rs - 1))
        throw bad();
      CopyBytes(src, e.StartOffset, out, written, bytes, rs, buf);
      written += bytes;
    }
    if (written != (static_cast<std::int64_t>(last.LastRecord) + 1) * rs) throw bad();
    // Every counted record must be the one its position says.
    std::size_t seg = 0;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(rs));
    const std::int64_t perPass = std::max<std::int64_t>(1, static_cast<std::int64_t>(kPassBytes) / rs);
    buf.resize(static_cast<std::size_t>(perPass * rs));
    // Reads the replacement file back in passes; each record inside a segment must carry its own
    // position as its number and flag 1 in its last four bytes.
    for (std::int64_t k = 0; k * rs < written;) {
      const std::int64_t m = std::min<std::int64_t>(perPass, written / rs - k);
      if (out.ReadAt(k * rs, buf.data(), static_cast<std::size_t>(m * rs)) != static_cast<std::size_t>(m * rs)) throw bad();
      for (std::int64_t j = 0; j < m; ++j, ++k) {
        while (seg < last.Segments.size() && last.Segments[seg].LastRecord < k) ++seg;
        if (seg == last.Segments.size() || last.Segments[seg].FirstRecord > k) continue;  // left out of the index
        const std::uint8_t* r = buf.data() + j * rs;
        if (le::GetI32(r) != k || le::GetI32(r + rs - 4) != 1) throw bad();
      }
    }
    out.Sync();
    out.Close();

    // Same layout as the database index: two header bytes (taken from the entry), the channel
    // count, then the encoded segments.
    std::string index(kIndexHeaderSize + kSegmentSize * last.Segments.size(), '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(index.data());
    p[0] = static_cast<std::uint8_t>(last.Header[0]);
    p[1] = static_cast<std::uint8_t>(last.Header[1]);
    le::PutI32(p + 2, n);
    for (std::size_t i = 0; i < last.Segments.size(); ++i)
      EncodeSegment(last.Segments[i], p + kIndexHeaderSize + kSegmentSize * i);
    File idx(ops_, indexTmp, File::CreateTruncate);
    idx.WriteAt(0, index.data(), index.size());
    idx.Sync();
    idx.Close();
    // Renames the data and index replacement files over the database together, under a commit
    // marker.
    TFRXDatabase::CommitReplacement(ops_, dbPath_);
  } catch (...) {
    // Not committed: the replacement files go, the database stays.
    // Committed: the swap is finished now or by the next open.
    try {
      // Without a marker the replacement files are removed; with one the renames are completed.
      // Errors here are swallowed so that the original exception propagates.
      TFRXDatabase::FinishPendingReplacement(ops_, dbPath_);
    } catch (...) {
    }
    throw;
  }
  // The caller's and the manager's channel counts change only after a successful commit.
  channels = n;
  channels_ = n;
}

}  // namespace kv90
