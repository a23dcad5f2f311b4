// The retry dialogs as windows, offscreen: their defaults, their timer,
// their answers, and a look at them.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/media/media_dialogs.h"

namespace media = engine::media;

namespace {

class MediaDialogsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    media::SetDialogObserver({});
    media::SetRetryExtractionTimeoutMs(media::kRetryExtractionTimeoutMs);
  }
  // Runs `act` on the dialog once its loop runs.
  void Drive(std::function<void(QDialog*)> act) {
    media::SetDialogObserver([act](QDialog* d) { QTimer::singleShot(0, d, [d, act] { act(d); }); });
  }
};

TEST_F(MediaDialogsTest, RetryExtractionTakesTheFreshCopyWhenItsTimerFires) {
  media::SetRetryExtractionTimeoutMs(150);
  media::DialogAnswer a;
  ASSERT_TRUE(media::WindowMediaDialogs().retryExtraction);
  EXPECT_EQ(media::WindowMediaDialogs().retryExtraction(&a), media::ExtractionRetry::kFreshCopy);
  EXPECT_TRUE(a.timedOut);
}

TEST_F(MediaDialogsTest, RetryExtractionAnswers) {
  struct Case {
    const char* what;
    const char* radio;  // checked before the button
    bool ok;
    media::ExtractionRetry want;
  };
  const Case cases[] = {
      {"OK as shown", nullptr, true, media::ExtractionRetry::kFreshCopy},
      {"extract again", "ExtractAgain", true, media::ExtractionRetry::kExtractAgain},
      {"cancel", "ExtractAgain", false, media::ExtractionRetry::kCancel},
  };
  for (const Case& c : cases) {
    bool freshCheckedAtFirst = false;
    Drive([&](QDialog* d) {
      freshCheckedAtFirst = d->findChild<QRadioButton*>("FreshCopy")->isChecked();
      if (!c.radio) d->grab().save(QString::fromStdString(std::string(::testing::TempDir()) + "retry_extraction.png"));
      if (c.radio) d->findChild<QRadioButton*>(c.radio)->setChecked(true);
      if (c.ok) d->accept(); else d->reject();
    });
    media::DialogAnswer a;
    EXPECT_EQ(media::WindowMediaDialogs().retryExtraction(&a), c.want) << c.what;
    EXPECT_FALSE(a.timedOut) << c.what;
    EXPECT_TRUE(freshCheckedAtFirst) << c.what;
  }
}

TEST_F(MediaDialogsTest, RetryDownloadShowsAndTakesTheProxySettings) {
  std::string shown;
  Drive([&](QDialog* d) {
    shown = d->windowTitle().toStdString() + "|" + d->findChild<QLineEdit*>("ProxyServer")->text().toStdString() + "|" +
            d->findChild<QLineEdit*>("ProxyPort")->text().toStdString();
    d->grab().save(QString::fromStdString(std::string(::testing::TempDir()) + "retry_download.png"));
    d->findChild<QLineEdit*>("ProxyServer")->setText("proxy.example");
    d->findChild<QLineEdit*>("ProxyPort")->setText("3128");
    d->findChild<QLineEdit*>("ProxyUser")->setText("ann");
    d->findChild<QLineEdit*>("ProxyPassword")->setText("pw");
    d->findChild<QPushButton*>("Yes")->click();
  });
  media::ProxySettings p{"old.example", "8080", "", ""};
  EXPECT_TRUE(media::WindowMediaDialogs().retryDownload(p));
  EXPECT_EQ(shown, "Retry Download?|old.example|8080");
  EXPECT_EQ(p.server, "proxy.example");
  EXPECT_EQ(p.port, "3128");
  EXPECT_EQ(p.user, "ann");
  EXPECT_EQ(p.password, "pw");

  Drive([](QDialog* d) {
    d->findChild<QLineEdit*>("ProxyServer")->setText("ignored");
    d->findChild<QPushButton*>("No")->click();
  });
  EXPECT_FALSE(media::WindowMediaDialogs().retryDownload(p));
  EXPECT_EQ(p.server, "proxy.example");  // No keeps the settings
}

TEST_F(MediaDialogsTest, NoWindowsWhileBoxesAreLogged) {
  setenv("SETUPENGINE_MSGBOX_LOG", "/dev/null", 1);
  EXPECT_FALSE(media::WindowMediaDialogs().retryExtraction);
  EXPECT_FALSE(media::WindowMediaDialogs().retryDownload);
  unsetenv("SETUPENGINE_MSGBOX_LOG");
}

}  // namespace
