#include "door_kit/session/shared_file.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "door_kit/sysop/input_poll.h"
#include "pc/file_diagnosis.h"
#include "pc/host_log.h"
#include "pc/host_status.h"
#include "pc/program_end.h"
#include "serial/tick_timer.h"

namespace session {
namespace {

// Read and write, deny none: every node has the file open at once.
constexpr std::uint8_t sharedOpenMode = 0x42;
constexpr std::uint32_t largestOffset = 0xFFFFFFFF;

[[noreturn]] void fileFailure(int dosError, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    pc::noteFileFailure(pc::dosLastFailure());
    int code = dosError == pc::dosErrFileNotFound   ? pc::errFileNotFound
               : dosError == pc::dosErrPathNotFound ? pc::errPathNotFound
               : dosError == pc::dosErrReadFault    ? pc::errDiskRead
               : dosError == pc::dosErrWriteFault   ? pc::errDiskWrite
               : dosError == pc::dosErrInvalidHandle ? pc::errFileNotOpen
                                                     : pc::errAccessDenied;
    pc::runtimeError(code, file, line);
}

void check(int dosError, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (dosError != 0) fileFailure(dosError, file, line);
}

// Where record n starts; false when the file cannot hold it (a DOS file
// ends at 4 GB).
bool offsetOf(const SharedFile& f, std::int32_t n, std::uint32_t& offset) {
    if (n < 0) return false;
    auto at = static_cast<std::uint64_t>(n) * f.recordSize;
    if (at + f.recordSize > largestOffset) return false;
    offset = static_cast<std::uint32_t>(at);
    return true;
}

// A record number the door got wrong, or a file that has grown to 4 GB.
[[noreturn]] void outsideTheFile() { pc::runtimeError(pc::errDiskWrite); }

void seekTo(const SharedFile& f, std::uint32_t offset) {
    std::uint32_t position = 0;
    check(pc::dosSeek(f.handle, 0, static_cast<std::int32_t>(offset), position));
}

// False when the disk is full: DOS took part of the record or none. The
// count leaves a part out, and the next record added takes its place.
bool writeAt(const SharedFile& f, std::uint32_t offset, const void* record) {
    seekTo(f, offset);
    std::uint16_t written = 0;
    check(pc::dosWrite(f.handle, record, f.recordSize, written));
    return written == f.recordSize;
}

// One try a poll: the caller's time, the carrier and the sysop's keys go on.
template <class Try>
bool untilTimeUp(std::int32_t ticks, Try attempt) {
    serial::TickTimer t;
    serial::timerStart(t, ticks);
    for (;;) {
        if (attempt()) return true;
        if (serial::timerExpired(t)) return false;
        sysop::pollInput();
    }
}

// Locks the record at `offset`: true when it is this handle's now, false
// while another holds it.
bool tryLock(const SharedFile& f, std::uint32_t offset) {
    int err = pc::dosLock(f.handle, offset, f.recordSize);
    if (err == pc::dosErrLockViolation) return false;
    check(err);
    return true;
}

}  // namespace

void openSharedFile(SharedFile& f, std::string_view dosPath, std::uint16_t recordSize) {
    f.recordSize = recordSize;
    int err = pc::dosOpen(dosPath, sharedOpenMode, f.handle);
    if (err == pc::dosErrFileNotFound) {
        err = pc::dosCreateNew(dosPath, f.handle);
        // Another node made it just now.
        if (err == pc::dosErrFileExists) err = pc::dosOpen(dosPath, sharedOpenMode, f.handle);
    }
    check(err);
}

void closeSharedFile(SharedFile& f) {
    check(pc::dosClose(f.handle));
    f.handle = 0;
}

std::int32_t sharedRecordCount(const SharedFile& f) {
    std::uint32_t size = 0;
    check(pc::dosSeek(f.handle, 2, 0, size));
    if (f.recordSize == 0) return 0;
    return static_cast<std::int32_t>(size / f.recordSize);
}

bool lockRecord(SharedFile& f, std::int32_t n, std::int32_t ticks) {
    std::uint32_t offset = 0;
    if (!offsetOf(f, n, offset)) return false;
    return untilTimeUp(ticks, [&] { return tryLock(f, offset); });
}

void unlockRecord(SharedFile& f, std::int32_t n) {
    std::uint32_t offset = 0;
    if (offsetOf(f, n, offset)) pc::dosUnlock(f.handle, offset, f.recordSize);
}

bool readSharedRecord(SharedFile& f, std::int32_t n, void* record) {
    std::uint32_t offset = 0;
    if (!offsetOf(f, n, offset) || n >= sharedRecordCount(f)) return false;
    seekTo(f, offset);
    std::uint16_t got = 0;
    check(pc::dosRead(f.handle, record, f.recordSize, got));
    return got == f.recordSize;
}

void writeSharedRecord(SharedFile& f, std::int32_t n, const void* record) {
    std::uint32_t offset = 0;
    if (!offsetOf(f, n, offset)) outsideTheFile();
    if (!writeAt(f, offset, record)) fileFailure(pc::dosErrWriteFault);
}

namespace {

// The record added, or none when the lock did not come in `ticks` or the
// disk would not take it (`diskFull` then says so).
std::optional<std::int32_t> appendRecord(SharedFile& f, const void* record, std::int32_t ticks) {
    f.diskFull = false;
    auto n = sharedRecordCount(f);
    bool written = false;
    bool tried = untilTimeUp(ticks, [&] {
        for (;;) {
            std::uint32_t offset = 0;
            if (!offsetOf(f, n, offset)) outsideTheFile();
            if (!tryLock(f, offset)) return false;
            // Another node may have added its record since the count (while
            // it held this lock, or before): the end has moved on, and so
            // does this node.
            auto count = sharedRecordCount(f);
            if (count == n) written = writeAt(f, offset, record);
            pc::dosUnlock(f.handle, offset, f.recordSize);
            if (count == n) return true;
            n = count;
        }
    });
    if (tried && !written) {
        f.diskFull = true;
        pc::hostLog(pc::explainFileFailure(pc::dosLastFailure()) + "; the record was not added, the call goes on");
    }
    if (!written) return std::nullopt;
    return n;
}

// Seconds as BIOS ticks, to the nearest tick (10 seconds are 182 ticks).
std::int32_t ticksIn(std::chrono::seconds wait) {
    auto ticks = (std::max<std::int64_t>(wait.count(), 0) * 182 + 5) / 10;
    return static_cast<std::int32_t>(std::min<std::int64_t>(ticks, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool appendSharedRecord(SharedFile& f, const void* record, std::int32_t ticks) {
    return appendRecord(f, record, ticks).has_value();
}

bool lockRecord(SharedFile& f, std::int32_t n, std::chrono::seconds wait) { return lockRecord(f, n, ticksIn(wait)); }

std::optional<std::int32_t> appendSharedRecord(SharedFile& f, const void* record, std::chrono::seconds wait) {
    return appendRecord(f, record, ticksIn(wait));
}

bool updateSharedRecord(SharedFile& f, std::int32_t n, std::chrono::seconds wait,
                        const std::function<void(std::uint8_t* record)>& change) {
    if (!lockRecord(f, n, wait)) return false;
    std::vector<std::uint8_t> record(f.recordSize, 0);
    if (!readSharedRecord(f, n, record.data())) std::fill(record.begin(), record.end(), 0);
    change(record.data());
    writeSharedRecord(f, n, record.data());
    unlockRecord(f, n);
    return true;
}

}  // namespace session
