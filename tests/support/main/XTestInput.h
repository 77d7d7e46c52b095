#pragma once

// Input made through the X server's test input, as a hand makes it, for the tests on a real
// display.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// The double-click time the display tests set, longer than the display library's own, so that
// a loaded machine still makes the tests' quick presses within it.
inline constexpr int kTestDoubleClickMs = 1500;

// Runs xdotool with `args`; true when it ran and succeeded.
inline bool RunXdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
