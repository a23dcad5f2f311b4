// --prepare-msi on a package built by wixl, checked with msiinfo/msidump:
// the setup's codes, the hand-over action once (also when run twice),
// compressed files; a file that is no package is refused.
#include "tools/setupbuilder/package.h"

#include "engine/installer/tests/engine_msi_fixture.h"
#include "tools/setupbuilder/builder.h"

namespace {

using namespace engine_msi_test;

// Builds a package with wixl, prepares it twice with the same codes, then checks the codes, the
// hand-over action, the file flags and two refusals.
TEST(PreparePackage, CodesHandOverAndCompressedFiles) {
  machine_test::TempDir tmp{"prepare"};
  WriteText(tmp.path() + "/src/app.txt", "a\n");
  WriteText(tmp.path() + "/src/doc.txt", "d\n");
  ASSERT_EQ(Shell("cd " + Quote(tmp.path()) + " && wixl -o p.msi " + Quote(Fixture())), 0);
  const std::string msi = tmp.path() + "/p.msi";
  const std::string product = "{0A0A0A0A-1111-2222-3333-444444444444}";
  const std::string revision = "{0B0B0B0B-1111-2222-3333-444444444444}";
  setupbuilder::PreparePackage(msi, product, revision);
  // The second call must add nothing, so the single custom action and single sequence row checked
  // below also cover a repeated preparation.
  setupbuilder::PreparePackage(msi, product, revision);
  EXPECT_NE(SummaryInfo(msi).find("Revision number (UUID): " + revision), std::string::npos);
  EXPECT_EQ(PropertyOf(msi, "ProductCode"), product);
  const auto ca = Rows(msi, "CustomAction");
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(ca[0].begin(), ca[0].begin() + 4),
            (std::vector<std::string>{"ReadHandOver", "1", "SetupEngineHandOver", "ReadHandOver"}));
  int sequenced = 0;
  for (const auto& r : Rows(msi, "InstallExecuteSequence"))
    if (r[0] == "ReadHandOver") {
      ++sequenced;
      // Column 2 of InstallExecuteSequence is the sequence number.
      EXPECT_EQ(r[2], "750");
    }
  EXPECT_EQ(sequenced, 1);
  // Column 6 is the File attributes; bit 0x4000 is the installer's compressed flag, so each file
  // must carry it.
  for (const auto& r : Rows(msi, "File")) EXPECT_EQ(std::stoi(r.at(6)) & 0x4000, 0x4000) << r[0];

  WriteText(tmp.path() + "/junk.msi", "no");
  // A two-byte text file is no package and must be refused.
  EXPECT_THROW(setupbuilder::PreparePackage(tmp.path() + "/junk.msi", product, revision), setupbuilder::BuildError);
  EXPECT_THROW(setupbuilder::PreparePackage(msi, "", revision), setupbuilder::BuildError);
}

}  // namespace
