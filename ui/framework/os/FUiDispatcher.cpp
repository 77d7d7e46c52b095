/*
 * Runs each event handler behind an exception barrier and counts nested dispatches in one shared
 * depth. When the count returns to zero, the stored hook runs, whether the handler succeeded or
 * threw.
 */
#include "FUiDispatcher.h"

#include <cstdio>

#include "FDisplayThread.h"
#include "FException.h"
#include "FIOsUiApp.h"

namespace
{

int g_depth = 0;
std::function<void()> g_afterDispatch;

} // namespace

void ReportEscapedException(const char* description, const char* message)
{
    if (description) {
        std::printf("Caught unhandled FException: %s (%s)\n", description, message);
        FWideString text;
        text.Format("E: %s (%s)", description, message);
        ShowOsMessageBox(FWideString("EXCEPTION"), text);
    } else {
        std::printf("Caught unknown unhandled\n");
        ShowOsMessageBox(FWideString("EXCEPTION"), FWideString("Caught unknown unhandled exception."));
    }
    std::fflush(stdout);
}

void DispatchOsEvent(const std::function<void()>& event)
{
    const FDisplayWork work;
    ++g_depth;
    // One failed handler must not end the program: report it and go on.
    try {
        event();
    } catch (const FException& e) {
        // Reported before the depth drops, so an event dispatched during the report counts as
        // nested and cannot start the hook.
        ReportEscapedException(e.GetDescription(), e.GetMessage());
    } catch (...) {
        ReportEscapedException(nullptr, nullptr);
    }
    --g_depth;
    // A handler that dispatches another event takes the depth 1, 2, 1, which skips the hook; only
    // the outer return to 0 runs it.
    if (g_depth == 0 && g_afterDispatch) {
        // Held at 1 so that dispatches made by the hook do not start it again.
        ++g_depth;
        try {
            g_afterDispatch();
        } catch (const FException& e) {
            ReportEscapedException(e.GetDescription(), e.GetMessage());
        }
        --g_depth;
    }
}

bool IsInsideOsDispatch()
{
    return g_depth > 0;
}

void SetOsAfterDispatchHook(std::function<void()> hook)
{
    g_afterDispatch = std::move(hook);
}
