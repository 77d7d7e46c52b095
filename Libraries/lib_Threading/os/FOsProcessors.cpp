#include "os/FOsProcessors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <vector>

namespace
{

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& text, char separator)
{
    std::vector<std::string> words;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, separator))
        words.push_back(word);
    return words;
}

bool HasWord(const std::string& list, const std::string& word)
{
    const std::vector<std::string> words = Words(list, ',');
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The mount table writes a space, tab, newline or backslash in a path as \ooo.
std::string Unescape(const std::string& field)
{
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Processors' worth of `quota` microseconds in every `period`, rounded up; 0 for none.
int QuotaProcessors(const std::string& quota, const std::string& period)
{
    char* end = nullptr;
    const double q = std::strtod(quota.c_str(), &end);
    if (end == quota.c_str())
        return 0;
    const double p = std::strtod(period.c_str(), &end);
    if (end == period.c_str() || !(q > 0.0) || !(p > 0.0) || !std::isfinite(q / p))
        return 0;
    const double n = std::ceil(q / p);
    return n >= INT_MAX ? INT_MAX : std::max(1, static_cast<int>(n));
}

// The quota one group's folder sets; 0 for none ("max" in v2, -1 in v1).
int FolderQuota(const std::string& folder, bool v2,
                const std::function<std::string(const std::string& path)>& read)
{
    if (v2) {
        std::istringstream in(read(folder + "/cpu.max"));
        std::string quota, period;
        in >> quota >> period;
        return QuotaProcessors(quota, period);
    }
    return QuotaProcessors(read(folder + "/cpu.cfs_quota_us"), read(folder + "/cpu.cfs_period_us"));
}

// The tightest quota from the group at `path` up to the top of the hierarchy mounted at
// `point`, whose own top is the group `root`; 0 for none.
int HierarchyQuota(const std::string& path, const std::string& root, const std::string& point, bool v2,
                   const std::function<std::string(const std::string& path)>& read)
{
    // A group outside what the mount shows (another namespace's) leaves only the mount's top.
    std::string below;
    if (root == "/")
        below = path;
    else if (path.compare(0, root.size(), root) == 0 &&
             (path.size() == root.size() || path[root.size()] == '/'))
        below = path.substr(root.size());
    std::string folder = point;
    if (folder == "/")
        folder.clear();
    folder.append(below);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        folder.push_back('/');
    int tightest = 0;
    for (;;) {
        const int quota = FolderQuota(folder, v2, read);
        if (quota > 0)
            tightest = tightest == 0 ? quota : std::min(tightest, quota);
        const size_t slash = folder.rfind('/');
        if (folder.size() <= point.size() || slash == std::string::npos || slash < point.size())
            break;
        folder.erase(slash);
    }
    return tightest;
}

} // namespace

int CgroupQuotaProcessorCount(const std::string& cgroups, const std::string& mountinfo,
                              const std::function<std::string(const std::string& path)>& read)
{
    // The process's group in the unified hierarchy ("0::/path") and in a v1 hierarchy with
    // the cpu controller ("4:cpu,cpuacct:/path").
    std::string unifiedPath, cpuPath;
    bool unified = false, cpu = false;
    for (const std::string& line : Lines(cgroups)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            unified = true;
            unifiedPath = path;
        } else if (HasWord(controllers, "cpu")) {
            cpu = true;
            cpuPath = path;
        }
    }
    int tightest = 0;
    auto take = [&](int quota) {
        if (quota > 0)
            tightest = tightest == 0 ? quota : std::min(tightest, quota);
    };
    // Fields: id, parent, device, root, mount point, options, optional fields up to "-",
    // then the file system type, the source and the file system's options.
    for (const std::string& line : Lines(mountinfo)) {
        const std::vector<std::string> fields = Words(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 6)
            continue;
        const std::string& type = dash[1];
        const std::string& options = dash[3];
        const std::string root = Unescape(fields[3]);
        const std::string point = Unescape(fields[4]);
        if (type == "cgroup2" && unified)
            take(HierarchyQuota(unifiedPath, root, point, true, read));
        else if (type == "cgroup" && cpu && HasWord(options, "cpu"))
            take(HierarchyQuota(cpuPath, root, point, false, read));
    }
    return tightest;
}

int OsCgroupQuotaProcessorCount()
{
    return CgroupQuotaProcessorCount(ReadText("/proc/self/cgroup"), ReadText("/proc/self/mountinfo"),
                                     ReadText);
}

int OsAffinityProcessorCount()
{
    // The mask grows until it holds every processor the system numbers.
    for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        const int result = sched_getaffinity(0, bytes, set);
        const int error = errno;
        const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (result == 0)
            return count;
        if (error != EINVAL)
            return 0;
    }
    return 0;
}
