// The node socket's frames as bytes: what doors and viewers of other
// versions read, whatever the names in the code.
#include "node_socket/view_protocol.h"

#include <gtest/gtest.h>

namespace {

using node_socket::FrameType;

TEST(ViewProtocol, FrameTypesAreTheirLetters) {
    const std::pair<FrameType, char> letters[] = {
        {FrameType::hello, 'H'},   {FrameType::role, 'R'},    {FrameType::screen, 'S'}, {FrameType::end, 'E'},
        {FrameType::refused, 'N'}, {FrameType::waiting, 'W'}, {FrameType::holder, 'O'}, {FrameType::status, 'T'},
        {FrameType::key, 'K'},     {FrameType::letGo, 'L'},   {FrameType::ask, 'A'}};
    for (auto [type, letter] : letters) EXPECT_EQ(node_socket::encodeFrame(type)[0], letter) << letter;
}

TEST(ViewProtocol, FramesAsTheyTravel) {
    using namespace std::string_literals;
    EXPECT_EQ(node_socket::helloFrame(true), "H\x02\x00\x01\x01"s);
    EXPECT_EQ(node_socket::keyFrame(0x3B00), "K\x02\x00\x00\x3B"s) << "little-endian: low byte first";
    EXPECT_EQ(node_socket::flagFrame(FrameType::status, false), "T\x01\x00\x00"s);
    std::string buffer = "W\x03\x00" "COM"s + "E\x00"s;
    auto f = node_socket::takeFrame(buffer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, FrameType::waiting);
    EXPECT_EQ(f->payload, "COM");
    EXPECT_FALSE(node_socket::takeFrame(buffer)) << "a frame not whole yet waits";
    EXPECT_EQ(buffer, "E\x00"s);
}

TEST(ViewProtocol, AScreenOfOtherThanOneToFiftyRowsIsRefused) {
    node_socket::ScreenImage image;
    image.cells[0] = 'x';
    auto good = node_socket::screenFrame(image).substr(node_socket::frameHeader);
    for (auto bad : {std::string("\x00\x00\x00\x00", 4), std::string("\x33\x00\x00\x00", 4) + std::string(51 * 160, ' '),
                     good.substr(0, good.size() - 1)}) {
        node_socket::ScreenImage seen;
        EXPECT_FALSE(node_socket::decodeScreen(bad, seen));
        EXPECT_EQ(seen, node_socket::ScreenImage{}) << "left as it was";
    }
    node_socket::ScreenImage seen;
    ASSERT_TRUE(node_socket::decodeScreen(good, seen));
    EXPECT_EQ(seen, image);
}

}  // namespace
