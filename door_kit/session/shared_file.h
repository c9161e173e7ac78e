// Files that several nodes use at once: fixed-size records read and written
// in place, each locked while one node works on it, as DOS programs share a
// file on a network (record locking). A lock that another node holds is
// waited for through the input poll, so the caller's time, the carrier and
// the sysop's keys are served meanwhile (a key typed then is not kept), and
// never longer than the door says. A failure of the file itself ends the
// program through the run-time error report, as every file error does.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pc/dos_handles.h"

namespace session {

struct SharedFile {
    pc::DosHandle handle = 0;  // 0 while closed
    std::uint16_t recordSize = 0;
    bool diskFull = false;  // the last appendSharedRecord found no room for the record
};

// Opens the file of `recordSize`-byte records at `dosPath` for reading and
// writing beside the other nodes, creating it empty when there is none.
void openSharedFile(SharedFile& f, std::string_view dosPath, std::uint16_t recordSize);

// Closes the file; the locks this node held on it go with it.
void closeSharedFile(SharedFile& f);

// The whole records the file holds now; a record cut short (a node stopped
// in the middle of writing it) does not count.
std::int32_t sharedRecordCount(const SharedFile& f);

// Locks record `n` (0 is the first; it need not exist yet) for this node,
// waiting at most `ticks` BIOS ticks while another node holds it: false when
// it did not come free in that time.
bool lockRecord(SharedFile& f, std::int32_t n, std::int32_t ticks);

// Unlocks record `n`, which this node locked (any other does nothing).
void unlockRecord(SharedFile& f, std::int32_t n);

// Reads record `n` into `record` (the record size in bytes): false when the
// file holds no whole record `n`.
bool readSharedRecord(SharedFile& f, std::int32_t n, void* record);

// Writes `record` as record `n` in one piece.
void writeSharedRecord(SharedFile& f, std::int32_t n, const void* record);

// Adds `record` after the last whole record, holding that record's lock
// while it writes, so that nodes adding at the same moment each get a record
// of their own. False when nothing was added: the lock could not be had
// within `ticks`, or the disk is full (`diskFull` is set, and the host's log
// says so); the call goes on either way.
bool appendSharedRecord(SharedFile& f, const void* record, std::int32_t ticks);

// The waits in seconds, to the nearest BIOS tick:
//     session::lockRecord(f, n, std::chrono::seconds(10))
bool lockRecord(SharedFile& f, std::int32_t n, std::chrono::seconds wait);

// appendSharedRecord waiting at most `wait`: the number the record got (0 is
// the first), or none when the lock did not come free and nothing was added.
std::optional<std::int32_t> appendSharedRecord(SharedFile& f, const void* record, std::chrono::seconds wait);

// Changes record `n` in one go under its lock: the record as the file holds
// it (all zeros when the file holds no whole record `n` yet) is handed to
// `change`, written back as record `n`, and the lock let go. False, with
// nothing read or changed, when the lock did not come free within `wait`
// (or `n` is below 0).
bool updateSharedRecord(SharedFile& f, std::int32_t n, std::chrono::seconds wait,
                        const std::function<void(std::uint8_t* record)>& change);

}  // namespace session
