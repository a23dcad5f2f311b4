// "Apply Changes" end to end: a package built by wixl, a setup built by the
// setupbuilder around it, run by the real setupengine on a fresh machine
// folder.  The product is installed with a value the script handed over,
// the engine cache is written, a run of the cached engine removes the
// product again; a package that fails leaves the machine as it was.
#include <algorithm>

#include "engine/installer/tests/engine_msi_fixture.h"
#include "engine/startup/tests/setup_fixture.h"

namespace {

using namespace setup_test;
namespace fs = std::filesystem;

constexpr const char* kProduct = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char* kRevision = "{11111111-2222-3333-4444-555555555555}";

std::string Source(const std::string& setupExtra = "") {
  return std::string("[setup]\nTitle = Wattline\nCompany = Ferrix\nProductCode = ") + kProduct +
         "\nRevisionCode = " + kRevision + "\n" + setupExtra +
         "[script]\n"
         "Set Variable\n    > GREETING\n    > hello from $TITLE$\n"
         "If\n    > MAINTENANCE\n    > 0\n    > TRUE\n    >\n"
         "Apply Changes\n    > progress\n    > RESULT\n    > FALSE\n    > TRUE\n"
         "Else\n"
         "Apply Changes\n    > progress\n    > RESULT\n    > TRUE\n    > FALSE\n"
         "End\n"
         "Is MSI Setup Installed\n    > $PRODUCTCODE$\n    > INST\n"
         "MessageBox\n    > Done\n    > $RESULT$|$LASTERROR$|$MAINTENANCE$|$INST$\n    > 0\n    > 1\n    >\n";
}

class ApplyChangesE2E : public SetupFixture {
 protected:
  // Every host file under the machine's C: drive whose path ends with `tail`.
  std::vector<fs::path> Find(const std::string& tail) {
    std::vector<fs::path> out;
    if (!fs::exists(machine_ / "drive_c")) return out;
    for (const auto& e : fs::recursive_directory_iterator(machine_ / "drive_c")) {
      const std::string p = e.path().string();
      if (p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0) out.push_back(e.path());
    }
    return out;
  }
  std::string LastBox() {
    const auto boxes = Boxes();
    return boxes.empty() ? std::string() : boxes.back();
  }
  void BuildWith(const std::string& msi) {
    WriteAll(root_ / "dummy.msi", ReadAll(msi));
    Build(Source());
  }
};

TEST_F(ApplyChangesE2E, InstallsThenTheCachedEngineRemoves) {
  const std::string pkgDir = (root_ / "pkg").string();
  fs::create_directories(pkgDir);
  const std::string msi = engine_msi_test::BuildPackage(pkgDir);
  ASSERT_FALSE(msi.empty());
  BuildWith(msi);

  RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_NE(LastBox().find("COMPLETE||FALSE|TRUE"), std::string::npos) << LastBox();
  const auto apps = Find("/Wattline/app.txt");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(ReadAll(apps[0]), "wattline 1.0\n");
  // The value the script handed over reached the registry of the product.
  bool greeted = false;
  for (const auto& e : fs::recursive_directory_iterator(machine_))
    if (e.is_regular_file() && ReadAll(e.path()).find("hello from Wattline") != std::string::npos) greeted = true;
  EXPECT_TRUE(greeted);
  // No hand-over file is left in the temporary folder.
  for (const auto& name : TempEntries()) EXPECT_EQ(name.find(kProduct), std::string::npos) << name;

  // The engine cache holds the setup; run from there it is maintenance.
  const auto cached = Find(std::string(kRevision) + "/setup");
  ASSERT_EQ(cached.size(), 1u);
  r = Run(cached[0], {});
  EXPECT_EQ(r.status, 0) << r.stderrText;
  EXPECT_NE(LastBox().find("COMPLETE||TRUE|FALSE"), std::string::npos) << LastBox();
  EXPECT_TRUE(Find("/Wattline/app.txt").empty());
}

TEST_F(ApplyChangesE2E, AFailingPackageEndsAsErrorAndLeavesNoFiles) {
  const std::string pkgDir = (root_ / "pkg").string();
  fs::create_directories(pkgDir);
  const std::string msi = engine_msi_test::BuildPackage(
      pkgDir, {"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Boom', 19, '', "
               "'Wattline cannot go here')",
               "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('Boom', 6500)"});
  ASSERT_FALSE(msi.empty());
  BuildWith(msi);
  RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  const auto boxes = Boxes();
  // The installer's error box, then the script's result.
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_NE(boxes[boxes.size() - 2].find("Wattline cannot go here"), std::string::npos) << boxes[boxes.size() - 2];
  EXPECT_NE(LastBox().find("ERROR|Fatal error during installation"), std::string::npos) << LastBox();
  EXPECT_TRUE(Find("/Wattline/app.txt").empty());
  EXPECT_TRUE(Find(std::string(kRevision) + "/setup").empty());
}

TEST_F(ApplyChangesE2E, SilentRunInstallsWithExitCodeZero) {
  const std::string pkgDir = (root_ / "pkg").string();
  fs::create_directories(pkgDir);
  const std::string msi = engine_msi_test::BuildPackage(pkgDir);
  ASSERT_FALSE(msi.empty());
  BuildWith(msi);
  RunResult r = RunSetup({"/s"});
  EXPECT_EQ(r.status, 0) << r.stderrText;
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Find("/Wattline/app.txt").size(), 1u);
  EXPECT_EQ(Find(std::string(kRevision) + "/setup").size(), 1u);
}

// The Wattline sample, silently: installed with its shortcuts, INI file
// and uninstall entry, then removed by the setup the uninstall entry names.
TEST_F(ApplyChangesE2E, WattlineSampleSilentInstallAndRemoval) {
  const char* src = std::getenv("TEST_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string sample = std::string(src) + "/samples/wattline";
  ASSERT_EQ(std::system(("bash " + Quote(sample + "/make-msi.sh") + " " + Quote((root_ / "dummy.msi").string()) +
                         " >/dev/null 2>&1").c_str()),
            0);
  const fs::path res = root_ / "res";
  fs::create_directories(res);
  for (const auto& dir : {std::string(src) + "/samples/pages", sample + "/resources"})
    for (const auto& e : fs::directory_iterator(dir))
      fs::copy_file(e.path(), res / e.path().filename(), fs::copy_options::overwrite_existing);
  // The script's Install Files take their folders relative to the source.
  fs::copy(sample + "/payload", root_ / "payload", fs::copy_options::recursive);
  Build(ReadAll(sample + "/wattline.setup"), "--prepare-msi --resources " + Quote(res.string()));

  RunResult r = RunSetup({"/s"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  ASSERT_EQ(Find("/Ferrix/Wattline/wattline").size(), 1u);
  EXPECT_EQ(Find("/Ferrix/Wattline/readme.txt").size(), 1u);
  const auto ini = Find("/Ferrix/Wattline/wattline.ini");
  ASSERT_EQ(ini.size(), 1u);
  EXPECT_NE(ReadAll(ini[0]).find("Version=1.0.0"), std::string::npos) << ReadAll(ini[0]);
  EXPECT_EQ(Find("/Desktop/Wattline.desktop").size(), 1u);
  EXPECT_EQ(Find("/Programs/Wattline/Wattline.desktop").size(), 1u);
  // The uninstall entry names the cached setup.
  std::string uninstall;
  for (const auto& e : fs::recursive_directory_iterator(machine_))
    if (e.is_regular_file() && e.path().extension() == ".reg") {
      const std::string text = ReadAll(e.path());
      const auto at = text.find("Uninstall\\Wattline]");
      if (at != std::string::npos) uninstall = text.substr(at, 400);
    }
  EXPECT_NE(uninstall.find("{7A1C0E52-41B3-4F0D-9C65-2B8E5D3F1A03}\\\\setup"), std::string::npos) << uninstall;
  const auto cached = Find("{7A1C0E52-41B3-4F0D-9C65-2B8E5D3F1A03}/setup");
  ASSERT_EQ(cached.size(), 1u);
  r = Run(cached[0], {"/s"});
  EXPECT_EQ(r.status, 0) << r.stderrText;
  EXPECT_TRUE(Find("/Wattline/wattline").empty());
  EXPECT_TRUE(Find("/Wattline.desktop").empty());
  // The engine cache goes with the product: its folder and its records.
  EXPECT_TRUE(Find("{7A1C0E52-41B3-4F0D-9C65-2B8E5D3F1A03}").empty());
  for (const auto& e : fs::recursive_directory_iterator(machine_))
    if (e.is_regular_file() && (e.path().extension() == ".reg" || e.path().extension() == ".ini")) {
      EXPECT_EQ(ReadAll(e.path()).find("7A1C0E52-41B3-4F0D-9C65-2B8E5D3F1A03"), std::string::npos) << e.path();
    }
}

}  // namespace
