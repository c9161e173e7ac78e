// DOS file handles: the INT 21h calls of a program that reads and writes a
// file in place (create new 5Bh, open 3Dh, read 3Fh, write 40h, seek 42h,
// close 3Eh), and record locking (5Ch), with which programs on several nodes
// share one file. Each call answers with a DOS error code (0 = done) for the
// program to decide on, as the carry flag and AX would.
//
// A locked region is held through an exclusive fcntl lock of the open file
// description (F_OFD_SETLK) on the same bytes of the host file, so it keeps
// out every other handle, in this process or another, and goes when its
// handle is closed or the program ends. As on the host, the locks bind those
// who lock: a read or write is not refused for them. Sharing modes are not
// kept: every handle opens as deny none.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/host_status.h"

namespace pc {

// DOS error codes of the handle calls.
enum DosError : int {
    dosErrInvalidFunction = 1,  // 5Ch: no record locking here (SHARE not loaded)
    dosErrFileNotFound = 2,
    dosErrPathNotFound = 3,
    dosErrTooManyFiles = 4,
    dosErrAccessDenied = 5,
    dosErrInvalidHandle = 6,
    dosErrInvalidAccess = 12,
    dosErrWriteFault = 29,
    dosErrReadFault = 30,
    dosErrLockViolation = 33,
    dosErrSharingBufferExceeded = 36,  // 5Ch: every lock of the table is taken
    dosErrFileExists = 80,
};

using DosHandle = std::uint16_t;

// Access in bits 0-2 of the open mode: 0 read, 1 write, 2 read and write.
int dosOpen(std::string_view dosPath, std::uint8_t mode, DosHandle& handle);
// A new file, opened for reading and writing; dosErrFileExists when the
// name is taken (another program may have made it just now).
int dosCreateNew(std::string_view dosPath, DosHandle& handle);
int dosClose(DosHandle handle);
int dosRead(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& got);
// Fewer bytes written than asked means the disk is full.
int dosWrite(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& written);
// Origin 0 the start, 1 the current position, 2 the end of the file.
int dosSeek(DosHandle handle, std::uint8_t origin, std::int32_t offset, std::uint32_t& position);

// Locks `length` bytes from `offset` (beyond the end of the file too) for
// this handle alone: dosErrLockViolation when another handle holds any of
// them, or when they overlap a region this handle holds already. A handle
// opened for reading only takes a shared lock, which keeps writers out but
// not other readers. A region of no bytes is an invalid function; at most
// `dosLockTable` regions are held at once.
constexpr int dosLockTable = 20;
int dosLock(DosHandle handle, std::uint32_t offset, std::uint32_t length);
// Unlocks exactly a region this handle locked; dosErrLockViolation otherwise.
int dosUnlock(DosHandle handle, std::uint32_t offset, std::uint32_t length);

// What the last call that failed met on the host (the DOS and host path, the
// step, the system's reason), for the report should the program give up.
const FileFailure& dosLastFailure();

// Every handle closed, as when the program ends.
void resetDosHandles();

}  // namespace pc
