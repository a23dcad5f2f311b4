// Existing files under the file-versioning rules, and major upgrades, on
// real packages built by wixl: what stays, what is replaced, and the machine
// as it was after a failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/pe_version.h"

namespace {

using namespace machine::msi;
using namespace msi_test;

constexpr const char* kUpgradeCode = "{5E1EC7ED-0000-4000-8000-00000000AAAA}";
constexpr const char* kAppDir = "C:\\Program Files (x86)\\Rules\\";

std::string Pe(std::uint16_t major, int language = 1033) {
  machine::FileVersion v;
  v.major = major;
  v.language = language;
  return machine::MakeVersionedPe(v);
}

// A product of one folder: `files` are (name, content, File table Version);
// a file whose name starts with "extra" belongs to the feature "Extra",
// which is not installed unless asked for (level 1000), the others to "Main".
struct Product {
  std::string code, version = "1.0.0";
  std::vector<std::tuple<std::string, std::string, std::string>> files;
  std::vector<std::string> sql;
  bool majorUpgrade = false;
};

std::string Build(const std::string& dir, const Product& p) {
  std::string wxs =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>\n"
      "<Product Id='" + p.code + "' Name='Rules' Language='1033' Version='" + p.version +
      "' Manufacturer='Ferrix' UpgradeCode='" + kUpgradeCode + "'>\n"
      "<Package InstallerVersion='200' Compressed='yes' InstallScope='perMachine'/>\n" +
      (p.majorUpgrade ? "<MajorUpgrade DowngradeErrorMessage='A newer version is installed.'/>\n" : "") +
      "<Media Id='1' Cabinet='main.cab' EmbedCab='yes'/>\n"
      "<Directory Id='TARGETDIR' Name='SourceDir'><Directory Id='ProgramFilesFolder'>"
      "<Directory Id='INSTALLDIR' Name='Rules'>\n";
  int n = 0;
  for (const auto& [name, content, version] : p.files) {
    WriteText(dir + "/src/" + name, content);
    std::string guid = "{5E1EC7ED-0000-4000-8000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "}";
    wxs += "<Component Id='C" + std::to_string(n) + "' Guid='" + guid + "'><File Id='" + name + "' Name='" + name +
           "' Source='src/" + name + "' KeyPath='yes'/>";
    if (n == 0)
      wxs += "<RegistryValue Root='HKLM' Key='Software\\Ferrix\\Rules' Name='Version' Type='string' Value='" +
             p.version + "'/>";
    wxs += "</Component>\n";
    ++n;
  }
  wxs += "</Directory></Directory></Directory>\n";
  std::string mainRefs, extraRefs;
  for (int i = 0; i < n; ++i)
    (std::get<0>(p.files[i]).rfind("extra", 0) == 0 ? extraRefs : mainRefs) +=
        "<ComponentRef Id='C" + std::to_string(i) + "'/>";
  wxs += "<Feature Id='Main' Level='1'>" + mainRefs + "</Feature>";
  if (!extraRefs.empty()) wxs += "<Feature Id='Extra' Level='1000'>" + extraRefs + "</Feature>";
  wxs += "</Product></Wix>\n";
  WriteText(dir + "/product.wxs", wxs);
  if (Shell("cd " + Quote(dir) + " && wixl -o product.msi product.wxs") != 0) return "";
  std::vector<std::string> sql;
  for (const auto& [name, content, version] : p.files)
    sql.push_back("UPDATE `File` SET `Version` = '" + version + "', `Language` = '" + (version.empty() ? "" : "1033") +
                  "' WHERE `File` = '" + name + "'");
  for (const auto& s : p.sql) sql.push_back(s);
  for (const auto& s : sql)
    if (Shell("msibuild " + Quote(dir + "/product.msi") + " -q " + Quote(s)) != 0) {
      ADD_FAILURE() << "msibuild failed: " << s;
      return "";
    }
  return dir + "/product.msi";
}

// The four parts of a file's MD5 as the MsiFileHash table holds them.
std::vector<std::int32_t> HashParts(const std::string& path) {
  std::string out;
  FILE* f = ::popen(("md5sum " + Quote(path)).c_str(), "r");
  char buf[128] = {};
  if (f && std::fgets(buf, sizeof buf, f)) out = buf;
  if (f) ::pclose(f);
  std::vector<std::int32_t> parts;
  for (int i = 0; i < 4 && out.size() >= 32; ++i) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<std::uint32_t>(std::stoul(out.substr(8 * i + 2 * b, 2), nullptr, 16));
    parts.push_back(static_cast<std::int32_t>(v));
  }
  return parts;
}

void SetModified(const std::string& path, int secondsFromNow) {
  timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + secondsFromNow, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class FileRulesTest : public MachineFixture {};

// One package, one existing file in its way at a time, under the install
// modes that matter.
TEST_F(FileRulesTest, AnExistingFileIsReplacedOnlyAsTheRulesSay) {
  std::string dir = Work("rules");
  const std::string oldNotes = "old notes\n";
  WriteText(dir + "/old-notes.txt", oldNotes);
  std::vector<std::int32_t> h = HashParts(dir + "/old-notes.txt");
  ASSERT_EQ(h.size(), 4u);
  std::string msi = Build(dir, {.code = "{5E1EC7ED-1111-4000-8000-000000000001}", .version = "1.0.0",
                                .files = {{"prog.exe", Pe(2), "2.0.0.0"},
                                          {"data.txt", "new data\n", ""},
                                          {"notes.txt", "new notes\n", ""},
                                          {"comp.dat", "new companion\n", "prog.exe"}},
                                // wixl hashes unversioned files; this hash is the one of the notes
                                // on the machine, not of the package's.
                                .sql = {"UPDATE `MsiFileHash` SET `HashPart1` = " + std::to_string(h[0]) +
                                        ", `HashPart2` = " + std::to_string(h[1]) + ", `HashPart3` = " +
                                        std::to_string(h[2]) + ", `HashPart4` = " + std::to_string(h[3]) +
                                        " WHERE `File_` = 'notes.txt'"},
                                .majorUpgrade = false});
  ASSERT_FALSE(msi.empty());
  std::string exe = Pe(2);

  struct Case {
    const char* name;
    const char* file;
    std::string existing;
    int modifiedIn;  // seconds from now for the file's time: < 0 unchanged since made, > 0 changed by a user
    std::string prog;  // the program's version on the machine (for the companion), "" none
    const char* mode;  // REINSTALLMODE, "" default
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"older version", "prog.exe", Pe(1), -100, "", "", true},
      {"newer version", "prog.exe", Pe(3), -100, "", "", false},
      {"equal version", "prog.exe", Pe(2), -100, "", "", false},
      {"equal version, mode e", "prog.exe", Pe(2), -100, "", "emus", true},
      {"newer version, mode d", "prog.exe", Pe(3), -100, "", "dmus", true},
      {"newer version, mode a", "prog.exe", Pe(3), -100, "", "amus", true},
      {"equal version, other language", "prog.exe", Pe(2, 1031), -100, "", "", true},
      {"equal version, neutral language", "prog.exe", Pe(2, 0), -100, "", "", true},
      {"unversioned in the way of a versioned file", "prog.exe", "text\n", 100, "", "", true},
      {"older version, mode p", "prog.exe", Pe(1), -100, "", "pmus", false},
      {"versioned in the way of an unversioned file", "data.txt", Pe(1), -100, "", "", false},
      {"unversioned, unchanged", "data.txt", "old data\n", -100, "", "", true},
      {"unversioned, changed by the user", "data.txt", "user data\n", 100, "", "", false},
      {"unversioned, changed by the user, mode a", "data.txt", "user data\n", 100, "", "amus", true},
      {"unversioned, same hash as the package's", "notes.txt", oldNotes, -100, "", "", false},
      {"unversioned, other hash", "notes.txt", "other notes\n", -100, "", "", true},
      {"companion, its parent newer on the machine", "comp.dat", "old companion\n", 100, "3", "", false},
      {"companion, its parent older on the machine", "comp.dat", "old companion\n", 100, "1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = C(std::string(kAppDir) + c.file);
    WriteText(target, c.existing);
    SetModified(target, c.modifiedIn);
    if (!c.prog.empty()) {
      WriteText(C(std::string(kAppDir) + "prog.exe"), Pe(static_cast<std::uint16_t>(std::stoi(c.prog))));
      SetModified(C(std::string(kAppDir) + "prog.exe"), -100);
    }
    auto before = Snapshot(m_->Root());
    std::string cl = std::string("ADDLOCAL=ALL") + (*c.mode ? std::string(" REINSTALLMODE=") + c.mode : "");
    ASSERT_EQ(MsiInstallProduct(msi, cl), kSuccess);
    std::string expected = c.replaced ? ReadText(dir + "/src/" + c.file) : c.existing;
    EXPECT_EQ(ReadText(target), expected);

    // Removal takes what the installation wrote; a file it left alone stays.
    ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
    if (c.replaced)
      EXPECT_FALSE(std::filesystem::exists(target));
    else
      EXPECT_EQ(ReadText(target), c.existing);
    std::filesystem::remove_all(C(kAppDir));
    (void)before;
  }
}

// Replaced files come back when the installation fails after them (a folder
// stands where its last file goes); a file that was kept is never touched.
TEST_F(FileRulesTest, ReplacedFilesAreRestoredOnRollback) {
  std::string dir = Work("rollback");
  std::string msi = Build(dir, {.code = "{5E1EC7ED-1111-4000-8000-000000000002}", .version = "1.0.0",
                                .files = {{"prog.exe", Pe(2), "2.0.0.0"},
                                          {"keep.exe", Pe(2), "2.0.0.0"},
                                          {"data.txt", "new data\n", ""},
                                          {"blocked.txt", "never lands\n", ""}},
                                .sql = {}, .majorUpgrade = false});
  ASSERT_FALSE(msi.empty());
  WriteText(C(std::string(kAppDir) + "prog.exe"), Pe(1));
  WriteText(C(std::string(kAppDir) + "keep.exe"), Pe(5));
  WriteText(C(std::string(kAppDir) + "data.txt"), "old data\n");
  SetModified(C(std::string(kAppDir) + "data.txt"), -100);
  std::filesystem::create_directories(C(std::string(kAppDir) + "blocked.txt"));
  auto before = Snapshot(m_->Root());
  EXPECT_EQ(MsiInstallProduct(msi, ""), kInstallFailure);
  EXPECT_EQ(Snapshot(m_->Root()), before) << Diff(before, Snapshot(m_->Root()));
  EXPECT_EQ(MsiQueryProductState("{5E1EC7ED-1111-4000-8000-000000000002}"), kInstallStateUnknown);
}

// A pipe where a file goes is neither read for a version nor hashed (either
// would wait for a writer forever): it is replaced like an unversioned file.
TEST_F(FileRulesTest, APipeInTheWayIsReplacedWithoutBeingRead) {
  std::string dir = Work("pipe");
  std::string msi = Build(dir, {.code = "{5E1EC7ED-1111-4000-8000-000000000003}", .version = "1.0.0",
                                .files = {{"prog.exe", Pe(2), "2.0.0.0"},
                                          {"comp.dat", "companion\n", "prog.exe"},
                                          {"notes.txt", "new notes\n", ""}},
                                .sql = {}, .majorUpgrade = false});
  ASSERT_FALSE(msi.empty());
  WriteText(C(std::string(kAppDir) + "comp.dat"), "old companion\n");
  for (const char* name : {"prog.exe", "notes.txt"}) {
    std::string target = C(std::string(kAppDir) + name);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  }
  ASSERT_EQ(MsiInstallProduct(msi, ""), kSuccess);
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "prog.exe")), Pe(2));
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "notes.txt")), "new notes\n");
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "comp.dat")), "companion\n");
}

class MajorUpgradeTest : public MachineFixture {
 protected:
  static constexpr const char* kV1 = "{5E1EC7ED-2222-4000-8000-000000000001}";
  static constexpr const char* kV2 = "{5E1EC7ED-2222-4000-8000-000000000002}";
  std::string V1() {
    return Build(Work("v1"), {.code = kV1, .version = "1.0.0",
                              .files = {{"app.exe", Pe(1), "1.0.0.0"}, {"old.txt", "only in one\n", ""},
                                        {"shared.dll", Pe(3), "3.0.0.0"}, {"extra.txt", "extra one\n", ""}},
                              .sql = {}, .majorUpgrade = true});
  }
  std::string V2() {
    return Build(Work("v2"), {.code = kV2, .version = "2.0.0",
                              .files = {{"app.exe", Pe(2), "2.0.0.0"}, {"new.txt", "only in two\n", ""},
                                        {"shared.dll", Pe(2), "2.0.0.0"}, {"extra.txt", "extra two\n", ""}},
                              .sql = {}, .majorUpgrade = true});
  }
};

TEST_F(MajorUpgradeTest, TheNewerVersionReplacesTheOlderAndRemovesToNothing) {
  std::string v1 = V1(), v2 = V2();
  ASSERT_FALSE(v1.empty());
  ASSERT_FALSE(v2.empty());
  auto empty = Snapshot(m_->Root());
  ASSERT_EQ(MsiInstallProduct(v1, "ADDLOCAL=ALL"), kSuccess);
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kAppDir) + "old.txt")));
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "extra.txt")), "extra one\n");

  std::vector<std::string> infos;
  std::mutex mu;
  MsiSetExternalUI(
      [&](unsigned type, const std::string& text) {
        std::lock_guard<std::mutex> l(mu);
        if ((type & 0xFF000000u) == kMsgInfo) infos.push_back(text);
        return 1;
      },
      0x7FFF);
  ASSERT_EQ(MsiInstallProduct(v2, ""), kSuccess);
  MsiSetExternalUI(nullptr, 0);
  bool found = false;
  for (const auto& i : infos) found = found || i.find(kV1) != std::string::npos;
  EXPECT_TRUE(found) << "FindRelatedProducts names the older product";

  EXPECT_EQ(MsiQueryProductState(kV1), kInstallStateUnknown);
  EXPECT_EQ(MsiQueryProductState(kV2), kInstallStateDefault);
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "old.txt")));
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "app.exe")), Pe(2));
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "new.txt")), "only in two\n");
  // The feature the older product had installed carries over (wixl's
  // MajorUpgrade migrates feature states), though it is off by default.
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "extra.txt")), "extra two\n");
  // A file the older product had in a newer version is not kept by the
  // file rules: the older product's removal takes it first.
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "shared.dll")), Pe(2));
  machine::InstallerService svc(*m_);
  EXPECT_EQ(svc.Products().size(), 1u);

  // The older version cannot come back over the newer one.
  auto upgraded = Snapshot(m_->Root());
  std::vector<std::string> errors;
  MsiSetExternalUI(
      [&](unsigned type, const std::string& text) {
        std::lock_guard<std::mutex> l(mu);
        if ((type & 0xFF000000u) == kMsgError) errors.push_back(text);
        return 1;
      },
      0x7FFF);
  EXPECT_EQ(MsiInstallProduct(v1, ""), kInstallFailure);
  MsiSetExternalUI(nullptr, 0);
  EXPECT_EQ(errors, std::vector<std::string>{"A newer version is installed."});
  EXPECT_EQ(Snapshot(m_->Root()), upgraded) << Diff(upgraded, Snapshot(m_->Root()));
  EXPECT_EQ(MsiQueryProductState(kV1), kInstallStateUnknown);

  ASSERT_EQ(MsiInstallProduct(v2, "REMOVE=ALL"), kSuccess);
  EXPECT_EQ(Snapshot(m_->Root()), empty) << Diff(empty, Snapshot(m_->Root()));
}

// The newer version fails while its files land (a folder stands where its
// new file goes), after the older one was taken away in the same run.
TEST_F(MajorUpgradeTest, AFailingUpgradeBringsTheOlderVersionBack) {
  std::string v1 = V1(), v2 = V2();
  ASSERT_FALSE(v1.empty());
  ASSERT_FALSE(v2.empty());
  ASSERT_EQ(MsiInstallProduct(v1, ""), kSuccess);
  std::filesystem::create_directories(C(std::string(kAppDir) + "new.txt"));
  auto installed = Snapshot(m_->Root());
  auto records = Snapshot(m_->Root() + "/installer");

  EXPECT_EQ(MsiInstallProduct(v2, ""), kInstallFailure);
  EXPECT_EQ(Snapshot(m_->Root()), installed) << Diff(installed, Snapshot(m_->Root()));
  EXPECT_EQ(Snapshot(m_->Root() + "/installer"), records) << Diff(records, Snapshot(m_->Root() + "/installer"));
  EXPECT_EQ(MsiQueryProductState(kV1), kInstallStateDefault);
  EXPECT_EQ(MsiQueryProductState(kV2), kInstallStateUnknown);
  // And the older version still removes cleanly.
  EXPECT_EQ(MsiInstallProduct(v1, "REMOVE=ALL"), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "old.txt")));
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "app.exe")));
}

}  // namespace
