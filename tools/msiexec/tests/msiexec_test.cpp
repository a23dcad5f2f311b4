// The installer service's program on a real package: install with a value
// that holds blanks and quotes, repair and removal by product code, and the
// exit status and message of what cannot proceed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"
#include "platform/machine/registry.h"

namespace {

using namespace msi_test;
namespace msi = machine::msi;

// The product code that the assertions query after installing the package from BuildProduct;
// repair, removal and the /x failure case address the product by this string.
constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";

struct Result {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs the program through the shell with stderr merged into stdout, so output holds both. status
// is -1 when popen fails or the child did not exit normally. args is pasted into the shell command
// as it is, so callers wrap paths and values with Quote.
Result Exec(const std::string& args) {
  Result r;
  FILE* p = popen((std::string(MSIEXEC_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class MsiexecTest : public MachineFixture {};

TEST_F(MsiexecTest, InstallRepairAndRemoveByProductCode) {
  const std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  const auto before = Snapshot(m_->Root());

  // The program sees the machine through the same variables as this test.
  Result r = Exec("/i " + Quote(msi) + " " + Quote("COMPANYNAME=Say \"hi\" & go"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("InstallFiles"), std::string::npos) << "progress lines:\n" << r.output;
  // The install ran in another process, so the current Machine is reset and taken again before its
  // product state is queried here.
  machine::Machine::ResetCurrent();
  m_ = &machine::Machine::Current();
  EXPECT_EQ(msi::MsiQueryProductState(kCode), msi::kInstallStateDefault);
  const std::string app = C("C:\\Program Files (x86)\\TestApp\\app.txt");
  ASSERT_TRUE(std::filesystem::exists(app));

  std::filesystem::remove(app);
  // /qn comes before /f; the program accepts its options in any order.
  r = Exec(std::string("/qn /f ") + Quote(kCode));
  ASSERT_EQ(r.status, 0) << r.output;
  // In quiet mode no progress lines are printed, and success writes nothing to stderr, so the
  // output must be empty.
  EXPECT_TRUE(r.output.empty()) << "quiet: " << r.output;
  EXPECT_TRUE(std::filesystem::exists(app)) << "the repair puts the file back";

  r = Exec(std::string("/qn /x ") + Quote(kCode));
  ASSERT_EQ(r.status, 0) << r.output;
  machine::Machine::ResetCurrent();
  m_ = &machine::Machine::Current();
  EXPECT_EQ(msi::MsiQueryProductState(kCode), msi::kInstallStateUnknown);
  // Removal must leave the machine exactly as the first snapshot found it.
  EXPECT_TRUE(before == Snapshot(m_->Root())) << Diff(before, Snapshot(m_->Root()));
}

// The numeric codes are found in the output because the program prints the result number before
// its text. The last three cases fail while parsing: /i has no target, /i with a product code is
// refused, and /z is unknown. Each exits 2 with usage.
TEST_F(MsiexecTest, WhatCannotProceedSaysWhyInItsExitStatus) {
  const std::string dir = Work("bad");
  WriteText(dir + "/junk.msi", "not a package");
  struct Case {
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"/i " + Quote(dir + "/junk.msi"), 1, "1619"},
      {"/i " + Quote(dir + "/missing.msi"), 1, "1619"},
      {std::string("/x ") + Quote(kCode), 1, "1605"},
      {"/i", 2, "usage"},
      {std::string("/i ") + Quote(kCode), 2, "usage"},
      {"/z x.msi", 2, "usage"},
  };
  for (const auto& c : cases) {
    const Result r = Exec(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace
