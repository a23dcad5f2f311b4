#include "engine/startup/families.h"

#include "engine/actions/shares.h"
#include "engine/actions/web_server.h"
#include "engine/script/interpreter.h"

namespace engine {

void InstallFamilies(Interpreter& interpreter, Session& session) {
  // One line per family module: interpreter.SetFamilyRunner(Family::k..., ...).
  interpreter.SetFamilyRunner(Family::kWebServer, RunWebServerCommand);
  interpreter.SetFamilyRunner(Family::kShares, RunSharesCommand);
  (void)session;
}

}  // namespace engine
