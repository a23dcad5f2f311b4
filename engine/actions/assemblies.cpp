// libmsi brings GLib: this file includes no Qt.
#include "engine/actions/assemblies.h"

#include <libmsi.h>

#include <filesystem>

#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/shell_folders.h"

namespace engine::actions {

namespace fs = std::filesystem;

namespace {

template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
};

// The first column (or the only one) of every row of a query.
std::optional<std::vector<std::string>> Column(LibmsiDatabase* db, const std::string& sql) {
  GError* err = nullptr;
  // The query is prepared on the open database; a null result means the SQL or its table was
  // rejected, and the error is freed before returning nullopt, so callers can tell "could not
  // read" from an empty vector for a query with no rows.
  GObjectPtr<LibmsiQuery> q{libmsi_query_new(db, sql.c_str(), &err)};
  if (!q.p) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  // Execution failure is also reported as nullopt, never as a partial list.
  if (!libmsi_query_execute(q.p, nullptr, &err)) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (;;) {
    // Rows are fetched until a null record, which means either the end or a fetch error; the error
    // is only freed after the loop, so a failing fetch shortens the list instead of failing the
    // call.
    GObjectPtr<LibmsiRecord> rec{libmsi_query_fetch(q.p, &err)};
    if (!rec.p) break;
    // Field 1 is the first column of the row; a null string is read as empty text.
    gchar* s = libmsi_record_get_string(rec.p, 1);
    std::string value = s ? s : "";
    g_free(s);
    // Each value is capped at 10240 bytes before it is kept.
    if (value.size() > 10240) value.resize(10240);
    out.push_back(std::move(value));
  }
  if (err) g_error_free(err);
  libmsi_query_close(q.p, nullptr);
  return out;
}

// Accepts only letters, digits, '_' and '.', and rejects empty text; PackageAssemblies relies on
// this to splice a component name between quotes in its SQL, since no quote can pass. Example:
// "Core.Lib_1" passes, "a'b" fails.
bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return true;
}

// Rejects empty text, "." and "..", and any path separator, drive colon or wildcard, so a name or
// version can only name a single folder under a cache root.
bool IsPlainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> PackageAssemblies(const std::string& hostPath) {
  GError* err = nullptr;
  // The package is opened read-only; the database reference is released by GObjectPtr on every
  // return.
  GObjectPtr<LibmsiDatabase> db{libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err)};
  if (!db.p) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  // Column keeps only the first field of each MsiAssembly row, which is the component key used in
  // the lookups below.
  const auto components = Column(db.p, "SELECT * FROM `MsiAssembly`");
  if (!components) return std::nullopt;
  std::vector<std::string> names, versions;
  for (const std::string& c : *components) {
    if (!IsIdentifier(c)) continue;  // identifiers never hold quotes
    const std::string where = "SELECT `Value` FROM `MsiAssemblyName` WHERE `Component_`='" + c + "' AND `Name`=";
    // Names and versions are collected into two separate lists; a lookup that fails adds nothing
    // to its list.
    if (auto n = Column(db.p, where + "'Name'")) names.insert(names.end(), n->begin(), n->end());
    if (auto v = Column(db.p, where + "'Version'")) versions.insert(versions.end(), v->begin(), v->end());
  }
  std::vector<std::pair<std::string, std::string>> out;
  // Pairing is by position only, so one component without a Version row makes the counts differ
  // and the result is an empty list, not nullopt. Example: 3 names and 2 versions give no pairs.
  if (names.size() != versions.size()) return out;  // the lists do not pair up: nothing to do
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], versions[i]);
  return out;
}

int RemoveFromAssemblyCache(const std::string& name, const std::string& version) {
  // Both texts are checked before any path is built, so a bad name never reaches the file system.
  if (!IsPlainName(name) || !IsPlainName(version)) return 87;
  machine::Machine& m = machine::Machine::Current();
  const std::string windows = machine::ShellFolderText(m.profile(), machine::csidl::kWindows);
  int result = 0;
  // Each of the four cache roots is searched in turn; a root without a folder for the name is
  // skipped.
  for (const char* cache : {"GAC_MSIL", "GAC_32", "GAC_64", "GAC"}) {
    // An empty host path means the Windows path has no mapping on this host, and that root is
    // skipped.
    const std::string folder = m.ToHost(windows + "\\assembly\\" + cache + "\\" + name);
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string entry = e.path().filename().string();
      if (!base::StartsText(version + "__", entry)) continue;
      std::error_code rm;
      fs::remove_all(e.path(), rm);
      // A failed removal sets the result to 1 and leaves it there, but the remaining folders and
      // roots are still processed.
      if (rm) result = 1;
    }
    // The name folder is removed once it is empty, so a fully removed assembly leaves no empty
    // folder behind.
    if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
  }
  return result;
}

}  // namespace engine::actions
