/*
 * Builds installer transforms and patches from an old and a new package. CreateTransform loads
 * both database models and writes their difference. CreatePatch also compares the files in both
 * packages' cabinets to decide which files the patch carries. It derives a view of the target in
 * which unchanged File rows keep the base's sequence and the base's Media table is kept, then a
 * second model that adds a Media row for the patch cabinet and a PatchPackage row. The transforms
 * base to view and view to patched, plus the new cabinet, go to WritePatch.
 */
#include "tools/msipatch/patch_builder.h"

#include <gio/gio.h>
#include <libgcab.h>
#include <libmsi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/machine/installer/transform.h"

namespace msipatch {
namespace {

using machine::msi::DbField;
using machine::msi::DbModel;
using machine::msi::DbTable;

// Owns the GError that a GLib call fills through &e and frees it when the scope ends. Text() gives
// a fallback when nothing was set.
struct ErrorSlot {
  GError* e = nullptr;
  ~ErrorSlot() {
    if (e) g_error_free(e);
  }
  std::string Text() const { return e && e->message ? e->message : "unknown error"; }
};

// Holds one GObject reference and drops it at scope end; copying is deleted, so each reference is
// dropped once. Assigning p directly hands over a reference the caller already holds.
template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* q = nullptr) : p(q) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// A temporary folder, removed with everything in it.
struct TempFolder {
  std::string path;
  // When creation fails, path stays empty; callers check for that, and the destructor then removes
  // nothing.
  TempFolder() {
    GError* e = nullptr;
    gchar* p = g_dir_make_tmp("msipatch-XXXXXX", &e);
    if (p) path = p;
    g_free(p);
    if (e) g_error_free(e);
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

// Every file of the package's cabinets by its name in the cabinet (the File
// key): embedded ("#name", a stream of the package) or beside the package.
bool ReadPackageFiles(const std::string& msiPath, const DbModel& model, std::map<std::string, std::string>& files,
                      std::string& error) {
  // A package without a Media table has no files, which counts as success with an empty map.
  auto media = model.tables.find("Media");
  if (media == model.tables.end()) return true;  // no files
  int cabCol = media->second.Column("Cabinet");
  ErrorSlot err;
  Ref<LibmsiDatabase> db(libmsi_database_new(msiPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.e));
  if (!db.p) {
    error = "The package " + msiPath + " cannot be opened: " + err.Text();
    return false;
  }
  for (const auto& row : media->second.rows) {
    // Rows are skipped when the table has no Cabinet column or the cabinet field is null.
    if (cabCol < 0 || row[cabCol].null) continue;
    const std::string& cabinet = row[cabCol].text;
    GInputStream* in = nullptr;
    Ref<LibmsiQuery> q;
    Ref<LibmsiRecord> rec;
    Ref<GFile> file;
    // A leading '#' names a stream inside the package, looked up in _Streams without the '#'. Any
    // other name is a file in the package's folder.
    if (cabinet[0] == '#') {
      q.p = libmsi_query_new(db.p, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &err.e);
      Ref<LibmsiRecord> param(libmsi_record_new(1));
      libmsi_record_set_string(param.p, 1, cabinet.c_str() + 1);
      if (!q.p || !libmsi_query_execute(q.p, param.p, &err.e) || !(rec.p = libmsi_query_fetch(q.p, &err.e))) {
        error = "The cabinet " + cabinet + " is missing from " + msiPath;
        return false;
      }
      in = libmsi_record_get_stream(rec.p, 1);
    } else {
      std::string path = std::filesystem::path(msiPath).parent_path() / cabinet;
      file.p = g_file_new_for_path(path.c_str());
      in = G_INPUT_STREAM(g_file_read(file.p, nullptr, &err.e));
    }
    if (!in) {
      error = "The cabinet " + cabinet + " of " + msiPath + " cannot be read";
      return false;
    }
    // The input stream is released when this cabinet's iteration ends.
    Ref<GInputStream> inRef(in);
    Ref<GCabCabinet> cab(gcab_cabinet_new());
    if (!gcab_cabinet_load(cab.p, in, nullptr, &err.e)) {
      error = "The cabinet " + cabinet + " of " + msiPath + " is damaged: " + err.Text();
      return false;
    }
    // Each cabinet is extracted into its own temporary folder, which is removed at the end of the
    // iteration. A name found in two cabinets keeps the bytes of the later one.
    TempFolder tmp;
    Ref<GFile> dir(g_file_new_for_path(tmp.path.c_str()));
    if (tmp.path.empty() || !gcab_cabinet_extract_simple(cab.p, dir.p, nullptr, nullptr, nullptr, &err.e)) {
      error = "The cabinet " + cabinet + " of " + msiPath + " cannot be extracted";
      return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path)) {
      if (!entry.is_regular_file()) continue;
      std::string bytes;
      if (!ReadFile(entry.path().string(), bytes)) {
        error = "Cannot read " + entry.path().string();
        return false;
      }
      // The key is the path relative to the extraction folder, which CreatePatch looks up as a
      // File key.
      files[std::filesystem::relative(entry.path(), tmp.path).string()] = std::move(bytes);
    }
  }
  return true;
}

// Puts every file into one MSZIP folder of one cabinet written to memory; out receives the
// cabinet's bytes. Entry names are the keys the caller passes, which CreatePatch takes from the
// File table.
bool MakeCabinet(const std::vector<std::pair<std::string, std::string>>& files, std::string& out, std::string& error) {
  Ref<GCabCabinet> cab(gcab_cabinet_new());
  Ref<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  for (const auto& [name, bytes] : files) {
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    Ref<GCabFile> f(gcab_file_new_with_bytes(name.c_str(), b));
    g_bytes_unref(b);
    if (!gcab_folder_add_file(folder.p, f.p, FALSE, nullptr, nullptr)) {
      error = "The file " + name + " cannot be put into the cabinet";
      return false;
    }
  }
  ErrorSlot err;
  if (!gcab_cabinet_add_folder(cab.p, folder.p, &err.e)) {
    error = "The cabinet cannot be made: " + err.Text();
    return false;
  }
  Ref<GOutputStream> mem(g_memory_output_stream_new_resizable());
  if (!gcab_cabinet_write_simple(cab.p, mem.p, nullptr, nullptr, nullptr, &err.e) ||
      !g_output_stream_close(mem.p, nullptr, nullptr)) {
    error = "The cabinet cannot be written: " + err.Text();
    return false;
  }
  // The bytes are copied into out before mem is released at return.
  GMemoryOutputStream* m = G_MEMORY_OUTPUT_STREAM(mem.p);
  out.assign(static_cast<const char*>(g_memory_output_stream_get_data(m)), g_memory_output_stream_get_data_size(m));
  return true;
}

// Returns a random UUID in braces and upper case: 38 characters, the form IsGuid accepts.
std::string NewGuid() {
  gchar* u = g_uuid_string_random();
  std::string s = "{" + std::string(u) + "}";
  g_free(u);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool IsGuid(const std::string& s) {
  // Checks the 8-4-4-4-12 layout: braces at 0 and 37, dashes at 9, 14, 19 and 24, and hex digits
  // everywhere else.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// A field of `t`'s column `name` in `row`, set when the column exists.
void Set(const DbTable& t, std::vector<DbField>& row, const std::string& name, DbField value) {
  // A column the table lacks is skipped, and the row keeps its default field.
  int c = t.Column(name);
  if (c >= 0) row[static_cast<std::size_t>(c)] = std::move(value);
}

// error holds the reason for the first load that fails.
bool LoadBoth(const PatchOptions& o, DbModel& base, DbModel& target, std::string& error) {
  if (!machine::msi::LoadDatabaseModel(o.basePath, base, error)) return false;
  if (!machine::msi::LoadDatabaseModel(o.targetPath, target, error)) return false;
  if (base.productCode.empty() || target.productCode.empty()) {
    error = "Both packages need a ProductCode property";
    return false;
  }
  return true;
}

}  // namespace

bool CreateTransform(const PatchOptions& o, std::string& error) {
  DbModel base, target;
  if (!LoadBoth(o, base, target, error)) return false;
  return machine::msi::WriteTransform(base, target, o.outPath, error);
}

bool CreatePatch(const PatchOptions& o, std::string& summary, std::string& error) {
  // The code is upper-cased before the check, so a lowercase code given on the command line is
  // accepted and stored in upper case.
  std::string patchCode = o.patchCode.empty() ? NewGuid() : o.patchCode;
  std::transform(patchCode.begin(), patchCode.end(), patchCode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!IsGuid(patchCode)) {
    error = "The patch code must be a GUID in braces: " + o.patchCode;
    return false;
  }
  DbModel base, target;
  if (!LoadBoth(o, base, target, error)) return false;
  // A patch updates one product, so both packages must share the ProductCode.
  if (base.productCode != target.productCode) {
    error = "The packages are different products (" + base.productCode + ", " + target.productCode +
            "); a patch updates one product";
    return false;
  }
  std::map<std::string, std::string> baseFiles, targetFiles;
  if (!ReadPackageFiles(o.basePath, base, baseFiles, error) ||
      !ReadPackageFiles(o.targetPath, target, targetFiles, error))
    return false;

  // The target as the patched base sees it: unchanged files keep their
  // sequence numbers and media; changed and new files follow the base's
  // last sequence and come from the patch's cabinet.
  DbModel view = target;
  auto baseFile = base.tables.find("File");
  auto viewFile = view.tables.find("File");
  // The highest sequence the base uses, taken from its File rows and its Media LastSequence
  // values. New numbers start after it: File sequences up to 7 and a Media row with LastSequence 9
  // give 9, so the first patched file gets 10.
  int lastSequence = 0;
  std::map<std::string, std::vector<DbField>> baseRows;
  if (baseFile != base.tables.end()) {
    int seq = baseFile->second.Column("Sequence");
    for (const auto& r : baseFile->second.rows) {
      // Base rows are keyed by their first column, the File key.
      baseRows[r[0].text] = r;
      if (seq >= 0 && !r[seq].null) lastSequence = std::max(lastSequence, r[seq].number);
    }
  }
  if (auto m = base.tables.find("Media"); m != base.tables.end()) {
    int last = m->second.Column("LastSequence");
    for (const auto& r : m->second.rows)
      if (last >= 0 && !r[last].null) lastSequence = std::max(lastSequence, r[last].number);
  }
  std::vector<std::pair<std::string, std::string>> cabFiles;
  std::vector<std::string> changed, added;
  if (viewFile != view.tables.end()) {
    DbTable& ft = viewFile->second;
    int seq = ft.Column("Sequence"), attr = ft.Column("Attributes");
    if (seq < 0) {
      error = "The File table has no Sequence column";
      return false;
    }
    // In the order of the target's sequence numbers.
    std::vector<std::size_t> order(ft.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // stable_sort keeps table order among rows with equal sequence numbers.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ft.rows[a][seq].number < ft.rows[b][seq].number; });
    int next = lastSequence;
    for (std::size_t i : order) {
      auto& row = ft.rows[i];
      const std::string& key = row[0].text;
      auto old = baseRows.find(key);
      auto have = targetFiles.find(key);
      if (have == targetFiles.end()) {
        error = "The file " + key + " is in no cabinet of " + o.targetPath;
        return false;
      }
      // A file is unchanged only when the base has its row, a base cabinet holds its bytes, the
      // bytes are equal, and every column except Sequence is equal.
      bool same = old != baseRows.end() && baseFiles.count(key) && baseFiles[key] == have->second;
      if (same) {
        for (std::size_t c = 0; same && c < row.size(); ++c)
          if (static_cast<int>(c) != seq && !(row[c] == old->second[c])) same = false;
      }
      if (same) {
        // An unchanged file keeps the base's sequence, so it still resolves to the base's media.
        row[seq] = old->second[seq];
        continue;
      }
      // Changed and new files take consecutive numbers after lastSequence, in target sequence
      // order. 0x4000 is ORed into Attributes, which the trailing comment calls compressed.
      row[seq] = DbField::Int(++next);
      if (attr >= 0) row[attr] = DbField::Int((row[attr].null ? 0 : row[attr].number) | 0x4000);  // compressed
      cabFiles.emplace_back(key, have->second);
      (old == baseRows.end() ? added : changed).push_back(key);
    }
  }
  // view's Media equals the base's, so media for the patch cabinet appear only in the second
  // transform.
  if (base.tables.count("Media")) view.tables["Media"] = base.tables.at("Media");

  // The second transform adds the patch's media and names the patch.
  DbModel patched = view;
  // Named from the first 8 hex digits of the patch code: {1A2B3C4D-...} gives PATCH_1A2B3C4D.cab.
  std::string cabName = "PATCH_" + patchCode.substr(1, 8) + ".cab";
  // The new DiskId is one above the highest in the first column, and at least 1: disks 1 and 2
  // give 3. With no files to carry, no row is added and PatchPackage refers to 1.
  int diskId = 1;
  if (!cabFiles.empty()) {
    auto mt = patched.tables.find("Media");
    if (mt == patched.tables.end()) {
      error = "The base package has no Media table";
      return false;
    }
    DbTable& media = mt->second;
    for (const auto& r : media.rows)
      if (!r[0].null) diskId = std::max(diskId, r[0].number + 1);
    std::vector<DbField> row(media.columns.size());
    Set(media, row, "DiskId", DbField::Int(diskId));
    // This equals next after the loop, the sequence of the last patched file.
    Set(media, row, "LastSequence", DbField::Int(lastSequence + static_cast<int>(cabFiles.size())));
    // The '#' marks the cabinet as a stream of the patch, stored in layout.streams under the name
    // without it.
    Set(media, row, "Cabinet", DbField::Text("#" + cabName));
    media.rows.push_back(row);
  }
  // operator[] creates the table when the target has none; its columns are defined only in that
  // case.
  DbTable& pp = patched.tables["PatchPackage"];
  if (pp.columns.empty())
    pp.columns = {{"PatchId", machine::msi::kColKey | machine::msi::kColString | machine::msi::kColShortInt |
                                  machine::msi::kColValid | 38},
                  {"Media_", machine::msi::kColShortInt | machine::msi::kColValid | 2}};
  pp.rows.push_back({DbField::Text(patchCode), DbField::Int(diskId)});

  machine::msi::PatchSpec layout;
  layout.targetProductCodes = {base.productCode};
  layout.patchCode = patchCode;
  layout.title = "Patch for " + base.PropertyValue("ProductName") + " " + base.productVersion + " to " +
               target.productVersion;
  // The first transform takes the base to view, and the second takes view to patched.
  layout.transforms = {{"PatchTransform", &base, &view}, {"#PatchTransform", &view, &patched}};
  if (!cabFiles.empty()) {
    std::string cab;
    if (!MakeCabinet(cabFiles, cab, error)) return false;
    layout.streams[cabName] = cab;
  }
  if (!machine::msi::WritePatch(layout, o.outPath, error)) return false;
  std::ostringstream s;
  // Counts come from the loop: files whose key was in the base are changed, and the others are
  // added.
  s << "patch " << patchCode << " for " << base.productCode << " " << base.productVersion << " -> "
    << target.productVersion << ": " << changed.size() << " changed, " << added.size() << " added file(s)";
  summary = s.str();
  return true;
}

}  // namespace msipatch
