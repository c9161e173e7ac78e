#include "frontend/view_server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "frontend/view_protocol.h"
#include "pc/host_status.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/temp_folder.h"

namespace {

class ViewServerTest : public testing_support::FreshMachine {
protected:
    testing_support::TempFolder folder;
    std::string path = (folder.path / "node1.sock").string();
    frontend::ViewServer server;
    pc::Nanos now = 0;

    int connectViewer() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // The door's next look at its viewers, a check interval later.
    void step() {
        now += 10'000'000;
        server.advance(now);
    }
    // The types and payloads of the frames sent so far, screens as "S".
    std::string frames(int fd) {
        std::string in, seen;
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) in.append(buf, static_cast<std::size_t>(n));
        while (auto f = frontend::takeFrame(in)) {
            seen += f->type;
            if (f->type == 'W' || f->type == 'O') seen += "(" + f->payload + ")";
        }
        return seen;
    }
};

TEST_F(ViewServerTest, ViewersLearnTheWaitingLineAndWhoHoldsTheKeys) {
    std::string error;
    ASSERT_TRUE(server.listenAt(path, error)) << error;
    pc::setLineWaiting("DOOR_COM2");
    int first = connectViewer();
    step();
    EXPECT_EQ(frames(first), "HW(DOOR_COM2)S");
    int second = connectViewer();
    step();
    std::string me = getpwuid(geteuid())->pw_name;
    EXPECT_EQ(frames(second), "HO(process " + std::to_string(getpid()) + " of " + me + ")W(DOOR_COM2)S");
    pc::setLineWaiting("");
    step();
    EXPECT_EQ(frames(first), "W()");
    EXPECT_EQ(frames(second), "W()");
    close(first);
    step();  // finds the holder gone
    step();  // tells the next one
    EXPECT_EQ(frames(second), "R") << "the keys handed on";
    close(second);
}

}  // namespace
