#include "door_kit/session/door_startup.h"

#include <string>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/node_files.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/sysop/status_line.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/host_status.h"
#include "pc/interrupts.h"
#include "pc/program_end.h"
#include "serial/port_operations.h"
#include "serial/serial_driver.h"
#include "serial/tick_timer.h"

namespace session {

const char* const bannerLine = "ZAL Door Kit v1.0 BETA - door kit for multi-node BBS hosts, one door a node";

namespace {

const std::string ruleLine(75, '-');

std::string nodeText() { return numberText(door().nodeNumber); }

// Usable only once the node number and the config are in the session.
std::string callerRecordPath() { return door().config.doorFilesPath + "\\" + callerRecordName(nodeText()); }

// Needs portResult set by the caller. It ends the program, so code after a failed open does not
// run.
[[noreturn]] void portFailure() {
    std::string message = "\xFE Failed to open port: " + numberText(door().portResult);
    pc::noteLocalMessage(message);
    pc::noteDoorEnd(pc::DoorEnd::startupFailure);
    console::write(message);
    console::writeLineEnd();
    pc::endProgram(exitStartupFailure);
}

// Shutdown's drain: a slow line empties a full ring only in many times the
// 100 ticks, so the 100 ticks are the wait without progress. It ends when
// the ring is empty, the carrier is gone, the abort check fires, or no byte
// has left for 100 ticks; the last two are reported as the driver's drain
// wait reports them.
void drainForShutdown(serial::PortHandle h) {
    constexpr std::int32_t stallTicks = 100;
    // Cleared so that an error left by an earlier call is not reported as the drain's.
    serial::comResult = 0;
    serial::TickTimer t;
    serial::timerStart(t, stallTicks);
    auto queued = h->txCount;
    while (h->txCount != 0 && serial::carrierDetect(h)) {
        // Any change in the count is progress and restarts the 100 ticks, so a slow line may take
        // far longer in total.
        if (h->txCount != queued) {
            queued = h->txCount;
            serial::timerStart(t, stallTicks);
        }
        if (serial::drainShouldStop(h, t)) {
            serial::portOps.reportPortError(h, serial::reported(serial::comResult));
            return;
        }
    }
}

// The port's waits end once the caller has hung up: nobody is left to take
// what they wait to send.
bool callerGone() { return !serial::carrierDetect(door().portHandle); }

void openPortForCaller() {
    auto& d = door();
    d.portHandle = nullptr;
    // The config counts ports from 1, the driver from 0: port 1 is index 0.
    d.portIndex = static_cast<std::uint8_t>(d.config.comPort - 1);
    pc::notePortWanted(d.config.comPort);
    auto base = static_cast<std::uint16_t>(textNumber(d.config.portBaseText.view()));
    auto vector = static_cast<std::uint8_t>(textNumber(d.config.portVectorText.view()));
    // Must come before the open, which is given only the index and no address or interrupt.
    serial::portOps.setComDefaults(d.portIndex, base, d.config.portIrq, vector);
    serial::portOps.openPort(d.portHandle, d.portIndex, 2148, 4096);
    d.portResult = serial::comResult;
    if (d.portResult != 0) portFailure();
    // Cleared before reopenPort closes this handle, since they are options that matter at the
    // close.
    serial::clearPortOptions(d.portHandle, serial::optRestoreUart | serial::optDropLinesOnClose);
    serial::setDtr(d.portHandle, true);
    serial::setRts(d.portHandle, true);
    // Closes the port just opened, opens it again with other buffer sizes and sets the caller's
    // line parameters.
    reopenPort();
}

}  // namespace

namespace {

// The banner, the rule and the message in a cleared window, for the local
// screen only.
void showStartMessage(std::string_view message) {
    pc::noteLocalMessage(message);
    pc::noteDoorEnd(pc::DoorEnd::startupFailure);
    console::clrscr();
    console::write(bannerLine);
    console::writeLineEnd();
    console::write(ruleLine);
    console::writeLineEnd();
    console::write(message);
    console::writeLineEnd();
}

}  // namespace

// doorStartup relies on this not returning: its checks have no other way out. It skips
// doorShutdown, as the config and record may not be loaded yet.
void fatalStartError(const Text& message) {
    showStartMessage(message.view());
    pc::endProgram(exitStartupFailure);
}

namespace {

// A host hang-up ends the door as a lost carrier does; terminate and
// interrupt as the sysop's exit key does. A door already shutting down
// finishes as it is.
void hostBreak() {
    auto& d = door();
    // Without this a signal during shutdown would save the record and close the port a second
    // time.
    if (d.shutdownStarted) return;
    // Set before doorShutdown, which writes the field out with the record.
    if (pc::hostSignal() == pc::HostSignal::hangUp) d.user.carrierLost = 1;
    doorShutdown();
    pc::endProgram(0);
}

}  // namespace

// The console comes first because startup errors are written to it and doorStartup reads its
// window; the serial driver must be ready before a port is opened.
void doorStart() {
    console::init();
    sysop::videoInit();
    serial::initSerialDriver();
    doorKitInit();
}

void doorFinish() {
    pc::noteDoorEnd(pc::DoorEnd::normal);
    doorShutdown();
    pc::endProgram(0);
}

// Unlike fatalStartError this runs doorShutdown, so it is for a door that has finished starting:
// the caller's record is saved and the line closed.
void doorFileMissing(std::string_view name) {
    pc::noteDoorEnd(pc::DoorEnd::fileMissing);
    showStartMessage("\xFE File Not Found: " + std::string(name));
    doorShutdown();
    pc::endProgram(exitFileMissing);
}

void doorKitInit() {
    door().sessionStartTick = session::sessionTicks();
    doorStartup();
    pc::setVector(pc::breakVector, hostBreak);
}

void doorStartup() {
    auto& d = door();
    if (pc::paramCount() < 1) fatalStartError("Usage  : DOORNAME <Node Number>");

    auto node = textNumber(CountedString<80>(pc::paramStr(1)).view());
    if (d.convError != 0 || node < 1 || node > 255) fatalStartError("\xFE Invalid Node Number!");
    d.nodeNumber = static_cast<std::uint8_t>(node);
    pc::noteNode(d.nodeNumber);

    d.bbsPath = pc::environmentValue("SYSTEM");
    if (!d.bbsPath.empty() && d.bbsPath.back() != '\\') d.bbsPath.push_back('\\');
    if (d.bbsPath.empty())
        fatalStartError(
            "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
            "\xFE Example: SET SYSTEM=C:\\BBS\\");

    auto configName = d.bbsPath.str() + configFileName(nodeText());
    if (!fileExists(configName))
        fatalStartError("\xFE File Not Found: " + upperText(d.bbsPath.view()) + configFileName(nodeText()));
    std::array<std::uint8_t, configRecordSize> configBytes{};
    pc::readRecord(configName, pc::openDenyNone, configBytes.data(), configBytes.size());
    d.config = decodeConfig(configBytes.data());

    if (!fileExists(callerRecordPath()))
        fatalStartError("\xFE File Not Found: " + upperText(d.config.doorFilesPath) + "\\" + callerRecordName(nodeText()));
    std::array<std::uint8_t, userRecordSize> userBytes{};
    pc::readRecord(callerRecordPath(), pc::openReadWrite, userBytes.data(), userBytes.size());
    d.user = decodeUser(userBytes.data());
    pc::noteCaller(d.user.callerHandle.view());

    if (d.user.captureOn) openCaptureFile();

    if (!d.user.localMode) openPortForCaller();

    d.termMode = d.user.terminalMode == CountedString<3>("ANS") ? "ANS" : "ASC";
    d.cursorX = static_cast<std::uint8_t>(console::wherex());
    d.cursorY = static_cast<std::uint8_t>(console::wherey());
    d.windowBottom = static_cast<std::uint8_t>(console::currentWindow().y2);
    console::window(1, d.user.statusLineOn ? 3 : 1, 80, d.windowBottom);
    d.statusTick = d.lastKeyTick = session::sessionTicks();
    d.warnedTwoMinutes = false;
    if (d.user.statusLineOn) {
        sysop::drawStatusLine(sysop::statusPart::blank);
        sysop::drawStatusLine(sysop::statusPart::all);
        console::gotoxy(d.cursorX, d.cursorY - 2);
    } else {
        console::gotoxy(d.cursorX, d.cursorY - 1);
        console::writeLineEnd();
    }
    pc::noteDoorStarted(d.user.localMode ? 0 : d.user.baudRate);
}

void reopenPort() {
    auto& d = door();
    if (d.user.localMode) return;
    if (d.portHandle) serial::portOps.closePort(d.portHandle);
    d.portIndex = static_cast<std::uint8_t>(d.config.comPort - 1);
    serial::portOps.openPort(d.portHandle, d.portIndex, 1000, 1000);
    d.portResult = serial::comResult;
    if (d.portResult != 0) portFailure();
    d.portHandle->abortCheck = callerGone;
    serial::portOps.setLineParams(d.portHandle, d.user.baudRate, 0, 8, 1);
    serial::clearPortOptions(d.portHandle, serial::optRestoreUart | serial::optDropLinesOnClose);
    serial::setDtr(d.portHandle, true);
    serial::setRts(d.portHandle, true);
}

void doorShutdown() {
    auto& d = door();
    d.shutdownStarted = true;
    // A caller who hung up while the door drew to the line without polling
    // ends the call as the next poll would have: carrier lost.
    if (!d.user.localMode && d.portHandle && !serial::carrierDetect(d.portHandle)) {
        d.user.carrierLost = 1;
        pc::noteDoorEnd(pc::DoorEnd::carrierLost);
    }
    // A capture that cannot be closed is a failed capture, never a lost
    // record: the write-back below always runs.
    if (d.user.captureOn) closeCaptureFile();
    d.user.timeLeft = timeLeftNow();
    auto bytes = encodeUser(d.user);
    pc::writeRecord(callerRecordPath(), bytes.data(), bytes.size());
    if (!d.user.localMode) {
        drainForShutdown(d.portHandle);
        serial::portOps.closePort(d.portHandle);
    }
}

}  // namespace session
