// The package rows of installer-backed commands, read back with msidump and
// msiextract (not with our own reader): every component conditioned on its
// command's change marker, run-time values as P properties, built-in texts
// kept literal, the files in a cabinet stream; bad commands name their line.
#include "tools/setupbuilder/rows.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/installer/tests/engine_msi_fixture.h"
#include "tools/setupbuilder/builder.h"

namespace {

using namespace engine_msi_test;

std::string EmptyPackage(const std::string& dir) {
  const char* src = std::getenv("TEST_SOURCE_DIR");
  const std::string wxs = std::string(src ? src : ".") + "/samples/wattline/wattline.wxs";
  EXPECT_EQ(Shell("cd " + Quote(dir) + " && wixl -o p.msi " + Quote(wxs)), 0);
  return dir + "/p.msi";
}

std::vector<std::string> Row(const std::vector<std::vector<std::string>>& rows, const std::string& key) {
  for (const auto& r : rows)
    if (!r.empty() && r[0] == key) return r;
  return {};
}

const char* kSource =
    "[setup]\nTitle = Rows\nProductCode = {0A0A0A0A-1111-2222-3333-444444444444}\n"
    "[script]\n"
    "Install Files\n    > files\n    > *.txt\n    > $TARGETDIR$\n    > TRUE\n    header: 0000AA01\n"
    "Create Folder\n    > $TARGETDIR$logs\\\n    header: 0000AA02\n"
    "Write Registry\n    > 2\n    > REG_SZ\n    > Software\\$COMPANY$\n    > Folder\n    > [literal] {x}\n"
    "    header: 0000AA03\n"
    "Write Registry\n    > 1\n    > REG_DWORD\n    > Software\\Rows\n    > Count\n    > $N$\n    header: 0000AA04\n"
    "Edit INI File\n    > $TARGETDIR$\n    > rows.ini\n    > 1\n    > Main\n    > Key\n    > value\n"
    "    header: 0000AA05\n"
    "Create Shortcut\n    > $TARGETDIR$app.txt\n    > Uninstall Product\n    > $PROGRAMS$\n    > It's [it]\n"
    "    > /v\n    > $TARGETDIR$\n    >\n    > 3\n    header: 0000AA06\n"
    "MessageBox\n    > no rows\n    > for me\n    header: 0000AA07\n"
    "Set Environment\n    > *ROWS_HOME\n    > $TARGETDIR$\n    header: 0000AA08\n"
    "Create File Type\n    > $TITLE$.Log\n    > .rlg\n    > Rows log\n    > $TARGETDIR$app.exe\n"
    "    > $TARGETDIR$app.exe,1\n    header: 0000AA09\n"
    "Create File Type\n    > Rows.Data\n    > rdt\n    > Data\n    >\n    >\n    header: 0000AA0A\n";

TEST(CommandRows, EveryRowFollowsItsMarkerAndItsValues) {
  machine_test::TempDir tmp{"rows"};
  WriteText(tmp.path() + "/files/app.txt", "app\n");
  WriteText(tmp.path() + "/files/deep/doc.txt", "doc\n");
  WriteText(tmp.path() + "/files/skip.bin", "not matched\n");
  const std::string msi = EmptyPackage(tmp.path());
  setupbuilder::WriteCommandRows(msi, setupbuilder::ParseSource(kSource), tmp.path());

  // Components: each in the feature, each under its command's marker.
  const auto comps = Rows(msi, "Component");
  std::vector<std::string> conditions;
  for (const auto& r : comps) conditions.push_back(r.at(0) + ":" + r.at(4));
  std::sort(conditions.begin(), conditions.end());
  EXPECT_EQ(conditions, (std::vector<std::string>{
                            "C0000AA01_1:A0000AA01=\"TRUE\"", "C0000AA01_2:A0000AA01=\"TRUE\"",
                            "C0000AA02:A0000AA02=\"TRUE\"", "C0000AA03:A0000AA03=\"TRUE\"",
                            "C0000AA04:A0000AA04=\"TRUE\"", "C0000AA05:A0000AA05=\"TRUE\"",
                            "C0000AA06:A0000AA06=\"TRUE\"", "C0000AA08:A0000AA08=\"TRUE\"",
                            "C0000AA09:A0000AA09=\"TRUE\" AND P0000AA09_1<>\"\" AND P0000AA09_2<>\"\"",
                            "C0000AA0A:A0000AA0A=\"TRUE\" AND P0000AA0A_1<>\"\" AND P0000AA0A_2<>\"\""}));
  EXPECT_EQ(Rows(msi, "FeatureComponents").size(), comps.size());
  for (const auto& r : Rows(msi, "FeatureComponents")) EXPECT_EQ(r.at(0), "ScriptCommands");
  EXPECT_EQ(Row(Rows(msi, "Feature"), "ScriptCommands").at(5), "1");

  // Folders: the destination is the P property itself, below it the subfolder.
  const auto dirs = Rows(msi, "Directory");
  EXPECT_EQ(Row(dirs, "P0000AA01_1"), (std::vector<std::string>{"P0000AA01_1", "TARGETDIR", "."}));
  EXPECT_EQ(Row(dirs, "D0000AA01_1"), (std::vector<std::string>{"D0000AA01_1", "P0000AA01_1", "deep"}));
  EXPECT_EQ(Row(Rows(msi, "CreateFolder"), "P0000AA02_1").at(1), "C0000AA02");

  // Files: only the mask's, compressed, in the cabinet stream of the new medium.
  const auto files = Rows(msi, "File");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_EQ(std::stoi(f.at(6)) & 0x4000, 0x4000);
  const auto media = Rows(msi, "Media");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].at(1), "2");
  EXPECT_EQ(media[0].at(3), "#script.cab");
  EXPECT_NE(Capture("msiinfo streams " + Quote(msi)).find("script.cab"), std::string::npos);
  ASSERT_EQ(Shell("cd " + Quote(tmp.path()) + " && mkdir -p x && msiextract -C x p.msi"), 0);
  EXPECT_EQ(ReadText(tmp.path() + "/x/app.txt"), "app\n");
  EXPECT_EQ(ReadText(tmp.path() + "/x/deep/doc.txt"), "doc\n");

  // Registry: a text with "$" is its P value; one without stays as built,
  // brackets and braces escaped so the installer does not read them.
  const auto reg = Rows(msi, "Registry");
  EXPECT_EQ(Row(reg, "R0000AA03"),
            (std::vector<std::string>{"R0000AA03", "2", "[P0000AA03_1]", "Folder", "[\\[]literal[\\]] [\\{]x[\\}]",
                                      "C0000AA03"}));
  EXPECT_EQ(Row(reg, "R0000AA04"),
            (std::vector<std::string>{"R0000AA04", "1", "Software\\Rows", "Count", "#[P0000AA04_3]", "C0000AA04"}));

  EXPECT_EQ(Row(Rows(msi, "IniFile"), "I0000AA05"),
            (std::vector<std::string>{"I0000AA05", "rows.ini", "P0000AA05_1", "[P0000AA05_2]", "[P0000AA05_3]",
                                      "[P0000AA05_4]", "1", "C0000AA05"}));
  // Shortcut: the folder and working folder are P properties (the engine
  // finds the row by its folder property to translate it).
  auto shortcut = Row(Rows(msi, "Shortcut"), "S0000AA06");
  shortcut.resize(12);  // wixl's table has the later columns too
  EXPECT_EQ(shortcut,
            (std::vector<std::string>{"S0000AA06", "P0000AA06_1", "Uninst~1|Uninstall Product", "C0000AA06",
                                      "[P0000AA06_2]", "[P0000AA06_3]", "It's [\\[]it[\\]]", "", "", "", "3",
                                      "P0000AA06_4"}));

  EXPECT_EQ(Row(Rows(msi, "Environment"), "V0000AA08"),
            (std::vector<std::string>{"V0000AA08", "*ROWS_HOME", "[P0000AA08_1]", "C0000AA08"}));

  // File types: the values the class tables would write, as Registry rows
  // under the classes key of the installation's scope, every name and text
  // a run-time value; no open verb or icon when their parameter is empty.
  std::vector<std::vector<std::string>> types;
  for (const auto& r : reg)
    if (r.at(0).rfind("R0000AA09", 0) == 0 || r.at(0).rfind("R0000AA0A", 0) == 0) types.push_back(r);
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::vector<std::string>>{
                       {"R0000AA09_1", "-1", "Software\\Classes\\[P0000AA09_2]", "", "[P0000AA09_1]", "C0000AA09"},
                       {"R0000AA09_2", "-1", "Software\\Classes\\[P0000AA09_1]", "", "[P0000AA09_3]", "C0000AA09"},
                       {"R0000AA09_3", "-1", "Software\\Classes\\[P0000AA09_1]\\shell\\open\\command", "",
                        "\"[P0000AA09_4]\" \"%1\"", "C0000AA09"},
                       {"R0000AA09_4", "-1", "Software\\Classes\\[P0000AA09_1]\\DefaultIcon", "", "[P0000AA09_5]",
                        "C0000AA09"},
                       {"R0000AA0A_1", "-1", "Software\\Classes\\.[P0000AA0A_2]", "", "[P0000AA0A_1]", "C0000AA0A"},
                       {"R0000AA0A_2", "-1", "Software\\Classes\\[P0000AA0A_1]", "", "[P0000AA0A_3]", "C0000AA0A"}}));

  // The actions that apply the rows are sequenced.
  std::vector<std::string> actions;
  for (const auto& r : Rows(msi, "InstallExecuteSequence")) actions.push_back(r.at(0));
  for (const char* a : {"CreateFolders", "InstallFiles", "CreateShortcuts", "WriteRegistryValues", "WriteIniValues",
                        "WriteEnvironmentStrings"})
    EXPECT_NE(std::find(actions.begin(), actions.end(), a), actions.end()) << a;
}

TEST(CommandRows, BadCommandsNameTheirLine) {
  machine_test::TempDir tmp{"rows-bad"};
  const std::string msi = EmptyPackage(tmp.path());
  // A sparse file past the installer's 32-bit file size.
  std::filesystem::create_directories(tmp.path() + "/big");
  std::ofstream(tmp.path() + "/big/huge.bin");
  std::filesystem::resize_file(tmp.path() + "/big/huge.bin", 0x80000000ull);
  const std::string head = "[setup]\nTitle = Bad\n[script]\n";
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"Install Files\n    > missing\n    >\n    > C:\\x\\\n    header: 00000001\n", "no source folder"},
      {"Install Files\n    > .\n    > *.none\n    >\n    header: 00000001\n", "destination folder"},
      {"Write Registry\n    > 4\n    >\n    > K\n    > N\n    > V\n    header: 00000001\n", "root 4"},
      {"Write Registry\n    > 2\n    > REG_BINARY\n    > K\n    > N\n    > V\n    header: 00000001\n", "REG_BINARY"},
      {"Edit INI File\n    > C:\\\n    > a\\b.ini\n    > 0\n    > S\n    > K\n    > V\n    header: 00000001\n",
       "file name"},
      {"Create Shortcut\n    > C:\\a\n    >\n    > C:\\\n    header: 00000001\n", "name"},
      {"Set Environment\n    > *\n    > x\n    header: 00000001\n", "variable name"},
      {"Create Folder\n    > C:\\x\\\n    header: 1\" OR \"1\n", "not hexadecimal"},
      {"Install Files\n    > big\n    >\n    > C:\\x\\\n    header: 00000001\n", "2 GiB"},
      {"Create File Type\n    >\n    > txt\n    > Text\n    header: 00000001\n", "file type"},
      {"Create File Type\n    > Rows.Text\n    > .\n    > Text\n    header: 00000001\n", "extension"},
      {"Create File Type\n    > Rows.Text\n    > C:\\a.txt\n    > Text\n    header: 00000001\n", "not a path"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    try {
      setupbuilder::WriteCommandRows(msi, setupbuilder::ParseSource(head + k.command), tmp.path());
      ADD_FAILURE() << "no error";
    } catch (const setupbuilder::BuildError& e) {
      EXPECT_NE(std::string(e.what()).find("line 4:"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
  }
  // A failed command leaves the package as it was.
  EXPECT_TRUE(Rows(msi, "Component").empty());
}

}  // namespace
