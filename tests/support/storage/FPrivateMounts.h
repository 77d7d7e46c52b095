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
