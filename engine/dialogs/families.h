// The page and component command families, installed on an interpreter.
#pragma once

namespace engine {
class Interpreter;
struct Session;
}  // namespace engine

namespace engine::dialogs {

class DialogHost;

// "System Tray" and "MessageBalloon" (pages; "Display Dialog" and "Hide
// Dialog" run through the interpreter's page host), and the ten component
// commands.  `host` may be null (a run without pages): the tray commands
// then do nothing.
void InstallDialogFamilies(Interpreter& interpreter, Session& session, DialogHost* host);

}  // namespace engine::dialogs
