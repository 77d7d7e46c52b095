#pragma once

// Any thread: the display loop, asleep until something happens, starts its next pass at once
// and ticks every window, so that work finished elsewhere reaches the screen without waiting
// for a tick. Many calls before that pass make one wake; without a display it does nothing.
void WakeOsLoop();
