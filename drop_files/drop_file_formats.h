// The text drop files that BBSes write for a door: DOOR32.SYS (11
// lines), DOOR.SYS (52 lines, or the short form of 31) and DORINFOn.DEF
// (12 or 13 lines). What each carries about the caller and the line, and the
// rewrite of the time left into a DOOR.SYS.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drop_files {

enum class DropFormat { door32, doorSys, dorinfo };
const char* formatName(DropFormat format);

// What the file says about the caller's line.
// DOOR32.SYS numbers them so: 0, 1, 2.
enum class CommKind { local = 0, serial = 1, telnet = 2 };

struct DropFileCaller {
    DropFormat format = DropFormat::door32;
    CommKind comm = CommKind::local;
    int handle = -1;   // DOOR32.SYS: the inherited descriptor of the line
    int comPort = 0;   // DOOR.SYS, DORINFO: COMn, 0 for a local session
    std::int32_t baudRate = 0;
    int node = 0;      // 0 when the file carries none (DORINFO)
    // Texts in code page 437; `conferences` is DOOR.SYS's list of the
    // conferences the caller may enter.
    std::string name, location, lastCall, conferences;
    std::uint8_t securityLevel = 0;
    std::int32_t timeLeft = 0;  // seconds
    bool ansi = false;
    bool sysopAvailable = false;
    std::int32_t callsTotal = 0, filesUploaded = 0, filesDownloaded = 0;
    double bytesUploaded = 0, bytesDownloaded = 0;
    std::int32_t bytesDownloadedToday = 0, bytesLeft = 0, messagesLeft = 0;
};

// Where a file is wrong: the line (1-based) and what was expected there.
struct DropFileProblem {
    int line = 0;
    std::string message;
};

// Drop files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t dropFileLimit = 64 * 1024;

// The format by the file's name (door32.sys, door.sys, dorinfo1.def,
// dorinfoN.def in any case), or none.
std::optional<DropFormat> formatByName(std::string_view fileName);

// The format by the file's name, else by its content, or none.
std::optional<DropFormat> dropFileFormat(std::string_view fileName, const std::string& text);

// The caller as the file describes it, in the format dropFileFormat finds.
std::optional<DropFileCaller> readDropFile(std::string_view fileName, const std::string& text,
                                           DropFileProblem& problem);

// The DOOR.SYS text with lines 18 (seconds) and 19 (minutes) holding the
// time left; every other byte, line ends included, as the BBS wrote it.
std::string doorSysWithTimeLeft(const std::string& text, std::int32_t seconds);

}  // namespace drop_files
