#pragma once

// Stops a piece of work the way a kill or a power loss would, before its Nth change to the
// files below a folder, whichever program makes the change: the work runs in a process of
// its own, forked from the test, and every change it or a program it starts would make is
// held at the system call until the tracer has counted it. At the Nth, every process of the
// work is killed before the call runs: none of the work's own clean-up runs.
//
// Changes are the calls that create, write, rename, remove, link or change the mode, owner
// or times of an entry below the folder. Calls that would change nothing (a folder made that
// is there, a name removed that is not, an open that neither creates nor truncates) are not
// counted, and a file's writes count once from its creation: stopping between two pieces of
// one file's bytes leaves what stopping before the first does, part of a new file.

#include <functional>
#include <string>
#include <vector>

struct FileChangeRun {
    // The work was killed before change `stopAt`, which is `stoppedBefore`.
    bool stopped = false;
    std::string stoppedBefore;
    // The changes made, each as "call path [path]" with paths relative to the folder.
    std::vector<std::string> changes;
    // The work's exit status when it was not stopped; -1 when it ended by a signal.
    int exitCode = -1;
    // Empty when the tracing worked; else what went wrong.
    std::string failure;
};

// Whether this system lets a test hold its own child processes at their system calls.
bool CanStopFileChanges(std::string& why);

// Runs `work` in a forked child (its result is the child's exit status; the child ends with
// _exit, running no exit handlers), stopping it before change `stopAt` (1 for the first;
// 0 never stops it) to the files below `root`. What the child prints goes to `log`.
FileChangeRun RunStoppingBeforeChange(const std::string& root, int stopAt, const std::string& log,
                                      const std::function<int()>& work);
