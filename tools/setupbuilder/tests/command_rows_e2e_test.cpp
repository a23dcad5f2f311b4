// The rows the setupbuilder writes for installer-backed commands, end to
// end: one package holds the rows of Install Files, Create Folder, Write
// Registry, Edit INI File, Create Shortcut, Set Environment and Create File
// Type; the real setupengine runs a script that reaches only some of the
// commands, and the machine gains
// exactly what those commands asked for (files and registry compared with
// the machine before), in the folder the script chose at run time.  The
// cached setup removes it all again.
#include <set>

#include "engine/startup/tests/setup_fixture.h"
#include "platform/machine/machine.h"

namespace {

using namespace setup_test;
namespace fs = std::filesystem;

constexpr const char* kRevision = "{5D0C2B77-1D7A-4E55-A0C1-6B0E0F7A7A02}";

// Every file and folder under the machine's C: drive (relative, folders
// with a trailing "/", files with their bytes), without the engine cache.
std::map<std::string, std::string> Files(const fs::path& machine) {
  std::map<std::string, std::string> out;
  const fs::path c = machine / "drive_c";
  if (!fs::exists(c)) return out;
  for (const auto& e : fs::recursive_directory_iterator(c)) {
    std::string rel = fs::relative(e.path(), c).generic_string();
    if (rel.find(kRevision) != std::string::npos) continue;
    if (e.is_directory()) out[rel + "/"] = "";
    else out[rel] = ReadAll(e.path());
  }
  return out;
}

// The registry lines of keys whose path mentions `word`, as "[key] line".
std::set<std::string> Registry(const fs::path& machine, const std::string& word) {
  std::set<std::string> out;
  if (!fs::exists(machine)) return out;
  for (const auto& e : fs::recursive_directory_iterator(machine)) {
    if (!e.is_regular_file() || e.path().extension() != ".reg") continue;
    std::string section;
    for (const std::string& line : Lines(ReadAll(e.path()))) {
      if (!line.empty() && line[0] == '[') section = line;
      else if (!line.empty() && section.find(word) != std::string::npos) out.insert(section + " " + line);
    }
  }
  return out;
}

struct Case {
  const char* name;
  bool files, folder, registry, ini, shortcut, environment, filetype;
};

std::string Source(const Case& k) {
  auto flag = [](const char* var, bool on) {
    return std::string("Set Variable\n    > ") + var + "\n    > " + (on ? "TRUE" : "FALSE") + "\n";
  };
  auto guarded = [](const char* var, const std::string& command) {
    return std::string("If\n    > ") + var + "\n    > 0\n    > TRUE\n    >\n" + command + "End\n";
  };
  return std::string("[setup]\nTitle = Rowtest\nCompany = Ferrix\n"
                     "ProductCode = {5D0C2B77-1D7A-4E55-A0C1-6B0E0F7A7A01}\nRevisionCode = ") +
         kRevision + "\n[script]\n" + flag("WANTFILES", k.files) + flag("WANTFOLDER", k.folder) +
         flag("WANTREG", k.registry) + flag("WANTINI", k.ini) + flag("WANTLINK", k.shortcut) + flag("WANTENV", k.environment) +
         flag("WANTTYPE", k.filetype) +
         "If\n    > MAINTENANCE\n    > 0\n    > TRUE\n    >\n"
         "Apply Changes\n    > progress\n    > RESULT\n    > FALSE\n    > TRUE\n"
         "Else\n"
         "Set Variable\n    > TARGETDIR\n    > C:\\Row Test's\\$COMPANY$\\\n" +
         guarded("WANTFILES", "Install Files\n    > payload\n    >\n    > $TARGETDIR$\n    > TRUE\n    header: 0000F001\n") +
         guarded("WANTFOLDER", "Create Folder\n    > $TARGETDIR$empty\\\n    header: 0000F002\n") +
         guarded("WANTREG",
                 "Write Registry\n    > 2\n    > REG_SZ\n    > Software\\$TITLE$\n    > Where\n    > $TARGETDIR$\n"
                 "    >\n    >\n    header: 0000F003\n"
                 "Write Registry\n    > 2\n    > REG_DWORD\n    > Software\\Rowtest\n    > Count\n    > 7\n"
                 "    >\n    >\n    header: 0000F006\n") +
         guarded("WANTINI",
                 "Edit INI File\n    > $TARGETDIR$\n    > rowtest.ini\n    > 0\n    > Main\n    > Folder\n"
                 "    > [$TARGETDIR$]\n    header: 0000F004\n") +
         guarded("WANTLINK",
                 "Create Shortcut\n    > $TARGETDIR$a.txt\n    > Row Test\n    > C:\\Links\\\n    > Opens [a]\n"
                 "    >\n    >\n    >\n    > 1\n    >\n    header: 0000F005\n") +
         guarded("WANTENV", "Set Environment\n    > *ROWTEST_HOME\n    > $TARGETDIR$\n    header: 0000F007\n") +
         guarded("WANTTYPE",
                 "Create File Type\n    > Rowtype.$COMPANY$\n    > rwt\n    > $TITLE$ [log]\n    > $TARGETDIR$a.txt\n"
                 "    > $TARGETDIR$a.txt,2\n    header: 0000F008\n"
                 // An extension that is empty when the script runs: nothing
                 // may land in the classes key itself.
                 "Set Variable\n    > NOEXT\n    >\n"
                 "Create File Type\n    > Rowempty\n    > $NOEXT$\n    > Empty\n    > $TARGETDIR$a.txt\n    >\n"
                 "    header: 0000F009\n") +
         "Apply Changes\n    > progress\n    > RESULT\n    > TRUE\n    > FALSE\n"
         "End\n"
         "MessageBox\n    > Done\n    > $RESULT$|$LASTERROR$\n    > 0\n    > 1\n    >\n";
}

class CommandRowsE2E : public SetupFixture {};

TEST_F(CommandRowsE2E, OnlyTheCommandsTheScriptReachedAreInstalled) {
  const char* src = std::getenv("TEST_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string wixl = "wixl -o " + Quote((root_ / "dummy.msi").string()) + " " +
                           Quote(std::string(src) + "/samples/wattline/wattline.wxs") + " 2>&1";
  WriteAll(root_ / "payload/a.txt", "alpha\n");
  WriteAll(root_ / "payload/sub/b.txt", "beta\n");

  const Case cases[] = {
      {"nothing", false, false, false, false, false, false, false},
      {"files only", true, false, false, false, false, false, false},
      {"registry, INI and environment", false, false, true, true, false, true, false},
      {"folder, shortcut and file type", false, true, false, false, true, false, true},
      {"everything", true, true, true, true, true, true, true},
  };
  const std::string dir = "Row Test's/Ferrix/";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(machine_);
    fs::remove_all(out_);
    ASSERT_EQ(std::system(wixl.c_str()), 0);
    // A setup as shipped: the engine without its debug information.
    Build(Source(k), "--prepare-msi --strip");
    // A fresh machine as the setup first sees it.
    { machine::Machine fresh(machine_.string()); }
    const auto filesBefore = Files(machine_);
    const auto regBefore = Registry(machine_, "Rowtest");
    const auto envBefore = Registry(machine_, "Environment");
    const auto classesBefore = Registry(machine_, "Classes");

    fs::remove(root_ / "boxes.log");
    RunResult r = RunSetup({});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), "Done|COMPLETE||64") << Boxes().back();

    std::map<std::string, std::string> expected;
    auto folder = [&](const std::string& path) {
      for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        if (!filesBefore.count(path.substr(0, at + 1))) expected[path.substr(0, at + 1)] = "";
    };
    auto file = [&](const std::string& path, const std::string& bytes) {
      folder(path.substr(0, path.rfind('/') + 1));
      expected[path] = bytes;
    };
    if (k.files) {
      file(dir + "a.txt", "alpha\n");
      file(dir + "sub/b.txt", "beta\n");
    }
    if (k.folder) folder(dir + "empty/");
    if (k.ini) file(dir + "rowtest.ini", "[Main]\r\nFolder=[C:\\Row Test's\\Ferrix\\]\r\n");
    std::map<std::string, std::string> added;
    for (const auto& [path, bytes] : Files(machine_))
      if (!filesBefore.count(path)) added[path] = bytes;
    // Shortcuts: a record and a launcher, compared by name and target.
    const bool lnk = added.count("Links/Row Test.lnk") > 0, desktop = added.count("Links/Row Test.desktop") > 0;
    EXPECT_EQ(lnk, k.shortcut);
    EXPECT_EQ(desktop, k.shortcut);
    if (k.shortcut) {
      folder("Links/");
      EXPECT_NE(added["Links/Row Test.lnk"].find("Target=C:\\Row Test's\\Ferrix\\a.txt"), std::string::npos)
          << added["Links/Row Test.lnk"];
      EXPECT_NE(added["Links/Row Test.lnk"].find("Description=Opens [a]"), std::string::npos);
      added.erase("Links/Row Test.lnk");
      added.erase("Links/Row Test.desktop");
    }
    EXPECT_EQ(added, expected);

    std::set<std::string> regAdded;
    for (const auto& line : Registry(machine_, "Rowtest"))
      if (!regBefore.count(line)) regAdded.insert(line);
    // Registry: the values of the commands reached, in their key (the 32-bit
    // view of the 64-bit machine), with the run-time folder and the DWORD as
    // built.
    std::set<std::string> regExpected;
    if (k.registry)
      regExpected = {"[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Rowtest] \"Where\"=\"C:\\\\Row Test's\\\\Ferrix\\\\\"",
                     "[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Rowtest] \"Count\"=dword:00000007"};
    EXPECT_EQ(regAdded, regExpected);
    std::set<std::string> envAdded, envExpected;
    for (const auto& line : Registry(machine_, "Environment"))
      if (!envBefore.count(line)) envAdded.insert(line);
    if (k.environment)
      envExpected = {"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment] "
                     "\"ROWTEST_HOME\"=\"C:\\\\Row Test's\\\\Ferrix\\\\\""};
    EXPECT_EQ(envAdded, envExpected);
    // File type: extension, type with its description, open verb and icon,
    // every name and text as the script computed it (the brackets of the
    // description kept), under the machine's classes: the package installs
    // per machine.
    std::set<std::string> classesAdded, classesExpected;
    for (const auto& line : Registry(machine_, "Classes"))
      if (!classesBefore.count(line)) classesAdded.insert(line);
    if (k.filetype)
      classesExpected = {
          "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.rwt] @=\"Rowtype.Ferrix\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Rowtype.Ferrix] @=\"Rowtest [log]\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Rowtype.Ferrix\\shell\\open\\command] "
          "@=\"\\\"C:\\\\Row Test's\\\\Ferrix\\\\a.txt\\\" \\\"%1\\\"\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Rowtype.Ferrix\\DefaultIcon] "
          "@=\"C:\\\\Row Test's\\\\Ferrix\\\\a.txt,2\""};
    EXPECT_EQ(classesAdded, classesExpected);

    // The cached setup removes what was installed.
    const auto cached = [&] {
      for (const auto& e : fs::recursive_directory_iterator(machine_ / "drive_c"))
        if (e.path().filename() == "setup" && e.path().string().find(kRevision) != std::string::npos) return e.path();
      return fs::path();
    }();
    ASSERT_FALSE(cached.empty());
    r = Run(cached, {});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_EQ(Boxes().back(), "Done|COMPLETE||64") << Boxes().back();
    EXPECT_EQ(Files(machine_), filesBefore);
    EXPECT_EQ(Registry(machine_, "Rowtest"), regBefore);
    EXPECT_EQ(Registry(machine_, "Environment"), envBefore);
    EXPECT_EQ(Registry(machine_, "Classes"), classesBefore);
    // Not even the file type's keys are left, empty.
    for (const auto& e : fs::recursive_directory_iterator(machine_)) {
      if (!e.is_regular_file() || e.path().extension() != ".reg") continue;
      for (const std::string& line : Lines(ReadAll(e.path()))) {
        EXPECT_EQ(line.find("Rowtype"), std::string::npos) << line;
        EXPECT_EQ(line.find("\\.rwt]"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
