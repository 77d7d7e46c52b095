#pragma once

#include <functional>
#include <string>

// Processors the calling thread's affinity mask lets it run on (what `taskset` sets, and
// what threads it starts inherit); 0 when the system does not say.
int OsAffinityProcessorCount();

// The processors' worth of time a cgroup CPU quota gives the process, rounded up: the
// tightest quota of its own group and of every group above it, under cgroup v2 or v1; 0
// when none is set (or none can be read).
int OsCgroupQuotaProcessorCount();

// OsCgroupQuotaProcessorCount from the texts of /proc/self/cgroup and /proc/self/mountinfo
// and a reader of a cgroup file by its path (an empty text when it cannot be read).
int CgroupQuotaProcessorCount(const std::string& cgroups, const std::string& mountinfo,
                              const std::function<std::string(const std::string& path)>& read);
