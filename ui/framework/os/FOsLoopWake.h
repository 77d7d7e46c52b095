#pragma once

// Any thread: the display loop's next pass starts at once and ticks every window, so that
// work finished elsewhere reaches the screen without waiting for the next 10 ms tick. Many
// calls before that pass make one wake; without a display it does nothing.
void WakeOsLoop();
