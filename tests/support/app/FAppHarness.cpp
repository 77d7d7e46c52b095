/*
 * Runs the real application on the headless desktop inside a test, from a private copy of its
 * built script under a temporary root. The constructor prepares folders, environment and script,
 * and a test may then edit the script or state file before Start. Start blocks while the
 * application runs and calls the test body from within it. The lookups, input and log helpers go
 * through m_pApp, which is set only during that run, so outside it they find nothing and return
 * null, false or an empty log.
 */
#include "FAppHarness.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "FCodePage.h"
#include "FDisplayThread.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FOsBackend.h"
#include "FProbeObject.h"
#include "FUiObject.h"
#include "FWorkLanes.h"
#include "RawbenchStart.h"
#include "RelayEvent.h"
#include "TestWait.h"

namespace
{

const char kDefine[] = "<xi:define Name=\"RAWBENCH_TEST\"/>";

bool CopyFile(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[1 << 16];
    size_t n = 0;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = std::fwrite(buffer, 1, n, out) == n;
    std::fclose(in);
    // Closing writes out what is still buffered, so a failed write may show only here. fclose
    // stands on the left so that it runs even when ok is already false.
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

bool IsScriptPart(const std::string& name)
{
    auto endsWith = [&](const char* tail) {
        const std::string t(tail);
        // The name must be longer than the ending: "ui.xml" passes, a bare ".xml" does not.
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return endsWith(".xml") || endsWith(".png") || endsWith(".html");
}

} // namespace

std::string BuiltScriptFolder()
{
    return RB_APP_DIR;
}

FAppHarness::FAppHarness(bool testDefine)
    : m_config("XDG_CONFIG_HOME", m_root.Join("config")), m_data("XDG_DATA_HOME", m_root.Join("data"))
{
    SetOsBackend(EOsBackend::kHeadless);
    // An earlier run's exit hook removed the pool; a program starts with the default.
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    GetHeadlessDesktop().Reset();
    // The engine and the workers work in real time: each simulated tick gives them a moment.
    GetHeadlessDesktop().beforeTicks = [] {
        // One source is waited for per tick: busy lanes come first, and the engine gets its turn
        // only when there are no lanes or they are idle. With neither, the tick goes on at once.
        FWorkLanes* lanes = PeekWorkLanes();
        if (lanes && !lanes->IsIdle())
            lanes->WaitForDelivery(std::chrono::milliseconds(20));
        else if (FIPEngineService* service = PeekIPEngineService())
            service->WaitForDelivery(std::chrono::milliseconds(20));
    };
    // The log is shared by all probes and outlives a harness, so an earlier test's records would
    // still be in it.
    FProbeObject::SharedLog().clear();
    // mkdir makes one level at a time, so each parent comes before its child.
    mkdir(m_root.Join("bin").c_str(), 0700);
    mkdir(m_root.Join("config").c_str(), 0700);
    mkdir(m_root.Join("config/Rawbench").c_str(), 0700);
    mkdir(m_root.Join("data").c_str(), 0700);
    if (DIR* dir = opendir(BuiltScriptFolder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (IsScriptPart(name))
                CopyFile(BuiltScriptFolder() + "/" + name, ScriptPath(name));
        }
        closedir(dir);
    }
    // The literal is split after \x7f because E is a hex digit too and would be read as part of
    // the escape.
    m_root.WriteFile("bin/Rawbench", "\x7f"
                                     "ELF stands in for the program");
    std::string script;
    if (testDefine && ReadScriptFile("ui.xml", script)) {
        // First among the root's children, so that every later block sees it.
        const size_t close = script.find('>', script.find("<UI_SCRIPT"));
        if (close != std::string::npos) {
            script.insert(close + 1, std::string("\n  ") + kDefine);
            WriteScriptFile("ui.xml", script);
        }
    }
}

FAppHarness::~FAppHarness() = default;

std::string FAppHarness::ScriptPath(const std::string& name) const
{
    return m_root.Join("bin/" + name);
}

bool FAppHarness::WriteScriptFile(const std::string& name, const std::string& bytes) const
{
    return m_root.WriteFile("bin/" + name, bytes);
}

bool FAppHarness::ReadScriptFile(const std::string& name, std::string& bytes) const
{
    return m_root.ReadFile("bin/" + name, bytes);
}

bool FAppHarness::RemoveScriptFile(const std::string& name) const
{
    return std::remove(ScriptPath(name).c_str()) == 0;
}

void FAppHarness::SetStartLanguage(const std::string& language)
{
    // Replaces the whole state file, the same one WriteStateFile writes, so the later of the two
    // calls wins.
    m_root.WriteFile("config/Rawbench/Rawbench.state.xml",
                     "<STATE><PERDATA Name=\"BrisalLanguageSelector\" CurrentLanguage=\"" + language +
                         "\"/></STATE>");
}

bool FAppHarness::WriteStateFile(const std::string& xml) const
{
    return m_root.WriteFile("config/Rawbench/Rawbench.state.xml", xml);
}

bool FAppHarness::ReadStateFile(std::string& xml) const
{
    return m_root.ReadFile("config/Rawbench/Rawbench.state.xml", xml);
}

int FAppHarness::Start(const std::function<void(FAppHarness&)>& body, const std::string& argument)
{
    // Cleared on each Start, so that a start failing before its loop is not taken for one whose
    // body ran.
    m_bBodyRan = false;
    FRawbenchExtras extras;
    extras.startup = [this](FGenericUiApp* app) {
        bool ok = RegisterProbe(app->GetUiObjectFactory());
        // The test's own startup runs even when the probe could not be registered; either failure
        // makes the result false.
        if (m_startup)
            ok = m_startup(app) && ok;
        return ok;
    };
    extras.running = [&](FGenericUiApp* app) {
        m_pApp = app;
        m_bBodyRan = true;
        // The log starts with the test: the start's own messages are not its events.
        if (FProbeObject* probe = Probe())
            probe->Clear();
        if (body)
            body(*this);
    };
    const int status = RunRawbench(WideFromUtf8(ScriptPath("Rawbench")), WideFromUtf8(argument), &extras);
    // The pointer would dangle once the run is over; null makes the lookups fail cleanly instead.
    m_pApp = nullptr;
    return status;
}

const std::vector<std::pair<std::string, std::string>>& FAppHarness::MessageBoxes() const
{
    return GetHeadlessDesktop().messageBoxes;
}

FGenericUiWindow* FAppHarness::Window(const std::string& name) const
{
    return m_pApp ? dynamic_cast<FGenericUiWindow*>(m_pApp->FindUiWindow(WideFromUtf8(name))) : nullptr;
}

FUiObject* FAppHarness::Object(const std::string& path) const
{
    return m_pApp ? dynamic_cast<FUiObject*>(m_pApp->GetUiRelay(WideFromUtf8(path))) : nullptr;
}

bool FAppHarness::Send(const std::string& path, const std::string& message, void* data) const
{
    // As the loop sends it: the display thread's work.
    const FDisplayWork work;
    FIUiRelay* relay = m_pApp ? m_pApp->GetUiRelay(WideFromUtf8(path)) : nullptr;
    // False means either that no relay has this path or that the relay returned false for the
    // message.
    return relay && relay->UiRelayMessage(WideFromUtf8(message), data);
}

FHeadlessUiWindow* FAppHarness::OsWindow(const std::string& name) const
{
    FGenericUiWindow* window = Window(name);
    return window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
}

// As a user does: a window that is read first is read before it is clicked or keyed.
void FAppHarness::ReadFirst(const std::string& window) const
{
    // Gives up after 1000 steps of 10 on the simulated clock; the caller then sends its input
    // anyway.
    FGenericUiWindow* shown = Window(window);
    for (int i = 0; shown && shown->IsBeingRead() && i < 1000; ++i)
        HeadlessAdvanceTime(10);
}

bool FAppHarness::Click(const std::string& path, int clicks) const
{
    FUiObject* object = Object(path);
    // The window's name is the path up to its first dot; a path without a dot is taken whole.
    FHeadlessUiWindow* os = OsWindow(path.substr(0, path.find('.')));
    if (!object || !os)
        return false;
    ReadFirst(path.substr(0, path.find('.')));
    // Measured after ReadFirst, since the time that passes there may change the layout. An empty
    // rectangle has no middle to hit. True says that the click was sent, not that anything reacted
    // to it.
    const FRect rect = object->GetRect();
    if (rect.Width() <= 0 || rect.Height() <= 0)
        return false;
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    os->InjectMouseDown(x, y, clicks);
    os->InjectMouseUp(x, y);
    HeadlessPumpUntilIdle();
    return true;
}

bool FAppHarness::Key(const std::string& window, EOsKey key, int value, bool ctrl, bool shift) const
{
    FHeadlessUiWindow* os = OsWindow(window);
    if (!os)
        return false;
    ReadFirst(window);
    // Modifiers go down before the key and come up after it in reverse order, so the key's press
    // and release both happen while they are held.
    if (ctrl)
        os->InjectKeyDown(EOsKey::kCtrl);
    if (shift)
        os->InjectKeyDown(EOsKey::kShift);
    os->InjectKeyDown(key, value);
    os->InjectKeyUp(key);
    if (shift)
        os->InjectKeyUp(EOsKey::kShift);
    if (ctrl)
        os->InjectKeyUp(EOsKey::kCtrl);
    HeadlessPumpUntilIdle();
    return true;
}

bool FAppHarness::RunUntil(const std::function<bool()>& predicate, int ticks) const
{
    for (int i = 0; i < ticks; ++i) {
        if (predicate())
            return true;
        HeadlessAdvanceTime(10);
    }
    // One last look after the final step: with ticks = 3 the time advances three times and the
    // predicate is asked up to four times. With 0 it is asked once.
    return predicate();
}

bool FAppHarness::WaitFor(const std::function<bool()>& predicate, int ticks) const
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0;; ++i) {
        if (predicate())
            return true;
        // Failure needs both bounds passed: the tick count and kHangBound of real time. With ticks
        // = 5, passes 0 to 4 only advance the simulated clock; from pass 5 on each one also sleeps
        // 10 ms, so work on other threads can still finish on a slow machine.
        if (i >= ticks) {
            if (std::chrono::steady_clock::now() - start >= kHangBound)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        HeadlessAdvanceTime(10);
    }
}

void FAppHarness::RunTicks(int ticks) const
{
    for (int i = 0; i < ticks; ++i)
        HeadlessAdvanceTime(10);
}

bool FAppHarness::Watch(const std::string& path, const std::string& event) const
{
    FUiObject* object = Object(path);
    FProbeObject* probe = Probe();
    RelayEvent* relayEvent = object ? object->FindEvent(WideFromUtf8(event)) : nullptr;
    if (!relayEvent || !probe)
        return false;
    // The probe is added as a further target and receives the event under the event's own name,
    // which is what Log then shows.
    relayEvent->AddTarget(WideFromUtf8(event), probe);
    return true;
}

FProbeObject* FAppHarness::Probe() const
{
    // Null when the running script has no relay named Probe, which is why the callers test it.
    return m_pApp ? dynamic_cast<FProbeObject*>(m_pApp->GetUiRelay(FWideString("Probe"))) : nullptr;
}

std::vector<std::string> FAppHarness::Log() const
{
    // A copy, so it stays usable after the run, but it has to be taken inside the body.
    std::vector<std::string> log;
    if (FProbeObject* probe = Probe()) {
        for (const FProbeRecord& record : probe->GetRecords())
            log.push_back(record.message);
    }
    return log;
}
