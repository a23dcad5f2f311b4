/*
 * Reads an installation package through libmsi into plain tables, extracts cabinet files through
 * libgcab straight to their host paths, hashes files with MD5, and writes a patched copy of a
 * package. ErrorSlot and Ref own the GError and GObject references each call hands back, so every
 * early return releases them. During extraction, the per-file callback first finishes the file
 * before it (time, execute bits, `written`), and ExtractCabinet finishes the last one itself.
 * Patching extracts a patch's transforms and streams into a work folder beside the output, checks
 * the first transform's target, then applies them all in order.
 */
#include "platform/machine/installer/package.h"

#include <gio/gio.h>
#include <libgcab.h>
#include <libmsi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ctime>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/transform.h"

namespace machine::msi {
namespace {

// Owns at most one GError. GLib calls expect an empty slot, so Reset is needed before reusing it
// after a call that may have set it.
struct ErrorSlot {
  GError* e = nullptr;
  ~ErrorSlot() { if (e) g_error_free(e); }
  std::string Text() const { return e && e->message ? e->message : "unknown error"; }
  void Reset() { if (e) g_error_free(e); e = nullptr; }
};

// Owns one GObject reference, released on destruction. Copying is deleted so the same reference is
// never released twice.
template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* q = nullptr) : p(q) {}
  ~Ref() { if (p) g_object_unref(p); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// A null field gives "" rather than failing. The string libmsi returns is copied and then freed.
std::string FieldText(LibmsiRecord* r, guint i) {
  if (libmsi_record_is_null(r, i)) return {};
  gchar* s = libmsi_record_get_string(r, i);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Reads a whole table as text. libmsi numbers fields from 1 while `row` is indexed from 0. If the
// types record is missing, no column counts as a stream. Returns false only when the query cannot
// be made, run or described.
bool ReadTable(LibmsiDatabase* db, const std::string& name, Table& t) {
  ErrorSlot err;
  std::string sql = "SELECT * FROM `" + name + "`";
  Ref<LibmsiQuery> q(libmsi_query_new(db, sql.c_str(), &err.e));
  if (!q.p) return false;
  if (!libmsi_query_execute(q.p, nullptr, &err.e)) return false;
  Ref<LibmsiRecord> names(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_NAMES, &err.e));
  if (!names.p) return false;
  Ref<LibmsiRecord> types(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_TYPES, &err.e));
  guint n = libmsi_record_get_field_count(names.p);
  // Has n+1 entries so it can be indexed by the 1-based field number; entry 0 is unused.
  std::vector<bool> stream(n + 1, false);
  for (guint i = 1; i <= n; ++i) {
    t.columns.push_back(FieldText(names.p, i));
    if (types.p) {
      std::string ty = FieldText(types.p, i);
      // Columns whose type starts with 'v' or 'V' are left as "", so their binary data is never
      // read as text.
      stream[i] = !ty.empty() && (ty[0] == 'v' || ty[0] == 'V');
    }
  }
  // Fetches until the query yields no record. Each record is released once its fields have been
  // copied.
  for (;;) {
    LibmsiRecord* r = libmsi_query_fetch(q.p, &err.e);
    if (!r) break;
    std::vector<std::string> row(n);
    for (guint i = 1; i <= n; ++i)
      if (!stream[i]) row[i - 1] = FieldText(r, i);
    g_object_unref(r);
    t.rows.push_back(std::move(row));
  }
  // Uses a fresh slot because err.e may still hold what the last fetch set. The result of closing
  // does not change the return value.
  GError* e2 = nullptr;
  libmsi_query_close(q.p, &e2);
  if (e2) g_error_free(e2);
  return true;
}

}  // namespace

// Resets `out` first, so a failure leaves no data from an earlier call. Failures before the
// database opens give kInstallPackageOpenFailed; later ones give kInstallPackageInvalid.
unsigned LoadPackage(const std::string& hostPath, PackageData& out, std::string& error) {
  out = PackageData{};
  out.path = hostPath;
  if (!base::FileExists(hostPath)) {
    error = "The installation package could not be opened: " + hostPath;
    return kInstallPackageOpenFailed;
  }
  ErrorSlot err;
  Ref<LibmsiDatabase> db(libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.e));
  if (!db.p) {
    error = "The installation package could not be opened: " + err.Text();
    return kInstallPackageOpenFailed;
  }
  Ref<LibmsiSummaryInfo> si(libmsi_summary_info_new(db.p, 0, &err.e));
  if (!si.p) {
    error = "The installation package has no summary information";
    return kInstallPackageInvalid;
  }
  err.Reset();
  const gchar* code = libmsi_summary_info_get_string(si.p, LIBMSI_PROPERTY_UUID, &err.e);
  out.packageCode = code ? code : "";
  err.Reset();
  const gchar* tmpl = libmsi_summary_info_get_string(si.p, LIBMSI_PROPERTY_TEMPLATE, &err.e);
  std::string t = tmpl ? tmpl : "";
  // Keeps the template text before the first ';', for example "Intel;1033" gives "Intel". Without
  // a ';' the whole template is kept.
  out.platform = t.substr(0, t.find(';'));
  err.Reset();
  out.wordCount = libmsi_summary_info_get_int(si.p, LIBMSI_PROPERTY_SOURCE, &err.e);
  err.Reset();

  // The first column of each _Tables row names a table, and each such table is read in full. A
  // single unreadable table fails the whole load.
  Table tables;
  if (!ReadTable(db.p, "_Tables", tables)) {
    error = "The installation package has no table list";
    return kInstallPackageInvalid;
  }
  for (const auto& row : tables.rows) {
    if (row.empty()) continue;
    Table tab;
    if (!ReadTable(db.p, row[0], tab)) {
      error = "The table " + row[0] + " of the installation package cannot be read";
      return kInstallPackageInvalid;
    }
    out.tables.emplace(row[0], std::move(tab));
  }
  // Checked only after every table has been read.
  for (const char* required : {"Property", "InstallExecuteSequence"})
    if (!out.Find(required)) {
      error = std::string("The installation package has no ") + required + " table";
      return kInstallPackageInvalid;
    }
  return kSuccess;
}

namespace {

// The two pointers refer to ExtractCabinet's parameters and are valid only during that call. An
// empty `pending` means no file is waiting to be finished.
struct ExtractState {
  const std::function<std::string(const std::string&)>* destFor;
  const std::function<void(const std::string&)>* written;
  std::string pending;      // the key being written
  std::string pendingPath;  // and its place
  timespec pendingTime{};   // the time it gets
  timespec started{};       // before the first file was made
};

// A written file gets the time of its cabinet entry, never later than the
// start of the extraction: younger than its creation, so that a later change
// by someone else shows (the file rules keep a changed unversioned file).
// One open for what is left to do with each written file (its time, and
// the execute bits of a program): two lookups of its path fewer per file.
void Finish(ExtractState* st) {
  if (st->pending.empty()) return;
  // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps it from waiting on a FIFO.
  // A failed open still reports the key to `written`.
  const int fd = ::open(st->pendingPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, st->pendingTime};
    ::futimens(fd, times);
    MarkHostProgram(fd);
    ::close(fd);
  }
  (*st->written)(st->pending);
  // Clearing the key makes a second call a no-op, so the final Finish after extraction cannot
  // report a file twice.
  st->pending.clear();
}

// Returning FALSE skips the file. The destination must be an absolute path, so "" or a relative
// result skips it.
gboolean OnCabFile(GCabFile* file, gpointer data) {
  auto* st = static_cast<ExtractState*>(data);
  // The callback comes before each file: the one before is complete.
  Finish(st);
  std::string name = gcab_file_get_name(file);
  std::string dest = (*st->destFor)(name);
  if (dest.empty() || dest[0] != '/') return FALSE;
  // Extraction happens below "/", so the leading '/' is dropped: "/opt/a.dll" becomes "opt/a.dll".
  gcab_file_set_extract_name(file, dest.c_str() + 1);  // below the root folder
  st->pending = name;
  st->pendingPath = dest;
  st->pendingTime = st->started;
  if (GDateTime* dt = gcab_file_get_date_time(file)) {
    gint64 t = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    // The cabinet time is used only when it is positive and earlier than the start. With a start
    // of 1000, an entry time of 900 is kept, while 1200 or 0 gives 1000.
    if (t > 0 && t < st->started.tv_sec) st->pendingTime = {static_cast<time_t>(t), 0};
  }
  return TRUE;
}

}  // namespace

void MarkHostProgram(int fd) {
  char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  // Needs at least the two bytes "#!". The ELF check needs all four bytes read.
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  const bool elf = n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  if (!script && !elf) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Shifting the read bits right by two turns each into the matching execute bit. For example,
  // mode 0640 gives read bits 0440, which become 0110, so the new mode is 0750.
  const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  ::fchmod(fd, (st.st_mode & 07777) | (read >> 2));
}

bool ExtractCabinet(const std::string& packagePath, const std::string& streamName, const std::string& cabHostPath,
                    const std::function<std::string(const std::string&)>& destFor,
                    const std::function<void(const std::string&)>& written, std::string& error) {
  ErrorSlot err;
  GInputStream* in = nullptr;
  Ref<LibmsiDatabase> db;
  Ref<LibmsiQuery> q;
  Ref<LibmsiRecord> rec;
  Ref<GFile> cabFile;
  // Names the cabinet in every error message: the stream name, or the host path when no stream is
  // given.
  std::string what = streamName.empty() ? cabHostPath : streamName;
  if (!streamName.empty()) {
    db.p = libmsi_database_new(packagePath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.e);
    if (!db.p) {
      error = "The installation package could not be opened: " + err.Text();
      return false;
    }
    q.p = libmsi_query_new(db.p, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &err.e);
    Ref<LibmsiRecord> param(libmsi_record_new(1));
    libmsi_record_set_string(param.p, 1, streamName.c_str());
    // `rec` is assigned only if execution succeeded. A missing row and a failed query give the
    // same message.
    if (!q.p || !libmsi_query_execute(q.p, param.p, &err.e) || !(rec.p = libmsi_query_fetch(q.p, &err.e))) {
      error = "The cabinet " + streamName + " is missing from the installation package";
      return false;
    }
    in = libmsi_record_get_stream(rec.p, 1);
  } else {
    cabFile.p = g_file_new_for_path(cabHostPath.c_str());
    in = G_INPUT_STREAM(g_file_read(cabFile.p, nullptr, &err.e));
  }
  if (!in) {
    error = "The cabinet " + what + " cannot be read";
    return false;
  }
  // Takes ownership of the stream from either branch, so it is released on every later return.
  Ref<GInputStream> inRef(in);
  Ref<GCabCabinet> cab(gcab_cabinet_new());
  if (!gcab_cabinet_load(cab.p, in, nullptr, &err.e)) {
    error = "The cabinet " + what + " is damaged: " + err.Text();
    return false;
  }
  ExtractState st;
  st.destFor = &destFor;
  st.written = &written;
  clock_gettime(CLOCK_REALTIME, &st.started);
  // Started one second back, so every time written lies before the moment the files were created.
  st.started.tv_sec -= 1;
  Ref<GFile> dir(g_file_new_for_path("/"));
  if (!gcab_cabinet_extract_simple(cab.p, dir.p, OnCabFile, &st, nullptr, &err.e)) {
    error = "The cabinet " + what + " could not be extracted: " + err.Text();
    return false;
  }
  // The callback only runs before each file, so the last file is finished here.
  Finish(&st);
  return true;
}

bool FileHashParts(const std::string& hostPath, std::int32_t parts[4]) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a pipe or a device is no file to hash
    ::close(fd);
    return false;
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
  // Reads in 64 KiB pieces. A read error makes the result false even though the digest is still
  // computed.
  std::vector<unsigned char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    g_checksum_update(sum, buf.data(), static_cast<gssize>(n));
  }
  ::close(fd);
  guint8 digest[16];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  // Packs each four-byte group in little-endian order, so the bytes 01 02 03 04 give 0x04030201.
  if (!ok || len != 16) return false;
  // Four little-endian double words, as the MsiFileHash table holds them.
  for (int i = 0; i < 4; ++i)
    parts[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(digest[4 * i]) |
                                         static_cast<std::uint32_t>(digest[4 * i + 1]) << 8 |
                                         static_cast<std::uint32_t>(digest[4 * i + 2]) << 16 |
                                         static_cast<std::uint32_t>(digest[4 * i + 3]) << 24);
  return true;
}

unsigned ApplyPatchToPackage(const std::string& packagePath, const std::string& patchPath,
                             const std::string& productCode, const std::string& productVersion,
                             const std::string& outHostPath, std::string& error) {
  PatchInfo info;
  if (!ReadPatchInfo(patchPath, info, error)) return kPatchPackageOpenFailed;
  // The transforms and cabinets go to a folder beside the new package.
  std::string work = outHostPath + ".parts";
  std::error_code ec;
  // Clears what an earlier run left in the work folder. Errors are ignored, and a failure to
  // create the folder shows up as a failed extraction.
  std::filesystem::remove_all(work, ec);
  std::filesystem::create_directories(work, ec);
  // Removes the work folder on every return, including success, since the output at outHostPath no
  // longer needs its parts.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(dir, e);
    }
  } cleanup{work};
  std::vector<std::string> msts;
  for (std::size_t i = 0; i < info.transforms.size(); ++i) {
    std::string mst = work + "/" + std::to_string(i) + ".mst";
    if (!ExtractPatchTransform(patchPath, info.transforms[i], mst, error)) return kPatchPackageOpenFailed;
    TransformInfo t;
    if (!ReadTransformInfo(mst, t, error)) return kPatchPackageOpenFailed;
    // The first transform says which product and version it changes; the
    // ones after it apply to what the one before made.
    if (i == 0) {
      if (!base::SameText(t.baseProductCode, productCode)) {
        error = "The patch is for the product " + t.baseProductCode + ", not " + productCode;
        return kPatchTargetNotFound;
      }
      // The validation flags sit in the upper 16 bits. The version is compared only when one of
      // the two version flags is set and the transform names a base version.
      bool checkVersion = (t.flags >> 16) & (kValidateEqualVersion | kValidateUpdateVersion);
      if (checkVersion && !t.baseVersion.empty() && t.baseVersion != productVersion) {
        error = "The patch is for version " + t.baseVersion + " of the product, not " + productVersion;
        return kPatchTargetNotFound;
      }
    }
    msts.push_back(mst);
  }
  // Maps each stream name of the patch to its extracted file, so ApplyTransforms can add it to the
  // new package.
  std::map<std::string, std::string> streams;
  for (std::size_t i = 0; i < info.streams.size(); ++i) {
    std::string file = work + "/stream" + std::to_string(i);
    if (!ExtractPatchStream(patchPath, info.streams[i], file, error)) return kPatchPackageOpenFailed;
    streams[info.streams[i]] = file;
  }
  if (!ApplyTransforms(packagePath, msts, streams, outHostPath, error)) return kPatchPackageOpenFailed;
  return kSuccess;
}

}  // namespace machine::msi
