/*
 * Reads the primary screen through Qt when a real display platform runs. It gives the size in
 * device pixels, the depth and the rounded logical dots per inch, and nullopt in every other case.
 */
#include "engine/actions/host_screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace engine::actions {

std::optional<HostScreen> HostDisplay() {
  // Null for a core-only application, as in console runs.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return std::nullopt;
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal" || platform.isEmpty()) return std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect g = screen->geometry();
  const qreal ratio = screen->devicePixelRatio();
  HostScreen s;
  // For example, a 1280x800 geometry at ratio 2 gives 2560x1600.
  s.width = static_cast<int>(g.width() * ratio);
  s.height = static_cast<int>(g.height() * ratio);
  s.depth = screen->depth();
  s.pixelsPerInch = static_cast<int>(screen->logicalDotsPerInchX() + 0.5);
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace engine::actions
