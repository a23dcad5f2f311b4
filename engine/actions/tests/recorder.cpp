// A program that records how it was started: into "<its own path>.record"
// it writes its process id, working folder, arguments and environment, one
// per line ("pid=", "cwd=", "arg=", "env="; line breaks as \n).  Then it
// does what "<its own path>.do" says: "exit N", "signal N", "sleep S",
// "fullexit N" (the engine's line for N on standard error, exit N & 255),
// "wrongline N" (that line, but exit 5), "spew N" (N bytes on standard
// error, then the line for 3010)
// (seconds, fractions allowed) then exit 0; nothing: exit 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 99;
  const std::string exe(self, static_cast<std::size_t>(n));
  char cwd[4096];
  std::ostringstream rec;
  rec << "pid=" << getpid() << "\n";
  rec << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  for (int i = 1; i < argc; ++i) rec << "arg=" << OneLine(argv[i]) << "\n";
  for (char** e = environ; *e; ++e) rec << "env=" << OneLine(*e) << "\n";
  {
    std::ofstream out(exe + ".record.tmp", std::ios::trunc);
    out << rec.str();
  }
  std::rename((exe + ".record.tmp").c_str(), (exe + ".record").c_str());

  std::ifstream todo(exe + ".do");
  std::string what;
  double value = 0;
  if (todo >> what >> value) {
    if (what == "exit") return static_cast<int>(value);
    if (what == "spew") {  // megabytes on standard error, then the engine's line for 3010
      std::string block(65536, 'x');
      for (double done = 0; done < value; done += static_cast<double>(block.size()))
        if (std::fwrite(block.data(), 1, block.size(), stderr) != block.size()) return 98;
      std::fprintf(stderr, "\nsetupengine: exit code 3010\n");
      return 3010 & 0xFF;
    }
    if (what == "fullexit" || what == "wrongline") {  // as the engine ends with a code above 255
      std::fprintf(stderr, "some output\nsetupengine: exit code %d\n", static_cast<int>(value));
      return what == "fullexit" ? static_cast<int>(value) & 0xFF : 5;
    }
    if (what == "signal") raise(static_cast<int>(value));
    if (what == "sleep") std::this_thread::sleep_for(std::chrono::duration<double>(value));
  }
  return 0;
}
