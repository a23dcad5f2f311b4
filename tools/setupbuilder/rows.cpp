/*
 * Turns each header-coded setup command of a parsed script into rows of an installer database:
 * folders, components, files, registry, INI, shortcut and environment rows, plus the shared
 * feature, the missing standard actions and a Media row. WriteCommandRows copies the package, lets
 * RowWriter fill it through Db, the handle-owning wrapper over the installer database calls, and
 * commits. Files gathered by Install Files are then packed by EmbedCabinet into one compressed
 * cabinet stored as a stream of the copy. Only after all of this does the copy replace the
 * package, so any BuildError leaves the package as it was.
 */
#include "tools/setupbuilder/rows.h"

#include <fnmatch.h>
#include <libgcab.h>
#include <libmsi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <variant>
#include <vector>

#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"

namespace fs = std::filesystem;

namespace setupbuilder {

namespace msi = machine::msi;

namespace {

// Every component written here is attached to this one feature; EnsureFeature adds it once at the
// end.
constexpr const char* kFeature = "ScriptCommands";
// The stream name inside the package; the Media row names it with a leading "#", which tells the
// installer that the cabinet is embedded.
constexpr const char* kCabinet = "script.cab";

// A Value of Null leaves its record field unset, so the column is stored as null.
struct Null {};
using Value = std::variant<std::string, int, Null>;

// Owns one installer handle and closes it on destruction when it is non-zero; it cannot be copied,
// so each handle is closed exactly once.
struct Handle {
  msi::MsiHandle h = 0;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) msi::MsiCloseHandle(h);
  }
};

// CREATE statements for the tables the rows may need, run by EnsureTable only when the package
// lacks the table; at() throws for a name not listed here.
const std::map<std::string, std::string>& Schemas() {
  static const std::map<std::string, std::string> k = {
      {"Directory",
       "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` CHAR(255) "
       "NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)"},
      {"Component",
       "CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` CHAR(72) NOT "
       "NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) PRIMARY KEY `Component`)"},
      {"Feature",
       "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) LOCALIZABLE, "
       "`Description` CHAR(255) LOCALIZABLE, `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` CHAR(72), "
       "`Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)"},
      {"FeatureComponents",
       "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
       "`Feature_`, `Component_`)"},
      {"File",
       "CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL "
       "LOCALIZABLE, `FileSize` LONG NOT NULL, `Version` CHAR(72), `Language` CHAR(20), `Attributes` SHORT, "
       "`Sequence` LONG NOT NULL PRIMARY KEY `File`)"},
      {"Media",
       "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` LONG NOT NULL, `DiskPrompt` CHAR(64) "
       "LOCALIZABLE, `Cabinet` CHAR(255), `VolumeLabel` CHAR(32), `Source` CHAR(72) PRIMARY KEY `DiskId`)"},
      {"CreateFolder",
       "CREATE TABLE `CreateFolder` (`Directory_` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
       "`Directory_`, `Component_`)"},
      {"Registry",
       "CREATE TABLE `Registry` (`Registry` CHAR(72) NOT NULL, `Root` SHORT NOT NULL, `Key` CHAR(255) NOT NULL "
       "LOCALIZABLE, `Name` CHAR(255) LOCALIZABLE, `Value` CHAR(0) LOCALIZABLE, `Component_` CHAR(72) NOT NULL "
       "PRIMARY KEY `Registry`)"},
      {"IniFile",
       "CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, "
       "`DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, "
       "`Value` CHAR(255) NOT NULL LOCALIZABLE, `Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
       "`IniFile`)"},
      {"Environment",
       "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
       "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"},
      {"Shortcut",
       "CREATE TABLE `Shortcut` (`Shortcut` CHAR(72) NOT NULL, `Directory_` CHAR(72) NOT NULL, `Name` CHAR(128) NOT "
       "NULL LOCALIZABLE, `Component_` CHAR(72) NOT NULL, `Target` CHAR(72) NOT NULL, `Arguments` CHAR(255), "
       "`Description` CHAR(255) LOCALIZABLE, `Hotkey` SHORT, `Icon_` CHAR(72), `IconIndex` SHORT, `ShowCmd` SHORT, "
       "`WkDir` CHAR(72) PRIMARY KEY `Shortcut`)"},
  };
  return k;
}

// The standard actions the rows need, at their usual places.
const std::vector<std::pair<const char*, int>>& Actions() {
  // Sequence numbers are used only for actions the package's InstallExecuteSequence lacks; actions
  // already present keep their own place.
  static const std::vector<std::pair<const char*, int>> k = {
      {"CostInitialize", 800},   {"FileCost", 900},           {"CostFinalize", 1000},
      {"InstallValidate", 1400}, {"InstallInitialize", 1500}, {"CreateFolders", 3700},
      {"InstallFiles", 4000},    {"CreateShortcuts", 4500},   {"WriteRegistryValues", 5000},
      {"WriteIniValues", 5100},  {"WriteEnvironmentStrings", 5200}, {"InstallFinalize", 6600},
  };
  return k;
}

// Thin wrapper over one transacted database handle: Exec runs statements that must succeed, Column
// runs queries that yield text, and nothing is written to the file until Commit.
class Db {
 public:
  // Works on `path`; messages name `shown`.
  Db(const std::string& path, const std::string& shown) : path_(shown) {
    // Opened transacted, so rows pile up in memory and are written only by Commit; a failed open
    // means the file is not an installer database.
    if (msi::MsiOpenDatabase(path, msi::kDbOpenTransact, db_.h) != msi::kSuccess)
      throw BuildError("cannot write rows into " + path + ": not an installer database");
  }

  // Binds params to the ? markers in order (field 1 is the first), runs the statement once and
  // throws BuildError with `what` and the result code if the view cannot be opened or executed.
  void Exec(const std::string& sql, const std::vector<Value>& params, const std::string& what) {
    Handle view;
    unsigned r = msi::MsiDatabaseOpenView(db_.h, sql, view.h);
    if (r == msi::kSuccess) {
      Handle rec;
      // Record fields start as null; strings and ints are set, while Null entries are skipped and
      // stay null.
      rec.h = msi::MsiCreateRecord(static_cast<unsigned>(params.size()));
      for (std::size_t i = 0; i < params.size(); ++i) {
        const unsigned field = static_cast<unsigned>(i + 1);
        if (const auto* s = std::get_if<std::string>(&params[i])) msi::MsiRecordSetString(rec.h, field, *s);
        else if (const auto* n = std::get_if<int>(&params[i])) msi::MsiRecordSetInteger(rec.h, field, *n);
      }
      // A statement without markers is executed with no record (handle 0).
      r = msi::MsiViewExecute(view.h, params.empty() ? 0 : rec.h);
      msi::MsiViewClose(view.h);
    }
    // r holds the first failing result, either from opening the view or from executing it.
    if (r != msi::kSuccess)
      throw BuildError("cannot write rows into " + path_ + ": " + what + " (" + std::to_string(r) + ")");
  }

  // The first column of every row a query selects.
  std::vector<std::string> Column(const std::string& sql, const std::vector<std::string>& params = {}) {
    // Failure is not reported here: a query that cannot be opened or executed yields an empty
    // list, which callers read as "no rows".
    std::vector<std::string> out;
    Handle view;
    if (msi::MsiDatabaseOpenView(db_.h, sql, view.h) != msi::kSuccess) return out;
    Handle rec;
    rec.h = msi::MsiCreateRecord(static_cast<unsigned>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) msi::MsiRecordSetString(rec.h, static_cast<unsigned>(i + 1), params[i]);
    // Parameters are bound as strings only.
    if (msi::MsiViewExecute(view.h, params.empty() ? 0 : rec.h) != msi::kSuccess) return out;
    for (;;) {
      Handle row;
      if (msi::MsiViewFetch(view.h, row.h) != msi::kSuccess) break;
      std::string v;
      // A null first column comes back as an empty string, so a null and an empty value look the
      // same to callers.
      if (msi::MsiRecordIsNull(row.h, 1)) v.clear();
      else msi::MsiRecordGetString(row.h, 1, v);
      out.push_back(v);
    }
    msi::MsiViewClose(view.h);
    return out;
  }

  // Looks the table up in the _Tables catalogue; a failed query also counts as absent.
  bool HasTable(const std::string& table) {
    return !Column("SELECT `Name` FROM `_Tables` WHERE `Name` = ?", {table}).empty();
  }
  // Creates the table from Schemas() only when it is missing, so repeated calls and packages that
  // already carry the table are both fine.
  void EnsureTable(const std::string& table) {
    if (!HasTable(table)) Exec(Schemas().at(table), {}, "table " + table);
  }
  // False when the table itself is missing, so callers may test before they EnsureTable.
  bool HasRow(const std::string& table, const std::string& keyColumn, const std::string& key) {
    return HasTable(table) &&
           !Column("SELECT `" + keyColumn + "` FROM `" + table + "` WHERE `" + keyColumn + "` = ?", {key}).empty();
  }
  // Largest integer in the column, or 0 for a missing or empty table; text that does not parse
  // counts as 0. For example, LastSequence values 5 and 12 give 12.
  int MaxOf(const std::string& table, const std::string& column) {
    int best = 0;
    if (!HasTable(table)) return 0;
    for (const std::string& v : Column("SELECT `" + column + "` FROM `" + table + "`"))
      best = std::max(best, static_cast<int>(base::StrToIntDef(v, 0)));
    return best;
  }

  // Writes every pending change of this transacted handle to the file.
  void Commit() {
    if (msi::MsiDatabaseCommit(db_.h) != msi::kSuccess) throw BuildError("cannot write rows into " + path_ + ": commit");
  }

 private:
  // The name shown in messages (the real package), not the working copy that is opened.
  std::string path_;
  Handle db_;
};

// A stable component GUID from the product code and the component's key.
std::string ComponentGuid(const std::string& productCode, const std::string& key) {
  // 64-bit FNV-1a over "productCode|key", so the same product and component name give the same
  // GUID on every build.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : productCode + "|" + key) h = (h ^ c) * 1099511628211ull;
  char buf[64];
  // The hash bits are laid out in GUID form, with the third group forced to start with 4 and the
  // fourth with 8.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-4%03X-8%03X-%012llX}", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFF),
                static_cast<unsigned>((h >> 44) & 0xFFF), static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  return buf;
}

// Parameters are numbered from 1; a number past the end gives empty text.
std::string Param(const Command& c, std::size_t n) { return n <= c.params.size() ? c.params[n - 1] : std::string(); }

// One file bound for the cabinet: where it lies on the build machine and the File key it is stored
// under.
struct FileEntry {
  fs::path host;
  std::string key;
};

// Walks the script's commands once, writing each command's rows through Db; the cabinet files it
// collects are embedded afterwards by the caller.
class RowWriter {
 public:
  RowWriter(Db& db, const Source& src, const std::string& sourceDir) : db_(db), src_(src), sourceDir_(sourceDir) {}

  // Commands without a header, and those whose name is not handled, add nothing; feature, actions
  // and media are written only if at least one command wrote rows.
  void Write() {
    for (const Command& c : src_.commands) {
      if (c.header.empty()) continue;
      // id_ and cmd_ must be set before any handler or Fail runs, since every identifier and
      // message is built from them.
      id_ = c.header;
      cmd_ = &c;
      // The code becomes part of identifiers and of the marker's condition.
      if (id_.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        Fail("the header code " + id_ + " is not hexadecimal");
      // Each handler writes rows keyed by id_, so two handled commands sharing a header code would
      // produce clashing keys.
      if (c.name == "Install Files") InstallFiles();
      else if (c.name == "Create Folder") CreateFolder();
      else if (c.name == "Write Registry") WriteRegistry();
      else if (c.name == "Edit INI File") EditIni();
      else if (c.name == "Create Shortcut") CreateShortcut();
      else if (c.name == "Set Environment") SetEnvironment();
      else if (c.name == "Create File Type") CreateFileType();
      else continue;
      // Only reached when a handler ran.
      used_ = true;
    }
    // A script with no handled command leaves the package untouched except for the commit.
    if (!used_) return;
    EnsureFeature();
    EnsureActions();
    WriteMedia();
  }

  // The cabinet's files in cabinet order; empty when none.
  const std::vector<FileEntry>& CabinetFiles() const { return cabFiles_; }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw BuildError("line " + std::to_string(cmd_->line) + ": " + cmd_->name + ": " + what);
  }

  // The component condition: with header code 1F this is A1F="TRUE".
  std::string Marker() const { return "A" + id_ + "=\"TRUE\""; }
  // The name of the command's n-th run-time property: with header 1F, Prop(2) is P1F_2.
  std::string Prop(int n) const { return "P" + id_ + "_" + std::to_string(n); }

  // A folder that is the value of a P property; its parent is TARGETDIR, so
  // an unset property (the command did not run) still resolves.
  void FolderOf(const std::string& dir) {
    // Several commands may share one folder property, so the Directory row is added only once.
    if (db_.HasRow("Directory", "Directory", dir)) return;
    // DefaultDir "." puts the folder at its parent; the installer then takes the folder's path
    // from the property of the same name when that property is set.
    db_.Exec("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES (?, ?, ?)",
             {dir, std::string("TARGETDIR"), std::string(".")}, "folder " + dir);
  }

  // One component per command (or per source folder for Install Files), conditioned on the marker
  // unless `condition` is given, with a GUID derived from the product code and its name.
  void Component(const std::string& name, const std::string& dir, const Value& keyPath,
                 const std::string& condition = {}) {
    // The tables are created on first use, so packages without them still take the rows.
    db_.EnsureTable("Component");
    db_.EnsureTable("FeatureComponents");
    db_.Exec("INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, "
             "`KeyPath`) VALUES (?, ?, ?, 0, ?, ?)",
             {name, ComponentGuid(src_.productCode, name), dir, condition.empty() ? Marker() : condition, keyPath},
             "component " + name);
    db_.Exec("INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES (?, ?)",
             {std::string(kFeature), name}, "feature of " + name);
  }

  // Destination P_1 becomes the root folder; each source subfolder becomes a Directory row below
  // it, and each folder's files go into one component keyed by its first file.
  void InstallFiles() {
    if (Param(*cmd_, 3).empty()) Fail("parameter 3 (the destination folder) is empty");
    fs::path from = Param(*cmd_, 1);
    // Relative source folders are resolved against the script's own folder, not against the
    // working directory.
    if (from.is_relative()) from = fs::path(sourceDir_) / from;
    if (!fs::is_directory(from)) Fail("no source folder " + from.string());
    const std::string mask = base::Trim(Param(*cmd_, 2));
    // Parameter 4 switches between a flat and a recursive scan.
    const bool deep = base::IsTrueText(base::Trim(Param(*cmd_, 4)));
    db_.EnsureTable("Directory");
    db_.EnsureTable("File");
    FolderOf(Prop(1));

    // Folder by folder, sorted, each its own component keyed by its first file.
    std::map<fs::path, std::vector<fs::path>> byFolder;
    // Keeps regular files whose name matches the mask ignoring case; an empty mask, "*" and "*.*"
    // take every file. Files are grouped by their folder relative to the source, "." for the top.
    auto take = [&](const fs::directory_entry& e) {
      if (!e.is_regular_file()) return;
      const std::string name = e.path().filename().string();
      if (!mask.empty() && mask != "*" && mask != "*.*" && fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
        return;
      // The map keeps folders sorted, so parents come before their subfolders and the rows come
      // out in the same order on every build.
      byFolder[fs::relative(e.path().parent_path(), from)].push_back(e.path());
    };
    if (deep)
      for (const auto& e : fs::recursive_directory_iterator(from)) take(e);
    else
      for (const auto& e : fs::directory_iterator(from)) take(e);
    // A command that finds no files fails rather than writing an empty component.
    if (byFolder.empty()) Fail("no files in " + from.string() + (mask.empty() ? "" : " match " + mask));

    // Counts the D folders of this command only, for their identifiers.
    int folderNo = 0;
    // Relative path to Directory id; the top folder maps to the destination property itself.
    std::map<fs::path, std::string> dirIds{{fs::path("."), Prop(1)}};
    for (auto& [rel, files] : byFolder) {
      // Sorting fixes the order of file keys and sequences, and so which file becomes the key
      // path.
      std::sort(files.begin(), files.end());
      // The folder and its parents below the destination.
      std::string dir = Prop(1);
      // Each part of the relative path is joined onto the parts before it. For "a/b" under header
      // 1F this gives D1F_1 (DefaultDir "a", parent P1F_1), then D1F_2 ("b", parent D1F_1), unless
      // an earlier folder already added them.
      fs::path walked = ".";
      for (const fs::path& part : rel) {
        if (part == ".") continue;
        const fs::path next = walked == "." ? part : walked / part;
        if (!dirIds.count(next)) {
          const std::string id = "D" + id_ + "_" + std::to_string(++folderNo);
          db_.Exec("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES (?, ?, ?)",
                   {id, dirIds[walked], part.string()}, "folder " + part.string());
          dirIds[next] = id;
        }
        walked = next;
        dir = dirIds[next];
      }
      // components_ counts across the whole run, so component names stay distinct even when the
      // same command makes several.
      const std::string comp = "C" + id_ + "_" + std::to_string(++components_);
      std::string first;
      for (const fs::path& f : files) {
        // Numbered by the cabinet's total so far, so the key also reflects the file's place in the
        // cabinet.
        const std::string key = "F" + id_ + "_" + std::to_string(cabFiles_.size() + 1);
        if (first.empty()) first = key;
        // These characters are refused by the installer in a file name.
        if (f.filename().string().find_first_of("\\/:*?\"<>|") != std::string::npos)
          Fail("a file name the installer cannot take: " + f.filename().string());
        const auto size = fs::file_size(f);
        // FileSize is a LONG column, so a size must fit in a signed 32-bit int before the cast.
        if (size > 0x7FFFFFFFu) Fail("a file of 2 GiB or more: " + f.string());
        // Each file gets the next sequence number, which places it in the one Media row added by
        // WriteMedia.
        db_.Exec("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {key, comp, f.filename().string(), static_cast<int>(size), 0x4000, NextSequence()}, "file " + key);
        cabFiles_.push_back({f, key});
      }
      // The component's key path is the folder's first file.
      Component(comp, dir, first);
    }
  }

  // The first call starts from the largest sequence already in the package's File and Media
  // tables, so new files follow existing ones: with a largest value of 12, the first new file gets
  // 13.
  int NextSequence() {
    if (sequence_ == 0) sequence_ = std::max(db_.MaxOf("File", "Sequence"), db_.MaxOf("Media", "LastSequence"));
    return ++sequence_;
  }

  // A component with no key path that only creates the folder named by P_1.
  void CreateFolder() {
    db_.EnsureTable("Directory");
    db_.EnsureTable("CreateFolder");
    FolderOf(Prop(1));
    const std::string comp = "C" + id_;
    // A Null key path makes the component's folder its key path.
    Component(comp, Prop(1), Null{});
    db_.Exec("INSERT INTO `CreateFolder` (`Directory_`, `Component_`) VALUES (?, ?)", {Prop(1), comp},
             "folder of " + comp);
  }

  // Parameter n as it goes into a formatted column: [P_k] when its stored
  // text holds "$" (the engine hands it over), else the text as built.
  std::string RunTimeOrBuilt(int param, int k) const {
    // Example: parameter 3 "HKCU$x" with k 1 under header 1F gives "[P1F_1]"; text without "$" is
    // kept, its brackets and braces escaped.
    const std::string text = Param(*cmd_, static_cast<std::size_t>(param));
    return text.find('$') != std::string::npos ? "[" + Prop(k) + "]" : LiteralFormatted(text);
  }

  // One Registry row in a component under TARGETDIR. The type becomes the installer's Value
  // prefix: none for a string, "#%" for an expandable string, "#" for a DWORD.
  void WriteRegistry() {
    // Unparsable text gives -99, so it fails the range check.
    const long long root = base::StrToIntDef(base::Trim(Param(*cmd_, 1)), -99);
    if (root < 0 || root > 3) Fail("root " + Param(*cmd_, 1) + " is none of 0 (classes), 1 (user), 2 (machine), 3 (users)");
    const std::string type = base::UpperCase(base::Trim(Param(*cmd_, 2)));
    std::string prefix;
    if (type.empty() || type == "REG_SZ") prefix = "";
    else if (type == "REG_EXPAND_SZ") prefix = "#%";
    else if (type == "REG_DWORD") prefix = "#";
    else Fail("type " + Param(*cmd_, 2) + " is none of REG_SZ, REG_EXPAND_SZ, REG_DWORD");
    // Parameters 3 to 5 map to P_1 to P_3 respectively.
    const std::string key = RunTimeOrBuilt(3, 1), name = RunTimeOrBuilt(4, 2);
    std::string value = RunTimeOrBuilt(5, 3);
    // The installer reads a leading "##" as a string that starts with "#", so "#abc" as REG_SZ is
    // written as "##abc".
    if (prefix.empty() && !value.empty() && value[0] == '#') value = "#" + value;  // a text that starts with #
    // Checked after conversion, so a key of "$"-text is never empty here: it is the property
    // reference.
    if (key.empty()) Fail("parameter 3 (the key) is empty");
    db_.EnsureTable("Registry");
    const std::string comp = "C" + id_;
    Component(comp, "TARGETDIR", Null{});
    // An empty value name is stored as null, which the installer takes as the key's default value.
    db_.Exec("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES (?, ?, ?, ?, ?, ?)",
             {"R" + id_, static_cast<int>(root), key, name.empty() ? Value(Null{}) : Value(name), prefix + value, comp},
             "registry value");
  }

  // The file name is fixed at build time, while its folder comes from P_1; the section, key and
  // value are always taken at run time from P_2 to P_4.
  void EditIni() {
    const std::string file = base::Trim(Param(*cmd_, 2));
    if (file.empty() || file.find_first_of("\\/") != std::string::npos)
      Fail("parameter 2 must be a file name: " + Param(*cmd_, 2));
    // An empty action counts as 0; text that does not parse gives -1 and fails.
    const long long action = base::StrToIntDef(base::Trim(Param(*cmd_, 3)).empty() ? "0" : base::Trim(Param(*cmd_, 3)), -1);
    if (action < 0 || action > 4) Fail("action " + Param(*cmd_, 3) + " is none of 0..4");
    db_.EnsureTable("Directory");
    db_.EnsureTable("IniFile");
    FolderOf(Prop(1));
    const std::string comp = "C" + id_;
    Component(comp, Prop(1), Null{});
    // DirProperty names P_1, so the INI file lands in the folder held by that property.
    db_.Exec("INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, "
             "`Component_`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {"I" + id_, file, Prop(1), "[" + Prop(2) + "]", "[" + Prop(3) + "]", "[" + Prop(4) + "]",
              static_cast<int>(action), comp},
             "INI entry");
  }

  // The shortcut lives in folder P_1 and targets the formatted [P_2]; the name is fixed at build
  // time, in short-and-long form.
  void CreateShortcut() {
    const std::string name = base::Trim(Param(*cmd_, 2));
    if (name.empty()) Fail("parameter 2 (the name) is empty");
    db_.EnsureTable("Directory");
    db_.EnsureTable("Shortcut");
    FolderOf(Prop(1));
    Value wkDir = Null{};
    // The working folder is written only when parameter 6 has build-time text; its value then
    // comes from P_4.
    if (!Param(*cmd_, 6).empty()) {
      FolderOf(Prop(4));
      wkDir = Prop(4);
    }
    Value show = Null{};
    // An empty show command stays null; text that does not parse becomes 1.
    if (!base::Trim(Param(*cmd_, 8)).empty()) show = static_cast<int>(base::StrToIntDef(base::Trim(Param(*cmd_, 8)), 1));
    const std::string comp = "C" + id_;
    Component(comp, Prop(1), Null{});
    // Arguments come from P_3 only when parameter 5 is given; the description is taken as it is,
    // escaped.
    db_.Exec("INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`, `Arguments`, "
             "`Description`, `ShowCmd`, `WkDir`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {"S" + id_, Prop(1), ShortcutName(name), comp, "[" + Prop(2) + "]",
              Param(*cmd_, 5).empty() ? Value(Null{}) : Value("[" + Prop(3) + "]"), LiteralFormatted(Param(*cmd_, 4)),
              show, wkDir},
             "shortcut");
  }

  // The name, with its marks, is fixed at build time; the value is always the formatted [P_1].
  void SetEnvironment() {
    const std::string name = base::Trim(Param(*cmd_, 1));
    // Skips the leading marks; the rest must not be empty and must hold none of = [ ] { }. For
    // example "*+PATH" passes, while "=" alone and "A=B" fail.
    const std::size_t bare = name.find_first_not_of("=+-!*");
    if (bare == std::string::npos || name.find_first_of("=[]{}", bare) != std::string::npos)
      Fail("parameter 1 must be a variable name (after the installer's = + - ! * marks): " + Param(*cmd_, 1));
    db_.EnsureTable("Environment");
    const std::string comp = "C" + id_;
    Component(comp, "TARGETDIR", Null{});
    db_.Exec("INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES (?, ?, ?, ?)",
             {"V" + id_, name, "[" + Prop(1) + "]", comp}, "environment variable");
  }

  // A file type is registered as the registry values the installer's class
  // tables would write (ProgId, extension, open verb, icon under
  // Software\Classes of the machine or the user), but as Registry rows: those
  // take formatted text, so the names and texts handed over at run time
  // (translated when a language is active) are the ones registered.  The
  // class tables' ProgId, extension and description are plain text fixed
  // when the package is built, and their verb can only start a file of the
  // package.  An empty type or extension at run time registers nothing
  // rather than writing into the classes key itself.
  void CreateFileType() {
    if (base::Trim(Param(*cmd_, 1)).empty()) Fail("parameter 1 (the file type) is empty");
    const std::string ext = base::Trim(Param(*cmd_, 2));
    if (ext.empty() || ext == ".") Fail("parameter 2 (the extension) is empty");
    for (int n : {1, 2})
      if (Param(*cmd_, static_cast<std::size_t>(n)).find_first_of("\\/") != std::string::npos)
        Fail("parameter " + std::to_string(n) + " must be a name, not a path: " + Param(*cmd_, static_cast<std::size_t>(n)));
    db_.EnsureTable("Registry");
    const std::string comp = "C" + id_;
    // Besides the marker, both the type and the extension properties must be non-empty at run
    // time, or the component and all its rows are skipped.
    Component(comp, "TARGETDIR", Null{},
              Marker() + " AND " + Prop(1) + "<>\"\" AND " + Prop(2) + "<>\"\"");
    // The type key is the formatted [P_1], so the ProgId is whatever name is handed over at run
    // time.
    const std::string classes = "Software\\Classes\\", type = "[" + Prop(1) + "]";
    int row = 0;
    // Each call adds one default-value row (name null) under Software\Classes, numbered R<ID>_1,
    // R<ID>_2 and so on. Root -1 lets the installer choose the machine's or the user's classes.
    auto value = [&](const std::string& key, const std::string& data) {
      const std::string name = "R" + id_ + "_" + std::to_string(++row);
      db_.Exec("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {name, -1, classes + key, Null{}, data, comp}, "registry value " + name);
    };
    // The extension as written, with or without its dot.
    value((ext[0] == '.' ? "" : ".") + ("[" + Prop(2) + "]"), type);
    // The ProgId's default value is its description, P_3.
    value(type, "[" + Prop(3) + "]");
    // Quotes both the program and the opened file, giving "program" "%1".
    if (!base::Trim(Param(*cmd_, 4)).empty()) value(type + "\\shell\\open\\command", "\"[" + Prop(4) + "]\" \"%1\"");
    if (!base::Trim(Param(*cmd_, 5)).empty()) value(type + "\\DefaultIcon", "[" + Prop(5) + "]");
  }

  // Added once however many commands ran; an existing ScriptCommands row is left as it is.
  void EnsureFeature() {
    db_.EnsureTable("Feature");
    if (db_.HasRow("Feature", "Feature", kFeature)) return;
    // Level 1 with Display 0, under the title "Setup commands".
    db_.Exec("INSERT INTO `Feature` (`Feature`, `Title`, `Display`, `Level`, `Attributes`) VALUES (?, ?, 0, 1, 0)",
             {std::string(kFeature), std::string("Setup commands")}, "feature");
  }

  // The components' rows only take effect if the matching standard actions run, so any action the
  // sequence lacks is added at its usual place.
  void EnsureActions() {
    for (const auto& [action, seq] : Actions())
      if (!db_.HasRow("InstallExecuteSequence", "Action", action))
        db_.Exec("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES (?, ?)",
                 {std::string(action), seq}, std::string("action ") + action);
  }

  // One Media row for the whole cabinet, written only when Install Files added files.
  void WriteMedia() {
    if (cabFiles_.empty()) return;
    db_.EnsureTable("Media");
    // Uses the next free DiskId; LastSequence is the last sequence given out, so every new file
    // falls within this disk.
    db_.Exec("INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (?, ?, ?)",
             {db_.MaxOf("Media", "DiskId") + 1, sequence_, std::string("#") + kCabinet}, "media");
  }

  // Only used during Write; the caller keeps the Db alive and commits it.
  Db& db_;
  const Source& src_;
  std::string sourceDir_;
  // The command being handled, read by Fail and Param.
  const Command* cmd_ = nullptr;
  // The current command's header code, checked to be hexadecimal.
  std::string id_;
  // Set once any command writes rows.
  bool used_ = false;
  // Counts Install Files components across all commands.
  int components_ = 0;
  // 0 until NextSequence first runs, then the last number given out.
  int sequence_ = 0;
  // In insertion order, which is also the order of file keys and sequences.
  std::vector<FileEntry> cabFiles_;
};

// Owns one GObject reference and drops it on destruction; a null pointer is skipped.
template <typename T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* v) : p(v) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

// Collects a GError and frees it on destruction.
struct GErr {
  GError* e = nullptr;
  ~GErr() {
    if (e) g_error_free(e);
  }
  // "?" when there is no error or no message.
  std::string Text() const { return e && e->message ? e->message : "?"; }
};

// The cabinet of the files, written to a temporary file, then stored in the
// package as the stream the Media row names.
void EmbedCabinet(const std::string& msiPath, const std::vector<FileEntry>& files) {
  // The temporary cabinet sits beside the package and is unlinked when the function returns or
  // throws.
  const std::string cabPath = msiPath + ".cab.tmp";
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{cabPath};
  {
    // This scope releases the cabinet objects and closes the output stream before the package is
    // opened.
    GRef<GCabCabinet> cab(gcab_cabinet_new());
    GRef<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
    // Each file enters the cabinet under its File key, the name the installer looks for in the
    // cabinet.
    for (const FileEntry& f : files) {
      GRef<GFile> gf(g_file_new_for_path(f.host.c_str()));
      GRef<GCabFile> cf(gcab_file_new_with_file(f.key.c_str(), gf.p));
      GErr err;
      if (!gcab_folder_add_file(folder.p, cf.p, FALSE, nullptr, &err.e))
        throw BuildError("cannot add " + f.host.string() + " to the cabinet: " + err.Text());
    }
    GErr err;
    if (!gcab_cabinet_add_folder(cab.p, folder.p, &err.e)) throw BuildError("cannot make the cabinet: " + err.Text());
    GRef<GFile> out(g_file_new_for_path(cabPath.c_str()));
    GErr err2;
    GRef<GFileOutputStream> stream(g_file_replace(out.p, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &err2.e));
    if (!stream.p) throw BuildError("cannot write " + cabPath + ": " + err2.Text());
    GErr err3;
    if (!gcab_cabinet_write_simple(cab.p, G_OUTPUT_STREAM(stream.p), nullptr, nullptr, nullptr, &err3.e))
      throw BuildError("cannot write the cabinet: " + err3.Text());
    g_output_stream_close(G_OUTPUT_STREAM(stream.p), nullptr, nullptr);
  }
  GErr err;
  // Opened transacted on the same path, so the stream is kept only on commit.
  GRef<LibmsiDatabase> db(libmsi_database_new(msiPath.c_str(), LIBMSI_DB_FLAGS_TRANSACT, msiPath.c_str(), &err.e));
  if (!db.p) throw BuildError("cannot open " + msiPath + " for the cabinet: " + err.Text());
  GErr qerr;
  // An embedded stream is a row of the _Streams table: its name and its data.
  GRef<LibmsiQuery> q(libmsi_query_new(db.p, "INSERT INTO `_Streams` (`Name`, `Data`) VALUES (?, ?)", &qerr.e));
  if (!q.p) throw BuildError("cannot store the cabinet in " + msiPath + ": " + qerr.Text());
  GRef<LibmsiRecord> rec(libmsi_record_new(2));
  // The same name the Media row gives after its "#".
  libmsi_record_set_string(rec.p, 1, kCabinet);
  // Loads the temporary cabinet as the stream's data.
  if (!libmsi_record_load_stream(rec.p, 2, cabPath.c_str())) throw BuildError("cannot read " + cabPath);
  GErr xerr;
  if (!libmsi_query_execute(q.p, rec.p, &xerr.e))
    throw BuildError("cannot store the cabinet in " + msiPath + ": " + xerr.Text());
  libmsi_query_close(q.p, nullptr);
  GErr cerr;
  // After commit the temporary cabinet is no longer needed; Remove deletes it.
  if (!libmsi_database_commit(db.p, &cerr.e)) throw BuildError("cannot store the cabinet in " + msiPath + ": " + cerr.Text());
}

}  // namespace

// The short form is the first six characters, whole UTF-8 characters rather than bytes, trimmed
// and followed by "~1"; then comes "|" and the whole name. For example "My Application" gives "My
// App~1|My Application".
std::string ShortcutName(const std::string& name) {
  const std::string whole = base::Trim(name);
  std::size_t cut = 0;
  // Each pass moves past one lead byte and then any continuation bytes (10xxxxxx).
  for (int n = 0; cut < whole.size() && n < 6; ++n) {
    ++cut;
    while (cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) ++cut;
  }
  return base::Trim(whole.substr(0, cut)) + "~1|" + whole;
}

// Wraps each of [ ] { } as [\c], so the installer writes it as a plain character: "a[b]" becomes
// "a[\[]b[\]]".
std::string LiteralFormatted(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '[' || ch == ']' || ch == '{' || ch == '}') {
      out += "[\\";
      out += ch;
      out += ']';
    } else {
      out += ch;
    }
  }
  return out;
}

// Work happens on a copy; only a full success renames it over the package.
void WriteCommandRows(const std::string& msiPath, const Source& source, const std::string& sourceDir) {
  // On a copy that replaces the package only when every row and the
  // cabinet are in: a failure leaves the package as it was.
  const std::string work = msiPath + ".rows.tmp";
  // Unlinks the working copy on any throw; after a successful rename there is nothing left to
  // remove, and the result is ignored.
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{work};
  std::error_code ec;
  // Overwrites a working copy left over from an earlier run.
  fs::copy_file(msiPath, work, fs::copy_options::overwrite_existing, ec);
  if (ec) throw BuildError("cannot copy " + msiPath + ": " + ec.message());
  std::vector<FileEntry> cabFiles;
  {
    // The Db, and so its handle, is closed at the end of this block, before EmbedCabinet opens the
    // same file through libmsi.
    Db db(work, msiPath);
    RowWriter w(db, source, sourceDir);
    w.Write();
    db.Commit();
    // Copied out before the RowWriter goes away with the block.
    cabFiles = w.CabinetFiles();
  }
  // No cabinet is made when no files were collected.
  if (!cabFiles.empty()) EmbedCabinet(work, cabFiles);
  // The rename replaces the package in one step.
  fs::rename(work, msiPath, ec);
  if (ec) throw BuildError("cannot replace " + msiPath + ": " + ec.message());
}

}  // namespace setupbuilder
