// The Wattline sample as a person runs it: the real setupengine process on
// an X display of its own (Xvfb), clicked through its wizard with xdotool
// (welcome, licence read to its end and accepted, folder, components).
//  - While "Apply Changes" runs (held in its busy retry by another
//    installation that holds the machine's installer lock) Cancel on the
//    progress page is pressed and confirmed: the setup ends with exit code 0
//    after its finish page, and the machine is as it was: no file, no
//    registry value, no engine cache, no hand-over file.
//  - With the optional component unchecked, the product is installed
//    without the files of the command the script then skips.
#include <fcntl.h>
#include <cstdio>
#include <spawn.h>
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "engine/startup/tests/setup_fixture.h"
#include "platform/machine/machine.h"

namespace {

using namespace setup_test;
namespace fs = std::filesystem;

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Every file under the machine folder with its bytes, except the files that
// change by merely opening the machine (locks).
std::map<std::string, std::string> Machine(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) out[rel + "/"] = "";
    else if (e.path().extension() != ".lock") out[rel] = ReadAll(e.path());
  }
  return out;
}

class WizardE2E : public SetupFixture {
 protected:
  void TearDown() override {
    if (setup_ > 0) {
      kill(setup_, SIGKILL);
      waitpid(setup_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    SetupFixture::TearDown();
  }

  // Xvfb on a display it picks itself; "" when it cannot start.
  std::string StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string log = (root_ / "xvfb.log").string();
      if (FILE* f = std::freopen(log.c_str(), "a", stderr)) (void)f;
      // -noreset: the server would reset when its last client leaves (each
      // xdotool call), refusing whoever connects in that moment.
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
  }

  std::string Xdo(const std::string& args) { return Capture("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null"); }

  // The visible page of the setup; "" while there is none.
  std::string Page() {
    const std::string ids = Xdo("search --onlyvisible --name 'Wattline Setup'");
    return ids.substr(0, ids.find('\n'));
  }
  // Waits (up to 30 s) for a visible page other than `previous`; "" at
  // once when the setup has ended.
  std::string NextPage(const std::string& previous) {
    for (int i = 0; i < 300; ++i) {
      const std::string p = Page();
      if (!p.empty() && p != previous) return p;
      if (SetupEnded()) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  bool SetupEnded() {
    int status = 0;
    if (setup_ <= 0 || waitpid(setup_, &status, WNOHANG) != setup_) return false;
    setup_ = -1;
    ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  void Click(const std::string& page, int x, int y, const std::string& extra = "click 1") {
    Xdo("mousemove --window " + page + " " + std::to_string(x) + " " + std::to_string(y) + " " + extra);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  pid_t StartSetup() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["DISPLAY"] = display_;
    vars["QT_QPA_PLATFORM"] = "xcb";
    vars["TMPDIR"] = tmp_.string();
    vars["SETUPENGINE_MACHINE"] = machine_.string();
    vars["SETUPENGINE_MSGBOX_LOG"] = (root_ / "boxes.log").string();
    vars["SETUPENGINE_MSGBOX_ANSWERS"] = "6";  // Yes: cancel the setup
    vars["XDG_RUNTIME_DIR"] = runtime_.string();
    std::vector<std::string> env;
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = (out_ / "setup").string();
    argv = {exe.data(), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (root_ / "setup-stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  // The sample built into out_ and an X display; false (the test skipped
  // or failed) when either is missing.
  bool Prepare() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
      [] { GTEST_SKIP() << "no Xvfb/xdotool"; }();
      return false;
    }
    const char* src = std::getenv("TEST_SOURCE_DIR");
    if (!src) {
      ADD_FAILURE() << "no TEST_SOURCE_DIR";
      return false;
    }
    const std::string sample = std::string(src) + "/samples/wattline";
    if (std::system(("bash " + Quote(sample + "/make-msi.sh") + " " + Quote((root_ / "dummy.msi").string()) +
                     " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "make-msi.sh failed";
      return false;
    }
    const fs::path res = root_ / "res";
    fs::create_directories(res);
    for (const auto& dir : {std::string(src) + "/samples/pages", sample + "/resources"})
      for (const auto& e : fs::directory_iterator(dir))
        fs::copy_file(e.path(), res / e.path().filename(), fs::copy_options::overwrite_existing);
    fs::copy(sample + "/payload", root_ / "payload", fs::copy_options::recursive);
    Build(ReadAll(sample + "/wattline.setup"), "--prepare-msi --resources " + Quote(res.string()));
    if (HasFatalFailure()) return false;

    display_ = StartXvfb();
    if (display_.empty()) {
      [] { GTEST_SKIP() << "Xvfb did not start"; }();
      return false;
    }
    if (DisplayAnswers()) return true;
    ADD_FAILURE() << "no answer from the display " << display_;
    return false;
  }

  // Xvfb names its display before it answers on it.
  bool DisplayAnswers() {
    for (int i = 0; i < 50; ++i) {
      if (!Xdo("getdisplaygeometry").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A new X server in place of the one the setup could not use.
  bool RestartXvfb() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
    }
    display_ = StartXvfb();
    return !display_.empty() && DisplayAnswers();
  }

  // Starts the setup and clicks to its components page (welcome: Next;
  // licence: scrolled to its end, "I accept", Next; folder: Next); the
  // components page, "" when a page did not come.
  std::string ToComponentsPage() {
    setup_ = StartSetup();
    if (setup_ <= 0) return "";
    std::string page = NextPage("");
    // The setup ended before its first page: the display refused it (seen
    // on loaded machines although the display answered xdotool).  Twice
    // more, each on a new X server.
    for (int attempt = 0; attempt < 2 && page.empty() && setup_ < 0; ++attempt) {
      if (!RestartXvfb()) break;
      setup_ = StartSetup();
      page = NextPage("");
    }
    if (page.empty()) {
      ADD_FAILURE() << "no first page on " << display_ << "; the setup said:\n"
                    << ReadAll(root_ / "setup-stderr.txt") << "the X server said:\n" << ReadAll(root_ / "xvfb.log");
      return "";
    }
    Click(page, 358, 335);
    page = NextPage(page);
    if (page.empty()) return "";
    Click(page, 200, 150, "click --repeat 40 --delay 10 5");
    Click(page, 40, 265);
    Click(page, 358, 335);
    page = NextPage(page);
    if (page.empty()) return "";
    Click(page, 358, 335);
    return NextPage(page);
  }

  // The setup's exit code; -1 when it has not ended within `ms`.
  int WaitForExit(int ms = 30000) {
    if (setup_ < 0) return ended_;  // already ended and collected
    int status = 0;
    for (int waited = 0; waited <= ms; waited += 100) {
      if (waitpid(setup_, &status, WNOHANG) == setup_) {
        setup_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  std::string display_;
  pid_t xvfb_ = -1, setup_ = -1;
  int ended_ = 0;  // exit code of a setup that ended while pages were awaited
};

TEST_F(WizardE2E, CancelOnTheProgressPageLeavesTheMachineAsItWas) {
  if (!Prepare()) return;
  // The machine as the setup finds it, with another installation running.
  { machine::Machine fresh(machine_.string()); }
  fs::create_directories(machine_ / "installer");
  const int lock = open((machine_ / "installer/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const auto before = Machine(machine_);

  std::string page = ToComponentsPage();
  ASSERT_FALSE(page.empty());
  Click(page, 358, 335);
  // The progress page while "Apply Changes" waits for the installer: Cancel.
  page = NextPage(page);
  ASSERT_FALSE(page.empty()) << "no progress page";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Click(page, 445, 335);
  // The finish page: Finish.
  page = NextPage(page);
  ASSERT_FALSE(page.empty()) << "no finish page";
  Click(page, 358, 335);
  EXPECT_EQ(WaitForExit(), 0);
  flock(lock, LOCK_UN);
  close(lock);

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Are you sure you want to cancel?"), std::string::npos) << boxes[0];
  EXPECT_EQ(Machine(machine_), before);
  for (const auto& name : TempEntries()) EXPECT_EQ(name.find("{7A1C0E52"), std::string::npos) << name;
}

// Through the wizard with the optional "Documentation" unchecked on the
// components page: the program, its INI file and shortcuts are installed,
// the readme (the command the script no longer reaches) is not.
TEST_F(WizardE2E, InstallWithoutTheOptionalComponent) {
  if (!Prepare()) return;
  std::string page = ToComponentsPage();
  ASSERT_FALSE(page.empty());
  // The icon of "Documentation" opens its menu: "Entire feature will be
  // unavailable".
  Click(page, 55, 116);
  Click(page, 181, 170);
  Click(page, 358, 335);
  // Progress, then the finish page once the product is installed.
  const fs::path program = machine_ / "drive_c/Program Files (x86)/Ferrix/Wattline/wattline";
  for (int i = 0; i < 300 && !fs::exists(program); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(program));
  int status = -1;
  for (int tries = 0; tries < 10 && status < 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::string finish = Page();
    if (!finish.empty()) Click(finish, 358, 335);
    status = WaitForExit(2000);
  }
  EXPECT_EQ(status, 0);
  const fs::path folder = program.parent_path();
  EXPECT_TRUE(fs::exists(folder / "wattline.ini"));
  EXPECT_FALSE(fs::exists(folder / "readme.txt"));
  EXPECT_TRUE(fs::exists(machine_ / "drive_c/Users/Public/Desktop/Wattline.desktop"));
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
