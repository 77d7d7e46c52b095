#pragma once

// The terminal's Ctrl+C and the session's SIGTERM at logout: the first asks the program to
// end as Quit does (state written, engine stopped); a second ends it at once. The handler
// only counts; a message box that is up sees the count and returns, and the loop acts on
// the rest.

// Installs the handlers of SIGTERM and SIGINT; RestoreOsQuitSignals puts the defaults back.
// Installing again keeps a signal that arrived meanwhile.
void InstallOsQuitSignals();
void RestoreOsQuitSignals();
// The user's Quit where the loop does not hear it (Ctrl+Q in a message box): the loop acts
// on it as on a quit signal.
void RequestOsQuit();
// True once for each quit signal that arrived since the last call.
bool TakeOsQuitSignal();
// True from the first quit signal on, whether the loop took it yet or not: no box waits for
// an answer after it.
bool OsQuitSignalReceived();
// Readable once a quit signal or request arrived, until TakeOsQuitSignal: what a sleeping
// loop waits on besides its events. -1 before the handlers were first installed.
int GetOsQuitSignalDescriptor();
// Ends the process with `status` once what it wrote is flushed, running no destructor of a
// static object: for an end that left a worker inside a call, which would find them gone.
[[noreturn]] void EndOsProcessLeavingWorkers(int status);
