// The wall: every node socket found in a folder, each read as door-view
// reads it, and what each browser on the page has seen of them. door-web
// watches each node and asks for its keyboard only while a browser has the
// node open. Browsers pull their updates (update()) when they can take them,
// so a browser that stops reading holds only its last copy of each screen,
// never a queue.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "node_socket/screen_image.h"
#include "node_socket/view_protocol.h"
#include "tools/door_web/status_line.h"

namespace door_web {

class Wall {
public:
    // Shows the sockets served by door-web's own user, root and `alsoShown`.
    Wall(boost::asio::io_context& io, std::string nodesFolder, uid_t alsoShown);
    // Looks for node sockets now and then every second.
    void start();

    // A browser joins; `poke` is called whenever it has something new.
    // 0 when the wall has all the browsers it takes.
    int addBrowser(std::function<void()> poke);
    void removeBrowser(int browser);
    // What the browser lacks: a JSON text (the nodes' names, handles, ends
    // and keyboard) and screen deltas (screen_delta.h). False when it has
    // everything.
    bool update(int browser, std::string& text, std::string& screens);
    // One line from the page: "open ID", "close", "clear ID", "key ID MODS KEY".
    void command(int browser, std::string_view line);

private:
    struct Node {
        int id = 0;
        std::string path, name;  // name: in the folder
        ino_t inode = 0;
        int number = -1;  // from the socket's name
        // The socket's entry, opened without following a link: the
        // connection goes to that inode and nothing swapped in after.
        int entry = -1;
        boost::asio::local::stream_protocol::socket socket;
        boost::asio::steady_timer pause;
        // Room for the longest frame (3 + 65535 bytes) and more to read,
        // made when the node attaches.
        std::vector<char> in;
        std::size_t filled = 0;
        std::string out, sending;
        node_socket::ScreenImage screen{};
        bool haveScreen = false, keyboard = false, ended = false;
        std::uint64_t endedAt = 0;  // the order tiles ended in
        // Whether the door says its screens hold the status line: only
        // then are the handle and minutes read from them.
        bool statusShown = false;
        // door-web wants the node's keyboard while a browser has it open;
        // what it last told the door (a viewer wants the keys when it comes).
        bool wantsKeys = false, toldWants = true;
        std::string how, waiting, holder;  // as the door says them
        StatusLine status;
        std::uint64_t version = 1;
        std::vector<int> openedBy;  // browsers, the first holds the keys
        explicit Node(boost::asio::io_context& io) : socket(io), pause(io) {}
        ~Node();
    };
    struct Shown {
        std::uint64_t version = 0;
        std::string meta;
        node_socket::ScreenImage screen{};
        bool haveScreen = false;
    };
    struct Browser {
        std::function<void()> poke;
        int opened = 0;
        bool sentGlyphs = false;
        std::string notice;
        std::map<int, Shown> shown;
    };

    void rescan();
    void connectQueued();
    void connect(const std::string& name);
    void failed(const Node& node, const std::string& why);
    bool trusted(uid_t uid) const;
    void refuse(const std::string& name, ino_t inode, uid_t uid);
    std::size_t liveNodes() const;
    void removeTile(int id);
    void attach(std::shared_ptr<Node> node);
    void read(std::shared_ptr<Node> node);
    void takeFrames(Node& node);
    void takeScreen(Node& node, std::string_view payload);
    void frame(Node& node, node_socket::FrameType type, std::string_view payload);
    void end(Node& node, std::string how);
    void sendKey(Node& node, int browser, std::uint16_t code);
    void flushKeys(std::shared_ptr<Node> node);
    void wantKeys(const std::shared_ptr<Node>& node);
    void changed(Node& node);
    void letGo(int browser);
    std::string metaJson(const Browser& b, int browserId, const Node& node) const;
    int freeId();

    boost::asio::io_context& io_;
    std::string folder_;
    uid_t alsoShown_;
    boost::asio::steady_timer rescanTimer_;
    std::map<int, std::shared_ptr<Node>> nodes_;
    // Sockets by name in the folder: connected or being connected, and
    // waiting their turn to be (a few connect at a time).
    std::set<std::string> live_;
    std::deque<std::string> queue_;
    std::set<std::string> queued_;
    std::size_t connecting_ = 0;
    // Sockets refused (another user's, or the door refused door-web), by
    // name and inode: not tried again until a new socket takes the name.
    std::map<std::string, ino_t> shunned_;
    std::set<uid_t> saidUsers_;  // whose refusal was said
    // A socket that could not be reached: tried again later and later,
    // and said again only when the reason changes.
    struct Failing {
        ino_t inode = 0;
        std::string said;
        std::chrono::seconds wait{0};
        std::chrono::steady_clock::time_point next{};
    };
    std::map<std::string, Failing> failing_;
    bool saidFull_ = false;
    std::uint64_t ends_ = 0;
    std::map<int, Browser> browsers_;
    int nextBrowser_ = 1, nextNode_ = 1;
};

}  // namespace door_web
