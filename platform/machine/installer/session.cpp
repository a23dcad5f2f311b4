/*
 * Runs an installation package's InstallExecuteSequence against a simulated machine. Prepare fills
 * the property table from the package, the command line and the machine profile, and reads the
 * manifest of an installed copy. RunSequence then walks the sequence rows in order, evaluates each
 * condition and dispatches each action through DoAction. Costing actions resolve directories,
 * features and components into the states held in dirs_, features_ and components_, and the Plan*
 * methods turn those states into Steps appended to plan_. Execute carries out plan_ at
 * InstallFinalize or after the last row, while PlanOnly stops short of that and returns the plan.
 * Prepare must come first, because every later step reads the properties it sets.
 */
#include "platform/machine/installer/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/installer/file_rules.h"
#include "platform/machine/installer/journal.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/shell_folders.h"

namespace machine::msi {
namespace {

// Keeps the long half of a "short|long" pair, so "PROGRA~1|Program Files" gives "Program Files"; a
// name without a bar comes back whole.
std::string LongName(const std::string& s) {
  std::size_t bar = s.find('|');
  return bar == std::string::npos ? s : s.substr(bar + 1);
}

// Looks the column up by name, so the order of a table's columns does not matter; an unknown
// column or a row too short for it yields an empty string rather than an error.
std::string Field(const Table& t, const std::vector<std::string>& row, const char* col) {
  int c = t.Column(col);
  return c < 0 || static_cast<std::size_t>(c) >= row.size() ? std::string() : row[c];
}

// Parses a column as an integer and falls back to def for an empty, missing or non-numeric cell;
// callers pass -1 where zero is meaningful, as for Sequence and Root.
long long IntField(const Table& t, const std::vector<std::string>& row, const char* col, long long def = 0) {
  return base::StrToIntDef(Field(t, row, col), def);
}

// Guarantees one trailing backslash so callers can append names directly; an empty path becomes a
// lone backslash.
std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '\\') p += '\\';
  return p;
}

// Manifest lines: fields separated by tabs, with %, tab and line breaks escaped
// (written by execute.cpp).
std::string Unesc(std::string_view s) {
  // Decodes only complete "%XX" triples with two hex digits; any other '%' is copied as is, so
  // "a%09b" becomes a, tab, b while "50%" stays "50%".
  std::string o;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      // The two digits are read in base 16 and then skipped, so "%25" yields a single '%'.
      o += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}
// Splits on raw tabs before unescaping, so an escaped tab stays inside its field instead of
// starting a new one.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  for (const auto& p : base::Split(line, '\t')) f.push_back(Unesc(p));
  return f;
}

// Fallback progress text for standard action names, used by ActionStart only when the package's
// ActionText table has no description; an unknown name gives an empty string.
const char* ActionDescription(const std::string& a) {
  static const std::pair<const char*, const char*> table[] = {
      {"InstallFiles", "Copying new files"},
      {"CreateFolders", "Creating folders"},
      {"WriteRegistryValues", "Writing system registry values"},
      {"WriteIniValues", "Writing INI files values"},
      {"CreateShortcuts", "Creating shortcuts"},
      {"WriteEnvironmentStrings", "Updating environment strings"},
      {"RegisterProduct", "Registering product"},
      {"PublishProduct", "Publishing product information"},
      {"PublishFeatures", "Publishing Product Features"},
      {"RemoveFiles", "Removing files"},
      {"RemoveFolders", "Removing folders"},
      {"RemoveRegistryValues", "Removing system registry values"},
      {"RemoveIniValues", "Removing INI files entries"},
      {"RemoveShortcuts", "Removing shortcuts"},
      {"RemoveEnvironmentStrings", "Updating environment strings"},
      {"UnpublishFeatures", "Unpublishing Product Features"},
      {"InstallValidate", "Validating install"},
      {"CostInitialize", "Computing space requirements"},
      {"FileCost", "Computing space requirements"},
      {"CostFinalize", "Computing space requirements"},
      {"LaunchConditions", "Evaluating launch conditions"},
      {"AppSearch", "Searching for installed applications"},
      {"FindRelatedProducts", "Searching for related applications"},
      {"RegisterUser", "Registering user"},
      {"ProcessComponents", "Updating component registration"},
      {"RemoveExistingProducts", "Removing applications"},
      {"Rollback", "Rolling back action"},
  };
  // Linear scan in which the first matching name wins; several cost actions share one text.
  for (const auto& [n, d] : table)
    if (a == n) return d;
  return "";
}

// Maps the Registry table's Root column, where 0 to 3 name a hive directly. Any other value,
// including the -1 that PlanRegistry passes for an empty cell, follows the installation scope:
// LocalMachine per machine and CurrentUser per user.
RegRoot RootOf(long long r, bool perMachine) {
  switch (r) {
    case 0: return RegRoot::ClassesRoot;
    case 1: return RegRoot::CurrentUser;
    case 2: return RegRoot::LocalMachine;
    case 3: return RegRoot::Users;
    default: return perMachine ? RegRoot::LocalMachine : RegRoot::CurrentUser;
  }
}

// Current time as hours, minutes and seconds, used in action start and end lines and for the Time
// property.
std::string Hms() { return base::FormatDateTime("hh:nn:ss", base::Now()); }

}  // namespace

// The product code is upper-cased, so a manifest is found whatever letter case the code was given
// in.
std::string ManifestPath(const Machine& m, const std::string& code) {
  return m.Root() + "/installer/manifests/" + base::UpperCase(code) + ".manifest";
}
// The cached copy of an installed product's package; FindRelatedProducts, MigrateFeatureStates and
// RemoveExistingProducts load older products from here.
std::string CachedPackagePath(const Machine& m, const std::string& code) {
  return m.Root() + "/installer/cache/" + base::UpperCase(code) + ".msi";
}

// The package and messenger are moved in; the property table stays empty until Prepare runs.
Session::Session(const Machine& m, PackageData package, Messenger messenger)
    : m_(m), pkg_(std::move(package)), messenger_(std::move(messenger)) {}
Session::~Session() = default;

// A missing property reads as an empty string, so "unset" and "set to empty" cannot be told apart.
std::string Session::Property(std::string_view name) const {
  auto it = props_.find(std::string(name));
  return it == props_.end() ? std::string() : it->second;
}

// An empty value erases the entry rather than storing it, so props_ never holds empty values and
// Property answers the same either way.
void Session::SetProperty(const std::string& name, const std::string& value) {
  if (value.empty())
    props_.erase(name);
  else
    props_[name] = value;
}

// Non-NT systems always install per machine. On NT, ALLUSERS "1" means per machine, "2" means per
// machine only for an administrator, and any other value, empty included, means per user.
bool Session::PerMachine() const {
  if (!m_.IsNT()) return true;
  std::string a = Property("ALLUSERS");
  return a == "1" || (a == "2" && m_.IsAdmin());
}

// Without a send callback every message is answered 0. A cancel answer sets cancelled_, which
// RunSequence checks after each action, except on a fatal exit message, so reporting the end of a
// failure never turns it into a user cancel.
int Session::Send(unsigned type, const std::string& text) {
  int answer = messenger_.send ? messenger_.send(type, text) : 0;
  if (answer == kAnswerCancel && type != kMsgFatalExit) cancelled_ = true;
  return answer;
}

// Records the message for lastError, reports it as an error and hands back the given code, so
// callers can write return Fail(...).
unsigned Session::Fail(const std::string& message, unsigned code) {
  lastError_ = message;
  Send(kMsgError, message);
  return code;
}

// Same as Fail, but reports the message as a fatal exit and always returns kInstallFailure.
unsigned Session::FailFatal(const std::string& message) {
  lastError_ = message;
  Send(kMsgFatalExit, message);
  return kInstallFailure;
}

// Called for a deferred step when the plan executes: type 19 yields the error text the executor
// reports, and any other type only logs an info message and yields an empty string.
std::string Session::ScriptAction(const Step& s) {
  // A deferred action sees CustomActionData, ProductCode and UserSID only.
  FormatContext f;
  // CustomActionData comes from the step, where CustomAction stored the property named after the
  // action at planning time.
  f.property = [&](std::string_view n) -> std::string {
    if (n == "CustomActionData") return s.caData;
    if (n == "ProductCode" || n == "UserSID") return Property(n);
    return {};
  };
  f.environment = [this](std::string_view n) { return m_.EnvironmentVariable(n); };
  // Only the low six bits select the base type of the action; the higher bits carry scheduling
  // flags.
  switch (s.caType & 0x3F) {
    case 19: {
      std::string text = FormatText(s.text, f);
      // A Target that names a row of the Error table is replaced by that row's formatted Message;
      // when several rows match, the last one wins.
      if (const Table* err = pkg_.Find("Error"))
        for (const auto& r : err->rows)
          if (Field(*err, r, "Error") == s.text) text = FormatText(Field(*err, r, "Message"), f);
      // An empty result gets a generic message, so a failing error action never reports nothing.
      return text.empty() ? "The custom action " + s.action + " failed." : text;
    }
    default:
      // Setting a property or a folder, or reading the hand-over file, has
      // no effect once the plan is made.
      Send(kMsgInfo, "Custom action " + s.action + " of type " + std::to_string(s.caType) +
                         " has nothing to do while the installation executes; skipped.");
      return {};
  }
}

// Sends the "Action hh:nn:ss: Name. Description." line that opens each action; a description from
// the package's ActionText table takes precedence over the built-in one.
void Session::ActionStart(const std::string& name) {
  std::string desc;
  if (const Table* t = pkg_.Find("ActionText"))
    for (const auto& row : t->rows)
      if (Field(*t, row, "Action") == name) desc = Field(*t, row, "Description");
  if (desc.empty()) desc = ActionDescription(name);
  std::string text = "Action " + Hms() + ": " + name + ".";
  // A period is added only when the description lacks one, so "Copying new files" becomes "Copying
  // new files." and a text already ending in '.' is not doubled.
  if (!desc.empty()) text += " " + desc + (desc.back() == '.' ? "" : ".");
  Send(kMsgActionStart, text);
}

// ---- properties ------------------------------------------------------------

unsigned Session::Prepare(const std::string& commandLine) {
  // Package defaults are applied first so that command-line properties, set next, overwrite them.
  if (const Table* t = pkg_.Find("Property"))
    for (const auto& row : t->rows) SetProperty(Field(*t, row, "Property"), Field(*t, row, "Value"));
  CommandLine cl = ParseCommandLine(commandLine);
  // A parse error stops before any property from the command line is applied.
  if (!cl.errors.empty()) return Fail("Invalid command line: " + cl.errors.front(), kInvalidCommandLine);
  // given records the names the command line set, so none of the machine-derived values below can
  // overwrite them.
  std::set<std::string> given;
  for (const auto& [n, v] : cl.properties) {
    SetProperty(n, v);
    given.insert(n);
  }
  const Profile& p = m_.profile();
  // sys sets a value only for names the command line left alone; it does overwrite defaults from
  // the package's Property table.
  auto sys = [&](const std::string& name, const std::string& value) {
    if (!given.count(name)) SetProperty(name, value);
  };
  // An installed product keeps the scope it was installed in unless the
  // command line names one.
  if (!given.count("ALLUSERS") && base::IsGuid(Property("ProductCode")))
    if (auto rec = InstallerService(m_).FindProduct(Property("ProductCode")))
      SetProperty("ALLUSERS", rec->perMachine ? "1" : "");
  // Read after the installed product's scope has been restored, so the per-user or all-users
  // folder choices below follow that scope.
  bool all = PerMachine();
  sys("ALLUSERS", Property("ALLUSERS"));
  using FV = FolderView;
  // 32-bit views of the program and system folders; on a 64-bit profile the native views get
  // separate properties just below.
  sys("ProgramFilesFolder", ShellFolderPath(m_, csidl::kProgramFiles, FV::Process32));
  sys("CommonFilesFolder", ShellFolderPath(m_, csidl::kProgramFilesCommon, FV::Process32));
  sys("SystemFolder", ShellFolderPath(m_, csidl::kSystem, FV::Process32));
  if (p.is64Bit) {
    sys("ProgramFiles64Folder", ShellFolderPath(m_, csidl::kProgramFiles, FV::Native));
    sys("CommonFiles64Folder", ShellFolderPath(m_, csidl::kProgramFilesCommon, FV::Native));
    sys("System64Folder", ShellFolderPath(m_, csidl::kSystem, FV::Native));
    // Version properties are major times 100 plus minor, so major 6 and minor 1 give "601".
    sys("VersionNT64", std::to_string(p.versionMajor * 100 + p.versionMinor));
    sys("Msix64", "6");
  }
  sys("WindowsFolder", ShellFolderPath(m_, csidl::kWindows));
  sys("FontsFolder", ShellFolderPath(m_, csidl::kFonts));
  // Folders given the scope flag resolve to the all-users or the current-user location, depending
  // on the scope computed above.
  sys("DesktopFolder", ShellFolderFor(m_, csidl::kDesktopDirectory, all));
  sys("ProgramMenuFolder", ShellFolderFor(m_, csidl::kPrograms, all));
  sys("StartMenuFolder", ShellFolderFor(m_, csidl::kStartMenu, all));
  sys("StartupFolder", ShellFolderFor(m_, csidl::kStartup, all));
  sys("AppDataFolder", ShellFolderPath(m_, csidl::kAppData));
  sys("LocalAppDataFolder", ShellFolderPath(m_, csidl::kLocalAppData));
  sys("CommonAppDataFolder", ShellFolderPath(m_, csidl::kCommonAppData));
  sys("PersonalFolder", ShellFolderPath(m_, csidl::kPersonal));
  sys("FavoritesFolder", ShellFolderPath(m_, csidl::kFavorites));
  sys("SendToFolder", ShellFolderPath(m_, csidl::kSendTo));
  sys("TemplateFolder", ShellFolderFor(m_, csidl::kTemplates, all));
  sys("MyPicturesFolder", ShellFolderPath(m_, csidl::kMyPictures));
  sys("AdminToolsFolder", ShellFolderFor(m_, csidl::kAdminTools, all));
  sys("TempFolder", m_.TempPath());
  sys("WindowsVolume", "C:\\");
  sys("ROOTDRIVE", "C:\\");
  // Exactly one of VersionNT and Version9X is set, so package conditions can test either one for
  // presence.
  if (p.IsNT()) {
    sys("VersionNT", std::to_string(p.versionMajor * 100 + p.versionMinor));
  } else {
    sys("Version9X", std::to_string(p.versionMajor * 100 + p.versionMinor));
  }
  sys("WindowsBuild", std::to_string(p.build));
  sys("ServicePackLevel", std::to_string(p.ServicePackLevel()));
  sys("Intel", "6");
  sys("MsiNTProductType", p.isServer ? "3" : "1");
  // Privileged and AdminUser are "1" for an administrator; otherwise the empty value leaves them
  // unset.
  sys("Privileged", p.isAdmin ? "1" : "");
  sys("AdminUser", p.isAdmin ? "1" : "");
  sys("LogonUser", p.userName);
  sys("UserSID", "S-1-5-21-1004336348-1177238915-682003330-1000");
  sys("ComputerName", p.computerName);
  // The registered owner and organization are used only when neither the package nor the command
  // line supplied a value.
  sys("USERNAME", Property("USERNAME").empty() ? p.registeredOwner : Property("USERNAME"));
  sys("COMPANYNAME", Property("COMPANYNAME").empty() ? p.registeredOrganization : Property("COMPANYNAME"));
  sys("PhysicalMemory", std::to_string(p.memoryMB));
  sys("ScreenX", std::to_string(p.screenWidth));
  sys("ScreenY", std::to_string(p.screenHeight));
  sys("ColorBits", std::to_string(p.colorDepth));
  sys("SystemLanguageID", std::to_string(p.languageId));
  sys("UserLanguageID", std::to_string(p.languageId));
  // Date is written month, day, four-digit year, without zero padding.
  sys("Date", base::FormatDateTime("m/d/yyyy", base::Now()));
  sys("Time", Hms());
  sys("UILevel", "2");
  // A package transformed by TRANSFORMS keeps the source of its original.
  const std::string& origin = pkg_.sourcePath.empty() ? pkg_.path : pkg_.sourcePath;
  // SourceDir is the Windows form of the original package's folder, with a trailing separator.
  std::string src = m_.ToWindows(base::ExtractFileDir(origin) + "/");
  sys("SourceDir", src);
  sys("SOURCEDIR", src);
  sys("OriginalDatabase", m_.ToWindows(origin));
  // DATABASE names the package actually opened, which differs from OriginalDatabase when a
  // transform produced it.
  sys("DATABASE", m_.ToWindows(pkg_.path));

  // What is installed of this product.
  std::string code = Property("ProductCode");
  // Checked only after the properties are filled, since a package without a GUID product code
  // cannot be looked up in the installer service.
  if (!base::IsGuid(code)) return Fail("The installation package has no valid product code", kInstallPackageInvalid);
  InstallerService svc(m_);
  int state = svc.QueryProductState(code);
  // Only the default state counts as installed; any other state takes the first-installation path.
  bool installed = state == kInstallStateDefault;
  std::string removeArg = base::UpperCase(Property("REMOVE"));
  removing_ = removeArg == "ALL";
  advertising_ = base::UpperCase(Property("ADVERTISE")) == "ALL";
  // REINSTALL means a repair only when the product is present; on a first installation it is
  // ignored.
  repairing_ = !Property("REINSTALL").empty() && installed;
  if (installed) {
    sys("Installed", "1");
    sys("ProductState", "5");
    // A different package carrying the same product code is refused unless this run removes or
    // repairs it; package codes are compared without regard to case.
    if (auto rec = svc.FindProduct(code); rec && !removing_ && !repairing_ &&
                                           !base::SameText(rec->packageCode, pkg_.packageCode))
      return Fail("Another version of this product is already installed.  Installation of this version cannot "
                  "continue.  To configure or remove the existing version of this product, use Add/Remove "
                  "Programs on the Control Panel.",
                  kProductVersion);
    // Running an installed product's package again without REMOVE=ALL is treated as a repair.
    if (!removing_) repairing_ = true;
  } else {
    sys("ProductState", std::to_string(state));
    if (removing_) return Fail("This action is only valid for products that are currently installed.", kUnknownProduct);
  }
  // The manifest is read only for an installed product, so a leftover manifest cannot mark
  // features as installed; empty lines are dropped.
  if (auto text = base::ReadFileBytes(ManifestPath(m_, code)); text && installed)
    for (const auto& l : base::SplitLines(*text))
      if (!l.empty()) manifest_.push_back(l);

  // Directories fixed by a property before resolution.
  if (const Table* t = pkg_.Find("Directory"))
    for (const auto& row : t->rows) {
      // A directory that already has a non-empty property, from the package, the command line or
      // the machine, keeps that path in ResolveDirectories instead of deriving one from its
      // parent.
      std::string d = Field(*t, row, "Directory");
      if (!Property(d).empty()) fixedDirs_.insert(d);
    }
  return kSuccess;
}

// ---- conditions and formatted text ---------------------------------------------

ConditionContext Session::Conditions() const {
  // The lambdas capture this, so conditions see session state as it is when they are evaluated,
  // and the context must not outlive the session; unknown features or components answer -1.
  ConditionContext c;
  c.property = [this](std::string_view n) { return Property(n); };
  c.environment = [this](std::string_view n) { return m_.EnvironmentVariable(n); };
  c.featureInstalled = [this](std::string_view n) {
    auto it = features_.find(std::string(n));
    return it == features_.end() ? -1 : it->second.installed;
  };
  c.featureAction = [this](std::string_view n) {
    auto it = features_.find(std::string(n));
    return it == features_.end() ? -1 : it->second.action;
  };
  c.componentInstalled = [this](std::string_view n) {
    auto it = components_.find(std::string(n));
    return it == components_.end() ? -1 : it->second.installed;
  };
  c.componentAction = [this](std::string_view n) {
    auto it = components_.find(std::string(n));
    return it == components_.end() ? -1 : it->second.action;
  };
  return c;
}

// Same live-view rule for formatted text; filePath and componentFolder answer an empty string for
// an unknown file or component key.
FormatContext Session::Formats() const {
  FormatContext f;
  f.property = [this](std::string_view n) { return Property(n); };
  f.environment = [this](std::string_view n) { return m_.EnvironmentVariable(n); };
  f.filePath = [this](std::string_view k) { return FilePath(std::string(k)); };
  f.componentFolder = [this](std::string_view k) {
    auto it = components_.find(std::string(k));
    return it == components_.end() ? std::string() : DirectoryPath(it->second.directory);
  };
  return f;
}

std::string Session::Format(std::string_view text) const { return FormatText(text, Formats()); }
ConditionResult Session::Evaluate(std::string_view c) const { return EvaluateCondition(c, Conditions()); }

// Before ResolveDirectories fills dirs_, and for names outside the Directory table, the property
// of the same name is used, with a trailing backslash added.
std::string Session::DirectoryPath(const std::string& dir) const {
  auto it = dirs_.find(dir);
  if (it != dirs_.end()) return it->second;
  return WithSlash(Property(dir));
}

// Converts a Windows path of the machine into a host path; PlanInstallFiles treats an empty result
// as a folder that maps nowhere.
std::string Session::Host(const std::string& w) const { return m_.ToHost(w); }

// A file's full path is its component's resolved directory plus its long name; an unknown file or
// component gives an empty string.
std::string Session::FilePath(const std::string& key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return {};
  auto c = components_.find(it->second.component);
  if (c == components_.end()) return {};
  return DirectoryPath(c->second.directory) + it->second.name;
}

// True only for components that ResolveStates set to install locally; the Plan* methods use it to
// skip the rows of every other component.
bool Session::ComponentInstalling(const std::string& comp) const {
  auto it = components_.find(comp);
  return it != components_.end() && it->second.action == kInstallStateLocal;
}

// Component attribute bit 0x100 selects the 64-bit registry view; every other component, and an
// unknown one, uses the 32-bit view.
unsigned Session::RegView(const std::string& comp) const {
  auto it = components_.find(comp);
  bool x64 = it != components_.end() && (it->second.attributes & 0x100);
  return x64 ? kWow64_64Key : kWow64_32Key;
}

// ---- the sequence --------------------------------------------------------------

unsigned Session::Run() { return RunSequence(true); }

// Runs with execute false so the plan is never carried out, and copies the accumulated plan out
// even when the run fails.
unsigned Session::PlanOnly(Plan& out) {
  unsigned r = RunSequence(false);
  out = plan_;
  return r;
}

unsigned Session::RunSequence(bool execute) {
  const Table* seq = pkg_.Find("InstallExecuteSequence");
  std::vector<std::pair<long long, std::vector<std::string>>> rows;
  // Rows with a missing, zero or negative Sequence are left out; stable_sort keeps table order
  // among rows with equal numbers.
  for (const auto& row : seq->rows) {
    long long n = IntField(*seq, row, "Sequence", -1);
    if (n > 0) rows.emplace_back(n, row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Tables every action reads.
  if (const Table* t = pkg_.Find("Component"))
    for (const auto& row : t->rows) {
      // Components are keyed by name, so a later row with the same name replaces an earlier one.
      Component c;
      c.directory = Field(*t, row, "Directory_");
      c.condition = Field(*t, row, "Condition");
      c.keyPath = Field(*t, row, "KeyPath");
      c.attributes = static_cast<int>(IntField(*t, row, "Attributes"));
      components_[Field(*t, row, "Component")] = c;
    }
  if (const Table* t = pkg_.Find("File"))
    for (const auto& row : t->rows) {
      FileInfo f;
      f.component = Field(*t, row, "Component_");
      // File names are stored in long form; PlanInstallFiles rejects any name that could leave its
      // folder.
      f.name = LongName(Field(*t, row, "FileName"));
      f.size = IntField(*t, row, "FileSize");
      f.attributes = static_cast<int>(IntField(*t, row, "Attributes"));
      f.sequence = static_cast<int>(IntField(*t, row, "Sequence"));
      f.version = Field(*t, row, "Version");
      f.language = Field(*t, row, "Language");
      files_[Field(*t, row, "File")] = f;
    }
  // Manifest lines of kind feature or component mark an entry as installed, and a name that
  // neither table has gets a default entry; lines with fewer than two fields are ignored.
  for (const auto& l : manifest_) {
    auto f = Fields(l);
    if (f.size() >= 2 && f[0] == "feature") features_[f[1]].installed = kInstallStateLocal;
    if (f.size() >= 2 && f[0] == "component") components_[f[1]].installed = kInstallStateLocal;
  }

  Send(kMsgInitialize, "");
  for (const auto& [n, row] : rows) {
    std::string action = Field(*seq, row, "Action");
    // A condition that cannot be evaluated ends the sequence with an error, while a false one
    // skips the action without any log line.
    ConditionResult c = Evaluate(Field(*seq, row, "Condition"));
    if (c == ConditionResult::Error)
      return Fail("The condition of the action " + action + " cannot be evaluated: " + Field(*seq, row, "Condition"));
    if (c == ConditionResult::False) continue;
    unsigned r = DoAction(action, execute);
    // The logged return value is 1 for success, 2 for a user exit and 3 for any other failure.
    if (messenger_.log)
      messenger_.log("Action ended " + Hms() + ": " + action + ". Return value " +
                     (r == kSuccess ? "1" : r == kInstallUserExit ? "2" : "3") + ".");
    // The first failing action ends the sequence with its own code, and a cancel answered during
    // the action ends it as a user exit.
    if (r != kSuccess) return r;
    if (Cancelled()) return kInstallUserExit;
    if (executed_) continue;
  }
  // When executed_ is still false after the last row, for example because the sequence has no
  // InstallFinalize row, the plan is carried out here.
  if (execute && !executed_) {
    unsigned r = Execute();
    if (r != kSuccess) return r;
  }
  Send(kMsgTerminate, "");
  return kSuccess;
}

unsigned Session::DoAction(const std::string& a, bool execute) {
  // A CustomAction row with the action's name takes precedence over any built-in handling of that
  // name.
  if (const Table* ca = pkg_.Find("CustomAction"))
    for (const auto& row : ca->rows)
      if (Field(*ca, row, "Action") == a) {
        ActionStart(a);
        return CustomAction(a);
      }
  ActionStart(a);
  if (a == "LaunchConditions") return LaunchConditions();
  if (a == "CostFinalize") return CostFinalize();
  if (a == "InstallValidate") return InstallValidate();
  // A nested session, which removes an older product for an upgrade, skips upgrade detection,
  // feature migration and product removal, so one removal cannot start another.
  if (a == "FindRelatedProducts") return nested_ ? kSuccess : FindRelatedProducts();
  if (a == "MigrateFeatureStates") return nested_ ? kSuccess : MigrateFeatureStates();
  if (a == "RemoveExistingProducts") return nested_ ? kSuccess : RemoveExistingProducts(execute);
  // Reboot actions only record that a reboot is wanted.
  if (a == "ScheduleReboot" || a == "ForceReboot") {
    reboot_ = true;
    return kSuccess;
  }
  // One branch applies per run: advertising only registers the product, a removal plans the
  // undoing of the manifest, and an installation plans each action's steps. Any action that no
  // branch handles only reports its start.
  if (advertising_) {
    if (a == "PublishProduct" || a == "RegisterProduct") {
      // planned_ makes sure the product step is added once, even when both RegisterProduct and
      // PublishProduct run.
      if (!planned_) PlanRegisterProduct();
      planned_ = true;
    }
  } else if (removing_) {
    if (a == "AppSearch") return AppSearch();
    if (a == "SelfUnregModules") ReportSelfReg(a);
    if (a == "InstallInitialize" || a == "RemoveFiles") {
      // The removal plan is built at the first of InstallInitialize or RemoveFiles, and planned_
      // prevents a second copy.
      if (!planned_) PlanRemoval();
      planned_ = true;
    }
  } else {
    if (a == "AppSearch") return AppSearch();
    if (a == "RemoveFiles") PlanRemoveFiles();
    if (a == "DuplicateFiles") {
      // A nonzero result from a planning method is an error code; it is passed back, and
      // RunSequence stops the sequence there.
      if (unsigned r = PlanDuplicateFiles()) return r;
    }
    if (a == "InstallServices") {
      if (unsigned r = PlanServices()) return r;
    }
    if (a == "StartServices" || a == "StopServices") PlanServiceControl(a == "StartServices");
    if (a == "RegisterClassInfo" || a == "RegisterProgIdInfo" || a == "RegisterExtensionInfo" ||
        a == "RegisterMIMEInfo") {
      if (unsigned r = PlanClassInfo(a)) return r;
    }
    if (a == "SelfRegModules") ReportSelfReg(a);
    if (a == "CreateFolders") PlanCreateFolders();
    if (a == "InstallFiles") {
      if (unsigned r = PlanInstallFiles()) return r;
    }
    if (a == "WriteRegistryValues") {
      if (unsigned r = PlanRegistry()) return r;
    }
    if (a == "WriteIniValues") {
      if (unsigned r = PlanIni()) return r;
    }
    if (a == "CreateShortcuts") {
      if (unsigned r = PlanShortcuts()) return r;
    }
    if (a == "WriteEnvironmentStrings") {
      if (unsigned r = PlanEnvironment()) return r;
    }
    if (a == "RegisterProduct" || a == "PublishProduct") {
      if (!planned_) PlanRegisterProduct();
      planned_ = true;
    }
  }
  // InstallFinalize carries out the accumulated plan. A removal whose sequence reached neither
  // InstallInitialize nor RemoveFiles gets its removal plan built now, so the product is still
  // unregistered.
  if (a == "InstallFinalize" && execute && !executed_) {
    if (removing_ && !planned_) {
      PlanRemoval();
      planned_ = true;
    }
    return Execute();
  }
  return kSuccess;
}

unsigned Session::CustomAction(const std::string& name) {
  const Table* ca = pkg_.Find("CustomAction");
  for (const auto& row : ca->rows) {
    if (Field(*ca, row, "Action") != name) continue;
    long long type = IntField(*ca, row, "Type");
    std::string source = Field(*ca, row, "Source");
    std::string target = Field(*ca, row, "Target");
    // Bit 0x400 makes the action deferred, so it becomes a step instead of running now; 0x100
    // gives mode 1 and 0x200 mode 2, with 0x100 winning when both bits are set.
    if (type & 0x400) {
      // In-script: runs when the plan executes (rollback ones if it rolls
      // back, commit ones once it is kept), with only CustomActionData.
      Step s;
      s.kind = StepKind::CustomAction;
      s.action = name;
      s.caType = static_cast<int>(type);
      s.source = source;
      s.text = target;
      // CustomActionData is captured now from the property named after the action, since the step
      // sees no other property when it runs.
      s.caData = Property(name);
      s.mode = (type & 0x100) ? 1 : (type & 0x200) ? 2 : 0;
      s.data = "Custom action: " + name;
      plan_.steps.push_back(s);
      return kSuccess;
    }
    switch (type & 0x3F) {
      // Type 51 sets the property named by Source to the formatted Target.
      case 51:
        SetProperty(source, Format(target));
        return kSuccess;
      // Type 35 fixes a directory: the path gets a trailing backslash and is marked fixed. If
      // directories were already resolved, the whole table is resolved again so that child
      // directories follow the new path.
      case 35: {
        std::string path = WithSlash(Format(target));
        SetProperty(source, path);
        fixedDirs_.insert(source);
        if (!dirs_.empty()) return ResolveDirectories();
        return kSuccess;
      }
      // Type 19 fails the action with the formatted text, taking a matching Error row's Message in
      // preference to the Target itself.
      case 19: {
        std::string text = Format(target);
        if (const Table* err = pkg_.Find("Error"))
          for (const auto& r : err->rows)
            if (Field(*err, r, "Error") == target) text = Format(Field(*err, r, "Message"));
        return Fail(text);
      }
      // A DLL action is handled only for the hand-over entry point; any other source or entry
      // falls through, and like every unlisted type it is reported and skipped with success.
      case 1:
        if (source == kHandOverDll && target == kHandOverEntry) return ReadHandOver();
        [[fallthrough]];
      default:
        Send(kMsgInfo, "Custom action " + name + " of type " + std::to_string(type) + " is not supported; skipped.");
        return kSuccess;
    }
  }
  // A name with no matching row succeeds silently; DoAction calls this only after finding one.
  return kSuccess;
}

unsigned Session::ReadHandOver() {
  // The hand-over file sits in the temp folder and is named by the product code alone; a missing
  // file is reported as information, not as an error.
  std::string path = Host(m_.TempPath() + Property("ProductCode"));
  auto bytes = base::ReadFileBytes(path);
  if (!bytes) {
    Send(kMsgInfo, "No hand-over file " + path);
    return kSuccess;
  }
  // Bytes that are not valid UTF-8 are taken as CP-1252 and converted.
  std::string text = base::IsValidUtf8(*bytes) ? *bytes : base::Cp1252ToUtf8(*bytes);
  std::vector<std::string> lines = base::SplitLines(text);
  // Entries of three lines: name, value, "$ex".  A value's line breaks are
  // written as "$NEWLINE$".
  for (std::size_t i = 0; i + 1 < lines.size();) {
    // Each entry takes two lines, or three when the next line is "$ex"; so "A", "x", "$ex", "B",
    // "y" set A to x and then B to y. A final name without a value line is ignored.
    std::string name = lines[i];
    std::string value = base::ReplaceAll(lines[i + 1], "$NEWLINE$", "\r\n");
    std::size_t next = i + 2;
    if (next < lines.size() && lines[next] == "$ex") ++next;
    // An entry with an empty name is skipped, and an empty value erases the property.
    if (!name.empty()) SetProperty(name, value);
    i = next;
  }
  return kSuccess;
}

// Every LaunchCondition row must be true, and a missing table passes. The first row that is false
// fails with its formatted Description; a row that cannot be evaluated fails with its raw
// condition text.
unsigned Session::LaunchConditions() {
  const Table* t = pkg_.Find("LaunchCondition");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    ConditionResult c = Evaluate(Field(*t, row, "Condition"));
    if (c != ConditionResult::True)
      return Fail(c == ConditionResult::Error ? "A launch condition cannot be evaluated: " + Field(*t, row, "Condition")
                                              : Format(Field(*t, row, "Description")));
  }
  return kSuccess;
}

unsigned Session::ResolveDirectories() {
  const Table* t = pkg_.Find("Directory");
  // dirs_ is rebuilt from scratch, so a second run after a type 35 action recomputes every path.
  dirs_.clear();
  if (!t) return kSuccess;
  std::map<std::string, std::pair<std::string, std::string>> rows;  // dir -> (parent, target name)
  for (const auto& row : t->rows) {
    std::string def = Field(*t, row, "DefaultDir");
    // A DefaultDir of "target:source" keeps the target part before the colon, in long form.
    std::string target = def.substr(0, def.find(':'));
    rows[Field(*t, row, "Directory")] = {Field(*t, row, "Directory_Parent"), LongName(target)};
  }
  // Resolves a directory through its parent. Fixed directories and names outside the table use
  // their property; a root, with no parent or itself as parent, uses its property or ROOTDRIVE.
  // Any other directory gets its parent's path plus its name, where "." or an empty name means the
  // parent itself. So a TARGETDIR of "C:\" with a child named "MyApp" resolves to "C:\MyApp\".
  std::function<bool(const std::string&, int)> resolve = [&](const std::string& d, int depth) -> bool {
    if (dirs_.count(d)) return true;
    // A depth beyond the number of rows can only come from a parent chain that loops back on
    // itself.
    if (depth > static_cast<int>(rows.size()) + 1) return false;  // a cycle
    if (fixedDirs_.count(d)) {
      dirs_[d] = WithSlash(Property(d));
      return true;
    }
    auto it = rows.find(d);
    if (it == rows.end()) {
      dirs_[d] = WithSlash(Property(d));
      return true;
    }
    const auto& [parent, name] = it->second;
    if (parent.empty() || parent == d) {
      std::string root = Property(d);
      if (root.empty()) root = Property("ROOTDRIVE");
      dirs_[d] = WithSlash(root);
      return true;
    }
    if (!resolve(parent, depth + 1)) return false;
    std::string base = dirs_[parent];
    dirs_[d] = name == "." || name.empty() ? base : base + name + "\\";
    return true;
  };
  for (const auto& [d, r] : rows)
    if (!resolve(d, 0)) {
      dirs_.clear();
      return Fail("The Directory table of the installation package has a cycle at " + d, kInstallPackageInvalid);
    }
  // Each resolved directory becomes a property of the same name, which lets formatted text and
  // conditions refer to it.
  for (const auto& [d, path] : dirs_) props_[d] = path;
  return kSuccess;
}

unsigned Session::CostFinalize() {
  if (unsigned r = ResolveDirectories()) return r;
  // Features: level, then the Condition table, then the request.
  if (const Table* t = pkg_.Find("Feature"))
    for (const auto& row : t->rows) {
      // features_ may already hold entries from the manifest; only the parent and level are filled
      // in, so the installed state is kept. An empty Level means 1.
      Feature& f = features_[Field(*t, row, "Feature")];
      f.parent = Field(*t, row, "Feature_Parent");
      f.level = static_cast<int>(IntField(*t, row, "Level", 1));
    }
  if (const Table* t = pkg_.Find("Condition"))
    for (const auto& row : t->rows) {
      // Condition rows for unknown features are ignored; a true condition replaces the level, and
      // later true rows override earlier ones.
      auto it = features_.find(Field(*t, row, "Feature_"));
      if (it == features_.end()) continue;
      ConditionResult c = Evaluate(Field(*t, row, "Condition"));
      if (c == ConditionResult::Error) return Fail("A feature condition cannot be evaluated");
      if (c == ConditionResult::True) it->second.level = static_cast<int>(IntField(*t, row, "Level"));
    }
  // An empty or non-numeric INSTALLLEVEL means 1.
  long long installLevel = base::StrToIntDef(Property("INSTALLLEVEL"), 1);
  std::string addLocal = Property("ADDLOCAL");
  std::vector<std::string> listed = base::Split(addLocal, ',');
  // A removal wants no feature; ADDLOCAL=ALL wants every enabled feature; an ADDLOCAL list wants
  // only the enabled features it names, matched exactly and untrimmed. A repair wants what is
  // already installed, and otherwise a feature needs a level from 1 to INSTALLLEVEL, so
  // INSTALLLEVEL 3 takes levels 1 to 3 but not 4.
  for (auto& [name, f] : features_) {
    bool want;
    if (removing_)
      want = false;
    else if (base::SameText(addLocal, "ALL"))
      want = f.level > 0;
    else if (!addLocal.empty())
      want = f.level > 0 && std::find(listed.begin(), listed.end(), name) != listed.end();
    else if (repairing_ && f.installed == kInstallStateLocal)
      want = true;
    else
      want = f.level > 0 && f.level <= installLevel;
    // An unwanted feature that is installed becomes absent so that it is removed; one that is not
    // installed gets -1, meaning nothing to do.
    f.action = want ? kInstallStateLocal : (f.installed == kInstallStateLocal ? kInstallStateAbsent : -1);
  }
  return ResolveStates();
}

// Features follow their parents; components follow their features.
unsigned Session::ResolveStates() {
  // A feature goes only with its parent.
  for (auto& [name, f] : features_) {
    // Looks at up to 64 ancestors; if any of them does not install locally, this feature becomes 2
    // when installed and -1 otherwise. The guard ends a loop among parents.
    std::string p = f.parent;
    for (int guard = 0; !p.empty() && guard < 64; ++guard) {
      auto it = features_.find(p);
      if (it == features_.end()) break;
      if (it->second.action != kInstallStateLocal) f.action = f.installed == kInstallStateLocal ? 2 : -1;
      p = it->second.parent;
    }
  }
  // Component actions are recomputed from scratch, so calling this again after
  // MigrateFeatureStates replaces the earlier result.
  for (auto& [name, c] : components_) c.action = -1;
  if (const Table* t = pkg_.Find("FeatureComponents"))
    for (const auto& row : t->rows) {
      auto f = features_.find(Field(*t, row, "Feature_"));
      auto c = components_.find(Field(*t, row, "Component_"));
      if (f == features_.end() || c == components_.end()) continue;
      // A component installs when at least one installing feature lists it and its own condition
      // evaluates true.
      if (f->second.action == kInstallStateLocal) {
        ConditionResult cr = Evaluate(c->second.condition);
        if (cr == ConditionResult::Error) return Fail("The condition of the component " + c->first + " cannot be evaluated");
        if (cr == ConditionResult::True) c->second.action = kInstallStateLocal;
      }
    }
  // Installed components that no installing feature claims are marked absent, so their removal can
  // be planned.
  for (auto& [name, c] : components_)
    if (c.action != kInstallStateLocal && c.installed == kInstallStateLocal) c.action = kInstallStateAbsent;
  return kSuccess;
}

// A first installation that a major upgrade row with 0x1 found older
// products for, and whose command line picks no features, installs the
// features the older products had (by name); features they did not have
// keep their default.
unsigned Session::MigrateFeatureStates() {
  // migrateFrom_ is filled by FindRelatedProducts, so this action has an effect only when it runs
  // after that one.
  if (migrateFrom_.empty() || removing_ || repairing_ || advertising_) return kSuccess;
  for (const char* p : {"ADDLOCAL", "REMOVE", "ADDSOURCE", "ADDDEFAULT", "REINSTALL", "ADVERTISE"})
    if (!Property(p).empty()) return kSuccess;
  std::set<std::string> had, installed;
  for (const std::string& code : migrateFrom_) {
    PackageData old;
    std::string error;
    // An older product whose cached package cannot be loaded is skipped, and its features keep
    // their defaults.
    if (LoadPackage(CachedPackagePath(m_, code), old, error) != kSuccess) continue;
    if (const Table* t = old.Find("Feature"))
      for (const auto& row : t->rows) had.insert(Field(*t, row, "Feature"));
    // A missing manifest leaves out that product's installed features, so features it had are
    // turned off below.
    if (auto text = base::ReadFileBytes(ManifestPath(m_, code)))
      for (const auto& l : base::SplitLines(*text)) {
        auto f = Fields(l);
        if (f.size() >= 2 && f[0] == "feature") installed.insert(f[1]);
      }
  }
  for (auto& [name, f] : features_) {
    if (!had.count(name)) continue;
    // Features the older products had follow whether those products installed them, although a
    // level of 0 or less still keeps them off; all other features keep the state CostFinalize gave
    // them.
    f.action = installed.count(name) && f.level > 0 ? kInstallStateLocal : -1;
  }
  return ResolveStates();
}

unsigned Session::InstallValidate() {
  if (removing_ || advertising_) return kSuccess;
  std::map<std::string, unsigned long long> need;  // by target root folder
  for (const auto& [key, f] : files_)
    if (ComponentInstalling(f.component)) need["C:\\"] += static_cast<unsigned long long>(std::max<std::int64_t>(f.size, 0));
  for (const auto& [root, bytes] : need) {
    unsigned long long freeBytes = 0, total = 0;
    std::string target = DirectoryPath("TARGETDIR");
    // Free space is queried for TARGETDIR's path, or for the key itself when that is empty; a
    // query that fails lets the installation go on.
    if (m_.DiskSpace(target.empty() ? root : target, freeBytes, total) && freeBytes < bytes) {
      lastError_ = "Out of disk space -- Volume: '" + root + "'; required space: " + std::to_string(bytes / 1024) +
                   " KB; available space: " + std::to_string(freeBytes / 1024) + " KB.";
      Send(kMsgOutOfDiskSpace, lastError_);
      return kInstallFailure;
    }
  }
  return kSuccess;
}

// ---- major upgrades -----------------------------------------------------------------

namespace {

// A product version compares by its first three fields.
std::optional<FileVersion> ProductVersionOf(const std::string& text) {
  auto v = ParseFileVersion(text);
  if (v) *v &= ~static_cast<FileVersion>(0xFFFF);
  return v;
}

}  // namespace

unsigned Session::FindRelatedProducts() {
  const Table* t = pkg_.Find("Upgrade");
  // Only a first installation looks for related products.
  if (!t || removing_ || repairing_ || !Property("Installed").empty()) return kSuccess;
  // Facts about each other installed product, read from its cached package.
  struct Related {
    std::string code, upgradeCode, language;
    std::optional<FileVersion> version;
  };
  std::vector<Related> related;
  std::string self = base::UpperCase(Property("ProductCode"));
  for (const ProductRecord& p : InstallerService(m_).Products()) {
    // Skips products that are not fully installed and this product itself, comparing codes in
    // upper case.
    if (p.state != kInstallStateDefault || base::UpperCase(p.productCode) == self) continue;
    PackageData cached;
    std::string error;
    if (LoadPackage(CachedPackagePath(m_, p.productCode), cached, error) != kSuccess) continue;
    Related r;
    r.code = base::UpperCase(p.productCode);
    r.version = ProductVersionOf(p.version);
    if (const Table* props = cached.Find("Property"))
      for (const auto& row : props->rows) {
        std::string n = Field(*props, row, "Property");
        if (n == "UpgradeCode") r.upgradeCode = Field(*props, row, "Value");
        if (n == "ProductLanguage") r.language = Field(*props, row, "Value");
      }
    related.push_back(r);
  }
  // A row matches a product by upgrade code, compared without case, then by version range:
  // VersionMin is exclusive unless bit 0x100 is set, and VersionMax is exclusive unless 0x200 is
  // set. A product without a parsable version fails any bound that is set.
  for (const auto& row : t->rows) {
    std::string upgradeCode = Field(*t, row, "UpgradeCode");
    std::string prop = Field(*t, row, "ActionProperty");
    long long attributes = IntField(*t, row, "Attributes");
    auto vmin = ProductVersionOf(Field(*t, row, "VersionMin"));
    auto vmax = ProductVersionOf(Field(*t, row, "VersionMax"));
    std::vector<std::string> languages;
    for (const auto& l : base::Split(Field(*t, row, "Language"), ','))
      if (!base::Trim(l).empty()) languages.push_back(base::Trim(l));
    // A row without an ActionProperty has nowhere to record a match.
    if (prop.empty()) continue;
    for (const Related& r : related) {
      if (!base::SameText(r.upgradeCode, upgradeCode)) continue;
      if (vmin && (!r.version || *r.version < *vmin || (*r.version == *vmin && !(attributes & 0x100)))) continue;
      if (vmax && (!r.version || *r.version > *vmax || (*r.version == *vmax && !(attributes & 0x200)))) continue;
      if (!languages.empty()) {
        bool listed = std::find(languages.begin(), languages.end(), r.language) != languages.end();
        // Without 0x400 a product's language must be listed; with it, listed languages are
        // excluded, so Language "1033" plus 0x400 matches every product except 1033.
        if (listed == ((attributes & 0x400) != 0)) continue;
      }
      // Bit 0x1 records the product for feature migration, but not on a detection-only row with
      // 0x2; each code is recorded once.
      if ((attributes & 1) && !(attributes & 2) &&
          std::find(migrateFrom_.begin(), migrateFrom_.end(), r.code) == migrateFrom_.end())
        migrateFrom_.push_back(r.code);
      std::string list = Property(prop);
      // A code already in the property is not added again; codes are joined with ';', so two
      // matches give "CODE1;CODE2".
      if (base::UpperCase(list).find(r.code) != std::string::npos) continue;
      SetProperty(prop, list.empty() ? r.code : list + ";" + r.code);
      Send(kMsgInfo, "FindRelatedProducts: Found application: " + r.code);
    }
  }
  return kSuccess;
}

unsigned Session::RemoveExistingProducts(bool execute) {
  const Table* t = pkg_.Find("Upgrade");
  if (!t || removing_) return kSuccess;
  // Each entry pairs a product code with whether its row's bit 0x4 allows the removal to fail.
  std::vector<std::pair<std::string, bool>> codes;  // product, ignore a failure
  for (const auto& row : t->rows) {
    long long attributes = IntField(*t, row, "Attributes");
    if (attributes & 2) continue;  // detection only
    for (const auto& c : base::Split(Property(Field(*t, row, "ActionProperty")), ';'))
      if (base::IsGuid(base::Trim(c))) codes.emplace_back(base::UpperCase(base::Trim(c)), (attributes & 4) != 0);
  }
  for (const auto& [code, ignoreFailure] : codes) {
    std::string cached = CachedPackagePath(m_, code);
    PackageData old;
    std::string error;
    unsigned r = LoadPackage(cached, old, error);
    // The nested session reports through this session's Send, so its errors and cancels reach the
    // same messenger and set cancelled_ here. Its initialize, terminate and common-data messages,
    // picked by the top byte of the type, are dropped so the outer progress is not restarted.
    Messenger quiet = messenger_;
    quiet.send = [this](unsigned type, const std::string& text) {
      unsigned kind = type & 0xFF000000u;
      return kind == kMsgInitialize || kind == kMsgTerminate || kind == kMsgCommonData ? 0 : Send(type, text);
    };
    Session removal(m_, std::move(old), quiet);
    // nested_ keeps the removal from itself looking for or removing other products.
    removal.nested_ = true;
    // If the cached package cannot be loaded, LoadPackage's error code is kept and the removal is
    // skipped.
    if (r == kSuccess) r = removal.Prepare("REMOVE=ALL");
    if (r == kSuccess) {
      // When this plan has already executed, or this run only plans, the removal is handled here;
      // a planning-only run does nothing.
      if (executed_ || !execute) {
        // After the installation's own execution: a transaction of its own.
        r = execute ? removal.Run() : kSuccess;
      } else {
        // Inside the installation: its removal joins this plan, so a failure
        // later brings the older product back.
        Plan steps;
        r = removal.PlanOnly(steps);
        if (r == kSuccess) {
          // The older product's steps move into this plan, followed by deletion of its manifest
          // and cached package, so its record goes with it.
          for (Step& s : steps.steps) plan_.steps.push_back(std::move(s));
          for (const std::string& path : {ManifestPath(m_, code), cached}) {
            Step s;
            s.kind = StepKind::RemoveFile;
            s.action = "RemoveExistingProducts";
            s.path = path;
            s.data = "Product: " + code;
            plan_.steps.push_back(s);
          }
        }
      }
    }
    if (Cancelled()) return kInstallUserExit;
    if (r != kSuccess && ignoreFailure)
      Send(kMsgWarning, "The older version " + code + " could not be removed; the installation goes on.");
    // Only a row without bit 0x4 stops the installation; the nested session's own error is
    // appended when it has one.
    if (r != kSuccess && !ignoreFailure)
      return Fail("The older version " + code + " cannot be removed" +
                  (removal.lastError().empty() ? std::string(".") : ": " + removal.lastError()));
  }
  return kSuccess;
}

// ---- planning ----------------------------------------------------------------------

void Session::PlanCreateFolders() {
  // One CreateFolder step for each row of an installing component, carrying the host path for
  // execution and the Windows path for the log.
  const Table* t = pkg_.Find("CreateFolder");
  if (!t) return;
  for (const auto& row : t->rows) {
    if (!ComponentInstalling(Field(*t, row, "Component_"))) continue;
    Step s;
    s.kind = StepKind::CreateFolder;
    s.action = "CreateFolders";
    std::string w = DirectoryPath(Field(*t, row, "Directory_"));
    s.path = Host(w);
    s.data = "Folder: " + w;
    plan_.steps.push_back(s);
  }
}

unsigned Session::PlanInstallFiles() {
  const Table* media = pkg_.Find("Media");
  // Source paths of an uncompressed image: the source names of the Directory table.
  std::map<std::string, std::pair<std::string, std::string>> srcRows;
  // The source side of DefaultDir is the text after the colon, or the whole value when there is no
  // colon.
  if (const Table* t = pkg_.Find("Directory"))
    for (const auto& row : t->rows) {
      std::string def = Field(*t, row, "DefaultDir");
      std::size_t colon = def.find(':');
      std::string src = LongName(colon == std::string::npos ? def : def.substr(colon + 1));
      srcRows[Field(*t, row, "Directory")] = {Field(*t, row, "Directory_Parent"), src};
    }
  // Builds the folder path under SourceDir by walking up to the root and prepending each source
  // name, with "." and empty names adding nothing and the root's own name never used. INSTALLDIR
  // "MyApp" under a root gives SourceDir plus "MyApp\"; the guard ends a looping chain.
  auto sourceDir = [&](const std::string& dir) {
    std::string rel;
    std::string d = dir;
    for (int guard = 0; guard < 256; ++guard) {
      auto it = srcRows.find(d);
      if (it == srcRows.end() || it->second.first.empty() || it->second.first == d) break;
      if (it->second.second != "." && !it->second.second.empty()) rel = it->second.second + "\\" + rel;
      d = it->second.first;
    }
    return WithSlash(Property("SourceDir")) + rel;
  };
  // Bit 2 of the word count makes files compressed by default; file attribute 0x4000 forces
  // compressed and 0x2000 uncompressed, and 0x2000 wins when both are set.
  bool compressedDefault = (pkg_.wordCount & 2) != 0;
  std::map<std::string, std::string> hostDirs;
  std::map<std::string, bool> folderExists;
  std::set<std::string> removedFirst;
  // Paths that steps already in the plan delete, such as those of an older product's merged
  // removal.
  for (const Step& p : plan_.steps)
    if (p.kind == StepKind::RemoveFile) removedFirst.insert(p.path);
  std::vector<std::pair<int, std::string>> order;
  // Files are planned in Sequence order, the numbering that the Media table's LastSequence refers
  // to; equal sequences fall back to key order.
  for (const auto& [key, f] : files_) order.emplace_back(f.sequence, key);
  std::sort(order.begin(), order.end());
  for (const auto& [seq, key] : order) {
    const FileInfo& f = files_[key];
    if (!ComponentInstalling(f.component)) continue;
    // A file's name is one name: never a path out of its folder.
    if (f.name.empty() || f.name == "." || f.name == ".." || f.name.find_first_of("/\\") != std::string::npos)
      return Fail("The file " + key + " has an invalid name: " + f.name, kInstallPackageInvalid);
    Step s;
    s.kind = StepKind::InstallFile;
    s.action = "InstallFiles";
    s.fileKey = key;
    // Host folders are resolved once per folder (resolving looks for names
    // in any case), the file name is appended as the package gives it.
    std::string wdir = DirectoryPath(components_[f.component].directory);
    // Each Windows folder is mapped to a host folder once, then taken from the cache.
    auto hd = hostDirs.find(wdir);
    if (hd == hostDirs.end()) hd = hostDirs.emplace(wdir, Host(wdir)).first;
    if (hd->second.empty()) return Fail("The folder of the file " + key + " maps nowhere: " + wdir);
    // A '/' is inserted only when the host folder does not already end in one.
    s.path = hd->second + (hd->second.back() == '/' ? "" : "/") + f.name;
    // A folder that is not there holds no file: no look per file.
    auto folderThere = folderExists.find(hd->second);
    if (folderThere == folderExists.end())
      folderThere = folderExists.emplace(hd->second, base::DirectoryExists(hd->second)).first;
    // A file an older product's removal deletes first (a major upgrade)
    // is not there by the time this one lands.
    if (folderThere->second && !removedFirst.count(s.path) && KeepExisting(key, s.path, s.replaces)) continue;
    s.size = f.size;
    s.data = "File: " + f.name + ",  Directory: " + wdir + ",  Size: " + std::to_string(f.size);
    bool compressed = compressedDefault;
    if (f.attributes & 0x4000) compressed = true;
    if (f.attributes & 0x2000) compressed = false;
    if (compressed) {
      std::string cab;
      // Takes the media row with the smallest DiskId whose LastSequence reaches this file's
      // sequence: with disk 1 ending at 10 and disk 2 at 20, sequence 15 goes to disk 2.
      long long best = -1;
      if (media)
        for (const auto& row : media->rows) {
          long long last = IntField(*media, row, "LastSequence");
          long long disk = IntField(*media, row, "DiskId");
          if (last >= seq && (best < 0 || disk < best)) {
            best = disk;
            cab = Field(*media, row, "Cabinet");
          }
        }
      if (cab.empty()) return Fail("The file " + key + " is in no cabinet of the installation package");
      // A cabinet name starting with '#' is kept as it is; any other name is a file next to the
      // package in SourceDir.
      if (cab[0] == '#')
        s.media = cab;
      else
        s.media = Host(WithSlash(Property("SourceDir")) + cab);
    } else {
      // An uncompressed file is copied from its folder in the source image.
      s.source = Host(sourceDir(components_[f.component].directory) + f.name);
    }
    plan_.steps.push_back(s);
  }
  return kSuccess;
}

std::string Session::ReinstallMode() const {
  // The mode letters are lower-cased, and an empty REINSTALLMODE means "omus".
  std::string mode = base::LowerCase(Property("REINSTALLMODE"));
  return mode.empty() ? std::string("omus") : mode;
}

// The log says why a file stays.
bool Session::KeepExisting(const std::string& key, const std::string& hostPath, bool& there) {
  // Returns true when the file already at the path should stay; there reports whether any file
  // exists there, and a missing file is always installed.
  ExistingFile existing = ReadExistingFile(hostPath);
  there = existing.exists;
  if (!existing.exists) return false;
  const FileInfo& f = files_[key];
  NewFile incoming;
  // When the Version column names another File key, that file's versions decide; a file naming
  // itself uses its own version.
  auto companion = files_.find(f.version);
  if (!f.version.empty() && companion != files_.end() && companion->first != key) {
    // The version names another file: that file's versions decide.
    incoming.companion = true;
    incoming.version = ParseFileVersion(companion->second.version);
    // The existing version and language are read from the companion's installed path, not from
    // this file's.
    existing.version = ReadFileVersion(Host(FilePath(companion->first)), &existing.language);
  } else {
    incoming.version = ParseFileVersion(f.version);
    // Only the first of a comma-separated language list counts; an empty or non-numeric value
    // becomes -1, as does a missing ProductLanguage.
    std::string lang = base::Split(f.language, ',').empty() ? std::string() : base::Split(f.language, ',').front();
    incoming.language = static_cast<int>(base::StrToIntDef(base::Trim(lang), -1));
    incoming.productLanguage = static_cast<int>(base::StrToIntDef(Property("ProductLanguage"), -1));
  }
  // Hashes are compared only when neither side has a version; the MsiFileHash rows are indexed by
  // file key on first use and reused on later calls.
  if (!incoming.version && !existing.version)
    if (const Table* t = pkg_.Find("MsiFileHash")) {
      if (!fileHashIndexed_) {
        fileHashIndexed_ = true;
        for (const auto& row : t->rows) fileHashRows_.emplace(Field(*t, row, "File_"), &row);
      }
      auto hashed = fileHashRows_.find(key);
      std::int32_t have[4];
      // All four 32-bit parts must match for hashMatches to stay true; with no row, or a file that
      // cannot be hashed, hashMatches keeps its default.
      if (hashed != fileHashRows_.end() && FileHashParts(hostPath, have)) {
        static const char* cols[4] = {"HashPart1", "HashPart2", "HashPart3", "HashPart4"};
        incoming.hashMatches = true;
        for (int i = 0; i < 4; ++i)
          if (static_cast<std::int32_t>(IntField(*t, *hashed->second, cols[i])) != have[i]) incoming.hashMatches = false;
      }
    }
  // DecideFile applies the reinstall mode; only an Install decision lets the copy go ahead, and
  // any other decision keeps the file and logs the reason.
  FileDecision d = DecideFile(incoming, existing, ReinstallMode());
  if (d == FileDecision::Install) return false;
  if (messenger_.log)
    messenger_.log("File: " + FilePath(key) + ";\t" + DecisionText(d) + ";\tExisting version: " +
                   (existing.version ? FileVersionText(*existing.version) : std::string("(none)")) +
                   ";\tNew version: " + (incoming.version ? FileVersionText(*incoming.version) : std::string("(none)")));
  return true;
}

unsigned Session::PlanRegistry() {
  const Table* t = pkg_.Find("Registry");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    std::string comp = Field(*t, row, "Component_");
    if (!ComponentInstalling(comp)) continue;
    Step s;
    s.action = "WriteRegistryValues";
    // An empty Root cell becomes -1, which RootOf resolves by the installation scope.
    s.root = RootOf(IntField(*t, row, "Root", -1), PerMachine());
    s.key = Format(Field(*t, row, "Key"));
    s.view = RegView(comp);
    std::string name = Format(Field(*t, row, "Name"));
    std::string raw = Field(*t, row, "Value");
    s.data = "Key: " + std::string(RegRootName(s.root)) + "\\" + s.key + ", Name: " + name;
    // The names "+", "*" and "-" with no value are key markers: "-" plans nothing at install time,
    // while "+" and "*" create the key.
    if ((name == "+" || name == "*" || name == "-") && raw.empty()) {
      if (name == "-") continue;  // deleted on removal only
      s.kind = StepKind::CreateKey;
      plan_.steps.push_back(s);
      continue;
    }
    s.kind = StepKind::WriteRegistry;
    s.name = name;
    // A named entry without a value only makes sure the key exists.
    if (raw.empty()) {
      s.kind = StepKind::CreateKey;
      plan_.steps.push_back(s);
      continue;
    }
    if (raw.rfind("#x", 0) == 0 || raw.rfind("#X", 0) == 0) {
      std::string hex = Format(raw.substr(2)), bytes;
      // The formatted hex digits are padded to an even count and packed two per byte, so "#xABC"
      // becomes the bytes 0A and BC.
      if (hex.size() % 2) hex = "0" + hex;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        auto n = base::ParseInt("0x" + hex.substr(i, 2));
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16) & 0xFF);
        (void)n;
      }
      s.value = RegValue::Binary(bytes);
    } else if (raw.rfind("#%", 0) == 0) {
      // "#%" marks an expandable string, formatted without its prefix.
      s.value = RegValue::ExpandString(Format(raw.substr(2)));
    } else if (raw.rfind("##", 0) == 0) {
      // "##" escapes a literal leading '#', so "##5" stores the string "#5".
      s.value = RegValue::String(Format(raw.substr(1)));
    } else if (raw[0] == '#') {
      // A single '#' marks a DWORD; formatting comes before parsing, so a property can supply the
      // number, and a result that is not a number fails the action.
      std::string n = Format(raw.substr(1));
      auto v = base::ParseInt(n);
      if (!v) return Fail("The registry value " + Field(*t, row, "Registry") + " is not a number: " + n);
      s.value = RegValue::DWord(static_cast<std::uint32_t>(*v));
    } else {
      std::string v = Format(raw);
      // A NUL in the formatted value marks a multi-string. "\0a\0b" splits into "", "a", "b" and
      // appends (mode 1), while "a\0b\0" prepends (mode 2); empty items are dropped.
      if (v.find('\0') != std::string::npos) {
        // A multi-string: "[~]" separates; leading appends, trailing prepends.
        std::vector<std::string> parts;
        std::size_t b = 0;
        for (std::size_t i = 0; i <= v.size(); ++i)
          if (i == v.size() || v[i] == '\0') {
            parts.push_back(v.substr(b, i - b));
            b = i + 1;
          }
        bool append = !parts.empty() && parts.front().empty();
        bool prepend = !append && parts.size() > 1 && parts.back().empty();
        std::vector<std::string> items;
        for (auto& p : parts)
          if (!p.empty()) items.push_back(p);
        s.value = RegValue::MultiString(items);
        s.mode = append ? 1 : prepend ? 2 : 0;
      } else {
        s.value = RegValue::String(v);
      }
    }
    plan_.steps.push_back(s);
  }
  return kSuccess;
}

unsigned Session::PlanIni() {
  const Table* t = pkg_.Find("IniFile");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    if (!ComponentInstalling(Field(*t, row, "Component_"))) continue;
    std::string dirProp = Field(*t, row, "DirProperty");
    // An empty DirProperty places the file in WindowsFolder.
    std::string dir = dirProp.empty() ? Property("WindowsFolder") : DirectoryPath(dirProp);
    Step s;
    s.kind = StepKind::WriteIni;
    s.action = "WriteIniValues";
    std::string w = WithSlash(dir) + LongName(Field(*t, row, "FileName"));
    s.path = Host(w);
    s.section = Format(Field(*t, row, "Section"));
    s.entry = Format(Field(*t, row, "Key"));
    s.text = Format(Field(*t, row, "Value"));
    // The Action column is kept as the mode; rows with 2 or 4 plan a removal instead of a write.
    s.mode = static_cast<int>(IntField(*t, row, "Action"));
    s.data = "File: " + w + ",  Section: " + s.section + ",  Key: " + s.entry + ", Value: " + s.text;
    if (s.mode == 2 || s.mode == 4) s.kind = StepKind::RemoveIni;
    plan_.steps.push_back(s);
  }
  return kSuccess;
}

unsigned Session::PlanShortcuts() {
  const Table* t = pkg_.Find("Shortcut");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    std::string comp = Field(*t, row, "Component_");
    if (!ComponentInstalling(comp)) continue;
    std::string dir = DirectoryPath(Field(*t, row, "Directory_"));
    std::string name = LongName(Field(*t, row, "Name"));
    std::string targetText = Field(*t, row, "Target");
    std::string target;
    // A Target that names a feature points at the component's key path file, or at the component's
    // folder when the key path is not a file.
    if (features_.count(targetText)) {
      // Advertised: the key path of its component.
      std::string kp = components_[comp].keyPath;
      target = files_.count(kp) ? FilePath(kp) : DirectoryPath(components_[comp].directory);
    } else {
      target = Format(targetText);
    }
    std::string args = Format(Field(*t, row, "Arguments"));
    std::string desc = Format(Field(*t, row, "Description"));
    std::string wk = Field(*t, row, "WkDir");
    std::string wkPath = wk.empty() ? std::string() : DirectoryPath(wk);
    std::string icon = Field(*t, row, "Icon_");

    // The shortcut is written as INI-style text with a Shortcut section, and that text becomes the
    // step's file content.
    base::TMemIniFile lnk("");
    lnk.WriteString("Shortcut", "Target", target);
    lnk.WriteString("Shortcut", "Arguments", args);
    lnk.WriteString("Shortcut", "WorkingDirectory", wkPath);
    lnk.WriteString("Shortcut", "Description", desc);
    lnk.WriteString("Shortcut", "IconLocation", icon);
    lnk.WriteString("Shortcut", "ShowCmd", Field(*t, row, "ShowCmd"));
    Step s;
    s.kind = StepKind::WriteText;
    s.action = "CreateShortcuts";
    s.path = Host(dir + name + ".lnk");
    s.text = lnk.Text();
    s.data = "Shortcut: " + name;
    plan_.steps.push_back(s);

    // The launcher the desktop shows: Exec names the host path of the target.
    std::string hostTarget = Host(target);
    // Escapes the characters that stay special inside double quotes in an Exec line, namely ", `,
    // $ and \, then wraps the path in quotes.
    auto quote = [](const std::string& p) {
      std::string q = "\"";
      for (char c : p) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
        q += c;
      }
      return q + "\"";
    };
    std::string desktop = "[Desktop Entry]\nType=Application\nName=" + name + "\n";
    if (!desc.empty()) desktop += "Comment=" + desc + "\n";
    // A target that maps to no host path falls back to its Windows form.
    desktop += "Exec=" + quote(hostTarget.empty() ? target : hostTarget) + (args.empty() ? "" : " " + args) + "\n";
    if (!wkPath.empty()) desktop += "Path=" + Host(wkPath) + "\n";
    // An icon is added only when the Icon_ value is also a File key, resolved to the file's host
    // path.
    if (!icon.empty() && files_.count(icon)) desktop += "Icon=" + Host(FilePath(icon)) + "\n";
    // The desktop entry step copies the shortcut step, changing only its path and content.
    Step d = s;
    d.path = Host(dir + name + ".desktop");
    d.text = desktop;
    plan_.steps.push_back(d);
  }
  return kSuccess;
}

unsigned Session::PlanEnvironment() {
  const Table* t = pkg_.Find("Environment");
  if (!t) return kSuccess;
  for (const auto& row : t->rows) {
    if (!ComponentInstalling(Field(*t, row, "Component_"))) continue;
    std::string name = Field(*t, row, "Name");
    bool system = false, remove = false;
    // Prefix characters are stripped in any number and order: '*' selects the system environment
    // and '!' removal, while '=', '+' and '-' are dropped without further effect here.
    while (!name.empty() && (name[0] == '=' || name[0] == '+' || name[0] == '-' || name[0] == '!' || name[0] == '*')) {
      if (name[0] == '*') system = true;
      if (name[0] == '!') remove = true;
      name.erase(0, 1);
    }
    Step s;
    s.action = "WriteEnvironmentStrings";
    s.root = system ? RegRoot::LocalMachine : RegRoot::CurrentUser;
    s.key = system ? "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : "Environment";
    // Environment values always use the 64-bit registry view, unlike other registry steps, which
    // follow their component.
    s.view = kWow64_64Key;
    s.name = name;
    s.data = "Name: " + name;
    if (remove) {
      s.kind = StepKind::RemoveRegistry;
      plan_.steps.push_back(s);
      continue;
    }
    std::string v = Format(Field(*t, row, "Value"));
    s.kind = StepKind::WriteRegistry;
    // A leading NUL means append (mode 1) and a trailing one prepend (mode 2), with the NUL
    // removed, so "\0;extra" appends ";extra".
    if (!v.empty() && v[0] == '\0') {
      s.mode = 1;  // append to what is there
      v.erase(0, 1);
    } else if (!v.empty() && v.back() == '\0') {
      s.mode = 2;
      v.pop_back();
    }
    // A value containing '%' is stored as an expandable string so references to other variables
    // expand when it is read.
    s.value = v.find('%') != std::string::npos ? RegValue::ExpandString(v) : RegValue::String(v);
    plan_.steps.push_back(s);
  }
  return kSuccess;
}

void Session::PlanRegisterProduct() {
  Step s;
  s.kind = StepKind::RegisterProduct;
  s.action = "RegisterProduct";
  ProductRecord& p = s.product;
  p.productCode = Property("ProductCode");
  p.packageCode = pkg_.packageCode;
  p.productName = Property("ProductName");
  p.version = Property("ProductVersion");
  p.manufacturer = Property("Manufacturer");
  // An advertising run registers the product as advertised, not as installed.
  p.state = advertising_ ? kInstallStateAdvertised : kInstallStateDefault;
  p.perMachine = PerMachine();
  // The product counts as 64-bit when the package platform is "x64" or "Intel64".
  p.x64 = pkg_.platform == "x64" || pkg_.platform == "Intel64";
  p.installLocation = Property("ARPINSTALLLOCATION");
  static const std::pair<const char*, const char*> arp[] = {
      {"ARPCOMMENTS", "Comments"},       {"ARPCONTACT", "Contact"},           {"ARPHELPLINK", "HelpLink"},
      {"ARPHELPTELEPHONE", "HelpTelephone"}, {"ARPURLINFOABOUT", "URLInfoAbout"}, {"ARPURLUPDATEINFO", "URLUpdateInfo"},
      {"ARPREADME", "Readme"},           {"ARPSIZE", "Size"},
  };
  // Only ARP properties with a value become uninstall values.
  for (const auto& [prop, value] : arp)
    if (!Property(prop).empty()) p.uninstallValues.emplace_back(value, Property(prop));
  if (!Property("ARPPRODUCTICON").empty()) p.uninstallValues.emplace_back("DisplayIcon", Property("ARPPRODUCTICON"));
  p.uninstallValues.emplace_back("ModifyPath", "MsiExec.exe /I" + p.productCode);
  p.uninstallValues.emplace_back("InstallSource", Property("SourceDir"));
  static const std::pair<const char*, const char*> flags[] = {
      {"ARPSYSTEMCOMPONENT", "SystemComponent"}, {"ARPNOREMOVE", "NoRemove"},
      {"ARPNOMODIFY", "NoModify"},               {"ARPNOREPAIR", "NoRepair"},
  };
  for (const auto& [prop, value] : flags)
    if (!Property(prop).empty()) s.dwords.emplace_back(value, 1);
  std::vector<std::string> parts = base::Split(p.version, '.');
  // Major and minor come from the first two dotted fields, so "2.5.1" gives 2 and 5; missing or
  // non-numeric fields give 0.
  s.dwords.emplace_back("VersionMajor", parts.size() > 0 ? static_cast<std::uint32_t>(base::StrToIntDef(parts[0], 0)) : 0);
  s.dwords.emplace_back("VersionMinor", parts.size() > 1 ? static_cast<std::uint32_t>(base::StrToIntDef(parts[1], 0)) : 0);
  std::int64_t bytes = 0;
  for (const auto& [k, f] : files_)
    if (ComponentInstalling(f.component)) bytes += f.size;
  // Installed bytes are rounded up to whole KB, so 1025 bytes gives 2.
  s.dwords.emplace_back("EstimatedSize", static_cast<std::uint32_t>((bytes + 1023) / 1024));
  s.data = "Product: " + p.productName;
  plan_.steps.push_back(s);
}

void Session::PlanRemoval() {
  // The RemoveFile table's files first (say, logs the product wrote), its
  // folders after everything else.
  std::vector<Step> tableFiles, tableFolders;
  // Splits the RemoveFile table's rows into file steps and folder steps, which are placed at the
  // two ends of the removal.
  PlanRemoveFileRows(2, tableFiles, tableFolders);
  for (auto& s : tableFiles) plan_.steps.push_back(std::move(s));
  // The manifest is undone in reverse of its listed order, so a folder listed before its files is
  // removed after them.
  for (auto it = manifest_.rbegin(); it != manifest_.rend(); ++it) {
    std::vector<std::string> f;
    try {
      f = Fields(*it);
      // The numeric fields are checked up front, so the conversions below cannot throw for a line
      // that passed.
      if (f.size() >= 5 && f[0] == "regval") (void)std::stoul(f[1]), (void)std::stoul(f[4]);
      if (f.size() >= 4 && f[0] == "regkey") (void)std::stoul(f[1]), (void)std::stoul(f[3]);
    } catch (...) {
      continue;  // a damaged line of the manifest is left out
    }
    if (f.empty()) continue;
    Step s;
    if (f[0] == "file" && f.size() >= 2) {
      s.kind = StepKind::RemoveFile;
      s.action = "RemoveFiles";
      s.path = f[1];
      s.data = "File: " + base::ExtractFileName(f[1]);
    } else if (f[0] == "dir" && f.size() >= 2) {
      s.kind = StepKind::RemoveFolder;
      s.action = "RemoveFolders";
      s.path = f[1];
      s.data = "Folder: " + f[1];
    } else if (f[0] == "inifile" && f.size() >= 2) {
      s.kind = StepKind::RemoveIni;
      s.action = "RemoveIniValues";
      s.path = f[1];
      s.data = "File: " + f[1];
    } else if (f[0] == "regval" && f.size() >= 5) {
      s.kind = StepKind::RemoveRegistry;
      s.action = "RemoveRegistryValues";
      // Root and view come back as the numbers the manifest line recorded.
      s.root = static_cast<RegRoot>(std::stoul(f[1]));
      s.key = f[2];
      s.name = f[3];
      s.view = static_cast<unsigned>(std::stoul(f[4]));
      s.text = f.size() > 5 ? f[5] : "";  // the part that was added to an existing value, if any
      s.data = "Key: " + s.key + ", Name: " + s.name;
    } else if (f[0] == "regkey" && f.size() >= 4) {
      s.kind = StepKind::RemoveKey;
      s.action = "RemoveRegistryValues";
      s.root = static_cast<RegRoot>(std::stoul(f[1]));
      s.key = f[2];
      s.view = static_cast<unsigned>(std::stoul(f[3]));
      s.data = "Key: " + s.key;
    } else if (f[0] == "ini" && f.size() >= 4) {
      s.kind = StepKind::RemoveIni;
      s.action = "RemoveIniValues";
      s.path = f[1];
      s.section = f[2];
      s.entry = f[3];
      s.text = f.size() > 4 ? f[4] : "";
      // Mode 2 is the value PlanIni also treats as a removal.
      s.mode = 2;
      s.data = "File: " + f[1] + ",  Section: " + f[2] + ",  Key: " + f[3];
    } else {
      continue;
    }
    plan_.steps.push_back(s);
  }
  // Folders from the RemoveFile table are removed only after every manifest item.
  for (auto& s : tableFolders) plan_.steps.push_back(std::move(s));
  // The plan ends by unregistering the product in the scope the current ALLUSERS gives.
  Step u;
  u.kind = StepKind::UnregisterProduct;
  u.action = "UnpublishProduct";
  u.product.productCode = Property("ProductCode");
  u.product.perMachine = PerMachine();
  plan_.steps.push_back(u);
}

}  // namespace machine::msi
