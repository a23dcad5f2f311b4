/*
 * Edits an installer package in place without ever leaving it half-changed. Each public function
 * opens an EditSession on a copy of the package, runs helper edits on the Property table, the
 * summary information, component attributes, shortcut rows or ProgId rows, and commits; only the
 * commit moves the copy over the package. Every function returns an empty string on success or a
 * message built by Failed. RenewComponents always runs first and in a session of its own, guarded
 * by requests.componentsRenewed. requests.databaseProperties is cleared only after a successful
 * commit.
 */
#include "engine/installer/database_edits.h"

#include <filesystem>
#include <utility>

#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"

namespace engine::installer {

namespace msi = machine::msi;

namespace {

// A handle closed on every path.
class Handle {
 public:
  Handle() = default;
  explicit Handle(msi::MsiHandle h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset() {
    if (h_) msi::MsiCloseHandle(h_);
    h_ = 0;
  }
  // Closes any handle already held before handing out the slot, so an API call that writes a new
  // handle into it cannot leak the old one; callers also assign to it directly, as Execute does
  // with MsiCreateRecord.
  msi::MsiHandle& Out() {
    Reset();
    return h_;
  }
  // Yields 0 while empty; Execute relies on this to run a view with no parameter record.
  msi::MsiHandle get() const { return h_; }

 private:
  msi::MsiHandle h_ = 0;
};

// One edit: the package is copied, the copy opened and changed, and only a
// commit puts it in the package's place.  An edit that fails (or a database
// closed without commit) leaves the package as it was.
class EditSession {
 public:
  // A leftover ".edit" file is removed first; a missing package or a failed copy gives kOpenFailed
  // with no database open, otherwise the result is MsiOpenDatabase's code for the copy opened in
  // transact mode.
  explicit EditSession(const std::string& package) : package_(package), copy_(package + ".edit") {
    std::error_code ec;
    std::filesystem::remove(copy_, ec);
    if (!std::filesystem::is_regular_file(package, ec) ||
        !std::filesystem::copy_file(package, copy_, std::filesystem::copy_options::overwrite_existing, ec)) {
      result_ = msi::kOpenFailed;
      return;
    }
    result_ = msi::MsiOpenDatabase(copy_, msi::kDbOpenTransact, db_.Out());
  }
  // The database is closed before the copy is removed; after a successful Commit the rename has
  // already moved the copy, and after a failure this removal discards every uncommitted edit.
  ~EditSession() {
    db_.Reset();
    std::error_code ec;
    std::filesystem::remove(copy_, ec);
  }
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;
  unsigned OpenResult() const { return result_; }
  msi::MsiHandle db() const { return db_.get(); }
  // The handle is closed before the rename so the copy is no longer held open; a failed rename
  // maps to kFunctionFailed and leaves the package as it was.
  unsigned Commit() {
    unsigned r = msi::MsiDatabaseCommit(db_.get());
    db_.Reset();
    if (r != msi::kSuccess) return r;
    std::error_code ec;
    std::filesystem::rename(copy_, package_, ec);
    return ec ? msi::kFunctionFailed : msi::kSuccess;
  }

 private:
  std::string package_, copy_;
  Handle db_;
  unsigned result_ = msi::kSuccess;
};

// When ResultText has nothing for the code, the message ends in "error " and the number; otherwise
// it ends in the text with the number in brackets.
std::string Failed(const std::string& edit, const std::string& package, unsigned code) {
  std::string text = msi::ResultText(code);
  return "Installer database edit failed (" + edit + ") in " + package + ": " +
         (text.empty() ? "error " + std::to_string(code) : text + " (" + std::to_string(code) + ")");
}

// One statement with its parameters bound in order.
unsigned Execute(msi::MsiHandle db, const std::string& sql, const std::vector<std::string>& params) {
  Handle view;
  unsigned r = msi::MsiDatabaseOpenView(db, sql, view.Out());
  if (r != msi::kSuccess) return r;
  Handle record;
  if (!params.empty()) {
    record.Out() = msi::MsiCreateRecord(static_cast<unsigned>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i)
      msi::MsiRecordSetString(record.get(), static_cast<unsigned>(i + 1), params[i]);
  }
  r = msi::MsiViewExecute(view.get(), record.get());
  msi::MsiViewClose(view.get());
  return r;
}

// Any failure to open or run the query counts as "absent", which sends PropertiesIn to INSERT,
// whose own error is then reported.
bool RowExists(msi::MsiHandle db, const std::string& name) {
  Handle view;
  if (msi::MsiDatabaseOpenView(db, "SELECT `Property` FROM `Property` WHERE `Property` = ?", view.Out()) !=
      msi::kSuccess)
    return false;
  Handle params(msi::MsiCreateRecord(1));
  msi::MsiRecordSetString(params.get(), 1, name);
  if (msi::MsiViewExecute(view.get(), params.get()) != msi::kSuccess) return false;
  Handle row;
  const bool found = msi::MsiViewFetch(view.get(), row.Out()) == msi::kSuccess;
  msi::MsiViewClose(view.get());
  return found;
}

// Every row of a one-column SELECT rewritten by `change` (false: leave it).
template <typename Change>
unsigned UpdateRows(msi::MsiHandle db, const std::string& sql, Change change) {
  Handle view;
  unsigned r = msi::MsiDatabaseOpenView(db, sql, view.Out());
  if (r != msi::kSuccess) return r;
  r = msi::MsiViewExecute(view.get());
  if (r != msi::kSuccess) return r;
  for (;;) {
    Handle row;
    r = msi::MsiViewFetch(view.get(), row.Out());
    if (r == msi::kNoMoreItems) break;
    if (r != msi::kSuccess) return r;
    if (!change(row.get())) continue;
    r = msi::MsiViewModify(view.get(), msi::kModifyUpdate, row.get());
    if (r != msi::kSuccess) return r;
  }
  msi::MsiViewClose(view.get());
  return msi::kSuccess;
}

// The string goes in as an LPSTR property and is then persisted, which is what carries the change
// into the open database before its commit.
unsigned SetSummaryText(msi::MsiHandle db, unsigned property, const std::string& text) {
  Handle summary;
  unsigned r = msi::MsiGetSummaryInformation(db, 1, summary.Out());
  if (r != msi::kSuccess) return r;
  r = msi::MsiSummaryInfoSetProperty(summary.get(), property, msi::kVtLpstr, 0, text);
  if (r != msi::kSuccess) return r;
  return msi::MsiSummaryInfoPersist(summary.get());
}

}  // namespace

// Turns $NEWLINE$ into CRLF, then every apostrophe into $QUOTE$; for example "it's$NEWLINE$ok"
// becomes "it$QUOTE$s", CR LF, "ok".
std::string PropertyValueForDatabase(const std::string& value) {
  return base::ReplaceAll(base::ReplaceText(value, "$NEWLINE$", "\r\n"), "'", "$QUOTE$");
}

namespace {

// Component identifiers renewed once per run for a further instance (a
// session of its own: it happens once, before the other edits).
std::string RenewComponents(const std::string& package, InstallerRequests& requests) {
  // The flag is set only after a successful commit, so a failed renewal is tried again on the next
  // call, and a successful one is never repeated.
  if (!requests.transformPending || requests.componentsRenewed) return {};
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for new component identifiers", package, r);
  // Every row is changed, so every ComponentId receives a fresh GUID from base::NewGuid.
  r = UpdateRows(db.db(), "SELECT `ComponentId` FROM `Component`", [](msi::MsiHandle row) {
    msi::MsiRecordSetString(row, 1, base::NewGuid());
    return true;
  });
  if (r == msi::kSuccess) r = db.Commit();
  if (r != msi::kSuccess) return Failed("new component identifiers", package, r);
  requests.componentsRenewed = true;
  return {};
}

// Works inside the caller's session and commits nothing; the caller decides whether these writes
// reach the package.
std::string PropertiesIn(msi::MsiHandle db, const std::string& package, const InstallerRequests& requests,
                         const std::string& productCode, const std::string& revisionCode) {
  unsigned r = msi::kSuccess;
  // The identity of a further instance follows whenever the transform is
  // pending, also when no property was collected.
  if (requests.transformPending) {
    // Summary property 9, reported as the package code, takes revisionCode; the ProductCode row
    // then takes productCode.
    r = SetSummaryText(db, 9, revisionCode);
    if (r != msi::kSuccess) return Failed("package code", package, r);
    r = Execute(db, "UPDATE `Property` SET `Value` = ? WHERE `Property` = 'ProductCode'", {productCode});
    if (r != msi::kSuccess) return Failed("ProductCode", package, r);
  }
  // Each value is converted by PropertyValueForDatabase before use, and an empty name stops the
  // whole edit with kInvalidParameter.
  for (const auto& [name, raw] : requests.databaseProperties) {
    const std::string value = PropertyValueForDatabase(raw);
    if (name.empty()) return Failed("property with an empty name", package, msi::kInvalidParameter);
    // Insert a new row; a row that exists is updated.  The table holds no
    // empty values: an empty value (a run-time value left empty, such as a
    // shortcut without arguments) leaves the property unset, as the
    // installer reads an empty property anyway.
    if (value.empty())
      r = RowExists(db, name) ? Execute(db, "DELETE FROM `Property` WHERE `Property` = ?", {name}) : msi::kSuccess;
    else if (RowExists(db, name))
      r = Execute(db, "UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {value, name});
    else
      r = Execute(db, "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {name, value});
    // The first failing property stops the loop; earlier writes stay uncommitted and are discarded
    // with the session's copy.
    if (r != msi::kSuccess) return Failed("property " + name, package, r);
  }
  return {};
}

// `changed` tells whether anything was written.
std::string PlatformIn(msi::MsiHandle db, const std::string& package, const std::string& target, bool& changed) {
  changed = false;
  std::string wanted = "Intel";
  if (base::SameText(target, "x64")) wanted = "x64";
  else if (base::SameText(target, "ia64")) wanted = "Intel64";
  const bool is64 = wanted != "Intel";
  std::string templ;
  unsigned r;
  {
    Handle summary;
    r = msi::MsiGetSummaryInformation(db, 1, summary.Out());
    unsigned type = 0;
    int ignored = 0;
    if (r == msi::kSuccess) r = msi::MsiSummaryInfoGetProperty(summary.get(), 7, type, ignored, templ);
    if (r != msi::kSuccess) return Failed("platform template", package, r);
  }
  // The template is split at its first ';': "Intel;list" gives the platform "Intel" and the
  // languages "list"; without a ';' the languages are empty, and a rewrite leaves "wanted;" with
  // nothing after it.
  const std::size_t semi = templ.find(';');
  const std::string platform = templ.substr(0, semi);
  const std::string languages = semi == std::string::npos ? std::string() : templ.substr(semi + 1);
  // A matching platform writes nothing and leaves changed false, which lets SetPlatform skip the
  // commit.
  if (platform == wanted) return {};
  changed = true;
  r = SetSummaryText(db, 7, wanted + ";" + languages);
  if (r != msi::kSuccess) return Failed("platform template", package, r);
  // Sets bit 0x100 on each component for a 64-bit target and clears it otherwise, reading a null
  // value as 0; for example 0x4 becomes 0x104 for x64. Rows that already match are not written
  // back.
  r = UpdateRows(db, "SELECT `Attributes` FROM `Component`", [is64](msi::MsiHandle row) {
    int a = msi::MsiRecordGetInteger(row, 1);
    if (a == msi::kMsiNullInteger) a = 0;
    const int next = is64 ? (a | 0x100) : (a & ~0x100);
    if (next == a) return false;
    msi::MsiRecordSetInteger(row, 1, next);
    return true;
  });
  if (r != msi::kSuccess) return Failed("64-bit component attribute", package, r);
  return {};
}

// Summary property 15 is set to the integer 8 (VT_I4) and persisted inside the caller's session.
std::string WordCountIn(msi::MsiHandle db, const std::string& package) {
  Handle summary;
  unsigned r = msi::MsiGetSummaryInformation(db, 1, summary.Out());
  if (r == msi::kSuccess) r = msi::MsiSummaryInfoSetProperty(summary.get(), 15, msi::kVtI4, 8, {});
  if (r == msi::kSuccess) r = msi::MsiSummaryInfoPersist(summary.get());
  return r == msi::kSuccess ? std::string() : Failed("word count", package, r);
}

}  // namespace

// The properties stay in requests when any step fails, so a later call can write them again; with
// nothing collected and no transform pending, no session is opened.
std::string WriteProperties(const std::string& package, InstallerRequests& requests, const std::string& productCode,
                            const std::string& revisionCode) {
  if (std::string failed = RenewComponents(package, requests); !failed.empty()) return failed;
  if (requests.databaseProperties.empty() && !requests.transformPending) return {};
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for properties", package, r);
  if (std::string failed = PropertiesIn(db.db(), package, requests, productCode, revisionCode); !failed.empty())
    return failed;
  r = db.Commit();
  if (r != msi::kSuccess) return Failed("commit of the properties", package, r);
  requests.databaseProperties.clear();
  return {};
}

// When the platform already matches, no commit happens and the session's destructor discards the
// copy, so the package file is left untouched.
std::string SetPlatform(const std::string& package, const std::string& target) {
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for the platform", package, r);
  bool changed = false;
  if (std::string failed = PlatformIn(db.db(), package, target, changed); !failed.empty()) return failed;
  if (!changed) return {};
  r = db.Commit();
  if (r != msi::kSuccess) return Failed("commit of the platform", package, r);
  return {};
}

std::string SetWordCount(const std::string& package) {
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for the word count", package, r);
  if (std::string failed = WordCountIn(db.db(), package); !failed.empty()) return failed;
  r = db.Commit();
  return r == msi::kSuccess ? std::string() : Failed("word count", package, r);
}

// Properties, platform and word count go into one session with a single commit. Unlike
// WriteProperties, the platform and word count are applied even when no property was requested.
// afterProperties runs before anything is committed, so a later failure leaves the package
// unchanged even though the callback has run.
std::string ApplyEdits(const std::string& package, InstallerRequests& requests, const std::string& productCode,
                       const std::string& revisionCode, const std::string& platform,
                       const std::function<void()>& afterProperties) {
  if (std::string failed = RenewComponents(package, requests); !failed.empty()) return failed;
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for properties", package, r);
  if (std::string failed = PropertiesIn(db.db(), package, requests, productCode, revisionCode); !failed.empty())
    return failed;
  if (afterProperties) afterProperties();
  bool changed = false;
  if (std::string failed = PlatformIn(db.db(), package, platform, changed); !failed.empty()) return failed;
  if (std::string failed = WordCountIn(db.db(), package); !failed.empty()) return failed;
  r = db.Commit();
  if (r != msi::kSuccess) return Failed("commit of the properties, platform and word count", package, r);
  requests.databaseProperties.clear();
  return {};
}

namespace {

// For each text, every statement runs with two parameters: the name or the description, chosen by
// the flag, then the key. The first error stops the edit, and nothing is committed.
std::string WriteTexts(const std::string& package, const std::vector<InstallerRequests::Text>& texts,
                       const std::string& what, const std::vector<std::pair<std::string, bool>>& statements) {
  if (texts.empty()) return {};
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for the " + what, package, r);
  for (const auto& t : texts)
    for (const auto& [sql, useName] : statements) {
      r = Execute(db.db(), sql, {useName ? t.name : t.description, t.key});
      if (r != msi::kSuccess) return Failed(what + " of " + t.key, package, r);
    }
  r = db.Commit();
  return r == msi::kSuccess ? std::string() : Failed("commit of the " + what, package, r);
}

}  // namespace

// Each shortcut row whose Directory_ equals the key gets the text's name as its Name and its
// description as its Description.
std::string WriteShortcutTexts(const std::string& package, const std::vector<InstallerRequests::Text>& texts) {
  return WriteTexts(package, texts, "shortcut texts",
                    {{"UPDATE `Shortcut` SET `Name` = ? WHERE `Directory_` = ?", true},
                     {"UPDATE `Shortcut` SET `Description` = ? WHERE `Directory_` = ?", false}});
}

namespace {

// Looks the name up in the database's _Tables catalogue; any query failure reads as "no such
// table".
bool TableExists(msi::MsiHandle db, const std::string& table) {
  Handle view;
  if (msi::MsiDatabaseOpenView(db, "SELECT `Name` FROM `_Tables` WHERE `Name` = ?", view.Out()) != msi::kSuccess)
    return false;
  Handle params(msi::MsiCreateRecord(1));
  msi::MsiRecordSetString(params.get(), 1, table);
  if (msi::MsiViewExecute(view.get(), params.get()) != msi::kSuccess) return false;
  Handle row;
  const bool found = msi::MsiViewFetch(view.get(), row.Out()) == msi::kSuccess;
  msi::MsiViewClose(view.get());
  return found;
}

// Renames a ProgId row.  Its name is the table's key, which the database
// cannot update in place: the row is read, deleted and inserted under the
// new name; extensions that name it follow.
unsigned RenameProgId(msi::MsiHandle db, const std::string& from, const std::string& to) {
  // An unchanged name needs no rewrite, which also keeps the delete-then-insert below from running
  // when it is not needed.
  if (from == to) return msi::kSuccess;
  Handle view;
  unsigned r = msi::MsiDatabaseOpenView(
      db, "SELECT `ProgId_Parent`, `Class_`, `Description`, `Icon_`, `IconIndex` FROM `ProgId` WHERE `ProgId` = ?",
      view.Out());
  if (r != msi::kSuccess) return r;
  Handle key(msi::MsiCreateRecord(1));
  msi::MsiRecordSetString(key.get(), 1, from);
  if ((r = msi::MsiViewExecute(view.get(), key.get())) != msi::kSuccess) return r;
  Handle row;
  r = msi::MsiViewFetch(view.get(), row.Out());
  msi::MsiViewClose(view.get());
  if (r == msi::kNoMoreItems) return msi::kSuccess;  // no such file type: nothing to rename
  if (r != msi::kSuccess) return r;
  // Field 1 holds the new name; fields 2–5 take read fields 1–4 only when they are not null, so
  // null columns stay null, and IconIndex is copied as an integer into field 6.
  Handle insert(msi::MsiCreateRecord(6));
  msi::MsiRecordSetString(insert.get(), 1, to);
  for (unsigned f = 1; f <= 4; ++f) {
    std::string text;
    msi::MsiRecordGetString(row.get(), f, text);
    if (!msi::MsiRecordIsNull(row.get(), f)) msi::MsiRecordSetString(insert.get(), f + 1, text);
  }
  if (!msi::MsiRecordIsNull(row.get(), 5)) msi::MsiRecordSetInteger(insert.get(), 6, msi::MsiRecordGetInteger(row.get(), 5));
  // The delete follows the copy into `insert`, so the old values survive the loss of their row.
  if ((r = Execute(db, "DELETE FROM `ProgId` WHERE `ProgId` = ?", {from})) != msi::kSuccess) return r;
  Handle iv;
  if ((r = msi::MsiDatabaseOpenView(db,
                                    "INSERT INTO `ProgId` (`ProgId`, `ProgId_Parent`, `Class_`, `Description`, "
                                    "`Icon_`, `IconIndex`) VALUES (?, ?, ?, ?, ?, ?)",
                                    iv.Out())) != msi::kSuccess)
    return r;
  r = msi::MsiViewExecute(iv.get(), insert.get());
  msi::MsiViewClose(iv.get());
  if (r != msi::kSuccess) return r;
  // Packages without an Extension table skip this step, and r keeps the insert's success.
  if (TableExists(db, "Extension"))
    r = Execute(db, "UPDATE `Extension` SET `ProgId_` = ? WHERE `ProgId_` = ?", {to, from});
  return r;
}

}  // namespace

// The description is written under the old key first; RenameProgId then copies it with the rest of
// the row to the new name.
std::string WriteFileTypeTexts(const std::string& package, const std::vector<InstallerRequests::Text>& texts) {
  if (texts.empty()) return {};
  EditSession db(package);
  unsigned r = db.OpenResult();
  if (r != msi::kSuccess) return Failed("open for the file-type texts", package, r);
  for (const auto& t : texts) {
    r = Execute(db.db(), "UPDATE `ProgId` SET `Description` = ? WHERE `ProgId` = ?", {t.description, t.key});
    if (r == msi::kSuccess) r = RenameProgId(db.db(), t.key, t.name);
    if (r != msi::kSuccess) return Failed("file-type texts of " + t.key, package, r);
  }
  r = db.Commit();
  return r == msi::kSuccess ? std::string() : Failed("commit of the file-type texts", package, r);
}

}  // namespace engine::installer
