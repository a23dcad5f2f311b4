// Message boxes: hook, log file, or a real QMessageBox (see message_box.h).
#include "platform/machine/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/text.h"

namespace machine {
namespace {

// Guards gHook and the answer state below. ShowMessageBox holds it while it logs a box and picks
// its answer, so concurrent boxes take answers in turn.
std::mutex gMutex;
MessageBoxHook gHook;

// Answers of SETUPENGINE_MSGBOX_ANSWERS, handed out in turn.  A changed
// variable starts the list again.
std::string gAnswersText;
std::vector<int> gAnswers;
std::size_t gNextAnswer = 0;

// Rereads the variable on each call and rebuilds the list, back at its first answer, whenever the
// text has changed. Items that fail to parse are dropped: "6,x,7" gives 6, then 7, then the
// default button of each later box's flags. Called with gMutex held.
int NextLoggedAnswer(unsigned flags) {
  const char* env = std::getenv("SETUPENGINE_MSGBOX_ANSWERS");
  std::string text = env ? env : "";
  if (text != gAnswersText) {
    gAnswersText = text;
    gAnswers.clear();
    gNextAnswer = 0;
    for (const std::string& item : base::Split(text, ','))
      if (auto v = base::ParseInt(item)) gAnswers.push_back(static_cast<int>(*v));
  }
  if (gNextAnswer < gAnswers.size()) return gAnswers[gNextAnswer++];
  return DefaultMessageBoxResult(flags);
}

// CR LF, a lone CR and a lone LF each become backslash n, so "a\r\nb\rc" is logged as a\nb\nc on
// one line.
std::string OneLine(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      r += "\\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      r += "\\n";
    } else {
      r += s[i];
    }
  }
  return r;
}

// Opens the file in append mode for each line; returns false when opening, writing or closing
// fails.
bool AppendLine(const char* path, const std::string& line) {
  FILE* f = std::fopen(path, "ab");
  if (!f) return false;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && ok;
}

// Returns null when a non-widget application already exists, since a second one cannot be made.
// argc and argv are static because QApplication keeps references to them.
QApplication* EnsureApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (QCoreApplication::instance()) return nullptr;  // a non-widget application owns the process
  static int argc = 1;
  static char name[] = "setupengine";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
  return app;
}

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

int ShowQtBox(std::string_view caption, std::string_view text, unsigned flags, void* owner) {
  if (!EnsureApplication()) return DefaultMessageBoxResult(flags);
  QMessageBox box(static_cast<QWidget*>(owner));
  box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<int>(caption.size())));
  const std::string shown = ShownMessageText(text);
  box.setText(QString::fromUtf8(shown.data(), static_cast<int>(shown.size())));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  std::map<QAbstractButton*, int> ids;
  const int def = DefaultMessageBoxResult(flags);
  bool hasCancel = false;
  for (int id : MessageBoxButtons(flags)) {
    QPushButton* b = box.addButton(QtButton(id));
    ids[b] = id;
    if (id == def) box.setDefaultButton(b);
    if (id == IDCANCEL) {
      box.setEscapeButton(b);
      hasCancel = true;
    }
  }
  // With one button and no Cancel, as in MB_OK, Escape closes the box through that button.
  if (!hasCancel && ids.size() == 1) box.setEscapeButton(ids.begin()->first);
  box.exec();
  auto it = ids.find(box.clickedButton());
  if (it != ids.end()) return it->second;
  // No known button was clicked, for instance because the window was closed another way: the
  // answer is Cancel when the box has one, else the default button.
  return hasCancel ? IDCANCEL : def;
}

}  // namespace

// Stops at the newline that would begin line kMaxShownLines + 1: for lines of nine bytes plus a
// newline, end becomes 399, the 40th newline. Text within both limits is returned whole.
std::string ShownMessageText(std::string_view text) {
  std::size_t end = std::min(text.size(), kMaxShownBytes);
  int lines = 1;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\n' && ++lines > kMaxShownLines) {
      end = i;
      break;
    }
  if (end == text.size()) return std::string(text);
  // Back to the start of a UTF-8 character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  out += "\n\n[Text cut: " + std::to_string(end) + " of " + std::to_string(text.size()) + " bytes shown.]";
  return out;
}

std::vector<int> MessageBoxButtons(unsigned flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// The index sits in bits 8-11. MB_YESNO | MB_DEFBUTTON2 is 0x104, giving index 1 and IDNO.
// MB_DEFBUTTON3 on MB_OK names a third button the box lacks, so the result is IDOK.
int DefaultMessageBoxResult(unsigned flags) {
  std::vector<int> buttons = MessageBoxButtons(flags);
  std::size_t n = (flags >> 8) & 0xF;
  return n < buttons.size() ? buttons[n] : buttons[0];
}

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHook = std::move(hook);
}

// The hook is copied and then called with the lock released, so it may show another box or replace
// itself without deadlock; the Qt window is also shown unlocked.
int ShowMessageBox(std::string_view caption, std::string_view text, unsigned flags, void* owner) {
  {
    std::unique_lock<std::mutex> lock(gMutex);
    if (gHook) {
      MessageBoxHook hook = gHook;
      lock.unlock();
      return hook(caption, text, flags);
    }
    if (const char* log = std::getenv("SETUPENGINE_MSGBOX_LOG"); log && *log) {
      AppendLine(log, OneLine(caption) + "|" + OneLine(text) + "|" + std::to_string(flags) + "\n");
      return NextLoggedAnswer(flags);
    }
  }
  return ShowQtBox(caption, text, flags, owner);
}

}  // namespace machine
