#include "tools/door_web/wall.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <optional>

#include "node_socket/terminal_text.h"
#include "node_socket/view_protocol.h"
#include "pc/cp437.h"
#include "pc/host_number.h"
#include "pc/utf8.h"
#include "tools/door_web/browser_keys.h"
#include "tools/door_web/screen_delta.h"

namespace door_web {
namespace {

namespace net = boost::asio;
using node_socket::FrameType;
using boost::system::error_code;

constexpr auto rescanInterval = std::chrono::seconds(1);
constexpr auto readPause = std::chrono::milliseconds(20);
// Bounds whatever the folder holds and however many pages are open.
constexpr std::size_t maxNodes = 256, maxBrowsers = 32;
// Connections being made at once; the rest wait their turn.
constexpr std::size_t maxConnecting = 8;
constexpr auto maxRetryWait = std::chrono::seconds(30);
// Keys a door has not taken yet; more are refused, not queued.
constexpr std::size_t maxPendingKeys = 4096;

// A JSON string; bytes that are not UTF-8 become U+FFFD (a page's text must
// be UTF-8, and socket names and a door's texts need not be).
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        auto decoded = pc::decodeUtf8(s);
        auto len = decoded ? decoded->length : 0;
        char c = s[0];
        if (len == 0) {
            out += "\\ufffd";
            len = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(s.substr(0, len));
        }
        s.remove_prefix(len);
    }
    return out + "\"";
}

// The 256 screen glyphs, for the page to draw cells with.
std::string glyphsJson() {
    std::string g;
    for (int b = 0; b < 256; ++b) pc::appendUtf8(g, pc::cp437Glyph(static_cast<std::uint8_t>(b)));
    return jsonString(g);
}

// The node's number: the first digits in its socket's name.
int nodeNumber(const std::string& name) {
    auto first = name.find_first_of("0123456789");
    if (first == std::string::npos) return -1;
    auto n = pc::leadingDecimal(std::string_view(name).substr(first), 0, 999999);
    return n ? static_cast<int>(n->value) : -1;
}

int parseId(std::string_view s) {
    int v = 0;
    if (s.empty() || s.size() > 6) return 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A line on stderr about a socket, whose name a neighbour may have chosen.
void say(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "door-web: %s: %s\n", node_socket::terminalText(path).c_str(), what.c_str());
}

std::string_view nextWord(std::string_view& line) {
    auto space = line.find(' ');
    auto word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    return word;
}

}  // namespace

Wall::Wall(net::io_context& io, std::string nodesFolder, uid_t alsoShown)
    : io_(io), folder_(std::move(nodesFolder)), alsoShown_(alsoShown), rescanTimer_(io) {}

Wall::Node::~Node() {
    if (entry >= 0) ::close(entry);
}

void Wall::start() {
    rescan();
}

bool Wall::trusted(uid_t uid) const { return uid == geteuid() || uid == 0 || uid == alsoShown_; }

// Looks at every entry once, by its name in the folder and without
// following a link. Whatever a neighbour puts there costs a look: only
// sockets of the users shown are connected to, a few at a time.
void Wall::rescan() {
    std::set<std::string> present;
    int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = folder >= 0 ? fdopendir(folder) : nullptr;
    if (!dir && folder >= 0) ::close(folder);
    auto now = std::chrono::steady_clock::now();
    while (dir) {
        auto* e = readdir(dir);
        if (!e) break;
        std::string name = e->d_name;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
        present.insert(name);
        if (auto s = shunned_.find(name); s != shunned_.end()) {
            if (s->second == st.st_ino) continue;
            shunned_.erase(s);
        }
        // Bound by a user not shown: whoever listens there is not a door
        // for this wall.
        if (!trusted(st.st_uid)) {
            refuse(name, st.st_ino, st.st_uid);
            continue;
        }
        if (live_.count(name) || queued_.count(name)) continue;
        if (auto f = failing_.find(name); f != failing_.end() && f->second.inode == st.st_ino && now < f->second.next)
            continue;
        queue_.push_back(name);
        queued_.insert(name);
    }
    if (dir) closedir(dir);
    for (auto it = shunned_.begin(); it != shunned_.end();) it = present.count(it->first) ? std::next(it) : shunned_.erase(it);
    for (auto it = failing_.begin(); it != failing_.end();) it = present.count(it->first) ? std::next(it) : failing_.erase(it);
    connectQueued();
    rescanTimer_.expires_after(rescanInterval);
    rescanTimer_.async_wait([this](error_code e) {
        if (!e) rescan();
    });
}

std::size_t Wall::liveNodes() const {
    return static_cast<std::size_t>(std::count_if(nodes_.begin(), nodes_.end(), [](auto& n) { return !n.second->ended; }));
}

void Wall::connectQueued() {
    while (connecting_ < maxConnecting && !queue_.empty()) {
        if (liveNodes() + connecting_ >= maxNodes) {
            if (!saidFull_)
                std::fprintf(stderr, "door-web: the wall shows %zu nodes at most; %s waits\n", maxNodes,
                             node_socket::terminalText(folder_ + "/" + queue_.front()).c_str());
            saidFull_ = true;
            return;
        }
        saidFull_ = false;
        auto name = queue_.front();
        queue_.pop_front();
        queued_.erase(name);
        connect(name);
    }
}

void Wall::connect(const std::string& name) {
    auto node = std::make_shared<Node>(io_);
    node->name = name;
    node->path = folder_ + "/" + name;
    node->number = nodeNumber(name);
    // What is at the name now, and only that: a link put in the socket's
    // place after the folder was read leads nowhere.
    node->entry = ::open(node->path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (node->entry < 0 || fstat(node->entry, &st) != 0 || !S_ISSOCK(st.st_mode)) return;  // gone: the next look sees
    if (!trusted(st.st_uid)) return refuse(name, st.st_ino, st.st_uid);
    node->inode = st.st_ino;
    live_.insert(name);
    ++connecting_;
    auto entry = "/proc/self/fd/" + std::to_string(node->entry);
    node->socket.async_connect(net::local::stream_protocol::endpoint(entry), [this, node](error_code ec) {
        --connecting_;
        ::close(node->entry);
        node->entry = -1;
        if (ec) {
            live_.erase(node->name);
            failed(*node, ec.message());
        } else {
            failing_.erase(node->name);
            attach(node);
        }
        connectQueued();
    });
}

// Out of descriptors, a full backlog, nothing listening yet: all of it may
// pass. Tried again after a second, then less and less often.
void Wall::failed(const Node& node, const std::string& why) {
    auto& f = failing_[node.name];
    if (f.inode != node.inode) {
        f = Failing{};
        f.inode = node.inode;
    }
    if (f.said != why) say(node.path, why + " (tried again at growing intervals, up to " +
                                          std::to_string(maxRetryWait.count()) + " seconds)");
    f.said = why;
    f.wait = std::min(maxRetryWait, std::max(std::chrono::seconds(1), f.wait * 2));
    f.next = std::chrono::steady_clock::now() + f.wait;
}

// A socket of another user: not tried again until a new socket takes its
// name; said once for each user.
void Wall::refuse(const std::string& name, ino_t inode, uid_t uid) {
    shunned_[name] = inode;
    if (!saidUsers_.insert(uid).second) return;
    auto id = "uid " + std::to_string(uid);
    auto* pw = getpwuid(uid);
    say(folder_ + "/" + name, "served by " + (pw ? pw->pw_name + (" (" + id + ")") : id) +
                                  ", not by door-web's own user or root; not shown" +
                                  (pw ? " (door-web --user " + std::string(pw->pw_name) + " shows that user's doors)" : ""));
}

void Wall::attach(std::shared_ptr<Node> node) {
    // Only a door of our own user, root or the user named gets the sysop's
    // keys and a tile.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(node->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !trusted(peer.uid)) {
        error_code ignored;
        node->socket.close(ignored);
        live_.erase(node->name);
        refuse(node->name, node->inode, peer.uid);
        return;
    }
    // A door that starts again on the same socket takes the place of its
    // ended run.
    for (auto it = nodes_.begin(); it != nodes_.end();)
        it = it->second->ended && it->second->name == node->name ? nodes_.erase(it) : std::next(it);
    node->in.resize(2 * 65536);
    node->id = freeId();
    nodes_[node->id] = node;
    read(node);
    changed(*node);
}

int Wall::freeId() {
    // Ids travel as 16 bits and never name two nodes at once.
    while (nextNode_ > 0xFFFF || nextNode_ == 0 || nodes_.count(nextNode_)) nextNode_ = nextNode_ > 0xFFFF ? 1 : nextNode_ + 1;
    return nextNode_++;
}

void Wall::read(std::shared_ptr<Node> node) {
    auto room = net::buffer(node->in.data() + node->filled, node->in.size() - node->filled);
    node->socket.async_read_some(room, [this, node](error_code ec, std::size_t n) {
        if (node->ended) return;
        if (ec) {
            end(*node, "the connection to the door was lost");
            return;
        }
        node->filled += n;
        auto before = node->version;
        takeFrames(*node);
        if (node->version != before) changed(*node);
        if (node->ended) return;
        // A door sends a screen at most every 8 ms: reading each node less
        // often takes several at once for the work of one, and only the
        // last is drawn.
        node->pause.expires_after(readPause);
        node->pause.async_wait([this, node](error_code e) {
            if (!e && !node->ended) read(node);
        });
    });
}

// Every whole frame in the node's input, in order; of screens that came
// together only the last is drawn.
void Wall::takeFrames(Node& node) {
    std::size_t at = 0;
    std::optional<node_socket::FrameView> screen;
    auto drawScreen = [&] {
        if (screen) takeScreen(node, screen->payload);
        screen.reset();
    };
    while (!node.ended) {
        auto f = node_socket::frameAt(std::string_view(node.in.data() + at, node.filled - at));
        if (!f) break;
        if (f->type == FrameType::screen) {
            screen = f;
        } else {
            drawScreen();
            frame(node, f->type, f->payload);
        }
        at += f->size();
    }
    if (!node.ended) drawScreen();
    std::memmove(node.in.data(), node.in.data() + at, node.filled - at);
    node.filled -= at;
}

// A screen frame, read in place: a wall of busy nodes takes thousands a second.
void Wall::takeScreen(Node& node, std::string_view payload) {
    if (!node_socket::decodeScreen(payload, node.screen)) {
        end(node, "it sent a screen that is not 1 to 50 rows of 80 cells");
        return;
    }
    node.haveScreen = true;
    // Otherwise rows 1 and 2 may hold what a caller typed: the last
    // values read from the status line stand.
    if (node.statusShown) node.status = readStatusLine(node.screen);
    ++node.version;
}

void Wall::frame(Node& node, FrameType type, std::string_view payload) {
    switch (type) {
    case FrameType::hello: {
        auto hello = node_socket::decodeHello(payload);
        if (!hello || hello->version != node_socket::viewProtocolVersion) {
            end(node, "it speaks another version of the node protocol");
            return;
        }
        node.keyboard = hello->keyboard;
        ++node.version;
        flushKeys(nodes_[node.id]);  // lets go of the keys unless a browser has opened the node
        return;
    }
    case FrameType::role:
        if (auto role = node_socket::decodeFlag(payload)) {
            node.keyboard = *role;
            ++node.version;
        }
        return;
    case FrameType::end: end(node, payload.empty() ? "the door has ended" : std::string(payload)); return;
    case FrameType::refused:
        // The door's own check of its viewers: not asked again.
        shunned_[node.name] = node.inode;
        end(node, "refused: " + std::string(payload));
        return;
    case FrameType::waiting:
        node.waiting = payload;
        ++node.version;
        return;
    case FrameType::holder:
        node.holder = payload;
        ++node.version;
        return;
    case FrameType::status:
        if (auto shown = node_socket::decodeFlag(payload)) node.statusShown = *shown;
        return;
    default: return;  // a later version's news: not for this wall
    }
}

void Wall::end(Node& node, std::string how) {
    node.ended = true;
    node.endedAt = ++ends_;
    node.how = std::move(how);
    node.keyboard = false;
    error_code ignored;
    node.socket.close(ignored);
    live_.erase(node.name);
    changed(node);
    // Ended tiles stay until cleared, the oldest giving way beyond a wall's worth.
    std::vector<std::pair<std::uint64_t, int>> ended;
    for (auto& [id, n] : nodes_)
        if (n->ended) ended.emplace_back(n->endedAt, id);
    if (ended.size() > maxNodes) removeTile(std::min_element(ended.begin(), ended.end())->second);
    connectQueued();
}

void Wall::removeTile(int id) {
    for (auto& [b, other] : browsers_)
        if (other.opened == id) other.opened = 0;
    nodes_.erase(id);
    for (auto& [b, other] : browsers_) other.poke();
}

void Wall::changed(Node& node) {
    ++node.version;
    for (auto& [id, b] : browsers_) b.poke();
}

int Wall::addBrowser(std::function<void()> poke) {
    if (browsers_.size() >= maxBrowsers) return 0;
    int id = nextBrowser_++;
    browsers_[id].poke = std::move(poke);
    return id;
}

void Wall::removeBrowser(int browser) {
    letGo(browser);
    browsers_.erase(browser);
}

// The browser closes its open node: the next browser in line takes the keys,
// or door-web lets go of them when it was the last.
void Wall::letGo(int browser) {
    auto b = browsers_.find(browser);
    if (b == browsers_.end() || !b->second.opened) return;
    if (auto n = nodes_.find(b->second.opened); n != nodes_.end()) {
        auto& by = n->second->openedBy;
        by.erase(std::remove(by.begin(), by.end(), browser), by.end());
        wantKeys(n->second);
        changed(*n->second);
    }
    b->second.opened = 0;
}

std::string Wall::metaJson(const Browser& b, int browserId, const Node& n) const {
    std::string keys;
    if (b.opened == n.id && !n.ended) {
        if (n.keyboard)
            keys = n.openedBy.front() == browserId ? "hold" : "browser";
        else  // with nobody named as the holder, the door has yet to answer door-web's asking
            keys = n.holder.empty() ? "asking" : "viewer";
    }
    return "{\"id\":" + std::to_string(n.id) + ",\"name\":" + jsonString(n.name) +
           ",\"node\":" + (n.number < 0 ? "null" : std::to_string(n.number)) +
           ",\"handle\":" + jsonString(n.status.handle) + ",\"left\":" + jsonString(n.status.left) +
           ",\"ended\":" + (n.ended ? "true" : "false") + ",\"how\":" + jsonString(n.how) +
           ",\"waiting\":" + jsonString(n.ended ? "" : n.waiting) + ",\"keys\":" + jsonString(keys) +
           ",\"holder\":" + jsonString(keys == "viewer" ? n.holder : "") + "}";
}

bool Wall::update(int browser, std::string& text, std::string& screens) {
    auto bi = browsers_.find(browser);
    if (bi == browsers_.end()) return false;
    auto& b = bi->second;
    std::string metas, gone;
    for (auto& [id, n] : nodes_) {
        auto& s = b.shown[id];
        if (s.version == n->version) continue;
        s.version = n->version;
        auto meta = metaJson(b, browser, *n);
        if (meta != s.meta) {
            metas += (metas.empty() ? "" : ",") + meta;
            s.meta = std::move(meta);
        }
        if (n->haveScreen && (!s.haveScreen || !(s.screen == n->screen))) {
            appendScreenDelta(screens, static_cast<std::uint16_t>(id), s.haveScreen ? &s.screen : nullptr, n->screen);
            s.screen = n->screen;
            s.haveScreen = true;
        }
    }
    for (auto it = b.shown.begin(); it != b.shown.end();) {
        if (nodes_.count(it->first)) {
            ++it;
            continue;
        }
        gone += (gone.empty() ? "" : ",") + std::to_string(it->first);
        it = b.shown.erase(it);
    }
    std::string fields;
    if (!b.sentGlyphs) fields += ",\"glyphs\":" + glyphsJson();
    b.sentGlyphs = true;
    if (!metas.empty()) fields += ",\"nodes\":[" + metas + "]";
    if (!gone.empty()) fields += ",\"gone\":[" + gone + "]";
    if (!b.notice.empty()) fields += ",\"notice\":" + jsonString(b.notice);
    b.notice.clear();
    if (!fields.empty()) text = "{" + fields.substr(1) + "}";
    return !text.empty() || !screens.empty();
}

void Wall::command(int browser, std::string_view line) {
    auto bi = browsers_.find(browser);
    if (bi == browsers_.end()) return;
    auto& b = bi->second;
    auto verb = nextWord(line);
    auto node = verb == "close" ? nodes_.end() : nodes_.find(parseId(nextWord(line)));
    if (verb == "close") {
        letGo(browser);
        return;
    }
    if (node == nodes_.end()) {
        b.notice = "door-web: no such node on the wall";
        b.poke();
        return;
    }
    auto& n = *node->second;
    if (verb == "open") {
        letGo(browser);
        b.opened = n.id;
        n.openedBy.push_back(browser);
        wantKeys(node->second);
        changed(n);
    } else if (verb == "clear") {
        if (n.ended) removeTile(n.id);  // only an ended node leaves the wall
    } else if (verb == "key") {
        auto mods = nextWord(line);
        Modifiers m{mods.find('s') != std::string_view::npos, mods.find('c') != std::string_view::npos,
                    mods.find('a') != std::string_view::npos};
        if (auto code = biosKeyOf(line, m)) sendKey(n, browser, *code);
    } else {
        b.notice = "door-web: the page asked for something unknown";
        b.poke();
    }
}

void Wall::sendKey(Node& n, int browser, std::uint16_t code) {
    auto& b = browsers_[browser];
    // Only the first browser to open the node types, and only while the
    // door gives this wall the keyboard.
    if (n.ended || b.opened != n.id || !n.keyboard || n.openedBy.empty() || n.openedBy.front() != browser) return;
    if (n.out.size() + n.sending.size() >= maxPendingKeys) {
        b.notice = "door-web: node " + n.name + " is not taking keys; this key is dropped";
        b.poke();
        return;
    }
    n.out += node_socket::keyFrame(code);
    flushKeys(nodes_[n.id]);
}

void Wall::wantKeys(const std::shared_ptr<Node>& node) {
    node->wantsKeys = !node->openedBy.empty();
    flushKeys(node);
}

// Keys go out in order, one write at a time; after them whether door-web
// wants the keyboard, when that changed since it last said (so opening and
// closing a node over and over holds one frame at most).
void Wall::flushKeys(std::shared_ptr<Node> node) {
    if (node->ended || !node->sending.empty()) return;
    if (node->out.empty() && node->wantsKeys != node->toldWants) {
        node->out = node_socket::encodeFrame(node->wantsKeys ? FrameType::ask : FrameType::letGo);
        node->toldWants = node->wantsKeys;
    }
    if (node->out.empty()) return;
    node->sending.swap(node->out);
    net::async_write(node->socket, net::buffer(node->sending), [this, node](error_code ec, std::size_t) {
        node->sending.clear();
        if (ec) return;  // the read side sees the end
        flushKeys(node);
    });
}

}  // namespace door_web
