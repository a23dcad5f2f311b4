// The tables beyond files: AppSearch with its locators, RemoveFile,
// DuplicateFile, services, classes / ProgIds / extensions / verbs and
// SelfReg, on one real package (wixl, plus msibuild for the tables wixl
// cannot write); removal and a cancelled installation leave the machine as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/registry.h"
#include "platform/machine/services.h"

namespace {

using machine::kWow64_32Key;
using machine::kWow64_64Key;
using machine::Registry;
using machine::RegRoot;
using namespace machine::msi;
using namespace msi_test;

// This must match the Product Id in kWxs, since the tests query the product's state by it.
constexpr const char* kCode = "{7AB1E500-0000-4000-8000-000000000001}";
// The trailing backslash lets file names be appended directly. C() turns the path into its host
// location.
constexpr const char* kApp = "C:\\Program Files (x86)\\Tables\\";

// The registry value joins the four AppSearch results with '|', so one read checks them all.
// FOUNDREG's RegistrySearch comes from wixl, while the other three properties are filled only by
// the AppSearch and locator rows imported afterwards.
const char* kWxs = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{7AB1E500-0000-4000-8000-000000000001}" Name="Tables" Language="1033" Version="1.0.0"
           Manufacturer="Ferrix" UpgradeCode="{7AB1E500-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Property Id="FOUNDREG"><RegistrySearch Id="SigReg" Root="HKLM" Key="Software\Ferrix\Search" Name="V" Type="raw"/></Property>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Tables">
          <Component Id="CApp" Guid="{7AB1E500-0000-4000-8000-000000000011}">
            <File Id="app.exe" Name="app.exe" Source="src/app.exe" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Ferrix\Tables" Name="Found" Type="string"
                           Value="[FOUNDREG]|[FOUNDINI]|[FOUNDDR]|[FOUNDNONE]"/>
            <RemoveFolder Id="RemoveApp" On="uninstall"/>
            <ServiceInstall Id="Svc" Name="TablesSvc" DisplayName="Tables Service" Type="ownProcess" Start="auto"
                            ErrorControl="normal" Description="Keeps the tables" Arguments="-run"/>
            <ServiceControl Id="SvcControl" Name="TablesSvc" Start="install" Stop="both" Remove="uninstall"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="CApp"/></Feature>
  </Product>
</Wix>
)";

// Tables as msibuild imports them: the column names, their types, the table
// and its keys, then the rows.
const std::vector<std::pair<std::string, std::string>> kTables = {
    {"RemoveFile",
     "FileKey\tComponent_\tFileName\tDirProperty\tInstallMode\ns72\ts72\tL255\ts72\ti2\nRemoveFile\tFileKey\n"
     "RemoveApp\tCApp\t\tINSTALLDIR\t2\nOldLogs\tCApp\tOLD*.LOG\tINSTALLDIR\t1\nTemps\tCApp\t*.tmp\tINSTALLDIR\t2\n"},
    {"DuplicateFile",
     "FileKey\tComponent_\tFile_\tDestName\tDestFolder\ns72\ts72\ts72\tL255\tS72\nDuplicateFile\tFileKey\n"
     "Dup\tCApp\tapp.exe\tcopy.exe\t\n"},
    {"Signature",
     "Signature\tFileName\tMinVersion\tMaxVersion\tMinSize\tMaxSize\tMinDate\tMaxDate\tLanguages\n"
     "s72\ts255\tS20\tS20\tI4\tI4\tI4\tI4\tS255\nSignature\tSignature\n"
     "SigIni\tfind.me\t\t\t\t\t\t\t\nSigDr\tdeep.me\t1.5\t\t\t\t\t\t\nSigOld\tdeep.me\t3.0\t\t\t\t\t\t\n"},
    {"IniLocator",
     "Signature_\tFileName\tSection\tKey\tField\tType\ns72\ts255\ts96\ts128\tI2\tI2\nIniLocator\tSignature_\n"
     "SigIni\tsearch.ini\tS\tK\t1\t1\n"},
    {"DrLocator",
     "Signature_\tParent\tPath\tDepth\ns72\tS72\tS255\tI2\nDrLocator\tSignature_\tParent\tPath\n"
     "SigDr\t\tC:\\Data\t1\nSigOld\t\tC:\\Data\t30000\nSigNone\t\tC:\\Nowhere\t0\n"},
    {"AppSearch",
     "Property\tSignature_\ns72\ts72\nAppSearch\tProperty\tSignature_\n"
     "FOUNDREG\tSigReg\nFOUNDINI\tSigIni\nFOUNDDR\tSigDr\nFOUNDNONE\tSigOld\nFOUNDNONE\tSigNone\n"},
    {"Class",
     "CLSID\tContext\tComponent_\tProgId_Default\tDescription\tAppId_\tFileTypeMask\tIcon_\tIconIndex\t"
     "DefInprocHandler\tArgument\tFeature_\tAttributes\n"
     "s38\ts32\ts72\tS255\tL255\tS38\tS255\tS72\tI2\tS32\tS255\ts38\tI2\nClass\tCLSID\tContext\tComponent_\n"
     "{7AB1E500-0000-4000-8000-0000000000C1}\tLocalServer32\tCApp\tTables.Doc.1\tTables Document\t\t\t\t\t\t"
     "/automation\tMain\t\n"},
    {"ProgId",
     "ProgId\tProgId_Parent\tClass_\tDescription\tIcon_\tIconIndex\ns255\tS255\tS38\tL255\tS72\tI2\nProgId\tProgId\n"
     "Tables.Doc.1\t\t{7AB1E500-0000-4000-8000-0000000000C1}\tTables Document\t\t\n"},
    {"Extension",
     "Extension\tComponent_\tProgId_\tMIME_\tFeature_\ns255\ts72\tS255\tS64\ts38\nExtension\tExtension\tComponent_\n"
     "tdoc\tCApp\tTables.Doc.1\tapplication/x-tables\tMain\n"},
    {"Verb",
     "Extension_\tVerb\tSequence\tCommand\tArgument\ns255\ts32\tI2\tL255\tS255\nVerb\tExtension_\tVerb\n"
     "tdoc\topen\t1\t&Open\t\"%1\"\n"},
    {"SelfReg", "File_\tCost\ns72\tI2\nSelfReg\tFile_\napp.exe\t\n"},
};

// Builds the package in dir and returns the package path, or "" on any failure. Only a failed
// table import records a test failure; the other failures just return "", which the callers'
// ASSERT_FALSE catches. app.exe is a PE carrying a version with major 1.
std::string BuildTablesPackage(const std::string& dir) {
  machine::FileVersion v;
  v.major = 1;
  WriteText(dir + "/src/app.exe", machine::MakeVersionedPe(v));
  WriteText(dir + "/product.wxs", kWxs);
  if (Shell("cd " + Quote(dir) + " && wixl -o product.msi product.wxs") != 0) return "";
  std::string msi = dir + "/product.msi";
  // Each table is written next to the package and imported by its relative name from inside dir.
  for (const auto& [name, idt] : kTables) {
    WriteText(dir + "/" + name + ".idt", idt);
    if (Shell("cd " + Quote(dir) + " && msibuild product.msi -i " + name + ".idt") != 0) {
      ADD_FAILURE() << "msibuild cannot import " << name;
      return "";
    }
  }
  // The order of these rows does not matter; the Sequence column places each action.
  // RegisterExtensionInfo at 4700 therefore sits before RegisterProgIdInfo at 4800, and
  // SelfUnregModules at 2200 comes before all of them.
  for (const auto& [action, seq] : std::vector<std::pair<const char*, int>>{{"DuplicateFiles", 4210},
                                                                           {"RegisterClassInfo", 4600},
                                                                           {"RegisterProgIdInfo", 4800},
                                                                           {"RegisterExtensionInfo", 4700},
                                                                           {"SelfRegModules", 6500},
                                                                           {"SelfUnregModules", 2200}})
    if (Shell("msibuild " + Quote(msi) + " -q " +
              Quote(std::string("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('") + action +
                    "', " + std::to_string(seq) + ")")) != 0)
      return "";
  return msi;
}

class TablesTest : public MachineFixture {
 protected:
  // What AppSearch finds, and a file the installation removes.
  void Prepare() {
    Registry reg(*m_, true);
    // The raw RegistrySearch should turn this value into "#7", as the test's expectation shows. It
    // is written in the 32-bit view, where the test also reads the result.
    ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, "Software\\Ferrix\\Search", "V", machine::RegValue::DWord(7),
                           kWow64_32Key),
              machine::kRegOk);
    // SigIni matches this file by name, and the INI entry at C:\Windows\search.ini points at it.
    WriteText(C("C:\\Data\\find.me"), "found\n");
    machine::FileVersion two;
    two.major = 2;
    // The version is 2, so SigDr, with minimum 1.5 and depth 1, finds the file one level below
    // C:\Data. SigOld, with minimum 3.0, rejects it, which leaves FOUNDNONE empty.
    WriteText(C("C:\\Data\\sub\\deep.me"), machine::MakeVersionedPe(two));
    // A link back up: a deep search must not follow it round.
    std::filesystem::create_directory_symlink("..", C("C:\\Data\\sub\\again"));
    // The value is comma-separated, and field 1 of the IniLocator row keeps only the path before
    // ",extra".
    WriteText(C("C:\\Windows\\search.ini"), "[S]\r\nK=C:\\Data\\find.me,extra\r\n");
    // This matches OLD*.LOG only if matching ignores case. The OldLogs row is expected to remove
    // it during installation.
    WriteText(C(std::string(kApp) + "old-1.log"), "an older product's log\n");
    // This does not match the pattern, so it must survive both installation and removal.
    WriteText(C(std::string(kApp) + "keep.log"), "not matched\n");
  }
};

TEST_F(TablesTest, InstallsEveryTableAndRemovesToWhatWasThere) {
  std::string msi = BuildTablesPackage(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  Prepare();
  // The snapshot is taken after Prepare, so the seeded files form the baseline that removal must
  // return to.
  auto before = Snapshot(m_->Root());

  std::vector<std::string> infos;
  std::mutex mu;
  MsiSetExternalUI(
      [&](unsigned type, const std::string& text) {
        std::lock_guard<std::mutex> l(mu);
        // Only the top byte of the type selects the kind. The lock serialises appends to infos.
        if ((type & 0xFF000000u) == kMsgInfo) infos.push_back(text);
        return 1;
      },
      0x7FFF);
  ASSERT_EQ(MsiInstallProduct(msi, ""), kSuccess);
  // The handler captures locals by reference, so it is unhooked before later calls could reach it.
  MsiSetExternalUI(nullptr, 0);

  Registry reg(*m_, true);
  // AppSearch: a raw registry value, a file named by an INI entry, a file
  // found below a folder by its signature; nothing for a version too high
  // or a folder that is not there.
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, "Software\\Ferrix\\Tables", "Found", kWow64_32Key),
            "#7|C:\\Data\\find.me|C:\\Data\\sub\\deep.me|");

  // RemoveFile at installation; the duplicate.
  EXPECT_FALSE(std::filesystem::exists(C(std::string(kApp) + "old-1.log")));
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kApp) + "keep.log")));
  // DuplicateFile's empty DestFolder puts the copy beside app.exe with identical bytes.
  EXPECT_EQ(ReadText(C(std::string(kApp) + "copy.exe")), ReadText(C(std::string(kApp) + "app.exe")));

  // The service: its key, and running.
  std::string svc = std::string(machine::kServicesKey) + "\\TablesSvc";
  // Service values are read from the 64-bit view, unlike the class keys, which are read from the
  // 32-bit view. ImagePath is the quoted app path followed by the Arguments attribute.
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, svc, "ImagePath", kWow64_64Key),
            "\"" + std::string(kApp) + "app.exe\" -run");
  // value_or(0) turns a missing value into a failed comparison instead of an exception.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, svc, "Start", kWow64_64Key).value_or(0), 2u);
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, svc, "Type", kWow64_64Key).value_or(0), 16u);
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, svc, "DisplayName", kWow64_64Key), "Tables Service");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, svc, "Description", kWow64_64Key), "Keeps the tables");
  // The lower-case name expects the service lookup to ignore case, while the check after removal
  // uses the exact name.
  EXPECT_EQ(machine::ServiceState(*m_, "tablessvc"), machine::kServiceRunning);

  // Class, ProgId, extension and verb.
  const std::string cls = "Software\\Classes\\";
  const std::string clsid = "{7AB1E500-0000-4000-8000-0000000000C1}";
  // The LocalServer32 command is the quoted server path followed by the Class row's Argument.
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + "CLSID\\" + clsid + "\\LocalServer32", "", kWow64_32Key),
            "\"" + std::string(kApp) + "app.exe\" /automation");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + "CLSID\\" + clsid + "\\ProgID", "", kWow64_32Key),
            "Tables.Doc.1");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + "Tables.Doc.1\\CLSID", "", kWow64_32Key), clsid);
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + ".tdoc", "", kWow64_32Key), "Tables.Doc.1");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + ".tdoc", "Content Type", kWow64_32Key), "application/x-tables");
  // The verb's command is the quoted path of the Class component's file followed by the Verb's
  // Argument.
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, cls + "Tables.Doc.1\\shell\\open\\command", "", kWow64_32Key),
            "\"" + std::string(kApp) + "app.exe\" \"%1\"");

  // SelfReg is reported, not called.
  bool selfReg = false;
  // Any info message naming the action counts, wherever in the text it appears.
  for (const auto& i : infos) selfReg = selfReg || i.find("SelfRegModules") != std::string::npos;
  EXPECT_TRUE(selfReg);

  // A file the program left behind goes with the product (RemoveFile on
  // removal), and so does its folder; the log that was there before and
  // removed by the installation stays gone.
  WriteText(C(std::string(kApp) + "session.tmp"), "scratch\n");
  // The Temps row removes session.tmp here, during removal.
  ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
  auto expected = before;
  // Snapshot keys are relative to the root with forward slashes, C: appearing as drive_c. Only the
  // log deleted during installation is missing from the baseline.
  expected.erase("drive_c/Program Files (x86)/Tables/old-1.log");
  EXPECT_EQ(Snapshot(m_->Root()), expected) << Diff(expected, Snapshot(m_->Root()));
  EXPECT_EQ(machine::ServiceState(*m_, "TablesSvc"), machine::kServiceNotInstalled);
}

// A cancel while the plan executes (at the services) undoes everything,
// the removed log included.
TEST_F(TablesTest, ACancelDuringExecutionRestoresEverything) {
  std::string msi = BuildTablesPackage(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  Prepare();
  auto before = Snapshot(m_->Root());
  bool executing = false;
  MsiSetExternalUI(
      [&](unsigned type, const std::string& text) {
        unsigned kind = type & 0xFF000000u;
        // The handler treats the progress message that starts with "1: 0 " as the start of
        // execution. rfind at position 0 is a prefix test.
        if (kind == kMsgProgress && text.rfind("1: 0 ", 0) == 0) executing = true;
        // Returning 2 at StartServices cancels; every earlier message gets 1 and the installation
        // continues.
        if (executing && kind == kMsgActionStart && text.find("StartServices") != std::string::npos) return 2;
        return 1;
      },
      0x7FFF);
  EXPECT_EQ(MsiInstallProduct(msi, ""), kInstallUserExit);
  MsiSetExternalUI(nullptr, 0);
  // RemoveFile deleted old-1.log earlier in execution, so matching the baseline means the rollback
  // put it back.
  EXPECT_EQ(Snapshot(m_->Root()), before) << Diff(before, Snapshot(m_->Root()));
  // The product is also not registered after the rollback.
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
}

}  // namespace
