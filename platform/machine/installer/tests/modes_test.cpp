// Installation modes and package features on real packages: feature
// conditions, an uncompressed source image, the built-in hand-over action,
// custom actions, advertising, per-user products, reboots, another version,
// damaged packages, the log, and the database functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/registry.h"

namespace {

using machine::kWow64_32Key;
using machine::Registry;
using machine::RegRoot;
using namespace machine::msi;
using namespace msi_test;

constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kAppDir = "C:\\Program Files (x86)\\TestApp\\";
// The machine-wide key the package writes its test values under. Str reads it in the 32-bit view.
constexpr const char* kTestKey = "Software\\Ferrix\\Test";

PackageOptions With(std::vector<std::string> sql) {
  PackageOptions o;
  o.sql = std::move(sql);
  return o;
}
// Same row builder as in the install tests: Seq("CA_Saw", 1050, "&Extra = 3") schedules CA_Saw at
// 1050 under that condition.
std::string Seq(const std::string& action, int n, const std::string& condition = "") {
  return "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('" + action + "', '" +
         condition + "', " + std::to_string(n) + ")";
}
std::string Ca(const std::string& action, int type, const std::string& source, const std::string& target) {
  return "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('" + action + "', " +
         std::to_string(type) + ", '" + source + "', '" + target + "')";
}

class ModesTest : public MachineFixture {
 protected:
  // Reads from a fresh Registry on each call, so it sees whatever the most recent install or
  // repair wrote.
  std::string Str(const char* name) {
    return Registry(*m_, true).ReadString(RegRoot::LocalMachine, kTestKey, name, kWow64_32Key);
  }
};

TEST_F(ModesTest, FeatureConditionsAndStateOperators) {
  // The Extra feature is off unless WANTEXTRA is set; an action conditioned
  // on the Extra feature's action state records what it saw.
  std::string msi = BuildProduct(
      Work("pkg"), With({Ca("CA_Saw", 51, "SAW", "extra"), Seq("CA_Saw", 1050, "&Extra = 3"),
                         "UPDATE `Registry` SET `Value` = '[SAW]' WHERE `Name` = 'Exp'"}));
  ASSERT_FALSE(msi.empty());
  // Without WANTEXTRA, Extra stays off even with ADDLOCAL=ALL. CA_Saw is then skipped, so SAW
  // stays unset and Exp formats to an empty string.
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  // lib.txt belongs to Extra and n.txt does not, so only n.txt is installed here.
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "sub\\lib.txt")));
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kAppDir) + "sub\\deep\\n.txt")));
  EXPECT_EQ(Str("Exp"), "");
  // Removal comes first so the second install starts from nothing rather than running as
  // maintenance on an installed product.
  ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);

  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL WANTEXTRA=1"), kSuccess);
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kAppDir) + "sub\\lib.txt")));
  // With Extra on, CA_Saw runs, sets SAW, and the formatted Exp value shows it.
  EXPECT_EQ(Str("Exp"), "extra");
}

TEST_F(ModesTest, UncompressedSourceImageWithWordCount8) {
  std::string dir = Work("pkg");
  std::string msi = BuildProduct(dir);
  ASSERT_FALSE(msi.empty());
  // What the engine does: word count 8, the payload beside the package in
  // the folders of the Directory table's source names.
  MsiHandle db = 0, si = 0;
  // Opens the built package in a transaction; nothing reaches the file until the commit below.
  ASSERT_EQ(MsiOpenDatabase(msi, kDbOpenTransact, db), kSuccess);
  ASSERT_EQ(MsiGetSummaryInformation(db, 1, si), kSuccess);
  ASSERT_EQ(MsiSummaryInfoSetProperty(si, 15, kVtI4, 8, ""), kSuccess);
  // Persist then commit: the summary change goes into the database, then the database goes to
  // disk. Both handles are closed only afterwards.
  ASSERT_EQ(MsiSummaryInfoPersist(si), kSuccess);
  ASSERT_EQ(MsiDatabaseCommit(db), kSuccess);
  MsiCloseHandle(si);
  MsiCloseHandle(db);
  // Contents that differ from the cabinet's show which source was read. The paths follow the
  // source folder names beside the package.
  WriteText(dir + "/TestApp/app.txt", "app from the source image\n");
  WriteText(dir + "/TestApp/sub/lib.txt", "lib from the source image\n");
  WriteText(dir + "/TestApp/sub/deep/n.txt", "n from the source image\n");
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL WANTEXTRA=1"), kSuccess);
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "app.txt")), "app from the source image\n");
  EXPECT_EQ(ReadText(C(std::string(kAppDir) + "sub\\deep\\n.txt")), "n from the source image\n");

  // A file the image lacks fails the installation and leaves nothing.
  ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
  auto before = Snapshot(m_->Root());
  // The file is taken out of the image after the snapshot. The failed install must leave the root
  // unchanged; the second Snapshot is taken only for the diff message.
  std::filesystem::remove(dir + "/TestApp/sub/deep/n.txt");
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kInstallFailure);
  EXPECT_TRUE(before == Snapshot(m_->Root())) << Diff(before, Snapshot(m_->Root()));
}

TEST_F(ModesTest, TheBuiltInHandOverActionSetsEveryEntry) {
  std::string msi = BuildProduct(
      Work("pkg"), With({Ca("ReadHandOver", 1, kHandOverDll, kHandOverEntry), Seq("ReadHandOver", 750),
                         "UPDATE `Registry` SET `Value` = '[MULTI]' WHERE `Name` = 'Exp'"}));
  ASSERT_FALSE(msi.empty());
  // The hand-over file is named after the product code inside the machine's temp folder.
  std::string handOver = C(m_->TempPath() + kCode);
  // Each entry is a name line and a value line closed by a $ex line, all CRLF separated. $NEWLINE$
  // in a value becomes a CRLF, as the Exp check shows.
  WriteText(handOver,
            "SourceDir\r\nC:\\data\\\r\n$ex\r\nGREETING\r\nhello, world\r\n$ex\r\nMULTI\r\n"
            "first$NEWLINE$second\r\n$ex\r\n");
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  // Deleted right after the install, so later installs find no hand-over file.
  std::filesystem::remove(handOver);
  // Str's value begins with GREETING, which was "hi" in the install tests; here it comes from the
  // hand-over file.
  EXPECT_EQ(Str("Str"), std::string("hello, world ") + kAppDir);
  EXPECT_EQ(Str("Exp"), "first\r\nsecond");
}

TEST_F(ModesTest, CustomActionsSetPropertiesAndFolders) {
  std::string msi = BuildProduct(
      Work("pkg"), With({Ca("CA_Prop", 51, "GREETING", "[ProductName] [VersionNT]"), Seq("CA_Prop", 1100),
                         Ca("CA_Dir", 35, "INSTALLDIR", "[WindowsVolume]Apps\\Test"), Seq("CA_Dir", 1010)}));
  ASSERT_FALSE(msi.empty());
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL WANTEXTRA=1"), kSuccess);
  // VersionNT formats as 601, and the redirected folder appears with a trailing backslash, so the
  // folder set at 1010 has already been resolved when Str is written.
  EXPECT_EQ(Str("Str"), "Test Product 601 C:\\Apps\\Test\\");
  EXPECT_EQ(ReadText(C("C:\\Apps\\Test\\sub\\lib.txt")), "library\n");
  // After the redirect, nothing lands in the default folder.
  EXPECT_FALSE(std::filesystem::exists(C(kAppDir)));
}

TEST_F(ModesTest, ADamagedManifestStillRemovesWhatItCanRead) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  // Manifest under the machine root, named by product code; removal reads it to know what to undo.
  std::string manifest = m_->Root() + "/installer/manifests/" + kCode + ".manifest";
  std::string text = ReadText(manifest);
  ASSERT_FALSE(text.empty());
  // Three damaged lines, with a bad number and bad escapes, are placed before the intact text.
  // Removal must skip them and still remove what the intact lines list.
  WriteText(manifest, "regval\tnot a number\tkey\tname\tx\t\nregkey\t%zz\tk\t1\nfile\t%ZZ\n" + text);
  EXPECT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "app.txt")));
}

TEST_F(ModesTest, AdvertiseThenInstall) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  // Advertising registers the product without copying files. The later ADDLOCAL=ALL turns it into
  // a full install.
  ASSERT_EQ(MsiInstallProduct(msi, "ADVERTISE=ALL"), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateAdvertised);
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kAppDir) + "app.txt")));
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kAppDir) + "app.txt")));
}

TEST_F(ModesTest, PerUserProductAndRemovalThroughTheCachedPackage) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  auto before = Snapshot(m_->Root());
  // ALLUSERS set to an empty quoted string makes the install per user: its uninstall key lands
  // under the current user and none under the machine's 32-bit view.
  ASSERT_EQ(MsiInstallProduct(msi, "ALLUSERS=\"\" ADDLOCAL=ALL"), kSuccess);
  Registry reg(*m_, true);
  std::string ukey = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, ukey, "DisplayName"), "Test Product");
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, ukey, kWow64_32Key));
  std::string info;
  // The call returns 0 on success, and assignment type 0 is what the per-user install reports.
  EXPECT_EQ(machine::InstallerService(*m_).GetProductInfo(kCode, "AssignmentType", info), 0u);
  EXPECT_EQ(info, "0");
  std::filesystem::remove(msi);  // repair and removal need only what the machine keeps
  // Repair by product code alone, with the package file gone.
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateDefault), kSuccess);
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, ukey, kWow64_32Key)) << "the repair stays per user";
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, ukey, "DisplayName"), "Test Product");
  // Removal by product code; the root must then match the snapshot taken before the per-user
  // install.
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateAbsent), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  EXPECT_TRUE(before == Snapshot(m_->Root())) << Diff(before, Snapshot(m_->Root()));
  // A second removal finds no product and reports it as unknown.
  EXPECT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateAbsent), kUnknownProduct);
}

TEST_F(ModesTest, ResultCodesOfRequestsThatCannotProceed) {
  std::string dir = Work("pkg");
  std::string msi = BuildProduct(dir, With({Seq("ScheduleReboot", 6550)}));
  ASSERT_FALSE(msi.empty());
  // Removing a product that was never installed is refused as unknown.
  EXPECT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kUnknownProduct);
  // ScheduleReboot at 6550 asks for a reboot. With ReallySuppress the install still succeeds,
  // reports that a reboot is required, and the machine records the request.
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL REBOOT=ReallySuppress"), kSuccessRebootRequired);
  EXPECT_FALSE(m_->RebootRequests().empty());
  // Another build of the same product (a new package code).
  std::string other = BuildProduct(Work("other"));
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(MsiInstallProduct(other, "ADDLOCAL=ALL"), kProductVersion);
  EXPECT_EQ(MsiInstallProduct(msi, "BAD COMMAND"), kInvalidCommandLine);
  EXPECT_EQ(MsiInstallProduct(msi, "TRANSFORMS=x.mst"), kInstallTransformFailure);

  // Packages that are not packages.
  std::string bytes = ReadText(msi);
  // A third of a real package, plain text, an empty file and a missing path. Either open-failed or
  // invalid is accepted for each.
  WriteText(dir + "/truncated.msi", bytes.substr(0, bytes.size() / 3));
  WriteText(dir + "/text.msi", "this is not a package\n");
  WriteText(dir + "/empty.msi", "");
  for (const char* name : {"truncated.msi", "text.msi", "empty.msi", "missing.msi"}) {
    unsigned r = MsiInstallProduct(dir + "/" + name, "ADDLOCAL=ALL");
    EXPECT_TRUE(r == kInstallPackageOpenFailed || r == kInstallPackageInvalid) << name << ": " << r;
  }
  // The already-running result must have some text, and the user-exit text is checked word for
  // word.
  EXPECT_STRNE(ResultText(kInstallAlreadyRunning), "");
  EXPECT_STREQ(ResultText(kInstallUserExit), "The user cancelled the installation.");
}

// The removal of a 9x machine: a package session with properties, then INSTALL.
TEST_F(ModesTest, PackageSessionRemovesWithItsProperties) {
  // The reboot is scheduled only when REMOVE is set, so only the removal through the session below
  // asks for one.
  std::string msi = BuildProduct(Work("pkg"), With({Seq("ScheduleReboot", 6550, "REMOVE")}));
  ASSERT_FALSE(msi.empty());
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  MsiHandle h = 0;
  // Opens a session without running anything. The properties set next take the place of
  // command-line values.
  ASSERT_EQ(MsiOpenPackage(msi, h), kSuccess);
  EXPECT_EQ(MsiSetProperty(h, "ALLUSERS", "1"), kSuccess);
  EXPECT_EQ(MsiSetProperty(h, "REMOVE", "ALL"), kSuccess);
  EXPECT_EQ(MsiSetProperty(h, "SRCDIR", "\"C:\\some dir\\\""), kSuccess);
  EXPECT_EQ(MsiSetProperty(h, "REBOOT", "R"), kSuccess);
  // No reboot is pending before INSTALL runs. Afterwards the REMOVE-conditioned ScheduleReboot has
  // set reboot-at-end.
  EXPECT_FALSE(MsiGetMode(h, kRunModeRebootAtEnd));
  EXPECT_EQ(MsiDoAction(h, "INSTALL"), kSuccess);
  EXPECT_TRUE(MsiGetMode(h, kRunModeRebootAtEnd));
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  EXPECT_EQ(MsiCloseHandle(h), kSuccess);
  MsiHandle bad = 0;
  // A missing package gives the open-failed result, and bad is not used afterwards.
  EXPECT_EQ(MsiOpenPackage(Work("none") + "/missing.msi", bad), kInstallPackageOpenFailed);
}

TEST_F(ModesTest, TheLogListsActionsPropertiesAndErrorsInUtf16) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  std::string log = Work("logs") + "/install.log";
  // Pre-creates the log holding only a UTF-16LE byte-order mark, since reading /dev/null gives
  // nothing. In append mode the logger must not add a second mark.
  WriteText(log, std::string("\xFF\xFE", 2) + machine_test::ReadText("/dev/null"));
  // Appending, with a flush after each line, so the file is complete when it is read below.
  ASSERT_EQ(MsiEnableLog(0x3FDF, log, kLogAttrAppend | kLogAttrFlushEachLine), kSuccess);
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kSuccess);
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL BAD"), kInvalidCommandLine);
  // Turns logging off so later installs do not write into this file.
  MsiEnableLog(0, "", 0);
  std::string bytes = ReadText(log);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  // Searches from offset 2 for a second mark; none may appear across both installs.
  EXPECT_EQ(bytes.find(std::string("\xFF\xFE", 2), 2), std::string::npos) << "one byte-order mark";
  // Both installs are in the text: the first one's success lines and the second one's
  // invalid-command-line error.
  std::string text = base::Utf16LEToUtf8(bytes.substr(2));
  for (const char* want : {"=== Logging started", ": InstallFiles. Copying new files.", "Property(S): ProductCode = ",
                           "InstallFinalize. Return value 1.",
                           "Installation completed successfully.", "Error: Invalid command line"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

// The database functions the engine edits a package with; checked with msitools.
TEST_F(ModesTest, DatabaseFunctionsEditThePackage) {
  std::string dir = Work("pkg");
  std::string msi = BuildProduct(dir);
  ASSERT_FALSE(msi.empty());
  MsiHandle db = 0;
  ASSERT_EQ(MsiOpenDatabase(msi, kDbOpenTransact, db), kSuccess);
  // Runs one statement through open, execute and close, returning the first failure. The view is
  // closed even when opening failed and v is still 0.
  auto exec = [&](const std::string& sql) {
    MsiHandle v = 0;
    unsigned r = MsiDatabaseOpenView(db, sql, v);
    if (r == kSuccess) r = MsiViewExecute(v);
    MsiViewClose(v);
    MsiCloseHandle(v);
    return r;
  };
  EXPECT_EQ(exec("INSERT INTO `Property` ( `Property` , `Value` ) VALUES ( 'A1' , 'one$QUOTE$s' )"), kSuccess);
  // Inserting the same primary key a second time must fail.
  EXPECT_NE(exec("INSERT INTO `Property` ( `Property` , `Value` ) VALUES ( 'A1' , 'again' )"), kSuccess);
  EXPECT_EQ(exec("UPDATE `Property` SET `Value`='two' WHERE `Property`='A1'"), kSuccess);
  // A statement cut short fails with the syntax result.
  EXPECT_EQ(exec("SELECT nonsense FROM"), kBadQuerySyntax);

  // Renew every component identifier through fetch and modify.
  MsiHandle v = 0, rec = 0;
  ASSERT_EQ(MsiDatabaseOpenView(db, "SELECT `ComponentId` FROM `Component`", v), kSuccess);
  ASSERT_EQ(MsiViewExecute(v), kSuccess);
  int rows = 0;
  while (MsiViewFetch(v, rec) == kSuccess) {
    EXPECT_EQ(MsiRecordGetFieldCount(rec), 1u);
    std::string old;
    EXPECT_EQ(MsiRecordGetString(rec, 1, old), kSuccess);
    EXPECT_EQ(old.rfind("{AAAAAAAA", 0), 0u);
    // Ids end in the running row count, so the first row gets ...000000000001, which the dump is
    // searched for later.
    MsiRecordSetString(rec, 1, "{BBBBBBBB-0000-0000-0000-00000000000" + std::to_string(++rows) + "}");
    // Modify with update writes the changed record back into the row the view last fetched.
    EXPECT_EQ(MsiViewModify(v, kModifyUpdate, rec), kSuccess);
    MsiCloseHandle(rec);
  }
  // Exactly three component rows were fetched, each with an id that started with the AAAAAAAA
  // prefix.
  EXPECT_EQ(rows, 3);
  MsiViewClose(v);
  MsiCloseHandle(v);
  // Attributes as integers.
  ASSERT_EQ(MsiDatabaseOpenView(db, "SELECT `Attributes` FROM `Component`", v), kSuccess);
  ASSERT_EQ(MsiViewExecute(v), kSuccess);
  while (MsiViewFetch(v, rec) == kSuccess) {
    // Sets bit 0x100 on every row. The dump's 256 later means at least one component had
    // attributes 0 before.
    MsiRecordSetInteger(rec, 1, MsiRecordGetInteger(rec, 1) | 0x100);
    EXPECT_EQ(MsiViewModify(v, kModifyUpdate, rec), kSuccess);
    MsiCloseHandle(rec);
  }
  MsiCloseHandle(v);

  MsiHandle si = 0;
  ASSERT_EQ(MsiGetSummaryInformation(db, 1, si), kSuccess);
  unsigned type = 0;
  int n = 0;
  std::string text;
  // Summary property 7 reads back as a string, and msiinfo later shows it on its Template line.
  ASSERT_EQ(MsiSummaryInfoGetProperty(si, 7, type, n, text), kSuccess);
  EXPECT_EQ(type, kVtLpstr);
  EXPECT_EQ(text, "Intel;1033");
  EXPECT_EQ(MsiSummaryInfoSetProperty(si, 7, kVtLpstr, 0, "x64;1033"), kSuccess);
  EXPECT_EQ(MsiSummaryInfoSetProperty(si, 9, kVtLpstr, 0, "{CCCCCCCC-0000-0000-0000-000000000001}"), kSuccess);
  ASSERT_EQ(MsiSummaryInfoPersist(si), kSuccess);
  ASSERT_EQ(MsiDatabaseCommit(db), kSuccess);
  EXPECT_EQ(MsiCloseHandle(si), kSuccess);
  EXPECT_EQ(MsiCloseHandle(db), kSuccess);
  // Closing the same handle a second time is rejected as invalid.
  EXPECT_EQ(MsiCloseHandle(db), kInvalidHandle);

  // msidump writes one tab-separated .idt file per table into dump; those rows are searched below.
  ASSERT_EQ(Shell("cd " + Quote(dir) + " && mkdir -p dump && msidump -d dump product.msi"), 0);
  std::string props = ReadText(dir + "/dump/Property.idt");
  EXPECT_NE(props.find("A1\ttwo"), std::string::npos) << props;
  std::string comps = ReadText(dir + "/dump/Component.idt");
  EXPECT_NE(comps.find("{BBBBBBBB-0000-0000-0000-000000000001}"), std::string::npos) << comps;
  EXPECT_EQ(comps.find("{AAAAAAAA"), std::string::npos) << comps;
  EXPECT_NE(comps.find("\t256\t"), std::string::npos) << comps;
  std::string info;
  // If popen fails, info stays empty and both checks below fail.
  FILE* p = popen(("msiinfo suminfo " + Quote(msi)).c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) info += buf;
  if (p) pclose(p);
  EXPECT_NE(info.find("Template: x64;1033"), std::string::npos) << info;
  EXPECT_NE(info.find("{CCCCCCCC-0000-0000-0000-000000000001}"), std::string::npos) << info;
}

}  // namespace
