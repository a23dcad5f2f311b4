// The actions family: file, folder, registry, INI, text-file, shortcut,
// file-type, environment, service and ODBC commands.
//
// Two kinds of command live here:
//  1. Installer-backed commands change nothing when they run.  Their rows
//     were compiled into the product's installer database; running the
//     command sets its change marker "A" + header code to "TRUE" and hands
//     its run-time values over as "P" + header code + "_" + n, both into the
//     database property list and into the installer property pairs, and
//     marks the command's line active.  The installation applies them.
//  2. Immediate commands (registry reads and deletes, INI and text files,
//     file tests, versions, paths, environment) act at once, on the machine:
//     every path goes through the drive mapping, every registry access
//     through the machine's registry with the view of the platform mode.
//
// Invariants:
//  1. A registry read never fails: markers ("NO$KEY", "NO$VALUE",
//     "BINARY$VALUE", "UNKNOWN$TYPE", "READ$ERROR") or an empty text.
//  2. At most one text file is open for reading across commands; it is
//     forgotten at its end, when another file is read, and when it is
//     written.
//  3. File commands of a 64-bit platform mode on a 64-bit machine run with
//     file-system redirection off and restore it on every path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/script/commands.h"

namespace engine {
class Interpreter;
struct Session;
}

namespace engine::actions {

// Run-time value of a parameter text: expanded, then every doubled
// backslash made single, except a doubled backslash at the very start.
std::string RunTimeValue(std::string_view expanded);

// Shortcut name in the installer's short-and-long form: the first six
// characters of the trimmed name, "~1|", then the whole name.
std::string ShortAndLongName(std::string_view name);

// Versions: "a.b.c.d" read as up to four numbers (missing ones are 0).
struct Version { unsigned long long part[4] = {0, 0, 0, 0}; };
Version ParseVersion(std::string_view text);
bool VersionHigher(const Version& a, const Version& b);

// The family's per-run state (the open text file).
class ActionsFamily {
 public:
  ActionsFamily();
  ~ActionsFamily();
  ActionsFamily(const ActionsFamily&) = delete;
  ActionsFamily& operator=(const ActionsFamily&) = delete;

  // Runs one command of the family; `platformMode` is the script's platform
  // ("Win32", "x64", "ia64").  Throws ScriptError(kNotBuilt) for a command
  // it does not know.
  void Run(CommandContext& c, const std::string& platformMode);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registers the family's runner with the interpreter.
void InstallActionsFamily(Interpreter& interpreter, Session& session);

}  // namespace engine::actions
