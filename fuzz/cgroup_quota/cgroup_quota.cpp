// The process's cgroups and mount table, and the cgroup files they lead to: any text gives a
// processor count of 0 or more and no crash or hang. The input is the cgroup list, the mount
// table and the text every cgroup file holds, separated by zero bytes.
#include "os/FOsProcessors.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3 && at <= input.size(); ++i) {
        const size_t end = i < 2 ? std::min(input.find('\0', at), input.size()) : input.size();
        parts[i] = input.substr(at, end - at);
        at = end + 1;
    }
    const std::string& file = parts[2];
    if (CgroupQuotaProcessorCount(parts[0], parts[1], [&](const std::string&) { return file; }) < 0)
        abort();
    return 0;
}
