#include "door_kit/session/capture_file.h"

#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/session/node_files.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/status_line.h"
#include "pc/dos_files.h"
#include "pc/file_diagnosis.h"
#include "pc/host_log.h"
#include "pc/host_status.h"

namespace session {
namespace {

std::string captureName() { return captureFileName(numberText(door().nodeNumber)); }

std::string capturePath() { return door().config.capturePath + "\\" + captureName(); }

// The cause in the host's log, `outcome` after it, and a failed capture
// for the host's end.
void reportFailure(const pc::FileFailure& failure, std::string_view outcome) {
    pc::noteCaptureFailed();
    pc::hostLog(pc::explainFileFailure(failure) + "; " + std::string(outcome));
}

// The sysop's notice on the status line, with the flag as it is now.
void showNotice(std::string_view notice) {
    sysop::showStatusNotice("\xFE " + std::string(notice));
    if (door().user.statusLineOn) sysop::drawStatusLine(sysop::statusPart::flags);
}

}  // namespace

void openCaptureFile() { pc::appendText(door().captureFile, capturePath()); }

void startCapture() {
    auto& d = door();
    d.user.captureOn = 1;
    if (pc::FileFailure failure; !pc::appendText(d.captureFile, capturePath(), failure)) {
        d.user.captureOn = 0;
        reportFailure(failure, "the capture did not start, the call goes on");
        showNotice("Capture not started: " + captureName() + " cannot be opened (see the log)");
    }
}

void endCapture() {
    door().user.captureOn = 0;
    closeCaptureFile();
}

void closeCaptureFile() {
    if (pc::FileFailure failure; !pc::closeText(door().captureFile, failure)) {
        reportFailure(failure, "the capture's last bytes may be lost");
        showNotice("Capture stopped: " + captureName() + " cannot be written (see the log)");
    }
}

void captureText(std::string_view text) {
    auto& d = door();
    if (!d.user.captureOn) return;
    if (pc::FileFailure failure; !pc::writeText(d.captureFile, text, failure)) {
        d.user.captureOn = 0;
        pc::FileFailure ignored;
        pc::closeText(d.captureFile, ignored);
        reportFailure(failure, "the capture stopped, the call goes on");
        showNotice("Capture stopped: " + captureName() + " cannot be written (see the log)");
    }
}

}  // namespace session
