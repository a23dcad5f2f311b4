// Transforms written from two databases and applied to the first: the
// result must dump (msidump) exactly like the second, table by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/installer/transform.h"
#include "platform/machine/tests/test_util.h"

namespace {

using namespace machine::msi;
using namespace msi_test;

// A small product with a binary row, so that stream columns are covered.
std::string Wxs(const std::string& version, const std::string& binary) {
  // The product and upgrade codes are fixed and only the version and the Binary source file vary,
  // so base and target differ only where a case makes them differ, and the codes checked through
  // ReadTransformInfo stay known.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{22222222-1111-3333-4444-555555555555}" Name="Small" Language="1033" Version=")" +
         version + R"(" Manufacturer="Ferrix" UpgradeCode="{22222222-1111-3333-4444-666666666666}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Property Id="GREETING" Value="hi"/>
    <Binary Id="Logo" SourceFile=")" + binary + R"("/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Small">
          <Component Id="CApp" Guid="{BBBBBBBB-0000-0000-0000-000000000001}">
            <File Id="app.txt" Name="app.txt" Source="app.txt" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Ferrix\Small" Name="Num" Type="integer" Value="42"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="CApp"/></Feature>
  </Product>
</Wix>
)";
}

// Every table of a package as msidump writes it, the rows sorted (the
// order of rows in a table is not part of its content); the summary
// information is left out (a transform does not change it).
std::map<std::string, std::string> Dump(const std::string& msi, const std::string& dir) {
  // Clearing the folder first keeps files from an earlier dump into the same place from showing up
  // as tables of this package.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // msidump writes the streams of binary fields below the working folder.
  EXPECT_EQ(Shell("cd " + Quote(dir) + " && msidump -d . " + Quote(msi)), 0) << msi;
  std::map<std::string, std::string> out;
  // The walk is recursive because stream files sit in subfolders; keys are paths relative to the
  // dump folder, so two packages dumped into different folders still compare key by key.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (rel == "_SummaryInformation.idt") continue;
    std::string text = ReadText(e.path().string());
    if (e.path().extension() == ".idt") {
      std::istringstream in(text);
      std::vector<std::string> lines;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      // The first three lines of an .idt are column names, column types and the table name with
      // its key columns, so only the lines after them are sorted; a file of exactly three lines is
      // a table with no rows and stays as it is.
      if (lines.size() > 3) std::sort(lines.begin() + 3, lines.end());
      text.clear();
      for (const auto& l : lines) text += l + "\n";
    }
    out[rel] = text;
  }
  return out;
}

// Lists every key present on one side only, and prints both texts for a key whose contents differ;
// it is built only inside the streamed failure message, so a passing test never pays for it.
std::string DumpDiff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::ostringstream s;
  for (const auto& [k, v] : a)
    if (!b.count(k)) s << "only in result: " << k << "\n";
    else if (b.at(k) != v) s << "differs: " << k << "\n--- result\n" << v << "--- expected\n" << b.at(k);
  for (const auto& [k, v] : b)
    if (!a.count(k)) s << "only in target: " << k << "\n";
  return s.str();
}

struct Case {
  const char* name;
  // Each statement runs through msibuild -q in order, so a later statement may use a table or
  // column an earlier one created.
  std::vector<std::string> sql;  // makes the target from a copy of the base
  std::string idt;               // a table imported into the target, "" for none
  // When true the target is built with logo2.bin, so the Binary stream's bytes differ while its
  // row key stays the same.
  bool newBinary = false;        // the target's Binary row gets other bytes
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A table of many rows of distinct strings: more than 65535 strings make
// the transform's string references three bytes wide.
std::string ManyStringsIdt() {
  std::string t = "Key";
  std::string types = "s72";
  std::string keys = "Wide\tKey";
  for (int c = 1; c < 16; ++c) {
    t += "\tC" + std::to_string(c);
    types += "\tS255";
  }
  // Header lines and rows end in CRLF, as .idt files are written.
  std::string out = t + "\r\n" + types + "\r\n" + keys + "\r\n";
  for (int r = 0; r < 4400; ++r) {
    out += "k" + std::to_string(r);
    for (int c = 1; c < 16; ++c) out += "\tv" + std::to_string(r) + "_" + std::to_string(c);
    out += "\r\n";
  }
  return out;
}

class TransformTest : public ::testing::TestWithParam<Case> {
 protected:
  machine_test::TempDir tmp_{"mst"};
};

TEST_P(TransformTest, AppliedTransformGivesTheTarget) {
  const Case& c = GetParam();
  // Each test gets its own TempDir, so the fixed file names below cannot collide between cases.
  std::string d = tmp_.path();
  WriteText(d + "/app.txt", "hello\n");
  // The length argument keeps the zero byte in the data; a plain C-string constructor would stop
  // at it.
  WriteText(d + "/logo1.bin", std::string("\x01\x02\x00\x03", 4));
  WriteText(d + "/logo2.bin", std::string("\xFF\x00\xFE", 3));
  WriteText(d + "/base.wxs", Wxs("1.0.0", "logo1.bin"));
  // The target's version is always 1.0.1, so even OnlyTheVersion has a changed ProductVersion row
  // to carry.
  WriteText(d + "/target.wxs", Wxs("1.0.1", c.newBinary ? "logo2.bin" : "logo1.bin"));
  ASSERT_EQ(Shell("cd " + Quote(d) + " && wixl -o base.msi base.wxs && wixl -o target.msi target.wxs"), 0);
  std::string base = d + "/base.msi", target = d + "/target.msi";
  // An empty idt means no import; the table is imported before the SQL runs.
  if (!c.idt.empty()) {
    WriteText(d + "/Wide.idt", c.idt);
    ASSERT_EQ(Shell("msibuild " + Quote(target) + " -i " + Quote(d + "/Wide.idt")), 0);
  }
  for (const auto& s : c.sql) ASSERT_EQ(Shell("msibuild " + Quote(target) + " -q " + Quote(s)), 0) << s;

  // Both packages are read into models, the transform is written from their difference, and it is
  // applied to base with result.msi as the output.
  DbModel b, t;
  std::string error;
  ASSERT_TRUE(LoadDatabaseModel(base, b, error)) << error;
  ASSERT_TRUE(LoadDatabaseModel(target, t, error)) << error;
  ASSERT_TRUE(WriteTransform(b, t, d + "/change.mst", error)) << error;
  ASSERT_TRUE(ApplyTransforms(base, {d + "/change.mst"}, {}, d + "/result.msi", error)) << error;
  // Separate dump folders are needed because Dump wipes the folder it is given.
  auto got = Dump(d + "/result.msi", d + "/dump-result");
  auto want = Dump(target, d + "/dump-target");
  EXPECT_EQ(got, want) << DumpDiff(got, want);

  // The summary information names both products and versions.
  TransformInfo info;
  // These values come from the transform's summary information, which Dump leaves out of the table
  // comparison.
  ASSERT_TRUE(ReadTransformInfo(d + "/change.mst", info, error)) << error;
  EXPECT_EQ(info.baseProductCode, "{22222222-1111-3333-4444-555555555555}");
  EXPECT_EQ(info.baseVersion, "1.0.0");
  EXPECT_EQ(info.targetVersion, "1.0.1");
  EXPECT_EQ(info.upgradeCode, "{22222222-1111-3333-4444-666666666666}");
  EXPECT_EQ(info.flags, kPatchTransformFlags);
}

// Each case's name becomes its test name, so it has to stay a valid identifier with no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformTest,
    ::testing::Values(
        Case{"OnlyTheVersion", {}, "", false},
        Case{"RowAdded",
             {"INSERT INTO `Property` (`Property`, `Value`) VALUES ('NEWPROP', 'a new string: Grüße €')"}, "", false},
        Case{"RowDeleted", {"DELETE FROM `Property` WHERE `Property` = 'GREETING'"}, "", false},
        Case{"OneColumnChanged", {"UPDATE `Property` SET `Value` = 'hello' WHERE `Property` = 'GREETING'"}, "",
             false},
        Case{"IntegerAndNullableColumns",
             {"UPDATE `File` SET `FileSize` = 70000, `Attributes` = 0 WHERE `File` = 'app.txt'",
              "UPDATE `Feature` SET `Display` = 3, `Title` = 'Main feature' WHERE `Feature` = 'Main'",
              "UPDATE `Component` SET `Condition` = 'VersionNT' WHERE `Component` = 'CApp'",
              "UPDATE `Registry` SET `Name` = '' WHERE `Component_` = 'CApp'"},
             "", false},
        Case{"NewTables",
             {"CREATE TABLE `Extra` (`Id` CHAR(32) NOT NULL, `Seq` SHORT, `Big` LONG, `Text` CHAR(0) LOCALIZABLE "
              "PRIMARY KEY `Id`)",
              "INSERT INTO `Extra` (`Id`, `Seq`, `Big`, `Text`) VALUES ('one', 1, -100000, 'first')",
              "INSERT INTO `Extra` (`Id`, `Seq`) VALUES ('two', -2)",
              "CREATE TABLE `Pair` (`A` CHAR(10) NOT NULL, `B` SHORT NOT NULL, `C` CHAR(5) PRIMARY KEY `A`, `B`)",
              "INSERT INTO `Pair` (`A`, `B`, `C`) VALUES ('x', 2, 'y')"},
             "", false},
        Case{"TableDropped", {"DROP TABLE `AppSearch`"}, "", false},
        Case{"ColumnAppended",
             {"ALTER TABLE `Property` ADD `Note` CHAR(20)",
              "UPDATE `Property` SET `Note` = 'noted' WHERE `Property` = 'GREETING'"},
             "", false},
        Case{"BinaryChanged", {}, "", true},
        Case{"LongString",
             {"INSERT INTO `Property` (`Property`, `Value`) VALUES ('LONG', '" + std::string(70000, 'x') + "')"},
             "", false},
        Case{"ManyStrings", {}, ManyStringsIdt(), false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Each name must survive encoding with either flag value; the list covers a leading underscore,
// dots, a dash, a space and a one-character name.
TEST(TransformNames, StreamNamesRoundTrip) {
  for (const char* n : {"File", "_StringPool", "main.cab", "Binary.Logo", "a", "x-y z", "PATCH_0123ABCD.cab"}) {
    EXPECT_EQ(DecodeStreamName(EncodeStreamName(n, false)), n);
    EXPECT_EQ(DecodeStreamName(EncodeStreamName(n, true)), n);
  }
}

TEST(TransformRead, DamagedTransformsAreRefused) {
  machine_test::TempDir tmp("mst-bad");
  std::string d = tmp.path();
  WriteText(d + "/app.txt", "hello\n");
  WriteText(d + "/logo1.bin", "L");
  WriteText(d + "/base.wxs", Wxs("1.0.0", "logo1.bin"));
  // The target is a copy of base plus one Property row, so good.mst holds a single small change
  // and can be cut or corrupted in the steps below.
  ASSERT_EQ(Shell("cd " + Quote(d) + " && wixl -o base.msi base.wxs && cp base.msi target.msi"), 0);
  ASSERT_EQ(Shell("msibuild " + Quote(d + "/target.msi") + " -q " +
                  Quote("INSERT INTO `Property` (`Property`, `Value`) VALUES ('NEWPROP', 'v')")),
            0);
  DbModel b, t;
  std::string error;
  ASSERT_TRUE(LoadDatabaseModel(d + "/base.msi", b, error)) << error;
  ASSERT_TRUE(LoadDatabaseModel(d + "/target.msi", t, error)) << error;
  ASSERT_TRUE(WriteTransform(b, t, d + "/good.mst", error)) << error;
  std::string good = ReadText(d + "/good.mst");
  struct Bad {
    const char* name;
    std::string bytes;
  };
  // The empty file, plain text and the first half of a good transform must each fail to apply and
  // leave a message in error.
  std::vector<Bad> bad = {{"empty", ""}, {"text", "not a compound file at all"}, {"half", good.substr(0, good.size() / 2)}};
  // Every byte of the file flipped in turn must never crash the reader; a
  // transform that still reads may apply.
  for (const Bad& b2 : bad) {
    WriteText(d + "/bad.mst", b2.bytes);
    EXPECT_FALSE(ApplyTransforms(d + "/base.msi", {d + "/bad.mst"}, {}, d + "/out.msi", error)) << b2.name;
    EXPECT_FALSE(error.empty());
  }
  // Offsets 0, 29, 58 and so on are each XORed with 0x5A in a fresh copy of the good file; the
  // result of applying it is not checked, only that the call returns.
  for (std::size_t i = 0; i < good.size(); i += 29) {
    std::string m = good;
    m[i] = static_cast<char>(m[i] ^ 0x5A);
    WriteText(d + "/flip.mst", m);
    ApplyTransforms(d + "/base.msi", {d + "/flip.mst"}, {}, d + "/out.msi", error);
  }
  // Names that are not identifiers never reach the SQL text: a table or a
  // column whose name would close the quote and add a statement.
  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"Evil` (`a` CHAR(1)) --", "Value"}, {"Fresh", "x` LONG, `y"}}) {
    // A copy of the target gains one table copied from Property: the first pair gives it a hostile
    // table name, the second a plain table name with its second column renamed to a hostile one.
    DbModel evil = t;
    DbTable added = t.tables.at("Property");
    added.columns[1].name = column;
    evil.tables[table] = added;
    // Writing must succeed, since the names travel as data; only applying them has to refuse, and
    // the error must say the name is not valid.
    ASSERT_TRUE(WriteTransform(b, evil, d + "/evil.mst", error)) << error;
    EXPECT_FALSE(ApplyTransforms(d + "/base.msi", {d + "/evil.mst"}, {}, d + "/out.msi", error)) << table;
    EXPECT_NE(error.find("not a valid name"), std::string::npos) << error;
  }
  // A transform for a table the database does not have.
  std::filesystem::copy_file(d + "/base.msi", d + "/noprop.msi");
  // good.mst adds a row to Property, so applying it to a database without that table must fail
  // with an error naming the table.
  ASSERT_EQ(Shell("msibuild " + Quote(d + "/noprop.msi") + " -q " + Quote("DROP TABLE `Property`")), 0);
  EXPECT_FALSE(ApplyTransforms(d + "/noprop.msi", {d + "/good.mst"}, {}, d + "/out.msi", error));
  EXPECT_NE(error.find("Property"), std::string::npos) << error;
}

}  // namespace
