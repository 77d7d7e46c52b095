/*
 * Serves the program's OS-level calls from the simulated desktop and, depending on GetOsBackend,
 * hands the app object, the display and message boxes to SDL instead. The headless app object
 * writes clipboard, held names, hand-over records and language hooks into GetHeadlessDesktop(),
 * where tests read them back. A starting program asks CheckSingleInstance whether its name is
 * held, and Run(true) writes the records meant for the instance that holds it. The program
 * argument has to be set before that Run, which reads it.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "FCodePage.h"
#include "FHeadlessDesktop.h"
#include "FIOsUiApp.h"
#include "FOsBackend.h"
#include "FOsQuitSignal.h"
#include "FOsUiAppCommon.h"
#include "FSdlMessageBox.h"
#include "FSdlUiWindow.h"

namespace
{

FWideString g_programArgument;

bool Holds(const FHeadlessDesktop& desktop, const std::string& name)
{
    return std::find(desktop.heldNames.begin(), desktop.heldNames.end(), name) != desktop.heldNames.end();
}

class FHeadlessUiApp : public FOsUiAppBase
{
public:
    // The desktop has one slot for the quit handler, and the handler keeps the raw owner pointer,
    // so the owner must live until the destructor empties the slot. FHeadlessDesktop::Reset
    // empties it too.
    explicit FHeadlessUiApp(FIOsUiAppOwner* owner) : m_pOwner(owner)
    {
        GetHeadlessDesktop().onQuitSignal = [owner] {
            owner->UiRelayMessage(FWideString("QuitSignalled"), nullptr);
        };
    }
    ~FHeadlessUiApp() override { GetHeadlessDesktop().onQuitSignal = nullptr; }

    bool Run(bool handOver) override
    {
        if (!handOver) {
            // Tests drive the loop themselves; what is queued already runs now.
            HeadlessPumpUntilIdle();
            return true;
        }
        // An argument of ab gives {0x1094, 0}, {0x1091, 0}, {0x1092, 'a'}, {0x1092, 'b'}, {0x1092,
        // 0}, {0x1093, 0}; with an empty argument the first record stands alone. Quote characters
        // are left out.
        auto& records = GetHeadlessDesktop().handOver;
        records.push_back({0x1094, 0});
        const FWideString& argument = GetOsProgramArgument();
        if (!argument.IsEmpty()) {
            records.push_back({0x1091, 0});
            for (int i = 0; i < argument.GetLength(); ++i) {
                const char16_t unit = argument.GetBuffer()[i];
                if (unit != u'"')
                    records.push_back({0x1092, unit});
            }
            records.push_back({0x1092, 0});
            records.push_back({0x1093, 0});
        }
        return true;
    }

    void CopyToClipboard(const FWideString& text, FIOsObject* window) override
    {
        CopyTextToClipboard(text, window);
    }
    void CopyTextToClipboard(const FWideString& text, FIOsObject*) override
    {
        GetHeadlessDesktop().clipboard = text;
        GetHeadlessDesktop().clipboardHasText = true;
    }
    // When nothing was copied, the caller's string stays as it was instead of being emptied.
    void PasteTextFromClipboard(FWideString& text, FIOsObject*) override
    {
        if (GetHeadlessDesktop().clipboardHasText)
            text = GetHeadlessDesktop().clipboard;
    }
    void GetOsName(FWideString& name) override { name.Clear(); }
    bool IsMacOS() override { return false; }
    // So that the script's sections and fonts for this platform family apply.
    bool IsWindowsOS() override { return true; }

    // True means that another instance holds a name. With nothing held, declared A and family F
    // under oldMutex enter both names and give false; a later B of family F is entered itself,
    // then finds F held and gives true.
    bool CheckSingleInstance(const FWideString& declaredName, bool oldMutex,
                             const FWideString& familyName) override
    {
        FHeadlessDesktop& desktop = GetHeadlessDesktop();
        const std::string declared = Utf8FromWide(declaredName);
        // The running instance is shown by Run's hand-over, once.
        if (Holds(desktop, declared))
            return true;
        desktop.heldNames.push_back(declared);
        if (!oldMutex)
            return false;
        const std::string family = Utf8FromWide(familyName);
        if (!Holds(desktop, family)) {
            desktop.heldNames.push_back(family);
            return false;
        }
        // Set before the two texts are fetched, so that a lookup which depends on the language
        // sees the new one. A null language leaves the owner's setting alone.
        if (const char* language = FamilyLanguage(desktop.systemLanguage); language && m_pOwner)
            m_pOwner->SetLanguage(FWideString(language));
        FWideString title, text;
        // Both texts must be found for the box to appear; the result is true either way.
        if (m_pOwner && m_pOwner->GetDisplayStringText(FWideString("BrisalOtherAppWinTitle"), title) &&
            m_pOwner->GetDisplayStringText(FWideString("BrisalOtherAppWinText"), text))
            ShowOsMessageBox(title, text);
        return true;
    }

    void OnLanguageChanged(const FWideString& language) override
    {
        GetHeadlessDesktop().languageHooks.push_back(Utf8FromWide(language));
    }

private:
    FIOsUiAppOwner* m_pOwner;
};

} // namespace

FIOsUiApp* CreateOsUiApp(FIOsUiAppOwner* owner)
{
    if (GetOsBackend() == EOsBackend::kDisplay)
        return CreateSdlUiApp(owner);
    return new FHeadlessUiApp(owner);
}

void DeleteOsUiApp(FIOsUiApp*& app)
{
    // Nulling the caller's pointer makes a second call delete null, which does nothing.
    delete app;
    app = nullptr;
}

bool OpenOsDisplay(std::string& error)
{
    if (GetOsBackend() == EOsBackend::kHeadless)
        return true;
    // From the first box on, a quit signal must be able to close it.
    InstallOsQuitSignals();
    return OpenSdlDisplay(error);
}

void ShowOsMessageBox(const FWideString& title, const FWideString& text)
{
    if (GetOsBackend() == EOsBackend::kHeadless) {
        // Recorded instead of shown, so a test does not wait for an answer.
        GetHeadlessDesktop().messageBoxes.push_back({Utf8FromWide(title), Utf8FromWide(text)});
        return;
    }
    // Without a display, or once the program is quitting, the box's text still reaches the
    // user, and nothing waits for an answer.
    if (OsQuitSignalReceived() || !ShowSdlMessageBox(title, text))
        std::fprintf(stderr, "%s: %s\n", Utf8FromWide(title).c_str(), Utf8FromWide(text).c_str());
}

void SetOsProgramArgument(const FWideString& argument)
{
    g_programArgument = argument;
}

const FWideString& GetOsProgramArgument()
{
    return g_programArgument;
}
