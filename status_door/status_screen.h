// The one screen of the status door: the caller's statistics in a grid of
// labelled cells between a title bar and a credit bar.
#pragma once

namespace statusdoor {

void drawStatusScreen();

}  // namespace statusdoor
