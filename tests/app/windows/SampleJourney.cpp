/*
 * Helpers for driving the raw application through a harness, from preparing sample files to
 * clicking, dragging and waiting for results. Samples are made or copied once per process into a
 * shared temporary folder, and CopySample draws whole or shortened files from it. The window
 * helpers look objects up by dotted name, send commands or inject mouse input, then pump or wait
 * until the application has caught up. ReviewAndWait starts the picture count that later
 * WaitForNewPicture calls continue, so it has to come first in each program run.
 */
#include "SampleJourney.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "BrisalMain.h"
#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCache.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FProbeObject.h"
#include "FSCDiskWin.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiMenu.h"
#include "FUiReviewWindow.h"
#include "FUiScrollList.h"
#include "FUiThumbnails.h"
#include "SampleSet.h"

namespace journey
{

// The folder stays owned by this function's static, so callers only borrow the pointer. A failed
// attempt is remembered too: later calls return null with the same error text and don't try again.
const FTempDiskFolder* Samples(std::string& error)
{
    static std::unique_ptr<FTempDiskFolder> folder;
    static bool made = false;
    static std::string why;
    if (!folder) {
        // A program that ran before in this process emptied the cache and shut the storage
        // classes down at its exit.
        RegisterDiskStorageClass();
        GetGlobalCache()->SetSize(kRawbenchCacheLimit);
        folder = std::make_unique<FTempDiskFolder>();
        // Each program start takes a pool of its own.
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
        made = MakeSampleFolder(folder->GetPath(), why);
        // The engine was needed only to make the samples; closing it here lets the next program
        // start set up its own pool.
        CloseIPEngine();
    }
    error = why;
    return made ? folder.get() : nullptr;
}

bool MakeSampleFolder(const std::string& folder, std::string& error)
{
    namespace fs = std::filesystem;
    const char* made = std::getenv("RB_JOURNEY_SAMPLES");
    std::error_code failed;
    // A prepared folder is used only when it holds the marker file. With the variable unset or
    // empty, or the marker absent, the samples are generated instead.
    if (made && *made && fs::is_regular_file(fs::path(made) / ".complete", failed)) {
        fs::create_directories(folder, failed);
        for (const fs::directory_entry& file : fs::directory_iterator(made, failed)) {
            if (file.path().filename() == ".complete" || !file.is_regular_file())
                continue;
            // Leaving the loop at once keeps the error code for the check below, since a later
            // successful copy would clear it.
            if (!fs::copy_file(file.path(), fs::path(folder) / file.path().filename(),
                               fs::copy_options::overwrite_existing, failed))
                break;
        }
        if (!failed)
            return true;
        error = "copying the samples of " + std::string(made) + ": " + failed.message();
        return false;
    }
    samples::SampleReport report;
    return samples::MakeSamples(folder, report, error);
}

bool CopySample(const FTempDiskFolder& to, const std::string& sample, const std::string& name, double keep)
{
    std::string error;
    const FTempDiskFolder* from = Samples(error);
    std::string bytes;
    if (!from || !from->ReadFile(sample, bytes))
        return false;
    // The kept share counts from the start of the file: 0.25 of 1000 bytes leaves the first 250,
    // and 1.0 leaves the file whole.
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
    return to.WriteFile(name, bytes);
}

bool WriteSmallRaws(const FTempDiskFolder& to, int count, uint32_t seed)
{
    for (int i = 1; i <= count; ++i) {
        // Each file gets its own seed: seed 100 with count 3 writes IMG_1 to IMG_3 from seeds 101
        // to 103.
        const rawtest::Bytes bytes = developtest::MakeSmallDevelopableRaw(seed + uint32_t(i));
        if (!to.WriteFile("IMG_" + std::to_string(i) + ".q7f", std::string(bytes.begin(), bytes.end())))
            return false;
    }
    return true;
}

std::string PickFromList(FAppHarness& app, const std::string& pulldown,
                         const std::function<bool(const FUiScrollListItem& item)>& wanted)
{
    auto* list = dynamic_cast<FUiScrollList*>(app.Object(pulldown + ".List"));
    // The window name is the part before the first dot, so "MainWin.Zoom" would look up "MainWin".
    FGenericUiWindow* window = app.Window(pulldown.substr(0, pulldown.find('.')));
    auto* os = window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
    if (!list || !os || !app.Click(pulldown))
        return "<no list>";
    for (FUiScrollListItem* item = list->GetFirstItem(); item; item = item->next) {
        if (!wanted(*item))
            continue;
        // The press and release go to the middle of the first matching item, through the headless
        // window's own input path.
        const FRect& r = item->hitRect;
        os->InjectMouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1);
        os->InjectMouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        HeadlessPumpUntilIdle();
        return Utf8FromWide(item->text);
    }
    return "<no item>";
}

bool SaveOffered(FAppHarness& app)
{
    auto* item = dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(FWideString("MainWin.File.SaveAll")));
    return item != nullptr && item->IsEnabled();
}

FUiThumbnails* ShowFolder(FAppHarness& app, const FWideString& url, int count)
{
    auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
    FWideString folder = url;
    // An empty folder is waited for by cell count alone, because SaveOffered is only required when
    // images are expected.
    if (!thumbs || !app.Send("MainWin.Folders", "SelectDir", &folder) ||
        // The commands come a little after the cells, on a busy machine ticks later.
        !app.WaitFor([&] { return thumbs->GetCellCount() == count && (count == 0 || SaveOffered(app)); },
                     3000))
        return nullptr;
    return thumbs;
}

bool SelectOnly(FAppHarness& app, const FWideString& url)
{
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    if (!browser)
        return false;
    // The URLs are gathered first and deselected in one command afterwards, so the selection isn't
    // changed while the list is being walked.
    std::vector<FWideString> selected;
    browser->GetList().ForEach(&selected, [](void* context, FImageFileListEntry* entry) {
        if (entry->m_bSelected)
            static_cast<std::vector<FWideString>*>(context)->push_back(entry->m_usURL);
        return 1;
    });
    app.Send("MainWin.WinMgr", "DeselectImageList", &selected);
    FWideString wanted = url;
    return app.Send("MainWin.WinMgr", "SelectImage", &wanted);
}

bool ReviewThroughBrowser(FAppHarness& app, const FWideString& url)
{
    // Only this image selected: the browser reviews the first selected one.
    return SelectOnly(app, url) && app.Key("MainWin", EOsKey::kLetter, 'E');
}

std::string Reviewing(FAppHarness& app)
{
    auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
    const FImageFileListEntry* entry = review ? review->GetEntry() : nullptr;
    return entry ? entry->m_usFileName.GetNarrow() : "<none>";
}

namespace
{

int PicturesShown(FAppHarness& app)
{
    int count = 0;
    // Adds one for each log line that is exactly this message.
    for (const std::string& line : app.Log())
        count += line == "ON_DISPLAY_HISTOGRAM";
    return count;
}

// The count seen at the last wait, per program run (the probe's log starts empty).
int g_seen = 0;

} // namespace

bool ReviewAndWait(FAppHarness& app, const FWideString& url)
{
    if (!app.Watch("ReviewWin.WinMgr", "ON_DISPLAY_HISTOGRAM"))
        return false;
    // Reset before the review is opened, so that its first picture already counts as new.
    g_seen = 0;
    return ReviewThroughBrowser(app, url) && WaitForNewPicture(app);
}

bool WaitForNewPicture(FAppHarness& app)
{
    auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
    // Compares with the count at the last wait, not at this call, so a picture that arrived in
    // between is accepted. With 1 seen and 2 logged, the wait ends as soon as the window is idle.
    const int before = g_seen;
    const bool done =
        review && app.WaitFor([&] { return PicturesShown(app) > before && review->IsIdle(); }, 3000);
    // Updated even after a timeout, and to the full count: if three pictures are logged by now,
    // the next wait needs a fourth.
    g_seen = PicturesShown(app);
    return done;
}

bool Drag(FAppHarness& app, const std::string& window, int x, int y, int dx, int dy, int steps,
          const std::function<void()>& during)
{
    FGenericUiWindow* target = app.Window(window);
    auto* os = target ? dynamic_cast<FHeadlessUiWindow*>(target->GetOsWindow()) : nullptr;
    if (!os || steps < 1)
        return false;
    os->InjectMouseDown(x, y);
    HeadlessPumpUntilIdle();
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and ends exactly on the target:
        // dx 10 in 4 steps gives offsets 2, 5, 7 and 10.
        os->InjectMouseMove(x + dx * i / steps, y + dy * i / steps);
        // Each move is handled before the callback runs, so it sees the state in mid-drag with the
        // button still down.
        HeadlessPumpUntilIdle();
        if (during)
            during();
    }
    os->InjectMouseUp(x + dx, y + dy);
    HeadlessPumpUntilIdle();
    return true;
}

} // namespace journey
