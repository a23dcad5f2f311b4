// The media command family: "Extract 7Zip Archive", "Web Media Block", and
// the fetch of a web media block that runs before every command needing
// payload in web mode (media mode 2).
//
// A fetch (FetchMediaBlock) walks these states:
//
//   relocate cache -> REMOVE? done -> marker present? done
//     -> "OFFLINE\"?  offline copy ------------------------------+
//     -> local copy beside the setup, else download (retry dialog) |
//     -> extract into this process's temporary folder            |
//          cannot open: again, at most 10 times                  |
//          other failure: retry-extraction dialog                |
//            fresh copy -> start over without resume             |
//            extract again -> extract                            |
//            cancel -> extraction error                          |
//     -> place by the media file table, move the rest            |
//     -> completion marker  <------------------------------------+
//
// Invariants:
//  1. Nothing is written outside the media cache folder: a media file table
//     entry or destination with "..", an absolute path or a drive letter
//     fails the placement, and the archive library refuses unsafe entries.
//  2. A block counts as fetched only once its completion marker exists, and
//     the marker is written only after every file is in place.
//  3. Workers stop cooperatively: cancel reaches libcurl's transfer callback
//     and the archive library's progress callback; a watchdog of 15 s gives
//     up waiting for a worker that does not stop (the wait counts as done,
//     the run goes on as cancelled), but no thread is killed: the worker
//     ends on its own and publishes nothing more into the run.
//  4. Unattended runs end: without a user interface every retry dialog
//     counts as giving up, and dialogs answered by their timer are followed
//     at most kAutomaticRetries times per fetch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/media/download.h"
#include "engine/script/commands.h"

namespace engine {
class Interpreter;
struct Session;
}  // namespace engine

namespace engine::media {

inline constexpr int kAutomaticRetries = 3;
inline constexpr int kWatchdogMs = 15000;
inline constexpr int kExtractionAttempts = 10;

// Default texts (the language file may replace them).
inline constexpr const char* kExtractingWebMedia = "Extracting Web Media: ";
inline constexpr const char* kDownloadingWebMedia = "Downloading Web Media: ";
inline constexpr const char* kPercentComplete = "% complete";
inline constexpr const char* kCopyFailed = "Unable to copy installation data to local folders";
inline constexpr const char* kDownloadFailed = "Unable to download installation data from the web";
inline constexpr const char* kExtractionFailed = "Unable to extract installation data downloaded from the web";

// The answers of the retry dialogs.
enum class ExtractionRetry { kCancel, kFreshCopy, kExtractAgain };
struct DialogAnswer {
  bool timedOut = false;  // the dialog's timer answered, not a person
};

// The retry dialogs.  The wizard-page layer sets them; without them a run
// with a user interface shows message boxes, and a silent run gives up.
struct MediaDialogs {
  // "Retry Extraction?": the choice, and whether its timer gave it.
  std::function<ExtractionRetry(DialogAnswer* answer)> retryExtraction;
  // "Retry Download?" with the proxy fields: true (Yes) with the new
  // settings, false (No).
  std::function<bool(ProxySettings& proxy)> retryDownload;
};
void SetMediaDialogs(MediaDialogs dialogs);

// The watchdog period after a cancel (kWatchdogMs; tests shorten it; 0
// restores the default).
void SetWatchdogMs(int ms);

// Installs the media runner and the payload fetch on an interpreter.
void InstallMedia(Interpreter& interpreter, Session& session);

// The media family's runner.
void RunMediaCommand(CommandContext& c);

// Fetches the media block `block` (as a command carries it: "name\") in web
// mode; throws std::runtime_error with the localized failure text.  The
// installer calls it with "OFFLINE\" before it applies the changes.
void FetchMediaBlock(CommandContext& c, const std::string& block);

// Whether a command fetches its block first in web mode.
bool CommandNeedsPayload(const Script& script, const std::string& name);

// Places an extracted block: tempBlock is the extracted top folder of the
// block (host path), cache the media cache folder (host path).  Every
// triple (block, entry path, destination folder) of mediaFiles whose block
// equals blockName (any case) moves tempBlock/entry to cache/destination/
// <entry's file name>; an entry listed again is copied back from where it
// went.  Then everything left under tempBlock moves to cache/blockName.
// False with a reason when an entry or destination is unsafe or a move fails.
bool PlaceBlock(const std::string& tempBlock, const std::string& cache, const std::string& blockName,
                const std::vector<std::string>& mediaFiles, std::string* error);

// A relative path of the media file table that stays below its base: no
// "..", no absolute path, no drive letter, no empty name in the middle.
bool IsSafeRelativePath(const std::string& windowsPath);

// The extraction progress: percent = done * 100 / total + 1, at most 100;
// a total of 0 gives 100 once something was done, else 0.
int ExtractionPercent(std::int64_t done, std::int64_t total);

// Moves the offline and merge-module payload of sourceData (host paths):
// every file under sourceData/offline to offlineTarget, every file under
// sourceData/mergemod to mergeTarget, keeping subfolders; files already
// present are skipped and their sources stay.  progress(percent, text) with
// "$IGNORE$" meaning "keep the present text"; cancelled() stops it.  False
// on a cancel or a file that could not be placed.
bool CopyOfflineMedia(const std::string& sourceData, const std::string& offlineTarget, const std::string& mergeTarget,
                      const std::function<void(int, const std::string&)>& progress,
                      const std::function<bool()>& cancelled);

}  // namespace engine::media
