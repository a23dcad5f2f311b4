// The installer service on real packages built by wixl: install, repair and
// remove; failures, cancels, crashes and a busy machine leave the machine
// as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "platform/machine/shell_folders.h"
#include "platform/machine/installer/tests/msi_fixture.h"

namespace {

using machine::kWow64_32Key;
using machine::Registry;
using machine::RegRoot;
using machine::RegType;
using namespace machine::msi;
using namespace msi_test;

// The tests treat this as the product code of the built package: product state, the uninstall key
// and removal are all looked up by it.
constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";
// The install folder the package's files are expected in. It keeps its trailing backslash, so
// string values compared against it include that backslash.
constexpr const char* kAppDir = "C:\\Program Files (x86)\\TestApp\\";

// One message as the external UI handler receives it. The message kind is in the top byte of type,
// and the rest of the word is left as given.
struct Recorded {
  unsigned type;
  std::string text;
};

// Records every message; answers `cancelAt`'s message with cancel.
class Recorder {
 public:
  // Registers On as the external UI handler for as long as this object lives. Without an answer
  // function, every message is answered with 1.
  explicit Recorder(std::function<int(const Recorded&, std::size_t)> answer = {}) : answer_(std::move(answer)) {
    MsiSetExternalUI([this](unsigned t, const std::string& s) { return On(t, s); }, 0x7FFF);
  }
  // Clears the handler so later installs never call into a destroyed Recorder. Recorders must not
  // overlap, because an inner one's destructor would clear the outer one's handler as well.
  ~Recorder() { MsiSetExternalUI(nullptr, 0); }
  // Appends the message under the lock, then passes that message and the 1-based count of messages
  // so far to the answer function. Its result goes back to the installer as the answer.
  int On(unsigned t, const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    messages.push_back({t, s});
    return answer_ ? answer_(messages.back(), messages.size()) : 1;
  }
  // Matches only the top byte, so type must be a kMsg constant with its low three bytes zero, or
  // nothing matches. Results are texts in arrival order.
  std::vector<std::string> Of(unsigned type) const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if ((m.type & 0xFF000000u) == type) out.push_back(m.text);
    return out;
  }
  // Only appended to, never cleared, so it holds the messages of every install made while this
  // Recorder lives.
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
  // The machine root before anything is installed. The final check compares against it, so
  // everything written later must be undone by removal.
  auto before = Snapshot(m_->Root());

  Recorder rec;
  // WANTEXTRA=1 turns the Extra feature on, so sub/lib.txt is installed too. If this fails, the
  // diff shows what the failed run left behind.
  ASSERT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL WANTEXTRA=1"), kSuccess) << Diff(before, Snapshot(m_->Root()));
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);

  // Files, cross-checked against msiextract of the same package.
  std::string x = Work("extract");
  // An independent extractor unpacks the same package, so installed bytes are checked against the
  // cabinet itself rather than against literals.
  ASSERT_EQ(Shell("msiextract -C " + Quote(x) + " " + Quote(msi)), 0);
  for (const char* rel : {"app.txt", "sub/lib.txt", "sub/deep/n.txt"}) {
    // The relative name's forward slashes become backslashes for the machine path; sub/deep/n.txt
    // becomes TestApp\sub\deep\n.txt.
    std::string landed = C(std::string(kAppDir) + base::ReplaceAll(rel, "/", "\\"));
    EXPECT_EQ(ReadText(landed), ReadText(x + "/Program Files/TestApp/" + rel)) << rel;
    // Guards against both sides being empty, which would let the equality check above pass.
    EXPECT_FALSE(ReadText(landed).empty()) << rel;
  }
  // A host program (here a "#!" script) can be run; other files cannot.
  struct stat program{}, text{};
  ASSERT_EQ(::stat(C(std::string(kAppDir) + "sub\\deep\\n.txt").c_str(), &program), 0);
  ASSERT_EQ(::stat(C(std::string(kAppDir) + "app.txt").c_str(), &text), 0);
  // The script needs only the owner execute bit, while the plain text file must carry none of the
  // three execute bits.
  EXPECT_NE(program.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(text.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), 0u);

  // Registry values of every type.
  Registry reg(*m_, true);
  const char* key = "Software\\Ferrix\\Test";
  // The expected text shows that the stored value was formatted, with the install folder
  // substituted after "hi ".
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, key, "Str", kWow64_32Key), std::string("hi ") + kAppDir);
  // A missing value reads as 0, so absence fails the comparison with 42 instead of throwing.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, key, "Num", kWow64_32Key).value_or(0), 42u);
  // GetValue keeps the value's type, so the expandable string must still hold %TEMP% unexpanded.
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
  // The per-user value is read without the 32-bit view flag that the machine-wide values use.
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, key, "User"), "Test Product");

  // INI entries, environment, shortcut record and launcher.
  std::string ini = ReadText(C(std::string(kAppDir) + "test.ini"));
  EXPECT_NE(ini.find("Greeting=hi"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Tags=b"), std::string::npos) << ini;
  EXPECT_NE(ini.find(std::string("Path=") + kAppDir), std::string::npos) << ini;
  // The per-user variable is checked in the current user's Environment key, and the system-wide
  // one through the machine's environment.
  EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, "Environment", "TESTAPP_HOME"), kAppDir);
  EXPECT_EQ(m_->EnvironmentVariable("TESTAPP_SYS"), "system");
  // The common programs folder is read from the registry rather than written out, so the shortcut
  // is found wherever the machine puts that folder.
  std::string menu = reg.ReadString(RegRoot::LocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                    "Common Programs");
  std::string lnk = ReadText(C(menu + "\\Test App\\Test App.lnk"));
  EXPECT_NE(lnk.find(std::string("Target=") + kAppDir + "app.txt"), std::string::npos) << lnk;
  // Besides the shortcut record, a launcher file sits beside it whose Exec line quotes the host
  // path of app.txt.
  std::string desktop = ReadText(C(menu + "\\Test App\\Test App.desktop"));
  EXPECT_NE(desktop.find("Exec=\"" + C(std::string(kAppDir) + "app.txt") + "\""), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("Name=Test App"), std::string::npos);
  EXPECT_NE(desktop.find("Comment=Starts it"), std::string::npos);

  // The uninstall key with its values.
  std::string ukey = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCode;
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, ukey, "DisplayName", kWow64_32Key), "Test Product");
  EXPECT_EQ(reg.ReadString(RegRoot::LocalMachine, ukey, "Publisher", kWow64_32Key), "Ferrix");
  // Defaulting to 9 means a missing value cannot pass as 1.
  EXPECT_EQ(reg.ReadDWord(RegRoot::LocalMachine, ukey, "VersionMajor", kWow64_32Key).value_or(9), 1u);

  // Messages a progress page shows.
  auto starts = rec.Of(kMsgActionStart);
  bool sawFiles = false;
  // The substring starts at the colon, so whatever text comes before the action name is not pinned
  // down.
  for (const auto& s : starts) sawFiles = sawFiles || s.find(": InstallFiles. Copying new files.") != std::string::npos;
  EXPECT_TRUE(sawFiles);
  auto progress = rec.Of(kMsgProgress);
  ASSERT_FALSE(progress.empty());
  // rfind with position 0 is a prefix test: the first progress message must start with field 1
  // equal to 0.
  EXPECT_EQ(progress.front().rfind("1: 0 2: ", 0), 0u) << progress.front();

  // Repair brings back a deleted file.
  std::string app = C(std::string(kAppDir) + "app.txt");
  std::filesystem::remove(app);
  // The deleted file must come back with its packaged content, and the product must still be fully
  // installed.
  ASSERT_EQ(MsiInstallProduct(msi, "REINSTALL=ALL REINSTALLMODE=vomus"), kSuccess);
  EXPECT_EQ(ReadText(app), "hello app\n");
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);

  // Removal leaves the machine as it was.
  ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
  // After removal the product is unknown to the machine, not merely absent.
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
  auto after = Snapshot(m_->Root());
  // Compares the whole root to the snapshot taken before the install, so any leftover file, key or
  // manifest fails here.
  EXPECT_TRUE(before == after) << Diff(before, after);
}

// Default package options, plus SQL statements for BuildProduct.
PackageOptions With(std::vector<std::string> sql) {
  PackageOptions o;
  o.sql = std::move(sql);
  return o;
}

// Values are spliced between single quotes as they are, so none may contain a quote. Seq("CA_Err",
// 6500) ends in VALUES ('CA_Err', '', 6500).
std::string Seq(const std::string& action, int n, const std::string& condition = "") {
  return "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('" + action + "', '" +
         condition + "', " + std::to_string(n) + ")";
}

// Type goes in as a bare number and the other three fields are quoted. Ca("CA_Err", 19, "",
// "Stopped by [ProductName]") leaves Source empty.
std::string Ca(const std::string& action, int type, const std::string& source, const std::string& target) {
  return "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('" + action + "', " +
         std::to_string(type) + ", '" + source + "', '" + target + "')";
}

// Failures of every kind: the result code, the message, and the machine as it was.
TEST_F(InstallTest, FailuresLeaveTheMachineAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> sql;
    // The result MsiInstallProduct must return for this case. message must then appear inside at
    // least one error message.
    unsigned code;
    const char* message;  // part of an error message
  } cases[] = {
      {"launch condition",
       {"INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('VersionNT >= 1000', 'Needs [ProductName] on a newer system')",
        Seq("LaunchConditions", 410)},
       kInstallFailure, "Needs Test Product on a newer system"},
      {"condition that does not parse", {Seq("CA_Bad", 1200, "VersionNT >= (")}, kInstallFailure, "cannot be evaluated"},
      {"error custom action after the files",
       {Ca("CA_Err", 19, "", "Stopped by [ProductName]"), Seq("CA_Err", 6500)},
       kInstallFailure, "Stopped by Test Product"},
      {"cyclic Directory table",
       {"UPDATE `Directory` SET `Directory_Parent` = 'DEEP' WHERE `Directory` = 'INSTALLDIR'"},
       kInstallPackageInvalid, "cycle"},
      {"file key in no cabinet", {"UPDATE `Media` SET `LastSequence` = 1 WHERE `DiskId` = 1"}, kInstallFailure,
       "in no cabinet"},
      {"file name that is a path", {"UPDATE `File` SET `FileName` = '..\\..\\evil.txt' WHERE `File` = 'n.txt'"},
       kInstallPackageInvalid, "invalid name"},
      {"cabinet missing from the package", {"UPDATE `Media` SET `Cabinet` = '#gone.cab' WHERE `DiskId` = 1"},
       kInstallFailure, "gone.cab"},
  };
  for (const Case& c : cases) {
    // Every case runs the same assertions, so the trace names the case that failed.
    SCOPED_TRACE(c.name);
    // Each case builds in its own work folder named after the case, so the packages never
    // overwrite each other.
    std::string msi = BuildProduct(Work(std::string("pkg-") + c.name), With(c.sql));
    ASSERT_FALSE(msi.empty());
    auto before = Snapshot(m_->Root());
    // The previous case's Recorder is destroyed at the end of its iteration, so only this
    // install's errors are searched and handlers never overlap.
    Recorder rec;
    EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), c.code);
    bool found = false;
    for (const auto& e : rec.Of(kMsgError)) found = found || e.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << "no error message with: " << c.message;
    // Even failures that come after files were copied must leave no product registered.
    EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
    auto after = Snapshot(m_->Root());
    EXPECT_TRUE(before == after) << Diff(before, after);
  }
}

TEST_F(InstallTest, AFileThatCannotBeWrittenRollsBackEverything) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  // A folder where the shortcut should go: files and registry values are
  // written before the shortcut fails.
  std::string menu = machine::ShellFolderFor(*m_, machine::csidl::kPrograms, true);
  // A directory at the .lnk path makes the shortcut write fail after files and registry values are
  // written, so their rollback is what gets tested.
  std::filesystem::create_directories(C(menu + "Test App\\Test App.lnk"));
  // Taken after the blocking directory exists, so that directory is part of the baseline and is
  // expected to remain.
  auto before = Snapshot(m_->Root());
  Recorder rec;
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kInstallFailure);
  bool wrote = false;
  // Proves the failure came after file copying began; a failure before any write would pass the
  // snapshot check without testing rollback.
  for (const auto& d : rec.Of(kMsgActionData)) wrote = wrote || d.find("File: app.txt") != std::string::npos;
  EXPECT_TRUE(wrote) << "the files were not reached";
  auto after = Snapshot(m_->Root());
  EXPECT_TRUE(before == after) << Diff(before, after);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
}

TEST_F(InstallTest, CancelFromTheHandlerRollsBack) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  auto before = Snapshot(m_->Root());
  int files = 0;
  Recorder rec([&](const Recorded& m, std::size_t) {
    // files counts every File: action-data message. The later check requires exactly 2, so no file
    // message may follow the cancel.
    if ((m.type & 0xFF000000u) == kMsgActionData && m.text.rfind("File:", 0) == 0 && ++files == 2) return kAnswerCancel;
    return 1;
  });
  // A cancel answered from the handler gives the user-exit result, not a generic failure.
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kInstallUserExit);
  EXPECT_EQ(files, 2);
  auto after = Snapshot(m_->Root());
  EXPECT_TRUE(before == after) << Diff(before, after);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
}

TEST_F(InstallTest, ASecondProcessIsToldAnotherInstallationIsRunning) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  // Handshake: the child writes to toParent once it is inside its install, then blocks on toChild
  // until the parent has made its attempt.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child installs and waits in its handler until the parent has tried.
    char c;
    bool waited = false;
    // Only the first action-start message blocks. waited stops later ones from reading toChild
    // again, which would hang because the parent writes one byte only.
    MsiSetExternalUI(
        [&](unsigned type, const std::string&) {
          if (!waited && (type & 0xFF000000u) == kMsgActionStart) {
            waited = true;
            // Any pipe failure exits with 9, which the parent sees as a nonzero status.
            if (write(toParent[1], "x", 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(9);
          }
          return 1;
        },
        0x7FFF);
    // _exit skips the exit handlers and test teardown inherited from the parent; the exit status
    // carries the install result.
    _exit(MsiInstallProduct(msi, "ADDLOCAL=ALL") == kSuccess ? 0 : 1);
  }
  char c;
  // Blocks until the child is inside its install, so the parent's attempt overlaps it.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  // The overlapping attempt must be refused with the already-running result rather than wait or
  // interfere.
  EXPECT_EQ(MsiInstallProduct(msi, "ADDLOCAL=ALL"), kInstallAlreadyRunning);
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // After the refused attempt, the child's install must still finish successfully, and the product
  // state read here must show it installed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
}

TEST_F(InstallTest, AnInstallationThatDiesIsUndoneByTheNext) {
  std::string msi = BuildProduct(Work("pkg"));
  ASSERT_FALSE(msi.empty());
  auto before = Snapshot(m_->Root());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MsiSetExternalUI(
        [](unsigned type, const std::string& text) {
          // The child dies with status 7 at the first shortcut action-data message, after the
          // files, without any chance to roll back.
          if ((type & 0xFF000000u) == kMsgActionData && text.rfind("Shortcut:", 0) == 0) _exit(7);
          return 1;
        },
        0x7FFF);
    MsiInstallProduct(msi, "ADDLOCAL=ALL");
    // Reached only if no Shortcut message came. Status 0 then fails the assertion below.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  // Confirms that the child died after files reached the disk, so there is something left to undo.
  EXPECT_TRUE(std::filesystem::exists(C(std::string(kAppDir) + "app.txt"))) << "died before the files";
  // Even a call for a missing package, which fails to open, must first undo the interrupted
  // installation, as the snapshot comparison below requires.
  EXPECT_EQ(MsiInstallProduct(Work("none") + "/missing.msi", ""), kInstallPackageOpenFailed);
  auto after = Snapshot(m_->Root());
  EXPECT_TRUE(before == after) << Diff(before, after);
}

}  // namespace
