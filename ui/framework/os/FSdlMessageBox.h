#pragma once

// The program's own message box on the display: a window of its own, placed on the program's
// main window when one is shown and alone in the middle of the screen before, that waits for
// its answer while the program's other windows keep their pictures and take no input. A quit
// signal answers it, so that the program goes on to the quit.

#include <cstdint>
#include <functional>
#include <vector>

#include "FRect.h"

class FWideString;

// Shows the box and returns once it is answered; false when it could not be shown (no
// display, no fonts), and then nothing waited.
bool ShowSdlMessageBox(const FWideString& title, const FWideString& text);

// What tests and the screenshot tool see of a box while it waits.
struct FSdlBoxProbe {
    uint32_t windowId = 0;
    FRect window; // on the screen
    FRect button; // in the window's own pixels
    FRect owner;  // on the screen, the window it was placed on; empty when alone
};
// Called on each pass of the box's loop, after its picture is presented.
void SetSdlMessageBoxWatch(std::function<void(const FSdlBoxProbe&)> watch);
// The box's presented pixels, 0xAARRGGBB rows top down; only while a watch runs.
bool ReadSdlBoxPixels(int& width, int& height, std::vector<uint32_t>& pixels);
