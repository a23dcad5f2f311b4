/*
 * Keeps the machine's web server: its registration in the registry and its configuration store.
 * InstalledWebServer reads the InetStp version, and SyncWebServerRegistration writes or removes it
 * as the profile says. WebServerStore holds one process-wide StateFile per machine; Read and Write
 * first call EnsureFresh, which builds a default store when an installed server has no file yet,
 * then pass the callback an Objects view of the transaction's tree. Objects maps "/" paths to keys
 * below W3SVC and checks each property against kProperties for its type, its classes and whether
 * it is writable. A read walks up toward the service until it finds a value. ASP.NET registration
 * runs are only appended to a log and read back.
 */
#include "platform/machine/sites.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace machine {

namespace {

// A nonzero MajorVersion under this HKLM key is what marks a web server as installed; it is read
// and written in the 64-bit and 32-bit views.
constexpr const char* kInetStp = "SOFTWARE\\Microsoft\\InetStp";
// Root key of every object path: KeyOf prefixes it, so the path "" is the web service itself.
constexpr const char* kService = "W3SVC";

// One StateFile per host path for the whole process, so that its parsed
// copy is shared by every command that reads it.
StateFile& SharedStateFile(const std::string& path, const std::string& root) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<StateFile>> files;
  std::lock_guard<std::mutex> lock(m);
  // operator[] inserts an empty pointer for a new path, and the next line fills it. Entries are
  // never erased, so the reference a WebServerStore keeps stays valid until exit.
  auto& f = files[path];
  if (!f) f = std::make_unique<StateFile>(path, root);
  return *f;
}

// Fields: name, type, class bits, default as text, writable. ServerState alone is read-only and is
// written only with force. Properties that carry kOnService are inherited by lower objects. No
// entry carries kOnPool, so Get and Put refuse every property on a pool.
constexpr PropertyInfo kProperties[] = {
    {"ServerComment", PropertyInfo::kText, kOnSite, "", true},
    {"ServerBindings", PropertyInfo::kText, kOnSite, "", true},
    {"SecureBindings", PropertyInfo::kText, kOnSite, "", true},
    {"ServerState", PropertyInfo::kInt, kOnSite, "4", false},
    {"ServerAutoStart", PropertyInfo::kBool, kOnSite, "True", true},
    {"ServerSize", PropertyInfo::kInt, kOnService | kOnSite, "1", true},
    {"MaxConnections", PropertyInfo::kInt, kOnService | kOnSite, "4294967295", true},
    {"ConnectionTimeout", PropertyInfo::kInt, kOnService | kOnSite, "120", true},
    {"AllowKeepAlive", PropertyInfo::kBool, kOnService | kOnSite, "True", true},
    {"LogType", PropertyInfo::kInt, kOnService | kOnSite, "1", true},
    {"DontLog", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"AnonymousUserName", PropertyInfo::kText, kOnService | kOnSite | kOnFolder, "", true},
    {"AppPoolId", PropertyInfo::kText, kOnService | kOnSite | kOnFolder, "DefaultAppPool", true},
    {"Path", PropertyInfo::kText, kOnFolder, "", true},
    {"AccessRead", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "True", true},
    {"AccessWrite", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"AccessSource", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"AccessScript", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "True", true},
    {"AccessExecute", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"EnableDirBrowsing", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"ContentIndexed", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"AppRoot", PropertyInfo::kText, kOnFolder, "", true},
    {"AppIsolated", PropertyInfo::kInt, kOnFolder, "0", true},
    {"AppFriendlyName", PropertyInfo::kText, kOnFolder, "", true},
    {"EnableDefaultDoc", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "True", true},
    {"DefaultDoc", PropertyInfo::kText, kOnService | kOnSite | kOnFolder, "Default.htm,Default.asp,index.htm", true},
    {"EnableDocFooter", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"DefaultDocFooter", PropertyInfo::kText, kOnService | kOnSite | kOnFolder, "", true},
    {"AuthAnonymous", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "True", true},
    {"AuthNTLM", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "True", true},
    {"AuthBasic", PropertyInfo::kBool, kOnService | kOnSite | kOnFolder, "False", true},
    {"MimeMap", PropertyInfo::kText, kOnService | kOnSite | kOnFolder, "", true},
};

// Splits on either slash and drops empty segments: "3//Root/" gives {"3","Root"}, while "" and "/"
// give nothing, which is the service.
std::vector<std::string> PathParts(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Value names and classes the store writes are ASCII: compared without
// case the quick way (the site list looks at every site's values).
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII a–z are folded to upper case; every other byte must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// An empty or unknown class gives 0, which matches no property's mask. A missing object or a pools
// container therefore fails every Get and Put.
unsigned ClassBit(std::string_view cls) {
  if (base::SameText(cls, kClassService)) return kOnService;
  if (base::SameText(cls, kClassSite)) return kOnSite;
  if (base::SameText(cls, kClassFolder)) return kOnFolder;
  if (base::SameText(cls, kClassPool)) return kOnPool;
  return 0;
}

std::optional<RegValue> Convert(const PropertyInfo& p, std::string_view text) {
  switch (p.type) {
    case PropertyInfo::kText:
      return RegValue::String(std::string(text));
    case PropertyInfo::kBool: {
      const std::string t = base::Trim(text);
      // Truths are stored as dword 1 or 0; any other text is refused rather than guessed.
      if (base::IsTrueText(t) || t == "1") return RegValue::DWord(1);
      if (base::SameText(t, "FALSE") || t == "0") return RegValue::DWord(0);
      return std::nullopt;
    }
    case PropertyInfo::kInt: {
      auto n = base::ParseInt(base::Trim(text));
      // The range covers signed and unsigned 32-bit values, and the cast wraps negatives: "-1" is
      // stored as 4294967295, and "4294967296" is refused.
      if (!n || *n < -2147483648LL || *n > 4294967295LL) return std::nullopt;
      return RegValue::DWord(static_cast<std::uint32_t>(*n));
    }
  }
  return std::nullopt;
}

std::string Render(const PropertyInfo& p, const RegValue& v) {
  // Any nonzero dword renders as "True".
  if (p.type == PropertyInfo::kBool) return v.number ? "True" : "False";
  return v.AsText();
}

bool ParseSiteNumber(std::string_view s, long long& n) {
  // Decimal digits only, with no leading zero and at most 10 digits, so stoll cannot overflow.
  // Keys such as "AppPools", "Extensions" or "01" are never sites.
  if (s.empty() || s.size() > 10 || s[0] == '0') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  n = std::stoll(std::string(s));
  return n > 0;
}

}  // namespace

const PropertyInfo* FindProperty(std::string_view name) {
  // The search ignores case. It returns the table entry, whose name spelling is then used as the
  // value name.
  for (const PropertyInfo& p : kProperties)
    if (base::SameText(p.name, name)) return &p;
  return nullptr;
}

WebServerVersion InstalledWebServer(const Machine& m) {
  WebServerVersion v;
  Registry& r = m.registry();
  // The 64-bit view is tried first, and the first view with a nonzero MajorVersion wins; a missing
  // MinorVersion counts as 0.
  for (unsigned view : {kWow64_64Key, kWow64_32Key}) {
    auto major = r.ReadDWord(RegRoot::LocalMachine, kInetStp, "MajorVersion", view);
    if (!major || *major == 0) continue;
    v.major = static_cast<int>(*major);
    v.minor = static_cast<int>(r.ReadDWord(RegRoot::LocalMachine, kInetStp, "MinorVersion", view).value_or(0));
    break;
  }
  return v;
}

void SyncWebServerRegistration(const Machine& m) {
  const std::string want = base::Trim(m.profile().webServer);
  // An empty profile key leaves the registry untouched.
  if (want.empty()) return;
  Registry r(m, /*systemRights=*/true);
  std::vector<unsigned> views{kWow64_64Key};
  // On a 64-bit machine both views get the same version, so either view reads it.
  if (m.Is64Bit()) views.push_back(kWow64_32Key);
  if (base::SameText(want, "none") || want == "0") {
    for (unsigned view : views)
      if (r.KeyExists(RegRoot::LocalMachine, kInetStp, view)) r.DeleteKey(RegRoot::LocalMachine, kInetStp, view);
    return;
  }
  const std::vector<std::string> parts = base::Split(want, '.');
  auto major = base::ParseInt(parts[0]);
  auto minor = parts.size() > 1 ? base::ParseInt(parts[1]) : std::optional<long long>(0);
  // "7.5" gives 7 and 5, and "10" gives 10.0; "7.10", "0.5" or "x" change nothing.
  if (!major || !minor || *major <= 0 || *major > 99 || *minor < 0 || *minor > 9) return;
  for (unsigned view : views) {
    // Views that already hold this version are skipped, so reopening a machine folder rewrites
    // nothing.
    if (r.ReadDWord(RegRoot::LocalMachine, kInetStp, "MajorVersion", view) == *major &&
        r.ReadDWord(RegRoot::LocalMachine, kInetStp, "MinorVersion", view) == *minor)
      continue;
    r.SetValue(RegRoot::LocalMachine, kInetStp, "MajorVersion", RegValue::DWord(static_cast<std::uint32_t>(*major)), view);
    r.SetValue(RegRoot::LocalMachine, kInetStp, "MinorVersion", RegValue::DWord(static_cast<std::uint32_t>(*minor)), view);
    r.SetValue(RegRoot::LocalMachine, kInetStp, "VersionString",
               RegValue::String("Version " + std::to_string(*major) + "." + std::to_string(*minor)), view);
    r.SetValue(RegRoot::LocalMachine, kInetStp, "InstallPath", RegValue::String("C:\\Windows\\system32\\inetsrv"), view);
    r.SetValue(RegRoot::LocalMachine, kInetStp, "PathWWWRoot", RegValue::String("C:\\Inetpub\\wwwroot"), view);
  }
  // An installed web server comes with its fresh store.
  WebServerStore(m).Read([](const WebServerStore::Objects&) {});
}

std::string WebServerAnonymousUser(const Machine& m) {
  std::string user;
  // The path "" reads the service's own value. If Read fails, for example with no server
  // installed, the result stays empty.
  WebServerStore(m).Read([&](const WebServerStore::Objects& o) { user = o.Get("", "AnonymousUserName").value_or(""); });
  return user;
}

// --- objects of one transaction ------------------------------------------------------

std::string WebServerStore::KeyOf(std::string_view objectPath) {
  // "3/Root/a" gives "W3SVC\3\Root\a".
  std::string key = kService;
  for (const std::string& p : PathParts(objectPath)) key += "\\" + p;
  return key;
}

std::string WebServerStore::Objects::ClassOf(std::string_view path) const {
  const RegValue* v = t_->Get(KeyOf(path), "KeyType");
  // Only a String KeyType counts, so a plain parent key that Create made has no class.
  return v && v->type == RegType::String ? v->text : std::string();
}

bool WebServerStore::Objects::Create(std::string_view path, std::string_view cls) {
  const std::string key = KeyOf(path);
  // An empty path, the service itself, is refused here and in Delete.
  if (PathParts(path).empty()) return false;
  return t_->Set(key, "KeyType", RegValue::String(std::string(cls)));
}

bool WebServerStore::Objects::Delete(std::string_view path) {
  if (PathParts(path).empty() || !Exists(path)) return false;
  return t_->DeleteKey(KeyOf(path));
}

std::optional<std::string> WebServerStore::Objects::Get(std::string_view path, std::string_view property) const {
  const PropertyInfo* p = FindProperty(property);
  if (!p) return std::nullopt;
  const unsigned bit = ClassBit(ClassOf(path));
  if (!(bit & p->classes)) return std::nullopt;
  std::vector<std::string> parts = PathParts(path);
  // The object's own value, else the nearest one above it.
  for (std::size_t n = parts.size() + 1; n-- > 0;) {
    std::string key = kService;
    for (std::size_t i = 0; i < n; ++i) key += "\\" + parts[i];
    if (const RegValue* v = t_->Get(key, p->name)) return Render(*p, *v);
    // Path on a folder, for example, is never taken from a parent folder.
    if (!(p->classes & kOnService)) break;  // a property of one level only is not inherited
  }
  return std::string(p->def);
}

bool WebServerStore::Objects::Put(std::string_view path, std::string_view property, std::string_view value, bool force) {
  const PropertyInfo* p = FindProperty(property);
  // force lifts only the read-only rule; the class and conversion checks still apply.
  if (!p || (!p->writable && !force)) return false;
  if (!(ClassBit(ClassOf(path)) & p->classes)) return false;
  auto v = Convert(*p, value);
  // Stored under the table's spelling, so "serverstate" and "ServerState" name one value.
  return v && t_->Set(KeyOf(path), p->name, *v);
}

std::vector<std::pair<long long, std::string>> WebServerStore::Objects::Sites() const {
  std::vector<std::pair<long long, std::string>> out;
  t_->ForEachChild(kService, [&](std::string_view name, const std::vector<std::pair<std::string, RegValue>>& values) {
    long long n = 0;
    if (!ParseSiteNumber(name, n)) return;
    const RegValue* cls = nullptr;
    const RegValue* comment = nullptr;
    for (const auto& [valueName, v] : values) {
      if (SameAscii(valueName, "KeyType")) cls = &v;
      else if (SameAscii(valueName, "ServerComment")) comment = &v;
    }
    // A numbered key counts as a site only when its KeyType is the site class.
    if (!cls || !SameAscii(cls->text, kClassSite)) return;
    out.emplace_back(n, comment ? comment->AsText() : std::string());
  });
  // Sorted by number, so site 10 comes after site 9.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

long long WebServerStore::Objects::FindSite(std::string_view wanted) const {
  long long found = 0;
  t_->ForEachChild(kService, [&](std::string_view name, const std::vector<std::pair<std::string, RegValue>>& values) {
    long long n = 0;
    // Numbers above a match already found are skipped, so the lowest matching site wins whatever
    // the visiting order.
    if (!ParseSiteNumber(name, n) || (found && n > found)) return;
    bool site = false, match = false;
    for (const auto& [valueName, v] : values) {
      if (SameAscii(valueName, "KeyType")) site = SameAscii(v.text, kClassSite);
      else if (SameAscii(valueName, "ServerComment")) match = v.type == RegType::String && v.text == wanted;
    }
    if (site && match) found = n;
  });
  return found;
}

long long WebServerStore::Objects::NextFreeSite() const {
  long long n = 1;
  for (const auto& [number, comment] : Sites()) {
    (void)comment;
    // The first gap wins: sites 1, 2 and 4 give 3; no sites give 1; sites 1, 2 and 3 give 4.
    if (number != n) break;
    ++n;
  }
  return n;
}

// --- the store -----------------------------------------------------------------------

WebServerStore::WebServerStore(const Machine& m)
    : machine_(m), file_(SharedStateFile(m.Root() + "/webserver/metabase.reg", "LM")) {}

std::string WebServerStore::StatePath() const { return file_.Path(); }
WebServerVersion WebServerStore::Version() const { return InstalledWebServer(machine_); }
bool WebServerStore::Installed() const { return Version().Installed(); }

// Without an installed server it fails and creates nothing; an existing file is accepted without
// being read.
bool WebServerStore::EnsureFresh() {
  const WebServerVersion v = Version();
  if (!v.Installed()) return false;
  if (base::FileExists(file_.Path())) return true;
  const std::string computer = machine_.profile().computerName;
  const RegResult r = file_.Write([&](StateFile::Tree& t) {
    // The check runs inside the locked transaction, so when two processes both saw no file only
    // the first seeds it; returning false writes nothing.
    if (t.KeyExists(kService)) return false;  // another process was first
    Objects o(t);
    t.Set(kService, "KeyType", RegValue::String(kClassService));
    // Version 7 and later get "IUSR"; earlier versions get "IUSR_" followed by the computer name.
    t.Set(kService, "AnonymousUserName", RegValue::String(v.major >= 7 ? "IUSR" : "IUSR_" + computer));
    o.Create("AppPools", kClassPools);
    o.Create("AppPools/DefaultAppPool", kClassPool);
    o.Create("1", kClassSite);
    o.Put("1", "ServerComment", "Default Web Site");
    o.Put("1", "ServerBindings", ":80:");
    // force is needed because ServerState is read-only; 2 is kStarted.
    o.Put("1", "ServerState", "2", true);
    o.Create("1/Root", kClassFolder);
    o.Put("1/Root", "Path", "C:\\Inetpub\\wwwroot");
    return true;
  });
  // The site root folder is forced only after the store was written.
  if (r == kRegOk) machine_.ForceFolder("C:\\Inetpub\\wwwroot");
  return r == kRegOk;
}

bool WebServerStore::Read(const std::function<void(const Objects&)>& fn) const {
  // The const_cast is there because the first use may write the file, although Read is const.
  if (!const_cast<WebServerStore*>(this)->EnsureFresh()) return false;
  return file_.Read([&](const StateFile::Tree& t) {
    // fn receives a const Objects, so it can call none of the changing methods.
    Objects o(const_cast<StateFile::Tree&>(t));
    fn(o);
  });
}

bool WebServerStore::Write(const std::function<bool(Objects&)>& fn) {
  if (!EnsureFresh()) return false;
  bool changed = false;
  return file_.Write([&](StateFile::Tree& t) {
    Objects o(t);
    // changed keeps fn's result: the tree is written only when fn returned true, and Write returns
    // true only when fn changed something and the write succeeded.
    return changed = fn(o);
  }) == kRegOk && changed;
}

void WebServerStore::RecordAspNetRegistration(std::string_view commandLine) {
  // One line appended in one write: lines of several processes never mix.
  const std::string path = machine_.Root() + "/webserver/aspnet_regiis.log";
  base::ForceDirectories(base::ExtractFileDir(path));
  const std::string line = std::string(commandLine) + "\r\n";
  // The file is opened for appending; if it cannot be opened, the record is dropped without an
  // error.
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

std::vector<std::string> WebServerStore::AspNetRegistrations() const {
  std::vector<std::string> out;
  // A missing log gives an empty list; blank lines are skipped.
  for (const std::string& l : base::SplitLines(base::ReadFileBytes(machine_.Root() + "/webserver/aspnet_regiis.log").value_or("")))
    if (!l.empty()) out.push_back(l);
  return out;
}

}  // namespace machine
