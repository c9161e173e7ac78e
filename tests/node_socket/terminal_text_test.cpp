// A neighbour's or a door's text on the sysop's terminal: what prints is
// kept, every control byte and every byte that is not UTF-8 is shown.
#include <gtest/gtest.h>

#include "node_socket/terminal_text.h"

namespace {

TEST(TerminalTextTest, ControlBytesAreShownNotObeyed) {
    struct Case {
        std::string text, shown;
    };
    for (auto& c : {Case{"node1.sock", "node1.sock"}, Case{"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
                    Case{"C:\\BBS\\CONFIG.3", "C:\\BBS\\CONFIG.3"}, Case{"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
                    Case{"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"}, Case{std::string("\0x", 2), "\\x00x"},
                    Case{"\x7f", "\\x7f"}, Case{"\x9b" "2J", "\\x9b2J"}, Case{"\xC2\x9B" "2J", "\\xc2\\x9b2J"},
                    Case{"\xC2\xA0", "\xC2\xA0"}, Case{"\xC3", "\\xc3"}, Case{"\xC3(", "\\xc3("}}) {
        EXPECT_EQ(node_socket::terminalText(c.text), c.shown) << c.text;
    }
}

}  // namespace
