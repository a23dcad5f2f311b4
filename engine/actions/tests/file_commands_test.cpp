// The actions family through the interpreter, on a fresh machine folder:
// installer-backed commands hand over their markers and values, immediate
// commands act on the machine's registry and files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/actions/file_commands.h"
#include "engine/actions/tests/script_fixture.h"
#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/registry.h"

namespace {

namespace fs = std::filesystem;
using machine::RegRoot;
using machine::RegValue;

// Fixture whose only change is to install the actions family, so every test below can run that
// family's commands through Run and read the results back with Var.
class FileCommands : public actions_test::ScriptFixture {
 protected:
  // Override of the fixture's hook: installs the actions family into the interpreter and session
  // it is given.
  void InstallMoreFamilies(engine::Interpreter& interpreter, engine::Session& session) override {
    engine::actions::InstallActionsFamily(interpreter, session);
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The script doubles its backslashes, and each installer-backed command carries its header in
// brackets. The expected log first sets every "A<header>" marker to FALSE, in script order. Then,
// as each command runs, its marker turns TRUE and is followed by its "P<header>_n" values. The
// doubled backslashes are halved in those values.
TEST_F(FileCommands, InstallerBackedCommandsHandOverMarkersAndValues) {
  ASSERT_EQ(0, Run("Set Variable: DEST | C:\\\\Program Files\\\\Wattline\\\\\n"
      "Set Variable: SHARE | \\\\server\\share\n"
      "Install Files: a | b | $DEST$ | d [header=E7518F01]\n"
      "Create Folder: $SHARE$ [header=0000000A]\n"
      "Write Registry: 2 | 1 | SOFTWARE\\Ferrix\\$DEST$ | Path | built value | 1 | x [header=0000000B]\n"
      "Create Shortcut: $DEST$run.exe | Uninstall Product | [ProgramMenuFolder] | Removes it | a | b [header=0000000C]\n"
      "Write Registry: 2 | 1 | SOFTWARE\\Other | Name | data | 1 | x [header=0000000D]\n"));
  // An error would leave the log incomplete, so the run must end cleanly before the pairs are
  // compared.
  ASSERT_EQ(Error(), "");
  const Pairs& log = interp_->PropertyLog();
  // The first Write Registry hands over only its key, because that key is the only one of its
  // values written with "$". Path and the built value stay with the built command. The shortcut
  // hands over its folder, its target and its last two fields as values 1 to 4.
  const Pairs expected = {
      {"AE7518F01", "FALSE"},
      {"A0000000A", "FALSE"},
      {"A0000000B", "FALSE"},
      {"A0000000C", "FALSE"},
      {"A0000000D", "FALSE"},
      {"AE7518F01", "TRUE"},
      {"PE7518F01_1", "C:\\Program Files\\Wattline\\"},
      {"A0000000A", "TRUE"},
      {"P0000000A_1", "\\\\server\\share"},  // a leading doubled backslash stays
      {"A0000000B", "TRUE"},
      {"P0000000B_1", "SOFTWARE\\Ferrix\\C:\\Program Files\\Wattline\\"},  // only values written with "$"
      {"A0000000C", "TRUE"},
      {"P0000000C_1", "[ProgramMenuFolder]"},
      {"P0000000C_2", "C:\\Program Files\\Wattline\\run.exe"},
      {"P0000000C_3", "a"},
      {"P0000000C_4", "b"},
      {"A0000000D", "TRUE"},  // nothing written with "$": the built values stay
  };
  EXPECT_EQ(log, expected);
  // The session's installer receives the very same pairs, in the same order as the interpreter's
  // property log.
  EXPECT_EQ(session_.installer.databaseProperties, expected);
  ASSERT_EQ(session_.installer.shortcutTexts.size(), 1u);
  EXPECT_EQ(session_.installer.shortcutTexts[0].key, "P0000000C_1");
  // The shortcut name is stored as the short name and the long name joined by "|", as
  // ShortAndLongName builds it.
  EXPECT_EQ(session_.installer.shortcutTexts[0].name, "Uninst~1|Uninstall Product");
  EXPECT_EQ(session_.installer.shortcutTexts[0].description, "Removes it");
  // These are the zero-based script lines of the five installer-backed commands. The two Set
  // Variable lines, 0 and 1, are not among them.
  EXPECT_EQ(session_.installer.activeLines, (std::vector<int>{2, 3, 4, 5, 6}));
}

// A command without a [header=...] part cannot be matched to its markers. The run stops with the
// rebuild message, and the Set Variable after it never runs, so AFTER stays empty.
TEST_F(FileCommands, InstallerBackedCommandWithoutHeaderEndsTheScript) {
  Run("Create Folder: C:\\x\nSet Variable: AFTER | ran\n");
  EXPECT_NE(Error().find("Unable to obtain command headers. Please rebuild your project."), std::string::npos);
  EXPECT_EQ(Var("AFTER"), "");
}

TEST_F(FileCommands, RegistryReadsGiveMarkersOrEmptyText) {
  machine::Registry& reg = M().registry();
  // The values are set straight in the machine's registry, where 0 means the write succeeded.
  // Values under LocalMachine use key "SOFTWARE\\Ferrix", and the one CurrentUser value uses
  // "Software\\Ferrix".
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "Text", RegValue::String("hello %PATH%")), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "Exp", RegValue::ExpandString("%TEMP%\\x")), 0);
  // 4000000000 is above the signed 32-bit range. The expected text shows that a DWORD is turned
  // into text as an unsigned number.
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "Num", RegValue::DWord(4000000000u)), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "Bin", RegValue::Binary("\x01\x02")), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "Multi", RegValue::MultiString({"a", "b"})), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::CurrentUser, "Software\\Ferrix", "User", RegValue::String("mine")), 0);

  struct Case { const char* root; const char* key; const char* value; const char* check; const char* read; };
  // Each case lists the root number, key, value name, expected Check Registry answer and expected
  // Read Registry answer. Root 2 reaches LocalMachine, 1 reaches CurrentUser and 9 finds no key.
  // Key names match regardless of case. %PATH% and %TEMP% come back unexpanded, also from the
  // ExpandString value. Binary, multi-string, missing-value and missing-key cases each get their
  // own marker from Check Registry, while Read Registry gives empty text for all four.
  const Case cases[] = {
      {"2", "SOFTWARE\\Ferrix", "Text", "hello %PATH%", "hello %PATH%"},
      {"2", "software\\FERRIX", "Exp", "%TEMP%\\x", "%TEMP%\\x"},
      {"2", "SOFTWARE\\Ferrix", "Num", "4000000000", "4000000000"},
      {"2", "SOFTWARE\\Ferrix", "Bin", "BINARY$VALUE", ""},
      {"2", "SOFTWARE\\Ferrix", "Multi", "UNKNOWN$TYPE", ""},
      {"2", "SOFTWARE\\Ferrix", "Missing", "NO$VALUE", ""},
      {"2", "SOFTWARE\\Nobody", "Text", "NO$KEY", ""},
      {"1", "Software\\Ferrix", "User", "mine", "mine"},
      {"9", "Software\\Ferrix", "User", "NO$KEY", ""},
  };
  for (const Case& c : cases) {
    // The check's target is written as $C$ and the read's as plain R, yet Var reads both by their
    // plain names.
    Run(std::string("Check Registry: $C$ | ") + c.root + " | " + c.key + " | " + c.value + "\n" +
        "Read Registry: R | " + c.root + " | " + c.key + " | " + c.value + "\n");
    EXPECT_EQ(Var("C"), c.check) << c.key << " " << c.value;
    EXPECT_EQ(Var("R"), c.read) << c.key << " " << c.value;
  }
}

// Delete Registry takes a root, a key, a value name and whether to delete the whole key. With
// FALSE only the named value B goes and its neighbour C stays. With TRUE and no value name, Ferrix
// and its subkey Sub go while the parent SOFTWARE stays.
TEST_F(FileCommands, DeleteRegistryValueAndKeyInTheViewOfThePlatform) {
  machine::Registry& reg = M().registry();
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix\\Sub", "A", RegValue::String("1")), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "B", RegValue::String("2")), 0);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "C", RegValue::String("3")), 0);
  Run("Delete Registry: 2 | SOFTWARE\\Ferrix | B | FALSE\n");
  EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "B").has_value());
  EXPECT_TRUE(reg.GetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "C").has_value());
  Run("Delete Registry: 2 | SOFTWARE\\Ferrix | | TRUE\n");
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE\\Ferrix"));
  EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE"));
  // An empty key never deletes the root.
  Run("Delete Registry: 2 | | | TRUE\n");
  EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "SOFTWARE"));
}

TEST_F(FileCommands, TextFilesReadLineByLineAndAllAtOnce) {
  const fs::path two = root_ / "two.txt", three = root_ / "three.txt";
  // Binary mode keeps the CRLF bytes exactly as written.
  std::ofstream(two, std::ios::binary) << "line 1\r\nline 2\r\n";
  std::ofstream(three, std::ios::binary) << "a\r\nb\nc";
  const std::string w2 = Win(two), w3 = Win(three);
  Run("Read from Text File: " + w2 + " | L1 | E1\n" + "Read from Text File: " + w2 + " | L2 | E2\n" +
      "Read from Text File: " + w2 + " | L3 | E3\n" + "Read from Text File: #READALL\\" + w3 + " | ALL | EA\n");
  EXPECT_EQ(Var("L1"), "line 1");
  EXPECT_EQ(Var("E1"), "FALSE");
  EXPECT_EQ(Var("L2"), "line 2");
  EXPECT_EQ(Var("E2"), "TRUE");
  EXPECT_EQ(Var("L3"), "line 1");  // reopened at its end
  EXPECT_EQ(Var("E3"), "FALSE");
  EXPECT_EQ(Var("ALL"), "a$NEWLINE$b$NEWLINE$c");
  EXPECT_EQ(Var("EA"), "TRUE");
}

// The last argument chooses where the text goes: TRUE inserts it as the first line and FALSE
// appends it. Every written line ends in CRLF. The UTF-8 "café" is stored with é as the single
// byte E9.
TEST_F(FileCommands, WriteToTextFileInsertsOrAppendsInAnsi) {
  const fs::path f = root_ / "out.txt";
  const std::string w = Win(f);
  Run("Write to Text File: " + w + " | second | FALSE\n" + "Write to Text File: " + w + " | first | TRUE\n" +
      "Write to Text File: " + w + " | caf\xC3\xA9 | FALSE\n");
  EXPECT_EQ(base::ReadFileBytes(f.string()).value_or(""), "first\r\nsecond\r\ncaf\xE9\r\n");
  // A file being read is closed when it is written: the next read starts over.
  Run("Read from Text File: " + w + " | A | \nWrite to Text File: " + w + " | x | TRUE\n" + "Read from Text File: " +
      w + " | B | \n");
  // A reads "first". The insert closes the open reading, so B starts over and gets the new first
  // line, "x".
  EXPECT_EQ(Var("A"), "first");
  EXPECT_EQ(Var("B"), "x");
}

// The last argument of Does File/Folder Exist asks for a file (TRUE) or a folder (FALSE). F1 finds
// the INI file despite the different case, and F2 is FALSE because a folder is not a file.
TEST_F(FileCommands, FileTestsIniVersionsEnvironmentAndPaths) {
  const fs::path folder = root_ / "Some Folder";
  fs::create_directories(folder);
  std::ofstream(folder / "Settings.ini") << "[Main]\r\nKey=Value 1\r\n";
  // Two PE images differ only in the last version part, 11 against 9, with language 1033.
  std::ofstream(folder / "app.exe", std::ios::binary) << machine::MakeVersionedPe({2, 5, 7, 11, 1033});
  std::ofstream(folder / "old.exe", std::ios::binary) << machine::MakeVersionedPe({2, 5, 7, 9, 1033});
  std::ofstream(folder / "plain.txt") << "x";
  // The variable is set in this process's environment, so Get Environment can find it.
  setenv("FILE_COMMANDS_TEST", "from env", 1);
  const std::string w = Win(folder);
  Run("Does File/Folder Exist: F1 | " + w + "\\settings.INI | TRUE\n" + "Does File/Folder Exist: F2 | " + w +
      " | TRUE\n" + "Does File/Folder Exist: F3 | " + w + " | FALSE\n" + "Does File/Folder Exist: F4 | " + w +
      "\\none | FALSE\n" + "Get INI File Settings: I1 | " + w + "\\Settings.ini | Main | Key\n" +
      "Get INI File Settings: I2 | " + w + "\\Settings.ini | | Key\n" + "Get File Version: " + w +
      "\\app.exe | V1\n" + "Get File Version: " + w + "\\plain.txt | V2\n" + "Check File Version: C1 | " + w +
      "\\app.exe | FALSE | | 2.5.7.11\n" + "Check File Version: C2 | " + w + "\\app.exe | FALSE | | 2.5\n" +
      "Check File Version: C3 | " + w + "\\app.exe | TRUE | " + w + "\\old.exe |\n" +
      "Check File Version: C4 | " + w + "\\old.exe | TRUE | " + w + "\\app.exe |\n" +
      "Get Environment: FILE_COMMANDS_TEST | E1\n" + "Get Environment: NO_SUCH_VARIABLE_HERE | E2\n" +
      "Get Environment:  | E3\n" + "Set Variable: P | " + base::ReplaceAll(w, "Some Folder", "SOME folder") +
      "\\APP.EXE\n" + "Convert Path: P | FALSE\n");
  ASSERT_EQ(Error(), "");
  EXPECT_EQ(Var("F1"), "TRUE");
  EXPECT_EQ(Var("F2"), "FALSE");
  EXPECT_EQ(Var("F3"), "TRUE");
  EXPECT_EQ(Var("F4"), "FALSE");
  EXPECT_EQ(Var("I1"), "Value 1");
  // With an empty section name, no setting is found and the result is empty.
  EXPECT_EQ(Var("I2"), "");
  EXPECT_EQ(Var("V1"), "2.5.7.11");
  // A file without a version resource reads as 0.0.0.0.
  EXPECT_EQ(Var("V2"), "0.0.0.0");
  EXPECT_EQ(Var("C1"), "FALSE");  // equal is not higher
  EXPECT_EQ(Var("C2"), "TRUE");
  EXPECT_EQ(Var("C3"), "TRUE");
  EXPECT_EQ(Var("C4"), "FALSE");
  EXPECT_EQ(Var("E1"), "from env");
  // An unknown variable comes back as its own name between percent signs.
  EXPECT_EQ(Var("E2"), "%NO_SUCH_VARIABLE_HERE%");
  // An empty name gives the whole environment as NAME=value entries joined by $NEWLINE$.
  EXPECT_NE(Var("E3").find("FILE_COMMANDS_TEST=from env"), std::string::npos);
  EXPECT_NE(Var("E3").find("$NEWLINE$"), std::string::npos);
  // Convert Path with FALSE rewrites P using the case of the existing names, so "SOME
  // folder\\APP.EXE" becomes "Some Folder\\app.exe".
  EXPECT_EQ(Var("P"), w + "\\app.exe");
}

// Each call creates a new file, and the target can be named plain or as $T2$.
TEST_F(FileCommands, TemporaryFilesAreNewEachTime) {
  Run("Get Temporary File: T1\nGet Temporary File: $T2$\n");
  ASSERT_FALSE(Var("T1").empty());
  EXPECT_NE(Var("T1"), Var("T2"));
  for (const char* v : {"T1", "T2"}) {
    // Each file must exist on the host, and its name must start with "qel". The test removes it
    // afterwards.
    const std::string host = M().ToHost(Var(v));
    EXPECT_TRUE(fs::exists(host)) << Var(v);
    EXPECT_EQ(fs::path(host).filename().string().rfind("qel", 0), 0u);
    fs::remove(host);
  }
}

TEST(FileCommandHelpers, RunTimeValuesNamesAndVersions) {
  using engine::actions::RunTimeValue;
  // RunTimeValue halves doubled backslashes, so the text C:\\a\\b becomes C:\a\b.
  EXPECT_EQ(RunTimeValue("C:\\\\a\\\\b"), "C:\\a\\b");
  // With four leading backslashes, the first pair stays as a share prefix and the second pair is
  // halved, giving three.
  EXPECT_EQ(RunTimeValue("\\\\\\\\srv\\\\x"), "\\\\\\srv\\x");
  EXPECT_EQ(RunTimeValue("\\\\srv\\share"), "\\\\srv\\share");
  // In a run of three backslashes, the pair is halved and the lone one stays, so a\\\b becomes
  // a\\b.
  EXPECT_EQ(RunTimeValue("a\\\\\\b"), "a\\\\b");
  // The name is trimmed, its first six characters get "~1", and the short form is joined to the
  // trimmed long name by "|". A name shorter than six characters is kept whole, as "Go~1" shows.
  EXPECT_EQ(engine::actions::ShortAndLongName("  Uninstall Product "), "Uninst~1|Uninstall Product");
  EXPECT_EQ(engine::actions::ShortAndLongName("Go"), "Go~1|Go");
  // The six characters are counted as characters, not bytes: "Část p" is six characters in eight
  // UTF-8 bytes.
  EXPECT_EQ(engine::actions::ShortAndLongName("\xC4\x8C\xC3\xA1st produktu"), "\xC4\x8C\xC3\xA1st p~1|\xC4\x8C\xC3\xA1st produktu");
  auto v = engine::actions::ParseVersion("1.2");
  EXPECT_EQ(v.part[0], 1u);
  EXPECT_EQ(v.part[1], 2u);
  EXPECT_EQ(v.part[2], 0u);
  EXPECT_FALSE(engine::actions::VersionHigher(engine::actions::ParseVersion("1.2.0.0"), v));
  EXPECT_TRUE(engine::actions::VersionHigher(engine::actions::ParseVersion("1.2.0.1"), v));
}

}  // namespace
