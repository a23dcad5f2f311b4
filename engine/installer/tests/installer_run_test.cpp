// The installer operation: the command line and the hand-over file for a
// table of requests, byte for byte; the progress fields of a recorded
// message stream; and whole operations through the installer service on a
// fresh machine (install, remove, cancel, a damaged package, a busy
// installer, a failed database edit).
#include "engine/installer/installer_run.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/installer/tests/engine_msi_fixture.h"
#include "platform/machine/installer/msi.h"
#include "platform/base/text.h"
#include "platform/machine/registry.h"

namespace {

using namespace engine::installer;
using namespace engine_msi_test;
namespace msi = machine::msi;

// Product code shared by every request here; the hand-over file is named after it, and the
// machine's product state is queried by it to tell installed from removed.
constexpr const char* kProduct = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// Fixed folders for the command-line and hand-over tests. quoteData is set per case and
// quoteSource is always true, so the patch case quotes its SRCDIR even when quote is false.
DerivedPaths Paths(bool quoteData, bool quotePackage) {
  DerivedPaths d;
  d.packageFolder = R"(C:\S\)";
  d.dataFolder = R"(C:\S\data\)";
  d.sourceFolder = R"(C:\Cache\)";
  d.mediaPath = R"(\S\)";
  d.sourceList = R"(C:\S\data\;C:\S\)";
  d.quoteData = quoteData;
  d.quotePackage = quotePackage;
  d.quoteSource = true;
  return d;
}

// The third argument picks the mode. With install set, state 2 gives ADDLOCAL=ALL, while state 5
// gives REINSTALL=ALL REINSTALLMODE=vomus, unless the advertised marker turns it back into
// ADDLOCAL=ALL ADVERTISE="". Every expected line ends in a blank.
TEST(InstallerCommandLine, TableOfRequests) {
  struct Case {
    const char* what;
    // The flags map one to one onto the Request fields set in the loop below; quote goes to Paths
    // as quoteData.
    bool install, advertise, patch, allUsers, rollbackOff, rmOff, marker, nt, quote;
    int state;
    const char* expected;
  };
  // Without allUsers, ALLUSERS is written as "". The remove cases leave out the ARP properties
  // and, on NT, list ALLUSERS and REMOVE twice. Remove on 9x carries no folder properties at all.
  const Case cases[] = {
      {"fresh install", true, false, false, false, false, false, false, true, false, 2,
       R"(ADDLOCAL=ALL ALLUSERS="" ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION="C:\Program Files\Wattline\" SRCDIR=C:\S\data\ SOURCELIST=C:\S\data\;C:\S\ MEDIAPACKAGEPATH=\S\ REBOOT=R )"},
      {"fresh install, all users, quoted paths, switches", true, false, false, true, true, true, false, true, true, 2,
       R"(ADDLOCAL=ALL ALLUSERS=1 DISABLEROLLBACK=1 MSIRESTARTMANAGERCONTROL=Disable ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION="C:\Program Files\Wattline\" SRCDIR="C:\S\data\" SOURCELIST="C:\S\data\;C:\S\" MEDIAPACKAGEPATH="\S\" REBOOT=R )"},
      {"installed, never advertised: repair", true, false, false, false, false, false, false, true, false, 5,
       R"(REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS="" ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION="C:\Program Files\Wattline\" SRCDIR=C:\S\data\ SOURCELIST=C:\S\data\;C:\S\ MEDIAPACKAGEPATH=\S\ REBOOT=R )"},
      {"installed after advertising", true, false, false, false, false, false, true, true, false, 5,
       R"(ADDLOCAL=ALL ADVERTISE="" ALLUSERS="" ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION="C:\Program Files\Wattline\" SRCDIR=C:\S\data\ SOURCELIST=C:\S\data\;C:\S\ MEDIAPACKAGEPATH=\S\ REBOOT=R )"},
      {"advertise", false, true, false, false, false, false, false, true, false, -1,
       R"(ADVERTISE=ALL ALLUSERS="" ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION="C:\Program Files\Wattline\" SRCDIR=C:\S\data\ SOURCELIST=C:\S\data\;C:\S\ MEDIAPACKAGEPATH=\S\ REBOOT=R )"},
      {"remove", false, false, false, true, false, false, false, true, true, 5,
       R"(REMOVE=ALL ALLUSERS=1 ALLUSERS=1 REMOVE=ALL SRCDIR="C:\S\data\" SOURCELIST="C:\S\data\;C:\S\" MEDIAPACKAGEPATH="\S\" REBOOT=R )"},
      {"remove on 9x", false, false, false, false, false, false, false, false, false, 5, R"(REMOVE=ALL ALLUSERS="" )"},
      {"patch", false, false, true, false, false, false, false, true, false, 5,
       R"(ADDLOCAL=ALL ALLUSERS="" SRCDIR="C:\Cache\" SRCDIREX="C:\Cache\" )"},
  };
  for (const Case& c : cases) {
    Request r;
    r.install = c.install;
    r.advertise = c.advertise;
    r.patch = c.patch;
    r.allUsers = c.allUsers;
    r.disableRollback = c.rollbackOff;
    r.disableRestartManager = c.rmOff;
    r.advertisedMarker = c.marker;
    r.nt = c.nt;
    r.targetFolder = R"(C:\Program Files\Wattline\)";
    // quotePackage is false throughout, and the same target folder is used for every case; a
    // failing case is named by its what text.
    EXPECT_EQ(BuildCommandLine(r, Paths(c.quote, false), c.state), c.expected) << c.what;
  }
}

// Each entry is three CRLF-ended lines: name, value, and "$ex". SourceDir and MEDIAPACKAGEPATH
// come first, then properties and variables in the given order. ALLUSERS is left out in either
// letter case.
TEST(InstallerHandOver, EntriesInOrderReservedLeftOutValuesCannotBreakTheFormat) {
  Request r;
  r.properties = {{"A1", "TRUE"}, {"P1_1", R"(C:\\Program Files\\Wattline\)"}, {"MSINTEMP", R"(\\server\\tmp\)"}};
  const std::string big(100 * 1024, 'x');
  r.variables = {{"ALLUSERS", "1"},  {"allusers", "1"},          {"COMPANY", "O'Neil \"Ltd\""},
                 {"NOTE", "a\r\nb\nc"}, {"END", "$ex"},          {"BIG", big}};
  // The expected text also shows several value rules. Doubled backslashes in values are collapsed,
  // except the leading pair of \\server. Both CRLF and LF become $NEWLINE$. Quotes pass unchanged,
  // and the 100 KiB value is written whole.
  const std::string text = HandOverText(r, Paths(false, false));
  const std::string expected = std::string("SourceDir\r\nC:\\S\\data\\\r\n$ex\r\n") +
                               "MEDIAPACKAGEPATH\r\n\\S\\\r\n$ex\r\n" + "A1\r\nTRUE\r\n$ex\r\n" +
                               "P1_1\r\nC:\\Program Files\\Wattline\\\r\n$ex\r\n" + "MSINTEMP\r\n\\\\server\\tmp\\\r\n$ex\r\n" +
                               "COMPANY\r\nO'Neil \"Ltd\"\r\n$ex\r\n" + "NOTE\r\na$NEWLINE$b$NEWLINE$c\r\n$ex\r\n" +
                               "END\r\n$ex\r\n$ex\r\n" + "BIG\r\n" + big + "\r\n$ex\r\n";
  EXPECT_EQ(text, expected);

  // For a patch, SourceDir takes sourceFolder instead of dataFolder, SRCDIREX repeats it, and
  // MEDIAPACKAGEPATH is absent.
  Request patch;
  patch.patch = true;
  EXPECT_EQ(HandOverText(patch, Paths(false, false)), "SourceDir\r\nC:\\Cache\\\r\n$ex\r\nSRCDIREX\r\nC:\\Cache\\\r\n$ex\r\n");
}

// Trace of the stream: the reset "1: 0 2: 2000" gives max 2000 and pos 0. "1: 1 2: 250 3: 1" makes
// each action-data message add 250 (250, then 500), and "3: 0" stops that. "1: 2 2: 700" moves pos
// to 1200. "1: 3 2: -300" raises max to 2300. The final reset with -50 and "3: 1" gives max 50 and
// pos 0.
TEST(InstallerProgress, FieldsFromARecordedStream) {
  ProgressState p;
  struct Step {
    unsigned type;
    const char* text;
    std::int64_t min, max, pos;
    const char* action;
  };
  // The action-start text keeps only the description after "InstallFiles. "; action data replaces
  // it with its own text.
  const Step stream[] = {
      {msi::kMsgCommonData, "1: 0 2: 1033 3: 1252 ", 0, 0, 0, ""},
      {msi::kMsgProgress, "1: 0 2: 2000 3: 0 4: 0 ", 0, 2000, 0, ""},
      {msi::kMsgActionStart, "Action 12:00:01: InstallFiles. Copying new files", 0, 2000, 0, "Copying new files"},
      {msi::kMsgProgress, "1: 1 2: 250 3: 1 ", 0, 2000, 0, "Copying new files"},
      {msi::kMsgActionData, "File: app.txt", 0, 2000, 250, "File: app.txt"},
      {msi::kMsgActionData, "File: doc.txt", 0, 2000, 500, "File: doc.txt"},
      {msi::kMsgProgress, "1: 1 2: 0 3: 0 ", 0, 2000, 500, "File: doc.txt"},
      {msi::kMsgActionData, "File: x", 0, 2000, 500, "File: x"},
      {msi::kMsgProgress, "1: 2 2: 700 ", 0, 2000, 1200, "File: x"},
      {msi::kMsgProgress, "1: 3 2: -300 ", 0, 2300, 1200, "File: x"},
      {msi::kMsgProgress, "1: 2 2: x3 ", 0, 2300, 1200, "File: x"},     // not a number: ignored
      {msi::kMsgProgress, "1:2 2: 5 ", 0, 2300, 1200, "File: x"},       // no blank: ignored
      {msi::kMsgProgress, "1: 0 2: -50 3: 1 ", 0, 50, 0, "File: x"},
  };
  for (const Step& s : stream) {
    // In a silent run every one of these message types answers 1.
    EXPECT_EQ(p.Apply(s.type, s.text, true, {}), 1) << s.text;
    EXPECT_EQ(p.min, s.min) << s.text;
    EXPECT_EQ(p.max, s.max) << s.text;
    EXPECT_EQ(p.pos, s.pos) << s.text;
    EXPECT_EQ(p.actionText, s.action) << s.text;
  }
  // The final reset carries "3: 1", and the state is expected to be backward after it.
  EXPECT_TRUE(p.backward);
}

// The message type is the high byte; the low 0x4 is carried into the box style next to the type's
// icon. A shown box's answer is whatever the callback returns (7 here). Types without a box answer
// as in a silent run: 0 for 0x00, 0x06 and 0x1A, and 1 for the rest.
TEST(InstallerProgress, AnswersAndBoxes) {
  struct Case {
    unsigned type;
    int silentAnswer;
    const char* kind;  // null: no box
    unsigned icon;
  };
  const Case cases[] = {
      {0x00000000, 0, "Fatal Error\r\r", 0x10}, {0x01000000, 1, "Error\r\r", 0x10}, {0x02000000, 1, "Warning\r\r", 0x30},
      {0x03000000, 1, "", 0x20},                {0x04000000, 1, nullptr, 0},        {0x05000000, 1, "Files in Use\r\r", 0x30},
      {0x06000000, 0, nullptr, 0},              {0x07000000, 1, "Out of Disk Space\r\r", 0x10},
      {0x0E000000, 1, nullptr, 0},              {0x19000000, 1, "Files in Use\r\r", 0x30},
      {0x1A000000, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    ProgressState p;
    // The silent run must not call a box, so an empty callback is passed.
    EXPECT_EQ(p.Apply(c.type | 0x4, "msg", true, {}), c.silentAnswer) << std::hex << c.type;
    std::string shown;
    unsigned style = 0;
    const int answer = p.Apply(c.type | 0x4, "msg", false, [&](const std::string& t, unsigned s) {
      shown = t;
      style = s;
      return 7;
    });
    if (c.kind) {
      EXPECT_EQ(answer, 7);
      EXPECT_EQ(shown, std::string(c.kind) + "msg");
      EXPECT_EQ(style, 0x4u | c.icon);
    } else {
      EXPECT_EQ(answer, c.silentAnswer);
      EXPECT_TRUE(shown.empty());
    }
    // Only the two lowest types are checked for keeping their text as the last message.
    if (c.type <= 0x01000000) {
      EXPECT_EQ(p.lastMessage, "msg");
    }
  }
}

// Whole operations through the installer service.
class InstallerOperation : public msi_test::MachineFixture {
 protected:
  // An empty path from BuildPackage means the package could not be built, and every test stops
  // here.
  void SetUp() override {
    MachineFixture::SetUp();
    dir_ = Work("setup");
    msi_ = BuildPackage(dir_);
    ASSERT_FALSE(msi_.empty());
  }
  // All-users request into the 32-bit Program Files folder. The edits pointer goes to the
  // fixture's own list, so a test can add database edits before running.
  Request MakeRequest() {
    Request r;
    r.packagePath = m_->ToWindows(msi_);
    r.productCode = kProduct;
    r.revisionCode = "{11111111-0000-0000-0000-000000000001}";
    r.dataFolder = m_->ToWindows(dir_ + "/data/");
    r.targetFolder = R"(C:\Program Files (x86)\Wattline\)";
    r.allUsers = true;
    r.edits = &edits_;
    return r;
  }
  // Publish records every text and the largest max and pos seen. Its false return once cancelled_
  // is set asks the run to stop. Silent is always true, so no box is ever shown.
  Callbacks Quiet() {
    Callbacks cb;
    cb.publish = [this](const std::string& t, std::int64_t, std::int64_t mx, std::int64_t pos) {
      texts_.push_back(t);
      maxSeen_ = std::max(maxSeen_, mx);
      posSeen_ = std::max(posSeen_, pos);
      // Only texts starting with "File:" are counted, and the cancel falls on the second one.
      if (cancelOnFile_ && t.rfind("File:", 0) == 0) {
        // The first file is in place when its action data arrives; the
        // cancel comes after it, so the rollback has something to undo.
        if (++published_ >= 2) cancelled_ = true;
      }
      return !cancelled_;
    };
    cb.cancelled = [this] { return cancelled_; };
    cb.silent = [] { return true; };
    cb.sleep = [](int) { ::usleep(1000); };
    return cb;
  }
  // Host path of the hand-over file: the machine's temp folder plus the product code.
  std::string HandOverHost() { return m_->ToHost(m_->TempPath() + kProduct); }

  std::string dir_, msi_;
  engine::InstallerRequests edits_;
  std::vector<std::string> texts_;
  // Largest values ever published, since later messages can reset pos to 0.
  std::int64_t maxSeen_ = 0, posSeen_ = 0;
  bool cancelOnFile_ = false;
  int published_ = 0;
  bool cancelled_ = false;
};

// The hand-over path starts as a symlink to victim. The run must replace it rather than write
// through it, leave victim as it was, and delete the file when done.
TEST_F(InstallerOperation, InstallsWithHandedOverValuesThenRemoves) {
  const auto before = msi_test::Snapshot(tmp_.path() + "/machine");
  // A stale hand-over file of a killed run (even a link elsewhere) is replaced.
  const std::string victim = dir_ + "/victim.txt";
  WriteText(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), HandOverHost().c_str()), 0);

  edits_.AddDatabaseProperty("A1", "TRUE");
  Request r = MakeRequest();
  // ALLUSERS is reserved, so its "0" is dropped; the request stays all-users and Greeting lands in
  // the 32-bit LocalMachine view.
  r.variables = {{"GREETING", "hello from the engine"}, {"ALLUSERS", "0"}};
  Outcome o = RunOperation(r, Quiet());
  ASSERT_FALSE(o.error) << o.errorText << " / " << o.lastMessage;
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(HandOverHost()));
  EXPECT_EQ(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  EXPECT_EQ(ReadText(C(R"(C:\Program Files (x86)\Wattline\app.txt)")), "wattline 1.0\n");
  EXPECT_EQ(m_->registry().ReadString(machine::RegRoot::LocalMachine, R"(Software\Ferrix\Wattline)", "Greeting",
                                      machine::kWow64_32Key),
            "hello from the engine");
  // The first published text comes before any installer message.
  EXPECT_EQ(texts_.front(), "Windows Installer");
  EXPECT_GT(maxSeen_, 100);
  // The edits reached the package.
  EXPECT_EQ(PropertyOf(msi_, "A1"), "TRUE");
  // The edits are written into the package file itself, so its property table and summary
  // information are read back from msi_.
  EXPECT_NE(SummaryInfo(msi_).find("Source: 8"), std::string::npos);

  Request rm = MakeRequest();
  rm.install = false;
  o = RunOperation(rm, Quiet());
  ASSERT_FALSE(o.error) << o.errorText;
  EXPECT_NE(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  // After the removal the whole machine folder must equal the snapshot taken before the install.
  auto after = msi_test::Snapshot(tmp_.path() + "/machine");
  // The data folder the installation made stays with the setup, outside the machine.
  EXPECT_EQ(before, after) << msi_test::Diff(before, after);
}

// Installs on NT first, then removes with nt off; the command line for 9x is only REMOVE=ALL
// ALLUSERS="".
TEST_F(InstallerOperation, RemovalAsAPackageSessionOn9x) {
  ASSERT_FALSE(RunOperation(MakeRequest(), Quiet()).error);
  ASSERT_EQ(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  Request rm = MakeRequest();
  rm.install = false;
  rm.nt = false;
  Outcome o = RunOperation(rm, Quiet());
  EXPECT_FALSE(o.error) << o.errorText;
  EXPECT_FALSE(o.reboot);
  EXPECT_NE(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  EXPECT_FALSE(std::filesystem::exists(C(R"(C:\Program Files (x86)\Wattline\app.txt)")));
}

// The log is UTF-16LE text. The engine's header with its four sections comes first, and the
// installer's own lines follow.
TEST_F(InstallerOperation, LogHeaderThenTheInstallersLog) {
  Request r = MakeRequest();
  r.logPath = dir_ + "/logs/setup.log";
  r.caption = "Wattline Setup";
  r.variables = {{"GREETING", "hi"}};
  r.properties = {{"A1", "TRUE"}};
  Outcome o = RunOperation(r, Quiet());
  ASSERT_FALSE(o.error) << o.errorText;
  const std::string raw = ReadText(r.logPath);
  ASSERT_GE(raw.size(), 8u);
  EXPECT_EQ(raw.substr(0, 8), std::string("=\0=\0=\0 \0", 8));  // UTF-16LE, no byte-order mark
  const std::string text = base::Utf16LEToUtf8(raw);
  EXPECT_EQ(text.rfind("=== Wattline Setup: Applying Changes @", 0), 0u) << text.substr(0, 80);
  for (const std::string& part :
       {std::string("*** Variables ***\r\nGREETING=hi\r\n\r\n"), std::string("*** Properties ***\r\nA1=TRUE\r\n\r\n"),
        "*** GUID ***\r\n" + std::string(kProduct) + "\r\n\r\n", std::string("*** MSI Directory ***\r\n")})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // The installer appends its own log after the header.
  EXPECT_GT(text.find("InstallFiles"), text.find("*** MSI Directory ***"));
}

// The cancel arrives during file copying; the rollback must undo the first file so the snapshots
// match, and the hand-over file must still be removed.
TEST_F(InstallerOperation, CancelLeavesTheMachineAsItWas) {
  const auto before = msi_test::Snapshot(tmp_.path() + "/machine");
  cancelOnFile_ = true;  // while the files are being installed
  Outcome o = RunOperation(MakeRequest(), Quiet());
  EXPECT_TRUE(o.cancelled);
  EXPECT_TRUE(cancelled_);
  EXPECT_NE(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
  EXPECT_FALSE(std::filesystem::exists(HandOverHost()));
  const auto after = msi_test::Snapshot(tmp_.path() + "/machine");
  EXPECT_EQ(before, after) << msi_test::Diff(before, after);
}

TEST_F(InstallerOperation, FailuresEndAsErrorsWithTheirTexts) {
  // Not a package.
  WriteText(dir_ + "/junk.msi", "no database");
  Request junk = MakeRequest();
  junk.packagePath = m_->ToWindows(dir_ + "/junk.msi");
  Outcome o = RunOperation(junk, Quiet());
  EXPECT_TRUE(o.error);
  EXPECT_NE(o.errorText.find("Installer database edit failed"), std::string::npos) << o.errorText;
  EXPECT_FALSE(std::filesystem::exists(HandOverHost()));

  // A package whose custom action fails: the installer's text.
  std::filesystem::create_directories(dir_ + "/bad");
  // The custom action runs at sequence 6500 with its target text; that text must come back as the
  // last message, while the error text is the one for the install failure code.
  const std::string bad = BuildPackage(dir_ + "/bad", {
      "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Boom', 19, '', 'Wattline needs more')",
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('Boom', 6500)"});
  ASSERT_FALSE(bad.empty());
  Request failing = MakeRequest();
  failing.packagePath = m_->ToWindows(bad);
  o = RunOperation(failing, Quiet());
  EXPECT_TRUE(o.error);
  EXPECT_EQ(o.errorText, ResultCodeText(msi::kInstallFailure));
  EXPECT_EQ(o.lastMessage, "Wattline needs more");
  EXPECT_NE(msi::MsiQueryProductState(kProduct), msi::kInstallStateDefault);
}

// A forked child holds the installer lock for the whole run. With busyLimitMs at 50 and each retry
// sleeping 20 ms for real, the run gives up after a few retries with the already-running code.
TEST_F(InstallerOperation, BusyInstallerIsRetriedThenGivenUpInSilentRuns) {
  const std::string lock = msi::InstallLockPath();
  std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
  // The child says when it holds the lock, so a loaded machine cannot let
  // the run start before it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    // One byte is written only after flock returns, so the parent's read proves the lock is held.
    const char held = 1;
    (void)!::write(ready[1], &held, 1);
    ::sleep(30);
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  Request r = MakeRequest();
  r.busyLimitMs = 50;
  int sleeps = 0;
  Callbacks cb = Quiet();
  // Every retry must ask for kBusyRetryMs, and at least one retry must happen before the run gives
  // up.
  cb.sleep = [&sleeps](int ms) {
    EXPECT_EQ(ms, kBusyRetryMs);
    ++sleeps;
    ::usleep(20000);
  };
  // The child is killed and reaped after the run; its 30 s sleep only keeps the lock held long
  // enough.
  Outcome o = RunOperation(r, cb);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(o.error);
  EXPECT_EQ(o.errorText, ResultCodeText(msi::kInstallAlreadyRunning));
  EXPECT_GE(sleeps, 1);
  // While waiting on the lock, the run publishes "Windows Installer...".
  EXPECT_NE(std::find(texts_.begin(), texts_.end(), "Windows Installer..."), texts_.end());
  EXPECT_FALSE(std::filesystem::exists(HandOverHost()));
}

}  // namespace
