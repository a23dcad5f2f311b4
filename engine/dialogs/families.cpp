/*
 * Installs two family runners on the interpreter. The page family handles "System Tray" and
 * "MessageBalloon" itself and throws a not-built script error for any other command name routed to
 * it. The component family passes every command to RunComponentCommand, together with the
 * interpreter's context taken at call time. With a null host, the tray commands do nothing, and
 * the component commands share one static description list and an installed space of 0.
 */
#include "engine/dialogs/families.h"

#include <stdexcept>

#include "engine/dialogs/components.h"
#include "engine/dialogs/dialog_host.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "platform/base/text.h"

namespace engine::dialogs {

namespace {

// Narrows the parsed value to int; text that base::ParseInt rejects throws a runtime_error naming
// the text.
int IntParam(const std::string& text) {
  auto v = base::ParseInt(text);
  if (!v) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int>(*v);
}

// A function-local static, so host-less runs keep one description list across all component
// commands for the life of the process.
std::vector<std::string>& FallbackDescriptions() {
  static std::vector<std::string> d;
  return d;
}

}  // namespace

void InstallDialogFamilies(Interpreter& interpreter, Session& session, DialogHost* host) {
  (void)session;
  Interpreter* in = &interpreter;
  interpreter.SetFamilyRunner(Family::kPages, [host](CommandContext& c) {
    if (c.name == "System Tray") {
      // Each flag acts only when it reads exactly "TRUE".
      if (host) host->SystemTray(c.Param(1) == "TRUE", c.Param(2) == "TRUE", c.Param(3) == "TRUE", c.Param(4) == "TRUE");
      return;
    }
    if (c.name == "MessageBalloon") {
      const std::string title = c.Translated(1, 1), text = c.Translated(2, 2);
      // Both numbers are parsed before the host check, so a non-integer icon or timeout fails the
      // command even when no host exists.
      const int icon = IntParam(c.Param(3));
      const int timeout = IntParam(c.Param(4));
      if (host) host->MessageBalloon(title, text, icon, timeout);
      return;
    }
    throw ScriptError(ErrorId::kNotBuilt, c.name);
  });
  interpreter.SetFamilyRunner(Family::kComponents, [host, in](CommandContext& c) {
    RunContext run = in->Context();
    RunComponentCommand(c, run, host ? host->Descriptions() : FallbackDescriptions(), host ? host->InstalledSpace() : 0);
  });
}

}  // namespace engine::dialogs
