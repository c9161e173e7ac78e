// The sysop's view: the built door inside tmux, keys sent with send-keys and
// the screen read back with capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/pasted_text.h"
#include "tests/support/sample_bbs.h"

namespace {

using testing_support::SampleBbs;
using testing_support::shell;

// Wraps `s` in single quotes so that the shell passes it on unchanged. A single quote inside
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// string becomes '', which is still one argument.
std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the door in a detached tmux session and reads its pane back as text. SetUp() writes the BBS
// files but starts nothing. A test that changes user fields or wisdomLines afterwards must call
// bbs.writeFiles() again; a change to bbs.env or `term` needs only to come before start(), which
// reads both.
class TerminalDoor : public testing::Test {
protected:
    SampleBbs bbs;
    std::string server;
    // start() makes this tmux's default-terminal, so it is TERM in the pane unless bbs.env brings
    // a TERM of its own.
    std::string term = "xterm-256color";

    void SetUp() override {
        // The process id, the seed and the test's name together keep tests that run side by side
        // off each other's tmux server.
        server = "door-test-" + std::to_string(getpid()) + "-" +
                 std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        // tmux names a socket file after the server, so the slash in a parameterized test's name
        // (AltXEndsTheDoorOnALargerTerminal/xterm) would be taken for a folder.
        for (auto& c : server)
            if (c == '/') c = '-';
        bbs.setUser("localMode", "1");
        bbs.setUser("statusLineOn", "1");
        bbs.setUser("timeLeft", "600");
        bbs.setConfig("macro1", "Shift-F1 macro");
        bbs.setConfig("macro11", "Ctrl-F1 macro");
        // The letter h is no hex digit, so the escape ends after 01. With this text the door stops
        // at "Space to Resume"; a test that must end without a key puts in "no pause" instead.
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
    }
    void TearDown() override { tmux("kill-server"); }

    // What tmux says on stderr is dropped, so the polling methods take a failed command's empty
    // output as "not yet". A \; in `args` leaves the shell as a plain ; and separates two tmux
    // commands.
    std::string tmux(const std::string& args) { return shell("tmux -L " + server + " " + args + " 2>/dev/null"); }

    // `args`: the door's command line, already quoted for the shell.
    void start(int width, int height, const std::string& args = "1") {
        std::string env;
        // DOOR_CONSOLE is left out because the command below sets it to tty itself.
        for (auto& [k, v] : bbs.env)
            if (k != "DOOR_CONSOLE") env += k + "=" + shellQuoted(v) + " ";
        // The order matters. The exit code is saved first, as stty would overwrite $?. The stty
        // file is written before the exit file, so once exitCode() has a number the terminal modes
        // can be read too. The sleep keeps the pane open, so the last screen can still be captured
        // after the door's end.
        auto cmd = "cd " + shellQuoted(bbs.door.string()) + " && env " + env + "DOOR_CONSOLE=tty " + DOOR_BINARY +
                   " " + args + "; code=$?; stty -a > " + shellQuoted((bbs.root.path / "stty").string()) + "; echo $code > " +
                   shellQuoted((bbs.root.path / "exit").string()) + "; sleep 60";
        // default-terminal counts for panes made after it is set, so a first session brings the
        // server up, the options are set, and the door runs in a second session. `cmd` holds
        // quotes already and is quoted once more: this shell strips the outer layer, the pane's
        // shell the inner one.
        tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
             " \\; set -g default-terminal " + term + " \\; set -s escape-time 10 \\; kill-session \\; "
             "new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + shellQuoted(cmd));
    }
    // With `colours` the capture keeps the escape sequences, so text with a colour change inside
    // it is found in the plain capture only.
    std::string screen(bool colours = false) { return tmux(std::string("capture-pane -p") + (colours ? " -e" : "")); }
    // Rows count from 1: row(4) steps over three newlines and returns what stands before the
    // fourth. A last line without a newline is returned up to its end, as substr() cuts the length
    // to what is there.
    std::string row(int n) {
        auto s = screen();
        std::size_t at = 0;
        for (int i = 1; i < n; ++i) at = s.find('\n', at) + 1;
        return s.substr(at, s.find('\n', at) - at);
    }
    // With `scrolled`, also in the lines that went up out of the pane.
    bool waitFor(const std::string& text, bool scrolled = false) {
        // 500 looks with 20 ms between them: ten seconds at least before it gives up, and longer
        // by the time the tmux calls take.
        for (int i = 0; i < 500; ++i) {
            if ((scrolled ? tmux("capture-pane -p -S -100") : screen()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // `k` goes to tmux unquoted, so blanks separate keys: "Enter e x i t Enter" is six of them.
    // Names are tmux's own, such as M-s for Alt-S and PPage for Page Up. The pause afterwards
    // gives the door time to act before the next key or look.
    void keys(const std::string& k) {
        tmux("send-keys " + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Waits for row `n` to satisfy `ok` (the door redraws a few ms after a key).
    bool waitForRow(int n, const std::function<bool(const std::string&)>& ok) {
        for (int i = 0; i < 250; ++i) {
            if (ok(row(n))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits for the file that start()'s command writes last. The shell creates it empty before
    // echo fills it, so empty means "not yet"; -1 means that no code came in about ten seconds. A
    // test that starts the door twice must remove the file in between, or it reads the first run's
    // code.
    int exitCode() {
        for (int i = 0; i < 500; ++i) {
            auto s = testing_support::readWhole(bbs.root.path / "exit");
            if (!s.empty()) return std::stoi(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

// Runs its tests once for each TERM value in the list at the end of the file, since the sequences
// for keys and screen come from the terminal's description.
class TerminalProgramTest : public TerminalDoor, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        term = GetParam();
        TerminalDoor::SetUp();
    }
};

TEST_P(TerminalProgramTest, StatusRowsScreenAndHotKeys) {
    start(80, 25);
    ASSERT_TRUE(waitFor("Space to Resume")) << screen();
    EXPECT_EQ(row(1).substr(0, 10), "Joe Caller");
    // The field is 14 characters from offset 60. A capital letter is a flag that is on, so at the
    // start only A is.
    EXPECT_EQ(row(1).substr(60, 14), "Flags:[Ascqf-]");
    EXPECT_NE(row(4).find("ZAL-STATUS-DOOR V1.0 BETA"), std::string::npos) << "the screen below the status rows";
    auto coloured = screen(true);
    EXPECT_NE(coloured.find("44m"), std::string::npos) << "the status line's blue background";

    // Each Alt key flips its own letter: Ascqf- becomes aSCqF-. The q stays small because Alt-Q is
    // not sent.
    keys("M-s");
    keys("M-f");
    keys("M-c");
    keys("M-a");
    EXPECT_TRUE(waitForRow(1, [](auto& r) { return r.substr(60, 14) == "Flags:[aSCqF-]"; })) << row(1);
    // The minutes left stand in three columns from offset 48; stoi() skips blanks in front of a
    // shorter number.
    auto minutes = [](const std::string& r) { return std::stoi(r.substr(48, 3)); };
    int before = minutes(row(1));
    keys("PPage");
    // Five minutes more, give or take one: minutes are truncated, and
    // seconds pass meanwhile.
    EXPECT_TRUE(waitForRow(1, [&](auto& r) { return minutes(r) >= before + 4; })) << row(1);
    int raised = minutes(row(1));
    EXPECT_LE(raised - before, 6);
    // Two presses take off about ten minutes, and with one minute of leeway either way the result
    // lies between raised - 11 and raised - 9.
    keys("NPage");
    keys("NPage");
    EXPECT_TRUE(waitForRow(1, [&](auto& r) { return minutes(r) <= raised - 9; })) << row(1);
    EXPECT_GE(minutes(row(1)), raised - 11);
    keys("F10");
    EXPECT_TRUE(waitForRow(1, [](auto& r) { return r.find("Joe Caller") == std::string::npos; }))
        << "F10 hides the status line";
    keys("F10");
    EXPECT_TRUE(waitForRow(1, [](auto& r) { return r.substr(0, 10) == "Joe Caller"; }));
    keys("F1");
    EXPECT_TRUE(waitFor("This is Sysop, How can I help you?"));
    // Inside the chat the macro keys type the texts from SetUp(): Shift-F1 gives macro1 and
    // Ctrl-F1 gives macro11.
    keys("S-F1");
    EXPECT_TRUE(waitFor("Shift-F1 macro"));
    keys("C-F1");
    EXPECT_TRUE(waitFor("Ctrl-F1 macro"));
    // The first Enter ends the line the macros were typed on, so that "exit" stands alone on its
    // line and ends the chat.
    keys("Enter e x i t Enter");
    EXPECT_TRUE(waitFor("Ending Chat.")) << screen();
    EXPECT_EQ(exitCode(), 0) << "the chat's end ended the pause and the door";
    // Read after exitCode(), when the door has finished with the file. Alt-S above turned flag S
    // on and F1 opened the chat; both must have reached the record.
    auto drop = bbs.callerRecord();
    EXPECT_EQ(drop[754], 1) << "flagS";
    EXPECT_EQ(drop[737], 1) << "sysopChatted";
    EXPECT_NE(screen().find("status door by the ZAL team"), std::string::npos) << "the last screen stays visible";
}

TEST_P(TerminalProgramTest, RuntimeErrorAndSignalsGiveTheTerminalBack) {
    // The first line must be a number, so "many" makes the door fail while it reads the file.
    // SetUp() has written the files already, hence the second writeFiles().
    bbs.wisdomLines = {"many", "x"};
    bbs.writeFiles();
    start(80, 25);
    EXPECT_EQ(exitCode(), 106);
    // The host's report of the file follows it on the terminal.
    EXPECT_TRUE(waitFor("Runtime error 106 at ", true)) << "the last screen stays";
    EXPECT_TRUE(waitFor("\"many\" is not a number", true));
    auto stty = testing_support::readWhole(bbs.root.path / "stty");
    // stty writes a mode that is off with a minus, as in -icanon. The blank in front makes sure
    // that the mode is on.
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo"), std::string::npos) << "the terminal is restored";

    std::filesystem::remove(bbs.root.path / "exit");
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.writeFiles();
    // A server of its own: a killed one may still be going away.
    tmux("kill-server");
    server += "-again";
    start(80, 25);
    ASSERT_TRUE(waitFor("Space to Resume"));
    // The door is the child of the pane's shell; other tests' doors are not.
    auto pane = tmux("display -p '#{pane_pid}'");
    // -P picks the children of the pane's shell, and stoi() drops the newline that tmux prints
    // after the number.
    shell("pkill -TERM -P " + std::to_string(std::stoi(pane)));
    // SIGTERM is an orderly end with code 0, unlike the signals in ASuddenEndGivesTheTerminalBack,
    // which give 128 plus their number.
    EXPECT_EQ(exitCode(), 0);
    EXPECT_NE(testing_support::readWhole(bbs.root.path / "stty").find(" icanon"), std::string::npos);
}

TEST_P(TerminalProgramTest, AltXEndsTheDoorOnALargerTerminal) {
    start(100, 40);
    ASSERT_TRUE(waitFor("Space to Resume"));
    EXPECT_EQ(row(1).substr(0, 10), "Joe Caller") << "the screen at the top left";
    keys("M-x");
    EXPECT_EQ(exitCode(), 0);
    // The scrolled-off lines are searched too, as an end line could have left the pane.
    EXPECT_EQ(tmux("capture-pane -p -S -100").find("end: "), std::string::npos)
        << "no end line on the sysop's own terminal";
}

TEST_P(TerminalProgramTest, SmallerTerminalSaysTheSizeItNeeds) {
    start(60, 20);
    ASSERT_TRUE(waitFor("needs 80x25"));
    // The notice stands in place of the screen, but the door is running behind it and the pause
    // still takes the key.
    keys("Space");
    EXPECT_EQ(exitCode(), 0);
}

// The sysop sees the message on the screen: stderr, the same terminal, adds
// only the host-side cause.
TEST_P(TerminalProgramTest, AStartUpMessageIsShownOnceWithItsCause) {
    bbs.env["SYSTEM"] = "C:\\NOWHERE";
    start(80, 25);
    EXPECT_EQ(exitCode(), 10);
    // The cause follows the message, so once it is there the capture below holds both.
    ASSERT_TRUE(waitFor("no folder", true));
    auto all = tmux("capture-pane -p -S -100");
    auto first = all.find("File Not Found: C:\\NOWHERE\\CONFIG.1");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find("File Not Found", first + 1), std::string::npos) << all;
}

TEST_P(TerminalProgramTest, KeypadEnterEndsThePause) {
    start(80, 25);
    ASSERT_TRUE(waitFor("Space to Resume"));
    // A terminal may send the keypad's Enter as a sequence of its own instead of a carriage
    // return, so the door has to know both.
    keys("KPEnter");
    EXPECT_EQ(exitCode(), 0) << screen();
}

// The PC's break key, as the terminal sends it, ends the door as an
// interrupt signal does.
TEST_F(TerminalDoor, CtrlCEndsTheDoorAsTheInterruptSignalDoes) {
    bbs.env["DOOR_LOG"] = "stderr";
    start(80, 25);
    ASSERT_TRUE(waitFor("Space to Resume"));
    keys("C-c");
    EXPECT_EQ(exitCode(), 0) << screen();
    EXPECT_TRUE(waitFor("node 1: end: signal SIGINT, caller \"Joe Caller\"", true)) << "the log's end line";
    EXPECT_NE(testing_support::readWhole(bbs.root.path / "stty").find(" icanon"), std::string::npos);
}

// Under a drop file without --capture-dir, the capture the sysop turns on
// with Alt-Q is kept in the folder the door starts in (the door's own).
TEST_F(TerminalDoor, AltQUnderADropFileKeepsTheCaptureInTheDoorsFolder) {
    // A temporary folder of the test's own: whatever is left in it at the end can only come from
    // this run.
    auto tmp = bbs.root.path / "tmp";
    std::filesystem::create_directories(tmp);
    bbs.env["TMPDIR"] = tmp.string();
    bbs.settingsLines[0] = "Z:";
    bbs.writeFiles();
    auto drop = bbs.node / "DOOR32.SYS";
    // A type of 0 in the first line is a local login, so the door needs no line to a caller here.
    testing_support::writeWhole(drop, "0\r\n-1\r\n19200\r\nLinux BBS 1.0\r\n12\r\nJohn Smith\r\nDark Phoenix\r\n"
                                      "110\r\n45\r\n1\r\n1\r\n");
    start(80, 25, "--drop-file " + shellQuoted(drop.string()) + " 1");
    ASSERT_TRUE(waitFor("Space to Resume")) << screen();
    EXPECT_EQ(row(1).substr(60, 14), "Flags:[Ascqf-]");
    keys("M-q");
    EXPECT_TRUE(waitForRow(1, [](auto& r) { return r.substr(60, 14) == "Flags:[AscQf-]"; })) << row(1);
    keys("Space");
    EXPECT_EQ(exitCode(), 0) << screen();
    // start() changes into bbs.door before it runs the door, so this is the folder the door
    // started in.
    auto capture = testing_support::readWhole(bbs.door / "KVCAP1.CAP");
    EXPECT_NE(capture.find("status door by the ZAL team"), std::string::npos) << "kept after the end: " << capture;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder went";
}

// A signal that ends the process at once gives the terminal back too: its
// modes, the keypad, the cursor and the screen the shell had.
TEST_F(TerminalDoor, ASuddenEndGivesTheTerminalBack) {
    for (int signal : {SIGQUIT, SIGPWR, SIGRTMIN}) {
        SCOPED_TRACE(signal);
        // Each round needs a fresh exit file and a server name not used before. The name grows
        // with the rounds: the second one ends in both signal numbers.
        std::filesystem::remove(bbs.root.path / "exit");
        tmux("kill-server");
        server += "-" + std::to_string(signal);
        start(80, 25);
        ASSERT_TRUE(waitFor("Space to Resume"));
        EXPECT_EQ(tmux("display -p '#{alternate_on}'"), "1\n") << "the door's own screen";
        auto pane = tmux("display -p '#{pane_pid}'");
        shell("pkill -" + std::to_string(signal) + " -P " + std::to_string(std::stoi(pane)));
        // A shell reports a child killed by a signal as 128 plus the number, so SIGQUIT (3) gives
        // 131. The door must really die of the signal after restoring the terminal, not exit with
        // a code of its own.
        EXPECT_EQ(exitCode(), 128 + signal);
        auto stty = testing_support::readWhole(bbs.root.path / "stty");
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_NE(stty.find(" echo"), std::string::npos) << stty;
        // In order: the shell's own screen is back, the cursor is visible, and the cursor keys are
        // in normal mode.
        EXPECT_EQ(tmux("display -p '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag}'"), "0 1 0\n");
    }
}

// The BIOS buffer holds 15 keys; a paste of 500 waits on the host side and
// reaches the caller whole.
TEST_F(TerminalDoor, APasteIntoTheChatReachesTheCallerWhole) {
    int port = testing_support::freeLoopbackPort();
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    start(80, 25);
    // The door waits for its caller before it reaches the pause, so the call must come before the
    // wait for "Space to Resume".
    int caller = testing_support::dialLoopback(port);
    ASSERT_GE(caller, 0);
    // The caller reads all the while, as a caller does.
    std::string received;
    std::thread reader([&] { received = testing_support::readToEnd(caller); });
    ASSERT_TRUE(waitFor("Space to Resume")) << screen();
    keys("F1");
    ASSERT_TRUE(waitFor("This is Sysop, How can I help you?"));
    testing_support::writeWhole(bbs.root.path / "paste.txt", testing_support::pastedFile());
    // paste-buffer hands the whole text over in one go, which send-keys would not; -d deletes the
    // buffer afterwards.
    tmux("load-buffer -b paste " + shellQuoted((bbs.root.path / "paste.txt").string()) +
         " \\; paste-buffer -d -b paste");
    // The last line on the screen shows that the whole paste has been taken, so Escape cannot cut
    // it short.
    EXPECT_TRUE(waitFor(testing_support::pastedLines().back())) << screen();
    keys("Escape");
    EXPECT_TRUE(waitFor("Ending Chat."));
    keys("Space");
    EXPECT_EQ(exitCode(), 0);
    // The reader stops when the door's end closes the connection, so the join comes after
    // exitCode(). `received` may be read only after it, as the thread writes to it until then.
    reader.join();
    close(caller);
    EXPECT_EQ(testing_support::linesReceived(received), 10) << received;
}

// One pairing of locale and terminal type, with the form the same code page 437 text must take in
// the colour capture, in the plain capture and after the door's end.
struct LocaleCase {
    const char* name;
    const char* locale;
    const char* term;
    const char* cells;  // the location's cells as the terminal got them (SO: the line-drawing set)
    const char* shown;  // and as the screen shows them
    const char* last;   // as the last screen is left in the terminal
};

// googletest calls this to name the parameter in its messages instead of dumping the struct's
// bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class TerminalLocaleTest : public TerminalDoor, public testing::WithParamInterface<LocaleCase> {
protected:
    void SetUp() override {
        term = GetParam().term;
        TerminalDoor::SetUp();
        // LC_ALL overrides LANG and the other LC_ variables, so the locale of the machine running
        // the tests has no say.
        bbs.env["LC_ALL"] = GetParam().locale;
        // A letter, two lines and a square of code page 437 on a bordered row.
        bbs.setUser("location", "Z\x81rich \xB3\xC4\xFE");
        bbs.writeFiles();
    }
};

TEST_P(TerminalLocaleTest, EveryCellKeepsItsColumn) {
    auto& c = GetParam();
    start(80, 25);
    ASSERT_TRUE(waitFor("Space to Resume")) << screen();
    EXPECT_NE(screen(true).find(c.cells), std::string::npos) << screen(true);
    // `shown` is ten cells wide in each case, though its UTF-8 form takes 17 bytes. A door that
    // counted bytes, or sent an unknown character as two, would shift the right border.
    auto row = "| HANDLE: Joe Caller               | LOCATiON: " + std::string(c.shown) + "                     |";
    EXPECT_NE(screen().find(row), std::string::npos) << "the border in column 80: " << screen();
    keys("Space");
    EXPECT_EQ(exitCode(), 0);
    EXPECT_TRUE(waitFor("LOCATiON: " + std::string(c.last) + "  ")) << screen();
}

// In the C locale the ü falls back to u. LineDrawingSet switches the character set with SO and
// sends x and q for the lines; the plain capture shows just these letters. The last screen uses
// |-# in both C cases, so it does not depend on that switch.
INSTANTIATE_TEST_SUITE_P(
    Locales, TerminalLocaleTest,
    testing::Values(LocaleCase{"Utf8Glyphs", "C.UTF-8", "xterm-256color", "Z\u00FCrich \u2502\u2500\u25A0",
                               "Z\u00FCrich \u2502\u2500\u25A0", "Z\u00FCrich \u2502\u2500\u25A0"},
                    LocaleCase{"LineDrawingSet", "C", "xterm-256color", "Zurich \x0Exq~", "Zurich xq~", "Zurich |-#"},
                    LocaleCase{"AsciiStandIns", "C", "sun", "Zurich |-o", "Zurich |-o", "Zurich |-#"}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(TerminalDoor, ATerminalThatCannotPlaceTheCursorLeavesTheDoorHeadless) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    // start() puts this in front of the door's command, where it overrides the TERM that tmux sets
    // for the pane.
    bbs.env["TERM"] = "dumb";
    start(80, 25);
    EXPECT_EQ(exitCode(), 0);
    EXPECT_TRUE(waitFor("node 1: DOOR_CONSOLE: TERM=dumb cannot place the cursor")) << screen();
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalProgramTest, testing::Values("xterm-256color", "tmux-256color", "screen", "xterm"),
                         [](auto& i) {
                             auto name = std::string(i.param);
                             // googletest allows letters, digits and underscores in these names,
                             // so xterm-256color becomes xterm_256color.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
