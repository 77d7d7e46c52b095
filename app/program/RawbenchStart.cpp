/*
 * Runs the framework's program start with hooks for start-up, running and shutdown, and turns the
 * outcome into an exit status. Before the running extras get the application, the script tree is
 * walked and its skins and strings are looked up. If one is missing, the user gets a box and the
 * first window is told to close. Two local flags, captured by reference, carry what happened in
 * the running hook back to the final return.
 */
#include "RawbenchStart.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "BrisalMain.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FIOsUiApp.h"
#include "FIUiPixmap.h"
#include "FOsLoopWake.h"
#include "FOsWindowIcon.h"
#include "FProgramStart.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FWorkLanes.h"
#include "IconPainter.h"

namespace
{

bool EndsWith(const std::string& text, const char* tail)
{
    // The length is compared first, as the subtraction would wrap round for a text shorter than
    // the tail.
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool IsSkinKey(const std::string& key)
{
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    return key.rfind("File_", 0) == 0;
}

// Keys whose value names a display string: "DisplayString" itself and the
// managers' "...String" keys.
bool IsStringKey(const std::string& key)
{
    return EndsWith(key, "String");
}

// The script names most skins many times, and the start waits for this check: each is decoded once.
void CollectMissing(FIUiApp* app, const FPropList* node, std::set<std::string>& skinsChecked,
                    std::vector<std::string>& missing)
{
    for (const FPropPair* pair = node->GetFirstProp(); pair; pair = pair->GetNext()) {
        const std::string key = Utf8FromWide(pair->GetName());
        const FWideString& value = pair->GetValue();
        std::string problem;
        if (IsSkinKey(key)) {
            // A value seen before is skipped whether or not it loaded, so a missing skin is
            // reported once.
            if (!skinsChecked.insert(Utf8FromWide(value)).second)
                continue;
            FIUiPixmap* pixmap = app->LoadUiPixmap(value);
            if (!pixmap)
                problem = "skin " + Utf8FromWide(value);
            ReleaseUiPixmap(pixmap);
        } else if (IsStringKey(key) && !value.IsEmpty() && !app->GetDisplayString(value)) {
            problem = "string " + Utf8FromWide(value);
        }
        // Strings have no set of their own, so repeats are dropped here.
        if (!problem.empty() && std::find(missing.begin(), missing.end(), problem) == missing.end())
            missing.push_back(problem);
    }
    for (const FPropList* child = node->GetFirstChild(); child; child = child->GetNext())
        CollectMissing(app, child, skinsChecked, missing);
}

void CloseFirstWindow(FGenericUiApp* app)
{
    // Looks at the root's direct children and stops at the first WINDOW, even when no relay goes
    // by its name.
    for (FPropList* tag = app->GetScriptRoot()->GetFirstChild(); tag; tag = tag->GetNext()) {
        if (tag->GetName() == "WINDOW") {
            if (FIUiRelay* window = app->GetUiRelay(tag->GetString("Name", FWideString())))
                window->UiRelayMessage(FWideString("InternalClose"), nullptr);
            return;
        }
    }
}

} // namespace

std::vector<std::string> FindMissingScriptParts(FIUiApp* app)
{
    std::vector<std::string> missing;
    std::set<std::string> skinsChecked;
    // Without an application or a script the list stays empty, which a caller can't tell from a
    // complete script.
    if (app && app->GetScriptRoot())
        CollectMissing(app, app->GetScriptRoot(), skinsChecked, missing);
    return missing;
}

int RunRawbench(const FWideString& exePath, const FWideString& argument, const FRawbenchExtras* extras)
{
    bool started = false;
    bool incomplete = false;
    FProgramHooks hooks;
    hooks.startup = [extras](FGenericUiApp* app, const FWideString& exeName, const FWideString& arg) {
        bool ok = BrisalMain(app, exeName, arg);
        // The extra hook runs even after BrisalMain failed, but can't turn that failure into
        // success.
        if (extras && extras->startup)
            ok = extras->startup(app) && ok;
        return ok;
    };
    hooks.running = [&](FGenericUiApp* app) {
        started = true;
        const std::vector<std::string> missing = FindMissingScriptParts(app);
        if (!missing.empty()) {
            // A half-dressed window would mislead: say what is missing and end.
            std::string text = "The application's files are incomplete. Missing:";
            // With ten parts missing, eight are listed and "..." stands for the other two.
            for (size_t i = 0; i < missing.size() && i < 8; ++i)
                text += "\n" + missing[i];
            if (missing.size() > 8)
                text += "\n...";
            text += "\nPlease reinstall Rawbench.\nProgram terminating.";
            ShowOsMessageBox(FWideString("ERROR"), WideFromUtf8(text));
            incomplete = true;
            CloseFirstWindow(app);
            return;
        }
        if (extras && extras->running)
            extras->running(app);
    };
    hooks.shutdown = [] { AppShutdownHook(); };
    // An icon set before this call is kept.
    if (GetOsWindowIcon().size == 0) {
        FIconImage icon = PaintRawbenchIcon(kRawbenchWindowIconSize);
        SetOsWindowIcon(icon.size, std::move(icon.rgba));
    }
    // Finished work is shown on the pass it ends in, not up to a tick later.
    SetWorkLanesWake(&WakeOsLoop);
    const int status = RunProgram(exePath, argument, hooks);
    SetWorkLanesWake(nullptr);
    if (status != 0)
        return status;
    // A zero status is not enough: the running hook must have been reached and have found nothing
    // missing.
    return started && !incomplete ? 0 : 1;
}
