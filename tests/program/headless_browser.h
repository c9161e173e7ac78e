// Headless Chromium driven through its DevTools protocol on a pipe
// (--remote-debugging-pipe): open pages, run JavaScript, type keys.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/temp_folder.h"

namespace testing_support {

class HeadlessBrowser {
public:
    HeadlessBrowser();
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool running() const { return pid_ > 0; }
    // Opens `url` in a new tab; the tab's session, or "" when that failed.
    std::string open(const std::string& url);
    // The value of `expression` (made a string) in the tab, or "error: ...".
    std::string evaluate(const std::string& session, const std::string& expression);
    // Evaluates until the value is `want`, for up to `limit`; the last value.
    std::string waitFor(const std::string& session, const std::string& expression, const std::string& want,
                        std::chrono::seconds limit = std::chrono::seconds(30));
    // A key pressed and let go in the tab, as the keyboard would;
    // `modifiers` as DevTools counts them: Alt 1, Ctrl 2, Meta 4, Shift 8.
    void press(const std::string& session, const std::string& key, const std::string& code, int keyCode,
               const std::string& text, int modifiers = 0);

private:
    // Sends one command and returns the whole answer, or "" on no answer.
    std::string call(const std::string& method, const std::string& params, const std::string& session = "");

    TempFolder profile_;
    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int nextId_ = 1;
    std::string pending_;
};

}  // namespace testing_support
