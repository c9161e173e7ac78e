#include "door_testing/test_node.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "door_kit/session/records.h"
#include "pc/bios.h"
#include "pc/com_ports.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/lines/loopback_line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "pc/uart.h"
#include "tools/record_text.h"

namespace door_testing {
namespace fs = std::filesystem;

Script& Script::waitFor(std::string text) {
    steps_.push_back({Step::Kind::waitFor, std::move(text)});
    return *this;
}

Script& Script::type(std::string keys) {
    steps_.push_back({Step::Kind::type, std::move(keys)});
    return *this;
}

Script& Script::sysopChar(std::uint8_t ch) {
    steps_.push_back({Step::Kind::sysopKey, "", ch});
    return *this;
}

Script& Script::sysopScan(std::uint8_t scan) {
    steps_.push_back({Step::Kind::sysopKey, "", static_cast<std::uint16_t>(scan << 8)});
    return *this;
}

Script& Script::pause(std::chrono::milliseconds time) {
    steps_.push_back({Step::Kind::pause, "", 0, time});
    return *this;
}

Script& Script::hangUp() {
    steps_.push_back({Step::Kind::hangUp, ""});
    return *this;
}

std::string DoorRun::field(std::string_view name) const {
    const auto* f = session::findField(session::userFields(), name);
    if (!f || callerRecord.size() < session::userRecordSize) return "";
    return tools::fieldText(*f, callerRecord.data());
}

namespace {

std::string readWhole(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeWhole(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void setField(const std::vector<session::FieldInfo>& fields, std::vector<std::uint8_t>& record, std::string_view name,
              std::string_view value) {
    const auto* f = session::findField(fields, name);
    if (!f) throw std::invalid_argument("no such field: " + std::string(name));
    auto wrong = tools::setField(*f, std::string(value), record.data());
    if (!wrong.empty()) throw std::invalid_argument(std::string(name) + ": " + wrong);
}

// The run's time limit passed.
struct TimeLimitPassed {};

// An environment variable set for the run and put back after it.
class EnvironmentFor {
public:
    EnvironmentFor(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentFor() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The script, acted out at the door's waits.
class ScriptRunner {
public:
    ScriptRunner(const Script& script, pc::LoopbackLine* line, pc::Nanos limit)
        : steps_(script.steps()), line_(line), limit_(limit) {}

    // One act at one wait; time then goes on to the machine's next event (the
    // key arriving), so that each act meets the door at a wait of its own.
    bool act() {
        takeReceived();
        if (pc::now() >= limit_) throw TimeLimitPassed{};
        while (next_ < steps_.size()) {
            const auto& s = steps_[next_];
            switch (s.kind) {
            case Script::Step::Kind::waitFor: {
                auto at = shown_.find(s.text, found_);
                if (at == std::string::npos) return false;
                found_ = at + s.text.size();
                ++next_;
                break;
            }
            case Script::Step::Kind::type:
                if (typed_ == s.text.size()) {
                    typed_ = 0;
                    ++next_;
                    break;
                }
                if (line_) line_->offer(s.text.substr(typed_, 1));
                if (++typed_ == s.text.size()) {
                    typed_ = 0;
                    ++next_;
                }
                return false;
            case Script::Step::Kind::sysopKey:
                pc::pushKey(s.key);
                ++next_;
                return false;
            case Script::Step::Kind::pause:
                if (!pauseEnd_) pauseEnd_ = pc::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(s.time).count();
                if (pc::now() < *pauseEnd_) return false;
                pauseEnd_.reset();
                ++next_;
                break;
            case Script::Step::Kind::hangUp:
                if (line_) line_->setInputs(pc::lineCts | pc::lineDsr);
                ++next_;
                return false;
            }
        }
        return false;
    }

    std::size_t stepsDone() const { return next_; }

private:
    // What the caller received since the last look, its ANSI sequences left out.
    void takeReceived() {
        if (!line_) return;
        const auto& sent = line_->sent();
        for (; seen_ < sent.size(); ++seen_) {
            auto c = static_cast<char>(sent[seen_].ch);
            if (inSequence_) {
                if (c >= 0x40 && c <= 0x7E && !afterEscape_) inSequence_ = false;
                if (afterEscape_) {
                    afterEscape_ = false;
                    inSequence_ = c == '[';
                }
            } else if (c == 27) {
                inSequence_ = afterEscape_ = true;
            } else {
                shown_ += c;
            }
        }
    }

    const std::vector<Script::Step>& steps_;
    pc::LoopbackLine* line_;
    pc::Nanos limit_;
    std::size_t next_ = 0, typed_ = 0, found_ = 0, seen_ = 0;
    std::optional<pc::Nanos> pauseEnd_;
    std::string shown_;
    bool inSequence_ = false, afterEscape_ = false;
};

}  // namespace

TestNode::TestNode(std::uint8_t node)
    : node_(node), config_(session::configRecordSize, 0), user_(session::userRecordSize, 0) {
    std::string pattern = (fs::temp_directory_path() / "door-node-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    root_ = pattern;
    fs::create_directories(root_ / "BBS");
    fs::create_directories(root_ / "DOOR");
    setConfig("doorFilesPath", "C:\\BBS");
    setConfig("capturePath", "C:\\BBS");
    setConfig("comPort", "2");
    setConfig("statusFg", "15");
    setConfig("statusBg", "1");
    setConfig("statusPageFg", "14");
    setUser("callerHandle", "Joe Caller");
    setUser("location", "Springfield");
    setUser("terminalMode", "ANS");
    setUser("timeLeft", "3600");
    setUser("baudRate", "38400");
    setUser("recordNode", std::to_string(node));
}

TestNode::~TestNode() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TestNode::setUser(std::string_view field, std::string_view value) {
    setField(session::userFields(), user_, field, value);
}

void TestNode::setConfig(std::string_view field, std::string_view value) {
    setField(session::configFields(), config_, field, value);
}

fs::path TestNode::hostPath(std::string_view dosPath) const {
    std::string rest(dosPath.size() >= 3 && dosPath[1] == ':' ? dosPath.substr(3) : dosPath);
    for (auto& c : rest)
        if (c == '\\') c = '/';
    return root_ / rest;
}

void TestNode::writeFile(std::string_view dosPath, std::string_view contents) const {
    writeWhole(hostPath(dosPath), contents);
}

std::string TestNode::readFile(std::string_view dosPath) const { return readWhole(hostPath(dosPath)); }

DoorRun TestNode::run(void (*door)(), const Script& script) {
    freshPc();
    auto number = std::to_string(node_);
    writeWhole(root_ / "BBS" / ("CONFIG." + number), std::string(config_.begin(), config_.end()));
    writeWhole(root_ / "BBS" / ("KVDOOR." + number), std::string(user_.begin(), user_.end()));
    EnvironmentFor system("SYSTEM", "C:\\BBS"), driveC("DOOR_DRIVE_C", root_.string());

    // The caller's line at the port the node's configuration names.
    pc::LoopbackLine* line = nullptr;
    std::unique_ptr<pc::Uart> uart;
    auto com = config_[session::findField(session::configFields(), "comPort")->offset];
    if (com >= 1 && com <= 8) {
        auto loopback = std::make_unique<pc::LoopbackLine>();
        line = loopback.get();
        const auto& port = pc::comPorts[com - 1];
        uart = std::make_unique<pc::Uart>(pc::UartKind::u16550A, port.base, port.irq, std::move(loopback));
    }
    pc::setCommandLine({"door", number});
    auto cwd = fs::current_path();
    fs::current_path(root_ / "DOOR");
    if (beforeDoor) beforeDoor();

    DoorRun result;
    auto start = pc::now();
    ScriptRunner runner(script, line, pc::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeLimit).count());
    pc::setIdleHook([&runner] { return runner.act(); });
    try {
        door();
        // A door that returns ends as one that halts.
        pc::endProgram(0);
    } catch (const pc::ProgramExit& e) {
        result.exitCode = e.code;
    } catch (const TimeLimitPassed&) {
        result.timedOut = true;
    }
    pc::setIdleHook(nullptr);
    result.took = std::chrono::nanoseconds(pc::now() - start);
    if (!result.timedOut) pc::finishOutput();
    fs::current_path(cwd);

    result.end = pc::doorEnd();
    result.stepsDone = runner.stepsDone();
    if (line) result.received = line->sentText();
    result.screen.feed(result.received);
    const auto* cells = pc::screenMemory();
    for (int row = 0; row < 25; ++row) {
        std::string text(80, ' ');
        for (int column = 0; column < 80; ++column) text[column] = static_cast<char>(cells[(row * 80 + column) * 2]);
        result.localScreen.push_back(text);
    }
    auto record = readWhole(root_ / "BBS" / ("KVDOOR." + number));
    result.callerRecord.assign(record.begin(), record.end());
    result.capture = readWhole(root_ / "BBS" / ("KVCAP" + number + ".CAP"));
    return result;
}

}  // namespace door_testing
