// The loopback HTTP server (and its forwarding proxy) of media_server.py,
// started as a child process for one test fixture.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace media_test {

namespace fs = std::filesystem;

// One request as the server logged it: string fields of its JSON line.
using Request = std::map<std::string, std::string>;

class MediaServer {
 public:
  // root: the files served; log: where requests are written.
  bool Start(const fs::path& root, const fs::path& log) {
    log_ = log;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string script = std::string(MEDIA_TEST_DIR) + "/media_server.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execlp("python3", "python3", script.c_str(), root.c_str(), log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[128] = {0};
    const bool got = f && fgets(line, sizeof line, f) != nullptr;
    if (f) fclose(f);
    return got && std::sscanf(line, "PORT %d %d", &port_, &proxyPort_) == 2;
  }
  ~MediaServer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int port() const { return port_; }
  int proxyPort() const { return proxyPort_; }
  std::string Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }

  std::vector<Request> Requests() const {
    std::vector<Request> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(ParseLine(line));
    return out;
  }
  void ClearLog() const { std::ofstream(log_, std::ios::trunc); }

 private:
  // Reads "key": "value" pairs (and bare true/false) of a flat JSON line;
  // nested objects are skipped.
  static Request ParseLine(const std::string& s) {
    Request r;
    std::size_t i = 0;
    auto readString = [&](std::string& out) {
      ++i;  // opening quote
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i++];
      }
      ++i;
    };
    int depth = 0;
    while (i < s.size()) {
      if (s[i] == '{') { ++depth; ++i; continue; }
      if (s[i] == '}') { --depth; ++i; continue; }
      if (s[i] == '"' && depth == 1) {
        std::string key, value;
        readString(key);
        while (i < s.size() && (s[i] == ':' || s[i] == ' ')) ++i;
        if (i < s.size() && s[i] == '"') {
          readString(value);
        } else {
          while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != '{') value += s[i++];
        }
        r[key] = value;
        continue;
      }
      ++i;
    }
    return r;
  }

  fs::path log_;
  pid_t pid_ = -1;
  int port_ = 0, proxyPort_ = 0;
};

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ at every position, so a misplaced block shows.
inline std::string Pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace media_test
