// The installer service on real packages built by wixl: install, repair and
// remove; failures, cancels, crashes and a busy machine leave the machine
// as it was.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/base/text.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/registry.h"
#include "platform/machine/installer/tests/msi_fixture.h"

namespace {

using machine::kWow64_32Key;
using machine::Registry;
using machine::RegRoot;
using machine::RegType;
using namespace machine::msi;
using namespace msi_test;

constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kAppDir = "C:\\Program Files (x86)\\TestApp\\";

struct Recorded {
  unsigned type;
  std::string text;
};

// Records every message; answers `cancelAt`'s message with cancel.
class Recorder {
 public:
  explicit Recorder(std::function<int(const Recorded&, std::size_t)> answer = {}) : answer_(std::move(answer)) {
    MsiSetExternalUI([this](unsigned t, const std::string& s) { return On(t, s); }, 0x7FFF);
  }
  ~Recorder() { MsiSetExternalUI(nullptr, 0); }
  int On(unsigned t, const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    messages.push_back({t, s});
    return answer_ ? answer_(messages.back(), messages.size()) : 1;
  }
  std::vector<std::string> Of(unsigned type) const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if ((m.type & 0xFF000000u) == type) out.push_back(m.text);
    return out;
  }
  std::vector<Recorded> messages;

 private:
  std::mutex mu_;
  std::function<int(const Recorded&, std::size_t)> answer_;
};

class InstallTest : public MachineFixture {};

TEST_F(InstallTest, InstallsRepairsAndRemovesToNothing) {
  std::string dir = Work("pkg");
  std::string msi = BuildProduct(dir, {.externalCab = true, .sql = {}, .productCode = {}});
  ASSERT_FALSE(msi.empty());
  auto before = Snapshot(m_->Root());

  Recorder rec;
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL WANTEXTRA=1"), kSuccess) << Diff(before, Snapshot(m_->Root()));
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);

  // Files, cross-checked against msiextract of the same package.
  std::string x = Work("extract");
  ASSERT_EQ(Shell("msiextract -C " + Quote(x) + " " + Quote(msi)), 0);
  for (const char* rel : {"app.txt", "sub/lib.txt", "sub/deep/n.txt"}) {
    std::string landed = C(std::string(kAppDir) + base::ReplaceAll(rel, "/", "\\"));
    EXPECT_EQ(ReadText(landed), ReadText(x + "/Program Files/TestApp/" + rel)) << rel;
    EXPECT_FALSE(ReadText(landed).empty()) << rel;
  }

  // Registry values of every type.
  Registry reg(*m_, true);
  const char* key = "Software\\Ferrix\\Test";
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, key, "Str", kWow64_32Key), std::string("hi ") + kAppDir);
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, key, "Num", kWow64_32Key).value_or(0), 42u);
  auto exp = reg.GetValue(RegRoot::LocalMachine, key, "Exp", kWow64_32Key);
  ASSERT_TRUE(exp);
  EXPECT_EQ(exp->type, RegType::ExpandString);
  EXPECT_EQ(exp->text, "%TEMP%\\x");
  auto bin = reg.GetValue(RegRoot::LocalMachine, key, "Bin", kWow64_32Key);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->bytes, std::string("\x0A\x0B\x0C"));
  auto multi = reg.GetValue(RegRoot::LocalMachine, key, "Multi", kWow64_32Key);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->strings, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, key, "User"), "Test Product");

  // INI entries, environment, shortcut record and launcher.
  std::string ini = ReadText(C(std::string(kAppDir) + "test.ini"));
  EXPECT_NE(ini.find("Greeting=hi"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Tags=b"), std::string::npos) << ini;
  EXPECT_NE(ini.find(std::string("Path=") + kAppDir), std::string::npos) << ini;
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, "Environment", "TESTAPP_HOME"), kAppDir);
  EXPECT_EQ(m_->EnvironmentVariable("TESTAPP_SYS"), "system");
  std::string menu = reg.ReadString(RegRoot::LocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                    "Common Programs");
  std::string lnk = ReadText(C(menu + "\\Test App\\Test App.lnk"));
  EXPECT_NE(lnk.find(std::string("Target=") + kAppDir + "app.txt"), std::string::npos) << lnk;
  std::string desktop = ReadText(C(menu + "\\Test App\\Test App.desktop"));
  EXPECT_NE(desktop.find("Exec=\"" + C(std::string(kAppDir) + "app.txt") + "\""), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("Name=Test App"), std::string::npos);
  EXPECT_NE(desktop.find("Comment=Starts it"), std::string::npos);

  // The uninstall key with its values.
  std::string ukey = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, ukey, "DisplayName", kWow64_32Key), "Test Product");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, ukey, "Publisher", kWow64_32Key), "Ferrix");
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, ukey, "VersionMajor", kWow64_32Key).value_or(9), 1u);

  // Messages a progress page shows.
  auto starts = rec.Of(kMsgActionStart);
  bool sawFiles = false;
  for (const auto& s : starts) sawFiles = sawFiles || s.find(": InstallFiles. Copying new files.") != std::string::npos;
  EXPECT_TRUE(sawFiles);
  auto progress = rec.Of(kMsgProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().rfind("1: 0 2: ", 0), 0u) << progress.front();

  // Repair brings back a deleted file.
  std::string app = C(std::string(kAppDir) + "app.txt");
  std::filesystem::remove(app);
  ASSERT_EQ(MsiInstallProduct(msi, "REINSTALL=ALL REINSTALLMODE=vomus"), kSuccess);
  EXPECT_EQ(ReadText(app), "hello app\n");
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);

  // Removal leaves the machine as it was.
  ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  auto after = Snapshot(m_->Root());
  EXPECT_EQ(before, after) << Diff(before, after);
}

}  // namespace
