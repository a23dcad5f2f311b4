// Closing the top-level windows this engine can see (its own Qt windows):
// "Terminate Program" on a machine whose other programs' windows are not
// windows of ours.
#pragma once

#include <string>

namespace engine::actions {

// Ten rounds: the first visible top-level window (in stacking order, the
// active window first) whose class name contains `classPart` (when not
// empty) and whose title contains `titlePart` (when not empty), both
// case-sensitive, that was not closed in an earlier round, is asked to close
// (posted, not waited for).  Both empty: nothing.  Returns how many windows
// were asked.
int CloseMatchingWindows(const std::string& titlePart, const std::string& classPart);

}  // namespace engine::actions
