#include "frontend/view_server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "frontend/view_protocol.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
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
    // Time enough for news that one viewer's frame makes for the others.
    void settle() {
        step();
        step();
    }
    // The types and payloads of the frames sent so far, screens as "S",
    // the hello and role frames with the role ("H1", "R0").
    std::string frames(int fd) {
        std::string in, seen;
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) in.append(buf, static_cast<std::size_t>(n));
        while (auto f = frontend::takeFrame(in)) {
            seen += f->type;
            if (f->type == 'W' || f->type == 'O') seen += "(" + f->payload + ")";
            if (f->type == 'H' && f->payload.size() == 2) seen += std::to_string(f->payload[1]);
            if (f->type == 'R' && f->payload.size() == 1) seen += std::to_string(f->payload[0]);
        }
        return seen;
    }
    static void tell(int fd, char type, const std::string& payload = "") {
        auto f = frontend::encodeFrame(type, payload);
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    static void key(int fd, char c) { tell(fd, 'K', std::string{c, '\0'}); }
    // The keys the door has been given, as characters.
    static std::string keysTaken() {
        std::string keys;
        while (pc::peekKey()) keys += static_cast<char>(pc::takeKey() & 0xFF);
        return keys;
    }
    std::string me() const {
        return "process " + std::to_string(getpid()) + " of " + getpwuid(geteuid())->pw_name;
    }
};

TEST_F(ViewServerTest, ViewersLearnTheWaitingLineAndWhoHoldsTheKeys) {
    std::string error;
    ASSERT_TRUE(server.listenAt(path, error)) << error;
    pc::setLineWaiting("DOOR_COM2");
    int first = connectViewer();
    step();
    EXPECT_EQ(frames(first), "H1W(DOOR_COM2)S");
    int second = connectViewer();
    step();
    EXPECT_EQ(frames(second), "H0O(" + me() + ")W(DOOR_COM2)S");
    pc::setLineWaiting("");
    step();
    EXPECT_EQ(frames(first), "W()");
    EXPECT_EQ(frames(second), "W()");
    close(first);
    step();  // finds the holder gone
    step();  // tells the next one
    EXPECT_EQ(frames(second), "R1") << "the keys handed on";
    close(second);
}

TEST_F(ViewServerTest, TheKeysPassOverAViewerThatLetGoToTheNextThatWantsThem) {
    std::string error;
    ASSERT_TRUE(server.listenAt(path, error)) << error;
    int first = connectViewer(), second = connectViewer(), third = connectViewer();
    step();
    EXPECT_EQ(frames(first), "H1S");
    EXPECT_EQ(frames(second), "H0O(" + me() + ")S");
    EXPECT_EQ(frames(third), "H0O(" + me() + ")S");
    tell(second, 'L');
    settle();
    EXPECT_EQ(frames(second), "R0") << "a watcher that lets go is answered";
    tell(first, 'L');
    settle();
    EXPECT_EQ(frames(first), "R0O(" + me() + ")");
    EXPECT_EQ(frames(second), "O(" + me() + ")");
    EXPECT_EQ(frames(third), "R1") << "the second let go: the keys go past it";
    key(first, 'x');
    key(third, 'y');
    settle();
    EXPECT_EQ(keysTaken(), "y") << "only the holder's keys are taken";

    close(third);
    settle();
    EXPECT_EQ(frames(first), "O()") << "nobody wants the keys: nobody holds them";
    EXPECT_EQ(frames(second), "O()");
    key(first, 'x');
    settle();
    EXPECT_EQ(keysTaken(), "");
    int fourth = connectViewer();
    settle();
    EXPECT_EQ(frames(fourth), "H1S") << "a viewer that comes to a free keyboard takes it";
    EXPECT_EQ(frames(first), "O(" + me() + ")");
    close(first);
    close(second);
    close(fourth);
}

TEST_F(ViewServerTest, AskingTakesTheKeysWhenNobodyHoldsThemOrOnceTheHolderIsDone) {
    std::string error;
    ASSERT_TRUE(server.listenAt(path, error)) << error;
    int first = connectViewer(), second = connectViewer();
    settle();
    EXPECT_EQ(frames(first), "H1S");
    EXPECT_EQ(frames(second), "H0O(" + me() + ")S");
    tell(second, 'L');
    settle();
    tell(first, 'L');
    settle();
    EXPECT_EQ(frames(first), "R0O()");
    EXPECT_EQ(frames(second), "R0O()");

    tell(second, 'A');
    settle();
    EXPECT_EQ(frames(second), "R1") << "nobody held the keys";
    EXPECT_EQ(frames(first), "O(" + me() + ")");
    tell(first, 'A');
    key(first, 'x');
    key(second, 'y');
    settle();
    EXPECT_EQ(frames(first), "R0") << "the second holds the keys";
    EXPECT_EQ(keysTaken(), "y");

    tell(second, 'L');
    settle();
    EXPECT_EQ(frames(first), "R1") << "it asked: the keys come to it";
    EXPECT_EQ(frames(second), "R0O(" + me() + ")");
    key(first, 'z');
    settle();
    EXPECT_EQ(keysTaken(), "z");
    close(first);
    close(second);
}

}  // namespace
