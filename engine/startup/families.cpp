#include "engine/startup/families.h"

#include "engine/media/media_dialogs.h"
#include "engine/script/interpreter.h"

namespace engine {

void InstallFamilies(Interpreter& interpreter, Session& session) {
  // One line per family module: interpreter.SetFamilyRunner(Family::k..., ...).
  media::InstallMediaWithDialogs(interpreter, session);
}

}  // namespace engine
