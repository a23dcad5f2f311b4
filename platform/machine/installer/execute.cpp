// Execution of a session's plan: every step journaled before it changes the
// machine, progress and action data through the messenger, rollback on a
// failure or a cancel.
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/installer/journal.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/session.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace machine::msi {
namespace {

// Escapes '%', tab, CR, LF and NUL as '%' followed by the byte in two upper-case hex digits, so a
// tab becomes "%09". A field therefore never breaks a manifest line or its tab-separated fields.
// Escaping '%' itself keeps a literal "%09" in the text distinct: it becomes "%2509".
std::string Esc(std::string_view s) {
  std::string o;
  for (char c : s) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", static_cast<unsigned char>(c));
      o += b;
    } else {
      o += c;
    }
  }
  return o;
}
// One manifest line: the escaped fields joined by tabs, so {"file", "/a b"} gives "file", a tab,
// then "/a b".
std::string Line(std::initializer_list<std::string> fields) {
  std::string l;
  for (const auto& f : fields) l += (l.empty() ? "" : "\t") + Esc(f);
  return l;
}

// The uninstall key of a product; `root` and `view` return where it lives. An x64 product uses the
// 64-bit view, any other the 32-bit one. A per-machine product is under LocalMachine. A per-user
// one is under CurrentUser, or under Users with the record's user name in front when that name
// differs, ignoring case, from the machine profile's user. The product code is upper-cased in the
// key.
std::string UninstallKey(const ProductRecord& p, RegRoot& root, unsigned& view, const Machine& m) {
  view = p.x64 ? kWow64_64Key : kWow64_32Key;
  if (p.perMachine) {
    root = RegRoot::LocalMachine;
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + base::UpperCase(p.productCode);
  }
  root = RegRoot::CurrentUser;
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + base::UpperCase(p.productCode);
  if (!p.userName.empty() && !base::SameText(p.userName, m.profile().userName)) {
    root = RegRoot::Users;
    key = p.userName + "\\" + key;
  }
  return key;
}

// A file has no "executable" flag on the machine it was built for: programs
// are known by their names there.  Here a file that is a host program is
// given the execute bits its read bits allow (MarkHostProgram), so an
// installed shortcut can start it.  Files from a cabinet get them as they
// are extracted.
void MarkProgram(const std::string& path) {
  // O_NOFOLLOW leaves a symbolic link at the path unmarked, and O_NONBLOCK keeps the open from
  // waiting on a FIFO. A file that will not open is simply left as it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  MarkHostProgram(fd);
  ::close(fd);
}

// Copies to `to` + ".part" and renames that over `to`, so `to` holds either its old file or the
// whole copy, never part of one. On any failure the .part file is removed and false is returned.
bool CopyInto(const std::string& from, const std::string& to) {
  std::string tmp = to + ".part";
  std::error_code ec;
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    unlink(tmp.c_str());
    return false;
  }
  // The copy keeps its source's time (never later than now), older than its
  // creation, as files from a cabinet do.
  struct stat st{};
  if (::stat(from.c_str(), &st) == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    // A source time within the last second, or later than now, is set to one second before now
    // with zero nanoseconds, so a file stamped now gets now minus 1 s. UTIME_OMIT leaves the
    // access time untouched.
    if (times[1].tv_sec >= now.tv_sec - 1) times[1] = {now.tv_sec - 1, 0};
    ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
  }
  if (rename(tmp.c_str(), to.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The comma list split into its trimmed, non-empty items, so " a, ,b " gives {"a", "b"}.
std::vector<std::string> Tags(const std::string& v) {
  std::vector<std::string> out;
  for (auto& t : base::Split(v, ','))
    if (!base::Trim(t).empty()) out.push_back(base::Trim(t));
  return out;
}

// The items joined by commas with no blanks, so Tags(JoinTags(t)) gives t back when the items are
// non-empty and hold no commas or outer blanks.
std::string JoinTags(const std::vector<std::string>& t) {
  std::string o;
  for (const auto& s : t) o += (o.empty() ? "" : ",") + s;
  return o;
}

// Processes other than this one that hold one of `paths` (canonical host
// paths) open: their names and ids.
std::vector<std::pair<std::string, int>> Holders(const std::set<std::string>& paths) {
  // Every numeric entry of /proc other than this process is examined. Its fd links are compared
  // exactly with `paths`, so the paths must be spelled as readlink reports them. A holder's name
  // is its comm, or "?" when that is empty or unreadable.
  std::vector<std::pair<std::string, int>> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  const int self = static_cast<int>(::getpid());
  while (dirent* e = ::readdir(proc)) {
    int pid = static_cast<int>(base::StrToIntDef(e->d_name, -1));
    // StrToIntDef gives -1 for entries that are not numbers, such as "self", so they are skipped.
    if (pid <= 0 || pid == self) continue;
    std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // gone, or not ours to look at
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[4096];
      // One byte is kept back for the NUL added below, since readlink does not write one.
      ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (paths.count(target)) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    std::string name = base::Trim(base::ReadFileBytes(std::string("/proc/") + e->d_name + "/comm").value_or(""));
    out.emplace_back(name.empty() ? std::string("?") : name, pid);
  }
  ::closedir(proc);
  return out;
}

}  // namespace

// Each path's folder is resolved once with realpath, so the names match the /proc links; a folder
// that does not resolve drops its files from the check. While another process holds one of the
// files, the messenger is asked each round. Abort or a cancel returns false, retry looks again,
// and any other answer goes on with true. After 1000 rounds it stops asking and returns true.
bool Session::FilesInUse(const std::vector<std::string>& hostPaths) {
  // The paths as a process's descriptors name them: each folder resolved once.
  std::set<std::string> canonical;
  std::map<std::string, std::string> folders;
  for (const auto& p : hostPaths) {
    std::string dir = base::ExtractFileDir(p);
    auto it = folders.find(dir);
    if (it == folders.end()) {
      char buf[PATH_MAX];
      it = folders.emplace(dir, ::realpath(dir.c_str(), buf) ? std::string(buf) : std::string()).first;
    }
    if (!it->second.empty()) canonical.insert(it->second + "/" + base::ExtractFileName(p));
  }
  constexpr int kRetry = 4, kAbort = 3;
  for (int round = 0; round < 1000; ++round) {
    auto holders = Holders(canonical);
    if (holders.empty()) return true;
    // Pairs of fields: the process's name and its id.
    std::string text;
    // Fields are numbered from 1 in pairs, so two holders give "1: name 2: pid 3: name 4: pid ".
    int field = 1;
    for (const auto& [name, pid] : holders) {
      text += std::to_string(field++) + ": " + name + " ";
      text += std::to_string(field++) + ": " + std::to_string(pid) + " ";
    }
    int answer = Send(kMsgFilesInUse | 0x2 /* abort, retry, ignore */, text);
    if (answer == kAbort) cancelled_ = true;
    if (Cancelled()) return false;
    if (answer != kRetry) return true;  // ignore: the files are replaced all the same
  }
  return true;
}

// Runs plan_.steps once, in order, recording each change in the journal so that a rollback can
// undo it. Then it writes or removes the product's manifest and cached package, commits the
// journal and runs the commit actions. The result is kSuccess, or the code passed to rollback:
// kInstallFailure or kInstallUserExit.
unsigned Session::Execute() {
  executed_ = true;
  Journal journal(m_);
  if (!journal.ok()) return FailFatal("The installation journal cannot be created in " + m_.Root() + "/installer");
  Registry reg(m_, /*systemRights=*/true);
  InstallerService svc(m_);
  // The product code names the manifest and the cached package written at the end.
  std::string code = Property("ProductCode");
  // Progress: one tick per byte of a file, 1000 for any other step.
  auto ticks = [](const Step& s) -> long long {
    // A 5000-byte file counts 5000 ticks, an empty file 1, and any registry or folder step 1000.
    return s.kind == StepKind::InstallFile ? std::max<long long>(s.size, 1) : 1000;
  };
  long long total = 0;
  // Rollback and commit custom actions (mode not 0) are left out of the total, just as the loop
  // sends no progress for them.
  for (const Step& s : plan_.steps)
    if (s.kind != StepKind::CustomAction || s.mode == 0) total += ticks(s);
  Send(kMsgProgress, "1: 0 2: " + std::to_string(total) + " 3: 0 4: 0 ");

  // The manifest starts with the features and components this run installs locally; the steps add
  // what they make.
  std::vector<std::string> made;  // manifest lines of what this run made
  for (const auto& [name, f] : features_)
    if (f.action == kInstallStateLocal) made.push_back(Line({"feature", name}));
  for (const auto& [name, c] : components_)
    if (c.action == kInstallStateLocal) made.push_back(Line({"component", name}));

  std::vector<const Step*> rollbackActions;  // in-script rollback custom actions reached
  std::vector<const Step*> commitActions;
  // Reports the rollback, then lets the journal undo what it recorded. The callback gets each id
  // that journal.Mark wrote below, which is an index into rollbackActions, and runs that action at
  // that point. An id with no matching index is ignored, and an action's error is only a warning.
  // Returns `code`, so callers can write return rollback(...).
  auto rollback = [&](unsigned code) {
    Send(kMsgActionStart, "Action " + base::FormatDateTime("hh:nn:ss", base::Now()) + ": Rollback. Rolling back action:");
    journal.Rollback([&](const std::string& id) {
      std::size_t k = static_cast<std::size_t>(base::StrToIntDef(id, -1));
      if (k >= rollbackActions.size()) return;
      ActionStart(rollbackActions[k]->action);
      std::string e = ScriptAction(*rollbackActions[k]);
      if (!e.empty()) Send(kMsgWarning, e);  // nothing stops a rollback
    });
    return code;
  };

  // Files to replace or delete that a running process holds.
  {
    // Only files a step replaces, and files to remove, are checked for holders.
    std::vector<std::string> touched;
    for (const Step& s : plan_.steps)
      if ((s.kind == StepKind::InstallFile || s.kind == StepKind::DuplicateFile) && s.replaces)
        touched.push_back(s.path);
      else if (s.kind == StepKind::RemoveFile)
        touched.push_back(s.path);
    // An abort or cancel at the prompt ends the run through rollback with kInstallUserExit, before
    // any step has run.
    if (!touched.empty() && !FilesInUse(touched)) return rollback(kInstallUserExit);
  }
  std::set<std::string> present;      // folders known to exist
  std::set<std::string> createdDirs;  // folders this run made
  // Makes `dir` and its missing parents through the journal. Each folder made gets a "dir"
  // manifest line and enters createdDirs, even when a later one fails. A folder made once is not
  // asked for again.
  auto folders = [&](const std::string& dir) {
    if (present.count(dir)) return true;
    std::vector<std::string> created;
    bool ok = journal.CreateFolders(dir, &created);
    for (const auto& d : created) {
      made.push_back(Line({"dir", d}));
      createdDirs.insert(d);
    }
    if (ok) present.insert(dir);
    return ok;
  };
  // Gives each prefix of the key path that does not exist yet a "regkey" manifest line. With only
  // A present, A\B\C adds A\B and A\B\C. It must run before the write, since afterwards every
  // prefix exists.
  auto keysMissing = [&](RegRoot root, const std::string& key, unsigned view) {
    std::vector<std::string> parts = base::Split(key, '\\');
    std::string k;
    for (const auto& p : parts) {
      k += (k.empty() ? "" : "\\") + p;
      if (!reg.KeyExists(root, k, view))
        made.push_back(Line({"regkey", std::to_string(static_cast<unsigned>(root)), k, std::to_string(view)}));
    }
  };

  // Indices of later steps already carried out with an earlier one, either files from the same
  // cabinet or values from one registry batch; the loop skips them.
  std::set<std::size_t> done;  // files written with their cabinet
  std::string current;
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    const Step& s = plan_.steps[i];
    if (done.count(i)) continue;
    // Rollback and commit actions start only when they run.
    const bool later = s.kind == StepKind::CustomAction && s.mode != 0;
    if (later) {
      if (s.mode == 1) {
        if (!journal.Mark(std::to_string(rollbackActions.size()))) {
          Fail("The journal cannot be written");
          return rollback(kInstallFailure);
        }
        rollbackActions.push_back(&s);
      } else {
        commitActions.push_back(&s);
      }
      continue;
    }
    // Steps of one action that follow each other share one ActionStart.
    if (s.action != current) {
      current = s.action;
      ActionStart(current);
      Send(kMsgProgress, "1: 1 2: 0 3: 0 ");
    }
    Send(kMsgActionData, s.data);
    // A cancel seen here rolls back before the step changes anything.
    if (Cancelled()) return rollback(kInstallUserExit);
    std::string error;
    switch (s.kind) {
      case StepKind::CreateFolder:
        if (!folders(s.path)) error = "Could not create folder " + s.path;
        break;
      case StepKind::InstallFile: {
        // The place of a file: its folder made, an existing file moved aside.
        auto prepare = [&](const std::string& path) {
          std::string dir = base::ExtractFileDir(path);
          if (!folders(dir)) return false;
          return createdDirs.count(dir) > 0 || journal.BeforeWriteFile(path, true);
        };
        auto writeError = [&](const std::string& path) {
          return "Error writing to file: " + m_.ToWindows(path) + ".  Verify that you have access to that directory.";
        };
        // A step with no media copies its source file from disk, and a missing source fails the
        // step.
        if (s.media.empty()) {
          if (!base::FileExists(s.source)) {
            error = "The source file " + s.source + " is missing";
          } else if (!prepare(s.path) || !CopyInto(s.source, s.path)) {
            error = writeError(s.path);
          } else {
            MarkProgram(s.path);
            made.push_back(Line({"file", s.path}));
          }
          break;
        }
        // The whole cabinet at once, each file straight to its place, with
        // its action data and progress as it comes.
        std::map<std::string, std::size_t> stepOf;
        // Every InstallFile step from this one on that uses the same cabinet and is not done yet,
        // keyed by file key. emplace keeps the first step for a key that appears twice.
        for (std::size_t j = i; j < plan_.steps.size(); ++j) {
          const Step& t = plan_.steps[j];
          if (t.kind == StepKind::InstallFile && t.media == s.media && !done.count(j)) stepOf.emplace(t.fileKey, j);
        }
        // Asked for each file in the cabinet. The empty string skips a file that is not planned or
        // already done, and every file after an error or a cancel. Otherwise it sends the file's
        // action data (the current step's was sent already), prepares the place and returns the
        // path.
        auto destFor = [&](const std::string& key) -> std::string {
          auto it = stepOf.find(key);
          if (it == stepOf.end() || done.count(it->second) || !error.empty() || Cancelled()) return "";
          const Step& t = plan_.steps[it->second];
          if (it->second != i) Send(kMsgActionData, t.data);
          if (Cancelled()) return "";
          if (!prepare(t.path)) {
            error = writeError(t.path);
            return "";
          }
          return t.path;
        };
        // Marks the step done and adds it to the manifest. Progress for the current step is sent
        // after the switch; progress for the others is sent here.
        auto written = [&](const std::string& key) {
          std::size_t j = stepOf[key];
          done.insert(j);
          made.push_back(Line({"file", plan_.steps[j].path}));
          if (j != i) Send(kMsgProgress, "1: 2 2: " + std::to_string(ticks(plan_.steps[j])) + " ");
        };
        std::string err;
        // A media name starting with '#' is a cabinet embedded in the package, passed without the
        // '#'; any other name is passed as a cabinet of its own.
        bool embedded = s.media[0] == '#';
        bool ok = ExtractCabinet(pkg_.path, embedded ? s.media.substr(1) : "", embedded ? "" : s.media, destFor,
                                 written, err);
        if (Cancelled()) return rollback(kInstallUserExit);
        // An error set by destFor takes precedence over the extractor's own.
        if (!error.empty()) break;
        if (!ok) {
          error = err;
          break;
        }
        // A planned file that the cabinet did not deliver fails the step, naming the first such
        // file in key order.
        for (const auto& [key, j] : stepOf)
          if (!done.count(j)) {
            error = "The file " + key + " is missing from its cabinet " + s.media;
            break;
          }
        break;
      }
      case StepKind::WriteText:
        if (!folders(base::ExtractFileDir(s.path)) || !journal.BeforeWriteFile(s.path, true) ||
            !base::WriteFileAtomic(s.path, s.text)) {
          error = "Error writing to file: " + m_.ToWindows(s.path);
          break;
        }
        made.push_back(Line({"file", s.path}));
        break;
      case StepKind::CopyFile:
        if (!folders(base::ExtractFileDir(s.path)) || !journal.BeforeWriteFile(s.path, true) ||
            !CopyInto(s.source, s.path))
          error = "Error writing to file: " + m_.ToWindows(s.path);
        break;
      case StepKind::DuplicateFile:
        if (!folders(base::ExtractFileDir(s.path)) ||
            !(createdDirs.count(base::ExtractFileDir(s.path)) || journal.BeforeWriteFile(s.path, true)) ||
            !CopyInto(s.source, s.path)) {
          error = "Error writing to file: " + m_.ToWindows(s.path);
          break;
        }
        MarkProgram(s.path);
        made.push_back(Line({"file", s.path}));
        break;
      case StepKind::RemoveFile:
        if (!journal.RemoveFile(s.path)) error = "Could not remove " + s.path;
        break;
      case StepKind::RemoveFolder: {
        std::error_code rmEc;
        // Only an existing, empty folder is removed; a missing or non-empty one is left without an
        // error.
        if (base::DirectoryExists(s.path) && std::filesystem::is_empty(s.path, rmEc)) journal.RemoveFolder(s.path);
        break;
      }
      case StepKind::CreateKey:
        // Run before CreateKey, while the missing parts can still be seen.
        keysMissing(s.root, s.key, s.view);
        if (journal.CreateKey(reg, s.root, s.key, s.view) != kRegOk)
          error = "Could not write value to key " + std::string(RegRootName(s.root)) + "\\" + s.key;
        break;
      case StepKind::WriteRegistry: {
        if (s.mode == 0) {
          // Plain values of one key that follow each other: one hive write.
          std::size_t last = i;
          while (last + 1 < plan_.steps.size()) {
            const Step& n = plan_.steps[last + 1];
            if (n.kind != StepKind::WriteRegistry || n.mode != 0 || n.root != s.root || n.view != s.view ||
                !base::SameText(n.key, s.key) || n.action != s.action)
              break;
            ++last;
          }
          keysMissing(s.root, s.key, s.view);
          std::vector<std::pair<std::string, RegValue>> values;
          for (std::size_t j = i; j <= last && error.empty(); ++j) {
            const Step& t = plan_.steps[j];
            if (j != i) Send(kMsgActionData, t.data);
            RegValue old;
            bool existed = reg.GetValue(t.root, t.key, t.name, old, t.view) == kRegOk;
            // Each value's old state is journaled before the single write. A value that did not
            // exist gets a "regval" line with an empty part, and a journal failure stops the loop.
            if (!journal.RecordValue(reg, t.root, t.key, t.name, t.view)) error = "The journal cannot be written";
            if (!existed)
              made.push_back(Line({"regval", std::to_string(static_cast<unsigned>(t.root)), t.key, t.name,
                                   std::to_string(t.view), ""}));
            values.emplace_back(t.name, t.value);
          }
          // A cancel during the batch rolls back before the hive is written.
          if (Cancelled()) return rollback(kInstallUserExit);
          if (error.empty() && reg.SetValues(s.root, s.key, values, s.view) != kRegOk)
            error = "Could not write value " + s.name + " to key " + std::string(RegRootName(s.root)) + "\\" + s.key;
          for (std::size_t j = i + 1; j <= last && error.empty(); ++j) {
            done.insert(j);
            Send(kMsgProgress, "1: 2 2: " + std::to_string(ticks(plan_.steps[j])) + " ");
          }
          break;
        }
        RegValue v = s.value;
        std::string part;
        // Mode 1 appends and mode 2 prepends. For a multi-string, items not yet present are added;
        // for text, `add` is joined to the old text unless the old text already holds it. Old
        // "a;b" with ";c" in mode 1 gives "a;b;c" and part "text:;c". With no old text, the
        // leading ';' (mode 1) or the trailing ';' (mode 2) is dropped and part stays empty.
        if (s.mode == 1 || s.mode == 2) {
          RegValue old;
          bool had = reg.GetValue(s.root, s.key, s.name, old, s.view) == kRegOk;
          if (v.type == RegType::MultiString) {
            std::vector<std::string> items = had ? old.strings : std::vector<std::string>{};
            for (const auto& x : v.strings)
              if (std::find(items.begin(), items.end(), x) == items.end()) {
                if (s.mode == 1)
                  items.push_back(x);
                else
                  items.insert(items.begin(), x);
              }
            v.strings = items;
            std::string p;
            for (const auto& x : s.value.strings) p += x + '\n';
            // The strings this step adds, one per line after "multi:", in the form RemoveRegistry
            // reads back.
            part = "multi:" + p;
          } else {
            std::string oldText = had ? old.text : std::string();
            std::string add = v.text;
            if (oldText.find(add) == std::string::npos || add.empty()) {
              if (oldText.empty()) {
                std::string t = add;
                if (s.mode == 1 && !t.empty() && t[0] == ';') t.erase(0, 1);
                if (s.mode == 2 && !t.empty() && t.back() == ';') t.pop_back();
                v.text = t;
                part.clear();
              } else {
                v.text = s.mode == 1 ? oldText + add : add + oldText;
                part = "text:" + add;
              }
            } else {
              // Text that already holds `add` is written back unchanged, and its empty part adds
              // no manifest line for a value that existed.
              v.text = oldText;
            }
          }
        }
        keysMissing(s.root, s.key, s.view);
        RegValue old;
        bool existed = reg.GetValue(s.root, s.key, s.name, old, s.view) == kRegOk;
        if (journal.SetValue(reg, s.root, s.key, s.name, v, s.view) != kRegOk) {
          error = "Could not write value " + s.name + " to key " + std::string(RegRootName(s.root)) + "\\" + s.key;
          break;
        }
        // A value that was there before and only extended keeps its old part on removal.
        if (!existed || !part.empty())
          made.push_back(Line({"regval", std::to_string(static_cast<unsigned>(s.root)), s.key, s.name,
                               std::to_string(s.view), part}));
        break;
      }
      case StepKind::RemoveRegistry: {
        // An empty text deletes the whole value. Otherwise the text is the part a write added:
        // "text:" removes its first occurrence, and "multi:" removes every copy of each listed
        // string. A value that is no longer there is not an error.
        if (s.text.empty()) {
          if (journal.DeleteValue(reg, s.root, s.key, s.name, s.view) != kRegOk)
            error = "Could not remove value " + s.name;
          break;
        }
        RegValue cur;
        if (reg.GetValue(s.root, s.key, s.name, cur, s.view) != kRegOk) break;
        if (s.text.rfind("text:", 0) == 0) {
          std::string p = s.text.substr(5);
          std::size_t at = cur.text.find(p);
          if (at != std::string::npos) cur.text.erase(at, p.size());
        } else if (s.text.rfind("multi:", 0) == 0) {
          for (const auto& x : base::Split(s.text.substr(6), '\n'))
            cur.strings.erase(std::remove(cur.strings.begin(), cur.strings.end(), x), cur.strings.end());
        }
        if (journal.SetValue(reg, s.root, s.key, s.name, cur, s.view) != kRegOk) error = "Could not update value " + s.name;
        break;
      }
      case StepKind::RemoveKey:
        // The key is deleted only if it is empty, and the result is ignored.
        journal.DeleteEmptyKey(reg, s.root, s.key, s.view);
        break;
      case StepKind::WriteIni: {
        // Checked before folders and BeforeWriteFile, so a file this step creates gets an
        // "inifile" manifest line.
        bool existed = base::FileExists(s.path);
        if (!folders(base::ExtractFileDir(s.path)) || !journal.BeforeWriteFile(s.path, false)) {
          error = "Error writing to file: " + m_.ToWindows(s.path);
          break;
        }
        base::TMemIniFile ini(s.path);
        std::string record = s.text;
        // Mode 1 writes only an entry that is not there yet, mode 3 adds s.text to the comma list
        // once, and any other mode replaces the value. Only mode 3 keeps the text in the manifest
        // record, so a RemoveIni carrying it removes just that tag.
        if (s.mode == 1 && ini.ValueExists(s.section, s.entry)) break;
        if (s.mode == 3) {
          std::vector<std::string> tags = Tags(ini.ReadString(s.section, s.entry, ""));
          if (std::find(tags.begin(), tags.end(), s.text) == tags.end()) tags.push_back(s.text);
          ini.WriteString(s.section, s.entry, JoinTags(tags));
        } else {
          ini.WriteString(s.section, s.entry, s.text);
          record.clear();
        }
        if (!ini.UpdateFile()) {
          error = "Error writing to file: " + m_.ToWindows(s.path);
          break;
        }
        if (!existed) made.push_back(Line({"inifile", s.path}));
        made.push_back(Line({"ini", s.path, s.section, s.entry, record}));
        break;
      }
      case StepKind::RemoveIni: {
        if (!base::FileExists(s.path)) break;
        if (!journal.BeforeWriteFile(s.path, false)) {
          error = "Error writing to file: " + m_.ToWindows(s.path);
          break;
        }
        base::TMemIniFile ini(s.path);
        if (s.section.empty()) {  // a file this product made: gone when nothing is left in it
          if (ini.ReadSections().empty()) journal.RemoveFile(s.path);
          break;
        }
        // A tag (mode 4 or non-empty text) is taken out of the comma list, and the entry goes when
        // the list is empty; otherwise the entry is deleted. A section left empty is then erased.
        if (s.mode == 4 || !s.text.empty()) {
          std::vector<std::string> tags = Tags(ini.ReadString(s.section, s.entry, ""));
          tags.erase(std::remove(tags.begin(), tags.end(), s.text), tags.end());
          if (tags.empty())
            ini.DeleteKey(s.section, s.entry);
          else
            ini.WriteString(s.section, s.entry, JoinTags(tags));
        } else {
          ini.DeleteKey(s.section, s.entry);
        }
        if (ini.ReadSection(s.section).empty()) ini.EraseSection(s.section);
        if (!ini.UpdateFile()) error = "Error writing to file: " + m_.ToWindows(s.path);
        break;
      }
      case StepKind::RegisterProduct: {
        ProductRecord p = s.product;
        // A per-user record carries this machine's profile user and a per-machine one carries
        // none; UninstallKey uses that to pick the hive.
        p.userName = p.perMachine ? std::string() : m_.profile().userName;
        std::string record = svc.RecordPath(p.productCode, p.perMachine, p.userName);
        RegRoot root;
        unsigned view;
        std::string key = UninstallKey(p, root, view, m_);
        // The record file and the uninstall key are journaled before RegisterProduct changes them,
        // so a rollback can restore both.
        if (!folders(base::ExtractFileDir(record)) || !journal.BeforeWriteFile(record, false) ||
            !journal.SnapshotKey(reg, root, key, view) || !svc.RegisterProduct(p)) {
          error = "The product could not be registered";
          break;
        }
        std::vector<std::pair<std::string, RegValue>> dwords;
        for (const auto& [name, v] : s.dwords) dwords.emplace_back(name, RegValue::DWord(v));
        // The step's DWORD values go into the uninstall key in one write, after registration.
        if (reg.SetValues(root, key, dwords, view) != kRegOk) error = "The product could not be registered";
        break;
      }
      case StepKind::CustomAction:
        error = ScriptAction(s);
        break;
      case StepKind::UnregisterProduct: {
        auto rec = svc.FindProduct(s.product.productCode);
        // A product that is not registered leaves nothing to undo, so the step passes.
        if (!rec) break;
        std::string record = svc.RecordPath(rec->productCode, rec->perMachine, rec->userName);
        RegRoot root;
        unsigned view;
        std::string key = UninstallKey(*rec, root, view, m_);
        if (!journal.BeforeWriteFile(record, false) || !journal.SnapshotKey(reg, root, key, view) ||
            !svc.UnregisterProduct(rec->productCode, rec->perMachine, rec->userName)) {
          error = "The product could not be unregistered";
        }
        break;
      }
    }
    // The first failing step ends the run: its error is reported and everything journaled is
    // rolled back.
    if (!error.empty()) {
      Fail(error);
      return rollback(kInstallFailure);
    }
    // The step's own progress, sent once it has succeeded. Other files from its cabinet and later
    // values of its batch were reported as they were done.
    Send(kMsgProgress, "1: 2 2: " + std::to_string(ticks(s)) + " ");
    if (Cancelled()) return rollback(kInstallUserExit);
  }

  // The product's own files in the machine folder: manifest and cached package.
  std::string manifest = ManifestPath(m_, code);
  std::string cached = CachedPackagePath(m_, code);
  bool ok = true;
  // A removal deletes the manifest and the cached package. An installation or repair writes the
  // manifest and copies the package into the cache unless it is running from that cached path,
  // compared as text.
  if (removing_) {
    ok = journal.RemoveFile(manifest) && journal.RemoveFile(cached);
  } else {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    // Repair keeps what the first installation made; the new lines follow.
    for (const auto& l : manifest_)
      if (seen.insert(l).second) lines.push_back(l);
    for (const auto& l : made)
      if (seen.insert(l).second) lines.push_back(l);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    ok = folders(base::ExtractFileDir(manifest)) && journal.BeforeWriteFile(manifest, true) &&
         base::WriteFileAtomic(manifest, text);
    if (ok && base::CompareText(pkg_.path, cached) != 0)
      ok = folders(base::ExtractFileDir(cached)) && journal.BeforeWriteFile(cached, false) && CopyInto(pkg_.path, cached);
  }
  // Records that cannot be written roll back the whole installation.
  if (!ok) {
    FailFatal("The installer's records in " + m_.Root() + "/installer cannot be written");
    return rollback(kInstallFailure);
  }
  if (Cancelled()) return rollback(kInstallUserExit);
  // After Commit nothing is rolled back, so a commit action's error is only a warning.
  journal.Commit();
  // Commit custom actions: the installation is kept whatever they do.
  for (const Step* s : commitActions) {
    ActionStart(s->action);
    std::string e = ScriptAction(*s);
    if (!e.empty()) Send(kMsgWarning, e);
  }
  return kSuccess;
}

}  // namespace machine::msi
