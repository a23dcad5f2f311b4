// The media command family and the fetch of web media blocks: see
// media_family.h for the fetch's states and invariants.
#include "engine/media/media_family.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "engine/media/archive.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/script/session.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/winpath.h"

namespace engine::media {
namespace fs = std::filesystem;

namespace {

// --- state of a run ------------------------------------------------------------
// The current "Web Media Block" values and what a fetch remembers for the
// rest of the run, per session.
struct MediaState {
  std::vector<std::string> locations;
  std::string archiveFile;  // Windows form
  std::string password;
  bool resume = true;       // a partial file left by an earlier run is continued
  ProxySettings proxy;
  std::set<std::string> failedLocalCopies;  // host paths, lower case
  std::string lastCache;                    // Windows form
};

std::mutex g_stateLock;
std::unordered_map<const Session*, std::shared_ptr<MediaState>> g_states;
MediaDialogs g_dialogs;

std::shared_ptr<MediaState> StateOf(const Session& s) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  auto& p = g_states[&s];
  if (!p) p = std::make_shared<MediaState>();
  return p;
}

MediaDialogs Dialogs() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_dialogs;
}

// --- progress and workers --------------------------------------------------------
void PublishProgress(Variables& v, int position, const std::string& text) {
  v.Put("ZEKO_thMin", "0");
  v.Put("ZEKO_thMax", "100");
  v.Put("ZEKO_thProgress", std::to_string(position));
  if (text != "$IGNORE$") v.Put("ZEKO_thProgressText", text);
}

bool UserCancelled(const CommandContext& c) {
  return base::IsTrueText(c.vars.Get("ZEKO_thCancelled")) || (c.pages && c.pages->CancelRequested());
}

// Bounds what an archive may unpack: the total the archive declares must fit
// the free space of the target's file system (checked at the first progress
// call, after at most one block was written), and no more than the declared
// total may arrive.  A zip bomb stops there instead of filling the disk.
struct SpaceGuard {
  std::string folder;
  bool tripped = false;
  // Lists the archive (throws ArchiveError with the listing texts) and fills
  // the entries to extract; false when their declared size does not fit.
  bool Fits(const std::string& archive, ExtractOptions& o) {
    std::uint64_t declared = 0;
    for (const ArchiveEntry& e : ListArchive(archive, o.password)) {
      if (e.IsFolder()) continue;
      o.entries.push_back(e.path);
      declared += static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0));
    }
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) == 0 &&
        declared > static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize))
      tripped = true;
    return !tripped;
  }
  bool Allows(std::int64_t done, std::int64_t total) {
    if (total > 0 && done > total) tripped = true;
    return !tripped;
  }
};
inline constexpr const char* kNoSpaceResult = "#1005";

// The extraction progress changes its text only with a new entry or a new
// percentage; blocks in between publish nothing.
struct ProgressThrottle {
  std::string name;
  int percent = -1;
  bool Changed(const std::string& n, int p) {
    if (p == percent && n == name) return false;
    percent = p;
    name = n;
    return true;
  }
};

std::atomic<int> g_watchdogMs{kWatchdogMs};

// A worker's state, shared with it.  Publications into the run's variables
// go through Publish, under the job's lock and only while the job is not
// cancelled; a wait that gives up takes the lock once before it leaves, so a
// worker left running can never write into a run that has ended.
struct Job {
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex publishing;
  bool Publish(Variables& v, int position, const std::string& text) {
    std::lock_guard<std::mutex> lock(publishing);
    if (cancel) return false;
    PublishProgress(v, position, text);
    return true;
  }
};

// Runs work on a thread while the interpreter thread waits.  A cancel of the
// user sets job.cancel; when the worker has not ended the watchdog period
// later it is left to finish on its own (its state is shared, nothing
// dangles, it publishes nothing more) and the wait counts as done.  Returns
// whether the user cancelled.
bool RunOnWorker(const CommandContext& c, std::function<void(Job&)> work) {
  auto job = std::make_shared<Job>();
  std::chrono::steady_clock::time_point cancelledAt = std::chrono::steady_clock::now();
  if (UserCancelled(c)) job->cancel = true;  // cancelled before it began: it stops at once
  std::thread worker([job, work = std::move(work)] {
    work(*job);
    job->done = true;
  });
  const auto watchdog = std::chrono::milliseconds(g_watchdogMs.load());
  bool gaveUp = false;
  WaitForWorker(c, [&] {
    if (job->done) return true;
    if (!job->cancel && UserCancelled(c)) {
      job->cancel = true;
      cancelledAt = std::chrono::steady_clock::now();
    }
    if (job->cancel && std::chrono::steady_clock::now() - cancelledAt > watchdog) {
      gaveUp = true;
      return true;
    }
    return false;
  });
  if (gaveUp) {
    c.session.Trace("      Watchdog: the worker did not stop within " + std::to_string(watchdog.count()) +
                    " ms of the cancel; it is left to end on its own");
    { std::lock_guard<std::mutex> lock(job->publishing); }  // a publication under way ends first
    worker.detach();
  } else {
    worker.join();
  }
  // A cancel that came while the worker was ending still counts.
  return job->cancel.load() || UserCancelled(c);
}

// --- host files ------------------------------------------------------------------
std::string Host(const std::string& windowsPath) { return machine::Machine::Current().ToHost(windowsPath); }

std::string Slashed(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

void MakeWritable(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
}

// Deletes a folder's contents in three passes (a file another process
// still holds may go on a later pass).
void EmptyFolder(const fs::path& dir) {
  for (int pass = 0; pass < 3; ++pass) {
    std::error_code ec;
    bool left = false;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rm;
      MakeWritable(it->path());
      fs::remove_all(it->path(), rm);
      left = left || rm;
    }
    if (!left) return;
  }
}

void RemoveFolder(const fs::path& dir) {
  EmptyFolder(dir);
  std::error_code ec;
  fs::remove(dir, ec);
}

// A target about to be replaced: a read-only file there is made writable
// first (a rename replaces it anyway; a copy needs to open it).
void ReplaceableTarget(const fs::path& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) MakeWritable(to);
}

// Moves a file, replacing the target: one rename(2) when both share a file
// system (the folder must exist), else a copy and a removal.
bool MoveFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  std::error_code ec;
  if (errno == ENOENT && fs::exists(from, ec)) {
    fs::create_directories(to.parent_path(), ec);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
  }
  if (errno != EXDEV) return false;
  ReplaceableTarget(to);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

// The files of an extracted block, walked once, found by their relative
// path without regard to case (the exact name wins).  A file taken is gone.
class ExtractedFiles {
 public:
  explicit ExtractedFiles(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) continue;
      const std::string rel = it->path().lexically_relative(root).generic_string();
      files_.push_back(it->path());
      exact_.emplace(rel, files_.size() - 1);
      folded_.emplace(base::LowerCase(rel), files_.size() - 1);
    }
    taken_.assign(files_.size(), false);
  }
  // rel: the slash-separated entry path.
  const fs::path* Take(const std::string& rel) {
    std::size_t i = files_.size();
    if (auto e = exact_.find(rel); e != exact_.end() && !taken_[e->second]) i = e->second;
    auto [first, last] = folded_.equal_range(base::LowerCase(rel));
    for (auto f = first; i == files_.size() && f != last; ++f)
      if (!taken_[f->second]) i = f->second;
    if (i == files_.size()) return nullptr;
    taken_[i] = true;
    return &files_[i];
  }

 private:
  std::vector<fs::path> files_;
  std::vector<bool> taken_;
  std::unordered_map<std::string, std::size_t> exact_;
  std::unordered_multimap<std::string, std::size_t> folded_;
};


// The entry of `rel` (slash-separated) under base, matching each name
// without regard to case when the exact one is missing.
fs::path ResolveNoCase(const fs::path& base, const std::string& rel) {
  fs::path cur = base;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    const std::string name = rel.substr(i, j - i);
    i = j + 1;
    if (name.empty()) continue;
    std::error_code ec;
    fs::path exact = cur / name;
    if (!fs::exists(exact, ec)) {
      for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec))
        if (base::SameText(it->path().filename().string(), name)) {
          exact = it->path();
          break;
        }
    }
    cur = exact;
  }
  return cur;
}

std::string ArchiveError(const std::exception& e) { return e.what(); }

std::vector<std::string> SplitLocations(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    std::string line = base::Trim(text.substr(i, j - i));
    if (!line.empty()) out.push_back(line);
    i = j + 1;
  }
  return out;
}

// The completion marker's name: the product's cache subfolder.
std::string MarkerName(const std::string& cacheWindows) {
  return machine::ExtractFileName(machine::ExcludeTrailingBackslash(cacheWindows));
}

std::string MediaCacheFolder(const CommandContext& c) {
  std::string cache = c.vars.Get("ENGINECACHE");
  if (cache.empty()) cache = c.vars.Get("DATADIR");
  return machine::IncludeTrailingBackslash(cache);
}

// The extraction folder of this process: "zeko<pid>" in the temporary
// folder when that shares the cache's file system (placement is then a
// rename per file, or one for the whole block), else in the cache itself.
std::string TempExtractionFolder(const std::string& cacheHost) {
  const std::string name = "zeko" + std::to_string(::getpid());
  const std::string tempRoot = Host(machine::Machine::Current().TempPath());
  struct stat t {}, c {};
  if (!tempRoot.empty() && ::stat(tempRoot.c_str(), &t) == 0 && ::stat(cacheHost.c_str(), &c) == 0 && t.st_dev != c.st_dev)
    return (fs::path(cacheHost) / name).string() + "/";
  return Host(machine::Machine::Current().TempPath() + name + "\\");
}

// COPYWEBLOCK: a copy of a fetched archive (or of the self-extractor) in the
// named folder, when that folder has a drive and the sizes differ.
void CopyToWebBlockFolder(const std::string& folder, const std::string& hostFile) {
  if (folder.size() < 2 || folder[1] != ':') return;
  const std::string targetHost = Host(machine::IncludeTrailingBackslash(folder));
  if (targetHost.empty()) return;
  const fs::path target = fs::path(targetHost) / fs::path(hostFile).filename();
  std::error_code ec;
  if (fs::exists(target, ec) && fs::file_size(target, ec) == fs::file_size(hostFile, ec)) return;
  fs::create_directories(targetHost, ec);
  fs::copy_file(hostFile, target, fs::copy_options::overwrite_existing, ec);
}

// --- dialogs ---------------------------------------------------------------------
ExtractionRetry AskRetryExtraction(const CommandContext& c, int* automatic) {
  if (c.session.silent) return ExtractionRetry::kCancel;
  const MediaDialogs d = Dialogs();
  if (d.retryExtraction) {
    DialogAnswer a;
    const ExtractionRetry r = d.retryExtraction(&a);
    if (a.timedOut && ++*automatic > kAutomaticRetries) return ExtractionRetry::kCancel;
    return r;
  }
  const int r = machine::ShowMessageBox(
      "Retry Extraction?",
      "Extraction of installation data downloaded from the web has failed. What would you like to do?\r\r"
      "Yes: Download a fresh copy of the installation data.\r"
      "No: Try to extract the existing download data again.\r\r"
      "If you choose Cancel, setup will exit. Your existing download data will be preserved.",
      machine::MB_YESNOCANCEL | machine::MB_ICONQUESTION);
  if (r == machine::IDYES) return ExtractionRetry::kFreshCopy;
  if (r == machine::IDNO) return ExtractionRetry::kExtractAgain;
  return ExtractionRetry::kCancel;
}

bool AskRetryDownload(const CommandContext& c, ProxySettings& proxy) {
  if (c.session.silent) return false;
  const MediaDialogs d = Dialogs();
  if (d.retryDownload) return d.retryDownload(proxy);
  return machine::ShowMessageBox("Retry Download?",
                                 "Downloading of installation data from the web has failed. Would you like to try "
                                 "again?\r\rIf you choose No, setup will exit. However, you will be able to resume "
                                 "your download from where it left off when you re-run setup.",
                                 machine::MB_YESNO | machine::MB_ICONQUESTION) == machine::IDYES;
}

// --- commands --------------------------------------------------------------------
std::string SingleBackslashes(std::string s) { return base::ReplaceAll(s, "\\\\", "\\"); }

void RunExtract7ZipArchive(CommandContext& c) {
  const std::string archive = SingleBackslashes(c.Expanded(1));
  const std::string target = SingleBackslashes(c.Expanded(2));
  const std::string var = c.Param(3);
  ExtractOptions o;
  o.password = c.Expanded(4);
  o.overwriteAll = base::IsTrueText(c.Expanded(5));
  o.withFolders = !base::IsTrueText(c.Expanded(6));
  const std::string hostArchive = Host(archive), hostTarget = Host(target);
  auto result = std::make_shared<std::string>();
  Variables* vars = &c.vars;
  RunOnWorker(c, [=](Job& job) {
    ExtractOptions opts = o;
    SpaceGuard guard{hostTarget};
    ProgressThrottle last;
    opts.progress = [vars, &job, &guard, &last](const std::string& name, std::int64_t done, std::int64_t total) {
      if (job.cancel || !guard.Allows(done, total)) return false;
      const int p = ExtractionPercent(done, total);
      if (last.Changed(name, p)) return job.Publish(*vars, p, machine::ExtractFileName(name) + ", " + std::to_string(p) + kPercentComplete);
      return !job.cancel;
    };
    try {
      if (hostArchive.empty() || hostTarget.empty()) throw std::runtime_error(ListErrorText(1001));
      std::error_code ec;
      fs::create_directories(hostTarget, ec);
      if (!guard.Fits(hostArchive, opts)) {
        *result = kNoSpaceResult;
        return;
      }
      if (opts.entries.empty()) {  // nothing but folders
        *result = "SUCCESS";
        return;
      }
      ExtractArchive(hostArchive, hostTarget, opts);
      *result = "SUCCESS";
    } catch (const std::exception& e) {
      *result = guard.tripped ? kNoSpaceResult : ArchiveError(e);
    }
  });
  if (!var.empty()) c.SetResult(var, *result);
}

void RunWebMediaBlock(CommandContext& c) {
  auto st = StateOf(c.session);
  const std::string name = c.Expanded(1);
  st->locations = SplitLocations(base::ReplaceAll(c.Expanded(2), "$NEWLINE$", "\r\n"));
  st->archiveFile = c.session.dataFolder + name + ".7zip";
  st->password = c.script.WebPassword(name);
}

// --- the fetch ---------------------------------------------------------------------
void Trace(const CommandContext& c, const std::string& line) { c.session.Trace("      " + line); }

// Downloads the current archive; throws the download error when the user
// (or an unattended run) gives up.
void Download(CommandContext& c, MediaState& st, const std::string& blockName, const std::string& archiveHost) {
  Variables* vars = &c.vars;
  const std::string prefix = std::string(kDownloadingWebMedia) + blockName + "\r\n";
  for (;;) {
    for (const std::string& u : st.locations) Trace(c, "Download " + RedactUrl(u));
    auto outcome = std::make_shared<DownloadOutcome>();
    const auto locations = st.locations;
    DownloadOptions o;
    o.resume = st.resume;
    o.proxy = st.proxy;
    const bool cancelled = RunOnWorker(c, [=](Job& job) {
      DownloadOptions opts = o;
      opts.cancel = &job.cancel;
      opts.progress = [vars, prefix, &job](int p, const std::string& text) { return job.Publish(*vars, p, prefix + text); };
      *outcome = DownloadLocations(locations, archiveHost, opts);
    });
    Trace(c, outcome->ok ? "Download complete" : "Download failed: " + outcome->error);
    if (outcome->ok && !cancelled) return;
    if (cancelled || outcome->cancelled) throw std::runtime_error(kDownloadFailed);
    if (!AskRetryDownload(c, st.proxy)) throw std::runtime_error(kDownloadFailed);
  }
}

struct ExtractResult {
  bool ok = false;
  bool cannotOpen = false;
  std::string error;
};

void FetchOffline(CommandContext& c, const std::string& cache, const fs::path& blockHost) {
  std::error_code ec;
  fs::create_directories(blockHost, ec);
  const std::string dataDir = machine::IncludeTrailingBackslash(c.vars.Get("DATADIR").empty() ? cache : c.vars.Get("DATADIR"));
  std::string source = Host(c.session.dataFolder);
  if (!fs::is_directory(ResolveNoCase(source, "offline"), ec)) source = fs::path(source).parent_path().parent_path().string();
  const std::string offlineTarget = Host(dataDir + "offline\\");
  const std::string mergeTarget = Host(dataDir);
  Variables* vars = &c.vars;
  auto ok = std::make_shared<bool>(false);
  const bool cancelled = RunOnWorker(c, [=](Job& job) {
    *ok = CopyOfflineMedia(
        source, offlineTarget, mergeTarget, [vars, &job](int p, const std::string& t) {
          job.Publish(*vars, p, t);  // nothing reaches the variables once cancelled
        },
        [&job] { return job.cancel.load(); });
  });
  if (cancelled || !*ok) {
    RemoveFolder(blockHost);
    throw std::runtime_error(kCopyFailed);
  }
  const std::string sfx = c.vars.Get("SFXPATH") + c.vars.Get("SFXFILE");
  if (!c.vars.Get("SFXFILE").empty()) {
    const std::string h = Host(sfx);
    if (!h.empty() && fs::exists(h, ec)) CopyToWebBlockFolder(c.vars.Get("COPYWEBLOCK"), h);
  }
}

void Relocate(const std::string& oldCache, const std::string& newCache) {
  const std::string from = Host(oldCache), to = Host(newCache);
  std::error_code ec;
  if (from.empty() || to.empty() || !fs::is_directory(from, ec)) return;
  fs::create_directories(to, ec);
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory()) continue;
    const fs::path target = fs::path(to) / it->path().filename();
    std::error_code mv;
    fs::rename(it->path(), target, mv);
    if (mv) {
      fs::copy(it->path(), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, mv);
      if (!mv) fs::remove_all(it->path(), mv);
    }
  }
}

}  // namespace

// --- public ------------------------------------------------------------------------
void SetWatchdogMs(int ms) { g_watchdogMs = ms > 0 ? ms : kWatchdogMs; }

void SetMediaDialogs(MediaDialogs dialogs) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_dialogs = std::move(dialogs);
}

int ExtractionPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return done > 0 ? 100 : 0;
  const std::int64_t p = done * 100 / total + 1;
  return static_cast<int>(std::clamp<std::int64_t>(p, 0, 100));
}

bool IsSafeRelativePath(const std::string& windowsPath) {
  const std::string p = Slashed(windowsPath);
  if (p.empty()) return true;
  if (p[0] == '/') return false;
  if (p.find(':') != std::string::npos) return false;  // drive letters, streams
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    const std::string name = base::Trim(p.substr(i, j - i));
    if (name == ".." || name == ".") return false;
    if (name.empty() && j != p.size()) return false;  // "a//b"
    i = j + 1;
  }
  return true;
}

bool CommandNeedsPayload(const Script& script, const std::string& name) {
  static const char* kNames[] = {"Install Files", "Install Assembly", "Install ODBC Driver", "Install Service"};
  for (const char* n : kNames)
    if (base::SameText(name, n)) return true;
  return script.IsPluginCommand(name);
}

bool PlaceBlock(const std::string& tempBlock, const std::string& cache, const std::string& blockName,
                const std::vector<std::string>& mediaFiles, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!IsSafeRelativePath(blockName) || blockName.empty()) return fail("unsafe block name: " + blockName);
  // Every row is checked before anything moves, so an unsafe table leaves
  // the extracted block untouched.
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i + 2 < mediaFiles.size(); i += 3) {
    if (!base::SameText(mediaFiles[i], blockName)) continue;
    if (mediaFiles[i + 1].empty() || !IsSafeRelativePath(mediaFiles[i + 1]))
      return fail("unsafe entry path: " + mediaFiles[i + 1]);
    if (!IsSafeRelativePath(mediaFiles[i + 2])) return fail("unsafe destination: " + mediaFiles[i + 2]);
    rows.push_back(i);
  }
  ExtractedFiles files(tempBlock);
  std::unordered_map<std::string, fs::path> folders;  // lower-cased destination -> its folder, created
  std::unordered_map<std::string, fs::path> moved;    // lower-cased entry -> where it went
  for (const std::size_t i : rows) {
    const std::string entry = Slashed(mediaFiles[i + 1]);
    const std::string key = base::LowerCase(entry);
    const std::string dest = Slashed(mediaFiles[i + 2]);
    auto folder = folders.find(base::LowerCase(dest));
    if (folder == folders.end()) {
      fs::path f = ResolveNoCase(cache, dest);
      std::error_code ec;
      fs::create_directories(f, ec);
      folder = folders.emplace(base::LowerCase(dest), std::move(f)).first;
    }
    if (const fs::path* src = files.Take(entry)) {
      const fs::path target = folder->second / src->filename();
      if (!MoveFile(*src, target)) return fail("cannot move " + mediaFiles[i + 1]);
      moved[key] = target;
      continue;
    }
    // An entry listed again is copied from where its first row put it.
    auto it = moved.find(key);
    if (it == moved.end()) return fail("not in the archive: " + mediaFiles[i + 1]);
    const fs::path target = folder->second / it->second.filename();
    std::error_code ec;
    if (fs::equivalent(it->second, target, ec)) continue;
    ReplaceableTarget(target);
    fs::copy_file(it->second, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy back " + mediaFiles[i + 1]);
  }
  // The rest keeps its place below the block's folder: in one rename when
  // that folder is missing or empty, else file by file.
  const fs::path restTarget = ResolveNoCase(cache, Slashed(blockName));
  std::error_code ec;
  if (!fs::is_directory(tempBlock, ec)) return true;
  fs::create_directories(restTarget.parent_path(), ec);
  if (::rename(tempBlock.c_str(), restTarget.c_str()) == 0) return true;
  for (fs::recursive_directory_iterator it(tempBlock, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(tempBlock);
    if (it->is_directory()) {
      fs::create_directories(restTarget / rel, ec);
      continue;
    }
    if (!MoveFile(it->path(), restTarget / rel)) return fail("cannot move " + rel.string());
  }
  return !ec || fail("cannot read the extracted block");
}

bool CopyOfflineMedia(const std::string& sourceData, const std::string& offlineTarget, const std::string& mergeTarget,
                      const std::function<void(int, const std::string&)>& progress,
                      const std::function<bool()>& cancelled) {
  progress(0, "$IGNORE$");
  struct Item {
    fs::path source, target;
  };
  std::vector<Item> items;
  const std::pair<const char*, fs::path> groups[] = {{"offline", fs::path(offlineTarget)}, {"mergemod", fs::path(mergeTarget)}};
  for (const auto& [name, base] : groups) {
    const fs::path dir = ResolveNoCase(sourceData, name);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) items.push_back({it->path(), base / fs::relative(it->path(), dir, ec)});
  }
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int percent = static_cast<int>(std::min<std::size_t>(i * 100 / n + 1, 100));
    progress(percent, "$IGNORE$");
    progress(percent, items[i].source.filename().string() + ", " + std::to_string(percent) + kPercentComplete);
    if (cancelled()) return false;
    std::error_code ec;
    fs::create_directories(items[i].target.parent_path(), ec);
    if (!fs::exists(items[i].target, ec)) {
      fs::rename(items[i].source, items[i].target, ec);
      if (ec) fs::copy_file(items[i].source, items[i].target, fs::copy_options::skip_existing, ec);
    }
    if (!fs::exists(items[i].target, ec)) return false;
  }
  return true;
}

void FetchMediaBlock(CommandContext& c, const std::string& block) {
  auto st = StateOf(c.session);
  const std::string blockName = machine::ExcludeTrailingBackslash(block);
  if (blockName.empty() || !IsSafeRelativePath(blockName)) throw std::runtime_error(kExtractionFailed);
  int automatic = 0;
  for (;;) {  // a fresh copy starts over here
    const std::string cache = MediaCacheFolder(c);
    if (!st->lastCache.empty() && !base::SameText(st->lastCache, cache)) Relocate(st->lastCache, cache);
    st->lastCache = cache;
    if (base::IsTrueText(c.vars.Get("REMOVE"))) return;
    const std::string cacheHost = Host(cache);
    if (cacheHost.empty()) throw std::runtime_error(kExtractionFailed);
    // The offline block is the cache's "offline" folder, whatever case the
    // script gives it.
    const bool offline = base::SameText(blockName, "OFFLINE");
    const fs::path blockHost = ResolveNoCase(cacheHost, offline ? "offline" : Slashed(blockName));
    const fs::path marker = blockHost / MarkerName(cache);
    std::error_code ec;
    if (fs::is_directory(blockHost, ec)) {
      if (fs::exists(marker, ec)) return;
      EmptyFolder(blockHost);
    }
    if (offline) {
      FetchOffline(c, cache, blockHost);
      std::ofstream{marker};
      return;
    }

    // The archive: a copy beside the setup, else a download.
    if (st->archiveFile.empty()) throw std::runtime_error(kDownloadFailed);
    std::string localFolder = c.vars.Get("SFXPATH");
    if (localFolder.empty()) localFolder = c.vars.Get("EXEDIR");
    const std::string archiveName = machine::ExtractFileName(st->archiveFile);
    const std::string localHost = Host(machine::IncludeTrailingBackslash(localFolder) + archiveName);
    const std::string archiveHost = Host(st->archiveFile);
    const bool local = !localHost.empty() && fs::is_regular_file(localHost, ec) &&
                       !st->failedLocalCopies.count(base::LowerCase(localHost));
    const std::string source = local ? localHost : archiveHost;
    if (!local) Download(c, *st, blockName, archiveHost);

    // Extraction into a folder of this process, emptied first.
    const std::string archiveBlock = base::ChangeFileExt(archiveName, "");
    fs::create_directories(cacheHost, ec);
    const std::string temp = TempExtractionFolder(cacheHost);
    Variables* vars = &c.vars;
    const std::string password = st->password;
    const std::vector<std::string> mediaFiles = c.script.mediaFiles.Items();
    const std::string prefix = std::string(kExtractingWebMedia) + blockName + "\r\n";
    int attempts = 0;
    bool startOver = false;
    while (!startOver) {
      fs::create_directories(blockHost, ec);
      RemoveFolder(temp);
      fs::create_directories(temp, ec);
      auto result = std::make_shared<ExtractResult>();
      const std::string copyWebBlock = c.vars.Get("COPYWEBLOCK");
      const bool cancelled = RunOnWorker(c, [=](Job& job) {
        ExtractOptions o;
        o.overwriteAll = true;
        o.password = password;
        SpaceGuard guard{temp};
        ProgressThrottle last;
        o.progress = [vars, prefix, &job, &guard, &last](const std::string& name, std::int64_t done, std::int64_t total) {
          if (job.cancel || !guard.Allows(done, total)) return false;
          const int p = ExtractionPercent(done, total);
          if (last.Changed(name, p))
            return job.Publish(*vars, p, prefix + machine::ExtractFileName(name) + ", " + std::to_string(p) + kPercentComplete);
          return !job.cancel;
        };
        try {
          std::error_code e2;
          fs::create_directories(cacheHost, e2);
          if (!guard.Fits(source, o)) {
            result->error = "the archive does not fit the free disk space";
            return;
          }
          if (!o.entries.empty()) ExtractArchive(source, temp, o);
        } catch (const engine::media::ArchiveError& e) {
          result->error = guard.tripped ? std::string("the archive does not fit the free disk space") : e.what();
          result->cannotOpen = !guard.tripped && e.code() == 1003;
          return;
        } catch (const std::exception& e) {
          result->error = e.what();
          return;
        }
        if (job.cancel) return;
        CopyToWebBlockFolder(copyWebBlock, source);
        // A downloaded archive is not needed once extracted.  Removing a
        // large file (its cached pages freed, its extents released) takes a
        // while, so it runs beside the placement; both end here.
        std::thread remover;
        if (!local)
          remover = std::thread([source] {
            std::error_code e3;
            fs::remove(source, e3);
          });
        const bool placed =
            PlaceBlock((fs::path(temp) / archiveBlock).string(), cacheHost, archiveBlock, mediaFiles, &result->error);
        if (remover.joinable()) remover.join();
        if (!placed) return;
        result->ok = true;
      });
      RemoveFolder(temp);  // this process's own: nothing in it is needed any more
      if (result->ok && !cancelled) {
        fs::create_directories(blockHost, ec);
        std::ofstream{marker};
        Trace(c, "Media block " + blockName + " in place");
        return;
      }
      Trace(c, "Extraction failed: " + result->error);
      RemoveFolder(blockHost);
      if (cancelled) throw std::runtime_error(kExtractionFailed);
      if (result->cannotOpen && ++attempts < kExtractionAttempts) continue;
      switch (AskRetryExtraction(c, &automatic)) {
        case ExtractionRetry::kFreshCopy:
          if (local) st->failedLocalCopies.insert(base::LowerCase(localHost));
          else fs::remove(archiveHost, ec);
          st->resume = false;
          startOver = true;
          break;
        case ExtractionRetry::kExtractAgain:
          attempts = 0;
          break;
        case ExtractionRetry::kCancel:
          throw std::runtime_error(kExtractionFailed);
      }
    }
  }
}

void RunMediaCommand(CommandContext& c) {
  if (c.name == "Extract 7Zip Archive") return RunExtract7ZipArchive(c);
  if (c.name == "Web Media Block") return RunWebMediaBlock(c);
  throw ScriptError(ErrorId::kNotBuilt, c.name);
}

void InstallMedia(Interpreter& interpreter, Session& session) {
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_states[&session] = std::make_shared<MediaState>();
  }
  interpreter.SetFamilyRunner(Family::kMedia, &RunMediaCommand);
  interpreter.SetPayloadFetch([](CommandContext& c, const std::string& block) {
    if (CommandNeedsPayload(c.script, c.name)) FetchMediaBlock(c, block);
  });
}

}  // namespace engine::media
