// The pager: lines the door makes, a screenful of the caller's screen at a
// time, with a prompt that says N stops.
#include "door_kit/terminal/pager.h"

#include <gtest/gtest.h>

#include <string>

#include "door_kit/session/door_session.h"
#include "pc/lines/line.h"
#include "tests/support/door_fixture.h"

namespace {

const std::string prompt = "(More)...Space or Enter: more, N: stop: ";
// The prompt's 40 characters erased, each "\b \b" with every backspace sent as three bytes.
std::string erased(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
    return s;
}

class PagerTest : public testing_support::DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.setUser("terminalMode", "ASC");
        startDoor();
        wire();
    }
};

TEST_F(PagerTest, AScreenfulOfTheCallersRowsThenNStops) {
    whileWaiting({callerKeys(" "), callerKeys("xn")});
    auto pager = terminal::startPager(5);
    int written = 0;
    for (int i = 1; i <= 20; ++i)
        if (terminal::pageLine(pager, std::to_string(i))) ++written;
    EXPECT_EQ(written, 8);
    EXPECT_TRUE(pager.stopped);
    EXPECT_EQ(wire(), "1\r\n2\r\n3\r\n4\r\n" + prompt + erased(40) + "5\r\n6\r\n7\r\n8\r\n" + prompt + erased(40));
}

TEST_F(PagerTest, ALineThatWrapsTakesItsRows) {
    com2.line->offer("\r");
    auto pager = terminal::startPager(5);
    const std::string wide(100, 'w');
    EXPECT_TRUE(terminal::pageLine(pager, "@X0F" + wide));
    EXPECT_TRUE(terminal::pageLine(pager, wide));
    EXPECT_EQ(wire(), wide + "\r\n" + wide + "\r\n") << "two rows each: four rows, no prompt yet";
    EXPECT_TRUE(terminal::pageLine(pager, "x"));
    EXPECT_EQ(wire(), prompt + erased(40) + "x\r\n");
}

TEST_F(PagerTest, AScreenOfTheKitsRowsUnlessTheDoorKnowsBetter) {
    auto pager = terminal::startPager();
    for (int i = 1; i <= 23; ++i) EXPECT_TRUE(terminal::pageLine(pager, "line"));
    EXPECT_EQ(wire().find(prompt), std::string::npos) << "23 lines and the prompt's row: 24";
    com2.line->offer(" ");
    EXPECT_TRUE(terminal::pageLine(pager, "line"));
    EXPECT_EQ(wire(), prompt + erased(40) + "line\r\n");
}

TEST_F(PagerTest, ACallerWhoHangsUpEndsTheDoorBetweenTwoLines) {
    auto pager = terminal::startPager();
    terminal::pageLine(pager, "one");
    com2.line->setInputs(pc::lineCts | pc::lineDsr);
    expectDoorEnds([&] {
        for (int i = 0; i < 3; ++i) terminal::pageLine(pager, "more");
    });
    EXPECT_EQ(recordByte(740), 1) << "carrier lost";
}

}  // namespace
