// A centred title and a box, measured as the writer shows them.
#include "door_kit/terminal/text_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "door_kit/session/door_session.h"
#include "tests/support/door_fixture.h"

namespace {

using testing_support::screenRow;

class TextLayoutTest : public testing_support::DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.setUser("terminalMode", "ASC");
        startDoor();
        wire();
    }
};

TEST_F(TextLayoutTest, ATitleCentredOnItsShownCharacters) {
    terminal::writeCentred("@X0FThe @X0EWall");
    EXPECT_EQ(wire(), std::string(36, ' ') + "The Wall\r\n");
    terminal::writeCentred("odd");
    EXPECT_EQ(wire(), std::string(38, ' ') + "odd\r\n");
    terminal::writeCentred(std::string(80, 'x'));
    EXPECT_EQ(wire(), std::string(80, 'x') + "\r\n");
}

TEST_F(TextLayoutTest, ABoxAsWideAsItsWidestLine) {
    terminal::writeBox({"One", "@X0CTwo two", ""});
    EXPECT_EQ(wire(),
              "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n"
              "\xB3 One     \xB3\r\n"
              "\xB3 Two two \xB3\r\n"
              "\xB3         \xB3\r\n"
              "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n");
}

TEST_F(TextLayoutTest, ACentredBoxAndALineCutAtSeventySix) {
    terminal::writeBox({"Hi"}, "@X09", true);
    EXPECT_EQ(wire(), std::string(37, ' ') + "\xDA\xC4\xC4\xC4\xC4\xBF\r\n" + std::string(37, ' ') + "\xB3 Hi \xB3\r\n" +
                          std::string(37, ' ') + "\xC0\xC4\xC4\xC4\xC4\xD9\r\n");
    terminal::writeBox({std::string(70, 'a') + "@X0C" + std::string(30, 'b')});
    auto w = wire();
    EXPECT_NE(w.find("\xB3 " + std::string(70, 'a') + std::string(6, 'b') + " \xB3\r\n"), std::string::npos) << w;
    EXPECT_EQ(terminal::cutShown("@X0Cab@X0Dcd", 3), "@X0Cab@X0Dc");
    EXPECT_EQ(terminal::cutShown("ab", 5), "ab");
}

}  // namespace
