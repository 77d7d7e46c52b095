#pragma once

// The X server going away under the program (the desktop session's end right after its
// SIGTERM): the display library ends the process on the spot with exit(), whose teardown of
// the process's shared objects would pull them from under workers still running (a folder
// reader inside a camera call). The process ends at once instead, as the library meant, but
// without that teardown.

// Installs the handler (once; later calls do nothing).
void WatchSdlDisplayLoss();
