// Database, view, record and summary-information handles over libmsi.
//
// One process-wide table maps handle numbers to libmsi objects under one
// mutex.  A view that selects from one table also fetches that table's
// primary keys behind the caller's columns, so a fetched record can be
// written back with kModifyUpdate as an UPDATE on those keys.
#include <libmsi.h>

#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"

namespace machine::msi {
namespace {

// Owns one GObject reference: the pointer constructor adopts the reference the caller already
// holds and takes no new one, a copy adds a reference, and the destructor drops it. Assignment
// takes the new reference before dropping the old one, so assigning a pointer to itself keeps the
// object alive. There is no move constructor, so a move is a copy followed by a release.
template <typename T>
struct GPtr {
  T* p = nullptr;
  GPtr() = default;
  explicit GPtr(T* q) : p(q) {}
  GPtr(const GPtr& o) : p(o.p) { if (p) g_object_ref(p); }
  GPtr& operator=(const GPtr& o) {
    if (o.p) g_object_ref(o.p);
    if (p) g_object_unref(p);
    p = o.p;
    return *this;
  }
  ~GPtr() { if (p) g_object_unref(p); }
};

// `direct` is set only for kDbOpenDirect. MsiCloseHandle then commits the database when the handle
// closes.
struct Database {
  GPtr<LibmsiDatabase> db;
  bool direct = false;
};
// A view keeps its own reference to the database, so it stays usable after the database handle is
// closed. `table` is non-empty only when the query was rewritten with the primary keys appended.
// Only such views can be updated through MsiViewModify.
struct View {
  GPtr<LibmsiDatabase> db;
  GPtr<LibmsiQuery> query;
  std::string sql;
  std::string table;                  // single table of a SELECT, else empty
  std::vector<std::string> columns;   // the caller's columns
  std::vector<std::string> keys;      // primary keys fetched after them
  // Indexed from 0 over every field of a fetched row, so index i describes record field i + 1.
  std::vector<bool> columnIsInt;      // of columns, then keys
};
struct Record {
  GPtr<LibmsiRecord> rec;
  // Set to the caller's column count for rows of a rewritten view. This hides the appended key
  // fields from MsiRecordGetFieldCount, but the other record getters still reach them.
  unsigned visible = 0;  // fields the caller sees (0: all)
};
struct Summary {
  GPtr<LibmsiSummaryInfo> si;
};
struct Package {
  std::string path;
  // Kept in the order they were set, duplicates included; every entry goes onto the command line.
  std::vector<std::pair<std::string, std::string>> properties;
  bool reboot = false;
};
using Object = std::variant<Database, View, Record, Summary, Package>;

// Guards g_handles and g_next. It is held only for lookups and copies, never across a libmsi call.
// A pointer returned by Get is valid only while the lock is held.
std::mutex g_mutex;
std::map<MsiHandle, Object> g_handles;
MsiHandle g_next = 1;

// Wraps past 0 to 1, so 0 is never handed out as a handle.
MsiHandle Add(Object o) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MsiHandle h = g_next++;
  if (g_next == 0) g_next = 1;
  g_handles.emplace(h, std::move(o));
  return h;
}

// The caller must hold g_mutex. Returns null both for an unknown handle and for a handle of
// another kind, so passing a record handle where a view is expected yields kInvalidHandle.
template <typename T>
T* Get(MsiHandle h) {
  auto it = g_handles.find(h);
  if (it == g_handles.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

// GLib calls expect the error slot to be null on entry, so it is freed and reset after every
// libmsi call that can fill it.
void Clear(GError*& e) {
  if (e) g_error_free(e);
  e = nullptr;
}

// Trims blanks, then strips one pair of backticks, e.g. " `Name` " becomes "Name".
std::string Unquote(std::string s) {
  s = base::Trim(s);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return s;
}

// "SELECT a, `b` FROM `T` [WHERE ...]": the table and the columns, or false.
bool ParseSelect(const std::string& sql, std::string& table, std::vector<std::string>& cols, std::size_t& fromPos) {
  // Keywords are searched in an upper-cased copy, and the positions found there are used on `sql`.
  // This relies on the upper-case copy having the same length.
  std::string up = base::UpperCase(sql);
  std::string trimmed = base::TrimLeft(up);
  if (!base::StartsText("SELECT ", trimmed)) return false;
  std::size_t sel = up.find("SELECT");
  fromPos = up.find(" FROM ");
  if (fromPos == std::string::npos) return false;
  // For "SELECT `Value`, Name FROM `Property` WHERE ..." the list is " `Value`, Name ", which
  // gives the columns {"Value", "Name"}.
  std::string list = sql.substr(sel + 6, fromPos - sel - 6);
  // Appending key columns would change which rows count as distinct, so DISTINCT queries get no
  // rewrite.
  if (base::UpperCase(list).find("DISTINCT") != std::string::npos) return false;
  for (const std::string& c : base::Split(list, ',')) cols.push_back(Unquote(c));
  std::size_t t = fromPos + 6;
  while (t < sql.size() && sql[t] == ' ') ++t;
  std::size_t e = t;
  // A backquoted table name runs up to and including its closing backtick.
  if (e < sql.size() && sql[e] == '`') {
    e = sql.find('`', t + 1);
    if (e == std::string::npos) return false;
    ++e;
  } else {
    while (e < sql.size() && sql[e] != ' ' && sql[e] != ',') ++e;
  }
  // A comma after the table name means a join, e.g. "FROM `A`, `B`", so there is no single table
  // to update.
  if (e < sql.size() && base::Trim(sql.substr(e)).rfind(",", 0) == 0) return false;  // a join
  table = Unquote(sql.substr(t, e - t));
  return !table.empty();
}

}  // namespace

// A read-only open passes no output path. Transact and direct modes both open transacted and write
// back to the same path; direct differs only by committing at close. On failure `out` stays 0.
unsigned MsiOpenDatabase(const std::string& path, int mode, MsiHandle& out) {
  out = 0;
  GError* e = nullptr;
  guint flags = mode == kDbOpenReadOnly ? LIBMSI_DB_FLAGS_READONLY : LIBMSI_DB_FLAGS_TRANSACT;
  LibmsiDatabase* db = libmsi_database_new(path.c_str(), flags, mode == kDbOpenReadOnly ? nullptr : path.c_str(), &e);
  if (!db) {
    Clear(e);
    return kOpenFailed;
  }
  Database d;
  d.db = GPtr<LibmsiDatabase>(db);
  d.direct = mode == kDbOpenDirect;
  out = Add(d);
  return kSuccess;
}

unsigned MsiDatabaseOpenView(MsiHandle dbh, const std::string& sql, MsiHandle& out) {
  out = 0;
  // The database reference is copied under the lock, so the database stays alive even if its
  // handle is closed while the view is built.
  GPtr<LibmsiDatabase> db;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Database* d = Get<Database>(dbh);
    if (!d) return kInvalidHandle;
    db = d->db;
  }
  View v;
  v.db = db;
  v.sql = sql;
  std::string effective = sql;
  std::size_t fromPos = 0;
  std::vector<std::string> cols;
  std::string table;
  // Example: "SELECT `Value` FROM `Property` WHERE ..." with primary key Property becomes "SELECT
  // `Value`, `Property` FROM `Property` WHERE ...".
  if (ParseSelect(sql, table, cols, fromPos)) {
    GError* e = nullptr;
    LibmsiRecord* pk = libmsi_database_get_primary_keys(db.p, table.c_str(), &e);
    Clear(e);
    // "SELECT *" already returns every column, so it is left unrewritten and its view cannot be
    // updated.
    bool star = cols.size() == 1 && cols[0] == "*";
    if (pk && !star) {
      std::string extra;
      for (guint i = 1; i <= libmsi_record_get_field_count(pk); ++i) {
        gchar* k = libmsi_record_get_string(pk, i);
        v.keys.push_back(k ? k : "");
        g_free(k);
        extra += ", `" + v.keys.back() + "`";
      }
      // The keys are inserted just before " FROM ", after the caller's last column.
      effective = sql.substr(0, fromPos) + extra + sql.substr(fromPos);
      v.table = table;
      v.columns = cols;
    }
    if (pk) g_object_unref(pk);
  }
  GError* e = nullptr;
  LibmsiQuery* q = libmsi_query_new(db.p, effective.c_str(), &e);
  // If the rewritten query fails to parse, the original text is tried again as a plain view with
  // no updates.
  if (!q && effective != sql) {  // the rewrite did not parse: plain view, no updates
    Clear(e);
    v.table.clear();
    v.keys.clear();
    q = libmsi_query_new(db.p, sql.c_str(), &e);
  }
  if (!q) {
    Clear(e);
    return kBadQuerySyntax;
  }
  v.query = GPtr<LibmsiQuery>(q);
  // Only rewritten views need the column types. A type whose text starts with i, I, j or J is
  // copied as an integer by MsiViewModify.
  if (!v.table.empty()) {
    LibmsiRecord* types = libmsi_query_get_column_info(q, LIBMSI_COL_INFO_TYPES, &e);
    Clear(e);
    if (types) {
      for (guint i = 1; i <= libmsi_record_get_field_count(types); ++i) {
        gchar* t = libmsi_record_get_string(types, i);
        v.columnIsInt.push_back(t && (t[0] == 'i' || t[0] == 'I' || t[0] == 'j' || t[0] == 'J'));
        g_free(t);
      }
      g_object_unref(types);
    }
  }
  out = Add(v);
  return kSuccess;
}

// A `params` of 0 executes with no parameter record. A nonzero handle that is not a record gives
// kInvalidHandle. Any libmsi failure is reported as kFunctionFailed.
unsigned MsiViewExecute(MsiHandle vh, MsiHandle params) {
  GPtr<LibmsiQuery> q;
  GPtr<LibmsiRecord> rec;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    View* v = Get<View>(vh);
    if (!v) return kInvalidHandle;
    q = v->query;
    if (params) {
      Record* r = Get<Record>(params);
      if (!r) return kInvalidHandle;
      rec = r->rec;
    }
  }
  GError* e = nullptr;
  bool ok = libmsi_query_execute(q.p, rec.p, &e);
  Clear(e);
  return ok ? kSuccess : kFunctionFailed;
}

// Each fetched row gets a new handle, which the caller must close.
unsigned MsiViewFetch(MsiHandle vh, MsiHandle& out) {
  out = 0;
  GPtr<LibmsiQuery> q;
  unsigned visible = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    View* v = Get<View>(vh);
    if (!v) return kInvalidHandle;
    q = v->query;
    if (!v->table.empty()) visible = static_cast<unsigned>(v->columns.size());
  }
  GError* e = nullptr;
  LibmsiRecord* r = libmsi_query_fetch(q.p, &e);
  // Computed before the error is cleared, so a fetch error is also reported as kNoMoreItems.
  bool noMore = !r;
  Clear(e);
  if (noMore) return kNoMoreItems;
  Record rec;
  rec.rec = GPtr<LibmsiRecord>(r);
  rec.visible = visible;
  out = Add(rec);
  return kSuccess;
}

// Only kModifyUpdate is supported. The view is copied under the lock, and its references keep the
// database alive for the UPDATE.
unsigned MsiViewModify(MsiHandle vh, int mode, MsiHandle rh) {
  if (mode != kModifyUpdate) return kFunctionFailed;
  View v;
  GPtr<LibmsiRecord> rec;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    View* pv = Get<View>(vh);
    Record* pr = Get<Record>(rh);
    if (!pv || !pr) return kInvalidHandle;
    v = *pv;
    rec = pr->rec;
  }
  if (v.table.empty() || v.keys.empty()) return kFunctionFailed;
  std::size_t n = v.columns.size(), k = v.keys.size();
  // The record must carry the caller's columns plus every key, e.g. one column and one key need at
  // least 2 fields.
  if (libmsi_record_get_field_count(rec.p) < n + k) return kFunctionFailed;
  // Builds, e.g., "UPDATE `Property` SET `Value` = ? WHERE `Property` = ?". The record's fields
  // (columns, then keys) line up with the markers in order.
  std::string sql = "UPDATE `" + v.table + "` SET ";
  for (std::size_t i = 0; i < n; ++i) sql += (i ? ", `" : "`") + v.columns[i] + "` = ?";
  sql += " WHERE ";
  for (std::size_t i = 0; i < k; ++i) sql += (i ? " AND `" : "`") + v.keys[i] + "` = ?";
  LibmsiRecord* params = libmsi_record_new(static_cast<guint>(n + k));
  // Null fields are skipped, so the matching parameter stays null. Fields with no known type are
  // copied as strings.
  for (guint i = 1; i <= n + k; ++i) {
    bool isInt = i - 1 < v.columnIsInt.size() && v.columnIsInt[i - 1];
    if (libmsi_record_is_null(rec.p, i)) continue;
    if (isInt) {
      libmsi_record_set_int(params, i, libmsi_record_get_int(rec.p, i));
    } else {
      gchar* s = libmsi_record_get_string(rec.p, i);
      libmsi_record_set_string(params, i, s ? s : "");
      g_free(s);
    }
  }
  GError* e = nullptr;
  LibmsiQuery* q = libmsi_query_new(v.db.p, sql.c_str(), &e);
  bool ok = false;
  // The temporary query is closed and released after running. The result depends only on whether
  // the execute call succeeded.
  if (q) {
    ok = libmsi_query_execute(q, params, &e);
    Clear(e);
    libmsi_query_close(q, &e);
    g_object_unref(q);
  }
  Clear(e);
  g_object_unref(params);
  return ok ? kSuccess : kFunctionFailed;
}

// Only the libmsi query is closed; the handle stays valid until MsiCloseHandle.
unsigned MsiViewClose(MsiHandle vh) {
  GPtr<LibmsiQuery> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    View* v = Get<View>(vh);
    if (!v) return kInvalidHandle;
    q = v->query;
  }
  GError* e = nullptr;
  libmsi_query_close(q.p, &e);
  Clear(e);
  return kSuccess;
}

unsigned MsiDatabaseCommit(MsiHandle dbh) {
  GPtr<LibmsiDatabase> db;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Database* d = Get<Database>(dbh);
    if (!d) return kInvalidHandle;
    db = d->db;
  }
  // Committing a read-only database is a successful no-op.
  if (libmsi_database_is_readonly(db.p)) return kSuccess;
  GError* e = nullptr;
  bool ok = libmsi_database_commit(db.p, &e);
  Clear(e);
  return ok ? kSuccess : kFunctionFailed;
}

// A new record shows all its fields (`visible` 0).
MsiHandle MsiCreateRecord(unsigned fields) {
  Record r;
  r.rec = GPtr<LibmsiRecord>(libmsi_record_new(fields));
  return Add(r);
}

namespace {
// Returns a referenced copy, so the caller can use the record after the lock is released. Returns
// an empty pointer for an unknown handle or a handle of another kind.
GPtr<LibmsiRecord> RecordOf(MsiHandle h, unsigned* visible = nullptr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Record* r = Get<Record>(h);
  if (!r) return {};
  if (visible) *visible = r->visible;
  return r->rec;
}
}  // namespace

unsigned MsiRecordGetFieldCount(MsiHandle h) {
  unsigned visible = 0;
  GPtr<LibmsiRecord> r = RecordOf(h, &visible);
  if (!r.p) return 0;
  return visible ? visible : libmsi_record_get_field_count(r.p);
}

// Reports true for an invalid handle and for a field past the end, as well as for a null field.
bool MsiRecordIsNull(MsiHandle h, unsigned field) {
  GPtr<LibmsiRecord> r = RecordOf(h);
  return !r.p || field > libmsi_record_get_field_count(r.p) || libmsi_record_is_null(r.p, field);
}

unsigned MsiRecordGetString(MsiHandle h, unsigned field, std::string& value) {
  value.clear();
  GPtr<LibmsiRecord> r = RecordOf(h);
  if (!r.p) return kInvalidHandle;
  // A field past the end gives kInvalidParameter; a null field gives an empty string with
  // kSuccess.
  if (field > libmsi_record_get_field_count(r.p)) return kInvalidParameter;
  if (libmsi_record_is_null(r.p, field)) return kSuccess;
  gchar* s = libmsi_record_get_string(r.p, field);
  if (s) value = s;
  g_free(s);
  return kSuccess;
}

unsigned MsiRecordSetString(MsiHandle h, unsigned field, const std::string& value) {
  GPtr<LibmsiRecord> r = RecordOf(h);
  if (!r.p) return kInvalidHandle;
  return libmsi_record_set_string(r.p, field, value.c_str()) ? kSuccess : kInvalidParameter;
}

int MsiRecordGetInteger(MsiHandle h, unsigned field) {
  GPtr<LibmsiRecord> r = RecordOf(h);
  if (!r.p || field > libmsi_record_get_field_count(r.p) || libmsi_record_is_null(r.p, field))
    return kMsiNullInteger;
  return libmsi_record_get_int(r.p, field);
}

unsigned MsiRecordSetInteger(MsiHandle h, unsigned field, int value) {
  GPtr<LibmsiRecord> r = RecordOf(h);
  if (!r.p) return kInvalidHandle;
  return libmsi_record_set_int(r.p, field, value) ? kSuccess : kInvalidParameter;
}

// `updateCount` is passed through to libmsi, which uses it to bound how many properties may be
// changed.
unsigned MsiGetSummaryInformation(MsiHandle dbh, unsigned updateCount, MsiHandle& out) {
  out = 0;
  GPtr<LibmsiDatabase> db;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Database* d = Get<Database>(dbh);
    if (!d) return kInvalidHandle;
    db = d->db;
  }
  GError* e = nullptr;
  LibmsiSummaryInfo* si = libmsi_summary_info_new(db.p, updateCount, &e);
  Clear(e);
  if (!si) return kFunctionFailed;
  Summary s;
  s.si = GPtr<LibmsiSummaryInfo>(si);
  out = Add(s);
  return kSuccess;
}

namespace {
GPtr<LibmsiSummaryInfo> SummaryOf(MsiHandle h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Summary* s = Get<Summary>(h);
  return s ? s->si : GPtr<LibmsiSummaryInfo>();
}
}  // namespace

unsigned MsiSummaryInfoGetProperty(MsiHandle h, unsigned prop, unsigned& type, int& intValue, std::string& text) {
  type = kVtEmpty;
  intValue = 0;
  text.clear();
  GPtr<LibmsiSummaryInfo> si = SummaryOf(h);
  if (!si.p) return kInvalidHandle;
  // Only property ids 0 to 19 are accepted.
  if (prop > 19) return kInvalidParameter;
  GError* e = nullptr;
  auto p = static_cast<LibmsiProperty>(prop);
  LibmsiPropertyType t = libmsi_summary_info_get_property_type(si.p, p, &e);
  Clear(e);
  // A filetime property reports only its type, with no value. An empty or unknown type leaves
  // kVtEmpty. Errors from reading a value are cleared after the switch, and the call still returns
  // kSuccess.
  switch (t) {
    case LIBMSI_PROPERTY_TYPE_INT:
      type = kVtI4;
      intValue = libmsi_summary_info_get_int(si.p, p, &e);
      break;
    case LIBMSI_PROPERTY_TYPE_STRING: {
      type = kVtLpstr;
      const gchar* s = libmsi_summary_info_get_string(si.p, p, &e);
      if (s) text = s;
      break;
    }
    case LIBMSI_PROPERTY_TYPE_FILETIME:
      type = kVtFiletime;
      break;
    default:
      break;
  }
  Clear(e);
  return kSuccess;
}

unsigned MsiSummaryInfoSetProperty(MsiHandle h, unsigned prop, unsigned type, int intValue, const std::string& text) {
  GPtr<LibmsiSummaryInfo> si = SummaryOf(h);
  if (!si.p) return kInvalidHandle;
  if (prop > 19) return kInvalidParameter;
  GError* e = nullptr;
  auto p = static_cast<LibmsiProperty>(prop);
  bool ok = false;
  // Only kVtI4 and kVtLpstr are written; any other type, filetime included, gives
  // kInvalidParameter.
  if (type == kVtI4)
    ok = libmsi_summary_info_set_int(si.p, p, intValue, &e);
  else if (type == kVtLpstr)
    ok = libmsi_summary_info_set_string(si.p, p, text.c_str(), &e);
  Clear(e);
  return ok ? kSuccess : kInvalidParameter;
}

unsigned MsiSummaryInfoPersist(MsiHandle h) {
  GPtr<LibmsiSummaryInfo> si = SummaryOf(h);
  if (!si.p) return kInvalidHandle;
  GError* e = nullptr;
  bool ok = libmsi_summary_info_persist(si.p, &e);
  Clear(e);
  return ok ? kSuccess : kFunctionFailed;
}

// The database is opened only to check that the file reads as a package, and is closed at once;
// the session keeps just the path.
unsigned MsiOpenPackage(const std::string& path, MsiHandle& out) {
  out = 0;
  MsiHandle db = 0;
  unsigned r = MsiOpenDatabase(path, kDbOpenReadOnly, db);
  if (r != kSuccess) return kInstallPackageOpenFailed;
  MsiCloseHandle(db);
  Package p;
  p.path = path;
  out = Add(p);
  return kSuccess;
}

unsigned MsiSetProperty(MsiHandle h, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Package* p = Get<Package>(h);
  if (!p) return kInvalidHandle;
  // An empty name is refused. A repeated name is appended again rather than replaced.
  if (name.empty()) return kInvalidParameter;
  p->properties.emplace_back(name, value);
  return kSuccess;
}

unsigned MsiDoAction(MsiHandle h, const std::string& action) {
  // The session is copied under the lock, so the lock is not held during the long installation.
  Package copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Package* p = Get<Package>(h);
    if (!p) return kInvalidHandle;
    copy = *p;
  }
  if (action != "INSTALL") return kFunctionFailed;
  // The properties as a command line: values quoted, quotes doubled.
  std::string cl;
  for (const auto& [name, value] : copy.properties) {
    std::string v = value;
    // One pair of surrounding quotes is stripped and inner quotes are doubled. For example, the
    // value say "hi" becomes NAME="say ""hi""", and "C:\x" becomes NAME="C:\x".
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    cl += name + "=\"" + base::ReplaceAll(v, "\"", "\"\"") + "\" ";
  }
  unsigned r = MsiInstallProduct(copy.path, cl);
  // Reboot results are remembered for MsiGetMode and reported to the caller as kSuccess.
  bool reboot = r == kSuccessRebootRequired || r == kSuccessRebootInitiated;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // If the handle was closed during the installation, nothing is recorded.
    if (Package* p = Get<Package>(h)) p->reboot = reboot;
  }
  return reboot ? kSuccess : r;
}

bool MsiGetMode(MsiHandle h, int mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Package* p = Get<Package>(h);
  // True only for the two reboot modes, and only after an MsiDoAction run that asked for a reboot.
  return p && (mode == kRunModeRebootAtEnd || mode == kRunModeRebootNow) && p->reboot;
}

// Works for any handle kind. The entry is removed under the lock, and its libmsi objects are
// released after the lock is dropped.
unsigned MsiCloseHandle(MsiHandle h) {
  Object o;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) return kInvalidHandle;
    o = std::move(it->second);
    g_handles.erase(it);
  }
  if (Database* d = std::get_if<Database>(&o)) {
    // A direct-mode database commits its changes at close; a failed commit is ignored.
    if (d->direct && d->db.p && !libmsi_database_is_readonly(d->db.p)) {
      GError* e = nullptr;
      libmsi_database_commit(d->db.p, &e);
      Clear(e);
    }
  }
  return kSuccess;  // the libmsi objects go with `o`
}

}  // namespace machine::msi
