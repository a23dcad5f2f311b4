// Scripts in the readable test form run through the interpreter with the
// programs and system-information families installed, on a fresh machine
// folder of their own; message boxes are answered by the machine's hook.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/actions/programs.h"
#include "engine/actions/system_info.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"

namespace actions_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) { return base::ReadFileBytes(p.string()).value_or(""); }
inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The folder of the test programs (the recorder and the library fixture).
inline fs::path TestBinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// What the recorder wrote about one start.
struct Record {
  bool exists = false;
  long pid = 0;
  std::string cwd;
  std::vector<std::string> args, env;
};

inline Record ReadRecord(const fs::path& program) {
  Record r;
  const std::string text = ReadText(program.string() + ".record");
  if (text.empty()) return r;
  r.exists = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("pid=", 0) == 0) r.pid = std::stol(line.substr(4));
    else if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
    else if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
    else if (line.rfind("env=", 0) == 0) r.env.push_back(line.substr(4));
  }
  return r;
}

class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/actions-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ / "machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ / "engine/data");
    fs::create_directories(root_ / "support");
    std::ofstream(root_ / "support/setup.msi") << "db";
    machine::SetMessageBoxHook([this](std::string_view c, std::string_view t, unsigned) {
      boxes_.push_back(std::string(c) + "|" + std::string(t));
      return machine::IDOK;
    });
  }
  void TearDown() override {
    interp_.reset();
    machine::SetMessageBoxHook({});
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  machine::Machine& M() { return machine::Machine::Current(); }
  std::string Win(const fs::path& host) { return M().ToWindows(host.string()); }

  // Changes the machine's profile (a fresh machine folder each time, so the
  // registry and folders are those of the new profile).
  void PlayProfile(const std::function<void(machine::Profile&)>& change) {
    interp_.reset();
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root_ / "machine", ec);
    machine::Profile p = machine::FreshProfile();
    change(p);
    fs::create_directories(root_ / "machine");
    ASSERT_TRUE(machine::SaveProfile((root_ / "machine/profile.ini").string(), p));
    machine::Machine::ResetCurrent();
    M();
  }

  // A copy of the recorder at a host path, doing `what` ("exit 3", ...).
  fs::path Recorder(const fs::path& at, const std::string& what = "") {
    fs::create_directories(at.parent_path());
    fs::copy_file(TestBinDir() / "program_recorder", at, fs::copy_options::overwrite_existing);
    if (!what.empty()) WriteText(at.string() + ".do", what);
    return at;
  }

  // The readable form writes an empty parameter as "|  |"; tests write " | | ".
  static std::string EmptyParams(std::string text) {
    for (std::size_t at; (at = text.find(" | | ")) != std::string::npos;) text.replace(at, 5, " |  | ");
    for (std::size_t at; (at = text.find(" | |\n")) != std::string::npos;) text.replace(at, 5, " |  |\n");
    return text;
  }

  int Run(const std::string& readable, const std::function<void(engine::Session&)>& setup = {}) {
    script_ = engine::ParseScriptText(scripttest::Compile(EmptyParams(readable)));
    interp_.reset();
    session_ = engine::Session{};
    session_.engineFolder = Win(root_ / "engine") + "\\";
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = M().TempPath();
    session_.supportFolder = Win(root_ / "support") + "\\";
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = true;
    session_.trace = [this](std::string_view line) { trace_.emplace_back(line); };
    if (setup) setup(session_);
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    engine::actions::InstallProgramsFamily(*interp_, session_);
    engine::actions::InstallSystemInfoFamily(*interp_, session_);
    InstallMoreFamilies(*interp_, session_);
    return interp_->Run();
  }
  // Families a test needs besides programs and system information.
  virtual void InstallMoreFamilies(engine::Interpreter&, engine::Session&) {}
  std::string Var(const std::string& name) { return interp_->variables().Get(name); }
  std::string Error() { return interp_->LastRuntimeError(); }

  fs::path root_;
  std::vector<std::string> boxes_;
  std::vector<std::string> trace_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
};

}  // namespace actions_test
