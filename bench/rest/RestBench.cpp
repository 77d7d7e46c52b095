// Rawbench at rest, measured from outside as the system sees it: the processor time and the
// wake-ups (voluntary and involuntary context switches of all its threads) of the real program
// on the run's display (DISPLAY), left alone in each of the states below for RB_REST_SECONDS
// (30 by default), beside the same figures of a reference in the same run: the program's own
// display loop with one bare window that asks for nothing, asked to block with no timer
// (rb_rest_reference). Goal: at most 0.1% of a core and at most 2 wake-ups a second at rest.
//
// The program is the build's (RB_REST_PROGRAM names another, such as an older build's), on a
// folder of the sample images (RB_REST_FOLDER names another), with a configuration, runtime
// folder and working folder of its own; it is driven as a user drives it, through the X
// server's test input (xdotool) and a second start. The review state also gives the time from
// a second start's launch to the review on screen, beside the second start's own run.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

std::string RestEnv(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string MakeTempFolder(const char* what)
{
    std::string pattern = RestEnv("TMPDIR", "/tmp") + "/rb-rest-" + what + "-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

void RemoveTree(const std::string& path)
{
    if (path.empty())
        return;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            struct stat info {
            };
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Starts `argv` in `cwd` with `env` added to this process's environment.
pid_t RestSpawn(const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env)
{
    std::vector<std::string> strings = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : env)
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
        if (!replaced)
            strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // What the program says goes nowhere: the figures are the output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RestWait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = RestSpawn(argv, "", {});
    return pid > 0 && RestWait(pid) == 0;
}

// Whether a window whose name matches `pattern` is on screen.
bool WindowShown(const std::string& pattern)
{
    return Xdotool({"search", "--onlyvisible", "--name", pattern});
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120))
{
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct RestSample {
    double cpuSeconds = 0;
    uint64_t switches = 0;
    uint64_t mainSwitches = 0;
};

uint64_t ContextSwitches(const std::string& status)
{
    std::ifstream in(status);
    std::string line;
    uint64_t total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stoull(line.substr(line.find(':') + 1));
    }
    return total;
}

RestSample Sample(pid_t pid)
{
    RestSample sample;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the name, which may hold spaces: utime and stime are the 14th and 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    sample.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            const uint64_t n = ContextSwitches(proc + "/task/" + task->d_name + "/status");
            sample.switches += n;
            if (std::to_string(pid) == task->d_name)
                sample.mainSwitches = n;
        }
        closedir(tasks);
    }
    return sample;
}

// Settled once two seconds in a row pass with under a tenth of a core spent: the start's work,
// or the state's, is done (a program that ticks at rest stays well under it). The bound is one
// only a hang reaches.
bool Settle(pid_t pid)
{
    RestSample last = Sample(pid);
    int quiet = 0;
    for (int i = 0; i < 120 && quiet < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const RestSample now = Sample(pid);
        quiet = now.cpuSeconds - last.cpuSeconds < 0.1 ? quiet + 1 : 0;
        last = now;
    }
    return quiet >= 2;
}

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// One run of the program, or of the reference, in folders of its own, ended by its id.
class RestRun
{
public:
    RestRun()
        : m_config(MakeTempFolder("config")), m_runtime(MakeTempFolder("runtime")),
          m_cwd(MakeTempFolder("cwd"))
    {
        chmod(m_runtime.c_str(), 0700);
    }
    ~RestRun()
    {
        Stop();
        RemoveTree(m_config);
        RemoveTree(m_runtime);
        RemoveTree(m_cwd);
    }
    RestRun(const RestRun&) = delete;
    RestRun& operator=(const RestRun&) = delete;

    const std::string& Cwd() const { return m_cwd; }
    pid_t Start(const std::vector<std::string>& argv)
    {
        m_pid = RestSpawn(argv, m_cwd, Env());
        return m_pid;
    }
    // A second start of the same user and session, waited for; its exit status.
    int StartSecond(const std::vector<std::string>& argv) const
    {
        const pid_t pid = RestSpawn(argv, m_cwd, Env());
        return pid > 0 ? RestWait(pid) : -1;
    }
    pid_t Pid() const { return m_pid; }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    std::vector<std::string> Env() const
    {
        return {"XDG_CONFIG_HOME=" + m_config, "XDG_RUNTIME_DIR=" + m_runtime, "RAWBENCH_DEBUG="};
    }

    std::string m_config, m_runtime, m_cwd;
    pid_t m_pid = -1;
};

std::string Program()
{
    return RestEnv("RB_REST_PROGRAM", RB_REST_PROGRAM);
}

// The folder of sample images, made once for the run unless one is named.
const std::string& Folder()
{
    static const std::string folder = [] {
        const std::string named = RestEnv("RB_REST_FOLDER", "");
        if (!named.empty())
            return named;
        const std::string made = MakeTempFolder("samples");
        const pid_t pid = RestSpawn({RB_REST_SAMPLES, made}, "", {});
        if (pid <= 0 || RestWait(pid) != 0)
            return std::string();
        std::atexit([] { RemoveTree(Folder()); });
        return made;
    }();
    return folder;
}

std::string FirstRaw()
{
    std::string first;
    if (DIR* dir = opendir(Folder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".q7f") == 0 &&
                (first.empty() || name < first))
                first = name;
        }
        closedir(dir);
    }
    return first.empty() ? first : Folder() + "/" + first;
}

// Measures the run at rest and reports it beside the goal.
void MeasureAtRest(benchmark::State& state, pid_t pid)
{
    const int seconds = std::stoi(RestEnv("RB_REST_SECONDS", "30"));
    RestSample before, after;
    for (auto _ : state) {
        before = Sample(pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        after = Sample(pid);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    state.counters["seconds"] = seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["core_percent"] = 100.0 * cpu / seconds;
    state.counters["wakeups_per_s"] = static_cast<double>(after.switches - before.switches) / seconds;
    state.counters["main_thread_wakeups_per_s"] =
        static_cast<double>(after.mainSwitches - before.mainSwitches) / seconds;
    state.counters["load"] = LoadAverage();
}

enum class ERestState { kReference, kBrowser, kReview, kInformation, kDialog, kCamera };

void BM_AtRest(benchmark::State& state)
{
    const auto which = static_cast<ERestState>(state.range(0));
    if (which != ERestState::kReference && (Folder().empty() || FirstRaw().empty())) {
        state.SkipWithError("no sample folder");
        return;
    }
    RestRun run;
    if (which == ERestState::kReference) {
        if (run.Start({RB_REST_REFERENCE}) <= 0 || !WaitFor([] { return WindowShown("^RestReference$"); })) {
            state.SkipWithError("the reference did not start");
            return;
        }
    } else {
        // The virtual camera, connected from the start.
        if (which == ERestState::kCamera) {
            mkdir((run.Cwd() + "/VirtualCamera").c_str(), 0700);
            std::ofstream(run.Cwd() + "/VirtualCamera/Connected").put('1');
        }
        if (run.Start({Program(), Folder()}) <= 0 || !WaitFor([] { return WindowShown("^Rawbench$"); })) {
            state.SkipWithError("Rawbench did not start");
            return;
        }
    }
    if (!Settle(run.Pid())) {
        state.SkipWithError("it did not settle");
        return;
    }
    switch (which) {
    case ERestState::kReview: {
        const auto start = Clock::now();
        const int second = run.StartSecond({Program(), FirstRaw()});
        const double handedOver = std::chrono::duration<double>(Clock::now() - start).count();
        if (second != 0 || !WaitFor([] { return WindowShown("^Review") && WindowShown("^Adjustments$"); })) {
            state.SkipWithError("the second start's file did not come on screen");
            return;
        }
        state.counters["handover_to_review_s"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["second_start_run_s"] = handedOver;
        break;
    }
    case ERestState::kInformation:
        if (!Xdotool({"key", "i"}) || !WaitFor([] { return WindowShown("^Image Information$"); })) {
            state.SkipWithError("the image's information did not come on screen");
            return;
        }
        break;
    case ERestState::kDialog:
        if (!Xdotool({"key", "ctrl+s"}) || !WaitFor([] { return WindowShown("^Save Images$"); })) {
            state.SkipWithError("the dialog did not come on screen");
            return;
        }
        break;
    case ERestState::kReference:
    case ERestState::kBrowser:
    case ERestState::kCamera:
        break;
    }
    if (!Settle(run.Pid())) {
        state.SkipWithError("it did not settle");
        return;
    }
    MeasureAtRest(state, run.Pid());
}

void RestStates(benchmark::internal::Benchmark* b)
{
    b->ArgName("state");
    for (ERestState s : {ERestState::kReference, ERestState::kBrowser, ERestState::kReview,
                         ERestState::kInformation, ERestState::kDialog, ERestState::kCamera})
        b->Arg(static_cast<int>(s));
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

} // namespace

BENCHMARK(BM_AtRest)->Apply(RestStates);
