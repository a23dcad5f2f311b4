/*
 * Checks the message box routine from several sides: the table that picks the answer a box gives
 * by default, a hook that answers in place of any window, a log file with scripted answers taken
 * from environment variables, a real QMessageBox that a zero-delay timer reads and clicks once it
 * is up, and the cutting of oversized texts before display. The log and answer variables change
 * which path ShowMessageBox takes, so each test sets or clears them before calling it.
 */
#include "platform/machine/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "platform/machine/tests/test_util.h"

namespace machine {
namespace {

using machine_test::ReadText;
using machine_test::ScopedEnv;
using machine_test::TempDir;

// Each case pairs a button set, with or without a default-button flag, with the answer given when
// the user just accepts; a default-button flag past the last button, as in the MB_OK case too,
// falls back to the first button.
TEST(MessageBox, DefaultButtonTable) {
  struct { unsigned flags; int result; } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_OK | MB_DEFBUTTON2, IDOK},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultMessageBoxResult(c.flags), c.result) << c.flags;
}

TEST(MessageBox, HookAnswersWithoutAWindow) {
  std::string seen;
  // The hook receives caption, text and flags, and its return value becomes ShowMessageBox's
  // result with no window shown.
  SetMessageBoxHook([&](std::string_view cap, std::string_view text, unsigned flags) {
    seen = std::string(cap) + "/" + std::string(text) + "/" + std::to_string(flags);
    return IDNO;
  });
  EXPECT_EQ(ShowMessageBox("Setup", "Continue?", MB_YESNO | MB_ICONQUESTION), IDNO);
  // The flags arrive as one combined number, written here in decimal.
  EXPECT_EQ(seen, "Setup/Continue?/36");
  // Left installed, the hook would answer every later box in this process with IDNO.
  SetMessageBoxHook(nullptr);
}

TEST(MessageBox, LogFileAndAnswers) {
  TempDir dir;
  std::string log = dir / "boxes.log";
  ScopedEnv l("SETUPENGINE_MSGBOX_LOG", log.c_str());
  {
    // The answers are used one per box, in order: 7 and 2 are the values of IDNO and IDCANCEL.
    ScopedEnv a("SETUPENGINE_MSGBOX_ANSWERS", "7,2");
    EXPECT_EQ(ShowMessageBox("A", "line1\r\nline2\nline3", MB_YESNO), IDNO);
    EXPECT_EQ(ShowMessageBox("B", "x", MB_OKCANCEL), IDCANCEL);
    // With no answer left, box C gets its default: MB_DEFBUTTON2 picks No from Yes, No, Cancel.
    EXPECT_EQ(ShowMessageBox("C", "y", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);  // answers used up
  }
  EXPECT_EQ(ShowMessageBox("D", "z", MB_OK | MB_ICONERROR), IDOK);
  // One log line per box, as caption|text|flags; both CR LF and LF in the text become a literal
  // backslash-n, so the three lines of box A stay on one log line.
  EXPECT_EQ(ReadText(log), "A|line1\\nline2\\nline3|4\nB|x|1\nC|y|259\nD|z|16\n");
}

// A real box on the offscreen platform: the default button is Enter's,
// the clicked button is the result.
TEST(MessageBox, RealQtBox) {
  // With only the log variable set, box D above answered without a window, so the variable is
  // removed here to reach a real box.
  ScopedEnv l("SETUPENGINE_MSGBOX_LOG", nullptr);
  struct { unsigned flags; const char* click; int result; } cases[] = {
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, nullptr, IDNO},  // Enter: the default
      {MB_ABORTRETRYIGNORE, "Retry", IDRETRY},
      {MB_OKCANCEL, "Cancel", IDCANCEL},
  };
  for (const auto& c : cases) {
    std::string title, text;
    bool hadIcon = false;
    // The zero timer fires inside the box's modal loop, where the box is the active modal widget;
    // unless the lambda clicks a button, ShowMessageBox would not return.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle().toStdString();
      text = box->text().toStdString();
      hadIcon = box->icon() != QMessageBox::NoIcon;
      if (!c.click) {
        box->defaultButton()->click();
        return;
      }
      // Mnemonic ampersands are removed first, so a label such as "&Retry" matches "Retry".
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == c.click) b->click();
    });
    EXPECT_EQ(ShowMessageBox("Caption", "Text ü", c.flags), c.result) << c.flags;
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(text, "Text ü");
    // An icon is expected exactly when the flags have a bit under mask 0xF0; of the three cases
    // only the first, with MB_ICONQUESTION, has one.
    EXPECT_EQ(hadIcon, (c.flags & 0xF0) != 0);
  }
}

// A box asked to show megabytes shows a sane part and says it was cut.
TEST(MessageBox, EnormousTextsAreCut) {
  const std::string big(16u << 20, 'x');
  std::string manyLines;
  for (int i = 0; i < 1000; ++i) manyLines += "line " + std::to_string(i) + "\r\n";
  std::string umlauts;
  // 3000 two-byte characters make 6000 bytes, so a cut counted in bytes can fall between the two
  // bytes of one character.
  for (int i = 0; i < 3000; ++i) umlauts += "\xc3\xbc";  // ü, two bytes each
  struct Case { const char* name; const std::string& text; std::size_t maxBytes; };
  const std::string plain = "A short text\nof two lines";
  // The short text may not grow at all; for the long ones the 80 bytes above kMaxShownBytes leave
  // room for the note that reports the cut.
  const Case cases[] = {
      {"short", plain, plain.size()},
      {"16 MiB", big, kMaxShownBytes + 80},
      {"1000 lines", manyLines, kMaxShownBytes + 80},
      {"two-byte characters", umlauts, kMaxShownBytes + 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = ShownMessageText(c.text);
    EXPECT_LE(shown.size(), c.maxBytes);
    // Equal sizes mean nothing was cut, and then the text must come back byte for byte.
    if (c.text.size() == shown.size()) {
      EXPECT_EQ(shown, c.text);
      continue;
    }
    EXPECT_NE(shown.find("[Text cut: "), std::string::npos);
    // The note names the full size, e.g. " of 16777216 bytes shown.]" for the 16 MiB text.
    EXPECT_NE(shown.find(" of " + std::to_string(c.text.size()) + " bytes shown.]"), std::string::npos);
    EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), kMaxShownLines + 2);
    // A QString round trip replaces a broken UTF-8 sequence, so an unchanged result shows that the
    // cut fell between characters.
    EXPECT_TRUE(QString::fromUtf8(shown.data(), static_cast<int>(shown.size())).toUtf8().toStdString() == shown)
        << "cut inside a character";
  }

  // The real box: the 16 MiB text arrives cut, and the box answers.
  ScopedEnv l("SETUPENGINE_MSGBOX_LOG", nullptr);
  std::string text;
  // Same timer technique: reading the text from the box itself shows that ShowMessageBox hands the
  // cut version to the window.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    text = box->text().toStdString();
    box->defaultButton()->click();
  });
  EXPECT_EQ(ShowMessageBox("Caption", big, MB_OK), IDOK);
  EXPECT_LE(text.size(), kMaxShownBytes + 80);
  EXPECT_NE(text.find("[Text cut: "), std::string::npos);
}

}  // namespace
}  // namespace machine
