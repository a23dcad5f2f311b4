// "Apply Patch" end to end: version 1.0.0 of a product installed by a setup
// whose script runs "Apply Changes"; a patch to 1.0.1 (one file changed, one
// added) made by msipatch from the two prepared packages; a second setup
// that ships only the patch and runs "Apply Patch", silently, as the real
// setupengine on the same machine folder; then the setup cached at the
// installation repairs and removes the patched product.
#include <algorithm>

#include "engine/installer/tests/engine_msi_fixture.h"
#include "engine/startup/tests/setup_fixture.h"

namespace {

using namespace setup_test;
namespace fs = std::filesystem;

constexpr const char* kProduct = "{5D0C7A11-3E2B-4C6D-8F90-A1B2C3D4E5F6}";
constexpr const char* kOtherProduct = "{5D0C7A11-3E2B-4C6D-8F90-A1B2C3D4E5F7}";
constexpr const char* kRevision100 = "{5D0C7A11-0000-4000-8000-000000000100}";
constexpr const char* kRevision101 = "{5D0C7A11-0000-4000-8000-000000000101}";
constexpr const char* kRevisionPatch = "{5D0C7A11-0000-4000-8000-0000000000FF}";

struct Version {
  std::string version;
  std::string app;
  bool withNew = false;
  std::string productCode = kProduct;
};

// The product: app.txt and (from 1.0.1) new.txt in one component, registry
// values that show the product's version and a value the script hands over.
std::string Wxs(const Version& v) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=")" + v.productCode + R"(" Name="Wattline Patch Test" Language="1033" Version=")" + v.version +
         R"(" Manufacturer="Ferrix" UpgradeCode="{5D0C7A11-3E2B-4C6D-8F90-0000000000AA}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Property Id="GREETING" Value="none"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="WattlinePatch">
          <Component Id="CApp" Guid="{AAAAAAAA-1111-0000-0000-0000000000A1}">
            <File Id="app.txt" Name="app.txt" Source="src/app.txt" KeyPath="yes"/>)" +
         (v.withNew ? R"(
            <File Id="new.txt" Name="new.txt" Source="src/new.txt"/>)" : "") + R"(
            <RegistryValue Root="HKCU" Key="Software\Ferrix\WattlinePatch" Name="Version" Type="string" Value="[ProductVersion]"/>
            <RegistryValue Root="HKCU" Key="Software\Ferrix\WattlinePatch" Name="Greeting" Type="string" Value="[GREETING]"/>
            <RegistryValue Root="HKCU" Key="Software\Ferrix\WattlinePatch" Name="Sources" Type="string" Value="[SRCDIREX]"/>
            <RegistryValue Root="HKCU" Key="Software\Ferrix\WattlinePatch" Name="Patch" Type="string" Value="[PATCH]"/>
          </Component>
          <Component Id="CDoc" Guid="{AAAAAAAA-1111-0000-0000-0000000000A2}">
            <File Id="doc.txt" Name="doc.txt" Source="src/doc.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="CApp"/>
      <ComponentRef Id="CDoc"/>
    </Feature>
  </Product>
</Wix>
)";
}

class ApplyPatchE2E : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    if (HasFatalFailure()) return;
    resultFile_ = root_ / "result.txt";
  }

  // The package of `v` built by wixl in root_/name; "" when wixl failed.
  std::string BuildPackage(const std::string& name, const Version& v) {
    const fs::path dir = root_ / name;
    WriteAll(dir / "src/app.txt", v.app);
    WriteAll(dir / "src/doc.txt", "documentation, never changed\n");
    WriteAll(dir / "src/new.txt", "added by the patch\n");
    WriteAll(dir / "product.wxs", Wxs(v));
    if (engine_msi_test::Shell("cd " + Quote(dir.string()) + " && wixl -o product.msi product.wxs") != 0) return "";
    return (dir / "product.msi").string();
  }

  // A setup folder built by setupbuilder from `source`; `extra` are more
  // builder arguments (--msi, --msp, --prepare-msi).
  fs::path BuildSetup(const std::string& name, const std::string& source, const std::string& extra) {
    const fs::path out = root_ / name;
    WriteAll(root_ / (name + ".setup"), source);
    const std::string cmd = Quote(bin_ + "/setupbuilder") + " build --source " +
                            Quote((root_ / (name + ".setup")).string()) + " --out " + Quote(out.string()) + " " +
                            extra + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  std::string Header(const std::string& productCode, const std::string& revision) {
    return std::string("[setup]\nTitle = WattlinePatch\nCompany = Ferrix\nProductCode = ") + productCode +
           "\nRevisionCode = " + revision + "\n[script]\n";
  }

  static std::string Win(const fs::path& host) {
    std::string path = "Z:" + host.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  // The line the script writes at its end into result.txt.
  std::string WriteResult(const std::string& text) {
    return "Write to Text File\n    > " + Win(resultFile_) + "\n    > " + text + "\n    > FALSE\n";
  }

  // Installs the product; in maintenance (the cached setup) repairs it when
  // root_/repair.flag exists, else removes it.
  std::string InstallScript(const std::string& productCode, const std::string& revision) {
    return Header(productCode, revision) +
           "Set Variable\n    > GREETING\n    > hello from 1.0.0\n"
           // The uninstall entry names the cached setup: a patch's installed
           // sources are found through it.
           "Write Registry\n    > 2\n    > REG_SZ\n    > Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$TITLE$\n"
           "    > UninstallString\n    > \"$UNINSTALLLINK$\"\n    >\n    >\n    header: 5D0C7A11\n"
           // A choice the user did not make: its row stays uninstalled, also
           // through the patch.
           "If\n    > GREETING\n    > 0\n    > never\n    >\n"
           "Write Registry\n    > 2\n    > REG_SZ\n    > Software\\Ferrix\\WattlinePatch\n"
           "    > NotChosen\n    > $TITLE$\n    >\n    >\n    header: 5D0C7A12\n"
           "End\n"
           "Does File/Folder Exist\n    > REPAIR\n    > " + Win(root_ / "repair.flag") + "\n    > TRUE\n"
           "If\n    > MAINTENANCE\n    > 0\n    > TRUE\n    >\n"
           "If\n    > REPAIR\n    > 0\n    > TRUE\n    >\n"
           "Apply Changes\n    > progress\n    > RESULT\n    > TRUE\n    > FALSE\n"
           "Else\n"
           "Apply Changes\n    > progress\n    > RESULT\n    > FALSE\n    > TRUE\n"
           "End\n"
           "Else\n"
           "Apply Changes\n    > progress\n    > RESULT\n    > TRUE\n    > FALSE\n"
           "End\n" +
           WriteResult("$RESULT$|$LASTERROR$");
  }

  // Applies the patch beside the setup; parameter 3 asks for the sources.
  std::string PatchScript(const std::string& revision, const std::string& askSources = "TRUE") {
    return Header(kProduct, revision) +
           "Set Variable\n    > GREETING\n    > hello from the patch\n"
           // A new instance is never made with a patch beside the package.
           "Transform Instance\n"
           "Apply Patch\n    > RESULT\n    >\n    > " + askSources + "\n    >\n"
           "Is MSI Setup Installed\n    > $PRODUCTCODE$\n    > INST\n" +
           WriteResult("$RESULT$|$LASTERROR$|$INST$");
  }

  std::string Result() {
    std::string text = ReadAll(resultFile_);
    fs::remove(resultFile_);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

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
  std::string Installed(const std::string& rel) {
    const auto found = Find("/WattlinePatch/" + rel);
    return found.size() == 1 ? ReadAll(found[0]) : "<" + std::to_string(found.size()) + " files>";
  }

  // The text of every registry hive of the machine.
  std::string Registry() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(machine_))
      if (e.is_regular_file() && e.path().extension() == ".reg") all += ReadAll(e.path());
    return all;
  }

  // Every file and folder of the machine with its bytes (locks left out).
  std::map<std::string, std::string> Machine() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(machine_)) {
      const std::string rel = fs::relative(e.path(), machine_).generic_string();
      if (e.is_directory()) out[rel + "/"] = "";
      else if (e.path().extension() != ".lock") out[rel] = ReadAll(e.path());
    }
    return out;
  }
  static std::string Diff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string s;
    for (const auto& [k, v] : a)
      if (!b.count(k)) s += "- " + k + "\n";
      else if (b.at(k) != v) s += "~ " + k + "\n";
    for (const auto& [k, v] : b)
      if (!a.count(k)) s += "+ " + k + "\n";
    return s;
  }

  // Version 1.0.0 installed by its setup (root_/v100); the setup's own
  // prepared package is the patch's base.
  void InstallVersion100() {
    const std::string msi = BuildPackage("pkg100", {.version = "1.0.0", .app = "wattline 1.0.0\n"});
    ASSERT_FALSE(msi.empty());
    setup100_ = BuildSetup("v100", InstallScript(kProduct, kRevision100), "--msi " + Quote(msi) + " --prepare-msi");
    RunResult r = Run(setup100_ / "setup", {"/s"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    ASSERT_EQ(Result(), "COMPLETE|");
    ASSERT_EQ(Installed("app.txt"), "wattline 1.0.0\n");
  }

  // A patch from `base` to `v`, prepared the way its setup would ship it;
  // "" when a tool failed.
  std::string MakePatch(const std::string& name, const std::string& base, const Version& v,
                        const std::string& revision) {
    const std::string msi = BuildPackage("pkg-" + name, v);
    if (msi.empty()) return "";
    const fs::path prepared =
        BuildSetup("prep-" + name, InstallScript(v.productCode, revision), "--msi " + Quote(msi) + " --prepare-msi");
    const std::string out = (root_ / (name + ".msp")).string();
    const std::string cmd = Quote(bin_ + "/msipatch") + " create --base " + Quote(base) + " --target " +
                            Quote((prepared / "setup.msi").string()) + " --out " + Quote(out) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? out : "";
  }

  fs::path resultFile_, setup100_;
};

TEST_F(ApplyPatchE2E, PatchUpdatesTheProductAndTheCachedSetupRemovesIt) {
  ASSERT_NO_FATAL_FAILURE(InstallVersion100());
  const std::string msp = MakePatch(
      "fix", (setup100_ / "setup.msi").string(),
      {.version = "1.0.1", .app = "wattline 1.0.1, patched\n", .withNew = true}, kRevision101);
  ASSERT_FALSE(msp.empty());

  // The patch setup ships the .msp alone.
  const fs::path patchSetup = BuildSetup("patch", PatchScript(kRevisionPatch), "--msp " + Quote(msp));
  ASSERT_FALSE(fs::exists(patchSetup / "setup.msi"));
  RunResult r = Run(patchSetup / "setup", {"/s"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_EQ(Result(), "COMPLETE||TRUE");
  EXPECT_EQ(Installed("app.txt"), "wattline 1.0.1, patched\n");
  EXPECT_EQ(Installed("new.txt"), "added by the patch\n");
  EXPECT_EQ(Installed("doc.txt"), "documentation, never changed\n");
  const std::string reg = Registry();
  EXPECT_NE(reg.find("\"Version\"=\"1.0.1\""), std::string::npos);
  // The hand-over file reached the patch's installation too, and is gone.
  EXPECT_NE(reg.find("\"Greeting\"=\"hello from the patch\""), std::string::npos);
  for (const auto& name : TempEntries()) EXPECT_EQ(name.find(kProduct), std::string::npos) << name;
  // The installed sources (the cached setup's folder, named by the
  // uninstall entry) went to the installation as SRCDIREX; the entry's
  // row stayed installed although the patch's script never wrote it.
  EXPECT_NE(reg.find("\"Sources\"=\"C:\\\\ProgramData\\\\" + std::string(kRevision100) + "\\\\\""), std::string::npos);
  EXPECT_EQ(reg.find("NotChosen"), std::string::npos);
  // PATCH names the patch the engine handed over (its support folder's copy).
  EXPECT_NE(reg.find("\\\\setup.msp\""), std::string::npos);
  EXPECT_NE(reg.find("\"UninstallString\"=\"\\\"C:\\\\ProgramData\\\\" + std::string(kRevision100)), std::string::npos);

  // The setup cached at installation repairs the product as patched (the
  // installer applies the product's patches to the original package)...
  const auto cached = Find(std::string(kRevision100) + "/setup");
  ASSERT_EQ(cached.size(), 1u);
  fs::remove(Find("/WattlinePatch/app.txt").at(0));
  fs::remove(Find("/WattlinePatch/new.txt").at(0));
  WriteAll(root_ / "repair.flag", "");
  r = Run(cached[0], {"/s"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_EQ(Result(), "COMPLETE|");
  EXPECT_EQ(Installed("app.txt"), "wattline 1.0.1, patched\n");
  EXPECT_EQ(Installed("new.txt"), "added by the patch\n");
  EXPECT_NE(Registry().find("\"Version\"=\"1.0.1\""), std::string::npos);

  // ... and removes it.
  fs::remove(root_ / "repair.flag");
  r = Run(cached[0], {"/s"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_EQ(Result(), "COMPLETE|");
  EXPECT_TRUE(Find("/WattlinePatch").empty());
  // Nothing of the product is left: files, its registry values and
  // uninstall entry, the cached package, the patch's record.
  const std::string after = Registry();
  EXPECT_EQ(after.find("WattlinePatch]"), std::string::npos);
  EXPECT_EQ(after.find("Uninstall\\" + std::string(kProduct) + "]"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(machine_ / "installer/cache"));
  EXPECT_TRUE(fs::is_empty(machine_ / "installer/patches"));
}

// A patch the installer refuses ends as "ERROR" with the installer's text
// for its result in LASTERROR, after the installer's error box unless the
// run is silent, and the machine stays as it was.
TEST_F(ApplyPatchE2E, RefusedPatchEndsAsErrorAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallVersion100());
  // Another product's 1.0.0 -> 1.0.1 patch.
  const std::string otherBase = BuildPackage("other100", {.version = "1.0.0", .app = "other\n", .productCode = kOtherProduct});
  ASSERT_FALSE(otherBase.empty());
  const fs::path otherSetup = BuildSetup("other-prep", InstallScript(kOtherProduct, kRevision101),
                                         "--msi " + Quote(otherBase) + " --prepare-msi");
  const std::string other = MakePatch("other", (otherSetup / "setup.msi").string(),
                                      {.version = "1.0.1", .app = "other 1.0.1\n", .withNew = true,
                                       .productCode = kOtherProduct},
                                      kRevisionPatch);
  ASSERT_FALSE(other.empty());
  const fs::path damaged = root_ / "damaged.msp";
  WriteAll(damaged, ReadAll(other).substr(0, 1500));

  struct Case {
    const char* name;
    std::string msp;
    std::string text;  // LASTERROR: the installer's text for its result
    std::string box;   // the installer's error box, unless silent: why
  };
  const std::vector<Case> cases = {
      {"another product's patch", other,
       "The upgrade cannot be installed by the Windows Installer service because the program to be upgraded may be "
       "missing, or the upgrade may update a different version of the program",
       "Error\\n\\nNone of the products the patch updates is installed"},
      {"a damaged patch", damaged.string(),
       "This update package could not be opened. Verify that the update package exists and that you can access it, "
       "or contact the application vendor to verify that this is a valid Windows Installer update package",
       "setup.msp is not a compound file"},
  };
  for (const Case& c : cases) {
    const fs::path setup = BuildSetup("patch", PatchScript(kRevisionPatch), "--msp " + Quote(c.msp));
    const auto before = Machine();
    for (const bool silent : {true, false}) {
      fs::remove(root_ / "boxes.log");
      RunResult r = Run(setup / "setup", silent ? std::vector<std::string>{"/s"} : std::vector<std::string>{});
      ASSERT_EQ(r.status, 0) << c.name << ": " << r.stderrText;
      EXPECT_EQ(Result(), "ERROR|" + c.text + "|TRUE") << c.name;
      EXPECT_EQ(Machine(), before) << c.name << "\n" << Diff(before, Machine());
      EXPECT_EQ(Installed("app.txt"), "wattline 1.0.0\n") << c.name;
      const auto boxes = Boxes();
      if (silent) {
        EXPECT_TRUE(boxes.empty()) << c.name;
      } else {
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_NE(boxes[0].find(c.box), std::string::npos) << c.name << ": " << boxes[0];
      }
    }
    fs::remove_all(setup);
  }
}

// A setup that ships the package but no patch, silently: asked to look for
// the sources (parameter 3 "TRUE") it cannot, and cancels; otherwise the
// installer cannot open the patch.  Without a patch beside the package
// "Transform Instance" made a new instance, whose product code is not
// installed (the result's last field).
TEST_F(ApplyPatchE2E, MissingPatchInASilentRun) {
  ASSERT_NO_FATAL_FAILURE(InstallVersion100());
  struct Case {
    const char* askSources;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"TRUE", "CANCEL|Original setup sources required to complete operation, sources not found|FALSE"},
      {"FALSE",
       "ERROR|This update package could not be opened. Verify that the update package exists and that you can "
       "access it, or contact the application vendor to verify that this is a valid Windows Installer update "
       "package|FALSE"},
  };
  for (const Case& c : cases) {
    const fs::path setup = BuildSetup("nopatch", PatchScript(kRevisionPatch, c.askSources),
                                      "--msi " + Quote((setup100_ / "setup.msi").string()));
    const auto before = Machine();
    RunResult r = Run(setup / "setup", {"/s"});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_EQ(Result(), c.result) << c.askSources;
    EXPECT_EQ(Machine(), before) << c.askSources << "\n" << Diff(before, Machine());
    fs::remove_all(setup);
  }
}

}  // namespace
