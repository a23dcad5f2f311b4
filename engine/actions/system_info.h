// The system-information family: "Get System Settings" (78 checks and
// facts), "Get OS or SP Level", "Get Folder Location" and "Check Disk
// Space".  Facts come from the machine profile and registry, files' version
// resources (pe_version.h), and the host's file systems; nothing changes.
#pragma once

#include <string>

#include "engine/script/commands.h"

namespace engine {
class Interpreter;
struct Session;
}

namespace engine::actions {

// The answer of check `number` of "Get System Settings" on the current
// machine, for a script whose platform is `platformMode`.  Numbers outside
// 0..77 answer "FALSE".
std::string SystemSetting(int number, const std::string& platformMode);
// "Get OS or SP Level": the Windows name, or the service-pack level.
std::string OsLevel(bool name);
// "Get Folder Location": folder 0..27 (empty for other numbers or when the
// folder is not known); a non-empty result ends with a backslash.
std::string FolderLocation(int number, bool allUsers, const std::string& platformMode);

void RunSystemInfoCommand(CommandContext& c, const std::string& platformMode);
void InstallSystemInfoFamily(Interpreter& interpreter, Session& session);

}  // namespace engine::actions
