// The retry dialogs of web media blocks as windows (Qt widgets):
//
//   "Retry Extraction?"  two choices (fresh copy checked, extract again),
//                        OK / Cancel; a timer (60 s) picks the first choice
//                        and closes it with OK when nobody answers.
//   "Retry Download?"    the proxy server, port, user and password, filled
//                        with the current settings; Yes / No.
//
// Both are centred on their owner: the active window, else the largest
// visible top-level window (the wizard page on show); without one, on the
// screen.
//
// The fetch of media blocks knows them only as MediaDialogs callbacks; a
// run without a user interface never reaches them.
#pragma once

#include "engine/media/media_family.h"

class QDialog;

namespace engine::media {

inline constexpr int kRetryExtractionTimeoutMs = 60000;

// The two dialogs as callbacks for SetMediaDialogs.  While
// SETUPENGINE_MSGBOX_LOG is set (tests of the real program) no window is
// shown: the callbacks are empty, and the fetch asks through the logged
// message boxes instead.
MediaDialogs WindowMediaDialogs();

// Installs the media family (InstallMedia) with these dialogs.
void InstallMediaWithDialogs(Interpreter& interpreter, Session& session);

// Test seams: the extraction dialog's timer, and a function called with
// each dialog once it is built and about to run (to drive or grab it).
void SetRetryExtractionTimeoutMs(int ms);
void SetDialogObserver(std::function<void(QDialog*)> observer);

}  // namespace engine::media
