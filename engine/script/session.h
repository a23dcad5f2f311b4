// Engine-wide values of one run: start-up fills them, the interpreter reads
// and changes them.  Folder values are Windows-form with a trailing
// backslash.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/script/component_tables.h"

namespace engine {

class Variables;

// What installer-backed commands collect for the installation: the
// database property list (written into the package's Property table just
// before the installation, then emptied), the shortcut and file-type text
// lists (for the package's Shortcut and ProgId tables when a language is
// active), the lines whose command ran, and the new-instance state.
struct InstallerRequests {
  std::vector<std::pair<std::string, std::string>> databaseProperties;  // CR LF stored as "$NEWLINE$"
  struct Text { std::string key, name, description; };
  std::vector<Text> shortcutTexts;   // folder property, short|long name, description
  std::vector<Text> fileTypeTexts;   // file type as stored, translated type, description
  std::vector<int> activeLines;      // command indexes, in the order they ran
  bool transformPending = false;
  bool componentsRenewed = false;

  void AddDatabaseProperty(std::string name, std::string value);
};

struct Session {
  std::string engineFolder;       // EXEDIR, ROOTDIR
  std::string exePath;            // EXEFILE (Windows form)
  std::string baseName;           // executable file name without extension
  std::string tempFolder;         // TEMPDIR
  std::string supportFolder;      // SUPPORTDIR (empty until created)
  std::string dataFolder;         // engine folder + "data\"
  std::string resourceArchive;    // engine folder + base name + ".res"
  std::string installerDatabase;  // support folder + base name + ".msi"

  bool silent = false;            // /s, /qn; refreshed from SILENT each step
  bool update = false;            // update
  bool updateSetup = false;       // updatesetup

  std::string traceLogPath;       // /l=; refreshed from LOGGED each step
  std::string commandLineTail;    // CMDLINE
  std::string groupPolicyPath;    // /g=
  std::string selfExtractorPath;  // /m=
  std::string setupSourcesFolder; // /p=
  std::vector<std::pair<std::string, std::string>> assignments;  // NAME=value

  int exitCode = 0;

  // Set when "Apply Changes" removed the product: its engine cache folder
  // (Windows form), removed with the cache records at the end of the run
  // instead of being written again.
  std::string removedCacheFolder;

  // The component tables of the run (cleared by the interpreter before the
  // bootstrap fills them).
  ComponentTables components;

  // What installer-backed commands collected in this run.
  InstallerRequests installer;

  // Trace writer; start-up installs it.  Empty: tracing off.
  std::function<void(std::string_view)> trace;
  void Trace(std::string_view line) const { if (trace) trace(line); }

  // The variable store the interpreter set (for the caption rule).
  const Variables* variables = nullptr;

  // ZEKOLOGO "TRUE": TITLE; else TITLE + " - Corvane Wizard" when TITLE is
  // set; else "Corvane Wizard".
  std::string Caption() const;
};

// Removes the support folder the way the end of a run does: its contents
// deleted three times in a row (attributes made normal first), then the
// folder itself.  Does nothing when the value is empty or the folder is
// gone.
void RemoveSupportFolder(Session& session);

}  // namespace engine
