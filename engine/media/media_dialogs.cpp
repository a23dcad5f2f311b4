// The retry dialogs as Qt widgets: see media_dialogs.h.
#include "engine/media/media_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace engine::media {
namespace {

std::atomic<int> g_timeoutMs{kRetryExtractionTimeoutMs};
std::mutex g_observerLock;
std::function<void(QDialog*)> g_observer;

bool EnsureApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) return false;
  static int argc = 1;
  static char name[] = "setupengine";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
  return app != nullptr;
}

void Observe(QDialog* d) {
  std::function<void(QDialog*)> o;
  {
    std::lock_guard<std::mutex> lock(g_observerLock);
    o = g_observer;
  }
  if (o) o(d);
}

// The window the dialogs belong to: the active window, else the largest
// visible top-level window (the wizard page on show); null when none is.
QWidget* OwnerWindow() {
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
  QWidget* owner = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog)) continue;
    const QSize s = w->frameGeometry().size(), best = owner ? owner->frameGeometry().size() : QSize();
    if (!owner || s.width() * s.height() > best.width() * best.height()) owner = w;
  }
  return owner;
}

// Centres the dialog on its owner, kept inside the owner's screen; without
// an owner the window system centres it on the screen.
void CentreOnOwner(QDialog& d) {
  QWidget* owner = d.parentWidget();
  if (!owner) return;
  d.adjustSize();
  // The dialog's frame is not known before it is shown: the owner's frame
  // margins stand in for it.
  const QSize margins = owner->frameGeometry().size() - owner->geometry().size();
  QRect r(QPoint(0, 0), d.size() + margins);
  r.moveCenter(owner->frameGeometry().center());
  if (const QScreen* screen = owner->screen()) {
    const QRect a = screen->availableGeometry();
    r.moveLeft(std::max(a.left(), std::min(r.left(), a.right() - r.width() + 1)));
    r.moveTop(std::max(a.top(), std::min(r.top(), a.bottom() - r.height() + 1)));
  }
  d.move(r.topLeft());
}

QLabel* Text(const char* s, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(s), parent);
  l->setWordWrap(true);
  return l;
}

ExtractionRetry AskExtraction(DialogAnswer* answer) {
  if (!EnsureApplication()) return ExtractionRetry::kCancel;
  QDialog d(OwnerWindow());
  d.setObjectName("RetryExtraction");
  d.setWindowTitle("Retry Extraction?");
  d.setMinimumWidth(420);
  auto* layout = new QVBoxLayout(&d);
  layout->addWidget(Text("Extraction of installation data downloaded from the web has failed. What would you like to do?", &d));
  auto* fresh = new QRadioButton("&Download a fresh copy of the installation data.", &d);
  fresh->setObjectName("FreshCopy");
  fresh->setChecked(true);
  auto* again = new QRadioButton("Try to &extract the existing download data again.", &d);
  again->setObjectName("ExtractAgain");
  layout->addWidget(fresh);
  layout->addWidget(again);
  layout->addWidget(Text("If you choose Cancel, setup will exit. Your existing download data will be preserved.", &d));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &d, [&] {
    timedOut = true;
    fresh->setChecked(true);
    d.accept();
  });
  timer.start(g_timeoutMs.load());
  CentreOnOwner(d);
  Observe(&d);
  const int r = d.exec();
  timer.stop();
  if (answer) answer->timedOut = timedOut;
  if (r != QDialog::Accepted) return ExtractionRetry::kCancel;
  return fresh->isChecked() ? ExtractionRetry::kFreshCopy : ExtractionRetry::kExtractAgain;
}

bool AskDownload(ProxySettings& proxy) {
  if (!EnsureApplication()) return false;
  QDialog d(OwnerWindow());
  d.setObjectName("RetryDownload");
  d.setWindowTitle("Retry Download?");
  d.setMinimumWidth(420);
  auto* layout = new QVBoxLayout(&d);
  layout->addWidget(Text("Downloading of installation data from the web has failed. Would you like to try again?", &d));
  auto* group = new QGroupBox(" Proxy Information (optional) ", &d);
  auto* form = new QFormLayout(group);
  auto edit = [&](const char* label, const char* name, const std::string& value) {
    auto* e = new QLineEdit(QString::fromStdString(value), group);
    e->setObjectName(name);
    auto* l = new QLabel(label, group);
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  QLineEdit* server = edit("Proxy &Server:", "ProxyServer", proxy.server);
  QLineEdit* port = edit("Proxy &Port:", "ProxyPort", proxy.port);
  QLineEdit* user = edit("Proxy &User:", "ProxyUser", proxy.user);
  QLineEdit* password = edit("Proxy Pass&word:", "ProxyPassword", proxy.password);
  password->setEchoMode(QLineEdit::Password);
  layout->addWidget(group);
  layout->addWidget(Text("If you choose No, setup will exit. However, you will be able to resume your download from "
                         "where it left off when you re-run setup.",
                         &d));
  auto* buttons = new QDialogButtonBox(&d);
  QPushButton* yes = buttons->addButton("&Yes", QDialogButtonBox::YesRole);
  QPushButton* no = buttons->addButton("&No", QDialogButtonBox::NoRole);
  yes->setObjectName("Yes");
  no->setObjectName("No");
  yes->setDefault(true);
  QObject::connect(yes, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(no, &QPushButton::clicked, &d, &QDialog::reject);
  layout->addWidget(buttons);
  CentreOnOwner(d);
  Observe(&d);
  if (d.exec() != QDialog::Accepted) return false;
  proxy.server = server->text().toStdString();
  proxy.port = port->text().toStdString();
  proxy.user = user->text().toStdString();
  proxy.password = password->text().toStdString();
  return true;
}

}  // namespace

MediaDialogs WindowMediaDialogs() {
  const char* log = std::getenv("SETUPENGINE_MSGBOX_LOG");
  if (log && *log) return {};
  return {&AskExtraction, &AskDownload};
}

void InstallMediaWithDialogs(Interpreter& interpreter, Session& session) {
  InstallMedia(interpreter, session);
  SetMediaDialogs(WindowMediaDialogs());
}

void SetRetryExtractionTimeoutMs(int ms) { g_timeoutMs = ms > 0 ? ms : kRetryExtractionTimeoutMs; }

void SetDialogObserver(std::function<void(QDialog*)> observer) {
  std::lock_guard<std::mutex> lock(g_observerLock);
  g_observer = std::move(observer);
}

}  // namespace engine::media
