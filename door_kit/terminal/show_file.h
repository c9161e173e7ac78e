// Showing a text file to the caller a screenful at a time.
#pragma once
#include <string_view>

namespace terminal {

enum class ShowAs {
    colourCodes,  // each line through the colour-code writer
    unchanged,    // sent as it stands (ANSI art), replayed by the local ANSI emulator
};

enum class FileShown { whole, stopped, missing };

// Sends the file at `dosPath` to the caller and the local screen, up to its
// end or a Ctrl-Z, with the pause prompt at the end of each screenful:
// Space or Enter goes on, N stops (FileShown::stopped); a lost carrier ends
// the door between two lines. FileShown::missing when there is no such file.
FileShown showFile(std::string_view dosPath, ShowAs as);

}  // namespace terminal
