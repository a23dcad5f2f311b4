/*
 * Answers a script's questions about the machine: numbered system settings, the OS or service pack
 * level, numbered folder locations and disk space. RunSystemInfoCommand picks the handler by
 * command name and stores the answer as text in the variable named by parameter 1. The platform
 * mode decides two things: the registry view (RegistryView) and the shell folder view
 * (FolderViewOf). For scripts other than "Win32" it also turns off file system redirection for the
 * whole command (RedirectionScope). Answers come from the current Machine's profile, its registry,
 * version resources of system files and the host display when one exists.
 */
#include "engine/actions/system_info.h"

#include <unistd.h>

#include <array>

#include "engine/actions/host_screen.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/registry.h"
#include "platform/machine/shell_folders.h"
#include "platform/machine/winpath.h"

namespace engine::actions {

namespace {

using machine::RegRoot;
using Version = std::array<long long, 4>;

// The registry view flag of the script's platform (0 on a 32-bit machine).
unsigned RegistryView(const std::string& platformMode) {
  // A 32-bit machine gets no view flag. Otherwise every mode other than "Win32" ("x64" and "ia64"
  // alike) reads the 64-bit view, and "Win32" reads the 32-bit view.
  if (!machine::Machine::Current().Is64Bit()) return 0;
  return platformMode != "Win32" ? machine::kWow64_64Key : machine::kWow64_32Key;
}

// Same split as RegistryView: "Win32" sees the folders a 32-bit process sees, and any other mode
// sees the native folders.
machine::FolderView FolderViewOf(const std::string& platformMode) {
  return platformMode != "Win32" ? machine::FolderView::Native : machine::FolderView::Process32;
}

// Holds redirection off for the object's lifetime for non-"Win32" scripts and restores the earlier
// setting on destruction. For "Win32" it leaves the setting alone. Copying is deleted so the
// restore runs only once.
class RedirectionScope {
 public:
  explicit RedirectionScope(const std::string& platformMode)
      : active_(platformMode != "Win32"), previous_(machine::Machine::FileSystemRedirection()) {
    if (active_) machine::Machine::SetFileSystemRedirection(false);
  }
  ~RedirectionScope() {
    if (active_) machine::Machine::SetFileSystemRedirection(previous_);
  }
  RedirectionScope(const RedirectionScope&) = delete;
  RedirectionScope& operator=(const RedirectionScope&) = delete;

 private:
  bool active_, previous_;
};

// (major, minor) of the operating system; Windows 98 SE (4.10, build 2222
// or later) counts as 4.11.
std::pair<int, int> OsVersion(const machine::Profile& p) {
  int minor = p.versionMinor;
  // Only non-NT 4.10 is adjusted, on the low 16 bits of the build. Build 2222 gives (4, 11); build
  // 1998 stays (4, 10). This lets AtLeast(p, 4, 11) tell the two apart.
  if (!p.IsNT() && p.versionMajor == 4 && p.versionMinor == 10 && (p.build & 0xFFFF) >= 2222) minor = 11;
  return {p.versionMajor, minor};
}

bool AtLeast(const machine::Profile& p, int major, int minor) {
  const auto [ma, mi] = OsVersion(p);
  // A different major decides alone; otherwise the minor must reach the reference. (5, 0) against
  // (4, 90) is true because 5 > 4; (4, 10) against (4, 11) is false.
  return ma != major ? ma > major : mi >= minor;
}

// std::array compares lexicographically, so {6,0,2600,0} >= {5,5,4807,2300} because the first part
// decides.
bool AtLeast(const Version& v, const Version& ref) { return v >= ref; }

// "a.b.c.d" -> numbers (missing or junk parts are 0).
Version ParseVersion(std::string_view text) {
  Version v{0, 0, 0, 0};
  const std::vector<std::string> parts = base::Split(base::Trim(text), '.');
  // Parts past the fourth are ignored and unparsable parts become 0, so "7.0.5730" gives {7, 0,
  // 5730, 0}.
  for (std::size_t i = 0; i < parts.size() && i < 4; ++i) v[i] = base::StrToIntDef(base::Trim(parts[i]), 0);
  return v;
}

std::string SystemFolder(const std::string& platformMode) {
  return machine::IncludeTrailingBackslash(
      machine::ShellFolderText(machine::Machine::Current().profile(), machine::csidl::kSystem, FolderViewOf(platformMode)));
}

std::optional<machine::FileVersion> SystemFileVersion(const std::string& file, const std::string& platformMode) {
  machine::Machine& m = machine::Machine::Current();
  const std::string host = m.ToHost(SystemFolder(platformMode) + file);
  // Gives nullopt only when the path has no host file. If the file exists but its version cannot
  // be read, a default FileVersion comes back, so BrowserFileVersion does not fall back to the
  // registry.
  if (host.empty() || !base::FileExists(host)) return std::nullopt;
  return machine::ReadPeFileVersion(host).value_or(machine::FileVersion{});
}

// The browser's version from shdocvw.dll; a machine folder without that
// file answers from the browser's registered version instead.
Version BrowserFileVersion(const std::string& platformMode) {
  if (auto v = SystemFileVersion("shdocvw.dll", platformMode)) return Version{v->major, v->minor, v->build, v->revision};
  machine::Machine& m = machine::Machine::Current();
  return ParseVersion(m.registry().ReadString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
                                              RegistryView(platformMode)));
}

// The web server's version: MajorVersion * 10 + MinorVersion; -1 when missing.
long long WebServerVersion(const std::string& platformMode) {
  machine::Registry& reg = machine::Machine::Current().registry();
  const char* key = "SOFTWARE\\Microsoft\\InetStp";
  auto major = reg.ReadDWord(RegRoot::LocalMachine, key, "MajorVersion", RegistryView(platformMode));
  auto minor = reg.ReadDWord(RegRoot::LocalMachine, key, "MinorVersion", RegistryView(platformMode));
  // Both values must exist. MajorVersion 7 with MinorVersion 5 gives 75; one missing gives -1.
  if (!major || !minor) return -1;
  return static_cast<long long>(*major) * 10 + *minor;
}

std::string LanguageName(int id) {
  static const struct { int id; const char* name; } kNames[] = {
      {1025, "Arabic (Saudi Arabia)"}, {1026, "Bulgarian"}, {1027, "Catalan"},
      {1028, "Chinese (Taiwan)"}, {1029, "Czech"}, {1030, "Danish"}, {1031, "German (Germany)"},
      {1032, "Greek"}, {1033, "English (United States)"}, {1035, "Finnish"}, {1036, "French (France)"},
      {1037, "Hebrew"}, {1038, "Hungarian"}, {1040, "Italian (Italy)"}, {1041, "Japanese"},
      {1042, "Korean"}, {1043, "Dutch (Netherlands)"}, {1044, "Norwegian (Bokmal)"}, {1045, "Polish"},
      {1046, "Portuguese (Brazil)"}, {1048, "Romanian"}, {1049, "Russian"}, {1050, "Croatian"},
      {1051, "Slovak"}, {1053, "Swedish"}, {1055, "Turkish"}, {1058, "Ukrainian"}, {1060, "Slovenian"},
      {2052, "Chinese (PRC)"}, {2057, "English (United Kingdom)"}, {2070, "Portuguese (Portugal)"},
      {3082, "Spanish (International Sort)"}, {1034, "Spanish (Traditional Sort)"}, {3079, "German (Austria)"},
      {2055, "German (Switzerland)"}, {3084, "French (Canada)"}, {4105, "English (Canada)"},
      {3081, "English (Australia)"}};
  // Linear search over distinct ids, so table order does not matter; an id not listed gives an
  // empty name.
  for (const auto& n : kNames)
    if (n.id == id) return n.name;
  return {};
}

// The system's language: the translation of winver.exe in the system
// folder; a machine folder without that file answers the profile's.
int SystemLanguage(const std::string& platformMode) {
  // A negative language in the file's version counts as unknown and falls through to the profile's
  // language id.
  if (auto v = SystemFileVersion("winver.exe", platformMode); v && v->language >= 0) return v->language;
  return machine::Machine::Current().profile().languageId;
}

long long MemoryMB(const machine::Profile& p) {
  // A positive profile value wins. Otherwise the host's physical memory is used, rounded down to
  // whole MB, or 0 if sysconf fails.
  if (p.memoryMB > 0) return p.memoryMB;
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<long long>(pages) * size / (1024 * 1024) : 0;
}

std::string Truth(bool b) { return base::BoolText(b); }

}  // namespace

std::string SystemSetting(int n, const std::string& platformMode) {
  machine::Machine& m = machine::Machine::Current();
  const machine::Profile& p = m.profile();
  const bool nt = p.IsNT();
  const int sp = p.ServicePackLevel();
  // A non-NT system always answers TRUE; on NT the profile's admin flag decides.
  if (n == 0) return Truth(!nt || p.isAdmin);
  if (n >= 1 && n <= 7) {
    static const long long kMB[] = {32, 64, 128, 256, 512, 1024, 2048};
    const long long bytes = MemoryMB(p) * 1048576LL;
    // Allows 2 MB below each size. For n = 3 (128 MB), 127 MB is 133169152 bytes, which reaches
    // 134217728 - 2097152 = 132120576, so the answer is TRUE.
    return Truth(bytes >= kMB[n - 1] * 1048576LL - 2097152LL);
  }
  // The host display is queried only for numbers that read it (8–16 and 64). Without a display,
  // the profile's screen values answer.
  const std::optional<HostScreen> display = (n >= 8 && n <= 16) || n == 64 ? HostDisplay() : std::nullopt;
  if (n >= 8 && n <= 12) {
    static const int kScreens[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}};
    const int w = display ? display->width : p.screenWidth, h = display ? display->height : p.screenHeight;
    const int rw = kScreens[n - 8][0], rh = kScreens[n - 8][1];
    // Either orientation counts, so a 768 x 1024 screen passes n = 9 (1024 x 768).
    return Truth((w >= rw && h >= rh) || (w >= rh && h >= rw));
  }
  if (n >= 13 && n <= 16) {
    static const int kDepth[] = {8, 16, 24, 32};
    return Truth((display ? display->depth : p.colorDepth) >= kDepth[n - 13]);
  }
  switch (n) {
    // Numbers 19 and 23 ask the same check; 17 and 18 only split NT from non-NT.
    case 17: return Truth(!nt);
    case 18: return Truth(nt);
    case 19: return Truth(AtLeast(p, 4, 0));
    case 20: return Truth(AtLeast(p, 4, 10));
    case 21: return Truth(AtLeast(p, 4, 11));
    case 22: return Truth(AtLeast(p, 4, 90));
    case 23: return Truth(AtLeast(p, 4, 0));
    case 24: return Truth(AtLeast(p, 5, 0));
    case 25: return Truth(AtLeast(p, 5, 1));
    case 26: return Truth(AtLeast(p, 5, 2));
    default: break;
  }
  // Numbers 27 to 32 ask for service pack at least 1 to 6; n = 29 needs sp >= 3.
  if (n >= 27 && n <= 32) return Truth(sp >= n - 26);
  if (n == 33) return base::IntToStr(SystemLanguage(platformMode));
  if (n == 34) return LanguageName(SystemLanguage(platformMode));
  if (n == 35 || n == 36) {
    // The registered owner and organisation live under the NT key on NT and under the Windows key
    // otherwise. A missing value gives what ReadString returns for it.
    const std::string key = nt ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\" : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    return m.registry().ReadString(RegRoot::LocalMachine, key, n == 35 ? "RegisteredOwner" : "RegisteredOrganization",
                                   RegistryView(platformMode));
  }
  if (n >= 37 && n <= 52) {
    static const Version kBrowser[] = {
        {6, 0, 2800, 1106}, {6, 0, 2600, 0},   {5, 5, 4807, 2300}, {5, 5, 4522, 1800},
        {5, 5, 4134, 100},  {5, 0, 3502, 5400}, {5, 0, 3314, 2100}, {5, 0, 2919, 6307},
        {5, 0, 2014, 213},  {4, 72, 3612, 1707}, {4, 72, 3110, 3},  {4, 72, 2106, 7},
        {4, 71, 1712, 5},   {4, 70, 1300, 0},   {4, 70, 1215, 0},  {4, 70, 1155, 0}};
    // Index n - 37, so 37 checks the first entry and 52 the last; n = 46 checks {4, 72, 3612,
    // 1707}. The comparison is on all four parts.
    return Truth(AtLeast(BrowserFileVersion(platformMode), kBrowser[n - 37]));
  }
  if ((n >= 53 && n <= 58) || n == 73) {
    static const int kWeb[] = {60, 51, 50, 40, 30, 20};
    // Index n - 53 for 53–58 and a fixed 70 for 73. A version of 60 passes n = 53 but not n = 73.
    // A missing version (-1) is FALSE for all of them.
    const long long ref = n == 73 ? 70 : kWeb[n - 53];
    const long long v = WebServerVersion(platformMode);
    return Truth(v >= 0 && v >= ref);
  }
  switch (n) {
    // Empty without a web server version; "IUSR" from 70 up, below that "IUSR_" plus the computer
    // name.
    case 59: return WebServerVersion(platformMode) < 0 ? std::string() : (WebServerVersion(platformMode) >= 70 ? "IUSR" : "IUSR_" + p.computerName);
    case 60: return p.userName;
    // Only the first 15 characters of the computer name are returned.
    case 61: return p.computerName.substr(0, 15);
    case 62: return nt ? p.domain : std::string();
    case 63: {
      const std::string g = base::UpperCase(p.Group());
      // Only the four known group names pass, in upper case; any other group, empty included,
      // answers "ERROR".
      return g == "ADMIN" || g == "POWER" || g == "USER" || g == "GUEST" ? g : "ERROR";
    }
    case 64: return base::IntToStr(display ? display->pixelsPerInch : p.pixelsPerInch);
    case 65: return Truth(p.is64Bit);
    case 66: return Truth(base::SameText(p.edition, "Tablet PC"));
    case 67: return Truth(base::SameText(p.edition, "Media Center"));
    case 68: return Truth(nt && p.isServer);
    case 69: return Truth(nt && AtLeast(p, 6, 0));
    case 70: return Truth(base::SameText(p.virtualMachine, "VMware"));
    case 71: return Truth(base::SameText(p.virtualMachine, "Virtual PC"));
    case 72: {
      const std::string v = m.registry().ReadString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer",
                                                    "Version", RegistryView(platformMode));
      // Unlike 37–52, this reads only the registered version string; an empty string is FALSE
      // without parsing.
      return Truth(!v.empty() && AtLeast(ParseVersion(v), Version{7, 0, 5730, 11}));
    }
    case 74: return Truth(!base::SameText(p.virtualMachine, "VMware") && !base::SameText(p.virtualMachine, "Virtual PC"));
    case 75: return p.Architecture();
    case 76: return Truth(nt && p.isServer && AtLeast(p, 6, 0) && sp >= 1);
    case 77: return Truth(nt && AtLeast(p, 6, 0) && p.isElevated);
    // Any number not handled above, negatives included, answers "FALSE".
    default: return "FALSE";
  }
}

std::string OsLevel(bool name) {
  const machine::Profile& p = machine::Machine::Current().profile();
  // With name false the answer is the service pack number, such as "2".
  if (!name) return base::IntToStr(p.ServicePackLevel());
  const auto [major, minor] = OsVersion(p);
  if (p.IsNT()) {
    if (major == 4 && minor == 0) return "NT4";
    if (major == 5 && minor == 0) return "2000";
    if (major == 5 && minor == 1) return "XP";
    if (major == 5 && minor == 2) return "2003";
    // 6.0 is "2008" only for a server with at least service pack 1; otherwise it is "VISTA".
    if (major == 6 && minor == 0) return p.isServer && p.ServicePackLevel() >= 1 ? "2008" : "VISTA";
  } else if (major == 4) {
    if (minor == 0) return "95";
    if (minor == 10) return "98";
    if (minor == 11) return "98SE";
    if (minor == 90) return "ME";
  }
  // Versions outside the lists, such as NT 6.1 or non-NT 4.20, answer "UNKNOWN".
  return "UNKNOWN";
}

std::string FolderLocation(int number, bool allUsers, const std::string& platformMode) {
  namespace cs = machine::csidl;
  machine::Machine& m = machine::Machine::Current();
  const machine::FolderView view = FolderViewOf(platformMode);
  const unsigned regView = RegistryView(platformMode);
  auto shell = [&](int user, int common) {
    // allUsers picks the common id. Folders passed the same id twice give the same answer either
    // way.
    return machine::ShellFolderPath(m, allUsers ? common : user, view);
  };
  // Keeps an empty value empty, so a missing registry value does not become a lone backslash.
  auto withSlash = [](const std::string& s) { return s.empty() ? s : machine::IncludeTrailingBackslash(s); };
  switch (number) {
    case 0: return shell(cs::kInternetCache, cs::kInternetCache);
    case 1: return shell(cs::kCookies, cs::kCookies);
    case 2: return shell(cs::kPersonal, cs::kCommonDocuments);
    case 3: return shell(cs::kFavorites, cs::kCommonFavorites);
    case 4: return shell(cs::kMyMusic, cs::kCommonMusic);
    case 5: return shell(cs::kMyPictures, cs::kCommonPictures);
    case 6: return shell(cs::kMyVideo, cs::kCommonVideo);
    case 7: return shell(cs::kNetHood, cs::kNetHood);
    case 8: return shell(cs::kPrintHood, cs::kPrintHood);
    case 9:
      return withSlash(m.registry().ReadString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup",
                                               "BootDir", regView));
    case 10: return {};  // no CD-ROM drive on this machine
    case 11: return shell(cs::kAdminTools, cs::kCommonAdminTools);
    case 12: return shell(cs::kStartMenu, cs::kCommonStartMenu);
    case 13: return shell(cs::kStartup, cs::kCommonStartup);
    case 14: return shell(cs::kPrograms, cs::kCommonPrograms);
    case 15: return shell(cs::kAppData, cs::kCommonAppData);
    case 16: return shell(cs::kCDBurnArea, cs::kCDBurnArea);
    case 17: return shell(cs::kDesktop, cs::kCommonDesktopDirectory);
    case 18: return shell(cs::kFonts, cs::kFonts);
    case 19: return shell(cs::kProfile, cs::kProfiles);
    case 20:
      return withSlash(m.registry().ReadString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                               allUsers ? "CommonFilesDir" : "ProgramFilesDir", regView));
    case 21: return shell(cs::kRecent, cs::kRecent);
    case 22: return shell(cs::kSendTo, cs::kSendTo);
    case 23: return SystemFolder(platformMode);
    case 24: return shell(cs::kTemplates, cs::kTemplates);
    case 25: return withSlash(machine::ShellFolderText(m.profile(), cs::kWindows, view));
    case 26: {
      const std::string appData = m.registry().ReadString(
          RegRoot::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\", "AppData", regView);
      // Without the user's AppData value the answer is empty, not a relative path.
      return appData.empty() ? std::string()
                             : machine::IncludeTrailingBackslash(appData) + "Microsoft\\Internet Explorer\\Quick Launch\\";
    }
    case 27: {
      // First the expanded PathWWWRoot. Failing that, the "/" virtual root and then "/,", each cut
      // at its first comma, so "d:\web,,201" gives "d:\web".
      std::string root = m.ExpandEnvironmentStrings(
          m.registry().ReadString(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\InetStp", "PathWWWRoot", regView));
      if (root.empty()) {
        const char* key = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots\\";
        for (const char* name : {"/", "/,"}) {
          root = m.registry().ReadString(RegRoot::LocalMachine, key, name, regView);
          root = root.substr(0, root.find(','));
          if (!root.empty()) break;
        }
      }
      return withSlash(root);
    }
    default: return {};
  }
}

namespace {

int IntegerParam(const CommandContext& c, int n, bool expand) {
  const std::string text = expand ? c.Expanded(n) : c.Param(n);
  auto v = base::ParseInt(base::Trim(text));
  // Unparsable text or a value outside the 32-bit signed range throws kNotInteger with the text as
  // read.
  if (!v || *v < -2147483648LL || *v > 2147483647LL) throw ScriptError(ErrorId::kNotInteger, text);
  return static_cast<int>(*v);
}

}  // namespace

void RunSystemInfoCommand(CommandContext& c, const std::string& platformMode) {
  // Declared first so every file and folder lookup of the command runs with the script's
  // redirection and is restored on return or throw.
  RedirectionScope redirection(platformMode);
  const std::string& n = c.name;
  const std::string var = Variables::StripReference(c.Param(1));
  if (n == "Get System Settings") {
    // Parameter 2 is read unexpanded here, while "Get Folder Location" expands its number.
    c.SetResult(var, SystemSetting(IntegerParam(c, 2, false), platformMode));
  } else if (n == "Get OS or SP Level") {
    c.SetResult(var, OsLevel(base::IsTrueText(c.Expanded(2))));
  } else if (n == "Get Folder Location") {
    const int number = IntegerParam(c, 2, true);
    c.SetResult(var, FolderLocation(number, base::IsTrueText(c.Expanded(3)), platformMode));
  } else if (n == "Check Disk Space") {
    unsigned long long freeBytes = 0, total = 0;
    // A failed query reports 0 for both values. The variable name is upper-cased, and parameter 3
    // true picks free bytes, otherwise the total.
    if (!machine::Machine::Current().DiskSpace(c.ExpandedPath(2), freeBytes, total)) freeBytes = total = 0;
    c.SetResult(base::UpperCase(var), std::to_string(base::IsTrueText(c.Expanded(3)) ? freeBytes : total));
  } else {
    throw ScriptError(ErrorId::kNotBuilt, n);
  }
}

void InstallSystemInfoFamily(Interpreter& interpreter, Session& /*session*/) {
  // Keeps a pointer, so the platform mode is read at each run rather than when the family is
  // installed.
  Interpreter* interp = &interpreter;
  interpreter.SetFamilyRunner(Family::kSystemInfo,
                              [interp](CommandContext& c) { RunSystemInfoCommand(c, interp->PlatformMode()); });
}

}  // namespace engine::actions
