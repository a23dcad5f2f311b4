/*
 * Runs the installer family of script commands: RunInstallerCommand sends each command by name to
 * apply changes or a patch, to a product-state query, or to the setup of a new transformed
 * instance. RunApply finds the package, asks for the setup sources if the package is missing,
 * writes translated texts, then builds a Request and runs RunOperation on a worker thread.
 * Meanwhile the interpreter thread shows the worker's message boxes through BoxMailbox and mirrors
 * progress and cancellation through the ZEKO_th* variables. InstallInstallerFamily binds the
 * cache, removal, bootstrap and platform hooks to the interpreter and registers the dispatcher.
 */
#include "engine/installer/installer_family.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/installer/database_edits.h"
#include "engine/installer/installer_run.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/startup/engine_cache.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"

namespace engine::installer {

namespace msi = machine::msi;

namespace {

// Registry prefix; the product's TITLE is appended to reach its uninstall entry.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kSourcesMissing = "Original setup sources required to complete operation, sources not found";
constexpr const char* kSourcesQuestion = "Please locate your original setup sources to continue operation";

// Drops every '$', so "$RESULT$" becomes "RESULT".
std::string VarName(std::string name) {
  std::string out;
  for (char ch : name)
    if (ch != '$') out += ch;
  return out;
}

bool IsTrue(const Variables& v, const char* name) { return base::IsTrueText(v.Get(name)); }

std::string Unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"') {
    const std::size_t end = s.find('"', 1);
    return s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return s;
}

// Uses HKLM when ALLUSERS is true or the system is not NT, otherwise HKCU. A non-empty session
// sources folder replaces the registry result, and the answer is empty when neither is known.
std::string InstalledSourceFolder(const CommandContext& c) {
  machine::Machine& m = machine::Machine::Current();
  const bool hklm = IsTrue(c.vars, "ALLUSERS") || !m.IsNT();
  std::string cmd = m.registry().ReadString(hklm ? machine::RegRoot::LocalMachine : machine::RegRoot::CurrentUser,
                                            std::string(kUninstallKey) + c.vars.Get("TITLE"), "UninstallString");
  std::string folder = cmd.empty() ? std::string() : machine::ExtractFilePath(Unquoted(cmd));
  if (!c.session.setupSourcesFolder.empty()) folder = machine::IncludeTrailingBackslash(c.session.setupSourcesFolder);
  return folder;
}

// The .par file beside the package holds alternating name and value lines; a trailing unpaired
// line is dropped. Text that is not valid UTF-8 is read as CP1252, and a missing file gives no
// pairs.
Pairs ReadParFile(const std::string& package) {
  Pairs out;
  machine::Machine& m = machine::Machine::Current();
  const std::string host = m.ToHost(machine::ChangeFileExt(package, ".par"));
  auto bytes = host.empty() ? std::nullopt : base::ReadFileBytes(host);
  if (!bytes) return out;
  std::vector<std::string> lines = base::SplitLines(base::IsValidUtf8(*bytes) ? *bytes : base::Cp1252ToUtf8(*bytes));
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) out.emplace_back(lines[i], lines[i + 1]);
  return out;
}

// Message boxes asked for by the installer thread are shown on the
// interpreter thread, inside its wait loop.
struct BoxMailbox {
  // One request at a time: the installer thread blocks in Ask until the interpreter thread's Serve
  // stores an answer.
  std::mutex lock;
  std::condition_variable cv;
  bool pending = false, answered = false;
  std::string text;
  unsigned style = 0;
  int answer = 0;

  int Ask(const std::string& t, unsigned s) {
    std::unique_lock<std::mutex> l(lock);
    text = t;
    style = s;
    pending = true;
    answered = false;
    cv.wait(l, [this] { return answered; });
    return answer;
  }
  // Returns at once when nothing is pending. The box is shown with the lock released, then the
  // answer is stored and the waiting Ask is woken.
  void Serve(const std::string& caption) {
    std::string t;
    unsigned s = 0;
    {
      std::lock_guard<std::mutex> l(lock);
      if (!pending) return;
      t = text;
      s = style;
      pending = false;
    }
    const int a = machine::ShowMessageBox(caption, t, s, nullptr);
    std::lock_guard<std::mutex> l(lock);
    answer = a;
    answered = true;
    cv.notify_all();
  }
};

// Commands given no result variable simply get no result.
void StoreResult(CommandContext& c, const std::string& var, const std::string& value) {
  if (!var.empty()) c.SetResult(var, value);
}

// "Apply Changes" and "Apply Patch".
void RunApply(CommandContext& c, const FamilyHooks& hooks, bool patch) {
  Variables& v = c.vars;
  machine::Machine& m = machine::Machine::Current();
  const std::string resultVar = VarName(patch ? c.Param(1) : c.Param(2));
  const bool install = !patch && base::IsTrueText(c.Param(3));
  const bool remove = !patch && !install && base::IsTrueText(c.Param(4));
  const bool advertise = !patch && !install && !remove;

  std::string package = v.Get("MSIFILE");
  if (package.empty()) package = c.session.installerDatabase;
  Request r;
  r.installedSourceFolder = InstalledSourceFolder(c);
  r.dataFolder = machine::IncludeTrailingBackslash(v.Get("DATADIR").empty() ? c.session.dataFolder : v.Get("DATADIR"));
  std::string packageHost = m.ToHost(patch ? machine::ChangeFileExt(package, ".msp") : package);
  const bool missing = packageHost.empty() || !base::FileExists(packageHost);
  const bool silent = v.Silent() || IsTrue(v, "SILENT") || c.session.silent;
  // The sources question is asked only for a missing package that allows it (parameter 3 for a
  // patch, MAINTENANCE otherwise), and never in media mode 2.
  if (missing && (patch ? base::IsTrueText(c.Param(3)) : IsTrue(v, "MAINTENANCE")) && c.script.mediaMode != 2) {
    // The sources question, until a folder holds the package directly or in
    // its "data\" subfolder; without pages (or silent) it counts as
    // cancelled at once.
    const std::string name = machine::ExtractFileName(patch ? machine::ChangeFileExt(package, ".msp") : package);
    bool found = false;
    std::string folder;
    while (!found && !silent && c.pages && hooks.askFolder && hooks.askFolder(c, kSourcesQuestion, folder)) {
      // An empty answer asks again.
      if (folder.empty()) continue;
      folder = machine::IncludeTrailingBackslash(folder);
      // The chosen folder is tried before its "data\" subfolder, and the first hit decides the
      // package and data folders.
      for (const std::string& candidate : {folder, folder + "data\\"}) {
        const std::string host = m.ToHost(candidate + name);
        if (!host.empty() && base::FileExists(host)) {
          r.dataFolder = candidate;
          package = candidate + machine::ExtractFileName(package);
          packageHost = host;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      v.Set("LASTERROR", kSourcesMissing, c.Source());
      StoreResult(c, resultVar, "CANCEL");
      return;
    }
  }
  if (!patch && c.script.mediaMode == 2 && hooks.fetchOffline) hooks.fetchOffline(c);
  // Also logged so that MSINTEMP reaches r.properties through the property log below.
  c.session.installer.AddDatabaseProperty("MSINTEMP", c.session.tempFolder);
  if (c.propertyLog) c.propertyLog->emplace_back("MSINTEMP", c.session.tempFolder);
  // Patches and runs without LANGUAGE skip the translations. File-type texts are written only
  // after the shortcut texts succeed, and any failure ends the command with "ERROR".
  if (!patch && !v.Get("LANGUAGE").empty()) {
    std::string failed = WriteShortcutTexts(packageHost, c.session.installer.shortcutTexts);
    if (failed.empty()) failed = WriteFileTypeTexts(packageHost, c.session.installer.fileTypeTexts);
    if (!failed.empty()) {
      v.Set("LASTERROR", failed, c.Source());
      StoreResult(c, resultVar, "ERROR");
      return;
    }
  }

  r.packagePath = patch ? machine::ChangeFileExt(package, ".msp") : package;
  r.patch = patch;
  r.install = install;
  r.advertise = advertise;
  r.targetFolder = v.ExpandPath(v.Get("TARGETDIR"));
  r.productCode = c.script.productCode;
  r.revisionCode = c.script.revisionCode;
  // The snapshot alternates name and value; each value goes through path expansion.
  const std::vector<std::string> snap = v.Snapshot();
  for (std::size_t i = 0; i + 1 < snap.size(); i += 2) r.variables.emplace_back(snap[i], v.ExpandPath(snap[i + 1]));
  // Pairs from the .par file come first, followed by the logged properties.
  r.properties = ReadParFile(package);
  if (c.propertyLog)
    for (const auto& [n, val] : *c.propertyLog) r.properties.emplace_back(n, v.ExpandPath(val));
  // "Win32" is used when no platform hook is set.
  r.platform = hooks.platform ? hooks.platform() : "Win32";
  r.allUsers = IsTrue(v, "ALLUSERS");
  r.disableRollback = IsTrue(v, "ZEKO_DISABLE_ROLLBACK");
  r.disableRestartManager = IsTrue(v, "ZEKO_DISABLE_VISTA_RESTART_MANAGER");
  const std::string cache = v.Get("ENGINECACHE");
  // An "__ad" folder inside the engine cache sets the advertised marker.
  const std::string adHost = cache.empty() ? std::string() : m.ToHost(machine::IncludeTrailingBackslash(cache) + "__ad");
  r.advertisedMarker = !adHost.empty() && base::DirectoryExists(adHost);
  if (!c.session.traceLogPath.empty()) r.logPath = m.ToHost(c.session.traceLogPath);
  r.caption = c.session.Caption();
  r.nt = m.IsNT();
  r.busyLimitMs = hooks.busyLimitMs;
  r.edits = &c.session.installer;

  // Running the operation, with the support folder (the progress page's
  // folder) as the current folder.
  std::error_code cwdError;
  // The starting folder is restored afterwards only if the switch succeeded; errors are kept in
  // cwdError and not raised.
  const std::filesystem::path previousFolder = std::filesystem::current_path(cwdError);
  const std::string supportHost = c.session.supportFolder.empty() ? std::string() : m.ToHost(c.session.supportFolder);
  bool changedFolder = false;
  if (!supportHost.empty() && std::filesystem::is_directory(supportHost, cwdError)) {
    std::filesystem::current_path(supportHost, cwdError);
    changedFolder = !cwdError;
  }
  // Reset before the worker starts so the loop never sees flags from an earlier run.
  v.Put("ZEKO_thFinished", "FALSE");
  v.Put("ZEKO_thCancelled", "FALSE");
  v.Put("ZEKO_thProgressText", "");
  BoxMailbox boxes;
  Callbacks cb;
  // Returns false once ZEKO_thCancelled is no longer "FALSE", telling the operation to stop.
  cb.publish = [&v](const std::string& text, std::int64_t mn, std::int64_t mx, std::int64_t pos) {
    v.Put("ZEKO_thProgress", std::to_string(pos));
    v.Put("ZEKO_thMax", std::to_string(mx));
    v.Put("ZEKO_thMin", std::to_string(mn));
    v.Put("ZEKO_thProgressText", text);
    return v.Get("ZEKO_thCancelled") == "FALSE";
  };
  cb.cancelled = [&v] { return base::IsTrueText(v.Get("ZEKO_thCancelled")); };
  cb.silent = [&v, silent] { return silent || base::IsTrueText(v.Get("SILENT")); };
  // When silent, no message-box callback is set at all.
  if (!silent) cb.messageBox = [&boxes](const std::string& t, unsigned s) { return boxes.Ask(t, s); };
  cb.sleep = hooks.sleep;

  Outcome outcome;
  std::atomic<bool> done{false};
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  // The worker captures locals by reference; that is sound only because join runs before any of
  // them go out of scope.
  std::thread worker([&] {
    outcome = RunOperation(r, cb);
    v.Put("ZEKO_thFinished", "TRUE");
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      done = true;
    }
    doneSignal.notify_one();
  });
  const std::string caption = v.Get("TITLE");
  // The interpreter's wait loop, except that the pause between two rounds
  // ends as soon as the operation does: a fixed sleep cost a run up to one
  // whole round after the installation had finished.
  for (;;) {
    // Progress is drawn before the done check, so the final values appear once. For example, max
    // 200 and position 50 give 25 percent; the result is capped at 100, and a max of 0 gives 0.
    boxes.Serve(caption);
    if (c.pages) {
      if (c.pages->CancelRequested()) v.Put("ZEKO_thCancelled", "TRUE");
      const long long mx = std::atoll(v.Get("ZEKO_thMax").c_str());
      const long long pos = std::atoll(v.Get("ZEKO_thProgress").c_str());
      const int percent = mx > 0 ? static_cast<int>(std::min<long long>(100, pos * 100 / mx)) : 0;
      c.pages->UpdateProgress(v.Get("ZEKO_thProgressText"), percent);
    }
    if (done.load()) break;
    if (c.pages) c.pages->ProcessMessages();
    std::unique_lock<std::mutex> lock(doneMutex);
    // Waits at most 10 ms, waking at once when the worker signals done.
    doneSignal.wait_for(lock, std::chrono::milliseconds(10), [&] { return done.load(); });
  }
  worker.join();
  if (changedFolder) std::filesystem::current_path(previousFolder, cwdError);

  // Outcome.
  int result = 1;
  // Cancellation outranks an error, an error outranks a reboot, and a plain success maps to
  // "COMPLETE".
  if (base::IsTrueText(v.Get("ZEKO_thCancelled")) || outcome.cancelled) result = 0;
  else if (outcome.error) result = -1;
  else if (outcome.reboot) result = 2;
  // The operation's error text sets LASTERROR whatever the result.
  if (!outcome.errorText.empty()) v.Set("LASTERROR", outcome.errorText, c.Source());
  switch (result) {
    case -1: StoreResult(c, resultVar, "ERROR"); break;
    case 0: StoreResult(c, resultVar, "CANCEL"); break;
    case 2:
      StoreResult(c, resultVar, "REBOOT");
      v.Set("REBOOTCOMPUTER", "TRUE", c.Source());
      break;
    default: StoreResult(c, resultVar, "COMPLETE"); break;
  }
  // Only successful non-patch runs, reboots included, update the cache.
  if (!patch && (result == 1 || result == 2) && hooks.updateCache) hooks.updateCache(advertise);
  if (remove && (result == 1 || result == 2) && hooks.productRemoved) {
    // After a removal, the removal hook fires only if the product is neither installed nor
    // advertised.
    const int state = msi::MsiQueryProductState(c.script.productCode);
    if (state != msi::kInstallStateDefault && state != msi::kInstallStateAdvertised) hooks.productRemoved();
  }
}

// Only the default (installed) state counts; an advertised product reads as "FALSE". A missing
// variable is first defined under its upper-case name.
void RunIsInstalled(CommandContext& c) {
  const std::string code = c.vars.ExpandPath(c.Param(1));
  const bool installed = msi::MsiQueryProductState(code) == msi::kInstallStateDefault;
  const std::string var = VarName(c.Param(2));
  if (!c.vars.Exists(var)) c.vars.Define(base::UpperCase(var), "", "MsiQueryProductState");
  c.vars.Set(var, installed ? "TRUE" : "FALSE", "MsiQueryProductState");
}

// Needs NEWINSTANCE, and does nothing when a .msp sits beside the package. The fresh codes and
// transformPending make WriteProperties renew component identifiers once, because
// componentsRenewed is cleared here.
void RunTransformInstance(CommandContext& c, const FamilyHooks& hooks) {
  if (!IsTrue(c.vars, "NEWINSTANCE")) return;
  machine::Machine& m = machine::Machine::Current();
  std::string package = c.vars.Get("MSIFILE");
  if (package.empty()) package = c.session.installerDatabase;
  const std::string msp = m.ToHost(machine::ChangeFileExt(package, ".msp"));
  if (!msp.empty() && base::FileExists(msp)) return;
  c.script.productCode = base::NewGuid();
  c.script.revisionCode = base::NewGuid();
  c.session.installer.transformPending = true;
  c.session.installer.componentsRenewed = false;
  if (hooks.bootstrap) hooks.bootstrap();
}

}  // namespace

// Any other command name raises kNotBuilt.
void RunInstallerCommand(CommandContext& c, const FamilyHooks& hooks) {
  if (c.name == "Apply Changes") return RunApply(c, hooks, false);
  if (c.name == "Apply Patch") return RunApply(c, hooks, true);
  if (c.name == "Is MSI Setup Installed") return RunIsInstalled(c);
  if (c.name == "Transform Instance") return RunTransformInstance(c, hooks);
  throw ScriptError(ErrorId::kNotBuilt, c.name);
}

// The hooks keep a pointer to the interpreter and a reference to the session, so both must outlive
// the registration. busyLimitMs and sleep stay at their defaults here.
void InstallInstallerFamily(
    Interpreter& interpreter, Session& session, std::function<void(CommandContext&)> fetchOffline,
    std::function<bool(CommandContext&, const std::string& title, std::string& folder)> askFolder) {
  FamilyHooks hooks;
  hooks.fetchOffline = std::move(fetchOffline);
  hooks.askFolder = std::move(askFolder);
  Interpreter* ip = &interpreter;
  hooks.updateCache = [ip](bool advertised) {
    EngineCache cache(machine::Machine::Current());
    RunContext rc = ip->Context();
    bool ok = cache.UpdateSetupCache(rc, advertised);
    // The cached engine does not start without the archive library beside
    // it; the cache update copies only the setup's own files.
    machine::Machine& m = machine::Machine::Current();
    // The library is copied only when the cache update succeeded, the source exists and the target
    // does not; the copy's result becomes the hook's result.
    const std::string from = m.ToHost(rc.session.engineFolder + "qel.lib");
    const std::string folder = rc.vars.Get("ENGINECACHE");
    const std::string to = folder.empty() ? std::string() : m.ToHost(machine::IncludeTrailingBackslash(folder) + "qel.lib");
    std::error_code ec;
    if (ok && !from.empty() && !to.empty() && std::filesystem::exists(from, ec) && !std::filesystem::exists(to, ec))
      ok = std::filesystem::copy_file(from, to, ec);
    return ok;
  };
  hooks.productRemoved = [ip, &session] {
    EngineCache cache(machine::Machine::Current());
    const RunContext rc = ip->Context();
    cache.RemoveCacheRecords(rc);
    // The session remembers which cache folder lost its records.
    session.removedCacheFolder = rc.vars.Get("ENGINECACHE");
  };
  hooks.bootstrap = [ip] {
    EngineCache cache(machine::Machine::Current());
    RunContext rc = ip->Context();
    cache.Bootstrap(rc);
  };
  hooks.platform = [ip] { return ip->PlatformMode(); };
  interpreter.SetFamilyRunner(Family::kInstaller, [hooks](CommandContext& c) { RunInstallerCommand(c, hooks); });
}

}  // namespace engine::installer
