// The programs family: running programs and light-mode packages, processes,
// services, libraries, the .NET tools and scheduled tasks.
//
// Programs are host processes (host_process.h).  A waited program is waited
// for on the interpreter thread through its process descriptor, with the
// page host's messages handled and PROGRESS / PROGRESSTEXT published every
// 20 ms while a page host exists; without one the thread just blocks until
// the program ends.  Services, tasks and registrations are state of the
// machine (platform/machine: services.h, scheduled_tasks.h).
#pragma once

#include <string>

#include "engine/script/commands.h"

namespace engine {
class Interpreter;
struct Session;
}

namespace engine::actions {

// Runs one command of the family; `platformMode` is the script's platform
// ("Win32", "x64", "ia64").  Throws ScriptError(kNotBuilt) for a command it
// does not know.
void RunProgramsCommand(CommandContext& c, const std::string& platformMode);

// Registers the family's runner with the interpreter.
void InstallProgramsFamily(Interpreter& interpreter, Session& session);

}  // namespace engine::actions
