// door-web with three headless doors on node sockets, its page in headless
// Chromium: the tiles, a tile's text against the door's screen dump, a key
// typed on an opened node, the address that lets a browser in once and its
// cookie, and a node that ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "console/scan_codes.h"
#include "node_socket/view_protocol.h"
#include "tests/program/headless_browser.h"
#include "tests/program/wall_fixture.h"
#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using node_socket::encodeFrame;
using node_socket::FrameType;

namespace scan = console::scan;
// An extended key: its scan code and no character.
constexpr int extended(std::uint8_t scanCode) { return console::keyCode(scanCode); }

namespace fs = std::filesystem;
using testing_support::HeadlessBrowser;
using testing_support::SampleBbs;
using namespace wall_testing;

// One node of its own BBS: CONFIG.N and NODEN/KVDOOR.N, a caller of its
// own and a wisdom line that waits at a pause prompt.
struct NodeDoor {
    // The number the door gets as its argument. It also ends the names of the node's folder and
    // files, so two doors in one test must have different ones.
    int number;
    SampleBbs bbs;
    std::thread thread;
    // Stays -1 until bbs.run reports the child from the thread. stop() polls it from the test's
    // own thread, which is why it is atomic.
    std::atomic<int> pid{-1};
    // The thread writes this when bbs.run returns. A test may read it only after thread.join(), as
    // before that the write may still be under way.
    testing_support::RunResult result;

    // The sample BBS comes out with files for node 1, and the constructor turns them into node
    // n's. For n = 2, CONFIG.1 becomes CONFIG.2 and KVDOOR.1 becomes NODE2/KVDOOR.2, while the
    // paths in the settings already say C:\BBS\NODE2.
    NodeDoor(int n, const std::string& handle, const fs::path& socket) : number(n) {
        auto nodeDir = "C:\\BBS\\NODE" + std::to_string(n);
        bbs.setConfig("doorFilesPath", nodeDir);
        bbs.setUser("recordNode", std::to_string(n));
        bbs.setUser("callerHandle", handle);
        bbs.setUser("statusLineOn", "1");
        bbs.settingsLines[0] = nodeDir;
        bbs.wisdomLines = {"1", "wait\x01here"};
        // The settings above must be in place before this writes them out, and the renames below
        // need the files it leaves. For node 1 itself the first rename keeps the name as it is.
        bbs.writeFiles();
        // fs::rename does not make folders, so the node's folder must be there before KVDOOR moves
        // into it.
        fs::create_directories(bbs.bbs / ("NODE" + std::to_string(n)));
        fs::rename(bbs.bbs / "CONFIG.1", bbs.bbs / ("CONFIG." + std::to_string(n)));
        fs::rename(bbs.node / "KVDOOR.1", bbs.bbs / ("NODE" + std::to_string(n)) / ("KVDOOR." + std::to_string(n)));
        bbs.env["DOOR_CONSOLE"] = "socket:" + socket.string();
        // Started last, because the lambda uses bbs and number through this, and the thread may
        // run before the constructor returns. The object has to stay at its address while the door
        // runs; the atomic member already rules out copying and moving it.
        thread = std::thread([this] { result = bbs.run({std::to_string(number)}, -1, [this](int p) { pid = p; }); });
    }
    // Waits up to 5 seconds (500 times 10 ms) for the pid, since a test may stop a door that is
    // still starting. It only sends the signal; the caller joins the thread to learn that the door
    // has ended.
    void stop() {
        for (int i = 0; i < 500 && pid < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The test for a positive pid matters: kill with -1, the value before the door starts,
        // would signal every process this user may signal.
        if (pid > 0) kill(pid, SIGTERM);
    }
    ~NodeDoor() {
        // A test that joined the thread itself leaves nothing to do here. Otherwise the door must
        // be stopped and joined first, as destroying a joinable std::thread ends the whole test
        // program, and the thread still writes to result.
        if (thread.joinable()) {
            stop();
            thread.join();
        }
    }
};

// door-view in windows of a tmux server of its own, beside the wall.
struct DoorViews {
    // The process id in the name keeps test programs that run at the same time, and the user's own
    // tmux, out of each other's windows.
    std::string server = "wall-view-test-" + std::to_string(getpid());
    fs::path socket;

    explicit DoorViews(fs::path s) : socket(std::move(s)) {}
    // The server goes with the object, and with it every viewer still open. The error is dropped
    // because a test may end before open() has started a server.
    ~DoorViews() { testing_support::shell("tmux -L " + server + " kill-server 2>/dev/null"); }
    // Opens one viewer in a window called name, the handle by which the other methods find it
    // again.
    void open(const std::string& name) {
        // The sleep keeps the window for 30 seconds after door-view ends, so that its last words
        // can still be captured. It also makes the shell stay as door-view's parent, which who()
        // relies on.
        auto cmd = "'" + std::string(DOOR_VIEW) + " " + socket.string() + "; sleep 30'";
        // Without a server, list-sessions writes nothing to its standard output, so an empty
        // answer means this is the first viewer and a session has to be made. Its 26 rows are the
        // door's 25 and one for door-view; later viewers become windows of that session.
        if (testing_support::shell("tmux -L " + server + " list-sessions 2>/dev/null").empty())
            testing_support::shell("tmux -L " + server + " -f /dev/null new-session -d -x 80 -y 26 -n " + name + " " + cmd);
        else
            testing_support::shell("tmux -L " + server + " new-window -d -n " + name + " " + cmd);
    }
    void close(const std::string& name) { testing_support::shell("tmux -L " + server + " kill-window -t " + name); }
    // door-view's own row below the door's 25, once it says `want` (or
    // what it says after a while).
    std::string waitForRow(const std::string& name, const std::string& want) {
        std::string row;
        // rfind with position 0 matches only at the start, so this waits until the row begins with
        // want. It looks up to 500 times with 20 ms between looks, about 10 seconds and the time
        // tmux takes, and then gives back the last row seen so that the caller's comparison can
        // show it.
        for (int i = 0; i < 500 && row.rfind(want, 0) != 0; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto s = testing_support::shell("tmux -L " + server + " capture-pane -p -t " + name);
            std::size_t at = 0;
            // Each step goes to the character after the next line break, so 25 steps lead from the
            // first row to the start of the 26th.
            for (int r = 0; r < 25 && at != std::string::npos; ++r) at = s.find('\n', at) + 1;
            row = at == std::string::npos || at == 0 ? "" : s.substr(at, s.find('\n', at) - at);
        }
        return row;
    }
    // The viewer as the door names it to the others.
    std::string who(const std::string& name) {
        // The pane's process is the shell that runs the command from open(), not door-view. The
        // viewer is that shell's child, so pgrep looks for it by its parent.
        auto pane = testing_support::shell("tmux -L " + server + " display -p -t " + name + " '#{pane_pid}'");
        auto pid = testing_support::shell("pgrep -P " + std::to_string(std::stoi(pane)) + " door-view");
        // The test compares this with the words on the page, so it has the door's form, such as
        // "process 4321 of root". Only the first line of pgrep's answer counts. It has to be
        // called while the viewer is still open.
        return "process " + pid.substr(0, pid.find('\n')) + " of " + getpwuid(geteuid())->pw_name;
    }
};

// Gives each test an empty folder for node sockets. The tests start door-web on that folder and
// put real doors or a FakeNode in it, before or after door-web starts.
class WallProgramTest : public testing::Test {
protected:
    testing_support::TempFolder nodes;
    // Only the user who runs the tests may enter the folder. The test with another user's socket
    // widens this for itself.
    void SetUp() override { chmod(nodes.path.c_str(), 0700); }
    // The number in the file name is the one the tile shows: node7.sock gives "Node 7" and
    // data-node 7.
    fs::path socket(int n) const { return nodes.path / ("node" + std::to_string(n) + ".sock"); }
};

// The printed address lets one browser in, once: it gets a session cookie
// for the wall's own address and goes there; everything after needs the
// cookie, and the address is spent.
TEST_F(WallProgramTest, TheAddressLetsOneBrowserInOnceAndTheCookieTheRest) {
    DoorWeb web(nodes.path);
    // An empty url means door-web never printed its address, and nothing below could work. What it
    // did print goes into the failure message.
    ASSERT_FALSE(web.url.empty()) << web.printed;
    EXPECT_EQ(web.url.rfind("http://127.0.0.1:", 0), 0u) << "loopback unless told otherwise";
    auto token = web.token();
    ASSERT_EQ(token.size(), 64u) << web.url;
    auto port = web.port();
    auto wrong = token;
    // Changes only the last character, and always to a different one: '0' becomes '1', anything
    // else becomes '0'. The length stays 64, so it is the value that is refused and not the form.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // This and the next two requests must leave the token unspent, as the first proper entry below
    // still needs it.
    EXPECT_EQ(statusOf(port, get(port, "/" + wrong + "/")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, get(port, "/?token=" + token)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, upgrade(port, "/" + token + "/ws")), "HTTP/1.1 403 Forbidden") << "not a way in";

    // The one request that spends the token. The answer is kept whole because the redirect and the
    // cookie are both read from it.
    auto entered = fetch(port, get(port, "/" + token + "/"));
    EXPECT_EQ(statusLineOf(entered), "HTTP/1.1 303 See Other");
    EXPECT_EQ(headerOf(entered, "Location"), "/wall/");
    auto set = headerOf(entered, "Set-Cookie");
    // The part before the first semicolon is the name and value, which is what a browser sends
    // back. The attributes after it are for the browser alone.
    auto cookie = set.substr(0, set.find(';'));
    // Browsers share cookies between all ports of a host. With the port in the name, two walls on
    // one machine do not overwrite each other's session.
    EXPECT_EQ(cookie.rfind("door-web-" + std::to_string(port) + "=", 0), 0u) << set;
    // The name with its port, the equals sign and 64 characters of value. With a port of five
    // digits that makes 10 + 5 + 64 = 79.
    EXPECT_EQ(cookie.size(), std::string("door-web-=").size() + std::to_string(port).size() + 64) << set;
    // The path keeps the cookie to the wall's own pages, HttpOnly hides it from scripts, and
    // SameSite=Strict keeps the browser from sending it with requests that another site starts.
    EXPECT_EQ(set.substr(set.find(';')), "; Path=/wall/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(cookie.find(token), std::string::npos) << "the cookie is not the token";
    EXPECT_EQ(statusOf(port, get(port, "/" + token + "/")), "HTTP/1.1 403 Forbidden") << "the token once only";

    EXPECT_EQ(statusOf(port, get(port, "/wall/", "close", "", cookie)), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf(port, get(port, "/wall/wall.js", "close", "", cookie)), "HTTP/1.1 200 OK");
    // A browser sends all the cookies it has for the host in one header, so the wall's own must be
    // found between others.
    EXPECT_EQ(statusOf(port, get(port, "/wall/", "close", "", "other=1; " + cookie + "; more=2")), "HTTP/1.1 200 OK");
    // Without its last slash this address is outside the cookie's path, so a browser would send no
    // cookie with it. The redirect is therefore answered without one, and it gives nothing away
    // but the path.
    EXPECT_EQ(statusOf(port, get(port, "/wall")), "HTTP/1.1 301 Moved Permanently") << "to the cookie's path";
    EXPECT_EQ(statusOf(port, get(port, "/wall/")), "HTTP/1.1 403 Forbidden") << "no cookie";
    auto forged = cookie;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(statusOf(port, get(port, "/wall/", "close", "", forged)), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, get(port, "/wall.js")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, upgrade(port, "/wall/ws")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, upgrade(port, "/wall/ws", "", cookie)), "HTTP/1.1 101 Switching Protocols");
    // Starts from a request that was just accepted, cookie and all, so that the Origin header is
    // the only thing that can get it refused. Browsers let any page open a web socket to any host,
    // so the server has to look at the origin itself.
    auto foreign = upgrade(port, "/wall/ws", "", cookie);
    // The head ends with an empty line, the last two characters. Inserting before them makes this
    // the last header; added at the very end it would fall outside the head.
    foreign.insert(foreign.size() - 2, "Origin: http://elsewhere.example\r\n");
    EXPECT_EQ(statusOf(port, foreign), "HTTP/1.1 403 Forbidden") << "a page of another site";

    // A new address, without a restart: the old one and its cookie stay spent and good.
    auto again = web.newUrl();
    ASSERT_EQ(again.rfind("http://127.0.0.1:" + std::to_string(port) + "/", 0), 0u) << web.printed;
    EXPECT_NE(again, web.url);
    EXPECT_EQ(statusOf(port, get(port, again.substr(again.find('/', 7)))), "HTTP/1.1 303 See Other");
    EXPECT_EQ(statusOf(port, get(port, "/wall/", "close", "", cookie)), "HTTP/1.1 200 OK");
    // Each new address replaces the last one not used.
    auto unused = web.newUrl(), latest = web.newUrl();
    // Two addresses were asked for in a row and neither was used. The earlier one has to fail
    // although nobody ever spent it.
    EXPECT_EQ(statusOf(port, get(port, unused.substr(unused.find('/', 7)))), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusOf(port, get(port, latest.substr(latest.find('/', 7)))), "HTTP/1.1 303 See Other");
}

// In Chromium: the printed address opens the wall once and the browser
// stays in by its cookie, which its page cannot read; another user who
// reads the address (in a command line, say) after that gets nothing, and
// the sysop asks door-web for a new address for another browser.
TEST_F(WallProgramTest, ABrowserEntersByTheAddressOnceAndStaysByItsCookie) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // The node's socket is there before the browser opens, but its tile comes only after the
    // greeting sent further down.
    FakeNode node(socket(3));
    // Two browsers with separate cookies. What the first gains by the address must not help the
    // second, which plays the other user.
    HeadlessBrowser browser, neighbours;
    ASSERT_TRUE(browser.running() && neighbours.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    // Path and state in one string, so that a single wait covers both the redirect and the live
    // connection of the page.
    auto where = "location.pathname + ' ' + document.getElementById('state').textContent";
    EXPECT_EQ(browser.waitFor(page, where, "/wall/ live"), "/wall/ live") << "sent on to the wall's own address";
    EXPECT_EQ(browser.evaluate(page, "document.cookie"), "") << "the page's script cannot read the cookie";
    ASSERT_TRUE(node.accepted());
    // The greeting comes first in what a node sends. The shown status line is announced before the
    // screen, as the caller's name and minutes are read from the screen only once that is known.
    node.send(hello(node_socket::viewProtocolVersion, true) + statusLine(true) + screenOf("Una", "5"));
    auto tiles = "document.querySelectorAll('.tile').length";
    EXPECT_EQ(browser.waitFor(page, tiles, "1"), "1");

    auto refused = "document.body.textContent";
    auto stolen = neighbours.open(web.url);
    // Two refusals with different words: a spent address is told that it needs something more, and
    // the bare wall address, tried next, is told to open the printed one.
    EXPECT_EQ(neighbours.waitFor(stolen, "document.body.textContent.startsWith('door-web: this address needs')", "true"),
              "true")
        << neighbours.evaluate(stolen, refused);
    auto walk = neighbours.open(web.wallUrl());
    EXPECT_EQ(neighbours.waitFor(walk, "document.body.textContent.startsWith('door-web: open the address')", "true"),
              "true")
        << neighbours.evaluate(walk, refused);

    // The bare address that was just refused to the other browser works here, because this one
    // sends its cookie along.
    auto second = browser.open(web.wallUrl());
    EXPECT_EQ(browser.waitFor(second, tiles, "1"), "1") << "the sysop's browser, by its cookie";
    auto fresh = neighbours.open(web.newUrl());
    EXPECT_EQ(neighbours.waitFor(fresh, where, "/wall/ live"), "/wall/ live") << "a new address without a restart";
    EXPECT_EQ(neighbours.waitFor(fresh, tiles, "1"), "1");
    // A new address and a second session must not disturb the page that was already open.
    EXPECT_EQ(browser.evaluate(page, where), "/wall/ live") << "the first page goes on";
}

TEST_F(WallProgramTest, InstalledItServesThePageInstalledWithIt) {
    testing_support::TempFolder prefix;
    // A real install into a folder of the test's own, from the build that is being tested. Its
    // output is dropped; the check for the manual below shows whether it worked.
    testing_support::shell("cmake --install '" + std::string(BUILD_DIR) + "' --prefix '" + prefix.path.string() +
                           "' >/dev/null 2>&1");
    auto manual = prefix.path / "share/man/man1/door-web.1";
    ASSERT_TRUE(fs::exists(manual));
    // The order of the redirections counts: errors go to the pipe first and then the page's text
    // is thrown away. Only groff's warnings are left, and there should be none.
    EXPECT_EQ(testing_support::shell("man --warnings -P cat -l '" + manual.string() + "' 2>&1 >/dev/null"), "");
    DoorWeb web(nodes.path, {}, (prefix.path / "bin/door-web").string());
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto cookie = web.cookie();
    for (auto file : {"index.html", "wall.css", "wall.js"}) {
        SCOPED_TRACE(file);
        // The index is served at /wall/ itself, so its name becomes empty in the request, while
        // the file is still read under its full name.
        auto name = file == std::string("index.html") ? "" : file;
        auto answer = fetch(web.port(), get(web.port(), std::string("/wall/") + name, "close", "", cookie));
        auto installed = testing_support::readWhole(prefix.path / "share/door-web" / file);
        ASSERT_FALSE(installed.empty());
        // The body starts 4 characters after the start of the empty line that ends the head. It
        // has to equal the installed file byte for byte, so the file may not be empty either, or
        // two empty strings would match.
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), installed);
    }
}

// Needs no folder or browser: each run ends by itself with a message on its error output, which is
// joined to the standard output so that shell() returns it.
TEST(DoorWebTest, SaysWhatIsWrongWithItsOptions) {
    using testing_support::shell;
    EXPECT_NE(shell(std::string(DOOR_WEB) + " 2>&1").find("usage: door-web --nodes DIR"), std::string::npos);
    EXPECT_NE(shell(std::string(DOOR_WEB) + " --nodes /nonexistent 2>&1").find("--nodes /nonexistent: not a folder"),
              std::string::npos);
    // /tmp is a folder on any system the tests run on, so the check of --nodes passes and the
    // message is about the other option.
    EXPECT_NE(shell(std::string(DOOR_WEB) + " --nodes /tmp --listen localhost 2>&1").find("give ADDRESS:PORT"),
              std::string::npos);
    EXPECT_NE(shell(std::string(DOOR_WEB) + " --nodes /tmp --user no-such-user-here 2>&1")
                  .find("door-web: --user no-such-user-here: no such user"),
              std::string::npos);
}

// The tile's screen as the screen dump writes it: one line a row, trailing
// blanks dropped.
std::string tileText(int node) {
    // Gives a script for the page, not the text itself. Every row gets a line break, the last one
    // too, so that the result can be compared directly with the screen in a RunResult.
    return "[...document.querySelectorAll('.tile[data-node=\"" + std::to_string(node) +
           "\"] .screen .row')].map(r => r.textContent.replace(/ +$/, '') + '\\n').join('')";
}

// Whether the node's tile shows it ended, and how.
std::string endedTile(int node) {
    // Gives a script whose answer looks like "true ended: normal clear": whether the tile has the
    // class for ended nodes, then the text of its last line. The final "clear" is the label of the
    // button that stands in that line.
    return "(t => t.classList.contains('ended') + ' ' + t.querySelector('.how').textContent)"
           "(document.querySelector('.tile[data-node=\"" + std::to_string(node) + "\"]'))";
}

TEST_F(WallProgramTest, ThreeNodesOnTheWall) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // The doors start after door-web, so their sockets appear in a folder that is already being
    // watched. Each has its own BBS, and the three callers differ so that a mixed-up tile would
    // show.
    NodeDoor one(1, "Ada Lovelace", socket(1)), two(2, "Bob Baker", socket(2)), three(3, "Cy Cole", socket(3));
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_FALSE(page.empty());

    // One string for all tiles lets a single wait compare number, name and order together.
    auto tiles = "JSON.stringify([...document.querySelectorAll('.tile')].map(t => "
                 "[t.dataset.node, t.querySelector('.number').textContent, t.querySelector('.handle').textContent]))";
    EXPECT_EQ(browser.waitFor(page, tiles,
                              R"([["1","Node 1","Ada Lovelace"],["2","Node 2","Bob Baker"],["3","Node 3","Cy Cole"]])"),
              R"([["1","Node 1","Ada Lovelace"],["2","Node 2","Bob Baker"],["3","Node 3","Cy Cole"]])");
    auto waiting = "document.querySelector('.tile[data-node=\"2\"] .screen').textContent.includes('Space to Resume')";
    // The key may only be pressed once the door waits at its pause. The message shows the screen
    // as far as the door got.
    ASSERT_EQ(browser.waitFor(page, waiting, "true"), "true") << browser.evaluate(page, tileText(2));
    // 600 seconds left: 10 minutes, or 9 once a second has gone.
    EXPECT_EQ(browser.evaluate(page, "/^(10|9) min left$/.test(document.querySelector('.tile[data-node=\"2\"] .left')"
                                     ".textContent)"),
              "true")
        << "the minutes from the status line";

    // Opened large, the first page holds node 2's keyboard; a second page watches.
    browser.evaluate(page, "document.querySelector('.tile[data-node=\"2\"]').click()");
    EXPECT_EQ(browser.waitFor(page, "document.getElementById('large-keys').textContent", "You hold the keyboard"),
              "You hold the keyboard");
    // The printed address is spent by now. This page is in the same browser and gets in by the
    // cookie.
    auto second = browser.open(web.wallUrl());
    ASSERT_EQ(browser.waitFor(second, "document.querySelectorAll('.tile').length", "3"), "3");
    browser.evaluate(second, "document.querySelector('.tile[data-node=\"2\"]').click()");
    EXPECT_EQ(browser.waitFor(second, "document.getElementById('large-keys').textContent",
                              "Watching: another browser holds the keyboard"),
              "Watching: another browser holds the keyboard");

    browser.press(page, " ", "Space", 32, " ");
    // The space ends the pause, and the door then runs to its end unaided, so nobody stops it
    // here. The join must come before the result is read, and it leaves the destructor nothing to
    // do for this node.
    two.thread.join();
    EXPECT_EQ(two.result.exitCode, 0) << two.result.err;
    EXPECT_NE(two.result.screen.find("status door by the ZAL team"), std::string::npos) << "past the pause";

    EXPECT_EQ(browser.waitFor(page, endedTile(2), "true ended: normal clear"), "true ended: normal clear")
        << "how the door ended";
    // The whole way is tested in one comparison: what the browser drew from the node's frames
    // against what the door itself left on its screen.
    EXPECT_EQ(browser.evaluate(page, tileText(2)), two.result.screen) << "the ended tile keeps the last screen";
    EXPECT_EQ(browser.evaluate(page, "document.querySelector('.tile[data-node=\"1\"]').classList.contains('ended')"),
              "false")
        << "the other nodes go on";

    // Cleared, the ended node leaves every page.
    browser.evaluate(page, "document.querySelector('.tile[data-node=\"2\"] button').click()");
    // Cleared on the first page but counted on the second, which shows that the clearing went
    // through door-web and was not just the first page hiding a tile.
    EXPECT_EQ(browser.waitFor(second, "document.querySelectorAll('.tile').length", "2"), "2");

    // A door that is stopped ends too.
    three.stop();
    // Once the thread is joined the door has ended for certain, and the page only has to catch up.
    three.thread.join();
    EXPECT_EQ(browser.waitFor(page, endedTile(3), "true ended: signal SIGTERM clear"),
              "true ended: signal SIGTERM clear");
}

TEST_F(WallProgramTest, KeysGoAsBiosCodesWhileTheDoorGivesTheKeyboard) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // A FakeNode stands in for a door here, as the test has to choose each frame and read the very
    // codes that come back.
    FakeNode node(nodes.path / "node7.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    // Another viewer of the door holds its keys first; the node's line waits.
    node.send(hello(node_socket::viewProtocolVersion, false) + encodeFrame(FrameType::holder, "process 4321 of root") +
              encodeFrame(FrameType::waiting, "COM2: waiting for a caller on 127.0.0.1:2323") + statusLine(true) +
              screenOf("Zed Zulu", "42"));
    // Answers an empty string while the tile is not there yet, so that the wait can go on asking
    // without an error from the page.
    auto tile = "(t => t ? t.querySelector('.number').textContent + '|' + t.querySelector('.handle').textContent + '|' + "
                "t.querySelector('.left').textContent : '')(document.querySelector('.tile[data-node=\"7\"]'))";
    EXPECT_EQ(browser.waitFor(page, tile, "Node 7|Zed Zulu|42 min left"), "Node 7|Zed Zulu|42 min left");
    browser.evaluate(page, "document.querySelector('.tile[data-node=\"7\"]').click()");
    auto keys = "document.getElementById('large-keys').textContent";
    EXPECT_EQ(browser.waitFor(page, keys, "Watching: process 4321 of root holds the keyboard"),
              "Watching: process 4321 of root holds the keyboard");
    auto waitingText = "document.querySelector('.tile[data-node=\"7\"] .waiting').textContent";
    EXPECT_EQ(browser.evaluate(page, waitingText), "COM2: waiting for a caller on 127.0.0.1:2323");
    // An empty text takes the waiting line away again.
    node.send(encodeFrame(FrameType::waiting, ""));
    EXPECT_EQ(browser.waitFor(page, waitingText, ""), "") << "the caller has come";
    browser.press(page, "q", "KeyQ", 81, "q");  // not taken: the door has not given the keys

    // A role frame holds one byte: 1 gives door-web the keys, 0 leaves it watching.
    node.send(encodeFrame(FrameType::role, std::string(1, '\1')));
    ASSERT_EQ(browser.waitFor(page, keys, "You hold the keyboard"), "You hold the keyboard");
    // The modifier bits of Chromium's DevTools protocol, where 4 would be the Meta key. They can
    // be added together.
    constexpr int alt = 1, ctrl = 2, shift = 8;
    // key, code and keyCode are what the browser reports for a key press, and bios is the code the
    // door must get for it.
    struct Press {
        const char *key, *code;
        int keyCode, modifiers, bios;
    };
    // The same key needs different codes by its modifiers: F1 alone and F1 with Shift are two
    // extended keys. An x alone is the character 'x', while with Alt it has only a scan code. The
    // first answer being 'x' also shows that the earlier q never went out.
    for (auto p : {Press{"x", "KeyX", 88, 0, 'x'}, Press{"F1", "F1", 112, 0, extended(scan::f1)},
                   Press{"F1", "F1", 112, shift, extended(scan::shiftF1)},
                   Press{"F10", "F10", 121, ctrl, extended(scan::ctrlF10)},
                   Press{"x", "KeyX", 88, alt, extended(scan::altX)},
                   Press{"PageUp", "PageUp", 33, 0, extended(scan::pgUp)},
                   Press{"PageDown", "PageDown", 34, 0, extended(scan::pgDn)},
                   Press{"Escape", "Escape", 27, 0, console::escapeKey},
                   Press{"Enter", "Enter", 13, 0, console::enterKey}}) {
        // Only a plain character key brings text with it. "x" alone passes "x"; F1 has a name
        // longer than one character and Alt+X has a modifier, so both pass an empty text.
        browser.press(page, p.key, p.code, p.keyCode, p.modifiers == 0 && std::string(p.key).size() == 1 ? p.key : "",
                      p.modifiers);
        EXPECT_EQ(node.nextKey(), p.bios) << p.key << " with modifiers " << p.modifiers;
    }
}

TEST_F(WallProgramTest, DoorWebAsksForTheKeysOnlyWhileABrowserHasTheNodeOpen) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    FakeNode node(nodes.path / "node5.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    node.send(hello(node_socket::viewProtocolVersion, true) + screenOf("Vic Vale", "7"));
    // The news strings start with a letter for the kind of frame: L for letting go, A for asking
    // and K for a key. The greeting offered the keys with true, and door-web gives them up at
    // once, as no page has the node open.
    EXPECT_EQ(node.nextNews(), "L0") << "door-web only watches, though it came first";
    // Confirms the letting go: door-web only watches, and the empty name says that nobody else
    // holds the keys.
    node.send(encodeFrame(FrameType::role, std::string(1, '\0')) + encodeFrame(FrameType::holder, ""));
    auto open = "document.querySelector('.tile[data-node=\"5\"]').click()";
    auto keys = "document.getElementById('large-keys').textContent";
    auto close = "document.getElementById('large-close').click()";
    ASSERT_EQ(browser.waitFor(page, "document.querySelectorAll('.tile[data-node=\"5\"]').length", "1"), "1");

    browser.evaluate(page, open);
    EXPECT_EQ(node.nextNews(), "A0");
    // Between the asking and the door's answer the page has to say that it waits. The FakeNode
    // answers only when told to, so this state lasts long enough to be seen.
    EXPECT_EQ(browser.waitFor(page, keys, "Watching: asking the door for the keyboard"),
              "Watching: asking the door for the keyboard");
    node.send(encodeFrame(FrameType::role, std::string(1, '\1')));
    EXPECT_EQ(browser.waitFor(page, keys, "You hold the keyboard"), "You hold the keyboard");
    auto second = browser.open(web.wallUrl());
    ASSERT_EQ(browser.waitFor(second, "document.querySelectorAll('.tile').length", "1"), "1");
    browser.evaluate(second, open);
    EXPECT_EQ(browser.waitFor(second, keys, "Watching: another browser holds the keyboard"),
              "Watching: another browser holds the keyboard");

    // Only the page that holds the keyboard types. One that watches, or has
    // not opened the node, sends keys in vain whatever its script does: told
    // it holds them, or sending straight over its socket.
    auto stranger = browser.open(web.wallUrl());
    ASSERT_EQ(browser.waitFor(stranger, "document.querySelectorAll('.tile').length", "1"), "1");
    // Changes only what the second page believes, so its script now sends the key as if it held
    // the keyboard. The refusal has to come from door-web.
    browser.evaluate(second, "opened.meta.keys = 'hold'");
    browser.press(second, "y", "KeyY", 89, "y");
    // Goes past the page's own key handling and writes the message straight to the socket, for the
    // page that watches and then for one that never opened the node.
    browser.evaluate(second, "ws.send('key ' + opened.id + ' - x')");
    browser.evaluate(stranger, "ws.send('key ' + [...nodes.keys()][0] + ' - q')");
    // door-web has taken them once it answers what follows them (a notice).
    for (const auto& p : {second, stranger}) {
        // Messages on one socket are handled in order, so an answer to this one proves that the
        // keys before it were dealt with. Without it the w below could come first merely by being
        // faster.
        browser.evaluate(p, "ws.send('then ' + [...nodes.keys()][0])");
        EXPECT_EQ(browser.waitFor(p, "document.getElementById('notice').textContent !== ''", "true"), "true");
    }
    browser.press(page, "w", "KeyW", 87, "w");
    EXPECT_EQ(node.nextKey(), 'w') << "the holder's key is the first the door gets";

    // The first page closes the node: the keys stay with door-web for the
    // second, the next in line.
    browser.evaluate(page, close);
    // The second page has been waiting with the node open. The keys pass to it inside door-web, so
    // the door need not hear of the change.
    ASSERT_EQ(browser.waitFor(second, keys, "You hold the keyboard"), "You hold the keyboard");
    browser.press(second, "v", "KeyV", 86, "v");
    // Had door-web let go and asked again in between, the next news would be L0 or A0 and not the
    // key.
    EXPECT_EQ(node.nextNews(), "K2") << "a key, and no letting go before it";
    browser.evaluate(second, close);
    EXPECT_EQ(node.nextNews(), "L0") << "the last page closed the node";
}

// Whatever a page sends, door-web goes on: key names and ids with numbers
// past any bound, words cut short, nothing at all.
TEST_F(WallProgramTest, NoMessageFromAPageEndsDoorWeb) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    FakeNode node(socket(5));
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    node.send(hello(node_socket::viewProtocolVersion, true) + screenOf("Vic Vale", "7"));
    ASSERT_EQ(browser.waitFor(page, "document.querySelectorAll('.tile').length", "1"), "1");
    browser.evaluate(page, "document.querySelector('.tile').click()");
    ASSERT_EQ(browser.waitFor(page, "document.getElementById('large-keys').textContent", "You hold the keyboard"),
              "You hold the keyboard");
    // door-web's own id for the node, taken from the page because it need not be the 5 in the
    // socket's name.
    auto id = browser.evaluate(page, "opened.id");
    // The digits go past 32 bits in the first key name and past 64 in the second, so a plain
    // conversion would overflow or throw. The others have a negative number, ids that match no
    // node, a letter stuck to a good id, and missing words down to an empty message.
    for (const auto& line : std::vector<std::string>{"key " + id + " - F99999999999", "key " + id + " - F999999999999999999999999",
                             "key " + id + " sca F-1", "key 99999999999999999999 - a", "open 99999999999999999999",
                             "open -1", "clear " + id + "x", "key " + id, "key", "", " ", "key " + id + " - "}) {
        browser.evaluate(page, "ws.send('" + line + "')");
    }
    // The bad lines may have left a notice, so it is emptied first. Only an answer to this last
    // message can then fill it, and once it has, door-web has read all the lines before it.
    browser.evaluate(page, "document.getElementById('notice').textContent = ''; ws.send('then')");
    EXPECT_EQ(browser.waitFor(page, "document.getElementById('notice').textContent !== ''", "true"), "true");
    EXPECT_TRUE(web.running());
    browser.press(page, "F1", "F1", 112, "");
    // The first key the door gets is this F1, so none of the broken lines went through as a key
    // before it.
    EXPECT_EQ(node.nextKey(), extended(scan::f1)) << "and still types";
}

// door-web only watches: a door-view that comes after it holds the keys. A
// page that opens the node takes them when they are free, and lets go when
// it closes the node or goes away.
TEST_F(WallProgramTest, ADoorViewAttachedAfterTheWallGetsTheKeys) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    NodeDoor door(1, "Ada Lovelace", socket(1));
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    auto waiting = "document.querySelector('.tile[data-node=\"1\"] .screen').textContent.includes('Space to Resume')";
    ASSERT_EQ(browser.waitFor(page, waiting, "true"), "true");
    // Only the start of door-view's row is compared, as more words may follow these.
    const std::string holds = "This viewer holds the sysop's keys.", watches = "Watching only";
    DoorViews views(socket(1));
    views.open("first");
    EXPECT_EQ(views.waitForRow("first", holds).substr(0, holds.size()), holds) << "the wall came first, and watches";

    auto open = "document.querySelector('.tile[data-node=\"1\"]').click()";
    auto keys = "document.getElementById('large-keys').textContent";
    browser.evaluate(page, open);
    // Asked while the first viewer is still running, as its process id is part of the text.
    auto held = "Watching: " + views.who("first") + " holds the keyboard";
    EXPECT_EQ(browser.waitFor(page, keys, held), held);
    // The page opened the node while the viewer held the keys, and it does nothing more from here
    // on. Its earlier request has to be remembered until they are free.
    views.close("first");
    EXPECT_EQ(browser.waitFor(page, keys, "You hold the keyboard"), "You hold the keyboard")
        << "the page that asked gets the keys once they are free";
    views.open("second");
    EXPECT_EQ(views.waitForRow("second", watches).substr(0, watches.size()), watches);

    browser.evaluate(page, "document.getElementById('large-close').click()");
    EXPECT_EQ(views.waitForRow("second", holds).substr(0, holds.size()), holds) << "the page let go";
    // The second viewer holds the keys by now and has to go before the page opens the node again,
    // so that the page finds them free this time and need not wait.
    views.close("second");
    browser.evaluate(page, open);
    EXPECT_EQ(browser.waitFor(page, keys, "You hold the keyboard"), "You hold the keyboard") << "free when opened";
    views.open("third");
    EXPECT_EQ(views.waitForRow("third", watches).substr(0, watches.size()), watches);
    // A reload drops the page's web socket without closing the node first, and the new page starts
    // with no node open. The keys must go back all the same.
    browser.evaluate(page, "location.reload()");
    EXPECT_EQ(views.waitForRow("third", holds).substr(0, holds.size()), holds) << "the page went away";
}

TEST_F(WallProgramTest, TilesDrawColoursBlinkAndTheCursorAndRedrawOnlyWhatChanged) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    FakeNode node(nodes.path / "node4.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    // In the attribute 0x8E the top bit is the blinking, the next three bits are the background 0
    // and the low four are the foreground 14. The page writes that as the classes k, b0 and f14.
    auto first = screenWithCell(screenOf("Ivy", "3"), 7, 10, "AB", 0x8E);  // blinking yellow on black
    node.send(hello(node_socket::viewProtocolVersion, true) + first);
    // Rows count from 0 here, so row(7) is the eighth on the screen.
    auto row = [](int r) {
        return "document.querySelectorAll('.tile[data-node=\"4\"] .screen .row')[" + std::to_string(r) + "]";
    };
    // Lists the spans of the row that hold more than blanks, each as its classes and its text. The
    // cell under the cursor has a span of its own, so "AB" comes out as two although both letters
    // have the same colours.
    auto spans = "[..." + row(7) + ".querySelectorAll('span')].filter(s => s.textContent.trim())"
                 ".map(s => s.className + ':' + s.textContent.trim()).join(' ')";
    // The cursor is on the "A", at row 8, column 11.
    EXPECT_EQ(browser.waitFor(page, spans, "f14 b0 k cursor:A f14 b0 k:B"), "f14 b0 k cursor:A f14 b0 k:B");
    EXPECT_EQ(browser.evaluate(page, "[..." + row(0) + ".querySelectorAll('span')][0].className"), "f15 b1")
        << "the status line's white on blue";
    // One cell changes: its row is drawn again, no other.
    browser.evaluate(page, "window.keptRow = " + row(0) + ".firstChild");
    // The node sends a whole screen again, with C in place of B and the cursor moved onto it. 0x4F
    // has no blink bit, background 4 and foreground 15, hence "f15 b4"; the A keeps its colours
    // and only loses the cursor.
    node.send(screenWithCell(first, 7, 11, "C", 0x4F));
    EXPECT_EQ(browser.waitFor(page, spans, "f14 b0 k:A f15 b4 cursor:C"), "f14 b0 k:A f15 b4 cursor:C");
    EXPECT_EQ(browser.evaluate(page, "window.keptRow === " + row(0) + ".firstChild"), "true");
}

TEST_F(WallProgramTest, NodesThatRefuseOrSpeakAnotherVersionEndWithWhy) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // Two nodes that fail in different ways at once, so that each reason has to reach its own
    // tile.
    FakeNode other(nodes.path / "node8.sock"), refusing(nodes.path / "node9.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(other.accepted());
    ASSERT_TRUE(refusing.accepted());
    // One more than the version door-web speaks, which is enough for a mismatch whatever the
    // current number is.
    other.send(hello(node_socket::viewProtocolVersion + 1, true));
    // Sent in place of a greeting. The door's own words have to reach the tile after "refused: ".
    refusing.send(encodeFrame(FrameType::refused, "this door serves only viewers running as uid 1000 or root"));
    EXPECT_EQ(browser.waitFor(page, endedTile(8), "true ended: it speaks another version of the node protocol clear"),
              "true ended: it speaks another version of the node protocol clear");
    EXPECT_EQ(browser.waitFor(page, endedTile(9),
                              "true ended: refused: this door serves only viewers running as uid 1000 or root clear"),
              "true ended: refused: this door serves only viewers running as uid 1000 or root clear");
}

TEST_F(WallProgramTest, ASocketNameThatIsNotUtf8ShowsWithAStandIn) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // The byte E9 is a letter in Latin-1 but is not valid by itself in UTF-8. A file name on Linux
    // may hold it all the same.
    FakeNode node(nodes.path / "caf\xE9.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    node.send(hello(node_socket::viewProtocolVersion, true) + statusLine(true) + screenOf("Una", "5"));
    auto title = "(t => t ? t.querySelector('.number').textContent + '|' + t.querySelector('.handle').textContent : '')"
                 "(document.querySelector('.tile'))";
    // The three bytes EF BF BD are U+FFFD, the replacement character. The name has no node number
    // in it, so the tile shows the file name instead.
    EXPECT_EQ(browser.waitFor(page, title, "caf\xEF\xBF\xBD.sock|Una"), "caf\xEF\xBF\xBD.sock|Una");
    // A browser has to close a web socket that brings it text that is not UTF-8. Still being live
    // shows that the raw byte never got that far.
    EXPECT_EQ(browser.evaluate(page, "document.getElementById('state').textContent"), "live");
}

TEST_F(WallProgramTest, ASocketOfAnotherUserIsShownOnlyWhenThatUserIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    // The other user must be able to make a socket in the folder. The sticky bit lets each user
    // remove only their own files, as in /tmp.
    chmod(nodes.path.c_str(), 01777);
    testing_support::TempFolder logs;
    auto errors = logs.path / "door-web.err";
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // The child writes one byte here once its socket is there, so the parent does not look for the
    // socket too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0) {
        // nobody serves a node socket in the shared folder, and answers as a door would.
        // A wall that refuses the socket may close before the frames are written.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        // By default a write to a connection that the wall has closed would end this process.
        // Ignored, it becomes a failed write, and the loop goes on to the next connection.
        std::signal(SIGPIPE, SIG_IGN);
        // Made after the change of user, so that both the socket and the process behind it belong
        // to nobody.
        FakeNode planted(nodes.path / "node9.sock");
        if (write(ready[1], "r", 1) != 1) _exit(1);
        auto frames = hello(node_socket::viewProtocolVersion, true) + screenOf("Password:", "1");
        // Serves one connection after another, as the first wall may refuse and the second wall,
        // started later, needs an answer too.
        while (planted.accepted()) {
            if (write(planted.fd, frames.data(), frames.size()) < 0) {}
            close(planted.fd);
            planted.fd = -1;
        }
        // The child is a copy of the test program. Leaving by _exit runs none of the parent's
        // destructors, which would otherwise take down its door-web and its folders.
        _exit(0);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    std::string said;
    // Up to 600 looks with 50 ms between them, about 30 seconds.
    for (int i = 0; i < 600 && said.find("not shown") == std::string::npos; ++i) {
        said = testing_support::readWhole(errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(said.find("node9.sock: served by nobody (uid 65534), not by door-web's own user or root; not shown "
                        "(door-web --user nobody shows that user's doors)"),
              std::string::npos)
        << said;
    auto wall = "document.getElementById('state').textContent + ' ' + document.querySelectorAll('.tile').length";
    // The page is connected and has no tile, so the planted "Password:" screen never reached the
    // browser. The message in the log came first, so door-web had already decided about the
    // socket.
    EXPECT_EQ(browser.waitFor(page, wall, "live 0"), "live 0");

    // The sysop's root wall for the doors the BBS user runs.
    DoorWeb named(nodes.path, {}, DOOR_WEB, {"--listen", "127.0.0.1:0", "--user", "nobody"});
    ASSERT_FALSE(named.url.empty()) << named.printed;
    auto namedPage = browser.open(named.url);
    // The same folder and socket with nobody named: now the tile appears, which shows that only
    // the owner kept it away before.
    EXPECT_EQ(browser.waitFor(namedPage, "document.querySelectorAll('.tile[data-node=\"9\"]').length", "1"), "1");
    // The child serves connections without end, so it has to be killed, and waitpid then clears it
    // from the process table.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// A caller types a chat line shaped like the status line while the sysop
// has hidden it: the tile keeps who is on from the last status line shown.
TEST_F(WallProgramTest, TheTileHeaderComesOnlyFromAShownStatusLine) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    FakeNode node(nodes.path / "node7.sock");
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    ASSERT_TRUE(node.accepted());
    auto header = "(t => t ? t.querySelector('.handle').textContent + '|' + t.querySelector('.left').textContent : '')"
                  "(document.querySelector('.tile[data-node=\"7\"]'))";
    auto shows = [&](const std::string& text) {
        return "document.querySelector('.tile[data-node=\"7\"] .screen').textContent.includes('" + text + "')";
    };
    // The screen has a name in its first row, but no frame has said that the status line is shown.
    node.send(hello(node_socket::viewProtocolVersion, true) + screenOf("Before Anyone", "1"));
    ASSERT_EQ(browser.waitFor(page, shows("Before Anyone"), "true"), "true");
    // The wait above has already seen this screen in the tile, so one look is enough: the header
    // had the same chance to change.
    EXPECT_EQ(browser.evaluate(page, header), "|") << "a door that has not said it shows the status line";
    node.send(statusLine(true) + screenOf("Zed Zulu", "42"));
    EXPECT_EQ(browser.waitFor(page, header, "Zed Zulu|42 min left"), "Zed Zulu|42 min left");
    // The hiding is announced before the screen with the false line, in the order a door would do
    // it. The word in row 9 is a mark that tells the test when this screen has arrived.
    node.send(statusLine(false) + screenWithCell(screenOf("SYSOP (root)", "999"), 9, 0, "typed", 0x07));
    ASSERT_EQ(browser.waitFor(page, shows("typed"), "true"), "true");
    EXPECT_EQ(browser.evaluate(page, header), "Zed Zulu|42 min left") << "the forged line is not read";
    // The minutes differ from the 42 before, so the wait can only succeed if the header is read
    // anew.
    node.send(statusLine(true) + screenOf("Zed Zulu", "41"));
    EXPECT_EQ(browser.waitFor(page, header, "Zed Zulu|41 min left"), "Zed Zulu|41 min left") << "shown again";
}

// A node whose socket cannot be reached for a moment (here its backlog is
// full, as while the door is stopped) comes back at a later rescan.
TEST_F(WallProgramTest, ANodeThatCouldNotBeReachedIsTriedAgain) {
    // A backlog of 0 still leaves room for one connection that waits to be accepted. The filler
    // takes it, so door-web's own attempt fails until the test accepts.
    FakeNode node(socket(6), 0);
    // Non-blocking, so that a full backlog would make connect fail at once instead of hanging the
    // test.
    int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf always ends the text with a zero and never writes past sun_path.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket(6).c_str());
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the one place in the backlog";
    testing_support::TempFolder logs;
    auto errors = logs.path / "door-web.err";
    // Started only after the filler is in place, so that its first attempt at the node already
    // fails.
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    std::string said;
    for (int i = 0; i < 600 && said.find("tried again") == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        said = testing_support::readWhole(errors);
    }
    ASSERT_NE(said.find("node6.sock: "), std::string::npos) << said;
    EXPECT_NE(said.find(" (tried again at growing intervals, up to 30 seconds)\n"), std::string::npos) << said;
    // Connections are accepted in the order they came, so the first is the filler. Accepting it
    // frees the place for door-web's next try.
    ASSERT_TRUE(node.accepted()) << "the filler";
    close(node.fd);
    close(filler);
    ASSERT_TRUE(node.accepted()) << "door-web again";
    // Sent before any browser is there. The page that opens later gets the name from what door-web
    // has kept.
    node.send(hello(node_socket::viewProtocolVersion, false) + statusLine(true) + screenOf("Back Again", "3"));
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.running()) << "chromium did not start";
    auto page = browser.open(web.url);
    auto handle = "(t => t ? t.querySelector('.handle').textContent : '')(document.querySelector('.tile[data-node=\"6\"]'))";
    EXPECT_EQ(browser.waitFor(page, handle, "Back Again"), "Back Again");
}

// Another local user without the token holds door-web's descriptors with
// idle connections: they are dropped, oldest first, and the sysop's request
// and open connection are served.
TEST_F(WallProgramTest, IdleConnectionsWithoutTheTokenCannotCrowdOutTheSysop) {
    // A soft limit of 64 descriptors and a hard one of 256, small enough for a few hundred
    // connections to use up.
    DoorWeb web(nodes.path, {}, DOOR_WEB, {"--listen", "127.0.0.1:0"}, rlimit{64, 256});
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto limits = testing_support::readWhole("/proc/" + std::to_string(web.pid) + "/limits");
    EXPECT_NE(limits.find("Max open files            256                  256"), std::string::npos)
        << "the soft limit raised to the hard one\n"
        << limits;
    // This connection is answered once and stays open. It is older than all the idle ones, so
    // dropping merely by age would hit it first.
    int sysop = testing_support::dialLoopback(web.port());
    auto page = get(web.port(), "/wall/", "keep-alive", "", web.cookie());
    ASSERT_EQ(statusLineOf(answerOn(sysop, page)), "HTTP/1.1 200 OK");

    std::vector<int> idle;
    // 400 connections are more than even the hard limit of 256 allows, so door-web cannot hold
    // them all at once.
    for (int i = 0; i < 400; ++i) idle.push_back(testing_support::dialLoopback(web.port()));
    EXPECT_EQ(statusOf(web.port(), page), "HTTP/1.1 200 OK") << "a new request with the token";
    EXPECT_EQ(statusLineOf(answerOn(sysop, page)), "HTTP/1.1 200 OK") << "the connection the sysop had";
    // Every entry in the process's fd folder is one open descriptor. Staying below 100 shows that
    // the idle connections are held to a number well under the limit.
    auto open = std::distance(fs::directory_iterator("/proc/" + std::to_string(web.pid) + "/fd"), {});
    EXPECT_LT(open, 100) << "descriptors door-web holds";
    int dropped = 0;
    for (int s : idle) {
        pollfd p{s, POLLIN, 0};
        // These connections never sent anything, so one that can be read has been closed by
        // door-web. poll does not wait, and each closed one adds 1.
        dropped += poll(&p, 1, 0) == 1;
        close(s);
    }
    // At most 64 of the 400 may still be open, so at least 336 have to be closed.
    EXPECT_GE(dropped, 400 - 64) << "the oldest went first";
    close(sysop);
}

TEST_F(WallProgramTest, ARequestThatNeverEndsIsCutOff) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    int s = testing_support::dialLoopback(web.port());
    // A good request with its cookie, but without the empty line that ends the head. Only the
    // missing end can be the reason for cutting it off.
    std::string part = "GET /wall/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port()) + "\r\nCookie: " +
                       web.cookie() + "\r\n";
    ASSERT_EQ(write(s, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    EXPECT_TRUE(endsWithin20Seconds(s)) << "the head must come whole within a few seconds";
    close(s);
}

// A refused request ends its connection: a peer without the token or with
// another name for the wall gets no second try on it.
TEST_F(WallProgramTest, ARefusalClosesTheConnection) {
    DoorWeb web(nodes.path);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto cookie = web.cookie();
    struct Refused {
        std::string request, status;
    };
    // Each case asks for keep-alive, so a connection that ends was closed by door-web's choice.
    // The last two have a good cookie: one asks for a file that is not there, the other names
    // another host.
    for (auto& r : {Refused{get(web.port(), "/", "keep-alive"), "HTTP/1.1 403 Forbidden"},
                    Refused{get(web.port(), "/wall/", "keep-alive"), "HTTP/1.1 403 Forbidden"},
                    Refused{get(web.port(), "/wall/nothing.js", "keep-alive", "", cookie), "HTTP/1.1 404 Not Found"},
                    Refused{get(web.port(), "/wall/", "keep-alive", "elsewhere.example:" + std::to_string(web.port()),
                                cookie),
                            "HTTP/1.1 421 Misdirected Request"}}) {
        SCOPED_TRACE(r.status);
        int s = testing_support::dialLoopback(web.port());
        EXPECT_EQ(statusLineOf(answerOn(s, r.request)), r.status);
        // This request would get a 200 on a connection of its own. An empty status line means that
        // nobody answered it here.
        EXPECT_EQ(statusLineOf(answerOn(s, get(web.port(), "/wall/", "keep-alive", "", cookie))), "")
            << "no second request";
        close(s);
    }
}

// A page of another site that renames itself to the wall's address (DNS
// rebinding) names its own host: on loopback only the loopback names with
// the wall's port are answered.
TEST_F(WallProgramTest, OnLoopbackOnlyLoopbackNamesAreAnswered) {
    testing_support::TempFolder logs;
    DoorWeb web(nodes.path, logs.path / "err");
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // The port next to the wall's own, or 1 when the wall has 65535, as there is none above that.
    auto port = std::to_string(web.port()), other = std::to_string(web.port() == 65535 ? 1 : web.port() + 1);
    auto cookie = web.cookie();
    // Host names do not depend on case, so LocalHost passes. A name without a port means port 80
    // and is refused, and so is a name that merely begins with the loopback address.
    for (auto [host, status] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:" + port, "200 OK"},
             {"localhost:" + port, "200 OK"},
             {"LocalHost:" + port, "200 OK"},
             {"[::1]:" + port, "200 OK"},
             {"127.0.0.1", "421 Misdirected Request"},
             {"127.0.0.1:" + other, "421 Misdirected Request"},
             {"rebound.example:" + port, "421 Misdirected Request"},
             {"127.0.0.1.rebound.example:" + port, "421 Misdirected Request"}}) {
        EXPECT_EQ(statusOf(web.port(), get(web.port(), "/wall/", "close", host, cookie)), "HTTP/1.1 " + status) << host;
    }
    // Host and origin agree in this request, so comparing the two would let it through. The name
    // itself has to be refused.
    auto rebound = upgrade(web.port(), "/wall/ws", "rebound.example:" + port, cookie);
    rebound.insert(rebound.size() - 2, "Origin: http://rebound.example:" + port + "\r\n");
    EXPECT_EQ(statusOf(web.port(), rebound), "HTTP/1.1 421 Misdirected Request") << "its page's own origin";

    // An IPv4 loopback address written as IPv6. It must be treated as loopback in both ways: only
    // its own names are answered, and the error output stays empty.
    DoorWeb mapped(nodes.path, logs.path / "mapped", DOOR_WEB, {"--listen", "[::ffff:127.0.0.1]:0"});
    ASSERT_EQ(mapped.url.rfind("http://[::ffff:127.0.0.1]:", 0), 0u) << mapped.printed;
    auto mappedCookie = mapped.cookie();
    EXPECT_EQ(statusOf(mapped.port(), get(mapped.port(), "/wall/", "close",
                                          "[::ffff:127.0.0.1]:" + std::to_string(mapped.port()), mappedCookie)),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf(mapped.port(), get(mapped.port(), "/wall/", "close",
                                          "rebound.example:" + std::to_string(mapped.port()), mappedCookie)),
              "HTTP/1.1 421 Misdirected Request");
    EXPECT_EQ(testing_support::readWhole(logs.path / "mapped"), "") << "loopback: no warning";
}

}  // namespace
