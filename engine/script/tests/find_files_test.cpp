// "Find All Files": the four option combinations, masks in other letter
// cases, paths with blanks and quotes, a cancelled search, and the command
// through the interpreter's wait loop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/script/background.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"

namespace fs = std::filesystem;

namespace {

// The fixture gives each test its own machine root through SETUPENGINE_MACHINE and ResetCurrent,
// so ToWindows can map the temporary tree. The tree holds an empty folder, a folder whose name
// contains a quote, a nested folder whose name contains a blank, and files whose extensions differ
// in letter case.
class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/find-files-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    tree_ = root_ + "/tree";
    for (const char* dir : {"empty", "q\"uote", "sub dir/deep"}) fs::create_directories(tree_ + "/" + dir);
    for (const char* file : {"a.txt", "B.TXT", "c.log", "q\"uote/f.txt", "sub dir/d.txt", "sub dir/deep/e.Txt"})
      std::ofstream(tree_ + "/" + file) << "x";
    // `win_` is the Windows form of the tree with a trailing separator. Every expected path is
    // this prefix plus a relative path with backslashes.
    win_ = machine::Machine::Current().ToWindows(tree_ + "/");
  }
  void TearDown() override {
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The stop flag is never set and no progress sink is passed, so this is always the complete
  // search.
  std::vector<std::string> Find(const std::string& mask, bool recurse, bool folders) {
    std::atomic<bool> stop{false};
    return engine::FindAllFiles(engine::FindRequest{win_, tree_, mask, recurse, folders}, stop, nullptr);
  }
  std::vector<std::string> Prefixed(const std::vector<std::string>& rel) {
    std::vector<std::string> out;
    for (const auto& r : rel) out.push_back(win_ + r);
    return out;
  }

  std::string root_, tree_, win_;
};

TEST_F(FindFilesTest, OptionCombinationsAndMaskCases) {
  struct Case { bool recurse, folders; std::vector<std::string> want; };
  // In the expected order, folders come before files at each level, and a folder's own matches
  // come before the folder itself. Folders are listed whether or not they match the mask, so
  // "empty" appears. "c.log" never matches.
  const Case cases[] = {
      {true, true,
       {"empty", "q\"uote\\f.txt", "q\"uote", "sub dir\\deep\\e.Txt", "sub dir\\deep", "sub dir\\d.txt", "sub dir",
        "a.txt", "B.TXT"}},
      {true, false, {"q\"uote\\f.txt", "sub dir\\deep\\e.Txt", "sub dir\\d.txt", "a.txt", "B.TXT"}},
      {false, true, {"empty", "q\"uote", "sub dir", "a.txt", "B.TXT"}},
      {false, false, {"a.txt", "B.TXT"}},
  };
  for (const Case& c : cases) {
    // All three spellings of the mask must give the same list, so matching ignores letter case for
    // "a.txt", "B.TXT" and "e.Txt" alike.
    for (const char* mask : {"*.txt", "*.TXT", "*.tXt"}) {
      EXPECT_EQ(Find(mask, c.recurse, c.folders), Prefixed(c.want)) << mask << c.recurse << c.folders;
    }
  }
  // "?" matches exactly one character, and "*.*" takes every file at the top level. A mask that
  // matches nothing, or a folder that does not exist, gives an empty list rather than an error.
  EXPECT_EQ(Find("?.log", false, false), Prefixed({"c.log"}));
  EXPECT_EQ(Find("*.*", false, false), Prefixed({"a.txt", "B.TXT", "c.log"}));
  EXPECT_TRUE(Find("*.none", false, false).empty());
  std::atomic<bool> stop{false};
  EXPECT_TRUE(engine::FindAllFiles({win_ + "missing\\", tree_ + "/missing", "*.*", true, true}, stop, nullptr).empty());
}

// An entry is quoted only when it holds a blank, quote, bar or tab, and an inner quote is doubled.
// The bar separates entries, and an empty list joins to empty text.
TEST(FindFiles, DelimitedTextQuotesBlanksQuotesAndBars) {
  EXPECT_EQ(engine::JoinDelimited({}), "");
  EXPECT_EQ(engine::JoinDelimited({"C:\\a.txt", "C:\\b"}), "C:\\a.txt|C:\\b");
  EXPECT_EQ(engine::JoinDelimited({"C:\\sub dir\\d.txt", "C:\\q\"uote", "C:\\x|y", "C:\\t\tab"}),
            "\"C:\\sub dir\\d.txt\"|\"C:\\q\"\"uote\"|\"C:\\x|y\"|\"C:\\t\tab\"");
}

// A search stopped early returns a prefix of the full result and ends.
TEST_F(FindFilesTest, CancelledSearchReturnsWhatItFound) {
  // The 300 extra folders make the search long enough that a stop after ten reports lands well
  // before the end.
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(tree_ + "/many/d" + std::to_string(1000 + i));
    std::ofstream(tree_ + "/many/d" + std::to_string(1000 + i) + "/f.txt") << "x";
  }
  const std::vector<std::string> all = Find("*.txt", true, false);
  // The thread pointer is atomic because the worker calls Text while the test thread stores the
  // pointer. Reports that arrive before the store cannot terminate anything.
  struct Stopper : engine::FindProgress {
    std::atomic<engine::TFindAllFilesThread*> thread{nullptr};
    int files = 0;
    void Position(int) override {}
    void Text(const std::string&) override {
      if (++files >= 10)
        if (auto* t = thread.load()) t->Terminate();
    }
  } stopper;
  std::vector<std::string> found;
  {
    // Without a progress sink, the threaded search must equal the direct one, which makes `all` a
    // valid reference for the prefix check.
    engine::TFindAllFilesThread t(engine::FindRequest{win_, tree_, "*.txt", true, false}, nullptr);
    t.WaitFor();
    EXPECT_EQ(t.Found(), all);
  }
  {
    // Terminate from the progress report of the tenth file or the first
    // one after the thread is known.
    engine::TFindAllFilesThread t(engine::FindRequest{win_, tree_, "*.txt", true, false}, &stopper);
    stopper.thread = &t;
    t.WaitFor();
    found = t.Found();
  }
  // A stopped search must give fewer results than the full one, all in the same order as its
  // leading part.
  ASSERT_LT(found.size(), all.size());
  EXPECT_TRUE(std::equal(found.begin(), found.end(), all.begin()));
}

// The command through the interpreter: its result variable, progress and a
// confirmed Cancel.
class CancelAfter : public engine::PageHost {
 public:
  // Every page answers Next, and CancelRequested reports a fixed flag, so the interpreter's wait
  // loop sees Cancel from its first poll.
  bool cancel = false;
  engine::PageResult Show(std::string_view, std::string_view, bool) override { return {engine::kPageNext, "", 0}; }
  void Hide() override {}
  void FreePages() override {}
  bool CancelRequested() const override { return cancel; }
};

TEST_F(FindFilesTest, CommandThroughTheInterpreter) {
  // The run needs an installer database in the support folder; without it no command runs (see
  // MissingInstallerDatabaseRunsNothing).
  fs::create_directories(root_ + "/support");
  std::ofstream(root_ + "/support/setup.msi") << "db";
  for (bool cancel : {false, true}) {
    engine::Script script = engine::ParseScriptText(scripttest::Compile(
        "Set Variable: DIR | " + win_ + "\n"
        "Find All Files: $DIR$*.TXT | TRUE | FALSE | FOUND\n"));
    engine::Session session;
    session.engineFolder = machine::Machine::Current().ToWindows(root_ + "/");
    session.supportFolder = machine::Machine::Current().ToWindows(root_ + "/support/");
    session.installerDatabase = session.supportFolder + "setup.msi";
    engine::Interpreter in(script, session);
    CancelAfter pages;
    pages.cancel = cancel;
    in.SetPageHost(&pages);
    // Only "Find All Files" is handled by the action family. Any other action command in this
    // script would stop the run with kNotBuilt.
    in.SetFamilyRunner(engine::Family::kActions, [](engine::CommandContext& c) {
      if (c.name != "Find All Files") throw engine::ScriptError(engine::ErrorId::kNotBuilt, c.name);
      engine::RunFindAllFiles(c);
    });
    in.Run();
    EXPECT_EQ(in.LastRuntimeError(), "");
    if (cancel) {
      // When the search is cancelled, FOUND is still set, but to empty text, and no runtime error
      // is recorded.
      EXPECT_EQ(in.variables().Get("FOUND"), "");  // stopped before the first folder
    } else {
      // FOUND uses the JoinDelimited form: the quote and blank entries are quoted, the rest are
      // bare. ZEKO_thProgressText keeps the last file reported, which is the last one in the list.
      EXPECT_EQ(in.variables().Get("FOUND"),
                "\"" + win_ + "q\"\"uote\\f.txt\"|\"" + win_ + "sub dir\\deep\\e.Txt\"|\"" + win_ +
                    "sub dir\\d.txt\"|" + win_ + "a.txt|" + win_ + "B.TXT");
      EXPECT_EQ(in.variables().Get("ZEKO_thProgressText"), win_ + "B.TXT");
    }
  }
}

}  // namespace
