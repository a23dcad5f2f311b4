#include "engine/startup/families.h"

#include "engine/actions/programs.h"
#include "engine/actions/system_info.h"
#include "engine/script/interpreter.h"

namespace engine {

void InstallFamilies(Interpreter& interpreter, Session& session) {
  // One line per family module: interpreter.SetFamilyRunner(Family::k..., ...).
  actions::InstallProgramsFamily(interpreter, session);
  actions::InstallSystemInfoFamily(interpreter, session);
}

}  // namespace engine
