// The installer family of commands: "Apply Changes", "Apply Patch",
// "Is MSI Setup Installed" and "Transform Instance".
#pragma once

#include <functional>
#include <string>

#include "engine/script/commands.h"

namespace engine {
class Interpreter;
}

namespace engine::installer {

struct FamilyHooks {
  // After a completed "Apply Changes": the setup cache with the "__ad"
  // marker (true after an advertising run).  Empty: nothing.
  std::function<bool(bool advertised)> updateCache;
  // After "Apply Changes" removed the product (it is no longer installed):
  // the engine cache goes with it.  Empty: nothing.
  std::function<void()> productRemoved;
  // "Transform Instance": the cache bootstrap run again for the new identity.
  std::function<void()> bootstrap;
  // The busy wait of the service between tries (tests shorten it).
  std::function<void(int ms)> sleep;
  int busyLimitMs = 120000;
  // The platform the script selected ("Win32", "x64", "ia64").
  std::function<std::string()> platform;
  // Web mode: fetches the "OFFLINE\" media block before "Apply Changes".
  std::function<void(CommandContext&)> fetchOffline;
  // The sources question of a run with pages: a folder dialog captioned
  // `title`; false when the user cancelled.  Empty, in a silent run or
  // without a page host the question counts as cancelled at once.
  std::function<bool(CommandContext&, const std::string& title, std::string& folder)> askFolder;
};

void RunInstallerCommand(CommandContext& c, const FamilyHooks& hooks);

// Registers the family with the interpreter; the setup cache and the
// bootstrap are those of start-up.
// `fetchOffline` is the media family's fetch of the "OFFLINE\" block (web
// mode); empty: nothing is fetched.
// `askFolder` asks the sources question (FamilyHooks::askFolder).
void InstallInstallerFamily(
    Interpreter& interpreter, Session& session, std::function<void(CommandContext&)> fetchOffline = {},
    std::function<bool(CommandContext&, const std::string& title, std::string& folder)> askFolder = {});

}  // namespace engine::installer
