// The background file search of "Find All Files": TFindAllFilesThread walks
// a folder on a worker thread while the interpreter waits.
//
// The walk of one folder: advance the cycling counter ((n + 1) mod 101) and
// publish it as the progress position; for every subfolder (in name order,
// any case), first the same search inside it (when subfolders are searched),
// then the subfolder itself (when folders are listed); then every entry
// that is not a folder and matches the mask (any case), published as the
// progress text.  Links are never followed (an entry that is a link counts
// as a file), so a link back up the tree cannot loop.  A stop request ends
// the walk with the paths found so far.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine {

struct CommandContext;
class Variables;

// Case-insensitive match of a file name against a mask of * and ?; "*.*"
// and "*" match every name.
bool MatchFileMask(std::string_view name, std::string_view mask);

// The paths joined by "|": a path holding a blank, a control character, a
// double quote or "|" is enclosed in double quotes, inner quotes doubled.
std::string JoinDelimited(const std::vector<std::string>& paths);

struct FindRequest {
  std::string windowsFolder;  // with trailing backslash: the results' prefix
  std::string hostFolder;     // the same folder on the host
  std::string mask;
  bool recurse = false;
  bool folders = false;
};

// The walk itself (synchronous).  `progress` may be empty.
struct FindProgress {
  virtual ~FindProgress() = default;
  virtual void Position(int counter) = 0;
  virtual void Text(const std::string& path) = 0;
};
std::vector<std::string> FindAllFiles(const FindRequest& r, const std::atomic<bool>& stop, FindProgress* progress);

class TFindAllFilesThread {
 public:
  TFindAllFilesThread(FindRequest request, FindProgress* progress);
  ~TFindAllFilesThread();  // terminates and joins
  TFindAllFilesThread(const TFindAllFilesThread&) = delete;
  TFindAllFilesThread& operator=(const TFindAllFilesThread&) = delete;

  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void Terminate() { stop_.store(true, std::memory_order_release); }
  void WaitFor();
  // Valid once finished.
  const std::vector<std::string>& Found() const { return found_; }

 private:
  FindRequest request_;
  FindProgress* progress_;
  std::atomic<bool> stop_{false}, finished_{false};
  std::vector<std::string> found_;
  std::thread thread_;
};

// "Find All Files": 1 folder and mask; 2 truth: search subfolders; 3 truth:
// list folders too; 4 result variable.  Runs the search on a worker thread
// while the interpreter waits (a silent run joins it); a confirmed Cancel
// stops it with the paths found so far.
void RunFindAllFiles(CommandContext& c);

}  // namespace engine
