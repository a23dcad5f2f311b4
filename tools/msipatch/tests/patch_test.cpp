// Patches made by msipatch from two packages built by wixl, applied by the
// installer service to the installed older version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/installer/transform.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/registry.h"

namespace {

using machine::kWow64_32Key;
using machine::Registry;
using machine::RegRoot;
using namespace machine::msi;
using namespace msi_test;

// Default product code of Version, so v1, v2 and v3 share it and a patch between them targets the
// installed product; Cached() and AppliedPatches are keyed by it.
constexpr const char* kCode = "{33333333-1111-2222-4444-555555555555}";
// A second product code for packages the installed product must not accept: patches and transforms
// made from them are expected to be refused.
constexpr const char* kOtherCode = "{33333333-1111-2222-4444-777777777777}";
// Installed folder of INSTALLDIR (ProgramFilesFolder plus "Patched"); File() appends a
// backslash-separated relative path to it.
constexpr const char* kAppDir = "C:\\Program Files (x86)\\Patched\\";
// The HKLM key that the three RegistryValue elements of CApp write; the tests read it through the
// 32-bit view.
constexpr const char* kKey = "Software\\Ferrix\\Patched";

// Settings of one package build; the defaults describe the installed version 1.0.0, and SetUp's v2
// overrides version, app, withNew and num.
struct Version {
  std::string version = "1.0.0";
  std::string app = "app version 1\n";
  // new.txt is written to src/sub in every build, so only this flag decides whether the wxs ships
  // it.
  bool withNew = false;  // a second file in the library component
  // Written as the integer value Num; 42 in v1 and 43 in v2 let the tests see whether the patch
  // reached the registry.
  int num = 42;          // a registry value
  std::string productCode = kCode;
};

// A product of two components (one in a sub folder) and registry values.
std::string BuildVersion(const std::string& dir, const Version& v) {
  // The sub folder must exist before lib.txt and new.txt are written into it.
  std::filesystem::create_directories(dir + "/src/sub");
  WriteText(dir + "/src/app.txt", v.app);
  WriteText(dir + "/src/sub/lib.txt", "library, never changed\n");
  WriteText(dir + "/src/sub/new.txt", "added by the update\n");
  // Version stores [ProductVersion] and Patch stores [PATCH], which the tests later compare with
  // 1.0.1 and the patch path.
  std::string wxs = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=")" + v.productCode + R"(" Name="Patched" Language="1033" Version=")" + v.version +
                    R"(" Manufacturer="Ferrix" UpgradeCode="{33333333-1111-2222-4444-666666666666}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Patched">
          <Component Id="CApp" Guid="{CCCCCCCC-0000-0000-0000-000000000001}">
            <File Id="app.txt" Name="app.txt" Source="src/app.txt" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Ferrix\Patched" Name="Num" Type="integer" Value=")" +
                    std::to_string(v.num) + R"("/>
            <RegistryValue Root="HKLM" Key="Software\Ferrix\Patched" Name="Version" Type="string" Value="[ProductVersion]"/>
            <RegistryValue Root="HKLM" Key="Software\Ferrix\Patched" Name="Patch" Type="string" Value="[PATCH]"/>
          </Component>
          <Directory Id="SUB" Name="sub">
            <Component Id="CLib" Guid="{CCCCCCCC-0000-0000-0000-000000000002}">
              <File Id="lib.txt" Name="lib.txt" Source="src/sub/lib.txt" KeyPath="yes"/>)" +
                    (v.withNew ? R"(<File Id="new.txt" Name="new.txt" Source="src/sub/new.txt"/>)" : "") + R"(
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="CApp"/><ComponentRef Id="CLib"/></Feature>
  </Product>
</Wix>
)";
  WriteText(dir + "/product.wxs", wxs);
  // wixl runs inside dir because the File sources are relative paths under src; a failed build
  // returns "", which callers assert against.
  if (Shell("cd " + Quote(dir) + " && wixl -o product.msi product.wxs") != 0) return "";
  return dir + "/product.msi";
}

// msipatch create; "" when it failed.
std::string MakePatch(const std::string& base, const std::string& target, const std::string& out,
                      const std::string& code = {}) {
  // With no code given, --patch-code is left off the command line entirely.
  std::string cmd = std::string(MSIPATCH_BIN) + " create --base " + Quote(base) + " --target " + Quote(target) +
                    " --out " + Quote(out) + (code.empty() ? "" : " --patch-code " + Quote(code));
  return Shell(cmd) == 0 ? out : "";
}

// Returns a string starting with "error: " on failure, so a failing EXPECT_EQ shows the cause
// instead of an empty version.
std::string ProductVersionOf(const std::string& msi) {
  DbModel m;
  std::string error;
  return LoadDatabaseModel(msi, m, error) ? m.productVersion : "error: " + error;
}

class PatchTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // v1 uses every default; v2 bumps the version to 1.0.1, changes the app text and Num, and adds
    // new.txt, while lib.txt stays identical.
    v1_ = BuildVersion(Work("v1"), {});
    v2_ = BuildVersion(Work("v2"), {.version = "1.0.1", .app = "app version 2, patched\n", .withNew = true, .num = 43});
    ASSERT_FALSE(v1_.empty());
    ASSERT_FALSE(v2_.empty());
    // The fixed kPatchCode lets tests compare it with AppliedPatches, ReadPatchInfo and the
    // summary information.
    patch_ = MakePatch(v1_, v2_, Work("out") + "/fix.msp", kPatchCode);
    ASSERT_FALSE(patch_.empty());
  }
  // rel uses backslashes as on the target machine, e.g. "sub\\new.txt".
  std::string File(const std::string& rel) { return C(std::string(kAppDir) + rel); }
  // The installer's copy of the package, named by product code; after a patch this copy is
  // expected to hold the patched database.
  std::string Cached() { return m_->Root() + "/installer/cache/" + std::string(kCode) + ".msi"; }

  static constexpr const char* kPatchCode = "{ABCDEF01-2345-6789-ABCD-EF0123456789}";
  std::string v1_, v2_, patch_;
};

TEST_F(PatchTest, PatchUpdatesTheInstalledProductAndStaysThroughRepairAndRemoval) {
  // Taken before the install, so the final comparison shows that removal undoes both the install
  // and the patch.
  auto before = Snapshot(m_->Root());
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  ASSERT_EQ(ReadText(File("app.txt")), "app version 1\n");
  // v1 does not ship new.txt, so its presence later proves the patch added a file.
  ASSERT_FALSE(std::filesystem::exists(File("sub\\new.txt")));

  ASSERT_EQ(MsiApplyPatch(patch_, "", 0, ""), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
  // What lands is what the newer package holds (msiextract of it).
  std::string x = Work("extract");
  // msiextract lays files out under "Program Files/Patched" with forward slashes, while File()
  // needs backslashes, hence the ReplaceAll on rel in the loop.
  ASSERT_EQ(Shell("msiextract -C " + Quote(x) + " " + Quote(v2_)), 0);
  for (const char* rel : {"app.txt", "sub/lib.txt", "sub/new.txt"})
    EXPECT_EQ(ReadText(File(base::ReplaceAll(rel, "/", "\\"))), ReadText(x + "/Program Files/Patched/" + rel)) << rel;
  EXPECT_EQ(ReadText(File("app.txt")), "app version 2, patched\n");
  Registry reg(*m_, true);
  // 43 is v2's num; value_or(0) turns a missing value into a plain mismatch.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key).value_or(0), 43u);
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, kKey, "Version", kWow64_32Key), "1.0.1");
  // The test expects the Patch value to hold the same path that was passed to MsiApplyPatch.
  EXPECT_EQ(C(reg.ReadString(RegRoot::LocalMachine, kKey, "Patch", kWow64_32Key)), patch_);
  // The patched package is the cached one, and the patch is recorded.
  EXPECT_EQ(ProductVersionOf(Cached()), "1.0.1");
  // Exactly one recorded patch, the one with kPatchCode.
  EXPECT_EQ(AppliedPatches(kCode), std::vector<std::string>{kPatchCode});
  std::string version;
  // A result of 0 and a VersionString of 1.0.1 show the product's registration moved to the
  // patched version too.
  EXPECT_EQ(machine::InstallerService(*m_).GetProductInfo(kCode, "VersionString", version), 0u);
  EXPECT_EQ(version, "1.0.1");
  // The same patch again changes nothing.
  EXPECT_EQ(MsiApplyPatch(patch_, "", 0, ""), kSuccess);

  // A repair from the cached package brings back the patched files.
  std::filesystem::remove(File("app.txt"));
  // Deleting both a changed file and an added one checks that the repair uses the patched cached
  // package, since only it knows new.txt.
  std::filesystem::remove(File("sub\\new.txt"));
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateDefault), kSuccess);
  EXPECT_EQ(ReadText(File("app.txt")), "app version 2, patched\n");
  EXPECT_EQ(ReadText(File("sub\\new.txt")), "added by the update\n");

  // Removal leaves the machine as it was, the patch's record included.
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateAbsent), kSuccess);
  // Unknown means no product is registered under kCode any more.
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  auto after = Snapshot(m_->Root());
  // On failure Diff lists the entries that differ.
  EXPECT_EQ(before, after) << Diff(before, after);
  EXPECT_TRUE(AppliedPatches(kCode).empty());
  EXPECT_FALSE(std::filesystem::exists(Cached()));
}

// A repair or change from the original package keeps the product patched:
// the patch recorded with it is applied to a copy of that package, and that
// copy becomes the cached package.
TEST_F(PatchTest, InstallingFromTheOriginalPackageKeepsThePatchApplied) {
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  ASSERT_EQ(MsiApplyPatch(patch_, "", 0, ""), kSuccess);

  std::filesystem::remove(File("app.txt"));
  std::filesystem::remove(File("sub\\new.txt"));
  // A reinstall from the original 1.0.0 package with the standard "vomus" mode, yet the expected
  // results below are those of 1.0.1.
  ASSERT_EQ(MsiInstallProduct(v1_, "REINSTALL=ALL REINSTALLMODE=vomus"), kSuccess);
  EXPECT_EQ(ReadText(File("app.txt")), "app version 2, patched\n");
  EXPECT_EQ(ReadText(File("sub\\new.txt")), "added by the update\n");
  Registry reg(*m_, true);
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key).value_or(0), 43u);
  EXPECT_EQ(ProductVersionOf(Cached()), "1.0.1");
  // Reapplying the patch during the reinstall must not record it a second time.
  EXPECT_EQ(AppliedPatches(kCode), std::vector<std::string>{kPatchCode});
  // Every entry in the cache folder must be kCode.msi, so the patched copy took the cached
  // package's name rather than staying beside it.
  for (const auto& e : std::filesystem::directory_iterator(m_->Root() + "/installer/cache"))
    EXPECT_EQ(e.path().filename().string(), std::string(kCode) + ".msi");

  // A recorded patch that no longer reads fails the installation, which
  // changes nothing; a removal still takes the package as it is.
  const std::string kept = m_->Root() + "/installer/patches/" + std::string(kCode) + "/" + kPatchCode + ".msp";
  ASSERT_TRUE(std::filesystem::exists(kept));
  // A few text bytes make the kept file unreadable as a patch.
  WriteText(kept, "damaged");
  auto before = Snapshot(m_->Root());
  // The install fails before changing anything, so both the snapshot and the cached 1.0.1 package
  // remain as they were.
  EXPECT_EQ(MsiInstallProduct(v1_, "REINSTALL=ALL REINSTALLMODE=vomus"), kPatchPackageOpenFailed);
  EXPECT_EQ(Snapshot(m_->Root()), before);
  EXPECT_EQ(ProductVersionOf(Cached()), "1.0.1");
  // Removal does not need the damaged patch and still succeeds.
  EXPECT_EQ(MsiInstallProduct(v1_, "REMOVE=ALL"), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  // new.txt came only from the patch, and it is removed as well.
  EXPECT_FALSE(std::filesystem::exists(File("sub\\new.txt")));
}

TEST_F(PatchTest, PatchForAnotherProductOrVersionIsRefused) {
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  // other1 and other2 form a valid 1.0.0 to 1.0.1 pair, but for a product code that is not
  // installed.
  std::string other1 = BuildVersion(Work("o1"), {.productCode = kOtherCode});
  std::string other2 = BuildVersion(Work("o2"), {.version = "1.0.1", .app = "other\n", .productCode = kOtherCode});
  // v3 keeps kCode, but its patch is built from v2, so it targets 1.0.1 while 1.0.0 is installed.
  std::string v3 = BuildVersion(Work("v3"), {.version = "1.0.2", .app = "app version 3\n", .withNew = true});
  struct Case {
    const char* name;
    std::string patch;
  };
  std::vector<Case> cases = {
      {"another product", MakePatch(other1, other2, Work("out") + "/other.msp")},
      {"another version", MakePatch(v2_, v3, Work("out") + "/v3.msp")},
  };
  auto before = Snapshot(m_->Root());
  // The cached package's bytes, compared after each case to show nothing rewrote it.
  std::string cached = ReadText(Cached());
  for (const auto& c : cases) {
    // Building each patch must succeed; only applying it must fail.
    ASSERT_FALSE(c.patch.empty()) << c.name;
    EXPECT_EQ(MsiApplyPatch(c.patch, "", 0, ""), kPatchTargetNotFound) << c.name;
    EXPECT_EQ(Snapshot(m_->Root()), before) << c.name;
    EXPECT_EQ(ReadText(Cached()), cached) << c.name;
  }
  EXPECT_TRUE(AppliedPatches(kCode).empty());
}

TEST_F(PatchTest, DamagedPatchIsRefusedAndChangesNothing) {
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  // The whole valid patch, from which the damaged cases are cut.
  std::string good = ReadText(patch_);
  std::string dir = Work("bad");
  // The patch's first transform, with its table rows cut short.
  std::string mst = dir + "/t.mst", error;
  ASSERT_TRUE(ExtractPatchTransform(patch_, "PatchTransform", mst, error)) << error;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case must fail to open: half the patch, its first 100 bytes, plain text, a package
  // instead of a patch, and the first 512 bytes followed by zeros up to the original size.
  std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"a few bytes", good.substr(0, 100)},
      {"not a compound file", "this is not a patch"},
      {"an installer package", ReadText(v1_)},
      {"every sector after the header zeroed", good.substr(0, 512) + std::string(good.size() - 512, '\0')},
  };
  auto before = Snapshot(m_->Root());
  std::string cached = ReadText(Cached());
  for (const auto& c : cases) {
    // Every case reuses one path, overwritten by WriteText.
    std::string p = dir + "/bad.msp";
    WriteText(p, c.bytes);
    EXPECT_EQ(MsiApplyPatch(p, "", 0, ""), kPatchPackageOpenFailed) << c.name;
    EXPECT_EQ(Snapshot(m_->Root()), before) << c.name;
    EXPECT_EQ(ReadText(Cached()), cached) << c.name;
  }
  // A path with no file behind it fails the same way as a damaged file.
  EXPECT_EQ(MsiApplyPatch(dir + "/missing.msp", "", 0, ""), kPatchPackageOpenFailed);
  // Bytes flipped all over the patch: refused or applied, never a crash,
  // and the product stays installed.
  for (std::size_t i = 0; i < good.size(); i += 97) {
    // Each copy differs from the good patch in exactly one byte, at i = 0, 97, 194 and so on,
    // XORed with 0x33.
    std::string m = good;
    m[i] = static_cast<char>(m[i] ^ 0x33);
    WriteText(dir + "/flip.msp", m);
    // The result is not checked, since a flip may land in bytes that do not matter; only the
    // product state is.
    MsiApplyPatch(dir + "/flip.msp", "", 0, "");
    EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault) << "byte " << i;
  }
}

TEST_F(PatchTest, CancelledPatchLeavesProductAndCachedPackageAsTheyWere) {
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  auto before = Snapshot(m_->Root());
  std::string cached = ReadText(Cached());
  // Cancel at the first progress report of the execution: files are being
  // replaced then.
  std::mutex mu;
  // Makes the handler cancel once; every later message is answered with 1.
  bool cancelled = false;
  MsiSetExternalUI(
      [&](unsigned type, const std::string& text) {
        // mu serialises the handler's use of cancelled.
        std::lock_guard<std::mutex> l(mu);
        // The mask keeps the top byte of type, the message kind; the "1: 2 " prefix on the text
        // picks out the report the comment above describes.
        if ((type & 0xFF000000u) == kMsgProgress && text.rfind("1: 2 ", 0) == 0 && !cancelled) {
          cancelled = true;
          return kAnswerCancel;
        }
        return 1;
      },
      0x7FFF);
  // A cancelled apply reports kInstallUserExit.
  EXPECT_EQ(MsiApplyPatch(patch_, "", 0, ""), kInstallUserExit);
  // Removes the handler so the later apply runs without it.
  MsiSetExternalUI(nullptr, 0);
  EXPECT_TRUE(cancelled);
  auto after = Snapshot(m_->Root());
  // Equal snapshots show that everything under the machine root was put back, even though files
  // were being replaced at the moment of cancelling.
  EXPECT_EQ(before, after) << Diff(before, after);
  EXPECT_EQ(ReadText(Cached()), cached);
  EXPECT_TRUE(AppliedPatches(kCode).empty());
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
  // And it applies afterwards.
  EXPECT_EQ(MsiApplyPatch(patch_, "", 0, ""), kSuccess);
  // The cancelled attempt left nothing that blocks a later apply.
  EXPECT_EQ(ReadText(File("app.txt")), "app version 2, patched\n");
}

TEST_F(PatchTest, PatchWaitsForNoOtherInstallation) {
  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL"), kSuccess);
  auto before = Snapshot(m_->Root());
  std::string cached = ReadText(Cached());
  // Another installation holds the machine-wide lock (a lock of its own
  // open file, as another process would).
  int fd = ::open(InstallLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Opened separately from anything the service opens, so its flock conflicts with the service's
  // even within this process.
  ASSERT_GE(fd, 0);
  // LOCK_NB makes the test fail at once, instead of hanging, if the lock is already taken.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // The service reports kInstallAlreadyRunning instead of waiting for the lock.
  EXPECT_EQ(MsiApplyPatch(patch_, "", 0, ""), kInstallAlreadyRunning);
  ::close(fd);
  EXPECT_EQ(Snapshot(m_->Root()), before);
  EXPECT_EQ(ReadText(Cached()), cached);
  // No patched copy of the package is left next to the cached one.
  EXPECT_FALSE(std::filesystem::exists(m_->Root() + "/installer/cache/" + std::string(kCode) + ".patched.msi"));
  // Once the descriptor is closed the lock is released, and the same patch applies.
  EXPECT_EQ(MsiApplyPatch(patch_, "", 0, ""), kSuccess);
}

TEST_F(PatchTest, PatchNamesItsProductTransformsAndCabinet) {
  PatchInfo info;
  std::string error;
  ASSERT_TRUE(ReadPatchInfo(patch_, info, error)) << error;
  // The patch targets exactly v1's product code.
  EXPECT_EQ(info.targetProductCodes, std::vector<std::string>{kCode});
  EXPECT_EQ(info.patchCode, kPatchCode);
  // Both transform names, the plain one and its '#'-prefixed pair, in this order.
  EXPECT_EQ(info.transforms, (std::vector<std::string>{"PatchTransform", "#PatchTransform"}));
  // A single stream, the cabinet extracted below.
  ASSERT_EQ(info.streams.size(), 1u);
  // msiinfo reads the summary information as the installer's tools do.
  std::string out = Work("out") + "/suminfo.txt";
  // std::system returns 0 only when the whole shell command, redirect included, succeeds.
  ASSERT_EQ(std::system(("msiinfo suminfo " + Quote(patch_) + " > " + Quote(out)).c_str()), 0);
  std::string text = ReadText(out);
  // Template carries the target product code and Revision number the patch code; Last author lists
  // each transform with a leading ':' and separates them with ';'.
  EXPECT_NE(text.find(std::string("Template: ") + kCode), std::string::npos) << text;
  EXPECT_NE(text.find("Last author: :PatchTransform;:#PatchTransform"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Revision number (UUID): ") + kPatchCode), std::string::npos) << text;
  // The cabinet holds exactly the changed and the added file.
  std::string cab = Work("out") + "/patch.cab";
  ASSERT_TRUE(ExtractPatchStream(patch_, info.streams[0], cab, error)) << error;
  std::string x = Work("cab");
  ASSERT_EQ(Shell("7z x -o" + Quote(x) + " " + Quote(cab)), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(x)) names.push_back(e.path().filename().string());
  // directory_iterator order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  // lib.txt is identical in both versions, so it is absent from the cabinet.
  EXPECT_EQ(names, (std::vector<std::string>{"app.txt", "new.txt"}));
  EXPECT_EQ(ReadText(x + "/app.txt"), "app version 2, patched\n");
}

// Transforms given on the command line of a first installation, made with
// `msipatch transform`.
TEST_F(PatchTest, TransformsOnTheCommandLineChangeTheInstalledProduct) {
  // All transforms are written beside v1, the folder later expected as InstallSource.
  std::string dir = base::ExtractFileDir(v1_);
  std::string changed = dir + "/changed.msi";
  std::filesystem::copy_file(v1_, changed);
  // '#7' is the Registry table's form for integer 7, so the only difference from v1 is Num.
  ASSERT_EQ(Shell("msibuild " + Quote(changed) + " -q " +
                  Quote("UPDATE `Registry` SET `Value` = '#7' WHERE `Name` = 'Num'")),
            0);
  std::string mst = dir + "/change.mst";
  // change.mst turns v1 into the changed copy.
  ASSERT_EQ(Shell(std::string(MSIPATCH_BIN) + " transform --base " + Quote(v1_) + " --target " + Quote(changed) +
                  " --out " + Quote(mst)),
            0);
  std::string other1 = BuildVersion(Work("o1"), {.productCode = kOtherCode});
  std::string other2 = BuildVersion(Work("o2"), {.version = "1.0.1", .productCode = kOtherCode});
  // A transform between two versions of another product, which an install of v1 must reject.
  ASSERT_EQ(Shell(std::string(MSIPATCH_BIN) + " transform --base " + Quote(other1) + " --target " + Quote(other2) +
                  " --out " + Quote(dir + "/other.mst")),
            0);
  // The first 700 bytes of a valid transform: a file that exists but cannot be read whole.
  WriteText(dir + "/damaged.mst", ReadText(mst).substr(0, 700));

  auto before = Snapshot(m_->Root());
  struct Bad {
    const char* name;
    std::string transforms;
  };
  // Each list must fail the whole install and leave no trace; the last case shows that one missing
  // transform fails even after a good one.
  for (const Bad& b : std::vector<Bad>{{"missing", "gone.mst"},
                                       {"damaged", "damaged.mst"},
                                       {"another product's", "other.mst"},
                                       {"stored in the package", ":embedded"},
                                       {"second of two missing", "change.mst;gone.mst"}}) {
    EXPECT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL TRANSFORMS=" + b.transforms), kInstallTransformFailure) << b.name;
    EXPECT_EQ(Snapshot(m_->Root()), before) << b.name;
    EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown) << b.name;
  }

  ASSERT_EQ(MsiInstallProduct(v1_, "ADDLOCAL=ALL TRANSFORMS=@change.mst"), kSuccess);
  Registry reg(*m_, true);
  // 7 instead of v1's 42 shows change.mst was applied.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key).value_or(0), 7u);
  // The source stays the package's folder; the cached package is the
  // transformed one, so a repair keeps the change.
  std::string ukey = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
  // The source recorded for the product is dir, the folder the package came from.
  EXPECT_EQ(C(reg.ReadString(RegRoot::LocalMachine, ukey, "InstallSource", kWow64_32Key)), dir);
  EXPECT_FALSE(std::filesystem::exists(m_->Root() + "/installer/cache/" + std::string(kCode) + ".transformed.msi"));
  // Num is removed by hand so the repair below can only bring it back from a package that carries
  // the transform.
  reg.DeleteValue(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key);
  ASSERT_FALSE(reg.ReadDWord(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key));
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateDefault), kSuccess);
  // The repair restores 7, not 42, so the cached package includes the transform.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, kKey, "Num", kWow64_32Key).value_or(0), 7u);
  ASSERT_EQ(MsiConfigureProduct(kCode, 0, kInstallStateAbsent), kSuccess);
  auto after = Snapshot(m_->Root());
  // Removing the transformed product returns the root to its first snapshot.
  EXPECT_EQ(before, after) << Diff(before, after);
}

TEST_F(PatchTest, ToolRefusesWhatItCannotPatch) {
  std::string other = BuildVersion(Work("o"), {.productCode = kOtherCode});
  std::string out = Work("out") + "/x.msp";
  std::string bin = MSIPATCH_BIN;
  struct Case {
    const char* name;
    std::string args;
    int status;
  };
  // Status 2 for errors found in the arguments alone; 1 when the arguments parse but the values or
  // packages are refused.
  std::vector<Case> cases = {
      {"no command", "", 2},
      {"unknown command", "merge --base a --target b --out c", 2},
      {"missing --out", "create --base " + Quote(v1_) + " --target " + Quote(v2_), 2},
      {"option without value", "create --base " + Quote(v1_) + " --target", 2},
      {"patch code that is no GUID", "create --base " + Quote(v1_) + " --target " + Quote(v2_) + " --out " + Quote(out) +
                                         " --patch-code 1234", 1},
      {"base that does not exist", "create --base " + Quote(v1_ + ".gone") + " --target " + Quote(v2_) + " --out " + Quote(out), 1},
      {"two different products", "create --base " + Quote(v1_) + " --target " + Quote(other) + " --out " + Quote(out), 1},
  };
  for (const auto& c : cases) {
    // All output is discarded; rc is a wait status, decoded by WIFEXITED and WEXITSTATUS.
    int rc = std::system((bin + " " + c.args + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << c.name;
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.name;
    // No case may leave x.msp behind, including those that fail only after reading the packages.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

}  // namespace
