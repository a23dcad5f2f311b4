#include "engine/actions/programs.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/actions/assemblies.h"
#include "engine/actions/host_process.h"
#include "engine/actions/windows_close.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/startup/overlay.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/scheduled_tasks.h"
#include "platform/machine/services.h"
#include "platform/machine/shell_folders.h"
#include "platform/machine/winpath.h"

namespace engine::actions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kZekoUac = "$ZEKO_UAC$";

// Run Program As results besides the program's own exit code.
constexpr int kNoLogonFunction = -1;
constexpr int kNotCreated = -11;

bool Truth(const CommandContext& c, int n) { return base::IsTrueText(c.Expanded(n)); }
std::string ResultName(const CommandContext& c, int n) { return Variables::StripReference(c.Param(n)); }

// File-system redirection off for the command when the script's platform
// is not "Win32"; restored on every path out.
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
  bool active_;
  bool previous_;
};

// PROGRESS must hold an integer while a program runs.  It is checked before
// the program starts, so that a bad value ends the script with nothing
// started; should it change to a bad value during the run, the program is
// still waited for and the error raised after its end, never leaving it
// behind unobserved.
long long ProgressValue(const CommandContext& c) {
  const std::string v = c.vars.Get("PROGRESS");
  if (auto n = base::ParseInt(base::Trim(v))) return *n;
  throw ScriptError(ErrorId::kNotInteger, v);
}

// Waits for a started program on the interpreter thread; with a page host
// the pages stay alive and show PROGRESSTEXT and PROGRESS.
int WaitForProgram(const CommandContext& c, HostProcess& p) {
  if (!c.pages) return p.Wait();
  std::string badProgress;
  std::string lastText, lastValue;
  bool first = true;
  const int code = p.Wait([&] {
    const std::string text = c.vars.Get("PROGRESSTEXT"), value = c.vars.Get("PROGRESS");
    if (first || text != lastText || value != lastValue) {
      first = false;
      lastText = text;
      lastValue = value;
      if (auto n = base::ParseInt(base::Trim(value)))
        c.pages->UpdateProgress(text, static_cast<int>(std::clamp<long long>(*n, -1000000, 1000000)));
      else if (badProgress.empty())
        badProgress = value.empty() ? std::string(" ") : value;
    }
    c.pages->ProcessMessages();
  });
  if (!badProgress.empty()) throw ScriptError(ErrorId::kNotInteger, base::Trim(badProgress));
  return code;
}

// A setup of this engine: an executable image with data appended after
// its end (the script).
bool IsSetupImage(const std::string& host) {
  const std::optional<std::uint64_t> end = FindImageEndOfFile(host);
  return end && static_cast<std::int64_t>(*end) < base::FileSize(host);
}

// Starts a program and waits for it when asked.  nullopt when it could not
// be started; kStillActive when it runs on unobserved.  `afterEnd` runs once
// the program has ended (on the reaping thread when nobody waits).

std::optional<int> RunHostProgram(const CommandContext& c, SpawnRequest r, bool wait,
                                  std::function<void(int)> afterEnd = {}) {
  ProgressValue(c);
  // A waited setup of this engine reports codes above 255 on its standard error.
  r.readFullExitCode = wait && IsSetupImage(r.program);
  std::unique_ptr<HostProcess> p = HostProcess::Start(r);
  if (!p) {
    c.session.Trace("    The program could not be started: " + r.program);
    return std::nullopt;
  }
  if (wait) {
    int code = 0;
    try {
      code = WaitForProgram(c, *p);
    } catch (...) {
      // The page host failed while the program runs: it is reaped (and
      // `afterEnd` runs) when it ends, never cut short.
      p->Detach(std::move(afterEnd));
      throw;
    }
    if (afterEnd) afterEnd(code);
    return code;
  }
  const int code = p->ExitCodeNow();
  p->Detach(std::move(afterEnd));
  return code;
}

std::string HostFolderOf(const std::string& hostFile) {
  const std::size_t slash = hostFile.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : hostFile.substr(0, slash);
}

// --- Run Program ----------------------------------------------------------------

bool IsExecutable(const std::string& host) { return !host.empty() && access(host.c_str(), X_OK) == 0; }

// A document is opened with the program its type names in the machine's
// registry: HKCR\<.ext> names the type, its shell\open\command (else the
// command of its default verb) the command line, "%1" / "%L" the document
// (appended when the command has neither).  False when the type has none.
bool DocumentCommand(const std::string& document, const std::string& params, SpawnRequest& r) {
  machine::Registry& reg = machine::Machine::Current().registry();
  const std::string ext = machine::ExtractFileExt(document);
  if (ext.empty()) return false;
  const std::string type = reg.ReadString(machine::RegRoot::ClassesRoot, ext, "");
  if (type.empty()) return false;
  const std::string shell = type + "\\shell";
  std::string command = reg.ReadString(machine::RegRoot::ClassesRoot, shell + "\\open\\command", "");
  if (command.empty()) {
    std::string verb = reg.ReadString(machine::RegRoot::ClassesRoot, shell, "");
    if (verb.empty()) {
      const std::vector<std::string> verbs = reg.SubKeys(machine::RegRoot::ClassesRoot, shell);
      if (!verbs.empty()) verb = verbs.front();
    }
    if (!verb.empty()) command = reg.ReadString(machine::RegRoot::ClassesRoot, shell + "\\" + verb + "\\command", "");
  }
  if (command.empty()) return false;
  std::vector<std::string> words = SplitCommandLine(command);
  if (words.empty()) return false;
  bool placed = false;
  for (std::string& w : words)
    for (const char* token : {"%1", "%L", "%l"})
      for (std::size_t at; (at = w.find(token)) != std::string::npos;) {
        w.replace(at, 2, document);
        placed = true;
      }
  if (!placed) words.push_back(document);
  r.program = HostProgramPath(words.front());
  r.args.assign(words.begin() + 1, words.end());
  for (std::string& a : SplitCommandLine(params)) r.args.push_back(std::move(a));
  return true;
}

void RunProgram(CommandContext& c) {
  const std::string program = c.ExpandedPath(1);
  const std::string params = c.ExpandedPath(3);
  const bool wait = Truth(c, 4);
  SpawnRequest r;
  r.program = HostProgramPath(program);
  r.args = SplitCommandLine(params);
  r.workingFolder = HostFolderOf(r.program);  // the program's own folder, for the child alone
  if (base::FileExists(r.program) && !IsExecutable(r.program)) DocumentCommand(program, params, r);
  const std::optional<int> code = RunHostProgram(c, r, wait);
  c.SetResult(ResultName(c, 5), base::IntToStr(code ? *code : -1));
}

// --- Run Program As -------------------------------------------------------------

// Environment lines: CR LF separated NAME=value.  Empty lines and lines
// without a name are dropped (an empty line would end the block early).
std::optional<std::vector<std::string>> EnvironmentBlock(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> env;
  for (std::string line : base::SplitLines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos || eq == 0) continue;
    env.push_back(line);
  }
  return env;
}

void RunProgramAs(CommandContext& c) {
  const std::string program = c.ExpandedPath(1);
  const std::string folder = c.ExpandedPath(2);
  const std::string params = c.ExpandedPath(3);
  const std::string user = c.Param(5) == kZekoUac ? std::string(kZekoUac) : c.ExpandedPath(5);
  const std::string var = ResultName(c, 8);
  const bool wait = Truth(c, 9);
  const std::string envText = c.ExpandedPath(10);
  machine::Machine& m = machine::Machine::Current();

  // Another account needs a logon this machine cannot make (on the NT
  // family); "$ZEKO_UAC$" from an engine without a medium-integrity shell
  // starts the program plainly, as does any user name on Windows 9x.
  if (!user.empty() && user != kZekoUac && m.IsNT()) {
    c.session.Trace("    Run Program As: starting a program as another user is not possible here");
    c.SetResult(var, base::IntToStr(kNoLogonFunction));
    return;
  }
  SpawnRequest r;
  r.program = HostProgramPath(program);
  r.args = SplitCommandLine(params);
  if (!folder.empty()) {
    r.workingFolder = m.ToHost(folder);
    if (r.workingFolder.empty()) {  // a folder on no drive of this machine: the process is not created
      ProgressValue(c);
      c.SetResult(var, base::IntToStr(kNotCreated));
      return;
    }
  }
  r.environment = EnvironmentBlock(envText);
  const std::optional<int> code = RunHostProgram(c, r, wait);
  c.SetResult(var, base::IntToStr(code ? *code : kNotCreated));
}

// --- Run Light Mode Setup ---------------------------------------------------------

// Makes a light-mode package runnable (the engine's image in front of it),
// runs it and puts everything back.  The package is restored on every path:
// a failed step undoes the steps before it, and an archive library that
// was already beside the package is neither overwritten nor removed.
void RunLightModeSetup(CommandContext& c) {
  const std::string var = ResultName(c, 2);
  const std::string params = c.ExpandedPath(3);
  const bool wait = Truth(c, 4);
  ProgressValue(c);  // before anything is renamed
  machine::Machine& m = machine::Machine::Current();
  const std::string package = m.ToHost(c.ExpandedPath(1));
  const std::string engine = c.session.exePath.empty() ? std::string() : m.ToHost(c.session.exePath);
  auto fail = [&](const std::string& why) {
    c.session.Trace("    Run Light Mode Setup: " + why);
    c.SetResult(var, "-1");
  };
  if (package.empty() || !base::FileExists(package)) return fail("the package does not exist");
  if (engine.empty() || !base::FileExists(engine)) return fail("the engine's file is not found");
  const std::optional<std::uint64_t> imageEnd = FindImageEndOfFile(engine);
  const auto engineBytes = base::ReadFileBytes(engine);
  const auto packageBytes = base::ReadFileBytes(package);
  if (!imageEnd || !engineBytes || !packageBytes || *imageEnd > engineBytes->size())
    return fail("the package could not be made runnable");

  const std::string runnable = package + ".to", saved = package + ".nox";
  std::error_code ec;
  if (base::FileExists(saved)) return fail("\"" + saved + "\" is in the way");
  if (!base::WriteFileAtomic(runnable, engineBytes->substr(0, *imageEnd) + *packageBytes)) {
    fs::remove(runnable, ec);
    return fail("the runnable package could not be written");
  }
  fs::permissions(runnable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
  fs::rename(package, saved, ec);
  if (ec) {
    fs::remove(runnable, ec);
    return fail("the package could not be renamed");
  }
  fs::rename(runnable, package, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(runnable, ignored);
    fs::rename(saved, package, ignored);
    return fail("the runnable package could not take the package's name");
  }

  const std::string folder = HostFolderOf(package);
  const std::string library = folder + "/qel.lib";
  const std::string engineLibrary = HostFolderOf(engine) + "/qel.lib";
  bool copied = false;
  if (!base::FileExists(library) && base::FileExists(engineLibrary))
    copied = fs::copy_file(engineLibrary, library, ec);

  // Step 5 runs after the end of the program: at once when it was waited
  // for, else on the thread that reaps it.
  auto restore = [package, saved, library, copied](int) {
    std::error_code e;
    if (copied) fs::remove(library, e);
    fs::remove(package, e);
    fs::rename(saved, package, e);
  };
  SpawnRequest r;
  r.program = package;
  r.args = SplitCommandLine(params);
  r.workingFolder = folder;
  // An error while it runs leaves the restoring to the end of the program.
  const std::optional<int> code = RunHostProgram(c, r, wait, restore);
  if (!code) restore(-1);
  c.SetResult(var, base::IntToStr(code ? *code : -1));
}

// --- Check Process ----------------------------------------------------------------

// The file names of the running processes' executables: /proc/<pid>/exe,
// else the first word of the command line (processes of other users); never
// the shortened "comm" name.
std::vector<std::string> RunningExecutableNames() {
  std::vector<std::string> names;
  DIR* d = opendir("/proc");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string path;
    char buf[4096];
    const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      path.assign(buf, static_cast<std::size_t>(n));
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    } else {
      std::ifstream cmd("/proc/" + pid + "/cmdline", std::ios::binary);
      std::getline(cmd, path, '\0');
    }
    if (!path.empty()) names.push_back(base::ExtractFileName(path));
  }
  closedir(d);
  return names;
}

void CheckProcess(CommandContext& c) {
  const std::string wanted = c.Expanded(1);
  bool found = false;
  if (!wanted.empty())
    for (const std::string& n : RunningExecutableNames())
      if (base::SameText(n, wanted)) {
        found = true;
        break;
      }
  c.SetResult(ResultName(c, 2), base::BoolText(found));
}

// --- Check Service -----------------------------------------------------------------

// True when the computer name means this machine.
bool IsThisComputer(std::string computer) {
  while (!computer.empty() && computer.front() == '\\') computer.erase(0, 1);
  if (computer.empty() || computer == "." || base::SameText(computer, "localhost")) return true;
  return base::SameText(computer, machine::Machine::Current().profile().computerName);
}

void CheckService(CommandContext& c) {
  const std::string name = c.Expanded(1);
  const std::string computer = c.Expanded(2);
  machine::Machine& m = machine::Machine::Current();
  int state = machine::kServiceNotInstalled;  // also on Windows 9x: no service manager
  if (m.IsNT() && IsThisComputer(computer)) state = machine::ServiceState(m, name);
  c.SetResult(ResultName(c, 3), machine::ServiceStateName(state));
}

// --- Register Library ---------------------------------------------------------------

// Loads a shared object in a child process and calls its registration
// entry point there, so that a library that crashes cannot take the setup
// down.  True when the entry point exists and returns 0 (S_OK).
bool CallRegistrationEntry(const std::string& host, const char* entry) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    void* lib = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(2);
    using Fn = long (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(lib, entry));
    if (!fn) _exit(3);
    const long hr = fn();
    dlclose(lib);
    _exit(hr == 0 ? 0 : 1);
  }
  int status = 0;
  pid_t done;
  do done = waitpid(pid, &status, 0);
  while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A type library: the file exists and carries a type-library header
// ("MSFT" or "SLTG").  Registration records nothing more on this machine.
bool IsTypeLibrary(const std::string& host) {
  const auto bytes = base::ReadFileBytes(host);
  return bytes && bytes->size() >= 4 && (bytes->compare(0, 4, "MSFT") == 0 || bytes->compare(0, 4, "SLTG") == 0);
}

void RegisterLibrary(CommandContext& c) {
  const std::string file = c.ExpandedPath(1);
  const bool reg = Truth(c, 2);
  machine::Machine& m = machine::Machine::Current();
  const std::string host = m.ToHost(file);
  const std::string ext = base::UpperCase(machine::ExtractFileExt(file));
  bool ok = false;
  if (!host.empty() && base::FileExists(host)) {
    if (ext == ".TLB") {
      ok = IsTypeLibrary(host);
    } else if (ext == ".EXE") {
      SpawnRequest r;
      r.program = host;
      r.args = {reg ? "/regserver" : "/unregserver"};
      r.workingFolder = HostFolderOf(host);
      if (auto p = HostProcess::Start(r)) {
        ok = true;
        p->Detach();
      }
    } else {
      ok = CallRegistrationEntry(host, reg ? "DllRegisterServer" : "DllUnregisterServer");
    }
  }
  c.SetResult(ResultName(c, 3), base::BoolText(ok));
}

// --- .NET tools ----------------------------------------------------------------------

struct DotNetTool {
  const char* file;
  const char* verb20[2];  // install / uninstall with framework 2.0
  const char* verb11[2];  // with framework 1.1
  const char* suffix;
};
constexpr DotNetTool kNgen{"ngen.exe", {"install", "uninstall"}, {"", "/delete"}, ""};
constexpr DotNetTool kInstallUtil{"installutil.exe", {"", "/u"}, {"", "/u"}, ""};
constexpr DotNetTool kRegAsm{"regasm.exe", {"/tlb", "/tlb /unregister"}, {"/tlb", "/tlb /unregister"}, " /silent"};

std::string WindowsFolder() {
  return machine::IncludeTrailingBackslash(machine::ShellFolderText(machine::Machine::Current().profile(),
                                                                   machine::csidl::kWindows));
}

// Runs the tool of framework 2.0 and, when that does not end with 0, of
// framework 1.1; hidden, in the assembly's folder, waited for; nothing is
// reported.
void RunDotNetTool(CommandContext& c, const DotNetTool& tool, const std::string& path, bool install) {
  machine::Machine& m = machine::Machine::Current();
  const std::string windows = WindowsFolder();
  const std::string folder = machine::ExtractFilePath(path);
  const std::string hostFolder = folder.empty() ? std::string() : m.ToHost(folder);
  const struct { const char* framework; const char* verb; } runs[] = {
      {"v2.0.50727", tool.verb20[install ? 0 : 1]}, {"v1.1.4322", tool.verb11[install ? 0 : 1]}};
  for (const auto& run : runs) {
    SpawnRequest r;
    r.program = m.ToHost(windows + "Microsoft.NET\\Framework\\" + run.framework + "\\" + tool.file);
    r.args = SplitCommandLine(std::string(run.verb) + " \"" + path + "\"" + tool.suffix);
    if (!hostFolder.empty() && base::DirectoryExists(hostFolder)) r.workingFolder = hostFolder;
    const std::optional<int> code = RunHostProgram(c, r, true);
    if (code && *code == 0) return;
  }
}

// "text|truth" parameters: the text and the truth (missing: TRUE).
std::pair<std::string, bool> SplitBar(const std::string& p) {
  const std::size_t bar = p.rfind('|');
  if (bar == std::string::npos) return {p, true};
  return {p.substr(0, bar), base::IsTrueText(p.substr(bar + 1))};
}

// A strong assembly name "Name, Version=v, Culture=c, PublicKeyToken=t":
// the first file of the assembly cache that holds it, else the name itself.
std::string AssemblyPath(const std::string& text) {
  if (text.find('\\') != std::string::npos || text.find('/') != std::string::npos) return text;
  auto after = [&](const std::string& key, bool toEnd) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    const std::size_t end = toEnd ? std::string::npos : text.find(',', from);
    return base::Trim(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
  };
  const std::string name = base::Trim(text.substr(0, text.find(',')));
  const std::string version = after("Version=", false);
  const std::string token = after("PublicKeyToken=", true);
  machine::Machine& m = machine::Machine::Current();
  for (const char* cache : {"GAC_MSIL\\", "GAC_32\\", "GAC_64\\", "GAC\\"}) {
    const std::string candidate =
        WindowsFolder() + "assembly\\" + cache + name + "\\" + version + "__" + token + "\\" + name + ".dll";
    const std::string host = m.ToHost(candidate);
    if (!host.empty() && base::FileExists(host)) return candidate;
  }
  return text;
}

// Removes the assemblies the product's package lists from the machine's
// assembly cache; the engine is its own removal tool here.  When that does
// not end with 0, framework 1.1's gacutil.exe is run for each of them.
void RemoveAssemblies(CommandContext& c) {
  machine::Machine& m = machine::Machine::Current();
  const std::string package = m.ToHost(c.vars.Get("MSIFILE"));
  auto each = [&](const std::function<int(const std::string&, const std::string&)>& remove) {
    int result = 0;
    if (package.empty()) return result;
    if (auto list = PackageAssemblies(package))
      for (const auto& [name, version] : *list) result = remove(name, version);
    return result;
  };
  if (each(RemoveFromAssemblyCache) == 0) return;
  const std::string tool = m.ToHost(WindowsFolder() + "Microsoft.NET\\Framework\\v1.1.4322\\gacutil.exe");
  each([&](const std::string& name, const std::string& version) {
    SpawnRequest r;
    r.program = tool;
    r.args = SplitCommandLine("/u " + name + ",Version=" + version);
    r.workingFolder = HostFolderOf(tool);
    const std::optional<int> code = RunHostProgram(c, r, true);
    return code ? *code : -1;
  });
}

// --- Scheduled tasks ------------------------------------------------------------------

// The scheduler is running, or was started; false when the machine has none.
bool EnsureScheduler() {
  machine::Machine& m = machine::Machine::Current();
  if (!m.IsNT()) return true;  // mstask.exe: part of every 9x machine here
  const int state = machine::ServiceState(m, "Schedule");
  if (state == machine::kServiceNotInstalled) return false;
  return state == machine::kServiceRunning || machine::SetServiceState(m, "Schedule", machine::kServiceRunning);
}

// "10:30 PM", "9:05 am", "22:30", "22:30:15"; false when it is none of them.
bool ParseUsTime(const std::string& text, int& hour, int& minute) {
  std::string t = base::UpperCase(base::Trim(text));
  bool pm = false, am = false;
  if (base::EndsText("PM", t)) pm = true;
  else if (base::EndsText("AM", t)) am = true;
  if (pm || am) t = base::Trim(t.substr(0, t.size() - 2));
  const std::vector<std::string> parts = base::Split(t, ':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  auto h = base::ParseInt(parts[0]), mi = base::ParseInt(parts[1]);
  if (!h || !mi || *mi < 0 || *mi > 59) return false;
  if (parts.size() == 3) {
    auto s = base::ParseInt(parts[2]);
    if (!s || *s < 0 || *s > 59) return false;
  }
  if (pm || am) {
    if (*h < 1 || *h > 12) return false;
    hour = static_cast<int>(*h % 12) + (pm ? 12 : 0);
  } else {
    if (*h < 0 || *h > 23) return false;
    hour = static_cast<int>(*h);
  }
  minute = static_cast<int>(*mi);
  return true;
}

std::string Today(int* hour = nullptr, int* minute = nullptr) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string TargetComputer(const std::string& computer) {
  return computer.rfind("\\\\", 0) == 0 ? computer : "\\\\" + computer;
}

void ScheduleTask(CommandContext& c) {
  const std::string name = c.Translated(1, 1);
  auto exact = [&](int n) { return c.ExpandedPath(n) == "TRUE"; };
  if (!EnsureScheduler()) {
    c.session.Trace("    Schedule Task: the task scheduler is not available");
    return;
  }
  const std::string computer = c.ExpandedPath(2);
  if (!IsThisComputer(computer)) return;  // another computer cannot be reached from here
  machine::Machine& m = machine::Machine::Current();
  machine::ScheduledTask t = machine::LoadTask(m, name).value_or(machine::ScheduledTask{});
  t.name = name;
  t.computer = TargetComputer(computer);
  t.workingFolder = c.ExpandedPath(11);
  t.parameters = c.ExpandedPath(12);
  t.application = c.ExpandedPath(10);
  t.flags = machine::kTaskFlagRunOnlyIfLoggedOn;
  if (exact(9)) t.flags |= machine::kTaskFlagInteractive;
  if (exact(8)) t.flags |= machine::kTaskFlagRunIfConnectedToInternet;

  // One trigger.
  t.trigger = "once";
  t.weekDays = 0;
  t.startHour = t.startMinute = 0;
  if (exact(5)) {
    if (!ParseUsTime(c.ExpandedPath(7), t.startHour, t.startMinute)) Today(&t.startHour, &t.startMinute);
    const std::string day = base::LowerCase(c.ExpandedPath(6));
    static const struct { const char* name; int bit; } kDays[] = {
        {"monday", machine::kTaskMonday},     {"tuesday", machine::kTaskTuesday},
        {"wednesday", machine::kTaskWednesday}, {"thursday", machine::kTaskThursday},
        {"friday", machine::kTaskFriday},     {"saturday", machine::kTaskSaturday},
        {"sunday", machine::kTaskSunday}};
    for (const auto& d : kDays)
      if (day.find(d.name) != std::string::npos) {
        t.weekDays = d.bit;
        break;
      }
    if (t.weekDays) t.trigger = "weekly";
    else if (day.find("every day") != std::string::npos) t.trigger = "daily";
    else t.trigger = "weekly";
  }
  if (exact(4)) t.trigger = "logon";
  if (exact(3)) t.trigger = "boot";
  t.beginDate = Today();
  if (m.IsNT()) {
    t.account = c.ExpandedPath(13);
    t.hasPassword = !c.ExpandedPath(14).empty();
  }
  if (!machine::SaveTask(m, t)) c.session.Trace("    Schedule Task: the task could not be saved: " + name);
}

void DeleteScheduledTask(CommandContext& c) {
  const std::string name = c.Translated(1, 1);
  if (!EnsureScheduler() || !IsThisComputer(c.ExpandedPath(2))) return;
  machine::DeleteTask(machine::Machine::Current(), name);
}

}  // namespace

void RunProgramsCommand(CommandContext& c, const std::string& platformMode) {
  const std::string& n = c.name;
  if (n == "Check Process") return CheckProcess(c);
  if (n == "Check Service") return CheckService(c);
  if (n == "Terminate Program") {
    CloseMatchingWindows(c.ExpandedPath(1), c.ExpandedPath(2));
    return;
  }
  if (n == "Delete Scheduled Task") return DeleteScheduledTask(c);

  RedirectionScope redirection(platformMode);
  if (n == "Run Program") return RunProgram(c);
  if (n == "Run Program As") return RunProgramAs(c);
  if (n == "Run Light Mode Setup") return RunLightModeSetup(c);
  if (n == "Register Library") return RegisterLibrary(c);
  if (n == "Schedule Task") return ScheduleTask(c);
  if (n == "Generate Native Images") {
    auto [path, install] = SplitBar(c.Param(1));
    return RunDotNetTool(c, kNgen, c.vars.ExpandPath(path), install);
  }
  if (n == "Run .NET Installer Class") return RunDotNetTool(c, kInstallUtil, c.Expanded(1), Truth(c, 2));
  if (n == "Register Assembly") {
    auto [text, reg] = SplitBar(c.Param(1));
    return RunDotNetTool(c, kRegAsm, AssemblyPath(c.vars.ExpandPath(text)), reg);
  }
  if (n == "Remove Assemblies") return RemoveAssemblies(c);
  throw ScriptError(ErrorId::kNotBuilt, n);
}

void InstallProgramsFamily(Interpreter& interpreter, Session& /*session*/) {
  Interpreter* interp = &interpreter;
  interpreter.SetFamilyRunner(Family::kPrograms,
                              [interp](CommandContext& c) { RunProgramsCommand(c, interp->PlatformMode()); });
}

}  // namespace engine::actions
