// The setup component list: its rules as tables, the component commands
// run by the real interpreter, feature selections saved and loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/dialogs/components.h"
#include "engine/dialogs/families.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"

namespace fs = std::filesystem;
using engine::dialogs::ComponentList;
using engine::dialogs::FormatSize;

namespace {

// The list is declared last so the tables, sizes and descriptions it works on exist before it;
// tests replace f.sizes after construction and the list sees the new entries.
struct ListFixture {
  engine::ComponentTables tables;
  base::TStringList sizes;
  std::vector<std::string> descriptions;
  ComponentList list{tables, sizes, descriptions};
};

TEST(ComponentList, DefinitionRules) {
  ListFixture f;
  f.list.Define("Program", true, "first");
  f.list.Define("Program", false, "second");  // the state stays, the description changes
  EXPECT_TRUE(f.list.State("Program"));
  // The description lookup ignores the case of the name.
  EXPECT_EQ(f.list.Description("program"), "second");
  // A second Delete of the same name adds no second entry to the deleted table.
  f.list.Delete("Program");
  f.list.Delete("Program");
  EXPECT_EQ(f.tables.deleted.Count(), 1);
  EXPECT_FALSE(f.list.State("Program"));  // selected but deleted
  // Defining again, under another case, revives the component with the new state.
  f.list.Define("PROGRAM", true, "");
  EXPECT_FALSE(f.list.Deleted("Program"));
  EXPECT_TRUE(f.list.State("Program"));
  // SetChoice false locks once however often it is called; true unlocks whatever the case of the
  // name.
  f.list.SetChoice("Program", false);
  f.list.SetChoice("Program", false);
  EXPECT_EQ(f.tables.locked.Count(), 1);
  f.list.SetChoice("program", true);
  EXPECT_EQ(f.tables.locked.Count(), 0);
  // Unknown names touch no table, and SetState does not create a component.
  f.list.SetChoice("Unknown", false);
  f.list.SetVisibility("Unknown", false);
  EXPECT_EQ(f.tables.locked.Count() + f.tables.hidden.Count(), 0);
  f.list.SetState("Unknown", true);
  EXPECT_FALSE(f.list.Exists("Unknown"));
}

TEST(ComponentList, SizesAndRequiredSpace) {
  ListFixture f;
  // Names and sizes alternate; "A" appears twice.
  f.sizes = base::TStringList(std::vector<std::string>{"A", "1000", "B", "500", "A", "7"});
  f.list.Define("A", true, "");
  f.list.Define("B", false, "");
  f.list.Define("C", true, "");
  EXPECT_EQ(f.list.Size("a"), 1000);  // the first entry counts
  // Only selected components count: A's 1000 plus C, which has no size entry, at 0; B is off.
  EXPECT_EQ(f.list.RequiredSpace(0), 1000);
  // A non-numeric size or an unknown component is rejected and changes nothing.
  EXPECT_TRUE(f.list.SetSize("C", "250"));
  EXPECT_FALSE(f.list.SetSize("C", "lots"));
  EXPECT_FALSE(f.list.SetSize("Nobody", "1"));
  EXPECT_EQ(f.list.RequiredSpace(0), 1250);
  // The argument is subtracted from the selected total: 1250 - 2000 = -750.
  EXPECT_EQ(f.list.RequiredSpace(2000), -750);
  f.list.SetSize("B", "9000000000");  // past 32 bits
  f.list.SetState("B", true);
  // B's 9000000000 plus A's 1000 and C's 250 gives 9000001250, which needs 64-bit arithmetic.
  EXPECT_EQ(f.list.RequiredSpace(0), 9000001250LL);
}

// Lock and hiding pass down, never up: Samples inherits the lock from Program and the hiding from
// Program\Help, while Program stays visible though its child is hidden.
TEST(ComponentList, LockedAndHiddenAncestors) {
  ListFixture f;
  for (const char* n : {"Program", "Program\\Help", "Program\\Help\\Samples", "Extras"}) f.list.Define(n, true, "");
  f.list.SetChoice("Program", false);
  f.list.SetVisibility("Program\\Help", false);
  EXPECT_TRUE(f.list.LockedOrAncestor("Program\\Help\\Samples"));
  EXPECT_FALSE(f.list.LockedOrAncestor("Extras"));
  EXPECT_TRUE(f.list.HiddenOrAncestor("Program\\Help\\Samples"));
  EXPECT_FALSE(f.list.HiddenOrAncestor("Program"));
}

TEST(ComponentList, SizeTextTable) {
  // Below 1048576 the text is in bytes, below 1073741824 in KB, above that in MB, the remainder
  // dropped and thousands grouped with commas: 1073741823 / 1024 = 1048575 KB, and the int64
  // extremes divided by 1048576 give 8796093022207 and exactly -8796093022208 MB.
  const std::pair<long long, const char*> cases[] = {
      {0, "0 bytes"},
      {1023, "1,023 bytes"},
      {1048575, "1,048,575 bytes"},
      {1048576, "1,024 KB"},
      {1073741823, "1,048,575 KB"},
      {1073741824, "1,024 MB"},
      {-5000, "-5,000 bytes"},
      {9223372036854775807LL, "8,796,093,022,207 MB"},
      {-9223372036854775807LL - 1, "-8,796,093,022,208 MB"},
  };
  for (auto& [v, text] : cases) EXPECT_EQ(FormatSize(v), text) << v;
}

// --- commands through the interpreter ---------------------------------------------------

class ComponentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary root; the machine variable puts the simulated machine
    // inside it, and ResetCurrent makes Machine::Current take the new setting.
    char tmpl[] = "/tmp/dialogs-comp-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ + "/engine/data");
    fs::create_directories(root_ + "/support");
    // Placeholder for the installer database the session names in Run.
    std::ofstream(root_ + "/support/setup.msi") << "db";
    // Every message box is answered OK at once, so no box can block a test.
    machine::SetMessageBoxHook([](std::string_view, std::string_view, unsigned) { return machine::IDOK; });
  }
  void TearDown() override {
    // Hook and machine are released before the directory goes; the error_code overload keeps a
    // failed removal from throwing.
    machine::SetMessageBoxHook({});
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Win(const std::string& host) const { return machine::Machine::Current().ToWindows(host); }

  void Run(const std::string& readable, scripttest::Meta meta = {}) {
    // The old interpreter is destroyed first, before the script and session it was built with are
    // replaced.
    interp_.reset();
    script_ = engine::ParseScriptText(scripttest::Compile(readable, meta));
    session_ = engine::Session{};
    session_.engineFolder = Win(root_ + "/engine/");
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.supportFolder = Win(root_ + "/support/");
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = true;
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    // No page host: these scripts use only component commands.
    engine::dialogs::InstallDialogFamilies(*interp_, session_, nullptr);
    interp_->Run();
    // Any script error fails the test here, which also covers loads of files that do not exist.
    ASSERT_EQ(interp_->LastRuntimeError(), "");
  }
  std::string Var(const char* n) { return interp_->variables().Get(n); }

  std::string root_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
};

TEST_F(ComponentCommandsTest, CommandsTable) {
  scripttest::Meta meta;
  // Sizes as a built script carries them: A 1000, B 500.
  meta.componentSizes = {"A", "1000", "B", "500"};
  Run("Define Component: A | TRUE | the first\n"
      "Define Component: B | FALSE | the second\n"
      "Get Component Space:  | REQ\n"
      "Get Component Space: B | SB\n"
      "Get Component State: A | SA\n"
      "Delete Component: A\n"
      "Get Component State: A | SA2\n"
      "Get Component State: Nobody | SN\n"
      "Set Component State: B | -1\n"
      "Set Component Space: B | 12345\n"
      "Set Component Space: B | twelve\n"
      "Get Component Space:  | REQ2\n"
      "Get Component Space: Nobody | SZ\n",
      meta);
  // An empty component name asks for the required total; only A (1000) is selected.
  EXPECT_EQ(Var("REQ"), "1000");
  EXPECT_EQ(Var("SB"), "500");
  EXPECT_EQ(Var("SA"), "TRUE");
  // After Delete the state reads FALSE; an unknown name reads FALSE too and its space as 0.
  EXPECT_EQ(Var("SA2"), "FALSE");
  EXPECT_EQ(Var("SN"), "FALSE");
  // "-1" selected B, "twelve" was refused and A is deleted, so the total is B's 12345 alone.
  EXPECT_EQ(Var("REQ2"), "12345");
  EXPECT_EQ(Var("SZ"), "0");
}

TEST_F(ComponentCommandsTest, FeatureSelectionsSavedAndLoaded) {
  // A Windows-form path under the test root, so the saved file can be checked from the host side.
  const std::string file = Win(root_ + "/choices.dat");
  Run("Define Component: Program | TRUE | \n"
      "Define Component: Program\\Help | FALSE | \n"
      "Define Component: Extras | TRUE | \n"
      "Set Component Visibility: Extras | FALSE\n"
      "Set Variable: TARGETDIR | C:\\Saved\\ \n"
      "Save Feature Selections: " + file + "\n");
  // Saving must have created the file.
  ASSERT_TRUE(fs::exists(root_ + "/choices.dat"));
  // A later run with other choices takes the saved ones over.
  Run("Define Component: Program | FALSE | \n"
      "Define Component: Program\\Help | TRUE | \n"
      "Define Component: Extras | TRUE | \n"
      "Define Component: Other | TRUE | \n"
      "Load Feature Selections: " + file + "\n"
      "Get Component State: Program | P\n"
      "Get Component State: Program\\Help | H\n"
      "Get Component State: Other | O\n"
      "Load Feature Selections: C:\\does\\not\\exist.dat\n");
  // The saved choices override the second run's own definitions of Program and Program\Help; the
  // last, missing file raised no script error.
  EXPECT_EQ(Var("P"), "TRUE");
  EXPECT_EQ(Var("H"), "FALSE");
  EXPECT_EQ(Var("O"), "TRUE");  // not named in the file: unchanged
  // TARGETDIR comes back from the file; the space after it in the saving script's line is not part
  // of the value.
  EXPECT_EQ(Var("TARGETDIR"), "C:\\Saved\\");
  // Extras comes back hidden from the file: the second run never hid it.
  EXPECT_EQ(session_.components.hidden.Count(), 1);
}

// The file defines variables: names that are not plain identifiers, and the
// engine's progress variables, are not taken from it.
TEST_F(ComponentCommandsTest, LoadReadsTheFileDefensively) {
  const std::string host = root_ + "/evil.dat";
  // Hand-written CRLF file whose last lines hold name and value pairs, one a progress variable and
  // one a name containing a space.
  std::ofstream(host, std::ios::binary) << "Program\r\n$\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\n$\r\n"
                                           "C:\\T\\\r\n1\r\nSM\r\n\r\n"
                                           "GOOD\r\nyes\r\nZEKO_thCancelled\r\nTRUE\r\nBAD NAME\r\nx\r\n";
  Run("Define Component: Program | FALSE | \n"
      "Load Feature Selections: " + Win(host) + "\n"
      "Get Component State: Program | P\n");
  // Program's state came from the file, GOOD was taken, the progress variable kept its FALSE and
  // the name with a space was never defined.
  EXPECT_EQ(Var("P"), "TRUE");
  EXPECT_EQ(Var("GOOD"), "yes");
  EXPECT_EQ(Var("ZEKO_thCancelled"), "FALSE");
  EXPECT_FALSE(interp_->variables().Exists("BAD NAME"));
}

}  // namespace
