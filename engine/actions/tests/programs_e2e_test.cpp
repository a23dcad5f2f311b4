// Setups built by the real setupbuilder, run as the real setupengine on
// fresh machine folders: a setup that runs a host program and branches on
// its exit code, refuses to go on while a program is running, and reports
// the OS level, folders and disk space of the machine it finds.
#include <signal.h>
#include <sys/statvfs.h>

#include <thread>

#include "engine/startup/tests/setup_fixture.h"
#include "platform/base/text.h"

using namespace setup_test;

namespace {

// Named after this test process: test processes run side by side, and one
// that plays the busy program must not be seen by another.
std::string BusyName() {
  // Static, so every call in this process returns the same name. The pid keeps the name apart from
  // other test processes.
  static const std::string name = "a-long-busy-program-" + std::to_string(::getpid()) + ".exe";
  return name;
}

// The script probes the OS name, the service-pack level, two folders, the free space under the
// program files folder and setting 25. If the busy program runs, it shows "Busy" and exits with 5.
// Otherwise it runs the program, keeps its code in RC, and shows the facts joined by "|" only when
// RC is 7. The busy name is searched in upper case, and the busy test expects it to be found.
std::string Source(const std::string& program) {
  return std::string(
             "[setup]\nTitle = Probe\n[script]\n"
             "Get OS or SP Level\n    > OSNAME\n    > TRUE\n"
             "Get OS or SP Level\n    > SP\n    > FALSE\n"
             "Get Folder Location\n    > PF\n    > 20\n    > FALSE\n"
             "Get Folder Location\n    > DOCS\n    > 2\n    > TRUE\n"
             "Check Disk Space\n    > FREE\n    > $PF$New Product\\\n    > FALSE\n"
             "Get System Settings\n    > XPUP\n    > 25\n"
             "Check Process\n    > ") +
         base::UpperCase(BusyName()) +
         "\n    > BUSY\n"
         "If\n    > BUSY\n    > 0\n    > TRUE\n    > FALSE\n"
         "MessageBox\n    > Busy\n    > Please close the running program first.\n    > 0\n    > 1\n    >\n"
         "Terminate with Exit Code\n    > 5\n"
         "End\n"
         "Run Program\n    > " + program + "\n    > TRUE\n    > \"arg one\" two;$(id)\n    > TRUE\n    > RC\n"
         "If\n    > RC\n    > 0\n    > 7\n    > FALSE\n"
         "MessageBox\n    > Facts\n    > seven|$OSNAME$|$SP$|$PF$|$DOCS$|$FREE$|$XPUP$\n    > 0\n    > 1\n    >\n"
         "Else\n"
         "MessageBox\n    > Facts\n    > other $RC$\n    > 0\n    > 1\n    >\n"
         "End\n";
}

class ProgramsE2eTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    // The built program_recorder is copied in as bin/rec.exe and told to exit with 7, so the
    // script takes the branch that shows the Facts box.
    recorder_ = root_ / "bin/rec.exe";
    fs::create_directories(recorder_.parent_path());
    fs::copy_file(fs::path(bin_).parent_path() / "tests/program_recorder", recorder_);
    WriteAll(recorder_.string() + ".do", "exit 7");
  }
  std::vector<std::string> BoxParts(const std::string& caption) {
    for (const std::string& b : Boxes())
      if (b.rfind(caption + "|", 0) == 0) return base::Split(b, '|');
    return {};
  }
  fs::path recorder_;
};

TEST_F(ProgramsE2eTest, RunsAProgramAndReportsTheMachinesFacts) {
  // Each case pairs a profile with its expected OS name, service-pack number, program files
  // folder, shared documents folder and setting 25. Server 2008 at 64 bits reports "2008" and
  // Program Files (x86). 98SE has an empty service pack, which reports as "0"; its documents sit
  // under C:\Windows\All Users, and setting 25 is FALSE.
  struct { const char* profile; const char* name; const char* sp; const char* pf; const char* docs; const char* xp; } cases[] = {
      {"[Windows]\nFamily=NT\nVersionMajor=5\nVersionMinor=1\nBuild=2600\nServicePack=Service Pack 3\nIs64Bit=0\n", "XP", "3",
       "C:\\Program Files\\", "C:\\Users\\Public\\Documents\\", "TRUE"},
      {"[Windows]\nFamily=NT\nVersionMajor=6\nVersionMinor=0\nBuild=6001\nServicePack=Service Pack 1\nServer=1\nIs64Bit=1\n",
       "2008", "1", "C:\\Program Files (x86)\\", "C:\\Users\\Public\\Documents\\", "TRUE"},
      {"[Windows]\nFamily=9x\nVersionMajor=4\nVersionMinor=10\nBuild=2222\nServicePack=\nIs64Bit=0\n", "98SE", "0",
       "C:\\Program Files\\", "C:\\Windows\\All Users\\Documents\\", "FALSE"},
  };
  // The script is built once, with the recorder's host path given as a Z: path with backslashes.
  Build(Source("Z:" + base::ReplaceAll(recorder_.string(), "/", "\\")));
  for (const auto& c : cases) {
    // Each case starts from a fresh machine folder holding only its profile. boxes.log is removed
    // so BoxParts sees only this run's boxes.
    fs::remove_all(machine_);
    WriteAll(machine_ / "profile.ini", c.profile);
    fs::remove(root_ / "boxes.log");
    const RunResult r = RunSetup({});
    ASSERT_EQ(r.status, 0) << r.stderrText;
    const auto facts = BoxParts("Facts");
    // caption | the eight facts | flags
    ASSERT_EQ(facts.size(), 9u) << ReadAll(root_ / "boxes.log");
    EXPECT_EQ(facts[1], "seven");
    EXPECT_EQ(facts[2], c.name);
    EXPECT_EQ(facts[3], c.sp);
    EXPECT_EQ(facts[4], c.pf);
    EXPECT_EQ(facts[5], c.docs);
    struct statvfs st {};
    // The disk-space fact is compared with the total size of the machine folder's file system,
    // blocks times fragment size.
    ASSERT_EQ(statvfs(machine_.c_str(), &st), 0);
    // The drive's total size (free space moves while other programs write).
    EXPECT_EQ(facts[6], std::to_string(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize));
    EXPECT_EQ(facts[7], c.xp);
    const std::string rec = ReadAll(recorder_.string() + ".record");
    // The recorder received the two arguments as the Windows rules split them, with "$(id)" as
    // plain text. Its working folder was its own folder.
    EXPECT_NE(rec.find("arg=arg one\narg=two;$(id)\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("cwd=" + recorder_.parent_path().string() + "\n"), std::string::npos) << rec;
  }
}

TEST_F(ProgramsE2eTest, RefusesToGoOnWhileAProgramRuns) {
  Build(Source("Z:" + base::ReplaceAll(recorder_.string(), "/", "\\")));
  const fs::path busy = root_ / "bin" / BusyName();
  // A copy of the recorder under BusyName sleeps 20 s. The loop waits up to 200 × 10 ms for its
  // record file, a sign that it has started, before the setup runs. The copy is killed and reaped
  // right after the run.
  fs::copy_file(recorder_, busy);
  WriteAll(busy.string() + ".do", "sleep 20");
  const pid_t pid = fork();
  if (pid == 0) {
    execl(busy.c_str(), busy.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !fs::exists(busy.string() + ".record"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const RunResult r = RunSetup({});
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Code 5 and the Busy box show that Check Process found the program. The missing Facts box and
  // record show that Run Program was never reached.
  EXPECT_EQ(r.status, 5) << r.stderrText;
  EXPECT_EQ(BoxParts("Busy").size(), 3u);  // caption, text, flags
  EXPECT_TRUE(BoxParts("Facts").empty());
  EXPECT_FALSE(fs::exists(recorder_.string() + ".record")) << "the program ran although the other one was busy";
}

}  // namespace

namespace {

// "Run Light Mode Setup": the package (a compiled script without the
// engine) is made runnable, run with the engine's archive library beside it,
// and everything is put back, also when a step fails.
class LightModeTest : public ProgramsE2eTest {
 protected:
  void SetUp() override {
    ProgramsE2eTest::SetUp();
    pkgDir_ = root_ / "pkg";
    fs::create_directories(pkgDir_);
    // The inner script only exits with 9. setupbuilder compiles it into pkg/lite.exe, and its
    // bytes are kept to compare after the runs.
    WriteAll(root_ / "inner.setup", "[setup]\nTitle = Inner\n[script]\nTerminate with Exit Code\n    > 9\n");
    const std::string cmd = Quote(bin_ + "/setupbuilder") + " compile " + Quote((root_ / "inner.setup").string()) + " " +
                            Quote((pkgDir_ / "lite.exe").string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    package_ = ReadAll(pkgDir_ / "lite.exe");
    // The outer setup runs the package with /s and shows the code it got in LRC.
    Build("[setup]\nTitle = Outer\n[script]\n"
          "Run Light Mode Setup\n    > Z:" + base::ReplaceAll((pkgDir_ / "lite.exe").string(), "/", "\\") +
          "\n    > LRC\n    > /s\n    > TRUE\n"
          "MessageBox\n    > Light\n    > $LRC$\n    > 0\n    > 1\n    >\n");
    // setup.res and dummy.msi are copied beside the package as lite.res and lite.msi.
    fs::copy_file(out_ / "setup.res", pkgDir_ / "lite.res");
    fs::copy_file(root_ / "dummy.msi", pkgDir_ / "lite.msi");
  }
  std::vector<std::string> PackageFolder() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pkgDir_)) names.push_back(e.path().filename().string());
    // The names are sorted, so the folder can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path pkgDir_;
  std::string package_;
};

TEST_F(LightModeTest, RunsThePackageAndPutsEverythingBack) {
  const RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  const auto box = BoxParts("Light");
  ASSERT_EQ(box.size(), 3u) << ReadAll(root_ / "boxes.log");
  // The package's exit code 9 reaches LRC.
  EXPECT_EQ(box[1], "9");
  EXPECT_EQ(ReadAll(pkgDir_ / "lite.exe"), package_);
  // Afterwards lite.exe is byte for byte as before, and the folder again holds only the three
  // files.
  EXPECT_EQ(PackageFolder(), (std::vector<std::string>{"lite.exe", "lite.msi", "lite.res"}));
}

TEST_F(LightModeTest, AFailedStepLeavesThePackageAsItWas) {
  // A foreign lite.exe.nox already in the folder makes the run fail, and LRC gets -1. The package
  // and that file must come out unchanged.
  WriteAll(pkgDir_ / "lite.exe.nox", "someone else's file");
  const RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  ASSERT_EQ(BoxParts("Light").size(), 3u);
  EXPECT_EQ(BoxParts("Light")[1], "-1");
  EXPECT_EQ(ReadAll(pkgDir_ / "lite.exe"), package_);
  EXPECT_EQ(ReadAll(pkgDir_ / "lite.exe.nox"), "someone else's file");
  EXPECT_EQ(PackageFolder(), (std::vector<std::string>{"lite.exe", "lite.exe.nox", "lite.msi", "lite.res"}));

  // An archive library already beside the package is neither replaced nor removed.
  fs::remove(pkgDir_ / "lite.exe.nox");
  // A qel.lib already beside the package keeps its own content after the run.
  WriteAll(pkgDir_ / "qel.lib", "their own library");
  fs::remove(root_ / "boxes.log");
  RunSetup({});
  EXPECT_EQ(ReadAll(pkgDir_ / "qel.lib"), "their own library");
  EXPECT_EQ(ReadAll(pkgDir_ / "lite.exe"), package_);
}

}  // namespace

namespace {

// A setup that runs another setup of this engine gets its whole exit code,
// also above 255 (the child's "setupengine: exit code N" line).
TEST_F(ProgramsE2eTest, ChainedSetupsReportCodesAbove255) {
  // The inner setup: built first, then moved aside.
  Build("[setup]\nTitle = Inner\n[script]\nTerminate with Exit Code\n    > 1641\n");
  const fs::path inner = root_ / "inner";
  // The inner build is moved out of out_ so the outer Build cannot overwrite it.
  fs::rename(out_, inner);
  Build("[setup]\nTitle = Outer\n[script]\n"
        "Run Program\n    > Z:" + base::ReplaceAll((inner / "setup").string(), "/", "\\") +
        "\n    > TRUE\n    > /s\n    > TRUE\n    > RC\n"
        "MessageBox\n    > Chained\n    > $RC$\n    > 0\n    > 1\n    >\n");
  const RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  ASSERT_EQ(BoxParts("Chained").size(), 3u) << ReadAll(root_ / "boxes.log");
  // 1641 does not fit in 8 bits, so RC must come from the child's "setupengine: exit code 1641"
  // line. That line also shows up in the outer setup's standard error.
  EXPECT_EQ(BoxParts("Chained")[1], "1641");
  EXPECT_NE(r.stderrText.find("setupengine: exit code 1641"), std::string::npos) << "the child's output is passed on";
}

TEST_F(LightModeTest, PackagesReportCodesAbove255) {
  // lite.exe is recompiled to exit with 3010, replacing the package SetUp made, and LRC must
  // receive 3010 in full.
  WriteAll(root_ / "inner.setup", "[setup]\nTitle = Inner\n[script]\nTerminate with Exit Code\n    > 3010\n");
  const std::string cmd = Quote(bin_ + "/setupbuilder") + " compile " + Quote((root_ / "inner.setup").string()) + " " +
                          Quote((pkgDir_ / "lite.exe").string()) + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const RunResult r = RunSetup({});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  ASSERT_EQ(BoxParts("Light").size(), 3u);
  EXPECT_EQ(BoxParts("Light")[1], "3010");
}

}  // namespace
