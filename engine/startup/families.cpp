#include "engine/startup/families.h"

#include "engine/dialogs/dialog_host.h"
#include "engine/dialogs/families.h"
#include "engine/media/media_family.h"
#include "engine/actions/file_commands.h"
#include "engine/actions/programs.h"
#include "engine/actions/system_info.h"
#include "engine/actions/shares.h"
#include "engine/actions/web_server.h"
#include "engine/media/media_dialogs.h"
#include "engine/installer/installer_family.h"
#include "engine/script/interpreter.h"
#include "platform/machine/machine.h"
#include "platform/ui/dialogs.h"

namespace engine {

void InstallFamilies(Interpreter& interpreter, Session& session) {
  // One line per family module: interpreter.SetFamilyRunner(Family::k..., ...).
  dialogs::InstallDialogFamilies(interpreter, session, dialogs::DialogHost::Instance());
  media::InstallMediaWithDialogs(interpreter, session);
  actions::InstallActionsFamily(interpreter, session);
  actions::InstallProgramsFamily(interpreter, session);
  actions::InstallSystemInfoFamily(interpreter, session);
  interpreter.SetFamilyRunner(Family::kWebServer, RunWebServerCommand);
  interpreter.SetFamilyRunner(Family::kShares, RunSharesCommand);
  installer::InstallInstallerFamily(
      interpreter, session, [](CommandContext& c) { media::FetchMediaBlock(c, "OFFLINE\\"); },
      [](CommandContext&, const std::string& title, std::string& folder) {
        // The sources question: the machine's folders as host paths.
        machine::Machine& m = machine::Machine::Current();
        std::string host;
        if (!ui::SelectDirectory(title, m.ToHost("C:\\"), host) || host.empty()) return false;
        folder = host[0] == '/' ? m.ToWindows(host) : host;
        return true;
      });
  (void)session;
}

}  // namespace engine
