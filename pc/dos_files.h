// DOS files on host folders. Paths use backslashes and drive letters
// (DOOR_DRIVE_<letter> names the host folder behind a drive); existing names
// are found without regard to case, as DOS would, and new files are created
// with the name as given. Every failure ends in the run-time error report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host_status.h"

namespace pc {

struct HostPath {
    std::string path;
    int error = 0;  // 0, or errPathNotFound when a drive or folder is missing
    bool regularFile = false;  // what the path names now is a regular file
};

// The host file behind a DOS path.
HostPath hostPath(std::string_view dosPath);
// The host folder behind a drive letter; empty when none is set.
std::string pcDriveFolder(char drive);

// True only for an existing regular file.
bool fileExists(std::string_view dosPath);

// Open modes: 2 read/write with compatibility sharing; 0x42 read/write, deny
// none, which opens for reading without locking anyone out.
constexpr int openReadWrite = 2;
constexpr int openDenyNone = 0x42;

// Reads one whole record; a shorter file is a disk read error.
void readRecord(std::string_view dosPath, int openMode, void* record, std::size_t size);

// Replaces the file's record (replaceHostFile): a failed write or a kill
// leaves the old file whole, and bytes the BBS keeps past the record stay.
void writeRecord(std::string_view dosPath, const void* record, std::size_t size);

struct TextFile {
    int fd = -1;
    std::string dosPath, hostPath;  // for the report of a failure
    bool forWriting = false;
    std::size_t pos = 0, end = 0;
    bool atEof = false;
    char buffer[4096];

    TextFile() = default;
    // A file still open when the program ends (a run-time error while it was
    // read) is closed, as DOS closes it: a door run in-process leaves no
    // descriptor behind.
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
};

void openText(TextFile& f, std::string_view dosPath);  // Reset: reading
// Append, and a file that is missing is made; what is there is never cut
// (append_file.h: nothing planted is followed, blocked on or written).
void appendText(TextFile& f, std::string_view dosPath);
void closeText(TextFile& f);
bool isOpen(const TextFile& f);

// Write: the text as it stands, no line end added.
void writeText(TextFile& f, std::string_view text);

// For a file the door can do without (the capture), the same three with the
// I/O check off: false, with what failed in `failure`, where those end the
// program. A failed close or write leaves the file closed or open as above.
bool appendText(TextFile& f, std::string_view dosPath, FileFailure& failure);
bool writeText(TextFile& f, std::string_view text, FileFailure& failure);
bool closeText(TextFile& f, FileFailure& failure);

// ReadLn into a string of `capacity`: the rest of a longer line is skipped.
// Lines end in CR LF, LF or CR; end of file (or Ctrl-Z) gives an empty line.
std::string readLine(TextFile& f, std::size_t capacity);
// Read of an integer: blanks and line ends are skipped, the number runs to
// the next blank or line end; anything else is an invalid numeric format.
// At end of file the value is 0.
std::int32_t readInteger(TextFile& f);

}  // namespace pc
