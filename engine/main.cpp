// setupengine: process entry.  Pins the process to its first processor
// before any thread exists (so every later thread inherits it), creates the
// Qt application and runs start-up; the process ends with the low 8 bits of
// the exit code (see ExitStatus) without tearing the application down.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/script/plugin_host.h"
#include "engine/script/plugins.h"
#include "engine/startup/startup.h"

int main(int argc, char** argv) {
  // Started by itself to run a plug-in library (no helper beside it).
  if (const char* mode = std::getenv(engine::kHostModeVariable); mode && std::string(mode) == "1")
    return engine::RunPluginHost();
  engine::TScriptThread::AllowSelfAsHelper();
  engine::PinToFirstProcessor();
  // Without a display (a run on a server) Qt would abort on start.  The
  // offscreen platform lets the engine run; as nobody could answer a message
  // box there, boxes go to standard error and take their default button.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("SETUPENGINE_MSGBOX_LOG")) setenv("SETUPENGINE_MSGBOX_LOG", "/dev/stderr", 1);
  }
  std::vector<std::string> args(argv, argv + argc);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int status = engine::ExitStatus(engine::RunEngine(args));
#if defined(__SANITIZE_ADDRESS__)
  return status;  // the sanitizers' leak check runs at a normal exit
#else
  // The run has written and closed all it writes, and its windows are gone.
  // Tearing the application down would only cost time: Qt's font database,
  // never needed by a run that showed no page, is loaded at that point just
  // to be released.  The process ends here and the system reclaims the rest.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
