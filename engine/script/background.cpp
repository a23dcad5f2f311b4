// The background file search: see background.h.
#include "engine/script/background.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/script/commands.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/winpath.h"

namespace engine {
namespace {

// One folder entry as the walk needs it. The folder flag decides which of the two passes in
// Walk::Search handles the entry.
struct Entry {
  std::string name;
  std::string key;  // upper-cased name: the order of the walk
  bool folder;
};

// The entries of a folder (without "." and ".."), in name order, any case.
std::vector<Entry> ReadFolder(const std::string& host) {
  std::vector<Entry> out;
  DIR* d = ::opendir(host.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Only the exact names "." and ".." are dropped. Other names that begin with a dot, such as
    // ".cache", are kept and searched like any other entry.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    // An entry of type DT_LNK is never DT_DIR, so a link to a folder counts as a file here and is
    // never entered.
    bool folder = e->d_type == DT_DIR;
    // Some file systems report no type. For those, lstat decides: it does not follow links, and a
    // failing lstat leaves the entry counted as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      folder = ::lstat((host + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(Entry{n, base::UpperCase(n), folder});
  }
  ::closedir(d);
  // Sorting on the upper-cased key makes "b.txt" and "B.TXT" sort next to each other and "a" come
  // before "B", whatever the byte order of the case.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return out;
}

// Binds references to the request's mask, the caller's stop flag and the caller's result vector,
// so it must not outlive them. FindAllFiles keeps it on its own stack for the whole walk.
struct Walk {
  const std::string& mask;
  bool recurse, folders;
  const std::atomic<bool>& stop;
  FindProgress* progress;
  std::vector<std::string>& found;
  int counter = 0;

  void Search(const std::string& windows, const std::string& host) {
    if (stop.load(std::memory_order_relaxed)) return;
    // The counter cycles through 0 to 100 and advances once per folder. Starting at 0, the first
    // folder publishes 1, the 100th publishes 100, and the 101st wraps to 0.
    counter = (counter + 1) % 101;
    if (progress) progress->Position(counter);
    // The folder is read once and the list serves both passes, so entries created during the walk
    // are not seen in this folder.
    const std::vector<Entry> entries = ReadFolder(host);
    for (const Entry& e : entries) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (!e.folder) continue;
      if (recurse) Search(windows + e.name + "\\", host + "/" + e.name);
      if (folders) found.push_back(windows + e.name);
    }
    // The second pass runs only after every subfolder is done, so the files of a folder follow all
    // results from below it. The mask is tested against the bare name only.
    for (const Entry& e : entries) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (e.folder || !MatchFileMask(e.name, mask)) continue;
      found.push_back(windows + e.name);
      if (progress) progress->Text(found.back());
    }
  }
};

// Publishes the walk's progress into the run's variables. It is called on the worker thread while
// the interpreter sits in its wait loop.
class VariableProgress : public FindProgress {
 public:
  explicit VariableProgress(Variables& vars) : vars_(vars) {}
  void Position(int counter) override {
    // Minimum and maximum are written on every call, so a reader of the three values always sees
    // the 0 to 100 range that the cycling counter uses.
    vars_.Put("ZEKO_thMin", "0");
    vars_.Put("ZEKO_thMax", "100");
    vars_.Put("ZEKO_thProgress", base::IntToStr(counter));
  }
  void Text(const std::string& path) override { vars_.Put("ZEKO_thProgressText", path); }

 private:
  Variables& vars_;
};

}  // namespace

// Greedy wildcard match with one backtrack point: the last star seen. An empty mask matches only
// an empty name, and a mask of stars alone matches every name.
bool MatchFileMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  const std::string n = base::UpperCase(name), m = base::UpperCase(mask);
  std::size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  while (i < n.size()) {
    if (j < m.size() && (m[j] == '?' || m[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < m.size() && m[j] == '*') {
      // Records where the star stood and at which name position it began matching nothing. A later
      // mismatch resumes just after the star, with the star swallowing one more character. For
      // "REPORT.TXT" against "*.TXT", the star grows until the name reaches ".".
      star = j++;
      mark = i;
    } else if (star != std::string::npos) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < m.size() && m[j] == '*') ++j;
  return j == m.size();
}

// Joins the paths with "|" and quotes a path only when needed. For example, {"a b", "c"} gives
// "\"a b\"|c", and say"x becomes "say""x" in quotes.
std::string JoinDelimited(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (k) out += '|';
    const std::string& p = paths[k];
    const bool quote = std::any_of(p.begin(), p.end(), [](char ch) {
      // The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, from comparing as
      // negative and forcing quotes.
      const auto u = static_cast<unsigned char>(ch);
      return u <= ' ' || ch == '"' || ch == '|' || u == 0x7F;
    });
    if (!quote) {
      out += p;
      continue;
    }
    out += '"';
    for (char ch : p) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out;
}

// Normalises both folders before walking. The Windows prefix gets a trailing backslash unless it
// is empty. Host trailing slashes are stripped down to a single "/", so "/data//" becomes "/data"
// and "/" stays "/". An empty host folder yields no results.
std::vector<std::string> FindAllFiles(const FindRequest& r, const std::atomic<bool>& stop, FindProgress* progress) {
  std::vector<std::string> found;
  std::string windows = r.windowsFolder;
  if (!windows.empty() && windows.back() != '\\') windows += '\\';
  std::string host = r.hostFolder;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  Walk w{r.mask, r.recurse, r.folders, stop, progress, found};
  if (!host.empty()) w.Search(windows, host);
  return found;
}

// The thread starts in the constructor body, after every member has been constructed. The lambda
// captures this, which is why the class cannot be copied.
TFindAllFilesThread::TFindAllFilesThread(FindRequest request, FindProgress* progress)
    : request_(std::move(request)), progress_(progress) {
  thread_ = std::thread([this] {
    // found_ is written before finished_ is stored with release. The acquire load in Finished
    // therefore makes the complete list visible to the waiting thread.
    found_ = FindAllFiles(request_, stop_, progress_);
    finished_.store(true, std::memory_order_release);
  });
}

// Stops and joins before the members go away, so the worker never writes into a destroyed object.
TFindAllFilesThread::~TFindAllFilesThread() {
  Terminate();
  WaitFor();
}

void TFindAllFilesThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// The expanded parameter is split into folder and mask. "C:\Data\*.log" gives "C:\Data\" and
// "*.log". A bare folder such as "C:\Data\" gets the mask "*.*".
void RunFindAllFiles(CommandContext& c) {
  const std::string pattern = c.ExpandedPath(1);
  FindRequest r;
  r.windowsFolder = machine::ExtractFilePath(pattern);
  r.mask = machine::ExtractFileName(pattern);
  if (r.mask.empty()) r.mask = "*.*";
  r.recurse = base::IsTrueText(c.Param(2));
  r.folders = base::IsTrueText(c.Param(3));
  // An empty Windows folder, or one that ToHost maps to an empty path, leaves the host folder
  // empty. The search then finds nothing and the result is an empty string.
  r.hostFolder = r.windowsFolder.empty() ? std::string() : machine::Machine::Current().ToHost(r.windowsFolder);
  // Declared before the thread's block, so the progress sink outlives the worker that calls it.
  VariableProgress progress(c.vars);
  std::vector<std::string> found;
  {
    TFindAllFilesThread thread(std::move(r), &progress);
    // A silent run just joins. No window messages are pumped while it waits.
    if (c.session.silent) {
      thread.WaitFor();
    } else {
      PageBusy busy(c.pages);
      WaitForWorker(c, [&] {
        // Terminate only raises the stop flag. The loop keeps polling until the worker notices it
        // and marks itself finished with the paths found so far.
        if (c.pages && c.pages->CancelRequested()) thread.Terminate();
        return thread.Finished();
      });
      thread.WaitFor();
    }
    // The list is copied out before the thread object is destroyed at the end of the block.
    found = thread.Found();
  }
  c.SetResult(c.Param(4), JoinDelimited(found));
}

}  // namespace engine
