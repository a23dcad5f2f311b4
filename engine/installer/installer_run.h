// The installer operation of "Apply Changes" and "Apply Patch": the request
// the interpreter thread fills, the installer thread that prepares the
// package and calls the installer service, the hand-over file, the command
// line, the external user-interface handler and the outcome.
//
// Invariants:
//  1. The hand-over file exists only while an operation runs: it is created
//     exclusively (a stale one left by a killed run is removed first),
//     readable by the user alone, and deleted on every path.
//  2. A database edit that fails ends the operation with an error that
//     names the edit; the package is not installed without its values.
//  3. A busy installer is retried every kBusyRetryMs; a silent run gives up
//     after Request::busyLimitMs with an error.
//  4. No Qt here: message boxes and progress go through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/script/session.h"

namespace engine::installer {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr int kBusyRetryMs = 3141;

struct Request {
  std::string packagePath;      // Windows form; for a patch the .msp
  bool patch = false;
  bool install = true;          // false: remove, or advertise when `advertise`
  bool advertise = false;
  std::string targetFolder;     // becomes ARPINSTALLLOCATION
  std::string productCode;
  std::string revisionCode;
  Pairs variables;              // all script variables, values expanded
  Pairs properties;             // the installer property pairs, values expanded
  std::string dataFolder;       // Windows form, ends with a backslash
  std::string installedSourceFolder;
  std::string platform = "Win32";
  bool allUsers = false;
  bool disableRollback = false;
  bool disableRestartManager = false;
  bool advertisedMarker = false;  // the product's cache folder holds "__ad"
  std::string logPath;          // host path; empty: no installer log
  std::string caption;          // message caption of the log header
  bool nt = true;
  int busyLimitMs = 120000;     // silent runs only
  InstallerRequests* edits = nullptr;  // the database property list (not for patches)
};

struct Outcome {
  bool reboot = false;
  bool error = false;
  bool cancelled = false;
  std::string errorText;
  std::string lastMessage;
};

// Paths the thread derives from the request; the flags say which paths are
// quoted on the command line.  This file system has no short (8.3) names, so
// the conversion of an existing folder always fails and sets its flag.
struct DerivedPaths {
  std::string packageFolder, dataFolder, sourceFolder, mediaPath, sourceList;
  bool quotePackage = false, quoteData = false, quoteSource = false;
};
DerivedPaths DerivePaths(const Request& r);

// The command line handed to the installer service.
std::string BuildCommandLine(const Request& r, const DerivedPaths& d, int productState);

// The text of the hand-over file (CR LF line ends); names of reserved
// installer properties among the variables are left out, line breaks in
// values written as "$NEWLINE$".
std::string HandOverText(const Request& r, const DerivedPaths& d);

// The progress state of one operation, fed by the installer's messages.
struct ProgressState {
  std::int64_t min = 0, max = 0, pos = 0, step = 0;
  bool backward = false;
  std::string actionText;
  std::string lastMessage;
  // Applies one message; answers the installer (before the cancel check).
  int Apply(unsigned typeAndStyle, const std::string& text, bool silent,
            const std::function<int(const std::string& text, unsigned style)>& box);
  void ParseProgress(const std::string& text);
};

// What the operation needs from the engine.
struct Callbacks {
  // Writes the progress variables; false when the user asked to cancel.
  std::function<bool(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t pos)> publish;
  // True when ZEKO_thCancelled is "TRUE".
  std::function<bool()> cancelled;
  // Shows a message box (style with icon) and returns its answer; empty:
  // no user interface.
  std::function<int(const std::string& text, unsigned style)> messageBox;
  std::function<bool()> silent;  // SILENT, read when the hand-over file is written
  std::function<void(int ms)> sleep;  // busy retry wait (tests shorten it)
};

// The installer thread's work, start to end.
Outcome RunOperation(const Request& r, const Callbacks& cb);

// The installer's text for a result code, trailing blanks, line breaks and
// periods removed; "" for an unknown code.
std::string ResultCodeText(unsigned code);

}  // namespace engine::installer
