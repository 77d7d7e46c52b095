#pragma once

// A process of its own file systems, for tests that need a small or read-only disk without
// being root: the calling process (single-threaded, as a child just forked is) enters a user
// and mount namespace of its own, as its own user and group, so that it may mount a tmpfs
// and still make files there. Its mounts are seen by it and its children alone.

#include <cstdint>
#include <string>

// False when the system allows no such namespace here.
bool EnterPrivateMounts();

// Mounts a tmpfs of `bytes` on the existing folder `path`; false on failure.
bool MountSmallDisk(const std::string& path, uint64_t bytes);
// Makes the tmpfs on `path` read-only; false on failure.
bool MakeSmallDiskReadOnly(const std::string& path, uint64_t bytes);

// The exit status a child gives when it could make no private mounts here.
inline constexpr int kNoPrivateMounts = 77;

// Runs the current test again, alone, in a child process of private mounts in which a tmpfs
// of `bytes` is mounted on the existing folder `folder`; the child finds the folder with
// SmallDiskOfThisRun. Returns the child's wait status (exit status kNoPrivateMounts when no
// such process can be made here) and, in `output`, what it printed.
int RunTestOnSmallDisk(const std::string& folder, uint64_t bytes, std::string& output);
// In such a child, the folder of its small disk; empty in any other run.
std::string SmallDiskOfThisRun();
