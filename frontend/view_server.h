// The local screen and keyboard served on a Unix-domain socket for
// door-view: one viewer holds the keyboard, more may watch, and none of them
// can slow the door (each gets the latest screen when it can take it).
#pragma once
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
    void close();

private:
    struct Viewer {
        int fd;
        std::string out, in;
        bool sentLatest = false;
        bool keyboard = false;
    };
    void acceptViewers();
    void serve(Viewer& v);
    void dropClosed();

    std::string path_;
    int listenFd_ = -1;
    std::vector<Viewer> viewers_;
    ScreenImage latest_{};
    pc::Nanos nextCheck_ = 0;
};

}  // namespace frontend
