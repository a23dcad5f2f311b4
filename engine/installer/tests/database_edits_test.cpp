// The database edits on packages built by wixl, each checked with msiinfo
// and msidump: properties (quotes, line breaks, repeats, names that try to
// break the statement), a new instance's identity, the platform and the
// 64-bit attribute, the word count, shortcut and ProgId texts, and edits
// that fail.
#include "engine/installer/database_edits.h"

#include <set>

#include "engine/installer/tests/engine_msi_fixture.h"

namespace {

using namespace engine::installer;
using namespace engine_msi_test;

class DatabaseEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    msi_ = BuildPackage(tmp_.path());
    ASSERT_FALSE(msi_.empty());
  }
  machine_test::TempDir tmp_{"edits"};
  std::string msi_;
};

TEST_F(DatabaseEdits, PropertiesAreBoundNotSpliced) {
  engine::InstallerRequests req;
  req.AddDatabaseProperty("GREETING", "first");
  req.AddDatabaseProperty("P1_1", "O'Brien's folder");
  req.AddDatabaseProperty("P1_2", "line one\r\nline two");
  req.AddDatabaseProperty("GREETING", "last wins");
  // A name that would end the statement and add another if spliced.
  req.AddDatabaseProperty("X' ) DELETE FROM `Property` --", "v");
  // Empty values (a run-time value left empty) leave the property unset:
  // none is added, one that was set goes.
  req.AddDatabaseProperty("P1_3", "");
  req.AddDatabaseProperty("Manufacturer2", "x");
  req.AddDatabaseProperty("Manufacturer2", "");
  ASSERT_EQ(WriteProperties(msi_, req, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "{1}"), "");
  EXPECT_TRUE(req.databaseProperties.empty());

  EXPECT_EQ(PropertyOf(msi_, "GREETING"), "last wins");
  EXPECT_EQ(PropertyOf(msi_, "P1_1"), "O$QUOTE$Brien$QUOTE$s folder");
  Rows(msi_, "Property");
  EXPECT_NE(ReadText(msi_ + ".dump/Property.idt").find("P1_2\tline one\r\nline two\r\n"), std::string::npos);
  EXPECT_EQ(PropertyOf(msi_, "X' ) DELETE FROM `Property` --"), "v");
  EXPECT_EQ(PropertyOf(msi_, "Manufacturer"), "Ferrix");
  EXPECT_EQ(PropertyOf(msi_, "P1_3"), "<none>");
  EXPECT_EQ(PropertyOf(msi_, "Manufacturer2"), "<none>");
  // The identity is untouched without a pending transform.
  EXPECT_EQ(PropertyOf(msi_, "ProductCode"), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST_F(DatabaseEdits, TransformRewritesIdentityEvenWithoutProperties) {
  const auto before = Rows(msi_, "Component");
  engine::InstallerRequests req;
  req.transformPending = true;
  const std::string product = "{0F0F0F0F-1111-2222-3333-444444444444}";
  const std::string revision = "{ABCDEF01-1111-2222-3333-444444444444}";
  ASSERT_EQ(WriteProperties(msi_, req, product, revision), "");
  EXPECT_TRUE(req.componentsRenewed);
  EXPECT_EQ(PropertyOf(msi_, "ProductCode"), product);
  EXPECT_NE(SummaryInfo(msi_).find("Revision number (UUID): " + revision), std::string::npos) << SummaryInfo(msi_);
  const auto after = Rows(msi_, "Component");
  ASSERT_EQ(after.size(), before.size());
  std::set<std::string> old;
  for (const auto& r : before) old.insert(r.at(1));
  for (const auto& r : after) {
    EXPECT_EQ(old.count(r.at(1)), 0u) << r.at(0) << " kept " << r.at(1);
    EXPECT_TRUE(base::IsGuid(r.at(1)));
  }
  // Renewed once per run: a second write keeps them.
  req.AddDatabaseProperty("A1", "TRUE");
  ASSERT_EQ(WriteProperties(msi_, req, product, revision), "");
  EXPECT_EQ(Rows(msi_, "Component"), after);
  EXPECT_EQ(PropertyOf(msi_, "A1"), "TRUE");
}

TEST_F(DatabaseEdits, PlatformTemplateAndComponentAttribute) {
  struct Case {
    const char* target;
    const char* templ;
    bool bit64;
  };
  for (const Case& c : {Case{"Win32", "Template: Intel;1033", false}, Case{"x64", "Template: x64;1033", true},
                        Case{"ia64", "Template: Intel64;1033", true}, Case{"Win32", "Template: Intel;1033", false}}) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(SetPlatform(msi_, c.target), "");
    EXPECT_NE(SummaryInfo(msi_).find(c.templ), std::string::npos) << SummaryInfo(msi_);
    for (const auto& r : Rows(msi_, "Component")) {
      ASSERT_GE(r.size(), 4u);
      EXPECT_EQ((std::stoi(r[3]) & 0x100) != 0, c.bit64) << r[0];
    }
  }
}

TEST_F(DatabaseEdits, WordCountEight) {
  ASSERT_EQ(SetWordCount(msi_), "");
  EXPECT_NE(SummaryInfo(msi_).find("Source: 8"), std::string::npos) << SummaryInfo(msi_);
}

// The installer operation's edits in one transaction: all of them land, or
// (a property the table refuses) none does and the package is as it was.
TEST_F(DatabaseEdits, PropertiesPlatformAndWordCountInOneTransaction) {
  const std::string before = ReadText(msi_);
  engine::InstallerRequests bad;
  bad.AddDatabaseProperty("A1", "TRUE");
  bad.AddDatabaseProperty("", "no name");
  EXPECT_NE(ApplyEdits(msi_, bad, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "{1}", "x64").find("empty name"),
            std::string::npos);
  EXPECT_EQ(ReadText(msi_), before);

  engine::InstallerRequests req;
  req.AddDatabaseProperty("A1", "TRUE");
  req.AddDatabaseProperty("P1_1", "C:\\Wattline's\\");
  int between = 0;
  ASSERT_EQ(ApplyEdits(msi_, req, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "{1}", "x64", [&] { ++between; }), "");
  EXPECT_EQ(between, 1);
  EXPECT_TRUE(req.databaseProperties.empty());
  EXPECT_EQ(PropertyOf(msi_, "A1"), "TRUE");
  EXPECT_EQ(PropertyOf(msi_, "P1_1"), "C:\\Wattline$QUOTE$s\\");
  const std::string info = SummaryInfo(msi_);
  EXPECT_NE(info.find("Template: x64;1033"), std::string::npos) << info;
  EXPECT_NE(info.find("Source: 8"), std::string::npos) << info;
  for (const auto& r : Rows(msi_, "Component")) EXPECT_EQ(std::stoi(r.at(3)) & 0x100, 0x100) << r[0];
}

TEST_F(DatabaseEdits, ShortcutAndProgIdTextsTakeApostrophes) {
  ASSERT_EQ(WriteShortcutTexts(msi_, {{"ProgramMenuDir", "WATTLI~1|Wattline's Monitor", "Ferrix' tool"}}), "");
  ASSERT_EQ(WriteFileTypeTexts(msi_, {{"Wattline.Log", "Wattline.Protokoll", "Messprotokoll 'neu'"}}), "");
  const auto sc = Rows(msi_, "Shortcut");
  ASSERT_EQ(sc.size(), 1u);
  EXPECT_EQ(sc[0][2], "WATTLI~1|Wattline's Monitor");
  EXPECT_EQ(sc[0][6], "Ferrix' tool");
  const auto pid = Rows(msi_, "ProgId");
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0][0], "Wattline.Protokoll");
  EXPECT_EQ(pid[0][3], "Messprotokoll 'neu'");
}

TEST_F(DatabaseEdits, FailedEditsNameThemselves) {
  const std::string junk = tmp_.path() + "/junk.msi";
  WriteText(junk, "this is not an installer database");
  engine::InstallerRequests req;
  req.AddDatabaseProperty("A1", "TRUE");
  std::string e = WriteProperties(junk, req, "{1}", "{2}");
  EXPECT_NE(e.find("properties"), std::string::npos) << e;
  EXPECT_NE(e.find("junk.msi"), std::string::npos) << e;
  EXPECT_FALSE(req.databaseProperties.empty());
  EXPECT_NE(SetPlatform(junk, "x64").find("platform"), std::string::npos);
  EXPECT_NE(SetWordCount(tmp_.path() + "/missing.msi").find("word count"), std::string::npos);
  // A package without a ProgId table cannot take file-type texts.
  std::filesystem::create_directories(tmp_.path() + "/plain");
  const std::string plain = BuildPackage(tmp_.path() + "/plain", {"DROP TABLE `ProgId`"});
  ASSERT_FALSE(plain.empty());
  e = WriteFileTypeTexts(plain, {{"Wattline.Log", "X", "Y"}});
  EXPECT_NE(e.find("file-type texts of Wattline.Log"), std::string::npos) << e;
}

}  // namespace
