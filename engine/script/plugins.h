// Plug-in commands: TScriptThread runs a plug-in library's RunTimeExecute
// (plugin_api.h) in the helper process setupengine-plugin-host and hands
// the variables text back.
//
// States: running -> finished (Finished() true; set once, by the worker).
//
// Invariants:
//  1. The plug-in never runs in the engine's process: a crash, a write past
//     its buffer or a hang ends only the helper.
//  2. Outcome: no length reported (load failure, missing export, -1, a
//     fault or kill in the first call) -> the input variables text
//     unchanged; a length and then no output (a fault or kill in the second
//     call) -> empty; else at most `length` bytes of output.
//  3. After Terminate() every progress report is answered 0; a helper that
//     has not ended `KillGrace()` later is killed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace engine {

struct CommandContext;

struct PluginRequest {
  std::string library;     // host path of the shared object
  std::uintptr_t owner = 0;  // the current page's window token, 0 for none
  std::string variables;   // comma text, ANSI
  std::string parameters;  // the plug-in's parameter string, ANSI
};

class TScriptThread {
 public:
  // Progress reports (percent, ANSI text), called on the worker thread.
  using ProgressFn = std::function<void(int percent, const std::string& text)>;

  TScriptThread(PluginRequest request, ProgressFn progress);
  ~TScriptThread();  // terminates and joins
  TScriptThread(const TScriptThread&) = delete;
  TScriptThread& operator=(const TScriptThread&) = delete;

  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void Terminate();
  void WaitFor();
  // Valid once finished: the variables text (ANSI) by invariant 2.
  const std::string& Result() const { return result_; }
  // Whether no length was reported (the result is then the input text).
  bool FirstCallFailed() const { return firstCallFailed_; }
  // Why the first call counted as failed (load error), for the trace.
  const std::string& Diagnostic() const { return diagnostic_; }

  // The helper program: SETUPENGINE_PLUGIN_HOST, else
  // "setupengine-plugin-host" beside the running program, else (once
  // AllowSelfAsHelper was called) the running program in helper mode.
  static std::string HelperPath();
  // setupengine calls this: it can be its own helper.
  static void AllowSelfAsHelper();
  static std::chrono::milliseconds KillGrace();
  static void SetKillGrace(std::chrono::milliseconds grace);

 private:
  void Run();
  PluginRequest request_;
  ProgressFn progress_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminate_{false};
  std::string result_, diagnostic_;
  bool firstCallFailed_ = true;
  std::thread thread_;
};

// Runs a plug-in command's library (host path) for the interpreter: the
// variables out as comma text, the wait loop (silent runs join), Cancel
// forwarded, then the returned pairs put back; an empty result raises
// "General setup failure".
void RunPluginLibrary(CommandContext& c, const std::string& libraryHost, std::uintptr_t owner);

// Puts name, value pairs of a comma text into the variables: a pair with an
// empty name is skipped, a last name without a value ignored.
class Variables;
void PutPluginPairs(Variables& vars, const std::string& utf8CommaText);

}  // namespace engine
