/*
 * Runs the actions family's commands from one entry point, ActionsFamily::Run, which first looks
 * the command name up in a table of installer-backed commands and otherwise dispatches by name to
 * registry, INI, text-file, file-test, temporary-file, version, environment and path handlers.
 * Backed commands only publish the A and P properties through AddProperty and record their line;
 * the others act on the current machine, with file commands wrapped in a RedirectionScope. The
 * Impl object keeps one open text file across calls, so reads continue where the previous read
 * stopped until the file ends, another file is read or the same file is written.
 * InstallActionsFamily registers a runner that shares one ActionsFamily and reads the platform
 * mode on every call.
 */
#include "engine/actions/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/script/background.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/registry.h"

// Read by WholeEnvironment to list every variable of the process.
extern char** environ;

namespace engine::actions {

namespace {

// --- installer-backed commands ------------------------------------------------------

// Where a command's run-time values come from: P_1 is parameter params[0], ...
struct BackedCommand {
  // Matched against the whole command name, exactly as written.
  const char* name;
  // Parameter numbers in publishing order: position i becomes P<id>_<i+1>. Example: Create
  // Shortcut's {3, 1, 5, 6} publishes parameter 3 as P<id>_1 and parameter 1 as P<id>_2.
  std::vector<int> params;
  std::vector<int> localized;  // parameters translated when a language is active
  // Used by Write Registry: a parameter whose raw text has no "$" is skipped, but numbering still
  // follows position, so gaps appear. Example: with only parameter 5 holding "$", only P<id>_3 is
  // published.
  bool dollarOnly = false;     // each value only when its stored text holds "$"
};

// Built once on first use; entries with no parameters publish only the A marker.
const std::vector<BackedCommand>& BackedCommands() {
  static const std::vector<BackedCommand> k = {
      {"Install Files", {3}, {}},
      {"Create Folder", {1}, {}},
      {"Delete Files", {1}, {}},
      {"Copy/Move Local Files", {1, 3}, {}},
      {"Write Registry", {3, 4, 5}, {}, true},
      {"Edit INI File", {1, 4, 5, 6}, {}},
      {"Set Environment", {2}, {}},
      {"Create Shortcut", {3, 1, 5, 6}, {}},
      {"Advertised Shortcut", {3, 1, 5, 6}, {}},
      {"Create File Type", {1, 2, 3, 4, 5}, {1, 3}},
      {"Advertised File Type", {}, {}},
      {"Install Assembly", {3}, {}},
      {"Install ODBC Driver", {4}, {}},
      {"Create ODBC DSN", {}, {}},
      {"Control Service", {1, 2}, {1}},
      {"Install Service", {2, 4, 5, 9, 10, 13, 14, 15, 6}, {4, 5, 6, 9, 10}},
  };
  return k;
}

// nullptr means the command is not installer-backed and is handled by Run's immediate commands.
const BackedCommand* FindBacked(std::string_view name) {
  for (const BackedCommand& b : BackedCommands())
    if (name == b.name) return &b;
  return nullptr;
}

bool Contains(const std::vector<int>& v, int n) {
  for (int x : v)
    if (x == n) return true;
  return false;
}

// Every published value goes both to the installer's database property list and, when one is
// attached, to the property log, so the two stay in step.
void AddProperty(CommandContext& c, const std::string& name, const std::string& value) {
  c.session.installer.AddDatabaseProperty(name, value);
  if (c.propertyLog) c.propertyLog->emplace_back(name, value);
}

void RunBacked(CommandContext& c, const BackedCommand& b) {
  // A language counts as active when the LANGUAGE variable is not empty; it only decides whether
  // shortcut texts are translated.
  const bool language = !c.vars.Get("LANGUAGE").empty();
  auto value = [&](int n) {
    std::string v = Contains(b.localized, n) ? c.Translated(n, n) : c.Expanded(n);
    // For Install Service, "~" in parameter 10 becomes "$NULL$" before the run-time conversion.
    if (std::string_view(b.name) == "Install Service" && n == 10) v = base::ReplaceAll(v, "~", "$NULL$");
    return RunTimeValue(v);
  };

  // The header code is checked before anything is published, so a missing header leaves no partial
  // properties or texts.
  const std::string id = c.script.HeaderCode(c.index);
  if (id.empty()) throw ScriptError(ErrorId::kNoHeaders);

  const std::string name = b.name;
  if (name == "Create Shortcut" || name == "Advertised Shortcut") {
    const std::string title = language ? c.Translated(2, 2) : c.Expanded(2);
    const std::string description = language ? c.Translated(4, 4) : c.Expanded(4);
    // Shortcut texts are keyed by the command's first run-time property name, with the title in
    // short-and-long form.
    c.session.installer.shortcutTexts.push_back({"P" + id + "_1", ShortAndLongName(title), description});
  } else if (name == "Advertised File Type") {
    // Advertised File Type publishes no P values, but still records its raw parameter 1 with
    // translated parameters 1 and 3.
    c.session.installer.fileTypeTexts.push_back({c.Param(1), c.Translated(1, 1), c.Translated(3, 3)});
  }

  // The line is marked active and the change marker set before the values, in that order for every
  // backed command.
  c.session.installer.activeLines.push_back(c.index);
  AddProperty(c, "A" + id, "TRUE");
  for (std::size_t i = 0; i < b.params.size(); ++i) {
    const int n = b.params[i];
    // The "$" test looks at the stored text, not at the expanded value.
    if (b.dollarOnly && c.Param(n).find('$') == std::string::npos) continue;
    AddProperty(c, "P" + id + "_" + std::to_string(i + 1), value(n));
  }
}

// A result variable's name, written with or without its "$" signs.
std::string Result(const CommandContext& c, int n) { return Variables::StripReference(c.Param(n)); }

// --- registry --------------------------------------------------------------------

std::optional<machine::RegRoot> RootOf(std::string_view number) {
  // Non-numeric text reads as -1; only 0 to 4 name a root, so any other number gives nullopt.
  // Example: "2" selects the local machine root.
  switch (base::StrToIntDef(number, -1)) {
    case 0: return machine::RegRoot::ClassesRoot;
    case 1: return machine::RegRoot::CurrentUser;
    case 2: return machine::RegRoot::LocalMachine;
    case 3: return machine::RegRoot::Users;
    case 4: return machine::RegRoot::CurrentConfig;
    default: return std::nullopt;
  }
}

// A 32-bit machine always uses the default view (0); on a 64-bit machine every mode except "Win32"
// reads and writes the 64-bit view.
unsigned ViewFlag(const std::string& platformMode) {
  if (!machine::Machine::Current().Is64Bit()) return 0;
  return platformMode != "Win32" ? machine::kWow64_64Key : machine::kWow64_32Key;
}

// Parameter 2 is the root number, 3 the key and 4 the value name; a bad root and a missing key
// both give "NO$KEY", checked before the value is read.
std::string ReadRegistryMarker(const CommandContext& c, unsigned view) {
  auto root = RootOf(c.Expanded(2));
  const std::string key = c.Expanded(3), name = c.Expanded(4);
  machine::Registry& reg = machine::Machine::Current().registry();
  if (!root || !reg.KeyExists(*root, key, view)) return "NO$KEY";
  machine::RegValue v;
  const machine::RegResult r = reg.GetValue(*root, key, name, v, view);
  if (r == machine::kRegNotFound) return "NO$VALUE";
  if (r != machine::kRegOk) return "READ$ERROR";
  switch (v.type) {
    case machine::RegType::String:
    case machine::RegType::ExpandString: return v.text;
    // A DWord is printed as an unsigned 32-bit number, so all bits set gives "4294967295".
    case machine::RegType::DWord: return std::to_string(static_cast<std::uint32_t>(v.number));
    case machine::RegType::Binary: return "BINARY$VALUE";
    default: return "UNKNOWN$TYPE";
  }
}

// Read Registry uses this to turn markers into empty text; Check Registry returns them as they
// are.
bool IsRegistryMarker(std::string_view s) {
  return s == "NO$KEY" || s == "NO$VALUE" || s == "BINARY$VALUE" || s == "UNKNOWN$TYPE" || s == "READ$ERROR";
}

// Parameter 1 is the root, 2 the key, 4 chooses key deletion and 3 names the value otherwise; an
// unknown root does nothing.
void DeleteRegistry(const CommandContext& c, const std::string& platformMode) {
  auto root = RootOf(c.Expanded(1));
  if (!root) return;
  const std::string key = c.Expanded(2);
  const unsigned view = ViewFlag(platformMode);
  machine::Registry& reg = machine::Machine::Current().registry();
  if (base::IsTrueText(c.Expanded(4))) {
    if (key.empty()) return;  // never the whole root
    if (machine::Machine::Current().Is64Bit() && platformMode != "Win32") {
      // Deleting in the 64-bit view removes the key itself only: a key that
      // still has subkeys stays.
      if (!reg.SubKeys(*root, key, view).empty()) return;
    }
    reg.DeleteKey(*root, key, view);
  } else if (reg.KeyExists(*root, key, view)) {
    // A value is deleted only when its key exists.
    reg.DeleteValue(*root, key, c.Expanded(3), view);
  }
}

// --- text files -----------------------------------------------------------------------

// Lines of an ANSI text file (CR LF, LF or CR ends); nullopt when unreadable.
std::optional<std::vector<std::string>> LoadLines(const std::string& host) {
  auto bytes = base::ReadFileBytes(host);
  if (!bytes) return std::nullopt;
  std::vector<std::string> lines;
  const std::string& b = *bytes;
  std::size_t at = 0;
  while (at < b.size()) {
    // A line ends at the first CR or LF.
    std::size_t end = b.find_first_of("\r\n", at);
    if (end == std::string::npos) end = b.size();
    lines.push_back(base::Cp1252ToUtf8(std::string_view(b).substr(at, end - at)));
    // A CR LF pair is consumed as one end; a lone CR or LF ends a line by itself. Example:
    // "a\r\nb\rc\n" gives "a", "b", "c", and no empty line follows a final end, while "a\n\nb"
    // keeps its empty middle line.
    if (end < b.size() && b[end] == '\r' && end + 1 < b.size() && b[end + 1] == '\n') ++end;
    at = end + 1;
  }
  return lines;
}

// --- environment ---------------------------------------------------------------------

std::string ExpandEnvironment(std::string_view text) {
  // "%NAME%" pieces whose name is set are replaced; others stay as written.
  std::string out;
  // Example: "%A%B%" with A unset and B set gives "%A" followed by B's value, because an unset
  // name keeps its closing "%" as the next opening one.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    // An unmatched "%" stops the scan; the rest is copied unchanged below.
    if (close == std::string_view::npos) break;
    const std::string name(text.substr(open + 1, close - open - 1));
    // An empty name ("%%") is treated as unset, so "%%" stays as written.
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    out.append(text.substr(at, open - at));
    if (v) {
      // Variable values are converted from Windows-1252 to UTF-8.
      out += base::Cp1252ToUtf8(v);
      at = close + 1;
    } else {
      out.append(text.substr(open, close - open));
      at = close;
    }
  }
  out.append(text.substr(at));
  return out;
}

// Entries are "NAME=VALUE" texts in process order, joined by "$NEWLINE$" with no separator after
// the last.
std::string WholeEnvironment() {
  std::string out;
  for (char** e = environ; e && *e; ++e) {
    if (!out.empty()) out += "$NEWLINE$";
    out += base::Cp1252ToUtf8(*e);
  }
  return out;
}

// --- versions ----------------------------------------------------------------------------

Version FileVersionOf(const std::string& windowsPath) {
  // A file without a readable version gives 0.0.0.0.
  Version v;
  auto fv = machine::ReadPeFileVersion(machine::Machine::Current().ToHost(windowsPath));
  if (fv) {
    v.part[0] = fv->major;
    v.part[1] = fv->minor;
    v.part[2] = fv->build;
    v.part[3] = fv->revision;
  }
  return v;
}

std::string VersionText(const Version& v) {
  return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." + std::to_string(v.part[2]) + "." +
         std::to_string(v.part[3]);
}

// File-system redirection off for the duration of a file command of a
// 64-bit platform mode on a 64-bit machine; restored on every path.
class RedirectionScope {
 public:
  // The previous setting is saved only when redirection is switched off, and the destructor
  // restores only in that case, so the default of previous_ is never applied.
  explicit RedirectionScope(const std::string& platformMode) {
    if (machine::Machine::Current().Is64Bit() && platformMode != "Win32") {
      previous_ = machine::Machine::FileSystemRedirection();
      machine::Machine::SetFileSystemRedirection(false);
      active_ = true;
    }
  }
  ~RedirectionScope() {
    if (active_) machine::Machine::SetFileSystemRedirection(previous_);
  }
  RedirectionScope(const RedirectionScope&) = delete;
  RedirectionScope& operator=(const RedirectionScope&) = delete;

 private:
  bool active_ = false, previous_ = true;
};

}  // namespace

// Example: "\\\\srv\\\\share" keeps its leading pair and halves the inner one, and three
// backslashes in a row become two, since only the second of each pair is skipped.
std::string RunTimeValue(std::string_view expanded) {
  std::string out;
  out.reserve(expanded.size());
  std::size_t at = 0;
  if (expanded.substr(0, 2) == "\\\\") {
    out = "\\\\";
    at = 2;
  }
  for (; at < expanded.size(); ++at) {
    out += expanded[at];
    if (expanded[at] == '\\' && at + 1 < expanded.size() && expanded[at + 1] == '\\') ++at;
  }
  return out;
}

// Example: "  Setup Wizard " is trimmed, cut to "Setup " and trimmed again, giving "Setup~1|Setup
// Wizard".
std::string ShortAndLongName(std::string_view name) {
  std::string whole = base::Trim(name);
  // Six characters, not six bytes.
  std::size_t cut = 0;
  for (int n = 0; cut < whole.size() && n < 6; ++n) {
    ++cut;
    while (cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) ++cut;
  }
  return base::Trim(whole.substr(0, cut)) + "~1|" + whole;
}

Version ParseVersion(std::string_view text) {
  Version v;
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= text.size(); ++i) {
    std::size_t dot = text.find('.', at);
    if (dot == std::string_view::npos) dot = text.size();
    const std::string piece = base::Trim(text.substr(at, dot - at));
    unsigned long long n = 0;
    for (char ch : piece) {
      // Only leading digits count: "2b" reads as 2 and "x" as 0.
      if (ch < '0' || ch > '9') break;
      n = n * 10 + static_cast<unsigned>(ch - '0');
      // The value is clamped to 0xFFFFFFFF at each digit, so long digit runs cannot overflow.
      if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
    }
    v.part[i] = n;
    if (dot == text.size()) break;
    at = dot + 1;
  }
  return v;
}

// Parts are compared from most to least significant; equal versions give false, so the result
// means strictly higher.
bool VersionHigher(const Version& a, const Version& b) {
  for (int i = 0; i < 4; ++i)
    if (a.part[i] != b.part[i]) return a.part[i] > b.part[i];
  return false;
}

struct ActionsFamily::Impl {
  // The text file open for reading: its Windows path, its lines, the next line.
  std::string openPath;
  std::vector<std::string> openLines;
  std::size_t nextLine = 0;

  // Clearing the path means the next read reopens its file from the first line.
  void CloseText() {
    openPath.clear();
    openLines.clear();
    nextLine = 0;
  }

  // Parameter 1 is the path, optionally prefixed with the 9 characters "#READALL\" to read all
  // remaining lines; parameter 2 takes the text and parameter 3, when given, the end flag.
  void ReadText(CommandContext& c) {
    std::string path = c.ExpandedPath(1);
    bool all = false;
    if (base::StartsText("#READALL\\", path)) {
      path = path.substr(9);
      all = true;
    }
    // Reading a different file, compared with SameText, replaces the open one; an unreadable file
    // is still recorded as open with no lines, so the read returns empty text with the end flag
    // true.
    if (openPath.empty() || !base::SameText(openPath, path)) {
      CloseText();
      auto lines = LoadLines(machine::Machine::Current().ToHost(path));
      openPath = path;
      if (lines) openLines = std::move(*lines);
    }
    std::string text;
    if (nextLine < openLines.size()) {
      if (all) {
        // The remaining lines, the separator between them only.
        for (std::size_t first = nextLine; nextLine < openLines.size(); ++nextLine) {
          if (nextLine > first) text += "$NEWLINE$";
          text += openLines[nextLine];
        }
      } else {
        text = openLines[nextLine++];
      }
    }
    // The end flag is computed after the read, so reading the last line already reports the end,
    // and the file is then closed.
    const bool atEnd = nextLine >= openLines.size();
    c.SetResult(Result(c, 2), text);
    if (!c.Param(3).empty()) c.SetResult(Result(c, 3), base::BoolText(atEnd));
    if (atEnd) CloseText();
  }

  void WriteText(CommandContext& c) {
    const std::string path = c.ExpandedPath(1);
    // Writing a file that is open for reading closes it, so the next read starts over on the new
    // contents.
    if (!openPath.empty() && base::SameText(openPath, path)) CloseText();
    const std::string host = machine::Machine::Current().ToHost(path);
    // A missing or unreadable file starts as no lines.
    std::vector<std::string> lines = LoadLines(host).value_or(std::vector<std::string>{});
    const std::string text = c.Expanded(2);
    // A true parameter 3 puts the new line first; otherwise it is appended.
    if (base::IsTrueText(c.Expanded(3))) lines.insert(lines.begin(), text);
    else lines.push_back(text);
    std::string bytes;
    // The whole file is rewritten in Windows-1252 with CR LF after every line, including the last.
    for (const std::string& l : lines) bytes += base::Utf8ToCp1252(l) + "\r\n";
    // The chmod result is not checked, so a file that does not exist yet is written as well.
    chmod(host.c_str(), 0644);
    base::WriteFileAtomic(host, bytes);  // a failure leaves the file as it was; nothing is reported
  }
};

ActionsFamily::ActionsFamily() : impl_(std::make_unique<Impl>()) {}
ActionsFamily::~ActionsFamily() = default;

void ActionsFamily::Run(CommandContext& c, const std::string& platformMode) {
  const std::string& n = c.name;
  // Installer-backed commands are looked up first and never reach the immediate commands below.
  if (const BackedCommand* b = FindBacked(n)) return RunBacked(c, *b);

  machine::Machine& m = machine::Machine::Current();
  if (n == "Read Registry" || n == "Check Registry") {
    std::string v = ReadRegistryMarker(c, ViewFlag(platformMode));
    // Read Registry turns markers into empty text; Check Registry returns them as text.
    if (n == "Read Registry" && IsRegistryMarker(v)) v.clear();
    c.SetResult(Result(c, 1), v);
  } else if (n == "Delete Registry") {
    DeleteRegistry(c, platformMode);
  } else if (n == "Get INI File Settings") {
    const std::string section = c.Expanded(3), key = c.Expanded(4);
    std::string v;
    // An empty section or key returns empty text without opening the file; values are cut to 25999
    // bytes.
    if (!section.empty() && !key.empty()) {
      RedirectionScope scope(platformMode);
      base::TMemIniFile ini(m.ToHost(c.ExpandedPath(2)));
      v = ini.ReadString(section, key, "");
      if (v.size() > 25999) v.resize(25999);
    }
    c.SetResult(Result(c, 1), v);
  } else if (n == "Read from Text File") {
    RedirectionScope scope(platformMode);
    impl_->ReadText(c);
  } else if (n == "Write to Text File") {
    RedirectionScope scope(platformMode);
    impl_->WriteText(c);
  } else if (n == "Does File/Folder Exist") {
    RedirectionScope scope(platformMode);
    const std::string host = m.ToHost(c.ExpandedPath(2));
    // Parameter 3 true asks for a file (anything existing that is not a directory); false asks for
    // a directory. Example: an existing folder with parameter 3 "FALSE" gives true.
    struct stat st{};
    const bool found = stat(host.c_str(), &st) == 0;
    const bool wantFile = base::IsTrueText(c.Expanded(3));
    c.SetResult(Result(c, 1), base::BoolText(found && (wantFile ? !S_ISDIR(st.st_mode) : S_ISDIR(st.st_mode))));
  } else if (n == "Find All Files") {
    RedirectionScope scope(platformMode);
    RunFindAllFiles(c);
  } else if (n == "Get Temporary File") {
    // A new empty file "qelXXXX.tmp" in the temporary folder, created
    // exclusively so two setups never share one.
    const std::string folder = m.TempPath();
    const std::string hostFolder = m.ToHost(folder);
    std::random_device rd;
    std::string made;
    // A clash on the random 16-bit name fails with EEXIST and is retried, up to 1000 times; any
    // other error stops at once, and no file made gives an empty result.
    for (int attempt = 0; attempt < 1000 && made.empty(); ++attempt) {
      char name[16];
      std::snprintf(name, sizeof name, "qel%04X.tmp", static_cast<unsigned>(rd()) & 0xFFFFu);
      const int fd = ::open(base::JoinPath(hostFolder, name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        made = folder + name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    c.SetResult(Result(c, 1), made);
  } else if (n == "Get File Version") {
    RedirectionScope scope(platformMode);
    c.SetResult(Result(c, 2), VersionText(FileVersionOf(c.ExpandedPath(1))));
  } else if (n == "Check File Version") {
    RedirectionScope scope(platformMode);
    const Version mine = FileVersionOf(c.ExpandedPath(2));
    const Version ref = base::IsTrueText(c.Expanded(3)) ? FileVersionOf(c.ExpandedPath(4)) : ParseVersion(c.Expanded(5));
    c.SetResult(Result(c, 1), base::BoolText(VersionHigher(mine, ref)));
  } else if (n == "Get Environment") {
    const std::string name = c.Expanded(1);
    // An empty name returns the whole environment; an unset name comes back unchanged, as
    // "%NAME%".
    c.SetResult(Result(c, 2), name.empty() ? WholeEnvironment() : ExpandEnvironment("%" + name + "%"));
  } else if (n == "Convert Path") {
    RedirectionScope scope(platformMode);
    // Parameter 1 names the variable that holds the path and receives the result; a true parameter
    // 2 (short form) leaves it untouched.
    const std::string var = Variables::StripReference(c.Param(1));
    const std::string path = c.vars.Get(var);
    if (!base::IsTrueText(c.Expanded(2)) && !path.empty()) {
      // Long form: each component as the file system names it; a component
      // that cannot be found stays as written.  This file system has no
      // short names, so the short form leaves the path as it is.
      std::string longForm = m.ToWindows(m.ToHost(path));
      // The trailing backslash is made to match the input. Example: "C:\Temp\" converted to
      // "C:\temp" gets its backslash back.
      if (!path.empty() && (path.back() == '\\') != (!longForm.empty() && longForm.back() == '\\')) {
        if (path.back() == '\\') longForm += '\\';
        else if (!longForm.empty()) longForm.pop_back();
      }
      // An empty long form leaves the variable unchanged.
      if (!longForm.empty()) c.SetResult(var, longForm);
    }
  } else {
    // Names of this family that match no branch end the script with kNotBuilt.
    throw ScriptError(ErrorId::kNotBuilt, n);
  }
}

void InstallActionsFamily(Interpreter& interpreter, Session& /*session*/) {
  // The interpreter is captured by pointer, so the runner is valid only while that interpreter
  // lives.
  Interpreter* interp = &interpreter;
  // One shared family object keeps the open text file across all commands of the run.
  auto family = std::make_shared<ActionsFamily>();
  interpreter.SetFamilyRunner(Family::kActions,
                              [interp, family](CommandContext& c) { family->Run(c, interp->PlatformMode()); });
}

}  // namespace engine::actions
