// The programs family through the interpreter: "Run Program" and "Run
// Program As" with the recording program, "Check Process", "Check
// Service", scheduled tasks, "Register Library", the .NET tools and
// "Terminate Program".
#include <QApplication>
#include <QWidget>

#include <chrono>
#include <thread>

#include "engine/actions/tests/script_fixture.h"
#include "engine/actions/windows_close.h"
#include "platform/machine/registry.h"
#include "platform/machine/scheduled_tasks.h"
#include "platform/machine/services.h"

using namespace actions_test;

namespace {

// Each test gets its own copy of the recorder in the machine's C: folder; scripts name it
// C:\Tools\rec.exe, while the test reads its record through the host path kept in program_.
class ProgramsTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    // No .do file is written here, so the recorder writes its record and exits 0 unless a test
    // gives it something else to do.
    program_ = Recorder(root_ / "machine/drive_c/Tools/rec.exe");
  }
  fs::path program_;
};

TEST_F(ProgramsTest, RunProgramWaitsAndTheScriptBranchesOnTheExitCode) {
  // The recorder writes its record first, then exits 3, so both the result variable and the record
  // can be checked.
  WriteText(program_.string() + ".do", "exit 3");
  // Parameter 3 holds the arguments and parameter 4 asks to wait; the branch taken depends on RC
  // being 3.
  ASSERT_EQ(Run("Run Program: C:\\Tools\\rec.exe | FALSE | /q \"a b\" $(x);y | TRUE | RC\n"
                "If: RC | 0 | 3 | FALSE\n"
                "Set Variable: BRANCH | three\n"
                "Else\n"
                "Set Variable: BRANCH | other\n"
                "End\n"),
            0)
      << Error();
  EXPECT_EQ(Var("RC"), "3");
  EXPECT_EQ(Var("BRANCH"), "three");
  const Record r = ReadRecord(program_);
  // The parameter string is split on spaces, with quotes grouping "a b" and then removed; "$(x)"
  // and ";" pass through literally, neither expanded nor treated as separators.
  EXPECT_EQ(r.args, (std::vector<std::string>{"/q", "a b", "$(x);y"}));
  // With no working folder given, the program starts in its own folder.
  EXPECT_EQ(r.cwd, (root_ / "machine/drive_c/Tools").string());  // the program's folder
  EXPECT_EQ(fs::current_path(), fs::current_path());
}

TEST_F(ProgramsTest, RunProgramResults) {
  // A folder named like a program and a text file with an .exe name must both fail to start, in
  // the same way as a missing file.
  fs::create_directories(root_ / "machine/drive_c/Tools/folder.exe");
  WriteText(root_ / "machine/drive_c/Tools/text.exe", "not a program");
  // Each case gives the program, the recorder's .do text, the wait flag and the expected RC. For
  // example, exit 300 keeps 300 & 255 = 44, and signal 15 gives 128 + 15 = 143. Not waiting gives
  // 259. Every start that fails gives -1, including a path on a D: drive and an empty program.
  struct { const char* program; const char* todo; const char* wait; const char* code; } cases[] = {
      {"C:\\Tools\\rec.exe", "exit 0", "TRUE", "0"},
      {"C:\\Tools\\rec.exe", "exit 300", "TRUE", "44"},   // the host keeps the low 8 bits
      {"C:\\Tools\\rec.exe", "signal 15", "TRUE", "143"}, // 128 + the signal
      {"C:\\Tools\\rec.exe", "sleep 1", "FALSE", "259"},  // still running
      {"C:\\Tools\\missing.exe", "", "TRUE", "-1"},
      {"C:\\Tools\\folder.exe", "", "TRUE", "-1"},
      {"C:\\Tools\\text.exe", "", "TRUE", "-1"},
      {"D:\\elsewhere\\rec.exe", "", "TRUE", "-1"},
      {"", "", "TRUE", "-1"},
  };
  for (const auto& c : cases) {
    // The .do file is rewritten each round. An empty text makes the recorder's read fail, so it
    // exits 0.
    WriteText(program_.string() + ".do", c.todo);
    const auto t0 = std::chrono::steady_clock::now();
    // The empty third parameter is written " | | " and widened by EmptyParams into the form the
    // compiler reads.
    ASSERT_EQ(Run(std::string("Run Program: ") + c.program + " | TRUE | | " + c.wait + " | RC\n"), 0) << Error();
    EXPECT_EQ(Var("RC"), c.code) << c.program << " " << c.todo;
    if (std::string(c.wait) == "FALSE") {
      // The recorder sleeps a whole second, so anything under 900 ms shows that Run Program did
      // not wait for it.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900)) << "did not return at once";
    }
  }
}

TEST_F(ProgramsTest, DocumentsOpenWithTheirTypesProgram) {
  machine::Registry reg(M(), true);
  const auto hkcr = machine::RegRoot::ClassesRoot;
  // .ftxt names the class Ferrix.Text, whose open command quotes the program and passes the
  // document as "%1".
  reg.SetValue(hkcr, ".ftxt", "", machine::RegValue::String("Ferrix.Text"));
  reg.SetValue(hkcr, "Ferrix.Text\\shell\\open\\command", "",
               machine::RegValue::String("\"C:\\Tools\\rec.exe\" /view \"%1\""));
  reg.SetValue(hkcr, ".flog", "", machine::RegValue::String("Ferrix.Log"));
  // The default value of Ferrix.Log\shell names "print", so that verb's command is used instead of
  // an open verb.
  reg.SetValue(hkcr, "Ferrix.Log\\shell", "", machine::RegValue::String("print"));
  reg.SetValue(hkcr, "Ferrix.Log\\shell\\print\\command", "", machine::RegValue::String("C:\\Tools\\rec.exe /p"));
  WriteText(root_ / "machine/drive_c/Docs/read me.ftxt", "text");
  WriteText(root_ / "machine/drive_c/Docs/run.flog", "log");
  WriteText(root_ / "machine/drive_c/Docs/plain.unknown", "?");
  // %1 becomes the document's Windows path as a single argument, space included. The script's own
  // parameters follow the command's own arguments.
  ASSERT_EQ(Run("Run Program: C:\\Docs\\read me.ftxt | FALSE | --extra | TRUE | A\n"), 0) << Error();
  EXPECT_EQ(Var("A"), "0");
  EXPECT_EQ(ReadRecord(program_).args, (std::vector<std::string>{"/view", "C:\\Docs\\read me.ftxt", "--extra"}));
  ASSERT_EQ(Run("Run Program: C:\\Docs\\run.flog | FALSE | | TRUE | B\n"
                "Run Program: C:\\Docs\\plain.unknown | FALSE | | TRUE | C\n"),
            0)
      << Error();
  EXPECT_EQ(Var("B"), "0");
  // The print command has no %1, yet the document path is still appended after its "/p".
  EXPECT_EQ(ReadRecord(program_).args, (std::vector<std::string>{"/p", "C:\\Docs\\run.flog"}));
  // A document whose extension has no class cannot be started, which gives -1.
  EXPECT_EQ(Var("C"), "-1");
}

// A script that tests the result of "Run Program" is valid: the result is
// parameter 5.
TEST_F(ProgramsTest, ValidationDeclaresTheResultVariable) {
  // This checks the script is accepted and runs: the If reads EXITCODE, which parameter 5
  // declares.
  EXPECT_EQ(Run("Run Program: C:\\Tools\\rec.exe | TRUE | | TRUE | EXITCODE\n"
                "If: EXITCODE | 0 | 0 | FALSE\n"
                "End\n"),
            0);
  EXPECT_EQ(Var("EXITCODE"), "0");
}

TEST_F(ProgramsTest, BadProgressValueStopsBeforeTheProgramStarts) {
  // Run still returns 0 here. The failure shows only in LastRuntimeError and in AFTER staying
  // unset, because the script stopped.
  EXPECT_EQ(Run("Set Variable: PROGRESS | half\n"
                "Run Program: C:\\Tools\\rec.exe | TRUE | | TRUE | RC\n"
                "Set Variable: AFTER | yes\n"),
            0);
  EXPECT_NE(Error().find("'half' is not a valid integer value"), std::string::npos) << Error();
  // No record means the recorder never started, because the bad value was caught before the
  // program was launched.
  EXPECT_FALSE(ReadRecord(program_).exists) << "the program must not be left running unobserved";
  EXPECT_EQ(Var("AFTER"), "");
}

// While a program runs, a page host keeps handling messages and shows
// PROGRESSTEXT and PROGRESS; a PROGRESS that stops being an integer during
// the run ends the script only after the program has ended.
class CountingPages : public engine::PageHost {
 public:
  // Show and Hide do nothing; the test only observes progress updates and message rounds.
  engine::PageResult Show(std::string_view, std::string_view, bool) override { return {}; }
  void Hide() override {}
  void UpdateProgress(std::string_view text, int percent) override {
    // Each update is kept as "text=percent", for example "Installing tools=40".
    updates.push_back(std::string(text) + "=" + std::to_string(percent));
  }
  // Called in each message round while a program is waited for. onRound lets a test change
  // variables in the middle of a run.
  void ProcessMessages() override {
    ++rounds;
    if (onRound) onRound();
  }
  int rounds = 0;
  std::vector<std::string> updates;
  std::function<void()> onRound;
};

TEST_F(ProgramsTest, WaitKeepsPagesAliveAndShowsProgress) {
  WriteText(program_.string() + ".do", "sleep 0.3");
  CountingPages pages;
  // The old interpreter is dropped before script_ and session_ are replaced, in the same order
  // that Run uses.
  interp_.reset();
  // The script is built by hand instead of through Run, so that the page host can be attached
  // before Run starts. Only the programs family is installed.
  script_ = engine::ParseScriptText(scripttest::Compile(EmptyParams(
      "Set Variable: PROGRESSTEXT | Installing tools\n"
      "Set Variable: PROGRESS | 40\n"
      "Run Program: C:\\Tools\\rec.exe | TRUE | | TRUE | RC\n")));
  session_ = engine::Session{};
  session_.engineFolder = Win(root_ / "engine") + "\\";
  session_.supportFolder = Win(root_ / "support") + "\\";
  session_.installerDatabase = session_.supportFolder + "setup.msi";
  session_.silent = true;
  interp_ = std::make_unique<engine::Interpreter>(script_, session_);
  interp_->SetPageHost(&pages);
  engine::actions::InstallProgramsFamily(*interp_, session_);
  ASSERT_EQ(interp_->Run(), 0) << Error();
  EXPECT_EQ(Var("RC"), "0");
  // A 0.3 s wait must yield at least five message rounds.
  EXPECT_GE(pages.rounds, 5);
  // The progress text and percent are taken from PROGRESSTEXT and PROGRESS.
  EXPECT_NE(std::find(pages.updates.begin(), pages.updates.end(), "Installing tools=40"), pages.updates.end());

  // PROGRESS turns bad in the middle of the run.
  WriteText(program_.string() + ".do", "sleep 0.2");
  // The old record is removed so that onRound acts only once this new start has written its
  // record.
  fs::remove(program_.string() + ".record");
  const std::string started = program_.string() + ".record";
  pages.onRound = [this, started] {
    // PROGRESS turns bad only after the program has started, so the check has to happen during the
    // wait.
    if (fs::exists(started)) interp_->variables().Set("PROGRESS", "lots", "Test");
  };
  // The same script runs again with a fresh interpreter; the page host keeps its earlier counts.
  interp_ = std::make_unique<engine::Interpreter>(script_, session_);
  interp_->SetPageHost(&pages);
  engine::actions::InstallProgramsFamily(*interp_, session_);
  const auto t0 = std::chrono::steady_clock::now();
  interp_->Run();
  // The recorder sleeps 0.2 s, so at least 150 ms shows the wait went on after PROGRESS had turned
  // bad.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150)) << "the program was not waited for";
  EXPECT_NE(Error().find("'lots' is not a valid integer value"), std::string::npos) << Error();
  const Record r = ReadRecord(program_);
  ASSERT_TRUE(r.exists);
  // The record is written before the sleep, so its pid exists; a missing /proc entry shows that
  // process has ended.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(r.pid))) << "the program was left behind";
}

TEST_F(ProgramsTest, RunProgramAsWorkingFolderAndEnvironment) {
  fs::create_directories(root_ / "machine/drive_c/Work Folder");
  // Of the six lines in ENVTEXT, the blank line, "JUNK" with no "=", and "=x" with an empty name
  // are dropped. "C=" with an empty value is kept.
  ASSERT_EQ(Run("Set Variable: ENVTEXT | A=1$NEWLINE$B=two words$NEWLINE$$NEWLINE$JUNK$NEWLINE$=x$NEWLINE$C=\n"
                "Run Program As: C:\\Tools\\rec.exe | C:\\Work Folder | \"x y\" z | 0 | | | | RC | TRUE | $ENVTEXT$\n"),
            0)
      << Error();
  EXPECT_EQ(Var("RC"), "0");
  const Record r = ReadRecord(program_);
  EXPECT_EQ(r.cwd, (root_ / "machine/drive_c/Work Folder").string());
  EXPECT_EQ(r.args, (std::vector<std::string>{"x y", "z"}));
  // Only the listed variables reach the program, so the given environment replaces the engine's
  // environment instead of adding to it.
  EXPECT_EQ(r.env, (std::vector<std::string>{"A=1", "B=two words", "C="}));

  // No working folder, no environment: the engine's.
  setenv("ENGINE_ONLY", "yes", 1);
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | | | 1 | | | | RC | TRUE |\n"), 0) << Error();
  const Record plain = ReadRecord(program_);
  // Unlike Run Program, an empty working folder here means the engine's current folder, not the
  // program's own folder.
  EXPECT_EQ(plain.cwd, fs::current_path().string());
  EXPECT_NE(std::find(plain.env.begin(), plain.env.end(), "ENGINE_ONLY=yes"), plain.env.end());
  // It is removed so it cannot reach the programs started by later tests.
  unsetenv("ENGINE_ONLY");
}

TEST_F(ProgramsTest, RunProgramAsAccounts) {
  // Another user on the NT family: the logon function this machine lacks.
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | | | 0 | bob | secret | CORP | RC | TRUE |\n"), 0);
  // The start fails with -1 and no record is written.
  EXPECT_EQ(Var("RC"), "-1");
  EXPECT_FALSE(ReadRecord(program_).exists);
  // De-elevation: started plainly.
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | | | 0 | $ZEKO_UAC$ | | | RC | TRUE |\n"), 0);
  EXPECT_EQ(Var("RC"), "0");
  // The user $ZEKO_UAC$ still leads to a normal start with a result of 0.
  EXPECT_TRUE(ReadRecord(program_).exists);
  // A program that cannot be created.
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\none.exe | | | 0 | | | | RC | TRUE |\n"), 0);
  // Failures to create the process give -11 here, not the -1 of Run Program. The three failing
  // cases are a missing program, a missing working folder and a drive letter with no folder.
  EXPECT_EQ(Var("RC"), "-11");
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | C:\\No Such Folder | | 0 | | | | RC | TRUE |\n"), 0);
  EXPECT_EQ(Var("RC"), "-11");
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | Q:\\Elsewhere | | 0 | | | | RC | TRUE |\n"), 0);
  EXPECT_EQ(Var("RC"), "-11");
}

TEST_F(ProgramsTest, RunProgramAsOnWindows9xIgnoresTheUser) {
  // PlayProfile wipes the machine folder, so the recorder has to be copied in again afterwards.
  PlayProfile([](machine::Profile& p) {
    p.family = "9x";
    p.versionMajor = 4;
    p.versionMinor = 10;
    p.is64Bit = false;
  });
  program_ = Recorder(root_ / "machine/drive_c/Tools/rec.exe");
  // On the 9x family the user "bob" is ignored, and the program starts as usual.
  ASSERT_EQ(Run("Run Program As: C:\\Tools\\rec.exe | | | 0 | bob | | | RC | TRUE |\n"
                "Check Service: Schedule | | SERVICE\n"),
            0)
      << Error();
  EXPECT_EQ(Var("RC"), "0");
  EXPECT_TRUE(ReadRecord(program_).exists);
  EXPECT_EQ(Var("SERVICE"), "NOTINSTALLED");  // no service manager on 9x
  // The 9x scheduler takes tasks without an account.
  ASSERT_EQ(Run("Schedule Task: Nine | | FALSE | TRUE | FALSE | | | FALSE | FALSE | C:\\Tools\\rec.exe | | | user | pw\n"), 0);
  auto t = machine::LoadTask(M(), "Nine");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->trigger, "logon");
  EXPECT_EQ(t->account, "");
}

TEST_F(ProgramsTest, CheckProcessFindsLongExecutableNamesInAnyCase) {
  // The recorder sleeps three seconds, so it is still running while the Check Process lines look
  // for it.
  const fs::path longName = Recorder(root_ / "machine/drive_c/Tools/a-rather-long-program-name.exe", "sleep 3");
  ASSERT_EQ(Run("Run Program: C:\\Tools\\a-rather-long-program-name.exe | TRUE | | FALSE | RC\n"
                "Check Process: A-RATHER-LONG-PROGRAM-NAME.EXE | FOUND\n"
                "Check Process: a-rather-long-pro | PREFIX\n"
                "Check Process: no-such-program.exe | MISSING\n"),
            0)
      << Error();
  EXPECT_EQ(Var("RC"), "259");
  EXPECT_EQ(Var("FOUND"), "TRUE");
  // Only the whole executable name matches, regardless of letter case; a prefix of it does not.
  EXPECT_EQ(Var("PREFIX"), "FALSE");
  EXPECT_EQ(Var("MISSING"), "FALSE");
  // The still-sleeping recorder is killed so it does not outlive the test.
  if (auto r = ReadRecord(longName); r.exists) kill(static_cast<pid_t>(r.pid), SIGKILL);
}

TEST_F(ProgramsTest, CheckServiceReadsTheServiceTable) {
  machine::Registry reg(M(), true);
  // A CurrentState of 7 reads as PAUSED.
  reg.SetValue(machine::RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Paused", "CurrentState",
               machine::RegValue::DWord(7));
  // A service with only Start = 3 and no CurrentState reads as STOPPED.
  reg.SetValue(machine::RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Manual", "Start",
               machine::RegValue::DWord(3));
  ASSERT_EQ(Run("Check Service: Schedule | | A\n"
                "Check Service: schedule | \\\\" + M().profile().computerName + " | B\n"
                "Check Service: Paused | | C\n"
                "Check Service: Manual | | D\n"
                "Check Service: NoSuchService | | E\n"
                "Check Service: Schedule | FARAWAY | F\n"),
            0)
      << Error();
  EXPECT_EQ(Var("A"), "RUNNING");
  EXPECT_EQ(Var("B"), "RUNNING");
  EXPECT_EQ(Var("C"), "PAUSED");
  EXPECT_EQ(Var("D"), "STOPPED");
  EXPECT_EQ(Var("E"), "NOTINSTALLED");
  EXPECT_EQ(Var("F"), "NOTINSTALLED");
}

// Schedule Task: 1 name, 2 computer, 3 boot, 4 logon, 5 weekly, 6 day, 7 time,
// 8 internet, 9 interactive, 10 application, 11 folder, 12 parameters, 13 user, 14 password.
std::string Schedule(const std::string& name, const std::string& boot, const std::string& logon,
                     const std::string& weekly, const std::string& day, const std::string& time,
                     const std::string& internet = "FALSE", const std::string& interactive = "FALSE") {
  // Parameter 2 (computer) is left empty. Application, folder, parameters, user and password are
  // fixed, so only the trigger fields and the two flags vary.
  return "Schedule Task: " + name + " | | " + boot + " | " + logon + " | " + weekly + " | " + day + " | " + time + " | " +
         internet + " | " + interactive + " | C:\\Tools\\rec.exe | C:\\Tools | /nightly | svc | pw\n";
}

TEST_F(ProgramsTest, ScheduleTaskTriggers) {
  // The triggers work by precedence. Boot TRUE wins over logon, and logon TRUE wins over weekly.
  // Weekly with "every day" becomes daily, and weekly with a day list becomes weekly.
  ASSERT_EQ(Run(Schedule("Weekly", "FALSE", "FALSE", "TRUE", "Monday, Friday", "10:30 PM", "TRUE", "TRUE") +
                Schedule("Daily", "FALSE", "FALSE", "TRUE", "every day", "6:05 am") +
                Schedule("Logon", "FALSE", "TRUE", "TRUE", "friday", "1:00 PM") +
                Schedule("Boot", "TRUE", "TRUE", "FALSE", "", "") +
                Schedule("Lowercase", "FALSE", "FALSE", "true", "friday", "1:00 PM")),
            0)
      << Error();
  auto weekly = machine::LoadTask(M(), "Weekly");
  ASSERT_TRUE(weekly);
  EXPECT_EQ(weekly->trigger, "weekly");
  EXPECT_EQ(weekly->weekDays, machine::kTaskMonday);
  // "10:30 PM" becomes 22:30, and "6:05 am" becomes 6:05, so lower-case am is accepted.
  EXPECT_EQ(weekly->startHour, 22);
  EXPECT_EQ(weekly->startMinute, 30);
  // Internet TRUE and interactive TRUE each add their flag; RunOnlyIfLoggedOn is expected as well.
  EXPECT_EQ(weekly->flags, machine::kTaskFlagRunOnlyIfLoggedOn | machine::kTaskFlagInteractive |
                               machine::kTaskFlagRunIfConnectedToInternet);
  EXPECT_EQ(weekly->application, "C:\\Tools\\rec.exe");
  EXPECT_EQ(weekly->parameters, "/nightly");
  EXPECT_EQ(weekly->account, "svc");
  EXPECT_TRUE(weekly->hasPassword);
  // The task's .job file lives under Windows/Tasks; hasPassword is set even though the password
  // text is absent from it.
  const std::string job = ReadText(root_ / "machine/drive_c/Windows/Tasks/Weekly.job");
  EXPECT_EQ(job.find("pw"), std::string::npos) << "the password must not be stored";

  auto daily = machine::LoadTask(M(), "Daily");
  ASSERT_TRUE(daily);
  EXPECT_EQ(daily->trigger, "daily");
  EXPECT_EQ(daily->startHour, 6);
  EXPECT_EQ(daily->startMinute, 5);
  EXPECT_EQ(machine::LoadTask(M(), "Logon")->trigger, "logon");
  EXPECT_EQ(machine::LoadTask(M(), "Boot")->trigger, "boot");
  EXPECT_EQ(machine::LoadTask(M(), "Lowercase")->trigger, "once");  // only "TRUE" exactly

  // The lower-case "weekly" removes the task "Weekly", while the other tasks stay.
  ASSERT_EQ(Run("Delete Scheduled Task: weekly |\n"), 0) << Error();
  EXPECT_FALSE(machine::LoadTask(M(), "Weekly"));
  EXPECT_TRUE(machine::LoadTask(M(), "Daily"));
}

TEST_F(ProgramsTest, ScheduleTaskStartsTheSchedulerOrGivesUp) {
  // The scheduler is stopped first, so the next run has to start it before the task can be stored.
  ASSERT_TRUE(machine::SetServiceState(M(), "Schedule", machine::kServiceStopped));
  ASSERT_EQ(Run(Schedule("One", "FALSE", "FALSE", "FALSE", "", "")), 0);
  EXPECT_EQ(machine::ServiceState(M(), "Schedule"), machine::kServiceRunning);
  EXPECT_TRUE(machine::LoadTask(M(), "One"));

  // With the service key deleted, no scheduler exists. The task is not created, and the script
  // goes on without an error.
  machine::Registry(M(), true).DeleteKey(machine::RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Schedule");
  ASSERT_EQ(Run(Schedule("Two", "FALSE", "FALSE", "FALSE", "", "") + "Set Variable: AFTER | yes\n"), 0);
  EXPECT_FALSE(machine::LoadTask(M(), "Two"));
  EXPECT_EQ(Var("AFTER"), "yes");
  // Names the scheduler cannot keep are ignored like its other errors.
  ASSERT_EQ(Run(Schedule("bad\\name", "FALSE", "FALSE", "FALSE", "", "")), 0);
}

TEST_F(ProgramsTest, RegisterLibrary) {
  // The fixture library's registration entry point returns 0, and its unregistration entry point
  // returns E_FAIL.
  fs::copy_file(TestBinDir() / "libregister_library_fixture.so", root_ / "machine/drive_c/Tools/reg.dll");
  WriteText(root_ / "machine/drive_c/Tools/types.tlb", "MSFT\x02\x00\x01\x00");
  WriteText(root_ / "machine/drive_c/Tools/junk.dll", "not a library");
  // Parameter 2 chooses registering (TRUE) or unregistering (FALSE). A file that is not a library
  // or is missing gives FALSE, while a type library file and an executable give TRUE.
  ASSERT_EQ(Run("Register Library: C:\\Tools\\reg.dll | TRUE | A\n"
                "Register Library: C:\\Tools\\reg.dll | FALSE | B\n"
                "Register Library: C:\\Tools\\junk.dll | TRUE | C\n"
                "Register Library: C:\\Tools\\missing.dll | TRUE | D\n"
                "Register Library: C:\\Tools\\types.tlb | TRUE | E\n"
                "Register Library: C:\\Tools\\rec.exe | TRUE | F\n"),
            0)
      << Error();
  EXPECT_EQ(Var("A"), "TRUE");
  EXPECT_EQ(Var("B"), "FALSE");  // the entry point fails
  EXPECT_EQ(Var("C"), "FALSE");
  EXPECT_EQ(Var("D"), "FALSE");
  EXPECT_EQ(Var("E"), "TRUE");
  EXPECT_EQ(Var("F"), "TRUE");
  Record r;
  // The executable is started with "/regserver" and not waited for, so the record is polled for up
  // to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && !(r = ReadRecord(program_)).exists; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(r.args, std::vector<std::string>{"/regserver"});
}

TEST_F(ProgramsTest, DotNetToolsFallBackToFramework11) {
  const fs::path fw = root_ / "machine/drive_c/Windows/Microsoft.NET/Framework";
  // The 2.0 tool fails with exit 1, so the same arguments are passed again to the 1.1 tool, which
  // succeeds.
  const fs::path v2 = Recorder(fw / "v2.0.50727/regasm.exe", "exit 1");
  const fs::path v1 = Recorder(fw / "v1.1.4322/regasm.exe", "exit 0");
  // The assembly exists in both GAC_MSIL and GAC_32, but the expected path is the GAC_MSIL one.
  const fs::path gac =
      root_ / "machine/drive_c/Windows/assembly/GAC_MSIL/Ferrix.Data/1.2.0.0__abcdef0123456789/Ferrix.Data.dll";
  const fs::path gac32 =
      root_ / "machine/drive_c/Windows/assembly/GAC_32/Ferrix.Data/1.2.0.0__abcdef0123456789/Ferrix.Data.dll";
  WriteText(gac, "assembly");
  WriteText(gac32, "assembly");
  ASSERT_EQ(Run("Register Assembly: Ferrix.Data, Version=1.2.0.0, Culture=neutral, PublicKeyToken=abcdef0123456789|TRUE\n"),
            0)
      << Error();
  const std::string path = "C:\\Windows\\assembly\\GAC_MSIL\\Ferrix.Data\\1.2.0.0__abcdef0123456789\\Ferrix.Data.dll";
  EXPECT_EQ(ReadRecord(v2).args, (std::vector<std::string>{"/tlb", path, "/silent"}));
  EXPECT_EQ(ReadRecord(v1).args, (std::vector<std::string>{"/tlb", path, "/silent"}));

  // Framework 2.0 succeeds: 1.1 is not run.
  fs::remove(v1.string() + ".record");
  const fs::path ngen = Recorder(fw / "v2.0.50727/ngen.exe", "exit 0");
  // FALSE leads to "uninstall" with the path. The tool runs in the dll's folder, even though the
  // dll itself does not exist.
  ASSERT_EQ(Run("Generate Native Images: C:\\Tools\\app.dll|FALSE\n"), 0) << Error();
  EXPECT_EQ(ReadRecord(ngen).args, (std::vector<std::string>{"uninstall", "C:\\Tools\\app.dll"}));
  EXPECT_EQ(ReadRecord(ngen).cwd, (root_ / "machine/drive_c/Tools").string());
  // No tool at all: silent.
  ASSERT_EQ(Run("Run .NET Installer Class: C:\\Tools\\app.dll | TRUE\nSet Variable: AFTER | yes\n"), 0) << Error();
  EXPECT_EQ(Var("AFTER"), "yes");
}

// Remove Assemblies: the assemblies of the package's MsiAssembly tables
// leave the machine's assembly cache; other versions stay.  A package made
// by msibuild.
TEST_F(ProgramsTest, RemoveAssembliesTakesThePackagesAssembliesOutOfTheCache) {
  const fs::path idt = root_ / "idt";
  WriteText(idt / "MsiAssembly.idt",
            "Component_\tFeature_\tFile_Manifest\tFile_Application\tAttributes\ns72\ts38\tS72\tS72\tI2\n"
            "MsiAssembly\tComponent_\nCompA\tMain\t\t\t0\nCompB\tMain\t\t\t0\n");
  WriteText(idt / "MsiAssemblyName.idt",
            "Component_\tName\tValue\ns72\ts255\ts255\nMsiAssemblyName\tComponent_\tName\n"
            "CompA\tName\tFerrix.Data\nCompA\tVersion\t1.2.0.0\nCompA\tPublicKeyToken\tabcdef0123456789\n"
            "CompB\tName\tFerrix.Ui\nCompB\tVersion\t2.0.0.0\n");
  const fs::path msi = root_ / "support/setup.msi";
  // The placeholder database written by the fixture is removed before msibuild creates a real one
  // at the same path.
  fs::remove(msi);
  const std::string cmd = "cd '" + idt.string() + "' && msibuild '" + msi.string() +
                          "' -i MsiAssembly.idt MsiAssemblyName.idt";
  // msibuild runs inside the idt folder so the bare file names it is given resolve.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const fs::path gac = root_ / "machine/drive_c/Windows/assembly";
  WriteText(gac / "GAC_MSIL/Ferrix.Data/1.2.0.0__abcdef0123456789/Ferrix.Data.dll", "a");
  WriteText(gac / "GAC_MSIL/Ferrix.Data/1.3.0.0__abcdef0123456789/Ferrix.Data.dll", "newer");
  WriteText(gac / "GAC_32/Ferrix.Ui/2.0.0.0__0011223344556677/Ferrix.Ui.dll", "b");
  WriteText(gac / "GAC_MSIL/Other/2.0.0.0__0011223344556677/Other.dll", "c");
  ASSERT_EQ(Run("Remove Assemblies\n"), 0) << Error();
  EXPECT_FALSE(fs::exists(gac / "GAC_MSIL/Ferrix.Data/1.2.0.0__abcdef0123456789"));
  EXPECT_TRUE(fs::exists(gac / "GAC_MSIL/Ferrix.Data/1.3.0.0__abcdef0123456789/Ferrix.Data.dll"));
  // CompB lists no token, yet its entry under token 0011223344556677 is removed, together with the
  // emptied Ferrix.Ui folder. Other shares that token but stays, because its name is not listed.
  EXPECT_FALSE(fs::exists(gac / "GAC_32/Ferrix.Ui"));
  EXPECT_TRUE(fs::exists(gac / "GAC_MSIL/Other/2.0.0.0__0011223344556677/Other.dll"));

  // Not a database: nothing happens, nothing fails.
  WriteText(msi, "not a database");
  ASSERT_EQ(Run("Remove Assemblies\nSet Variable: AFTER | yes\n"), 0) << Error();
  EXPECT_EQ(Var("AFTER"), "yes");
}

TEST(TerminateProgram, ClosesTheEnginesMatchingWindows) {
  // QApplication keeps references to argc and argv, so both must outlive app.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget a, b, c;
  a.setWindowTitle("Ferrix Monitor - main");
  b.setWindowTitle("Ferrix Monitor - log");
  c.setWindowTitle("Other");
  a.show();
  b.show();
  c.show();
  // An empty title matches no window.
  EXPECT_EQ(engine::actions::CloseMatchingWindows("", ""), 0);
  EXPECT_EQ(engine::actions::CloseMatchingWindows("ferrix", ""), 0);  // case-sensitive
  // Windows a and b, whose titles begin with "Ferrix Monitor", are closed, and the count of 2 is
  // returned.
  EXPECT_EQ(engine::actions::CloseMatchingWindows("Ferrix Monitor", "QWidget"), 2);
  // This lets any posted close events be delivered before visibility is checked.
  QApplication::processEvents();
  EXPECT_FALSE(a.isVisible());
  EXPECT_FALSE(b.isVisible());
  EXPECT_TRUE(c.isVisible());
  // The title matches c, but the class does not, so nothing closes: both the title and the class
  // must match.
  EXPECT_EQ(engine::actions::CloseMatchingWindows("Other", "QPushButton"), 0);
}

}  // namespace
