// The local screen and keyboard served on a Unix-domain socket for
// door-view: one viewer holds the keyboard, more may watch (the rules are in
// view_protocol.h), and none of them can slow the door (each gets the latest
// screen when it can take it).
// Only viewers running as the door's own user or root are served.
// The socket's folder is held from the start: the socket is made in it with
// its mode, and the end removes it there only while it is still the one the
// door bound, whatever was renamed or planted on the way.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "node_socket/screen_image.h"
#include "pc/machine.h"

namespace node_socket {

class ViewServer : public pc::Device {
public:
    // Listens at `path` (for its own user only), in place of a socket of its
    // own user that nothing answers on. 0, or the exit code with `error`
    // saying what is there and what to do: EX_TEMPFAIL when another door
    // serves there, EX_UNAVAILABLE when something else is in the way or the
    // socket cannot be made, EX_CONFIG when the path cannot name a socket.
    int listenAt(const std::string& path, std::string& error);
    ~ViewServer() override;

    void advance(pc::Nanos now) override;
    pc::Nanos wakeDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    void hostPolled(std::span<const pollfd> fds) override;
    void hostReady() override {
        nextCheck_ = 0;
        listenerQuiet_ = false;
    }

    // Some viewer is attached and sees the local screen.
    bool watched() const { return !viewers_.empty(); }

    // Tells the viewers the door has ended and removes the socket.
    // The last screen and how the door ended, to every viewer.
    void close(const std::string& howItEnded);

private:
    struct Viewer {
        int fd;
        std::string out, in;
        bool sentLatest = false;
        bool keyboard = false;
        std::string who;  // process and user, for the other viewers
        bool wantsKeys = true;  // until it lets go
        // News to send once what is on its way has left.
        bool tellRole = false, tellHolder = false, tellWaiting = false, tellStatus = false;
    };
    void acceptViewers();
    static void refuse(int fd, const ucred& who);
    bool takeKeys(Viewer& v);
    void letGo(Viewer& v);
    void ask(Viewer& v);
    void passKeyboard();
    void nextFrames(Viewer& v) const;
    void serve(Viewer& v);
    void dropClosed();
    std::string holder() const;

    int makeSocket(const std::string& path, std::string& error);
    void removeSocket();

    std::string name_;  // in the folder
    int folderFd_ = -1;
    dev_t device_ = 0;  // the socket the door bound
    ino_t inode_ = 0;
    int listenFd_ = -1;
    std::vector<Viewer> viewers_;
    ScreenImage latest_{};
    std::string waiting_;
    bool statusShown_ = false;  // for latest_
    pc::Nanos nextCheck_ = 0;
    bool listenerQuiet_ = false;  // the machine's last poll found nobody at the listener
};

}  // namespace node_socket
