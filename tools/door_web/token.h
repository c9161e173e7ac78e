// The wall's access token: made at start, carried in the first segment of
// every request's path, compared in constant time.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace door_web {

// 32 random bytes as 64 hex digits; nullopt when the system has no randomness to give.
std::optional<std::string> makeToken();
// Equal, in a time that depends on the lengths only.
bool sameToken(std::string_view given, std::string_view token);

struct Target {
    std::string_view token;  // the first path segment
    std::string_view rest;   // what follows its slash; empty for the page itself
    bool slashAfterToken = false;
};
// Splits a request target "/TOKEN/rest?query" (the query is dropped).
Target splitTarget(std::string_view target);

}  // namespace door_web
