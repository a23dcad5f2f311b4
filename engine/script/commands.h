// What a command implementation sees: its parameters, the variables and the
// session.  Every command family implements the same shape,
//   void Run<Command>(CommandContext&)
// and the interpreter's command table maps names to these functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/script/expression.h"
#include "engine/script/pages.h"
#include "engine/script/script.h"
#include "engine/script/session.h"
#include "engine/script/variables.h"

namespace engine {

// Translation of a script text: the translation stored under the key (the
// command identifier, or a wrapped variable name) and position, if any.
// `text` is the parameter as the script stores it (compared with the source
// text under #LOCMODE# "NEWONLY").
using Translator =
    std::function<std::optional<std::string>(std::string_view text, std::string_view key, int position)>;

// The command families.  The interpreter runs kCore and kValues itself;
// every other family is a runner registered with the interpreter
// (Interpreter::SetFamilyRunner), so a family lives in its own module and
// the interpreter never links it.
enum class Family {
  kCore,        // this interpreter
  kValues,      // conditions and expressions
  kPages,       // wizard pages and tray
  kComponents,  // setup component list
  kMedia,       // media blocks and archives
  kInstaller,   // installer runs and database edits
  kActions,     // files, registry, INI, shortcuts, services, ODBC
  kPrograms,    // running programs, tasks, assemblies
  kWebServer,   // web-server sites
  kSystemInfo,  // system information
  kShares,      // shares and access control
};

struct CommandContext {
  Script& script;
  Session& session;
  Variables& vars;
  MathState& math;
  int index;
  std::string name;
  const Translator* translate = nullptr;
  // The page host of the run (null in runs without pages): long commands
  // keep the window responsive through it while they wait.
  PageHost* pages = nullptr;
  // The run's installer property pairs (change markers first); installer-
  // backed commands append to it.  Null outside an interpreter run.
  std::vector<std::pair<std::string, std::string>>* propertyLog = nullptr;

  std::string Param(int n) const { return script.Param(index, n); }
  // Compiler variables (#NAME#), then $NAME$.
  std::string Expanded(int n) const;
  std::string ExpandedPath(int n) const;
  // Expanded, then (when LANGUAGE is set) translated and expanded again.
  std::string Translated(int n, int position) const;
  std::string TranslatedWithKey(int n, std::string_view key, int position) const;
  // The source label of the command's writes.
  std::string Source() const { return name + " Action"; }
  // Writes a result: a missing variable is defined (upper-cased name) first.
  void SetResult(std::string_view var, std::string_view value) const;
};

// A family's runner: runs the command named c.name, or throws
// ScriptError(ErrorId::kNotBuilt, c.name) for a command it does not know.
using FamilyRunner = std::function<void(CommandContext&)>;

// The interpreter's wait loop for a command whose work runs on a worker
// thread: until `done()` is true, pending window messages are handled one
// round at a time through the page host (runs without a page host only
// wait).  `done` is polled at least every `pollMs` milliseconds.
void WaitForWorker(const CommandContext& c, const std::function<bool()>& done, int pollMs = 10);

// Family: values (conditions and expressions).
void RunMathematics(CommandContext& c);
void RunParseString(CommandContext& c);
void RunReplaceString(CommandContext& c);
void RunConvertCase(CommandContext& c);
void RunExtractPath(CommandContext& c);
void RunEvaluateExpression(CommandContext& c);

}  // namespace engine
