// The host's screen, when the engine shows windows on a real display: the
// truth for the screen checks then.  Without a display (no application
// object, or the offscreen and minimal platforms of tests and silent runs)
// the machine profile's screen stands.
#pragma once

#include <optional>

namespace engine::actions {

struct HostScreen {
  int width = 0, height = 0, depth = 0, pixelsPerInch = 0;
};

std::optional<HostScreen> HostDisplay();

}  // namespace engine::actions
