#pragma once

// The X server going away under the program (the desktop session's end right after its
// SIGTERM): the display library ends the process on the spot with exit(), whose teardown of
// the process's shared objects would pull them from under workers still running (a folder
// reader inside a camera call). The process ends at once instead, as the library meant, but
// without that teardown.

// Installs the handler (once; later calls do nothing).
void WatchSdlDisplayLoss();
// What the program keeps, written when the display is lost, before the process ends: `save`
// must not touch the display (the library holds it while it reports the loss). Null: nothing.
// Set and cleared on the display's thread, which is the one that reports the loss.
void SetDisplayLossSave(void (*save)(void* context), void* context);
