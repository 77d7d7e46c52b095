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
    explicit FHeadlessUiApp(FIOsUiAppOwner* owner) : m_pOwner(owner)
    {
        GetHeadlessDesktop().onQuitSignal = [owner] {
            owner->UiRelayMessage(FWideString("QuitRequested"), nullptr);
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
    void PasteTextFromClipboard(FWideString& text, FIOsObject*) override
    {
        if (GetHeadlessDesktop().clipboardHasText)
            text = GetHeadlessDesktop().clipboard;
    }
    void GetOsName(FWideString& name) override { name.Clear(); }
    bool IsMacOS() override { return false; }
    // So that the script's sections and fonts for this platform family apply.
    bool IsWindowsOS() override { return true; }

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
        if (const char* language = FamilyLanguage(desktop.systemLanguage); language && m_pOwner)
            m_pOwner->SetLanguage(FWideString(language));
        FWideString title, text;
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

namespace
{

bool IsWideUnit(char16_t unit)
{
    return (unit >= 0x1100 && unit <= 0x115F) || (unit >= 0x2E80 && unit <= 0xA4CF) ||
           (unit >= 0xAC00 && unit <= 0xD7A3) || (unit >= 0xF900 && unit <= 0xFAFF) ||
           (unit >= 0xFE30 && unit <= 0xFE4F) || (unit >= 0xFF00 && unit <= 0xFF60) ||
           (unit >= 0xFFE0 && unit <= 0xFFE6);
}

} // namespace

FWideString WrapOsBoxText(const FWideString& text, int columns)
{
    std::u16string out;
    std::u16string line;
    auto widthOf = [](const std::u16string& units) {
        int width = 0;
        for (const char16_t unit : units)
            width += IsWideUnit(unit) ? 2 : 1;
        return width;
    };
    // The last place the line may end: before a space (which goes) or after a full stop.
    auto lastBreak = [](const std::u16string& units) -> std::pair<size_t, bool> {
        for (size_t i = units.size(); i-- > 1;) {
            if (units[i] == u' ')
                return {i, true};
            if (units[i - 1] == u'\u3002' || units[i - 1] == u'\u3001')
                return {i, false};
        }
        return {std::u16string::npos, false};
    };
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t unit = text.GetBuffer()[i];
        if (unit == u'\n') {
            out += line + u'\n';
            line.clear();
            continue;
        }
        line += unit;
        if (widthOf(line) <= columns)
            continue;
        const auto [at, dropped] = lastBreak(line);
        const size_t cut = at == std::u16string::npos ? line.size() - 1 : at;
        out += line.substr(0, cut) + u'\n';
        line.erase(0, cut + (dropped ? 1 : 0));
    }
    out += line;
    return FWideString(out.c_str());
}

void ShowOsMessageBox(const FWideString& title, const FWideString& text)
{
    if (GetOsBackend() == EOsBackend::kHeadless) {
        GetHeadlessDesktop().messageBoxes.push_back({Utf8FromWide(title), Utf8FromWide(text)});
        return;
    }
    // Without a display, or once the program is quitting, the box's text still reaches the
    // user, and nothing waits for an answer.
    if (OsQuitSignalReceived() || !ShowSdlMessageBox(Utf8FromWide(title), Utf8FromWide(WrapOsBoxText(text))))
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
