// The port operation table answered by a recorder: what the door hands to
// putChar is the caller's wire, with room always free in the ring.
#pragma once
#include <string>

namespace testing_support {

// Points the session at a remote port whose characters land in the result.
std::string& recordCallerWire();

}  // namespace testing_support
