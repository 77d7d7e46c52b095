/*
 * Checks the processor count against the machine, under an affinity of one processor, and as
 * derived from Linux cgroup quotas. The affinity test runs its checks inside RunOnOneProcessor.
 * The quota test hands CgroupQuotaProcessorCount the text of a group list and a mount table, plus
 * a reader that answers from a map, so its results don't depend on the cgroups of the machine
 * running it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "FWinThread.h"
#include "FWorkLanes.h"
#include "OneProcessor.h"
#include "os/FOsProcessors.h"

namespace
{

TEST(ProcessorCount, FollowsTheAffinityItIsStartedWith)
{
    EXPECT_GE(GetProcessorCount(), 1);
    // hardware_concurrency may return 0 when it can't tell, so the upper bound is kept at 1 or
    // more to agree with the check above.
    EXPECT_LE(GetProcessorCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    RunOnOneProcessor([] {
        EXPECT_EQ(OsAffinityProcessorCount(), 1);
        EXPECT_EQ(GetProcessorCount(), 1);
        // The lanes keep two engine workers, so that two engine lanes still run side by side.
        EXPECT_EQ(FWorkLanes::Workers{}.engine, 2);
        EXPECT_EQ(FWorkLanes::Workers{}.storage, 4);
    });
}

// The cgroup files of a test, by path.
struct CgroupFiles {
    std::map<std::string, std::string> texts;
    // A path that isn't in the map reads as empty text, so a case lists just the files it needs.
    std::string operator()(const std::string& path) const
    {
        const auto found = texts.find(path);
        return found != texts.end() ? found->second : std::string();
    }
};

const char* const kUnifiedMount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kCpuMount = "35 30 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup "
                              "rw,cpu,cpuacct\n";

TEST(ProcessorCount, CgroupQuotaIsTheTightestOnTheWayUp)
{
    struct Case {
        const char* what;
        std::string cgroups, mountinfo;
        CgroupFiles files;
        int expected;
    };
    // The expected count is quota divided by period, rounded up: 150000/100000 is 1.5 and gives 2,
    // 50000/100000 gives 1. The smallest result from the group up to the mount's top wins, and 0
    // means no limit was found, as with "max", a v1 quota of -1 or a period of 0. Where the mount
    // shows a subtree, that prefix is dropped from the group's path: /kubepods/pod7/c2/inner is
    // read at /sys/fs/cgroup/inner. In the mount table \040 is the octal escape for a space.
    const Case cases[] = {
        {"own quota of one and a half processors",
         "0::/user.slice/session-1.scope\n",
         kUnifiedMount,
         {{{"/sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "150000 100000\n"}}},
         2},
        {"no quota anywhere",
         "0::/user.slice\n",
         kUnifiedMount,
         {{{"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"},
           {"/sys/fs/cgroup/cpu.max", "max 100000\n"}}},
         0},
        {"a parent's quota is tighter than the group's own",
         "0::/a/b\n",
         kUnifiedMount,
         {{{"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
           {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}}},
         1},
        {"cgroup v1 cpu controller",
         "5:cpu,cpuacct:/docker/c1\n4:memory:/docker/c1\n",
         kCpuMount,
         {{{"/sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_quota_us", "300000\n"},
           {"/sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_period_us", "100000\n"}}},
         3},
        {"cgroup v1 without a quota",
         "5:cpu,cpuacct:/\n",
         kCpuMount,
         {{{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
           {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}},
         0},
        {"a container sees its own group as the mount's top",
         "0::/\n",
         "40 30 0:26 /kubepods/pod7/c2 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{{"/sys/fs/cgroup/cpu.max", "250000 100000\n"}}},
         3},
        {"a group below the mount's top",
         "0::/kubepods/pod7/c2/inner\n",
         "40 30 0:26 /kubepods/pod7/c2 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{{"/sys/fs/cgroup/inner/cpu.max", "100000 100000\n"},
           {"/sys/fs/cgroup/cpu.max", "800000 100000\n"}}},
         1},
        {"a mount point with a space",
         "0::/g\n",
         "30 23 0:26 / /run/cg\\040x rw - cgroup2 cgroup2 rw\n",
         {{{"/run/cg x/g/cpu.max", "200000 100000\n"}}},
         2},
        {"both hierarchies: the tighter counts",
         "0::/u\n5:cpu,cpuacct:/v\n",
         std::string(kUnifiedMount) + kCpuMount,
         {{{"/sys/fs/cgroup/u/cpu.max", "600000 100000\n"},
           {"/sys/fs/cgroup/cpu,cpuacct/v/cpu.cfs_quota_us", "200000\n"},
           {"/sys/fs/cgroup/cpu,cpuacct/v/cpu.cfs_period_us", "100000\n"}}},
         2},
        {"nothing readable, or nonsense",
         "garbage\n0::/x\n",
         "short line\n30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{{"/sys/fs/cgroup/x/cpu.max", "lots 0\n"}, {"/sys/fs/cgroup/cpu.max", "100000 0\n"}}},
         0},
        {"no cgroup mounted", "0::/x\n", "", {{{"/sys/fs/cgroup/x/cpu.max", "100000 100000\n"}}}, 0},
    };
    // The case's text is printed on failure, since the loop runs them all from one line.
    for (const Case& c : cases)
        EXPECT_EQ(CgroupQuotaProcessorCount(c.cgroups, c.mountinfo, c.files), c.expected) << c.what;
}

} // namespace
