/*
 * Collects this process's top-level Qt widgets, the active window first and then the rest without
 * repeats. Over at most ten rounds it picks the first visible one not picked before whose class
 * name and title contain the given parts, and posts a close request to it. It returns how many
 * widgets were picked.
 */
#include "engine/actions/windows_close.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace engine::actions {

int CloseMatchingWindows(const std::string& titlePart, const std::string& classPart) {
  if (titlePart.empty() && classPart.empty()) return 0;
  // Without a QApplication there are no widgets to search, so nothing is asked.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  std::vector<QWidget*> windows;
  if (QWidget* active = QApplication::activeWindow()) windows.push_back(active);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
  const QString title = QString::fromStdString(titlePart), cls = QString::fromStdString(classPart);
  std::vector<QWidget*> asked;
  for (int round = 0; round < 10; ++round) {
    QWidget* match = nullptr;
    for (QWidget* w : windows) {
      if (!w->isVisible() || std::find(asked.begin(), asked.end(), w) != asked.end()) continue;
      if (!cls.isEmpty() && !QString::fromLatin1(w->metaObject()->className()).contains(cls)) continue;
      if (!title.isEmpty() && !w->windowTitle().contains(title)) continue;
      match = w;
      break;
    }
    if (!match) break;
    asked.push_back(match);
    // The close runs later on the event loop, and the guarded pointer makes it do nothing if the
    // widget was destroyed in between.
    QPointer<QWidget> target(match);
    QMetaObject::invokeMethod(
        match, [target] { if (target) target->close(); }, Qt::QueuedConnection);
  }
  // A counted window may still be open: its close is only queued and can be refused.
  return static_cast<int>(asked.size());
}

}  // namespace engine::actions
