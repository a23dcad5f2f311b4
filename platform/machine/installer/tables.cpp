// The tables beyond files, registry, INI files and shortcuts: RemoveFile,
// DuplicateFile, AppSearch with its locators, services, COM classes, ProgIds,
// extensions and verbs, and SelfReg.  Each plans typed steps (plan.h) like
// the rest of the session; none runs anything on the host.
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/installer/file_rules.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/session.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/services.h"

namespace machine::msi {
namespace {

// Returns the part after the first '|', so "SHORT~1.TXT|Long name.txt" gives "Long name.txt"; a
// value with no bar is returned whole.
std::string LongName(const std::string& s) {
  std::size_t bar = s.find('|');
  return bar == std::string::npos ? s : s.substr(bar + 1);
}

// Looks the column up by name; a column the table lacks (a negative index) or a row too short for
// it gives "" instead of reading out of range, so callers treat absent and empty fields alike.
std::string Field(const Table& t, const std::vector<std::string>& row, const char* col) {
  int c = t.Column(col);
  return c < 0 || static_cast<std::size_t>(c) >= row.size() ? std::string() : row[c];
}

// Parses with StrToIntDef, so an absent, empty or non-numeric field yields `def`; callers pass -1
// where "not given" must differ from zero.
long long IntField(const Table& t, const std::vector<std::string>& row, const char* col, long long def = 0) {
  return base::StrToIntDef(Field(t, row, col), def);
}

// Appends one backslash unless the path already ends in one; an empty path becomes a lone "\", so
// callers check for empty input themselves.
std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '\\') p += '\\';
  return p;
}

// Only the low four bits count: 0 is ClassesRoot, 1 CurrentUser, 3 Users, and every other value,
// including the 2 that Locate uses when Root is absent, gives LocalMachine.
RegRoot RootOf(long long r) {
  switch (r & 0xF) {
    case 0: return RegRoot::ClassesRoot;
    case 1: return RegRoot::CurrentUser;
    case 3: return RegRoot::Users;
    default: return RegRoot::LocalMachine;
  }
}

// A registry value as AppSearch gives it to a property: "#n" for a number,
// "#x.." for binary data, "#%.." for an expandable string, "[~]" between
// the strings of a multi-string.
std::string RawValue(const RegValue& v) {
  // DWord and QWord both print `number` in decimal, so 5 gives "#5"; a multi-string "a", "b" gives
  // "a[~]b".
  switch (v.type) {
    case RegType::DWord:
    case RegType::QWord: return "#" + std::to_string(v.number);
    case RegType::ExpandString: return "#%" + v.text;
    case RegType::MultiString: {
      std::string o;
      for (const auto& s : v.strings) o += (o.empty() ? "" : "[~]") + s;
      return o;
    }
    case RegType::String: return v.text;
    // Every remaining type is written as "#x" followed by two upper-case hex digits per byte, high
    // nibble first, so the bytes 0x0A 0xFF give "#x0AFF".
    default: {
      static const char* d = "0123456789ABCDEF";
      std::string o = "#x";
      for (unsigned char c : v.bytes) {
        o += d[c >> 4];
        o += d[c & 15];
      }
      return o;
    }
  }
}

}  // namespace

// ---- AppSearch -------------------------------------------------------------------

// Whether a file meets its Signature row (name, version and size bounds).
bool Session::MatchesSignature(const std::string& sig, const std::string& hostFile) const {
  // Only the first row with this Signature key is checked; no Signature table or no such key means
  // no match.
  const Table* t = pkg_.Find("Signature");
  if (!t) return false;
  for (const auto& row : t->rows) {
    if (Field(*t, row, "Signature") != sig) continue;
    struct stat st{};
    // A path that cannot be stat'ed or is not a regular file fails before any bound is tested;
    // `st` also supplies the size compared below.
    if (::stat(hostFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto minV = ParseFileVersion(Field(*t, row, "MinVersion"));
    auto maxV = ParseFileVersion(Field(*t, row, "MaxVersion"));
    // The file's version is read only when a bound is given, and then a file without a readable
    // version fails; the bounds are inclusive, so a version equal to MinVersion passes.
    if (minV || maxV) {
      auto v = ReadFileVersion(hostFile);
      if (!v || (minV && *v < *minV) || (maxV && *v > *maxV)) return false;
    }
    // The -1 defaults make absent or non-numeric size bounds skip their test; MinSize 0 is a real
    // bound every file meets, and MaxSize 100 still accepts a 100-byte file.
    long long minSize = IntField(*t, row, "MinSize", -1), maxSize = IntField(*t, row, "MaxSize", -1);
    if (minSize >= 0 && st.st_size < minSize) return false;
    if (maxSize >= 0 && st.st_size > maxSize) return false;
    return true;
  }
  return false;
}

// The Signature row's file name searched in `windowsDir` down to `depth`
// levels: its Windows path, or "".
std::string Session::FindSigned(const std::string& sig, const std::string& windowsDir, int depth) const {
  // The loop does not stop at a match, so the last row with this key supplies the name (its long
  // part), while MatchesSignature checks the first such row.
  const Table* t = pkg_.Find("Signature");
  std::string name;
  if (t)
    for (const auto& row : t->rows)
      if (Field(*t, row, "Signature") == sig) name = LongName(Field(*t, row, "FileName"));
  if (name.empty()) return {};
  // Host maps the Windows folder to a host path; an unmapped folder or one missing on the host
  // ends the search with "".
  std::string host = Host(WithSlash(windowsDir));
  if (host.empty() || !base::DirectoryExists(host)) return {};
  std::error_code ec;
  // The error_code overload makes an unreadable folder yield no entries instead of throwing; names
  // are compared case-insensitively and the result joins the given Windows folder with the name as
  // spelled on disk.
  for (const auto& e : std::filesystem::directory_iterator(host, ec)) {
    std::string n = e.path().filename().string();
    if (base::SameText(n, name) && MatchesSignature(sig, e.path().string())) return WithSlash(windowsDir) + n;
  }
  // Folders below, not through links (a link to a parent would loop); the
  // package's depth is bounded.
  if (depth > 0)
    for (const auto& e : std::filesystem::directory_iterator(host, ec))
      if (e.symlink_status(ec).type() == std::filesystem::file_type::directory) {
        // Each subfolder is searched with one level less, so depth 0 looks only in `windowsDir`
        // and depth 2 goes two levels down; the first hit in iteration order is returned.
        std::string found = FindSigned(sig, WithSlash(windowsDir) + e.path().filename().string(), depth - 1);
        if (!found.empty()) return found;
      }
  return {};
}

// A located path as the property gets it: a folder (type 0, or a
// signature's folder) with its trailing backslash, a file (type 1) by its
// signature, or the value itself (type 2).
std::string Session::Located(const std::string& sig, const std::string& value, int type, int depth) const {
  // An empty value means nothing was located; type 2 (low four bits) returns the value as it
  // stands, with no check on the host.
  if (value.empty()) return {};
  if ((type & 0xF) == 2) return value;
  std::string path = value;
  // Quotes around the whole value are stripped first, so "\"C:\App\a.exe\"" is checked as
  // C:\App\a.exe.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  const Table* sigs = pkg_.Find("Signature");
  bool signedFile = false;
  // `signedFile` is true when any Signature row has this key; a signed file must then meet that
  // row's bounds instead of merely existing.
  if (sigs)
    for (const auto& row : sigs->rows) signedFile = signedFile || Field(*sigs, row, "Signature") == sig;
  // Type 1 names a file: the path is returned only if the host file matches its signature, or,
  // with no signature, simply exists.
  if ((type & 0xF) == 1) {
    if (signedFile) return MatchesSignature(sig, Host(path)) ? path : std::string();
    return base::FileExists(Host(path)) ? path : std::string();
  }
  // Any other type treats the path as a folder: with a signature the file is searched for beneath
  // it down to `depth` and the file's path returned; without one, an existing folder is returned
  // with its trailing backslash.
  if (signedFile) return FindSigned(sig, path, depth);
  std::string host = Host(WithSlash(path));
  return !host.empty() && base::DirectoryExists(host) ? WithSlash(path) : std::string();
}

std::string Session::Locate(const std::string& sig, int guard) const {
  // `guard` counts DrLocator parent hops, so a cyclic or very long Parent chain ends after 16
  // levels with nothing found.
  if (guard > 16) return {};
  Registry reg(m_, true);
  // RegLocator, IniLocator and DrLocator are tried in that order; the first row matching `sig`
  // decides the result, even an empty one, and no later row or table is consulted.
  if (const Table* t = pkg_.Find("RegLocator"))
    for (const auto& row : t->rows) {
      if (Field(*t, row, "Signature_") != sig) continue;
      long long type = IntField(*t, row, "Type");
      RegRoot root = RootOf(IntField(*t, row, "Root", 2));
      // Bit 0x10 of Type selects the 64-bit registry view; without it the 32-bit view is read.
      unsigned view = (type & 0x10) ? kWow64_64Key : kWow64_32Key;
      RegValue v;
      // Key and Name are formatted with the session's properties before the lookup; a value that
      // cannot be read ends the search.
      if (reg.GetValue(root, Format(Field(*t, row, "Key")), Format(Field(*t, row, "Name")), v, view) != kRegOk)
        return {};
      // Only type 2 gets the encoded form of RawValue; the other types use the value's text as a
      // path.
      std::string text = (type & 0xF) == 2 ? RawValue(v) : v.text;
      // Depth 0 is passed, so a folder found through the registry is searched for a signed file
      // only at its top level.
      return Located(sig, text, static_cast<int>(type), 0);
    }
  if (const Table* t = pkg_.Find("IniLocator"))
    for (const auto& row : t->rows) {
      if (Field(*t, row, "Signature_") != sig) continue;
      // The INI file is looked for only in the folder held by the WindowsFolder property.
      std::string file = Host(WithSlash(Property("WindowsFolder")) + LongName(Field(*t, row, "FileName")));
      if (file.empty() || !base::FileExists(file)) return {};
      base::TMemIniFile ini(file);
      std::string value = ini.ReadString(Field(*t, row, "Section"), Field(*t, row, "Key"), "");
      // A Field above 0 picks one comma-separated part, counted from 1 and trimmed: "a, b ,c" with
      // Field 2 gives "b", and a Field past the last part gives "".
      long long field = IntField(*t, row, "Field");
      if (field > 0) {
        std::vector<std::string> parts = base::Split(value, ',');
        value = static_cast<std::size_t>(field) <= parts.size() ? base::Trim(parts[field - 1]) : std::string();
      }
      // An absent Type counts as 1, a file.
      return Located(sig, value, static_cast<int>(IntField(*t, row, "Type", 1)), 0);
    }
  if (const Table* t = pkg_.Find("DrLocator"))
    for (const auto& row : t->rows) {
      if (Field(*t, row, "Signature_") != sig) continue;
      std::string parent = Field(*t, row, "Parent");
      std::string path = Format(Field(*t, row, "Path"));
      if (!parent.empty()) {
        // The parent signature is resolved first with the guard raised by one; when the parent is
        // not found, this signature is not found either.
        std::string base = Locate(parent, guard + 1);
        if (base.empty()) return {};
        // A parent that resolved to a file (no trailing backslash) contributes its folder, so
        // "C:\App\a.exe" becomes "C:\App\".
        if (base.back() != '\\') base = base.substr(0, base.rfind('\\') + 1);  // a file: its folder
        // Path is taken relative to the parent's folder; an empty Path means that folder itself.
        path = path.empty() ? base : WithSlash(base) + path;
      }
      if (path.empty()) return {};
      // Depth is clamped to 0..32 and the path is always located as a folder (type 0), with a
      // signed file searched for beneath it.
      return Located(sig, path, 0, static_cast<int>(std::clamp<long long>(IntField(*t, row, "Depth"), 0, 32)));
    }
  return {};
}

// Rows are resolved one by one, and a property is set only when something is found, so a value
// already given (for instance on the command line) stays when the search fails; a later row for
// the same property overwrites an earlier find.
unsigned Session::AppSearch() {
  const Table* t = pkg_.Find("AppSearch");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    std::string found = Locate(Field(*t, row, "Signature_"), 0);
    if (!found.empty()) SetProperty(Field(*t, row, "Property"), found);
  }
  return kSuccess;
}

// ---- RemoveFile and DuplicateFile ----------------------------------------------------

// Steps that delete the files a RemoveFile row names (or its folder, when
// the row names none) for `installMode` 1 (installing) or 2 (removing).
void Session::PlanRemoveFileRows(int installMode, std::vector<Step>& files, std::vector<Step>& folders) {
  const Table* t = pkg_.Find("RemoveFile");
  if (!t) return;
  for (const auto& row : t->rows) {
    std::string comp = Field(*t, row, "Component_");
    auto c = components_.find(comp);
    if (c == components_.end()) continue;
    // Mode 1 takes components about to be installed locally (their action), mode 2 those installed
    // locally now; InstallMode is a bit mask, so a row with 3 applies to both.
    bool wanted = installMode == 1 ? c->second.action == kInstallStateLocal
                                   : c->second.installed == kInstallStateLocal;
    if (!wanted || !(IntField(*t, row, "InstallMode") & installMode)) continue;
    // DirProperty names a property holding a Windows folder; an unset property or a folder with no
    // host mapping skips the row.
    std::string dir = Property(Field(*t, row, "DirProperty"));
    if (dir.empty()) continue;
    std::string host = Host(WithSlash(dir));
    if (host.empty()) continue;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::string pattern = LongName(Field(*t, row, "FileName"));
    Step s;
    s.action = "RemoveFiles";
    // A row without a file name removes the folder itself; these steps are kept apart so that they
    // can follow the file deletions.
    if (pattern.empty()) {
      s.kind = StepKind::RemoveFolder;
      s.path = host;
      s.data = "Folder: " + WithSlash(dir);
      folders.push_back(s);
      continue;
    }
    std::error_code ec;
    // The folder is read while planning, so only files present then get steps; a missing folder
    // yields none, and the case-insensitive fnmatch lets "*.log" match "A.LOG".
    for (const auto& e : std::filesystem::directory_iterator(host, ec)) {
      std::string name = e.path().filename().string();
      // Directories are skipped, but symbolic links are deleted like regular files.
      if (!e.is_regular_file(ec) && !e.is_symlink(ec)) continue;
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      // The same Step is reused for each match; every field that varies is overwritten before it
      // is copied into `files`.
      s.kind = StepKind::RemoveFile;
      s.replaces = true;
      s.path = e.path().string();
      s.data = "File: " + name + ", Directory: " + WithSlash(dir);
      files.push_back(s);
    }
  }
}

// Every file step goes into the plan ahead of every folder step, so a folder is removed only after
// the files in it; only mode 1 (installing) is planned here.
void Session::PlanRemoveFiles() {
  std::vector<Step> files, folders;
  PlanRemoveFileRows(1, files, folders);
  for (auto& s : files) plan_.steps.push_back(std::move(s));
  for (auto& s : folders) plan_.steps.push_back(std::move(s));
}

unsigned Session::PlanDuplicateFiles() {
  const Table* t = pkg_.Find("DuplicateFile");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    std::string comp = Field(*t, row, "Component_");
    if (!ComponentInstalling(comp)) continue;
    std::string fileKey = Field(*t, row, "File_");
    auto f = files_.find(fileKey);
    // Unlike the rows skipped for components that are not being installed, a row naming an unknown
    // file fails the whole action.
    if (f == files_.end()) return Fail("The duplicate " + Field(*t, row, "FileKey") + " names no file: " + fileKey);
    std::string destDir = Field(*t, row, "DestFolder");
    // With no DestFolder the copy goes into the source file's component directory; otherwise
    // DestFolder names a property holding the folder.
    std::string dir = destDir.empty() ? DirectoryPath(components_[f->second.component].directory) : Property(destDir);
    std::string name = LongName(Field(*t, row, "DestName"));
    if (name.empty()) name = f->second.name;
    // The destination name must be one plain name: a separator, "." or ".." fails the action
    // instead of writing elsewhere.
    if (dir.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
      return Fail("The duplicate " + Field(*t, row, "FileKey") + " has no valid place");
    Step s;
    s.kind = StepKind::DuplicateFile;
    s.action = "DuplicateFiles";
    s.source = Host(FilePath(fileKey));
    s.path = Host(WithSlash(dir) + name);
    s.data = "File: " + name + ",  Directory: " + WithSlash(dir) + ",  Size: " + std::to_string(f->second.size);
    // `replaces` records whether a file already sits at the destination at planning time.
    s.replaces = !s.path.empty() && base::FileExists(s.path);
    if (s.path.empty() || s.source.empty()) return Fail("The duplicate " + Field(*t, row, "FileKey") + " maps nowhere");
    plan_.steps.push_back(s);
  }
  return kSuccess;
}

// ---- services ----------------------------------------------------------------------

void Session::AddRegistryWrite(const std::string& action, RegRoot root, const std::string& key,
                               const std::string& name, const RegValue& value, unsigned view) {
  Step s;
  s.kind = StepKind::WriteRegistry;
  s.action = action;
  s.root = root;
  s.key = key;
  s.name = name;
  s.value = value;
  s.view = view;
  // The display line reads like "Key: <root name>\<key>, Name: Start".
  s.data = "Key: " + std::string(RegRootName(root)) + "\\" + key + ", Name: " + name;
  plan_.steps.push_back(s);
}

// A service is installed only as registry values under kServicesKey\<name> in the 64-bit view; no
// service manager is called.
unsigned Session::PlanServices() {
  const Table* t = pkg_.Find("ServiceInstall");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    std::string comp = Field(*t, row, "Component_");
    if (!ComponentInstalling(comp)) continue;
    std::string name = Format(Field(*t, row, "Name"));
    // A backslash in the name would nest the key below another service, so such names fail the
    // action.
    if (name.empty() || name.find('\\') != std::string::npos)
      return Fail("The service " + Field(*t, row, "ServiceInstall") + " has an invalid name: " + name);
    std::string keyFile = components_[comp].keyPath;
    // The image path is the component's key file, which must be a file of the package; it is
    // quoted and followed by the formatted Arguments.
    if (!files_.count(keyFile)) return Fail("The service " + name + " belongs to a component without a key file");
    std::string image = "\"" + FilePath(keyFile) + "\"";
    std::string args = Format(Field(*t, row, "Arguments"));
    if (!args.empty()) image += " " + args;
    std::string key = std::string(kServicesKey) + "\\" + name;
    const std::string a = "InstallServices";
    // Integer columns are cast to 32 bits for the DWORD values; an absent column writes 0.
    auto dword = [&](const char* col) { return RegValue::DWord(static_cast<std::uint32_t>(IntField(*t, row, col))); };
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "Type", dword("ServiceType"), kWow64_64Key);
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "Start", dword("StartType"), kWow64_64Key);
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "ErrorControl", dword("ErrorControl"), kWow64_64Key);
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "ImagePath", RegValue::ExpandString(image), kWow64_64Key);
    std::string display = Format(Field(*t, row, "DisplayName"));
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "DisplayName", RegValue::String(display.empty() ? name : display),
                     kWow64_64Key);
    std::string account = Format(Field(*t, row, "StartName"));
    // An empty StartName records the service as running under LocalSystem.
    AddRegistryWrite(a, RegRoot::LocalMachine, key, "ObjectName",
                     RegValue::String(account.empty() ? "LocalSystem" : account), kWow64_64Key);
    if (std::string d = Format(Field(*t, row, "Description")); !d.empty())
      AddRegistryWrite(a, RegRoot::LocalMachine, key, "Description", RegValue::String(d), kWow64_64Key);
    if (std::string g = Format(Field(*t, row, "LoadOrderGroup")); !g.empty())
      AddRegistryWrite(a, RegRoot::LocalMachine, key, "Group", RegValue::String(g), kWow64_64Key);
    // Dependencies: names separated by [~] (a NUL once formatted).
    std::vector<std::string> deps;
    // The formatted list is split on NUL and empty pieces are dropped; with no dependency left, no
    // DependOnService value is written.
    for (const auto& d : base::Split(Format(Field(*t, row, "Dependencies")), '\0'))
      if (!d.empty()) deps.push_back(d);
    if (!deps.empty())
      AddRegistryWrite(a, RegRoot::LocalMachine, key, "DependOnService", RegValue::MultiString(deps), kWow64_64Key);
  }
  return kSuccess;
}

// StartServices / StopServices of an installation: the service's recorded
// state (nothing runs on the host).  Removal deletes the keys the
// installation made, stopped or not.
void Session::PlanServiceControl(bool start) {
  const Table* t = pkg_.Find("ServiceControl");
  if (!t) return;
  for (const auto& row : t->rows) {
    if (!ComponentInstalling(Field(*t, row, "Component_"))) continue;
    // In this code bit 1 of Event asks for a start and bit 2 for a stop, each checked only in its
    // own pass.
    long long events = IntField(*t, row, "Event");
    std::string name = Format(Field(*t, row, "Name"));
    // Unlike PlanServices, a missing or nested name here skips the row without failing.
    if (name.empty() || name.find('\\') != std::string::npos) continue;
    if (start && (events & 1))
      AddRegistryWrite("StartServices", RegRoot::LocalMachine, std::string(kServicesKey) + "\\" + name, "CurrentState",
                       RegValue::DWord(kServiceRunning), kWow64_64Key);
    // Stopping at installation concerns a service that is there already.
    if (!start && (events & 2) && ServiceState(m_, name) != kServiceNotInstalled)
      AddRegistryWrite("StopServices", RegRoot::LocalMachine, std::string(kServicesKey) + "\\" + name, "CurrentState",
                       RegValue::DWord(kServiceStopped), kWow64_64Key);
  }
}

// ---- classes, ProgIds, extensions, verbs -------------------------------------------------

unsigned Session::PlanClassInfo(const std::string& action) {
  // A per-machine installation writes under HKLM\Software\Classes, any other under
  // HKCU\Software\Classes.
  const bool all = PerMachine();
  const RegRoot root = all ? RegRoot::LocalMachine : RegRoot::CurrentUser;
  auto classes = [](const std::string& k) { return "Software\\Classes\\" + k; };
  // Returns "" when the component is unknown or its key path is not a file of the package; callers
  // treat "" as no server.
  auto keyFileOf = [&](const std::string& comp) -> std::string {
    auto c = components_.find(comp);
    if (c == components_.end() || !files_.count(c->second.keyPath)) return {};
    return FilePath(c->second.keyPath);
  };
  auto write = [&](const std::string& comp, const std::string& key, const std::string& name, const std::string& v) {
    // Every value is a string, written in the registry view that RegView chooses for its
    // component.
    AddRegistryWrite(action, root, classes(key), name, RegValue::String(v), RegView(comp));
  };
  // The component that registers a ProgId: its class's, else an extension's.
  auto progIdComponent = [&](const std::string& progId) -> std::string {
    // The ProgId table is searched before Extension and the first match wins; a ProgId row whose
    // Class_ has no Class row falls through to later rows.
    for (const char* table : {"ProgId", "Extension"}) {
      const Table* p = pkg_.Find(table);
      if (!p) continue;
      for (const auto& row : p->rows) {
        if (std::string(table) == "ProgId" && Field(*p, row, "ProgId") == progId && !Field(*p, row, "Class_").empty()) {
          const Table* cls = pkg_.Find("Class");
          if (cls)
            for (const auto& r : cls->rows)
              if (Field(*cls, r, "CLSID") == Field(*p, row, "Class_")) return Field(*cls, r, "Component_");
        }
        if (std::string(table) == "Extension" && Field(*p, row, "ProgId_") == progId) return Field(*p, row, "Component_");
      }
    }
    return {};
  };
  // `action` picks the table to plan; any other action name plans nothing and still returns
  // kSuccess.
  if (action == "RegisterClassInfo") {
    const Table* t = pkg_.Find("Class");
    if (!t) return kSuccess;
    for (const auto& row : t->rows) {
      std::string comp = Field(*t, row, "Component_");
      if (!ComponentInstalling(comp)) continue;
      std::string clsid = Field(*t, row, "CLSID");
      std::string context = Field(*t, row, "Context");
      std::string server = keyFileOf(comp);
      // A malformed CLSID, an empty Context or a component without a key file fails the whole
      // action.
      if (!base::IsGuid(clsid) || context.empty() || server.empty())
        return Fail("The class " + clsid + " cannot be registered");
      std::string key = "CLSID\\" + clsid;
      if (std::string d = Field(*t, row, "Description"); !d.empty()) write(comp, key, "", d);
      std::string arg = Format(Field(*t, row, "Argument"));
      // LocalServer contexts get the quoted server plus any argument, e.g. "\"C:\App\a.exe\" /x";
      // other contexts get the bare path, e.g. C:\App\a.dll.
      write(comp, key + "\\" + context, "", base::StartsText("LocalServer", context)
                                                ? "\"" + server + "\"" + (arg.empty() ? "" : " " + arg)
                                                : server);
      if (std::string p = Field(*t, row, "ProgId_Default"); !p.empty()) write(comp, key + "\\ProgID", "", p);
      if (std::string a = Field(*t, row, "AppId_"); !a.empty()) write(comp, key, "AppID", a);
    }
  } else if (action == "RegisterProgIdInfo") {
    const Table* t = pkg_.Find("ProgId");
    if (!t) return kSuccess;
    for (const auto& row : t->rows) {
      std::string progId = Field(*t, row, "ProgId");
      std::string comp = progIdComponent(progId);
      // A ProgId with no component of its own takes its parent's, one level up only; one that
      // still has none, or whose component is not installing, is skipped.
      if (comp.empty() && !Field(*t, row, "ProgId_Parent").empty()) comp = progIdComponent(Field(*t, row, "ProgId_Parent"));
      if (comp.empty() || !ComponentInstalling(comp)) continue;
      write(comp, progId, "", Field(*t, row, "Description"));
      if (std::string c = Field(*t, row, "Class_"); !c.empty()) write(comp, progId + "\\CLSID", "", c);
      // The icon is written only when Icon_ is a file key, with IconIndex defaulting to 0, e.g.
      // "C:\App\a.exe,0".
      if (std::string icon = Field(*t, row, "Icon_"); !icon.empty() && files_.count(icon))
        write(comp, progId + "\\DefaultIcon", "", FilePath(icon) + "," + std::to_string(IntField(*t, row, "IconIndex")));
    }
  } else if (action == "RegisterExtensionInfo") {
    const Table* t = pkg_.Find("Extension");
    if (!t) return kSuccess;
    const Table* verbs = pkg_.Find("Verb");
    for (const auto& row : t->rows) {
      std::string comp = Field(*t, row, "Component_");
      if (!ComponentInstalling(comp)) continue;
      // The Extension column holds the extension without its dot; the key gets one.
      std::string ext = "." + Field(*t, row, "Extension");
      std::string progId = Field(*t, row, "ProgId_");
      if (!progId.empty()) write(comp, ext, "", progId);
      if (std::string mime = Field(*t, row, "MIME_"); !mime.empty()) write(comp, ext, "Content Type", mime);
      if (!verbs) continue;
      // Verbs are written under the ProgId's key when there is one, otherwise under the
      // extension's own key.
      std::string owner = progId.empty() ? ext : progId;
      std::string server = keyFileOf(comp);
      for (const auto& v : verbs->rows) {
        if ("." + Field(*verbs, v, "Extension_") != ext) continue;
        std::string verb = Field(*verbs, v, "Verb");
        // A verb needs both a name and the component's key file as its server; otherwise it is
        // skipped.
        if (verb.empty() || server.empty()) continue;
        if (std::string c = Format(Field(*verbs, v, "Command")); !c.empty()) write(comp, owner + "\\shell\\" + verb, "", c);
        std::string arg = Format(Field(*verbs, v, "Argument"));
        // The command always runs the quoted key file with the formatted argument, whatever the
        // Command column says; that column only supplies the verb's default text above.
        write(comp, owner + "\\shell\\" + verb + "\\command", "", "\"" + server + "\"" + (arg.empty() ? "" : " " + arg));
      }
    }
  } else if (action == "RegisterMIMEInfo") {
    const Table* t = pkg_.Find("MIME");
    const Table* exts = pkg_.Find("Extension");
    if (!t || !exts) return kSuccess;
    for (const auto& row : t->rows) {
      // Each MIME row writes its content-type key once for every installing Extension row with the
      // same extension; several matches write the same values again.
      std::string ext = Field(*t, row, "Extension_");
      for (const auto& e : exts->rows) {
        if (Field(*exts, e, "Extension") != ext || !ComponentInstalling(Field(*exts, e, "Component_"))) continue;
        std::string key = "MIME\\Database\\Content Type\\" + Field(*t, row, "ContentType");
        write(Field(*exts, e, "Component_"), key, "Extension", "." + ext);
        if (std::string c = Field(*t, row, "CLSID"); !c.empty()) write(Field(*exts, e, "Component_"), key, "CLSID", c);
      }
    }
  }
  return kSuccess;
}

// ---- SelfReg -------------------------------------------------------------------------------

// A module that registers itself would be loaded and called; no program of
// the package runs here, so the row is only reported.
void Session::ReportSelfReg(const std::string& action) {
  const Table* t = pkg_.Find("SelfReg");
  if (!t) return;
  for (const auto& row : t->rows) {
    std::string key = Field(*t, row, "File_");
    auto f = files_.find(key);
    if (f == files_.end()) continue;
    bool installing = ComponentInstalling(f->second.component);
    // A module counts as removed only in a removal run and only when its component is installed
    // locally now.
    bool removing = removing_ && components_[f->second.component].installed == kInstallStateLocal;
    // Only an informational message is sent; no step is planned, so the module's own registration
    // never happens.
    if ((action == "SelfRegModules" && installing) || (action == "SelfUnregModules" && removing))
      Send(kMsgInfo, action + ": " + FilePath(key) + " is not called on this machine.");
  }
}

}  // namespace machine::msi
