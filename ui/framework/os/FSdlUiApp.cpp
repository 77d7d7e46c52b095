#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FIOsUiApp.h"
#include "FOsLoopWake.h"
#include "FOsLoopWatch.h"
#include "FOsQuitSignal.h"
#include "FOsSingleInstance.h"
#include "FOsUiAppCommon.h"
#include "FSCDiskWin.h"
#include "FSdlDesk.h"
#include "FSdlUiWindow.h"

namespace
{

// The language a program family shows by default for the user's language.
const char* UserFamilyLanguage()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = std::getenv(name);
        if (locale && *locale)
            break;
    }
    const std::string primary = locale ? std::string(locale).substr(0, 2) : std::string();
    return FamilyLanguage(primary);
}

class FSdlUiApp;
FSdlUiApp* g_running = nullptr;

class FSdlUiApp : public FOsUiAppBase
{
public:
    explicit FSdlUiApp(FIOsUiAppOwner* owner) : m_pOwner(owner)
    {
        ResetSdlQuit();
        // From the start: a signal while the script loads is acted on once the loop runs.
        InstallOsQuitSignals();
        ConnectSdlHandOver(m_instance, m_pOwner);
        // Mount changes show as an exceptional condition on this file.
        m_iMounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        m_volumes = GetDiskVolumes();
    }
    ~FSdlUiApp() override
    {
        if (g_running == this)
            g_running = nullptr;
        // It lets go of the descriptors before they close.
        m_watch.Stop();
        if (m_iMounts >= 0)
            close(m_iMounts);
        CloseSdlDisplay();
        // The program's end: a signal from here on ends it at once.
        RestoreOsQuitSignals();
    }

    bool Run(bool handOver) override
    {
        if (handOver) {
            const std::string name = Utf8FromWide(m_pOwner->GetAppName());
            if (m_instance.HandOver(name, BuildOsHandOverRecords(GetOsProgramArgument())))
                return true;
            std::fprintf(stderr, "The running instance of %s did not take what this start handed it.\n",
                         name.c_str());
            priTellNotTaken();
            return false;
        }
        g_running = this;
        SetSdlLoopHook([] {
            if (g_running)
                g_running->priLoopPass();
        });
        // A start handed over while this one started is seen at once.
        priWatch();
        while (!SdlQuitRequested()) {
            // Asleep until something happens; without the watch's thread, a look every 10 ms.
            SdlPumpEvents(m_watch.IsRunning() ? m_instance.GetWaitMs() : 10);
        }
        SetSdlLoopHook(nullptr);
        g_running = nullptr;
        // From here the exit runs on its own; a signal now ends the program at once.
        return true;
    }

    void CopyToClipboard(const FWideString& text, FIOsObject* window) override
    {
        CopyTextToClipboard(text, window);
    }
    void CopyTextToClipboard(const FWideString& text, FIOsObject*) override { CopySdlClipboard(text); }
    // What another program holds takes its answer, which nothing waits for: Ctrl+V in a window
    // brings it.
    void PasteTextFromClipboard(FWideString& text, FIOsObject*) override { PasteOwnSdlClipboard(text); }
    void GetOsName(FWideString& name) override { name.Clear(); }
    bool IsMacOS() override { return false; }
    bool IsWindowsOS() override { return true; }

    bool CheckSingleInstance(const FWideString& declaredName, bool oldMutex,
                             const FWideString& familyName) override
    {
        // The running instance is shown by the hand-over, once.
        if (!m_instance.TryLock(Utf8FromWide(declaredName)))
            return true;
        m_instance.Listen(Utf8FromWide(m_pOwner->GetAppName()));
        if (!oldMutex || m_instance.TryLock(Utf8FromWide(familyName)))
            return false;
        if (const char* language = UserFamilyLanguage())
            m_pOwner->SetLanguage(FWideString(language));
        FWideString title, text;
        if (m_pOwner->GetDisplayStringText(FWideString("BrisalOtherAppWinTitle"), title) &&
            m_pOwner->GetDisplayStringText(FWideString("BrisalOtherAppWinText"), text))
            ShowOsMessageBox(title, text);
        return true;
    }

    void OnLanguageChanged(const FWideString&) override {}

    // A start from the desktop has no terminal: the box says what became of it.
    void priTellNotTaken()
    {
        FWideString title = m_pOwner->GetAppName();
        FWideString text = title;
        text += " is already running but did not answer. Nothing was handed to it; try again in a moment.";
        FWideString shown;
        if (m_pOwner->GetDisplayStringText(FWideString("MsgNotTakenTitle"), shown))
            title = shown;
        if (m_pOwner->GetDisplayStringText(FWideString("MsgNotTakenText"), shown))
            text = shown;
        ShowOsMessageBox(title, text);
    }

    void priLoopPass()
    {
        if (TakeOsQuitSignal())
            m_pOwner->UiRelayMessage(FWideString("QuitSignalled"), nullptr);
        // The socket is looked at when the watch saw it ready or a connection's time is up, the
        // mount table when the watch saw it change (which its look cleared); without the watch's
        // thread, on every pass.
        const bool watched = m_watch.IsRunning();
        const std::vector<int> ready = m_watch.TakeReady();
        const auto isReady = [&](int fd) { return std::find(ready.begin(), ready.end(), fd) != ready.end(); };
        if (!watched || !ready.empty() || m_instance.GetWaitMs() == 0)
            m_instance.Poll();
        bool mountsChanged = m_iMounts >= 0 && isReady(m_iMounts);
        if (m_iMounts >= 0 && !watched) {
            pollfd watch{m_iMounts, POLLPRI, 0};
            mountsChanged = poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR));
        }
        if (mountsChanged) {
            lseek(m_iMounts, 0, SEEK_SET);
            char sink[4096];
            while (read(m_iMounts, sink, sizeof(sink)) > 0) {
            }
            // Mounts outside the volume list change nothing the user sees.
            std::vector<FWideString> volumes = GetDiskVolumes();
            if (volumes != m_volumes) {
                m_volumes = std::move(volumes);
                m_pOwner->FireVolumesChangedEvent();
            }
        }
        priWatch();
    }

    void priWatch()
    {
        std::vector<pollfd> watched;
        for (int fd : m_instance.GetWatchedDescriptors())
            watched.push_back(pollfd{fd, POLLIN, 0});
        if (m_iMounts >= 0)
            watched.push_back(pollfd{m_iMounts, POLLPRI, 0});
        if (const int quit = GetOsQuitSignalDescriptor(); quit >= 0)
            watched.push_back(pollfd{quit, POLLIN, 0});
        m_watch.Watch(std::move(watched));
    }

private:
    FIOsUiAppOwner* m_pOwner;
    FOsSingleInstance m_instance;
    int m_iMounts = -1;
    std::vector<FWideString> m_volumes;
    FOsLoopWatch m_watch{&WakeOsLoop};
};

} // namespace

void ConnectSdlHandOver(FOsSingleInstance& instance, FIOsUiAppOwner* owner)
{
    // A second start is the user's doing: what it shows comes in front, though the keys are in
    // the terminal or file manager it was started from.
    instance.onShow = [owner] {
        SdlDesk().NoteUserAsked();
        owner->UiRelayMessage(FWideString("ShowMainWindow"), nullptr);
    };
    instance.onOpenPath = [owner](const FWideString& path) {
        SdlDesk().NoteUserAsked();
        FWideString copy = path;
        owner->FireOpenPathEvent(&copy);
    };
}

FIOsUiApp* CreateSdlUiApp(FIOsUiAppOwner* owner)
{
    std::string error;
    if (!OpenSdlDisplay(error)) {
        std::fprintf(stderr, "Cannot open the display: %s\n", error.c_str());
        return nullptr;
    }
    return new FSdlUiApp(owner);
}
