// On a real display the host's screen is the truth for the screen checks:
// an X server of 1280x1024 at 24 bits answers them although the machine
// profile says 800x600 at 32 bits.
#include <QGuiApplication>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "engine/actions/tests/script_fixture.h"

using namespace actions_test;
using engine::actions::SystemSetting;

namespace {

class DisplayTest : public ScriptFixture {};

TEST_F(DisplayTest, HostScreenAnswersTheScreenChecks) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: the server would reset when its last client leaves (each
    // xdotool call), refusing whoever connects in that moment.
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (number.empty()) {
    waitpid(xvfb, nullptr, 0);
    GTEST_SKIP() << "Xvfb did not start";
  }
  const std::string display = ":" + number;
  PlayProfile([](machine::Profile& p) {
    p.screenWidth = 800;
    p.screenHeight = 600;
    p.colorDepth = 32;
  });
  // The profile, before there is an application.
  EXPECT_EQ(SystemSetting(9, "Win32"), "FALSE");
  EXPECT_EQ(SystemSetting(16, "Win32"), "TRUE");
  {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    EXPECT_EQ(SystemSetting(9, "Win32"), "TRUE");   // 1024x768
    EXPECT_EQ(SystemSetting(10, "Win32"), "TRUE");  // 1280x1024
    EXPECT_EQ(SystemSetting(11, "Win32"), "FALSE");
    EXPECT_EQ(SystemSetting(15, "Win32"), "TRUE");  // 24 bits
    EXPECT_EQ(SystemSetting(16, "Win32"), "FALSE");
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}

}  // namespace
