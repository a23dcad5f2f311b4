// Plug-in commands end to end: scripts run through the interpreter, the
// plug-in libraries (built for the tests, one per fault, and the sample)
// run in the real helper process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/script/interpreter.h"
#include "engine/script/plugins.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"

namespace fs = std::filesystem;
using scripttest::Compile;
using scripttest::Meta;

namespace {

// Gives "" for an unset variable, so SetUp's emptiness check covers both unset and empty values,
// and a missing TEST_PLUGIN_DIR yields a path rooted at "/".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A page host whose Cancel is confirmed after a while.
class CancellingPages : public engine::PageHost {
 public:
  // Defaults to the far future, so CancelRequested stays false until a test moves it; the cancel
  // test sets it 200 ms after each run starts.
  std::chrono::steady_clock::time_point cancelAt = std::chrono::steady_clock::time_point::max();
  int pumped = 0;
  // Every page answers Next at once, so no page waits for input.
  engine::PageResult Show(std::string_view, std::string_view, bool) override { return {engine::kPageNext, "", 0}; }
  void Hide() override {}
  void FreePages() override {}
  // Counts message pumps; the cancel test checks it is above zero to show the wait loop pumped
  // while the plug-in ran.
  void ProcessMessages() override { ++pumped; }
  bool CancelRequested() const override { return std::chrono::steady_clock::now() >= cancelAt; }
};

class PluginTest : public ::testing::Test {
 protected:
  // The helper path comes from ctest; the machine root is set through the environment before
  // ResetCurrent, and setup.msi exists because the session names it as the installer database.
  void SetUp() override {
    ASSERT_FALSE(Env("SETUPENGINE_PLUGIN_HOST").empty()) << "run through ctest (the helper's path)";
    char tmpl[] = "/tmp/plugin-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ + "/engine/data");
    fs::create_directories(root_ + "/support");
    std::ofstream(root_ + "/support/setup.msi") << "db";
    // The hook keeps each box's text for later checks and answers IDOK, so no box blocks a run.
    machine::SetMessageBoxHook([this](std::string_view, std::string_view t, unsigned) {
      boxes_.emplace_back(t);
      return machine::IDOK;
    });
    // A 300 ms kill grace keeps hung and crashing plug-ins cheap; TearDown puts back 3000 ms.
    engine::TScriptThread::SetKillGrace(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    machine::SetMessageBoxHook({});
    machine::Machine::ResetCurrent();
    engine::TScriptThread::SetKillGrace(std::chrono::milliseconds(3000));
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  std::string Win(const std::string& host) const { return machine::Machine::Current().ToWindows(host); }

  // Copies a library into the support folder as "plug.so".
  void Install(const std::string& hostLib) {
    // Overwriting lets one test install a different library on each pass of its loop.
    fs::copy_file(hostLib, root_ + "/support/plug.so", fs::copy_options::overwrite_existing);
  }

  // Builds a fresh script, session and interpreter for every call; the meta entry declares the
  // "Run Plug" command so the compiled script can use it.
  int Run(const std::string& readable) {
    Meta meta;
    meta.plugins = {"Run Plug"};
    script_ = engine::ParseScriptText(Compile(readable, meta));
    interp_.reset();
    session_ = engine::Session{};
    // The host paths end in "/", so these Windows folders end in a separator that the file names
    // below are appended to.
    session_.engineFolder = Win(root_ + "/engine/");
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.supportFolder = Win(root_ + "/support/");
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = silent_;
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    // Only the cancel test sets pages_; other runs keep the interpreter's own page host.
    if (pages_) interp_->SetPageHost(pages_);
    return interp_->Run();
  }
  std::string Var(const std::string& n) { return interp_->variables().Get(n); }
  bool Has(const std::string& n) { return interp_->variables().Exists(n); }

  std::string root_;
  std::vector<std::string> boxes_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
  engine::PageHost* pages_ = nullptr;
  CancellingPages cancelling_;
  bool silent_ = false;
};

// KEEP holds a comma and quotes to show the plug-in's answer leaves it untouched; AFTER is set
// only if the script got past Run Plug.
const char* kScript =
    "Set Variable: KEEP | a, \"b\" c\n"
    "Run Plug: my parameter | plugins\\plug.so\n"
    "Set Variable: AFTER | yes\n";

// Each fault of a plug-in against the outcome of the command.
TEST_F(PluginTest, FaultsHaveAClearOutcome) {
  struct Case {
    const char* plugin;   // library name in the test folder ("" : not a shared object)
    const char* error;    // the runtime error that ends the script ("" : it goes on)
    std::vector<std::pair<const char*, const char*>> vars;  // expected values ("-": not defined)
  };
  const Case cases[] = {
      {"good", "", {{"GOOD", "yes"}, {"PARAM", "my parameter"}, {"ZEKO_thProgressText", "Halfway"}, {"ZEKO_thProgress", "50"}}},
      {"minus1", "", {{"GOOD", "-"}}},
      {"zero", "General setup failure", {}},
      {"longer", "", {{"A", "B"}, {"BC", "-"}}},
      {"overrun", "General setup failure", {}},
      {"crash1", "", {{"A", "-"}}},
      {"crash2", "General setup failure", {}},
      {"noexport", "", {}},
      {"", "", {}},
      {"pairs", "", {{"KEPT", "ok"}, {"LOST", "-"}, {"DANGLING", "-"}}},
      // A child left behind keeps the report pipe open after the helper ends.
      {"forker", "", {{"FORKED", "yes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    // An empty plugin name writes plain text as plug.so, so loading fails on a file that is not a
    // shared object.
    if (*c.plugin) {
      Install(Env("TEST_PLUGIN_DIR") + "/" + c.plugin + ".so");
    } else {
      std::ofstream(root_ + "/support/plug.so", std::ios::trunc) << "not a shared object";
    }
    boxes_.clear();
    const auto start = std::chrono::steady_clock::now();
    Run(kScript);
    // The forker's child sleeps 5 s holding the report pipe, so staying under 3 s shows the engine
    // does not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // never waits on a child
    EXPECT_EQ(interp_->LastRuntimeError(), c.error);
    // A runtime error ends the script, so AFTER stays empty exactly when an error is expected.
    EXPECT_EQ(Var("AFTER"), *c.error ? "" : "yes");
    if (!*c.error) {
      EXPECT_EQ(Var("KEEP"), "a, \"b\" c");
    }
    for (const auto& [name, value] : c.vars) {
      // "-" means the plug-in's answer must not have created the variable at all.
      if (std::string(value) == "-") EXPECT_FALSE(Has(name)) << name;
      else EXPECT_EQ(Var(name), value) << name;
    }
  }
}

// Nothing is installed, so plug.so is missing: exactly one box must start with the load message
// (rfind at 0 is a prefix test), and the script still goes on.
TEST_F(PluginTest, MissingLibraryShowsTheMessageAndGoesOn) {
  Run(kScript);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("Unable to load plug-in library.", 0), 0u);
  EXPECT_EQ(Var("AFTER"), "yes");
}

// Cancel ends a plug-in that never returns; one that keeps calling after
// Cancel is answered 0 every time.
TEST_F(PluginTest, CancelEndsHungAndSpinningPlugins) {
  CancellingPages& pages = cancelling_;
  pages_ = &cancelling_;
  for (const char* plugin : {"hang", "spin"}) {
    SCOPED_TRACE(plugin);
    Install(Env("TEST_PLUGIN_DIR") + "/" + plugin + ".so");
    // Cancel arrives 200 ms into each run; with the 300 ms kill grace, 10 s leaves ample room.
    pages.cancelAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    pages.pumped = 0;
    const auto start = std::chrono::steady_clock::now();
    Run(kScript);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(interp_->LastRuntimeError(), "");
    EXPECT_EQ(Var("AFTER"), "yes");
    EXPECT_GT(pages.pumped, 0);  // the wait loop kept the pages alive
    // SPUN is set only if the plug-in saw a thousand 0 answers from its progress callback after
    // Cancel.
    if (std::string(plugin) == "spin") {
      EXPECT_EQ(Var("SPUN"), "yes");
    }
  }
}

// The sample plug-in changes variables that the script then uses; a silent
// run joins the worker.
TEST_F(PluginTest, SamplePluginChangesVariablesTheScriptUses) {
  Install(Env("SAMPLE_PLUGIN"));
  // Both the interactive and the silent run must give the same variables.
  for (bool silent : {false, true}) {
    silent_ = silent;
    Run("Set Variable: WHO | eva, \"the\" tester\n"
        "Run Plug: WHO | plugins\\plug.so\n"
        "Set Variable: GREETING | Hello $WHO_UPPER$\n");
    EXPECT_EQ(interp_->LastRuntimeError(), "");
    EXPECT_EQ(Var("SAMPLEPLUGIN"), "DONE");
    // WHO_UPPER is read from the plug-in's answer; the quotes and comma of WHO survive the round
    // trip.
    EXPECT_EQ(Var("GREETING"), "Hello EVA, \"THE\" TESTER");
  }
}

// An empty name drops its whole pair and a trailing name with no value is dropped, so later pairs
// keep their places; doubled quotes inside a quoted field become one quote.
TEST(PluginPairs, EmptyNamesAndOddCountsAreIgnoredNotShifted) {
  struct Case { const char* text; std::vector<std::pair<const char*, const char*>> want; };
  const Case cases[] = {
      {"A,1,B,2", {{"A", "1"}, {"B", "2"}}},
      {"\"\",x,B,2", {{"B", "2"}}},
      {"A,1,B", {{"A", "1"}}},
      {"\"with blank\",\"a \"\"q\"\"\"", {{"with blank", "a \"q\""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    engine::Variables vars;
    engine::PutPluginPairs(vars, c.text);
    for (const auto& [name, value] : c.want) EXPECT_EQ(vars.Get(name), value) << c.text << " " << name;
    // For this text X must not appear, which would show the pairs shifted by one.
    if (std::string(c.text) == "\"\",x,B,2") {
      EXPECT_FALSE(vars.Exists("X"));
    }
    if (std::string(c.text) == "A,1,B") {
      EXPECT_FALSE(vars.Exists("B"));
    }
  }
}

}  // namespace
