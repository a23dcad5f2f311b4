/*
 * Keeps one status text, clears it by a timer, and appends time-stamped lines to a log file. Show
 * replaces the text and arms the clear timer, Clear empties it, and both report the new text
 * through OnChange. Log reports a failed write through Show and standard error.
 */
#include "monitor/ui/status_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/datetime.h"
#include "platform/base/files.h"

namespace kv90::app {

std::string LogLine(const std::string& text) {
  const base::TDateTime now = base::Now();
  return "[" + base::DateToStr(now) + "  " + base::TimeToStr(now) + "] : " + text;
}

TStatusLog::TStatusLog(const TLanguage& lang, comm::TimerFactory timers) : lang_(lang) {
  if (!timers) timers = comm::MakeQtTimer;
  clear_ = timers([this] { Clear(); });
  clear_->SetEnabled(false);
}

void TStatusLog::Show(const std::string& text, int durationMs) {
  text_ = text;
  clear_->SetEnabled(false);
  if (durationMs >= 0) {
    // A duration of 2000 ms or less becomes 4000, so 1500 gives 4000 while 3000 stays 3000. A
    // negative duration leaves the text in place until the next Show or Clear.
    clear_->SetInterval(durationMs > 2000 ? durationMs : 4000);
    clear_->SetEnabled(true);
  }
  if (OnChange) OnChange(text_);
}

void TStatusLog::Clear() {
  clear_->SetEnabled(false);
  text_.clear();
  if (OnChange) OnChange(text_);
}

bool TStatusLog::Log(const std::string& text) {
  if (logFile_.empty()) return true;
  std::string dir = base::ExtractFileDir(logFile_);
  if (!dir.empty() && !base::DirectoryExists(dir)) base::ForceDirectories(dir);
  std::string line = LogLine(text) + "\r\n";
  std::FILE* f = std::fopen(logFile_.c_str(), "ab");
  bool ok = f != nullptr;
  // errno is read here, before any later call can change it.
  int err = errno;
  if (f) {
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    if (!ok) err = errno;
    // A close failure counts only when the write succeeded, so the write's own errno is kept.
    if (std::fclose(f) != 0 && ok) { ok = false; err = errno; }
  }
  if (!ok) {
    Show(lang_.Format(Msg::ErrorOnWriteLogWith, {std::strerror(err)}), -1);
    // A full disk or a read-only folder keeps the line out of the log: it
    // goes to standard error instead, so that it is not lost.
    std::fprintf(stderr, "Kv90Sw: cannot write %s (%s): %s", logFile_.c_str(), std::strerror(err), line.c_str());
    if (line.size() < 2 || line[line.size() - 1] != '\n') std::fputc('\n', stderr);
  }
  return ok;
}

}  // namespace kv90::app
