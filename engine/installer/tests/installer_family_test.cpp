// The installer family through the interpreter, with a package built by
// wixl on a fresh machine folder: "Apply Changes" completes, is cancelled
// from the progress page, fails on a damaged package; "Is MSI Setup
// Installed"; "Transform Instance" installs a second, independent instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/installer/installer_family.h"
#include "engine/installer/tests/engine_msi_fixture.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/registry.h"

namespace {

namespace fs = std::filesystem;
namespace msi = machine::msi;
// The product code the fixture package carries; the later tests query its install state and check
// that a new instance gets a different one.
constexpr const char* kProduct = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// A page host whose user presses Cancel on the progress page at once.
class CancellingHost : public engine::PageHost {
 public:
  // Every page returns an empty result at once, so only CancelRequested shapes the run.
  engine::PageResult Show(std::string_view, std::string_view, bool) override { return {}; }
  void Hide() override {}
  bool CancelRequested() const override { return cancel; }
  // Set before Run; false leaves the host as mere pages, which the sources test needs, while true
  // makes the progress page report a cancel at once.
  bool cancel = false;
};

// Each test gets its own folder tree under /tmp: the machine folder, a private temp folder,
// engine/data, and support/setup.msi freshly built by wixl; message boxes are answered OK without
// showing.
class InstallerFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/installer-family-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array rather
    // than a literal.
    root_ = mkdtemp(tmpl);
    // A temporary folder of its own: the hand-over file is named after the
    // product code, which tests running side by side share.
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    setenv("SETUPENGINE_MACHINE", (root_ / "machine").c_str(), 1);
    // Reset after the environment changes, so that Current() is built for this test's machine
    // folder and not kept from an earlier test.
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ / "engine/data");
    fs::create_directories(root_ / "support");
    fs::create_directories(root_ / "pkg");
    const std::string built = engine_msi_test::BuildPackage((root_ / "pkg").string());
    ASSERT_FALSE(built.empty());
    // The session's installerDatabase names this copy, so the engine's database edits land here,
    // and the tests read its Property table afterwards.
    fs::copy_file(built, root_ / "support/setup.msi");
    // Every box gets IDOK, so no error box can hold up a test.
    machine::SetMessageBoxHook([](std::string_view, std::string_view, unsigned) { return machine::IDOK; });
  }
  void TearDown() override {
    interp_.reset();
    machine::SetMessageBoxHook({});
    // Resets the current machine again, so the next test does not reuse this one's folder, which
    // is removed below.
    machine::Machine::ResetCurrent();
    unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  machine::Machine& M() { return machine::Machine::Current(); }
  std::string Win(const fs::path& host) { return M().ToWindows(host.string()); }

  using AskFolder = std::function<bool(engine::CommandContext&, const std::string&, std::string&)>;
  // Each call parses the script anew and builds a fresh session and interpreter, but the files
  // under root_ stay. An install done by one call is therefore still there for the next, and
  // cacheUpdates_ and bootstraps_ keep counting across calls within a test. The status returned is
  // the interpreter's own.
  int Run(const std::string& readable, engine::PageHost* host = nullptr, AskFolder ask = {}, bool silent = true) {
    script_ = engine::ParseScriptText(scripttest::Compile(readable));
    interp_.reset();
    session_ = engine::Session{};
    // The folder ends in a backslash so that exePath and dataFolder can be formed by plain
    // concatenation.
    session_.engineFolder = Win(root_ / "engine") + "\\";
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = M().TempPath();
    session_.supportFolder = Win(root_ / "support") + "\\";
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = silent;
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    if (host) interp_->SetPageHost(host);
    engine::installer::FamilyHooks hooks;
    // The hook records whether the update was advertised and reports success; a completed Apply
    // Changes is expected to call it exactly once, with false.
    hooks.updateCache = [this](bool advertised) {
      cacheUpdates_.push_back(advertised);
      return true;
    };
    hooks.bootstrap = [this] { ++bootstraps_; };
    hooks.askFolder = std::move(ask);
    interp_->SetFamilyRunner(engine::Family::kInstaller,
                             [hooks](engine::CommandContext& c) { engine::installer::RunInstallerCommand(c, hooks); });
    return interp_->Run();
  }
  std::string Var(const std::string& name) { return interp_->variables().Get(name); }
  // The hand-over file is named after a product code, so any temp entry starting with '{' counts
  // as one left behind.
  bool HandOverLeft() {
    for (const auto& e : fs::directory_iterator(M().ToHost(M().TempPath())))
      if (e.path().filename().string().front() == '{') return true;
    return false;
  }

  fs::path root_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
  std::vector<bool> cacheUpdates_;
  int bootstraps_ = 0;
};

// Maintenance with the package gone from where the setup had it: the
// sources question repeats until a folder holds the package (directly or in
// its "data\" subfolder), which becomes the data folder; a cancel, a silent
// run or a run without pages ends as "CANCEL" with the sources message.
TEST_F(InstallerFamily, SourcesQuestionUntilAFolderHoldsThePackage) {
  fs::create_directories(root_ / "media/data");
  fs::create_directories(root_ / "elsewhere");
  // The package sits only in media's data subfolder; answering "media" must therefore be accepted
  // through that subfolder, while "elsewhere" holds nothing.
  fs::copy_file(root_ / "support/setup.msi", root_ / "media/data/setup.msi");
  // The package the run names is gone (the interpreter itself still finds
  // the setup's database, or it would not run).
  const std::string script = "Set Variable: MSIFILE | " + Win(root_ / "gone/setup.msi") +
                             "\nSet Variable: MAINTENANCE | TRUE\nApply Changes: progress | RESULT | TRUE | FALSE\n";
  // answers are consumed in order; asked is the expected number of questions. For example, "wrong
  // folder, then cancelled" answers elsewhere (no package, so the question repeats), then ""
  // cancels, which gives two titles and CANCEL.
  const struct {
    const char* name;
    bool pages, silent;
    std::vector<std::string> answers;  // "" cancels the question
    std::string result;
    std::size_t asked;
  } cases[] = {
      {"silent", true, true, {"media"}, "CANCEL", 0},
      {"no pages", false, false, {"media"}, "CANCEL", 0},
      {"wrong folder, then cancelled", true, false, {"elsewhere", ""}, "CANCEL", 2},
      {"wrong folder, then the sources", true, false, {"elsewhere", "media"}, "COMPLETE", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> titles;
    std::size_t next = 0;
    // Returns false, meaning cancelled, once the answers run out or when the next one is empty;
    // otherwise it hands back the folder as a Windows path.
    AskFolder ask = [&](engine::CommandContext&, const std::string& title, std::string& folder) {
      titles.push_back(title);
      if (next >= k.answers.size() || k.answers[next].empty()) return false;
      folder = Win(root_ / k.answers[next++]);
      return true;
    };
    CancellingHost host;
    Run(script, k.pages ? &host : nullptr, ask, k.silent);
    EXPECT_EQ(interp_->LastRuntimeError(), "");
    EXPECT_EQ(Var("RESULT"), k.result);
    EXPECT_EQ(titles.size(), k.asked);
    for (const auto& t : titles) EXPECT_EQ(t, "Please locate your original setup sources to continue operation");
    // Only a completed run has the product installed; each cancelled run must name the missing
    // sources.
    if (k.result == "CANCEL")
      EXPECT_EQ(Var("LASTERROR"), "Original setup sources required to complete operation, sources not found");
    else
      EXPECT_EQ(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  }
}

TEST_F(InstallerFamily, ApplyChangesCompletesAndUpdatesTheCache) {
  // The apostrophe and quotes must reach the registry unchanged, since the property is stored as a
  // value and not spliced into a statement.
  ASSERT_EQ(0, Run("Set Variable: GREETING | it's \"quoted\"\n"
                   "Apply Changes: progress | $RESULT$ | TRUE | FALSE\n"
                   "Is MSI Setup Installed: " + std::string(kProduct) + " | INST\n"));
  EXPECT_EQ(interp_->LastRuntimeError(), "");
  EXPECT_EQ(Var("RESULT"), "COMPLETE");
  EXPECT_EQ(Var("LASTERROR"), "");
  EXPECT_EQ(Var("INST"), "TRUE");
  EXPECT_EQ(Var("ZEKO_thFinished"), "TRUE");
  EXPECT_EQ(cacheUpdates_, std::vector<bool>{false});
  EXPECT_FALSE(HandOverLeft());
  EXPECT_EQ(M().registry().ReadString(machine::RegRoot::LocalMachine, "Software\\Ferrix\\Wattline", "Greeting",
                                      machine::kWow64_32Key),
            "it's \"quoted\"");
  // MSINTEMP reached the package.
  EXPECT_NE(engine_msi_test::PropertyOf((root_ / "support/setup.msi").string(), "MSINTEMP"), "<none>");
}

TEST_F(InstallerFamily, CancelOnTheProgressPageLeavesNothing) {
  CancellingHost host;
  host.cancel = true;
  ASSERT_EQ(0, Run("Apply Changes: progress | RESULT | TRUE | FALSE\n"
                   "Is MSI Setup Installed: " + std::string(kProduct) + " | INST\n", &host));
  // A cancel from the progress page installs nothing, updates no cache and leaves no hand-over
  // file.
  EXPECT_EQ(Var("RESULT"), "CANCEL");
  EXPECT_EQ(Var("INST"), "FALSE");
  EXPECT_TRUE(cacheUpdates_.empty());
  EXPECT_FALSE(HandOverLeft());
}

TEST_F(InstallerFamily, DamagedPackageIsAnErrorThatSaysWhy) {
  // The package is overwritten with plain text, so the database edit fails before any install and
  // the cache hook is never called.
  std::ofstream(root_ / "support/setup.msi", std::ios::trunc) << "not a database";
  ASSERT_EQ(0, Run("Apply Changes: progress | RESULT | TRUE | FALSE\n"));
  EXPECT_EQ(Var("RESULT"), "ERROR");
  EXPECT_NE(Var("LASTERROR").find("Installer database edit failed"), std::string::npos) << Var("LASTERROR");
  EXPECT_TRUE(cacheUpdates_.empty());
}

TEST_F(InstallerFamily, TransformInstanceInstallsASecondInstance) {
  // Not a new instance: nothing changes.
  ASSERT_EQ(0, Run("Set Variable: NEWINSTANCE | FALSE\nTransform Instance\n"));
  EXPECT_EQ(script_.productCode, kProduct);
  EXPECT_EQ(bootstraps_, 0);

  // Installs the first instance, so the next run's transformed package must install alongside it.
  ASSERT_EQ(0, Run("Apply Changes: progress | RESULT | TRUE | FALSE\n"));
  ASSERT_EQ(Var("RESULT"), "COMPLETE");
  // With NEWINSTANCE TRUE the command bootstraps once and gives the script a new product code. The
  // pending transform then rewrites the package's ProductCode, so both codes end up installed.
  ASSERT_EQ(0, Run("Set Variable: NEWINSTANCE | TRUE\nTransform Instance\n"
                   "Apply Changes: progress | RESULT | TRUE | FALSE\n"));
  EXPECT_EQ(Var("RESULT"), "COMPLETE") << Var("LASTERROR");
  EXPECT_EQ(bootstraps_, 1);
  EXPECT_NE(script_.productCode, kProduct);
  EXPECT_TRUE(session_.installer.transformPending);
  EXPECT_EQ(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  EXPECT_EQ(msi::MsiQueryProductState(script_.productCode), msi::kInstallStateDefault);
  EXPECT_EQ(engine_msi_test::PropertyOf((root_ / "support/setup.msi").string(), "ProductCode"), script_.productCode);
  EXPECT_FALSE(HandOverLeft());
}

}  // namespace
