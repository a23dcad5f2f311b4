// In-script custom actions (deferred, rollback, commit) and the messages
// an installation sends about its own trouble: files a running process
// holds (FILESINUSE), on the test product built by wixl.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/tests/msi_fixture.h"

extern char** environ;

namespace {

using namespace machine::msi;
using namespace msi_test;

constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kAppTxt = "C:\\Program Files (x86)\\TestApp\\app.txt";

struct Message {
  unsigned type;
  std::string text;
};

// Every message in order; `answer` decides the reply.
class Messages {
 public:
  explicit Messages(std::function<int(unsigned, const std::string&)> answer = {}) : answer_(std::move(answer)) {
    MsiSetExternalUI(
        [this](unsigned t, const std::string& s) {
          std::lock_guard<std::mutex> l(mu_);
          all.push_back({t, s});
          return answer_ ? answer_(t, s) : 1;
        },
        0x7FFF);
  }
  ~Messages() { MsiSetExternalUI(nullptr, 0); }
  // Index of the first message of `kind` containing `part`, or -1.
  int Find(unsigned kind, const std::string& part, int from = 0) const {
    for (std::size_t i = static_cast<std::size_t>(from); i < all.size(); ++i)
      if ((all[i].type & 0xFF000000u) == kind && all[i].text.find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  std::vector<Message> all;

 private:
  std::mutex mu_;
  std::function<int(unsigned, const std::string&)> answer_;
};

std::string Ca(const std::string& action, int type, const std::string& source, const std::string& target) {
  return "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('" + action + "', " +
         std::to_string(type) + ", '" + source + "', '" + target + "')";
}
std::string Seq(const std::string& action, int n) {
  return "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('" + action + "', " + std::to_string(n) +
         ")";
}

class ScriptTest : public MachineFixture {};

// A deferred error after the product is registered: everything is undone,
// the rollback action runs during the rollback, the commit action never.
// The deferred action sees CustomActionData but no other property.
TEST_F(ScriptTest, ADeferredErrorRollsBackAndRunsTheRollbackActions) {
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    std::vector<std::string> sql = {
        Ca("SetBoom", 51, "Boom", "failed in [ProductName]"),
        Ca("Boom", 19 + 0x400, "", "[ProductName]|[CustomActionData]"),
        Ca("Undo", 51 + 0x400 + 0x100, "UNDONE", "1"),
        Ca("AfterCommit", 51 + 0x400 + 0x200, "COMMITTED", "1"),
        Seq("SetBoom", 1450),
        Seq("Undo", 4500),
        Seq("AfterCommit", 4600),
    };
    if (fail) sql.push_back(Seq("Boom", 6550));
    std::string msi = BuildProduct(Work(fail ? "failing" : "succeeding"), {.externalCab = false, .sql = sql, .productCode = {}});
    ASSERT_FALSE(msi.empty());
    auto before = Snapshot(m_->Root());
    Messages rec;
    unsigned r = MsiInstallProduct(msi, "");
    int executing = rec.Find(kMsgProgress, "1: 0 ");
    ASSERT_GE(executing, 0);
    int undo = rec.Find(kMsgActionStart, ": Undo.", executing);
    int commit = rec.Find(kMsgActionStart, ": AfterCommit.", executing);
    if (fail) {
      EXPECT_EQ(r, kInstallFailure);
      int error = rec.Find(kMsgError, "|failed in Test Product");
      ASSERT_GE(error, 0);
      EXPECT_EQ(rec.all[error].text, "|failed in Test Product");
      EXPECT_GT(undo, error) << "the rollback action runs while the installation rolls back";
      EXPECT_EQ(commit, -1);
      EXPECT_EQ(Snapshot(m_->Root()), before) << Diff(before, Snapshot(m_->Root()));
      EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateUnknown);
    } else {
      EXPECT_EQ(r, kSuccess);
      EXPECT_EQ(undo, -1);
      int registered = rec.Find(kMsgActionStart, ": RegisterProduct.", executing);
      EXPECT_GT(commit, registered) << "the commit action runs once the installation is kept";
      EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
      ASSERT_EQ(MsiInstallProduct(msi, "REMOVE=ALL"), kSuccess);
    }
  }
}

// A process that holds a file the repair replaces: the handler is asked,
// and its answer decides.
TEST_F(ScriptTest, AFileHeldByAProcessIsReportedAsInUse) {
  std::string msi = BuildProduct(Work("pkg"), {});
  ASSERT_FALSE(msi.empty());
  ASSERT_EQ(MsiInstallProduct(msi, ""), kSuccess);
  std::string app = C(kAppTxt);

  struct Case {
    const char* name;
    int answer;  // to the first FILESINUSE: 4 retry (after the process ended), 5 ignore, 2 cancel
    unsigned result;
  };
  for (const Case& c : {Case{"retry", 4, kSuccess}, Case{"ignore", 5, kSuccess}, Case{"cancel", 2, kInstallUserExit}}) {
    SCOPED_TRACE(c.name);
    // A process with the file open as its standard input.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, app.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    char sleepName[] = "sleep", seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sleep", &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    bool running = true;
    auto stop = [&] {
      if (!running) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      running = false;
    };

    auto before = Snapshot(m_->Root());
    int asked = 0;
    Messages rec([&](unsigned type, const std::string&) {
      if ((type & 0xFF000000u) != kMsgFilesInUse) return 1;
      ++asked;
      if (c.answer == 4) stop();
      return asked == 1 ? c.answer : 5;
    });
    unsigned r = MsiInstallProduct(msi, "REINSTALL=ALL REINSTALLMODE=amus");
    stop();
    EXPECT_EQ(r, c.result);
    int inUse = rec.Find(kMsgFilesInUse, "1: sleep 2: " + std::to_string(pid) + " ");
    EXPECT_GE(inUse, 0);
    EXPECT_EQ(asked, 1) << "asked once: after a retry nothing holds the file";
    if (c.result == kInstallUserExit) {
      EXPECT_EQ(Snapshot(m_->Root()), before) << Diff(before, Snapshot(m_->Root()));
    }
    EXPECT_EQ(ReadText(app), "hello app\n");
    EXPECT_EQ(MsiQueryProductState(kCode), kInstallStateDefault);
  }
}

}  // namespace
