// The local screen and keyboard served on a Unix-domain socket for
// door-view: one viewer holds the keyboard, more may watch, and none of them
// can slow the door (each gets the latest screen when it can take it).
// Only viewers running as the door's own user or root are served.
#pragma once
#include <sys/socket.h>

#include <string>
#include <vector>

#include "frontend/screen_renderer.h"
#include "pc/machine.h"

namespace frontend {

class ViewServer : public pc::Device {
public:
    // Listens at `path` (for its own user only). False with `error` when the
    // path is in use by a live door or cannot be made.
    bool listenAt(const std::string& path, std::string& error);
    ~ViewServer() override;

    void advance(pc::Nanos now) override;
    pc::Nanos nextDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    void hostReady() override { nextCheck_ = 0; }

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
        // News to send once what is on its way has left.
        bool tellRole = false, tellHolder = false, tellWaiting = false;
    };
    void acceptViewers();
    static void refuse(int fd, const ucred& who);
    bool takeKeys(Viewer& v);
    void nextFrames(Viewer& v) const;
    void serve(Viewer& v);
    void dropClosed();
    std::string holder() const;

    std::string path_;
    int listenFd_ = -1;
    std::vector<Viewer> viewers_;
    ScreenImage latest_{};
    std::string waiting_;
    pc::Nanos nextCheck_ = 0;
};

}  // namespace frontend
