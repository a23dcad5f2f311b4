/*
 * Runs one "Apply Changes" or "Apply Patch" operation from start to end. It deletes the product's
 * leftover temporary-package registry values, derives the paths that feed both the hand-over file
 * and the command line, writes that file, applies the database edits, and queries the product
 * state. It then sets the log and an external message handler and calls the installer service,
 * retrying while it is busy. The handler passes each message to ProgressState, which answers the
 * installer and updates the figures that publish reports. The order matters: the handler and log
 * are set just before the install loop and restored right after it, and a FileGuard deletes the
 * hand-over file on every return.
 */
#include "engine/installer/installer_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/installer/database_edits.h"
#include "engine/installer/reserved_properties.h"
#include "platform/base/datetime.h"
#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"

namespace engine::installer {

namespace msi = machine::msi;
namespace fs = std::filesystem;

namespace {

// Value names under this key are matched against the product code; the matching values are deleted
// before each run.
constexpr const char* kTempPackagesKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages";

// An empty path, or one that does not map to a host path, counts as missing.
bool FolderExists(const std::string& windowsPath) {
  if (windowsPath.empty()) return false;
  std::error_code ec;
  const std::string host = machine::Machine::Current().ToHost(windowsPath);
  return !host.empty() && fs::is_directory(host, ec);
}

// A folder as the command line needs it: "whose conversion failed" is
// every existing folder here (no short names), and a blank forces quotes.
bool NeedsQuotes(const std::string& folder, bool converted) {
  // A folder that exists is always quoted; a missing one is quoted only when it contains a blank,
  // so a missing "C:\Data\" stays bare.
  return converted || folder.find(' ') != std::string::npos;
}

// "\\" -> "\", a leading pair kept.
std::string SingleBackslashes(const std::string& v) {
  // For example, "\\srv\\a" becomes "\\srv\a": the first character is kept aside, so the leading
  // pair survives the collapse.
  if (v.rfind("\\\\", 0) == 0) return "\\" + base::ReplaceAll(v.substr(1), "\\\\", "\\");
  return base::ReplaceAll(v, "\\\\", "\\");
}

// CR LF is replaced before lone CR and LF, so it yields one marker instead of two; every value
// then fits on a single line of the hand-over file.
std::string EncodeLine(const std::string& v) {
  std::string s = base::ReplaceAll(v, "\r\n", "$NEWLINE$");
  s = base::ReplaceAll(s, "\r", "$NEWLINE$");
  return base::ReplaceAll(s, "\n", "$NEWLINE$");
}

std::string Quoted(const std::string& v, bool quote) { return quote ? "\"" + v + "\"" : v; }

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }

// Writes the hand-over file exclusively, for the user alone.  A stale file
// (a run that was killed) is removed first.
bool WriteExclusive(const std::string& host, const std::string& text) {
  ::unlink(host.c_str());
  // O_EXCL makes creation fail if the file reappears between unlink and open, O_NOFOLLOW refuses a
  // symbolic link in its place, and 0600 limits access to the owner.
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Partial writes are continued; a zero or failed write removes the partly written file, so no
    // truncated hand-over file is left behind.
    if (n <= 0) {
      ::close(fd);
      ::unlink(host.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The result of close counts, because a deferred write error can surface there.
  return ::close(fd) == 0;
}

// Deletes the file when the operation leaves, on every path.
struct FileGuard {
  std::string host;
  // An empty host disarms the guard.
  ~FileGuard() {
    if (!host.empty()) ::unlink(host.c_str());
  }
};

// Errors from creating the folder are ignored; if the log cannot be opened, the stream write has
// no effect. The header is appended as UTF-16LE when r.nt is set, otherwise as CP1252, with each
// section followed by a blank line.
void WriteLogHeader(const Request& r, const DerivedPaths& d) {
  std::error_code ec;
  fs::create_directories(fs::path(r.logPath).parent_path(), ec);
  std::string text = "=== " + r.caption + ": Applying Changes @" +
                     base::FormatDateTime("dd.mm.yyyy hh:nn:ss", base::Now()) + " ===\r\n";
  auto section = [&](const char* title, const std::string& value) {
    text += std::string(title) + "\r\n" + value + "\r\n\r\n";
  };
  std::string vars, props;
  for (const auto& [n, v] : r.variables) vars += (vars.empty() ? "" : ",") + n + "=" + v;
  for (const auto& [n, v] : r.properties) props += (props.empty() ? "" : ",") + n + "=" + v;
  section("*** Variables ***", vars);
  section("*** Properties ***", props);
  section("*** MSI Database ***", r.packagePath);
  section("*** GUID ***", r.productCode);
  section("*** Data Directory ***", d.dataFolder);
  section("*** Media Directory ***", d.mediaPath);
  section("*** MSI Directory ***", d.packageFolder);
  text += "\r\n";
  std::ofstream out(r.logPath, std::ios::binary | std::ios::app);
  out << (r.nt ? base::Utf8ToUtf16LE(text) : base::Utf8ToCp1252(text));
}

}  // namespace

// Trailing characters are stripped in any mix, for example "Fatal error during installation.\r\n"
// becomes "Fatal error during installation".
std::string ResultCodeText(unsigned code) {
  std::string t = msi::ResultText(code);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n' || t.back() == '.')) t.pop_back();
  return t;
}

// The media path is the data folder's parent with the first two characters dropped when
// DriveLetter reports a drive, so a "C:" prefix is removed. With no installed source folder,
// sourceFolder stays empty and is quoted only if it contains a blank, which never happens.
DerivedPaths DerivePaths(const Request& r) {
  DerivedPaths d;
  d.packageFolder = machine::ExtractFilePath(r.packagePath);
  d.quotePackage = true;  // no short form on this file system
  d.dataFolder = machine::IncludeTrailingBackslash(r.dataFolder);
  d.quoteData = NeedsQuotes(d.dataFolder, FolderExists(d.dataFolder));
  d.sourceFolder = r.installedSourceFolder.empty() ? std::string()
                                                   : machine::IncludeTrailingBackslash(r.installedSourceFolder);
  d.quoteSource = NeedsQuotes(d.sourceFolder, FolderExists(d.sourceFolder));
  const std::string parent = machine::ExtractFilePath(machine::ExcludeTrailingBackslash(d.dataFolder));
  d.mediaPath = machine::DriveLetter(parent) ? parent.substr(2) : parent;
  d.sourceList = d.dataFolder + ";" + d.packageFolder;
  return d;
}

// For a patch, ADDLOCAL=ALL is placed in front and the function returns after the two source
// properties. When productState equals kInstallStateDefault, the run reinstalls with vomus, unless
// the cache holds the advertised marker and this run does not advertise; in that case it completes
// the install with ADDLOCAL and ADVERTISE="".
std::string BuildCommandLine(const Request& r, const DerivedPaths& d, int productState) {
  // The per-user form passes a literal empty quoted value.
  const std::string allUsers = r.allUsers ? "ALLUSERS=1 " : "ALLUSERS=\"\" ";
  std::string cmd = allUsers;
  if (r.disableRollback) cmd += "DISABLEROLLBACK=1 ";
  if (r.disableRestartManager) cmd += "MSIRESTARTMANAGERCONTROL=Disable ";
  if (r.patch) {
    cmd = "ADDLOCAL=ALL " + cmd;
    cmd += "SRCDIR=" + Quoted(d.sourceFolder, d.quoteSource) + " SRCDIREX=" + Quoted(d.sourceFolder, d.quoteSource) +
           " ";
    return cmd;
  }
  // A request that neither installs nor advertises is a removal.
  const bool removal = !r.install && !r.advertise;
  if (!removal) {
    cmd += "ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ";
    cmd += "ARPINSTALLLOCATION=\"" + r.targetFolder + "\" ";
    std::string front;
    if (productState == msi::kInstallStateDefault)
      front = !r.advertise && r.advertisedMarker ? "ADDLOCAL=ALL ADVERTISE=\"\" " : "REINSTALL=ALL REINSTALLMODE=vomus ";
    else
      front = r.advertise ? "ADVERTISE=ALL " : "ADDLOCAL=ALL ";
    cmd = front + cmd;
  } else {
    cmd = "REMOVE=ALL " + cmd;
  }
  // Source properties go on the command line only for NT; a 9x removal sets them on a session
  // instead. On NT a removal repeats ALLUSERS and REMOVE=ALL at the end. A single flag quotes all
  // three paths when either the data folder or the package needs quotes.
  if (r.nt) {
    if (removal) cmd += allUsers + "REMOVE=ALL ";
    const bool q = d.quoteData || d.quotePackage;
    cmd += "SRCDIR=" + Quoted(d.dataFolder, q) + " SOURCELIST=" + Quoted(d.sourceList, q) +
           " MEDIAPACKAGEPATH=" + Quoted(d.mediaPath, q) + " REBOOT=R ";
  }
  return cmd;
}

// Each entry takes three lines: name, value, "$ex". SourceDir comes first, then SRCDIREX or
// MEDIAPACKAGEPATH, then every property, then the variables whose upper-cased names are not
// reserved.
std::string HandOverText(const Request& r, const DerivedPaths& d) {
  std::string out;
  auto entry = [&out](const std::string& name, const std::string& value) {
    out += EncodeLine(name) + "\r\n" + EncodeLine(value) + "\r\n$ex\r\n";
  };
  entry("SourceDir", r.patch ? d.sourceFolder : d.dataFolder);
  if (r.patch) entry("SRCDIREX", d.sourceFolder);
  else entry("MEDIAPACKAGEPATH", d.mediaPath);
  for (const auto& [n, v] : r.properties) entry(n, SingleBackslashes(v));
  for (const auto& [n, v] : r.variables)
    if (!IsReservedProperty(Upper(n))) entry(n, SingleBackslashes(v));
  return out;
}

// Reads up to four "n: value " fields, where n is 1 to 4, and stops at the first malformed field;
// fields it does not reach stay 0. For example, "1: 2 2: 150 " adds 150 to pos.
void ProgressState::ParseProgress(const std::string& text) {
  std::int64_t f[5] = {0, 0, 0, 0, 0};
  bool have[5] = {false, false, false, false, false};
  std::size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (i + 3 > text.size() || text[i] < '1' || text[i] > '4' || text[i + 1] != ':' || text[i + 2] != ' ') break;
    const int field = text[i] - '0';
    std::size_t j = i + 3;
    const std::size_t start = j;
    if (j < text.size() && text[j] == '-') ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // Rejects a field with no digits, a lone "-", or a value with no blank after it, so the final
    // field must end with a blank.
    if (j == start || (j == start + 1 && text[start] == '-') || j >= text.size() || text[j] != ' ') break;
    try {
      // A value too large for std::stoll throws; parsing stops and the fields read so far are
      // kept.
      f[field] = std::stoll(text.substr(start, j - start));
    } catch (...) {
      break;
    }
    have[field] = true;
    i = j + 1;
  }
  // Field 1 selects the action; without it the state is unchanged.
  if (!have[1]) return;
  switch (f[1]) {
    // Resets the bar; a new total of 0 keeps the old max. For example, "1: 0 2: 1000 3: 0 " sets
    // max to 1000 and backward to false.
    case 0:
      min = 0;
      if (f[2] != 0) max = Abs(f[2]);
      pos = 0;
      step = 0;
      backward = f[3] == 1;
      break;
    // When field 3 is 1, each action-data message (type 0x09) advances pos by field 2; any value
    // other than 0 or 1 leaves step unchanged.
    case 1:
      if (f[3] == 0) step = 0;
      else if (f[3] == 1) step = f[2];
      break;
    case 2:
      // Field 2 may be negative, which moves pos back.
      pos += f[2];
      break;
    case 3:
      // The total grows by the magnitude of field 2.
      max += Abs(f[2]);
      break;
    default:
      break;
  }
}

// The top byte of typeAndStyle is the message type and the low 24 bits are the box style; for
// example, 0x01000030 is type 1 with style 0x30. In a silent run, or with no box callback, the
// fixed answer is returned without showing anything.
int ProgressState::Apply(unsigned typeAndStyle, const std::string& text, bool silent,
                         const std::function<int(const std::string&, unsigned)>& box) {
  const unsigned type = typeAndStyle >> 24;
  const unsigned style = typeAndStyle & 0xFFFFFFu;
  auto show = [&](const char* kind, unsigned icon, int silentAnswer) {
    if (silent || !box) return silentAnswer;
    return box(kind ? std::string(kind) + "\r\r" + text : text, style | icon);
  };
  switch (type) {
    case 0x00:
      lastMessage = text;
      return show("Fatal Error", machine::MB_ICONERROR, 0);
    case 0x01:
      lastMessage = text;
      return show("Error", machine::MB_ICONERROR, 1);
    case 0x02:
      return show("Warning", machine::MB_ICONWARNING, 1);
    case 0x03:
      return show(nullptr, machine::MB_ICONQUESTION, 1);
    case 0x04:
      return 1;
    case 0x05:
    case 0x19:
      return show("Files in Use", machine::MB_ICONWARNING, 1);
    case 0x06:
      return 0;
    case 0x07:
      return show("Out of Disk Space", machine::MB_ICONERROR, 1);
    case 0x08: {
      const std::size_t dot = text.find('.');
      // Keeps the text from two characters after the first period, so "X. Copying files" gives
      // "Copying files"; a period at or just before the end gives "".
      actionText = dot == std::string::npos ? text : (dot + 2 <= text.size() ? text.substr(dot + 2) : std::string());
      return 1;
    }
    case 0x09:
      actionText = text;
      // Advances by the step that the last type-1 progress message set.
      pos += step;
      return 1;
    case 0x0A:
      ParseProgress(text);
      return 1;
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
      return 1;
    default:
      return 0;
  }
}

Outcome RunOperation(const Request& r, const Callbacks& cb) {
  Outcome out;
  machine::Machine& m = machine::Machine::Current();
  auto sleep = [&cb](int ms) {
    if (cb.sleep) cb.sleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  auto publish = [&cb](const std::string& t, std::int64_t mn, std::int64_t mx, std::int64_t p) {
    return cb.publish ? cb.publish(t, mn, mx, p) : true;
  };
  // With no cancel callback, the run is never cancelled.
  auto cancelled = [&cb] { return cb.cancelled && cb.cancelled(); };

  // 1. Temporary packages of this product left by an earlier run.
  {
    // Matching is a case-insensitive substring test; an empty product code deletes nothing.
    const std::string code = Upper(r.productCode);
    auto& reg = m.registry();
    for (const std::string& name : reg.ValueNames(machine::RegRoot::LocalMachine, kTempPackagesKey))
      if (!code.empty() && Upper(name).find(code) != std::string::npos)
        reg.DeleteValue(machine::RegRoot::LocalMachine, kTempPackagesKey, name);
  }
  // 2. Paths; the data folder of an installation is made when missing.
  const DerivedPaths d = DerivePaths(r);
  // A patch never creates the data folder, and creation errors are ignored.
  if (!r.patch && !d.dataFolder.empty()) {
    std::error_code ec;
    const std::string host = m.ToHost(d.dataFolder);
    if (!host.empty()) fs::create_directories(host, ec);
  }
  // 3.
  publish("Windows Installer", 0, 100, 0);
  // 4. The hand-over file.
  const bool silent = cb.silent ? cb.silent() : true;
  FileGuard handOver;
  // The file is named after the product code in the temporary folder; when the code is empty, the
  // guard is cleared so the temporary folder path itself is never unlinked.
  handOver.host = m.ToHost(m.TempPath() + r.productCode);
  if (r.productCode.empty() || !WriteExclusive(handOver.host, HandOverText(r, d))) {
    out.error = true;
    out.errorText = "The hand-over file " + m.TempPath() + r.productCode + " cannot be written";
    if (r.productCode.empty()) handOver.host.clear();
    return out;
  }
  // 5. Database edits.
  publish("Windows Installer", 0, 100, 50);
  const std::string packageHost = m.ToHost(r.packagePath);
  std::string failed;
  if (!r.patch) {
    // Properties, platform and word count in one transaction.
    InstallerRequests none;
    // Without edits, an empty request list is still applied; a non-empty result is the failure
    // text and ends the run before anything is installed.
    failed = ApplyEdits(packageHost, r.edits ? *r.edits : none, r.productCode, r.revisionCode, r.platform,
                        [&] { publish("Windows Installer", 0, 100, 100); });
  } else {
    publish("Windows Installer", 0, 100, 100);
  }
  if (!failed.empty()) {
    out.error = true;
    out.errorText = failed;
    return out;
  }
  // 6, 7.
  const int state = msi::MsiQueryProductState(r.productCode);
  if (cancelled()) {
    out.cancelled = true;
    return out;
  }
  // 8. Log.
  if (!r.logPath.empty()) {
    WriteLogHeader(r, d);
    msi::MsiEnableLog(0x3FDF, m.ToWindows(r.logPath), msi::kLogAttrAppend | msi::kLogAttrFlushEachLine);
  }
  // 9. Interface: the external handler, progress and cancel.
  ProgressState progress;
  msi::MsiSetInternalUI(0x102);
  msi::ExternalUiHandler previous = msi::MsiSetExternalUI(
      [&](unsigned typeAndStyle, const std::string& text) {
        int answer = progress.Apply(typeAndStyle, text, silent, cb.messageBox);
        // When publish reports a cancel, the installer receives kAnswerCancel whatever Apply
        // answered.
        if (!publish(progress.actionText, progress.min, progress.max, progress.pos)) answer = msi::kAnswerCancel;
        return answer;
      },
      0x7FDF);
  // 10, 11.
  const std::string cmd = BuildCommandLine(r, d, state);
  unsigned result = 0;
  bool sessionReboot = false;
  const bool removal9x = !r.patch && !r.install && !r.advertise && !r.nt;
  // A removal on 9x profiles: a package session with the properties set
  // one by one, then the INSTALL action.
  auto remove9x = [&]() -> unsigned {
    msi::MsiHandle h = 0;
    // The session call takes the package as a host path (the install call a Windows one).
    unsigned rc = msi::MsiOpenPackage(m.ToHost(r.packagePath), h);
    if (rc != msi::kSuccess) return rc;
    const bool q = d.quoteData || d.quotePackage;
    msi::MsiSetProperty(h, "ALLUSERS", r.allUsers ? "1" : "");
    msi::MsiSetProperty(h, "REMOVE", "ALL");
    msi::MsiSetProperty(h, "SRCDIR", Quoted(d.dataFolder, q));
    msi::MsiSetProperty(h, "SOURCELIST", Quoted(d.sourceList, q));
    msi::MsiSetProperty(h, "MEDIAPACKAGEPATH", Quoted(d.mediaPath, q));
    msi::MsiSetProperty(h, "REBOOT", "R");
    rc = msi::MsiDoAction(h, "INSTALL");
    if (rc == msi::kSuccess)
      sessionReboot = msi::MsiGetMode(h, msi::kRunModeRebootAtEnd) || msi::MsiGetMode(h, msi::kRunModeRebootNow);
    msi::MsiCloseHandle(h);
    return rc;
  };
  const auto start = std::chrono::steady_clock::now();
  // The dot count cycles 1, 2, 3, 1 across retries.
  for (int dots = 1;; dots = dots % 3 + 1) {
    if (r.patch) {
      // The installed sources join the product's source list, for the
      // machine and for the current user (DOMAIN\name).
      msi::MsiSourceListAddSource(r.productCode, "", d.sourceFolder);
      const machine::Profile& p = m.profile();
      msi::MsiSourceListAddSource(r.productCode, p.computerName + "\\" + p.userName, d.sourceFolder);
      result = msi::MsiApplyPatch(r.packagePath, "", 0, cmd);
    } else if (removal9x) {
      result = remove9x();
    } else {
      result = msi::MsiInstallProduct(r.packagePath, cmd);
    }
    // Only kInstallAlreadyRunning is retried, and never for a patch. A run that is not silent
    // waits until the service is free or the run is cancelled; a silent run that reaches the limit
    // keeps the busy code, which becomes the error text.
    if (result != msi::kInstallAlreadyRunning || r.patch) break;
    if (cancelled()) break;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (silent && waited >= r.busyLimitMs) break;
    publish("Windows Installer" + std::string(static_cast<std::size_t>(dots), '.'), progress.min, progress.max,
            progress.pos);
    sleep(kBusyRetryMs);
  }
  // Restores the previous handler; its filter is 0 when there was none.
  msi::MsiSetExternalUI(previous, previous ? 0x7FDF : 0);
  if (!r.logPath.empty()) msi::MsiEnableLog(0, "", 0);

  // The reboot result codes count as success rather than error.
  if (result == msi::kSuccessRebootInitiated || result == msi::kSuccessRebootRequired || sessionReboot) {
    out.reboot = true;
  } else if (result != msi::kSuccess) {
    out.error = true;
    out.errorText = ResultCodeText(result);
  }
  out.lastMessage = progress.lastMessage;
  // 12.
  if (out.error && out.errorText.empty())
    out.errorText = progress.lastMessage.empty() ? "General setup failure" : progress.lastMessage;
  if (!out.errorText.empty() && out.errorText.back() == '.') out.errorText.pop_back();
  // Cancellation is read again at the end, so a cancel arriving during the install is reported,
  // possibly together with an error.
  out.cancelled = cancelled();
  return out;
}

}  // namespace engine::installer
