// The engine cache bootstrap, per-step refresh, relocation and after-run
// write (see engine_cache.h).
//
// Bootstrap steps, in order:
//   1 "instance.dat" beside the engine replaces product code, revision code, title
//   2 PRODUCTCODE, REVISIONCODE
//   3 default target folder
//   4 ENGINECACHE, UNINSTALLLINK (all users when administrator)
//   5 DATADIR
//   6 installed state -> NEEDSUPGRADE, MAINTENANCE
//   7 maintenance: stored choices and ".par"; otherwise the defaults, then the
//     choices of this revision when there are any
//   8 upgrade with #LOADOLDDATA# "TRUE": the old revision's choices, sizes discarded
//   9 NEWINSTANCE
//
// Relocation (OVERRIDECACHE not empty and not the last accepted value):
//   create the missing folders of the new base --fails--> remove them, OVERRIDECACHE ""
//                                               --works--> OVERRIDECACHE = base with "\",
//   bootstrap again, remember the value, remove the test folders (empty ones, last first)
#include "engine/startup/engine_cache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/script/script.h"
#include "engine/script/session.h"
#include "engine/script/variables.h"
#include "engine/startup/cache_files.h"
#include "engine/startup/choices_file.h"
#include "engine/startup/folder_attributes.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/shell_folders.h"
#include "platform/machine/winpath.h"

namespace engine {

namespace fs = std::filesystem;
using machine::RegRoot;

namespace {

// Source tag for the bootstrap's Define calls. Define falls through to Set for an existing name,
// and Set's silent-mode guard skips only kSourceCommandLine, so in a silent run these definitions
// never replace a variable named on the command line.
constexpr const char* kBootstrap = "Bootstrap";
constexpr const char* kLoadComponents = "LoadComponents";
// The script title is appended to this prefix to form the key whose UninstallString
// UninstallFolder reads.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Every cache path here is built as a folder ending in a backslash, so file and folder names can
// be appended to it directly.
std::string Slash(const std::string& folder) { return machine::IncludeTrailingBackslash(folder); }

// "C:\a\b\" -> "C:\a\"; the last folder name of "C:\a\b\" is "b".
std::string ParentFolder(const std::string& folder) {
  return machine::ExtractFilePath(machine::ExcludeTrailingBackslash(folder));
}
std::string LastFolderName(const std::string& folder) {
  return machine::ExtractFileName(machine::ExcludeTrailingBackslash(folder));
}

// The persistent list holds upper-cased names without duplicates, so a name loaded twice in
// different letter cases is written only once by CurrentChoices.
void AddPersistent(std::vector<std::string>& list, const std::string& name) {
  std::string upper = base::UpperCase(name);
  if (std::find(list.begin(), list.end(), upper) == list.end()) list.push_back(std::move(upper));
}

bool IsPlatformMode(const std::string& v) { return v == "Win32" || v == "ia64" || v == "x64"; }

// The program of a command line: the text in its leading quotes, else all of it.
std::string CommandProgram(const std::string& command) {
  std::string t = base::Trim(command);
  if (!t.empty() && t.front() == '"') {
    const std::size_t end = t.find('"', 1);
    return t.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return t;
}

}  // namespace

// Only a reference is kept, so the Machine must outlive this object.
EngineCache::EngineCache(machine::Machine& m) : m_(m) {}

// The lambdas capture this, so the EngineCache must stay alive for as long as the interpreter can
// call them.
void EngineCache::Attach(Interpreter& interpreter) {
  interpreter.SetBootstrap([this](RunContext& c) { Bootstrap(c); });
  interpreter.SetStepRefresh([this](RunContext& c) { Refresh(c); });
}

// LocalMachine is read before CurrentUser, and the first non-empty default value wins. An empty
// product code returns at once, so the bare key prefix is never read.
std::string EngineCache::RegisteredCacheFolder(const std::string& productCode) const {
  if (productCode.empty()) return {};
  const std::string key = kCacheRegistryKey + productCode;
  for (RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
    std::string v = m_.registry().ReadString(root, key, "");
    if (!v.empty()) return v;
  }
  return {};
}

// Order: a non-empty OVERRIDECACHE, then a registered cache of this revision, then shell folders.
// Example: registered "C:\Cache\{R1}\" with revision code "{R1}" gives the base "C:\Cache\".
std::string EngineCache::CacheBase(const RunContext& c, bool allUsers) const {
  const std::string override = c.vars.Get("OVERRIDECACHE");
  if (!override.empty()) return Slash(override);

  const std::string key = kCacheRegistryKey + c.script.productCode;
  if (!c.script.productCode.empty()) {
    for (RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
      const std::string v = m_.registry().ReadString(root, key, "");
      // A registered value counts only when its last folder name is this revision's code, so the
      // record of another revision cannot move this revision's cache.
      if (!v.empty() && base::SameText(LastFolderName(v), c.script.revisionCode) && !ParentFolder(v).empty())
        return Slash(ParentFolder(v));
    }
  }

  if (!m_.IsNT()) return machine::ShellFolderPath(m_, machine::csidl::kProgramFilesCommon);
  if (allUsers) {
    std::string f = machine::ShellFolderPath(m_, machine::csidl::kCommonAppData);
    if (!f.empty()) return f;
  }
  for (int csidl : {machine::csidl::kLocalAppData, machine::csidl::kAppData}) {
    std::string f = machine::ShellFolderPath(m_, csidl);
    if (!f.empty()) return f;
  }
  // Last resort: the parent of the desktop folder plus "Application Data\"; empty when even the
  // desktop path is unknown.
  std::string desktop = machine::ShellFolderPath(m_, machine::csidl::kDesktopDirectory);
  return desktop.empty() ? std::string() : ParentFolder(desktop) + "Application Data\\";
}

// The root follows allUsers. The result is the folder of the uninstall program with a trailing
// backslash, or empty when there is no entry.
std::string EngineCache::UninstallFolder(const RunContext& c, bool allUsers) const {
  const RegRoot root = allUsers ? RegRoot::LocalMachine : RegRoot::CurrentUser;
  const std::string command = m_.registry().ReadString(root, kUninstallKey + c.script.title, "UninstallString");
  const std::string folder = machine::ExtractFilePath(CommandProgram(command));
  return folder.empty() ? folder : Slash(folder);
}

// In media mode 3 only the last folder name of an installed copy is used, placed under CacheBase;
// StepCacheFolder instead takes that installed folder as it is.
std::string EngineCache::BootstrapCacheFolder(const RunContext& c, bool allUsers) const {
  std::string name = c.script.revisionCode;
  if (c.script.mediaMode == 3) {
    const std::string installed = LastFolderName(UninstallFolder(c, allUsers));
    if (!installed.empty()) name = installed;
  }
  return CacheBase(c, allUsers) + name + "\\";
}

std::string EngineCache::StepCacheFolder(const RunContext& c, bool allUsers) const {
  if (c.script.mediaMode == 3) {
    std::string installed = UninstallFolder(c, allUsers);
    if (!installed.empty()) return installed;
  }
  return CacheBase(c, allUsers) + c.script.revisionCode + "\\";
}

std::string EngineCache::ChoicesHostPath(const RunContext& c, const std::string& cacheFolder) const {
  const std::string host = m_.ToHost(cacheFolder + c.session.baseName + ".dat");
  return host;
}

// Checks the per-user location only (allUsers false). Bootstrap step 7 uses the result to choose
// between the per-user and the all-users choices file.
bool EngineCache::PerUserChoicesMissing(const RunContext& c) const {
  const std::string host = ChoicesHostPath(c, BootstrapCacheFolder(c, false));
  return host.empty() || !base::FileExists(host);
}

// Administrators and pre-NT systems get Program Files; other users get the parent of their
// personal folder. The title is appended in both cases.
std::string EngineCache::DefaultTargetDir(const RunContext& c) const {
  const machine::Profile& p = m_.profile();
  std::string base;
  if (p.isAdmin || !p.IsNT()) {
    base = machine::ShellFolderPath(m_, machine::csidl::kProgramFiles);
  } else {
    base = ParentFolder(machine::ShellFolderPath(m_, machine::csidl::kPersonal));
  }
  return Slash(base) + c.script.title + "\\";
}

// sizes alternates name and size; a size that does not parse counts as 0, and for a repeated name
// the first entry wins. Example: names [A,B], states [TRUE,FALSE], sizes [a,10,A,99] gives 10.
std::int64_t EngineCache::SelectedSpace(const ComponentTables& t, const base::TStringList& sizes) {
  std::unordered_map<std::string, std::int64_t> size;
  size.reserve(static_cast<std::size_t>(sizes.Count() / 2 + 1));
  for (int k = 0; k + 1 < sizes.Count(); k += 2)
    size.emplace(base::UpperCase(sizes[k]), base::ParseInt(sizes[k + 1]).value_or(0));  // first entry wins
  std::unordered_set<std::string> deleted;
  for (const std::string& d : t.deleted) deleted.insert(base::UpperCase(d));
  std::int64_t sum = 0;
  for (int i = 0; i < t.names.Count(); ++i) {
    if (i >= t.states.Count() || !base::IsTrueText(t.states[i])) continue;
    const std::string key = base::UpperCase(t.names[i]);
    if (deleted.count(key)) continue;
    auto it = size.find(key);
    if (it != size.end()) sum += it->second;
  }
  return sum;
}

// With hasLists the component tables are replaced as a whole. kKeepSizes keeps the script's own
// sizes. Named values go through Define with kLoadComponents, so in silent mode they obey the
// command-line guard.
void EngineCache::ApplyChoices(RunContext& c, const ChoicesData& d, ChoicesMode mode) {
  if (d.hasLists) {
    ComponentTables& t = c.session.components;
    t.names = d.names;
    t.states = d.states;
    t.deleted = d.deleted;
    t.hidden = d.hidden;
    t.locked = d.locked;
    if (mode == ChoicesMode::kAll) c.script.componentSizes = d.sizes;
  }
  if (d.targetDir) c.vars.Define("TARGETDIR", *d.targetDir, kLoadComponents);
  if (d.allUsers) c.vars.Define("ALLUSERS", *d.allUsers, kLoadComponents);
  if (d.startMenu) c.vars.Define("STARTMENU", *d.startMenu, kLoadComponents);
  for (const auto& [name, value] : d.pairs) {
    // The platform mode goes to c.platformMode and never becomes a variable.
    if (base::SameText(name, kPlatformModeName)) {
      if (IsPlatformMode(value)) c.platformMode = value;
      continue;
    }
    c.vars.Define(name, value, kLoadComponents);
    // OVERRIDECACHE is defined but not added to the persistent list; CurrentChoices appends it on
    // its own.
    if (!base::SameText(name, kOverrideCacheName)) AddPersistent(c.persistent, name);
  }
}

// The reverse of ApplyChoices. TARGETDIR, ALLUSERS and STARTMENU are always filled, even when
// empty. Platform mode and OVERRIDECACHE are skipped in the loop and appended once each at the
// end.
ChoicesData EngineCache::CurrentChoices(const RunContext& c) const {
  ChoicesData d;
  d.hasLists = true;
  const ComponentTables& t = c.session.components;
  d.names = t.names;
  d.states = t.states;
  d.deleted = t.deleted;
  d.hidden = t.hidden;
  d.locked = t.locked;
  d.sizes = c.script.componentSizes;
  d.targetDir = c.vars.Get("TARGETDIR");
  d.allUsers = c.vars.Get("ALLUSERS");
  d.startMenu = c.vars.Get("STARTMENU");
  const std::string dataDir = c.vars.Get("DATADIR");
  // An empty DATADIR is stored as is instead of being converted to Windows form.
  d.dataFolder = DataFolderLine(dataDir.empty() ? dataDir : m_.ToWindows(dataDir));
  for (const std::string& name : c.persistent) {
    if (base::SameText(name, kPlatformModeName) || base::SameText(name, kOverrideCacheName)) continue;
    d.pairs.emplace_back(name, c.vars.Get(name));
  }
  d.pairs.emplace_back(kPlatformModeName, c.platformMode);
  d.pairs.emplace_back(kOverrideCacheName, c.vars.Get(kOverrideCacheName));
  return d;
}

// Reads the old revision's choices from the folder registered for the product code. If exactly one
// .dat file other than instance.dat is there, it is taken without checks. Otherwise the first one
// in path order is taken whose stem also has an engine, ".res", ".msi" and ".par" beside it.
void EngineCache::LoadOldChoices(RunContext& c) {
  const std::string folder = RegisteredCacheFolder(c.script.productCode);
  const std::string host = folder.empty() ? std::string() : m_.ToHost(Slash(folder));
  std::error_code ec;
  if (host.empty() || !fs::is_directory(host, ec)) return;
  std::vector<fs::path> dats;
  // An iteration error ends the loop, and the candidates already found are kept.
  for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!it->is_regular_file(ec) || !base::SameText(p.extension().string(), ".dat")) continue;
    if (base::SameText(p.filename().string(), "instance.dat")) continue;
    dats.push_back(p);
  }
  // Sorting makes the choice independent of the order the directory returns.
  std::sort(dats.begin(), dats.end());
  std::optional<fs::path> chosen;
  if (dats.size() == 1) chosen = dats.front();
  for (std::size_t i = 0; !chosen && i < dats.size(); ++i) {
    const fs::path& d = dats[i];
    const fs::path stem = d.parent_path() / d.stem();
    auto has = [&](const char* ext) { return fs::exists(fs::path(stem.string() + ext), ec); };
    // The engine itself: base name + ".exe", or the base name alone (an
    // executable without extension, as on this host).
    const bool engine = has(".exe") || fs::is_regular_file(stem, ec);
    if (engine && has(".res") && has(".msi") && has(".par")) chosen = d;
  }
  if (!chosen) return;
  // kKeepSizes: the old revision's component sizes are not applied to this script's component
  // sizes.
  if (auto data = ReadChoicesFile(chosen->string())) ApplyChoices(c, *data, ChoicesMode::kKeepSizes);
}

void EngineCache::Bootstrap(RunContext& c) {
  const machine::Profile& p = m_.profile();
  const bool admin = p.isAdmin;
  Variables& v = c.vars;

  // 1. The instance record beside the engine.
  const std::string instanceHost = m_.ToHost(c.session.engineFolder + "instance.dat");
  // Remembered for NEWINSTANCE in step 9.
  instanceBeside_ = !instanceHost.empty() && base::FileExists(instanceHost);
  if (instanceBeside_) {
    // The record starts with the script's values, and its fields are copied back only when
    // ReadInstanceRecord returns true.
    InstanceRecord r{c.script.productCode, c.script.revisionCode, c.script.title};
    if (ReadInstanceRecord(instanceHost, r)) {
      c.script.productCode = r.productCode;
      c.script.revisionCode = r.revisionCode;
      c.script.title = r.title;
    }
  }

  // 2.-5.
  v.Define("PRODUCTCODE", c.script.productCode, kBootstrap);
  v.Define("REVISIONCODE", c.script.revisionCode, kBootstrap);
  const std::string target = DefaultTargetDir(c);
  const std::string cache = BootstrapCacheFolder(c, admin);
  v.Define("UNINSTALLLINK", cache + machine::ExtractFileName(c.session.exePath), kBootstrap);
  v.Define("ENGINECACHE", cache, kBootstrap);
  // In media mode 2 the data folder is the cache itself.
  v.Define("DATADIR", c.script.mediaMode == 2 ? cache : c.session.dataFolder, kBootstrap);

  // 6. Installed state.
  bool upgrade = false, maintenance = false;
  machine::InstallerService installer(m_);
  // Maintenance means the installed package code equals this revision's code, and upgrade means it
  // differs. Example: package "{R1}" with revision "{R2}" sets NEEDSUPGRADE to TRUE. If either
  // query fails, both stay false.
  if (installer.QueryProductState(c.script.productCode) == machine::kInstallStateDefault) {
    std::string package;
    if (installer.GetProductInfo(c.script.productCode, "PackageCode", package) == machine::kInstallerOk) {
      maintenance = base::SameText(package, c.script.revisionCode);
      upgrade = !maintenance;
    }
  }
  v.Define("NEEDSUPGRADE", base::BoolText(upgrade), kBootstrap);
  v.Define("MAINTENANCE", base::BoolText(maintenance), kBootstrap);

  // 7. The stored choices, found in the all-users cache unless this user
  // has a choices file of this revision of his own.
  const std::string stored = BootstrapCacheFolder(c, admin || PerUserChoicesMissing(c));
  // Example: a user who is not an administrator and has no per-user choices file reads the
  // all-users file.
  const std::string choicesHost = ChoicesHostPath(c, stored);
  // Reset on every bootstrap. It gets a value only in maintenance, when the stored file held
  // component lists.
  installedSpace_ = 0;
  if (maintenance) {
    if (auto data = ReadChoicesFile(choicesHost)) {
      ApplyChoices(c, *data, ChoicesMode::kAll);
      if (data->hasLists) installedSpace_ = SelectedSpace(c.session.components, c.script.componentSizes);
    }
    const std::string par = m_.ToHost(stored + c.session.baseName + ".par");
    // propertyLogLoaded_ stops a repeated bootstrap from reading the same ".par" again. It is set
    // only on a successful read, so a failed read is tried again next time.
    if (par != propertyLogLoaded_ && ReadPropertyLog(par, c.propertyLog)) propertyLogLoaded_ = par;
  } else {
    ComponentTables& t = c.session.components;
    // A fresh install starts with the reserved component alone, switched on. Its size entry of "0"
    // is added only once.
    t.Clear();
    t.names.Add(kReservedComponent);
    t.states.Add("TRUE");
    if (c.script.componentSizes.IndexOf(kReservedComponent) < 0) {
      c.script.componentSizes.Add(kReservedComponent);
      c.script.componentSizes.Add("0");
    }
    c.propertyLog.clear();
    propertyLogLoaded_.clear();
    // The defaults are defined before the choices file is read, so values from the file replace
    // them through Define, then Set.
    v.Define("TARGETDIR", target, kBootstrap);
    v.Define("STARTMENU", c.script.title, kBootstrap);
    // TRUE only for an administrator on NT.
    v.Define("ALLUSERS", base::BoolText(admin && p.IsNT()), kBootstrap);
    if (auto data = ReadChoicesFile(choicesHost)) ApplyChoices(c, *data, ChoicesMode::kAll);
  }

  // 8. An upgrade that carries the earlier choices over.
  if (upgrade && base::SameText(c.script.CompilerVariable("LOADOLDDATA"), "TRUE")) LoadOldChoices(c);

  // 9.
  v.Define("NEWINSTANCE", base::BoolText(!instanceBeside_ && (maintenance || upgrade)), "Initialization");
}

void EngineCache::Relocate(RunContext& c, const std::string& value) {
  const std::string base = Slash(value);
  std::vector<fs::path> created;
  bool ok = false;
  const std::string host = m_.ToHost(base);
  std::error_code ec;
  if (!host.empty()) {
    std::vector<fs::path> missing;
    // A path ending in a separator has no filename, so the walk starts from its parent.
    fs::path p = fs::path(host).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    // Collects each missing ancestor, innermost first, until one exists. The check against its own
    // parent stops at the root.
    while (!p.empty() && !fs::exists(p, ec)) {
      missing.push_back(p);
      if (p.parent_path() == p) break;
      p = p.parent_path();
    }
    // The nearest existing ancestor must be a directory.
    ok = p.empty() || fs::is_directory(p, ec);
    // Folders are created from the outermost down, and each one created is recorded so it can be
    // removed later.
    for (auto it = missing.rbegin(); ok && it != missing.rend(); ++it) {
      if (fs::create_directory(*it, ec) && !ec)
        created.push_back(*it);
      else
        ok = false;
    }
  }
  // Removes only empty folders, innermost first, so any folder that now holds files stays.
  auto removeCreated = [&] {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      std::error_code e;
      if (fs::is_empty(*it, e)) fs::remove(*it, e);
    }
  };
  if (!ok) {
    removeCreated();
    // Put, not Set: a value from the command line of a silent run would
    // otherwise survive its own failure and stay the cache base.
    c.vars.Put(kOverrideCacheName, "");
    acceptedOverride_.clear();
    return;
  }
  // kSourceCommandLine gets past the silent-mode guard in Set. The stored value has a trailing
  // backslash and equals acceptedOverride_, so the next Refresh does not relocate again. Example:
  // "D:\C" is stored as "D:\C\".
  c.vars.Set(kOverrideCacheName, base, kSourceCommandLine);
  acceptedOverride_ = base;
  // Runs the bootstrap again so CacheBase picks up the new OVERRIDECACHE.
  Bootstrap(c);
  removeCreated();
}

void EngineCache::Refresh(RunContext& c) {
  const std::string override = c.vars.Get(kOverrideCacheName);
  if (!override.empty() && override != acceptedOverride_) Relocate(c, override);
  // ALLUSERS is read after a possible relocation, which may have redefined it.
  const bool allUsers = base::IsTrueText(c.vars.Get("ALLUSERS"));
  const std::string cache = StepCacheFolder(c, allUsers);
  c.vars.Define("UNINSTALLLINK", cache + machine::ExtractFileName(c.session.exePath), kBootstrap);
  c.vars.Define("ENGINECACHE", cache, kBootstrap);
}

void EngineCache::WriteAfterRun(RunContext& c) {
  // Nothing is written when no persistent names were recorded.
  if (c.persistent.empty()) return;
  const std::string folder = Slash(c.vars.Get("ENGINECACHE"));
  const std::string host = folder.empty() ? folder : m_.ToHost(folder);
  if (host.empty() || !base::ForceDirectories(host)) return;
  MarkHiddenFolderCompression(m_, folder, base::IsTrueText(c.vars.Get("ZEKO_COMPRESS_INSTALLER_CACHE")));
  UpdateChoicesFile(ChoicesHostPath(c, folder), CurrentChoices(c));
}

// Copies the engine, ".res" and installer database into the cache, then writes the choices,
// property log, language and instance record. A source that is missing, or is the destination file
// itself, is skipped. The result is false if any step failed.
bool EngineCache::UpdateSetupCache(RunContext& c, bool advertised) {
  const std::string folder = Slash(c.vars.Get("ENGINECACHE"));
  const std::string host = folder.empty() ? folder : m_.ToHost(folder);
  if (host.empty() || !base::ForceDirectories(host)) return false;
  const bool compress = base::IsTrueText(c.vars.Get("ZEKO_COMPRESS_INSTALLER_CACHE"));
  MarkHiddenFolderCompression(m_, folder, compress);

  bool ok = true;
  std::error_code ec;
  auto copyIn = [&](const std::string& windowsSource, const std::string& name) {
    const std::string src = m_.ToHost(windowsSource);
    if (src.empty() || !base::FileExists(src)) return;
    const fs::path dest = fs::path(host) / name;
    if (fs::exists(dest, ec) && fs::equivalent(src, dest, ec)) return;  // running from the cache
    if (!fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec)) ok = false;
  };
  const std::string exeName = machine::ExtractFileName(c.session.exePath);
  copyIn(c.session.exePath, exeName);
  copyIn(c.session.engineFolder + c.session.baseName + ".res", c.session.baseName + ".res");
  copyIn(c.session.installerDatabase, c.session.baseName + ".msi");

  const std::string stem = host + "/" + c.session.baseName;
  // The write comes before `&& ok`, so every file is written even after an earlier failure.
  ok = WriteChoicesFile(stem + ".dat", CurrentChoices(c)) && ok;
  ok = WritePropertyLog(stem + ".par", c.propertyLog) && ok;
  ok = WriteLanguageFile(stem + ".lan", c.vars.Get("LANGUAGE")) && ok;
  ok = WriteInstanceRecord(host + "/instance.dat",
                           InstanceRecord{c.script.productCode, c.script.revisionCode, c.script.title}) &&
       ok;

  // The registered value is the Windows folder, as RegisteredCacheFolder and CacheBase read it
  // back. The root follows ALLUSERS.
  const RegRoot root = base::IsTrueText(c.vars.Get("ALLUSERS")) ? RegRoot::LocalMachine : RegRoot::CurrentUser;
  if (!c.script.productCode.empty())
    ok = m_.registry().SetValue(root, kCacheRegistryKey + c.script.productCode, "", machine::RegValue::String(folder)) ==
             machine::kRegOk &&
         ok;

  // The "__ad" subfolder exists only after an advertised update. Errors while creating or removing
  // it do not change the result.
  const fs::path marker = fs::path(host) / "__ad";
  if (advertised) {
    fs::create_directories(marker, ec);
    SetFolderCompression(m_, folder + "__ad\\", compress);
  } else {
    fs::remove_all(marker, ec);
  }
  return ok;
}

// Deletes the product's key in both roots, then deletes up to three parent keys in turn, each only
// if it has no subkeys and no values.
void EngineCache::RemoveCacheRecords(const RunContext& c) {
  if (c.script.productCode.empty()) return;
  for (RegRoot root : {RegRoot::LocalMachine, RegRoot::CurrentUser}) {
    m_.registry().DeleteKey(root, kCacheRegistryKey + c.script.productCode);
    // The engine's own keys above it go when nothing is left in them.
    std::string key = kCacheRegistryKey;
    // Drops the last character of the key prefix before the walk starts.
    key.pop_back();
    for (int up = 0; up < 3 && !key.empty(); ++up) {
      if (!m_.registry().KeyExists(root, key) || !m_.registry().SubKeys(root, key).empty() ||
          !m_.registry().ValueNames(root, key).empty())
        break;
      m_.registry().DeleteKey(root, key);
      // Example: "A\B\C" becomes "A\B", then "A". With no backslash left the key becomes empty and
      // the loop ends.
      key = key.substr(0, key.rfind('\\') == std::string::npos ? 0 : key.rfind('\\'));
    }
  }
}

void EngineCache::RemoveCacheFolder(const std::string& windowsFolder) {
  const std::string folder = Slash(windowsFolder);
  const std::string host = folder.empty() ? folder : m_.ToHost(folder);
  if (host.empty()) return;
  // Only what is recognisably an engine cache: a folder named by a code in
  // braces that holds its instance record.  A script that pointed
  // ENGINECACHE elsewhere never has that folder deleted.
  fs::path dir(host);
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing slash
  const std::string name = dir.filename().string();
  // Example: "{R1}" containing instance.dat is removed, while "Cache" or an empty "{}" folder is
  // left alone.
  if (name.size() < 3 || name.front() != '{' || name.back() != '}' ||
      !base::FileExists((dir / "instance.dat").string()))
    return;
  std::error_code ec;
  // Errors are ignored, so a partial removal still goes on to forget the folder's attributes.
  fs::remove_all(dir, ec);
  ForgetFolderAttributes(m_, folder);
}

}  // namespace engine
