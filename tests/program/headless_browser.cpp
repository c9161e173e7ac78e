#include "tests/program/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "pc/utf8.h"

namespace testing_support {
namespace {

// The string value of "key":"..." in a JSON text, unescaped ("" if absent).
std::string jsonStringField(const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    std::string out;
    for (auto i = at + key.size() + 4; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        char e = json[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            unsigned long c = std::stoul(json.substr(i + 1, 4), nullptr, 16);
            i += 4;
            if (c >= 0xD800 && c < 0xDC00 && json.compare(i + 1, 2, "\\u") == 0) {
                unsigned long low = std::stoul(json.substr(i + 3, 4), nullptr, 16);
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            pc::appendUtf8(out, static_cast<char32_t>(c));
            break;
        }
        default: out += e;
        }
    }
    return out;
}

// `text` as a JSON string literal.
std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

HeadlessBrowser::HeadlessBrowser() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    // Made before the fork: after it only system calls are safe while other
    // threads of the test run.
    auto dataDir = "--user-data-dir=" + profile_.path.string();
    pid_ = fork();
    if (pid_ == 0) {
        // The DevTools pipe is descriptors 3 (commands in) and 4 (answers out).
        int cmd = fcntl(in[0], F_DUPFD, 10), ans = fcntl(out[1], F_DUPFD, 10);
        dup2(cmd, 3);
        dup2(ans, 4);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("chromium", "chromium", "--headless=new", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
               "--no-first-run", "--disable-extensions", "--disable-background-networking", "--window-size=1400,900",
               dataDir.c_str(), "about:blank", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (call("Browser.getVersion", "{}").empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

HeadlessBrowser::~HeadlessBrowser() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (toBrowser_ >= 0) close(toBrowser_);
    if (fromBrowser_ >= 0) close(fromBrowser_);
}

std::string HeadlessBrowser::call(const std::string& method, const std::string& params, const std::string& session) {
    int id = nextId_++;
    std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
                      (session.empty() ? "" : ",\"sessionId\":\"" + session + "\"") + "}";
    msg += '\0';
    for (std::size_t sent = 0; sent < msg.size();) {
        auto n = write(toBrowser_, msg.data() + sent, msg.size() - sent);
        if (n <= 0) return "";
        sent += static_cast<std::size_t>(n);
    }
    // Answers come in order with events in between; a minute covers a
    // browser starting on a busy machine.
    auto prefix = "{\"id\":" + std::to_string(id) + ",";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        for (auto end = pending_.find('\0'); end != std::string::npos; end = pending_.find('\0')) {
            auto one = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (one.compare(0, prefix.size(), prefix) == 0) return one;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{fromBrowser_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
        char buf[65536];
        auto n = read(fromBrowser_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string HeadlessBrowser::open(const std::string& url) {
    auto target = jsonStringField(call("Target.createTarget", "{\"url\":" + jsonQuote(url) + "}"), "targetId");
    if (target.empty()) return "";
    return jsonStringField(call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}"),
                           "sessionId");
}

std::string HeadlessBrowser::evaluate(const std::string& session, const std::string& expression) {
    auto answer = call("Runtime.evaluate",
                       "{\"expression\":" + jsonQuote("String(" + expression + ")") + ",\"returnByValue\":true}", session);
    if (answer.find("\"exceptionDetails\"") != std::string::npos)
        return "error: " + jsonStringField(answer, "description");
    if (answer.empty()) return "error: no answer";
    return jsonStringField(answer, "value");
}

std::string HeadlessBrowser::waitFor(const std::string& session, const std::string& expression, const std::string& want,
                                     std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string got;
    do {
        got = evaluate(session, expression);
        if (got == want) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

void HeadlessBrowser::press(const std::string& session, const std::string& key, const std::string& code, int keyCode,
                            const std::string& text, int modifiers) {
    auto common = "\"key\":" + jsonQuote(key) + ",\"code\":" + jsonQuote(code) +
                  ",\"windowsVirtualKeyCode\":" + std::to_string(keyCode) + ",\"modifiers\":" + std::to_string(modifiers);
    call("Input.dispatchKeyEvent", "{\"type\":\"keyDown\"," + common + ",\"text\":" + jsonQuote(text) + "}", session);
    call("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"," + common + "}", session);
}

}  // namespace testing_support
