/*
 * Takes a program from its command line to its exit code. GetExeNameAndArg1 splits a raw command
 * line into the executable's name and one argument. RunProgram opens the display, makes the disk
 * storage class available, searches around the executable for a folder or archive holding the
 * script, and hands that folder to a new application, which it then runs. The search needs the
 * storage class first, and storage classes are shut down last, after the folder and the
 * application are gone. Until the hand-over the folder belongs to RunProgram, which must release
 * it on each early exit.
 */
#include "FProgramStart.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FBundleFolder.h"
#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "FException.h"
#include "FGenericUiApp.h"
#include "FIOsUiApp.h"
#include "FIStorageClass.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

namespace
{

const FWideString kScriptName("ui.xml");

using FParts = std::vector<FWideString>;

// A folder of that name does not count. A URL that cannot be joined and a storage exception both
// read as absent, so the search moves on to its next place instead of ending the start.
bool FileExistsInFolder(const FParts& folder, const FWideString& name)
{
    FParts parts = folder;
    parts.push_back(name);
    FWideString url;
    if (!JoinURL(parts, url, false))
        return false;
    bool isFolder = false;
    try {
        return ExistsURL(url, isFolder) && !isFolder;
    } catch (const FException&) {
        return false;
    }
}

// On true the caller owns the opened folder and must release it; on false `out` is null, also
// after an exception.
bool OpenScriptFolder(const FParts& folder, FIFolder*& out)
{
    out = nullptr;
    FWideString url, fileName;
    if (!JoinURL(folder, url, true))
        return false;
    try {
        out = OpenFolderURL(url, fileName, false);
    } catch (const FException&) {
        out = nullptr;
    }
    return out != nullptr;
}

bool OpenBundlesFolder(const FParts& folder, const FWideString& archive, FIFolder*& out)
{
    out = nullptr;
    FParts parts = folder;
    parts.push_back(archive);
    FWideString url;
    if (!JoinURL(parts, url, true))
        return false;
    // The URL was joined as a folder's, but the archive is a file, so a closing slash is cut:
    // ".../ui.btb/" becomes ".../ui.btb".
    if (url.GetLength() > 0 && url.GetBuffer()[url.GetLength() - 1] == u'/')
        url.DropRight(1);
    try {
        out = new FBundleFolder(url);
    } catch (const FException&) {
        if (out)
            out->Release();
        out = nullptr;
    }
    return out != nullptr;
}

bool FolderHasFile(FIFolder* folder, const FWideString& name)
{
    bool isFolder = false;
    return folder && folder->Exists(name, &isFolder) && !isFolder;
}

// An archive counts only when it holds the script.
bool OpenArchiveWithScript(const FParts& folder, const FWideString& archive, FIFolder*& out, bool traceOpened)
{
    if (!OpenBundlesFolder(folder, archive, out))
        return false;
    if (traceOpened)
        DebugTraceText("WinMain:       OpenBundlesFolder() returned true\n");
    if (FolderHasFile(out, kScriptName))
        return true;
    // The archive opened but lacks the script. It is released here because the caller sees only
    // false and reuses the same pointer for its next try.
    out->Release();
    out = nullptr;
    return false;
}

// The first hit wins: a loose script beside the executable, then ui.btb beside it, then the
// executable itself read as an archive, then three folders next to the executable's own. A loose
// script therefore overrides a bundled one. The caller owns the result, which is null when no
// place has the script.
FIFolder* FindScriptFolder(const FParts& exeFolder, const FWideString& exeFile)
{
    FIFolder* folder = nullptr;
    DebugTraceText("WinMain: Looking for an XML script file in the same folder as this executable.\n");
    if (FileExistsInFolder(exeFolder, kScriptName) && OpenScriptFolder(exeFolder, folder)) {
        DebugTraceText("WinMain:       FOUND an XML script file in the same folder as this executable!\n");
        return folder;
    }
    DebugTraceText("WinMain:       Did NOT find an XML script file in the same folder as this executable.\n");

    DebugTraceText("WinMain: Looking for a bundled file in the same folder as this executable.\n");
    if (FileExistsInFolder(exeFolder, FWideString("ui.btb")) &&
        OpenArchiveWithScript(exeFolder, FWideString("ui.btb"), folder, false)) {
        DebugTraceText("WinMain:       FOUND a bundled file in the same folder as this executable!\n");
        return folder;
    }
    DebugTraceText("WinMain:       Did NOT find a bundled file in the same folder as this executable.\n");

    DebugTraceText("WinMain: Looking for a bundled file concatenated onto the end of this executable.\n");
    if (!exeFile.IsEmpty() && OpenArchiveWithScript(exeFolder, exeFile, folder, true)) {
        DebugTraceText("WinMain:       FOUND a bundled file concatenated onto the end of this executable!\n");
        return folder;
    }
    DebugTraceText(
        "WinMain:       Did NOT find a bundled file concatenated onto the end of this executable.\n");

    for (const char* name : {"UiScripts", "UI_Scripts", "DefaultUI"}) {
        DebugTrace(
            "WinMain: Looking for an XML script file in ..\\%s relative to this executable's folder.\n",
            name);
        FParts sibling = exeFolder;
        // Replaces the last part to reach a sibling: {a, b} becomes {a, UiScripts}. A single part
        // is kept, so the list never loses its root: {a} also becomes {a, UiScripts}.
        if (sibling.size() > 1)
            sibling.pop_back();
        sibling.push_back(FWideString(name));
        if (FileExistsInFolder(sibling, kScriptName) && OpenScriptFolder(sibling, folder)) {
            DebugTrace(
                "WinMain:       FOUND an XML script file in ..\\%s relative to this executable's folder.\n",
                name);
            return folder;
        }
        DebugTrace("WinMain:       Did NOT find an XML script file in ..\\%s relative to this executable's "
                   "folder.\n",
                   name);
    }
    return nullptr;
}

void ShowError(const char* text)
{
    ShowOsMessageBox(FWideString("ERROR"), FWideString(text));
}

// The end of a run, whether the application started or not: it may wait for workers, but
// never without a bound.
void EndRun(FGenericUiApp* app, const std::function<void()>& shutdown)
{
    const FDisplayTeardown end;
    // The application goes first, while the storage classes it may still use exist. The shutdown
    // hook follows and is empty for a start that failed, so it runs only after a real run.
    DeleteGenericUiApp(app);
    if (shutdown)
        shutdown();
    // A worker still inside a storage call (a camera that stalls) keeps its class.
    if (!IsWorkLeftRunning())
        ShutdownStorageClasses();
}

} // namespace

// The name ends at the closing quote or, unquoted, at the first space; all that follows is the
// argument, trimmed further down. For "C:\a b\p.exe" "x y", both quoted, the results are C:\a
// b\p.exe and x y. A null command line leaves both empty.
void GetExeNameAndArg1(const char16_t* commandLine, FWideString& exeName, FWideString& argument)
{
    exeName.Clear();
    argument.Clear();
    const char16_t* text = commandLine ? commandLine : u"";
    const int length = FWideString::StrLen(text);
    bool hasArgument = false;
    if (length > 0 && text[0] == u'"') {
        int close = 1;
        while (close < length && text[close] != u'"')
            ++close;
        // The second pointer is the last character taken, not one past it: for a quoted ab, close
        // is 3 and the range covers indexes 1 to 2. Without a closing quote the whole rest is the
        // name.
        exeName = FWideString(text + 1, text + close - 1);
        if (close < length && close + 1 < length) {
            int start = close + 1;
            if (text[start] == u' ')
                ++start;
            argument = FWideString(text + start, text + length - 1);
            hasArgument = true;
        }
    } else {
        int space = 0;
        while (space < length && text[space] != u' ')
            ++space;
        exeName = FWideString(text, text + space - 1);
        if (space < length) {
            argument = FWideString(text + space + 1, text + length - 1);
            hasArgument = true;
        }
    }
    const int n = exeName.GetLength();
    // The length test comes first so that the comparison never starts before the buffer. "tool"
    // becomes "tool.exe", "TOOL.EXE" stays, and an empty name stays empty.
    if (n > 0 && (n < 4 || CompareNoCase(exeName.GetBuffer() + n - 4, ".exe") != 0))
        exeName += ".exe";
    if (!hasArgument)
        argument.Clear();
    DebugTrace("usArg1: %s\n", argument.GetNarrow());
    if (argument.IsEmpty())
        return;
    // Keeps what stands between the quotes and drops what follows the closing one; with no closing
    // quote, everything after the opening one stays.
    if (argument.GetBuffer()[0] == u'"') {
        FWideString rest(argument.GetBuffer() + 1);
        FWideString before, after;
        if (rest.Split(u"\"", before, after))
            rest = before;
        argument = rest;
        DebugTrace("GetExeNameAndArg1: Modified usArg1: %s\n", argument.GetNarrow());
    }
    // One leading space goes, as when two spaces followed the name. A last word of a single
    // character goes too: " file x" gives "file", while " file xy" gives "file xy".
    if (!argument.IsEmpty() && argument.GetBuffer()[0] == u' ') {
        FWideString rest(argument.GetBuffer() + 1);
        FWideString before, after;
        if (rest.Split(u" ", before, after) && after.GetLength() == 1)
            rest = before;
        argument = rest;
        DebugTrace("GetExeNameAndArg1: Modified usArg1: %s\n", argument.GetNarrow());
    }
}

// Returns 1 when the display does not open or Run answers false. Starts that end in an error box
// return 0, as a normal run does.
int RunProgram(const FWideString& exeNativePath, const FWideString& argument, const FProgramHooks& hooks)
{
    DebugTrace("WinMain: Exe Name: %s\n", exeNativePath.GetNarrow());
    DebugTrace("WinMain: usArg1: %s\n", argument.GetNarrow());
    SetOsProgramArgument(argument);
    // EndRun decides by this mark whether storage classes may be shut down, so it must speak of
    // this run only.
    ClearWorkLeftRunning();
    // Without a display no box can be shown either: say so where a terminal sees it.
    if (std::string error; !OpenOsDisplay(error)) {
        std::fprintf(stderr, "Cannot open the display: %s\n", error.c_str());
        return 1;
    }
    {
        FWideString path;
        if (!FindStorageClass(FWideString("disk"), path))
            RegisterDiskStorageClass();
    }

    FParts exeFolder;
    FWideString exeFile, exeURL;
    // The last part of the URL is the executable's file, the rest its folder. A path that gives no
    // parts leaves the folder empty, which skips the search and ends in the same error as a script
    // not found.
    if (NativePathToURL(exeNativePath, exeURL) && SplitURL(exeURL, exeFolder) && !exeFolder.empty()) {
        exeFile = exeFolder.back();
        exeFolder.pop_back();
    }
    FIFolder* scriptFolder = exeFolder.empty() ? nullptr : FindScriptFolder(exeFolder, exeFile);
    if (!scriptFolder) {
        ShowError("Failed to find the application's UI script!\nProgram terminating.");
        ShutdownStorageClasses();
        return 0;
    }
    FGenericUiApp* app = CreateGenericUiApp();
    if (!app) {
        // Released before the storage classes shut down, since the folder was opened through them.
        scriptFolder->Release();
        ShowError("Failed to create the App object!\nProgram terminating.");
        ShutdownStorageClasses();
        return 0;
    }
    FWideString exeFolderURL;
    if (JoinURL(exeFolder, exeFolderURL, true))
        app->SetExecutableFolderURL(exeFolderURL);

    bool anotherInstance = false;
    try {
        // The start is the display thread's work as much as the loop is.
        const FDisplayWork start;
        // The startup hook sees the application before its script is loaded. When it refuses, the
        // folder has not been handed over yet and is released here.
        if (hooks.startup && !hooks.startup(app, exeNativePath, argument)) {
            ShowError("BrisalMain() Failed!\nProgram terminating.");
            scriptFolder->Release();
            EndRun(app, nullptr);
            return 0;
        }
        FIFolder* handed = scriptFolder;
        scriptFolder = nullptr; // the application owns it from here, whatever it answers
        if (!app->InitFromScript(handed, kScriptName, anotherInstance)) {
            ShowError("Failed to init app!\nProgram terminating.");
            EndRun(app, nullptr);
            return 0;
        }
    } catch (const FException& e) {
        FWideString text;
        text.Format("%s (%s)", e.GetDescription(), e.GetMessage());
        std::printf("%s\n", text.GetNarrow());
        std::fflush(stdout);
        ShowOsMessageBox(FWideString("FException"), text);
        // Still set only when the exception came before the hand-over, as from the startup hook.
        // If InitFromScript threw, the pointer is already null and the folder is not released
        // twice.
        if (scriptFolder)
            scriptFolder->Release();
        EndRun(app, nullptr);
        return 0;
    }
    if (hooks.running)
        hooks.running(app);
    // A second start whose hand-over was not taken ends in failure, not as if it had worked.
    const bool ran = app->Run(anotherInstance);
    EndRun(app, hooks.shutdown);
    // Counted only after EndRun has deleted the application; any earlier, lists still in use would
    // be reported as leaked.
    if (const int leaked = GetPropListCount(); leaked != 0)
        DebugTrace("*****LEAKED %d FPropLists!!!\n", leaked);
    DebugTraceText("WinMain: Normal exit.\n");
    return ran ? 0 : 1;
}
