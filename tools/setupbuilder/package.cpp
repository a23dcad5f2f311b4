/*
 * Stamps an installer database with a source's product and revision codes and adds a hand-over
 * custom action, all within one transacted open. PreparePackage writes summary property 9 (which
 * its message calls the package code), updates the ProductCode property, inserts the CustomAction
 * and InstallExecuteSequence rows only when they are absent, and ORs 0x4000 into File attributes
 * that have no bit of 0x6000 set. Exec and Exists run parameterised SQL, Handle closes every
 * handle on scope exit, and Check turns any failing result into a BuildError. The commit comes
 * last, after every other step.
 */
#include "tools/setupbuilder/package.h"

#include "platform/machine/installer/msi.h"
#include "tools/setupbuilder/builder.h"

namespace setupbuilder {

namespace msi = machine::msi;

namespace {

// Closes its handle on scope exit, so returns and exceptions do not leak it; 0 means no handle.
struct Handle {
  msi::MsiHandle h = 0;
  ~Handle() {
    if (h) msi::MsiCloseHandle(h);
  }
};

void Check(unsigned r, const std::string& what, const std::string& path) {
  if (r != msi::kSuccess) throw BuildError("cannot prepare " + path + ": " + what + " (" + std::to_string(r) + ")");
}

// params bind to the ? markers in order, with record fields numbered from 1; returns the open's
// failure or the execute's result.
unsigned Exec(msi::MsiHandle db, const std::string& sql, const std::vector<std::string>& params) {
  Handle view;
  unsigned r = msi::MsiDatabaseOpenView(db, sql, view.h);
  if (r != msi::kSuccess) return r;
  Handle rec;
  rec.h = msi::MsiCreateRecord(static_cast<unsigned>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) msi::MsiRecordSetString(rec.h, static_cast<unsigned>(i + 1), params[i]);
  r = msi::MsiViewExecute(view.h, rec.h);
  msi::MsiViewClose(view.h);
  return r;
}

// Any failure to open or execute counts as not found, so the caller then attempts the insert,
// whose Check reports the error.
bool Exists(msi::MsiHandle db, const std::string& sql, const std::string& key) {
  Handle view;
  if (msi::MsiDatabaseOpenView(db, sql, view.h) != msi::kSuccess) return false;
  Handle rec;
  rec.h = msi::MsiCreateRecord(1);
  msi::MsiRecordSetString(rec.h, 1, key);
  if (msi::MsiViewExecute(view.h, rec.h) != msi::kSuccess) return false;
  Handle row;
  const bool found = msi::MsiViewFetch(view.h, row.h) == msi::kSuccess;
  msi::MsiViewClose(view.h);
  return found;
}

}  // namespace

void PreparePackage(const std::string& path, const std::string& productCode, const std::string& revisionCode) {
  // Both codes are required because both are written below.
  if (productCode.empty() || revisionCode.empty())
    throw BuildError("--prepare-msi needs ProductCode and RevisionCode in the source");
  Handle db;
  Check(msi::MsiOpenDatabase(path, msi::kDbOpenTransact, db.h), "not an installer database", path);
  {
    Handle summary;
    Check(msi::MsiGetSummaryInformation(db.h, 1, summary.h), "summary information", path);
    Check(msi::MsiSummaryInfoSetProperty(summary.h, 9, msi::kVtLpstr, 0, revisionCode), "package code", path);
    Check(msi::MsiSummaryInfoPersist(summary.h), "summary information", path);
  }
  Check(Exec(db.h, "UPDATE `Property` SET `Value` = ? WHERE `Property` = 'ProductCode'", {productCode}), "ProductCode",
        path);
  if (!Exists(db.h, "SELECT `Action` FROM `CustomAction` WHERE `Action` = ?", msi::kHandOverEntry))
    Check(Exec(db.h, "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES (?, 1, ?, ?)",
               {msi::kHandOverEntry, msi::kHandOverDll, msi::kHandOverEntry}),
          "hand-over action", path);
  if (!Exists(db.h, "SELECT `Action` FROM `InstallExecuteSequence` WHERE `Action` = ?", msi::kHandOverEntry))
    Check(Exec(db.h, "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES (?, 750)",
               {msi::kHandOverEntry}),
          "hand-over sequence", path);
  {
    Handle view;
    Check(msi::MsiDatabaseOpenView(db.h, "SELECT `Attributes` FROM `File`", view.h), "File table", path);
    Check(msi::MsiViewExecute(view.h), "File table", path);
    for (;;) {
      Handle row;
      const unsigned r = msi::MsiViewFetch(view.h, row.h);
      if (r == msi::kNoMoreItems) break;
      Check(r, "File table", path);
      int a = msi::MsiRecordGetInteger(row.h, 1);
      // A null Attributes value reads as 0, so the OR below leaves 0x4000 alone.
      if (a == msi::kMsiNullInteger) a = 0;
      if (a & 0x6000) continue;  // says itself whether it is compressed
      msi::MsiRecordSetInteger(row.h, 1, a | 0x4000);
      // The fetched row is written back through the same view.
      Check(msi::MsiViewModify(view.h, msi::kModifyUpdate, row.h), "file attributes", path);
    }
    msi::MsiViewClose(view.h);
  }
  // Commit is reached only when every Check above has passed.
  Check(msi::MsiDatabaseCommit(db.h), "commit", path);
}

}  // namespace setupbuilder
