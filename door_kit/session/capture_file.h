// The capture of the session, KVCAP<node>.CAP in the node's capture folder:
// open while user.captureOn is set, it receives every byte sent to the
// caller. Once the call has begun the capture is something the door can do
// without: a capture that cannot be opened, written or closed stops (a
// notice on the status line, the cause in the host's log, a failed end for
// the host), capture goes off where it could not go on, and the call goes on.
#pragma once
#include <string_view>

namespace session {

// Start-up's open, before the call begins: appended to when the file is
// there, made when it is not; a failure is the run-time error report.
void openCaptureFile();
// Alt-Q: capture on, or off with the notice when the file cannot be opened.
void startCapture();
// Alt-Q again: capture off, the file closed.
void endCapture();
// Shutdown: the file closed, captureOn left as the record keeps it.
void closeCaptureFile();
// Appends `text` while capture is on; a failed write turns capture off.
void captureText(std::string_view text);

}  // namespace session
