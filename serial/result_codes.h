// The driver-wide result code and its values. A code passed to the port's
// error report is stored as the plain code + reportedOffset.
#pragma once
#include <cstdint>

namespace serial {

extern std::uint16_t comResult;

constexpr std::uint16_t reportedOffset = 10000;

constexpr std::uint16_t errNoMemory = 8;
constexpr std::uint16_t errNoSlot = 2900;
constexpr std::uint16_t errOverrun = 2901;
constexpr std::uint16_t errParity = 2902;
constexpr std::uint16_t errFraming = 2903;
constexpr std::uint16_t errOverflow = 2921;
constexpr std::uint16_t errRxEmpty = 2922;
constexpr std::uint16_t errTimeout = 2923;
constexpr std::uint16_t errAborted = 2926;
constexpr std::uint16_t errBadSize = 8901;
constexpr std::uint16_t errBadBaud = 8903;
constexpr std::uint16_t errBadArgument = 8904;
constexpr std::uint16_t errNotAvailable = 8905;
constexpr std::uint16_t errNoUart = 8906;

constexpr std::uint16_t reported(std::uint16_t code) { return static_cast<std::uint16_t>(code + reportedOffset); }

}  // namespace serial
