/*
 * Acts as the hub of the main window: messages arriving by name are turned into calls on the image
 * list, the language and link services and the side panels, and what follows leaves as events that
 * other objects subscribe to by name. Dispatch tries a fixed table first and then the panel
 * commands. Slow storage work goes to worker lanes and comes back on the window's thread, while
 * reading, batches and thumbnails advance in slices from Tick, which GetNextTickMs schedules.
 * Initialisation has to come before use, because the display strings are looked up through the
 * application object.
 */
#include "FUiMainWindow.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "BrisalMain.h"
#include "FCache.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FIOsUiApp.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPictureTurns.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "StorageClassRegistry.h"

namespace
{

// Indexed by the Event value, so the order of the names has to match the order of the enumerators;
// a name out of place would make targets subscribe to the wrong event.
const char* const kMainEventNames[] = {
#define RB_MAIN_EVENT(name) #name,
#include "FUiMainWindowEvents.inc"
#undef RB_MAIN_EVENT
};

class FUiMainWindowCreator final : public FIUiObjectCreator
{
public:
    // The engine pointer is only passed on to each window created; nothing here deletes it.
    explicit FUiMainWindowCreator(FIPEngineService* engine) : m_pEngine(engine) {}
    FIUiObject* CreateUiObject(const char* typeName) override
    {
        return new FUiMainWindow(typeName, m_pEngine);
    }

private:
    FIPEngineService* m_pEngine;
};

// Ties a panel's name to the window flag that holds its visibility. A pointer to member lets one
// static table serve any window, since the flag is picked out only when the command is handled.
struct PanelFamily {
    const char* name; // the part between Show/Hide/Toggle and the end, and after Request
    bool FUiMainWindow::*flag;
};

// Emptied and given its size again, the cache lets go of everything it holds.
void FlushImageCache()
{
    FCache* cache = GetGlobalCache();
    // The limit has to be read before the size is set to zero; read afterwards, it would no longer
    // be the size to restore.
    const auto limit = cache->GetSize();
    cache->SetSize(0);
    cache->SetSize(limit);
}

} // namespace

// Returns false for a null factory or a refused registration. After a successful Register the
// creator is left with the factory; after a refusal it is still ours and is deleted here.
bool RegisterMainWindowCreator(FIUiObjectFactory* factory, FIPEngineService* engine)
{
    if (!factory)
        return false;
    auto* creator = new FUiMainWindowCreator(engine);
    if (factory->Register("MAIN_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}

// A value outside the enum gives an empty string instead of reading past the table, so callers
// need no range check of their own.
const char* FUiMainWindow::EventName(Event event)
{
    return event >= 0 && event < kEventCount ? kMainEventNames[event] : "";
}

// The image list takes its engine from a temporary FEngineAccess and not from m_engine, so it does
// not matter which of the two members is initialised first.
FUiMainWindow::FUiMainWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_ImageFileList(FEngineAccess(engine).Get()), m_engine(engine)
{
    // Slot i holds the event named by entry i, which is what lets priFire index the array directly
    // with an Event.
    for (int i = 0; i < kEventCount; ++i)
        m_apEvents[i] = AddEvent(FWideString(kMainEventNames[i]));
}

// Pending callbacks hold a plain pointer to this window, so the engine and the work lanes are told
// to forget it before the members they would touch go away. Both are peeked at, so closing down
// copes with either being absent.
FUiMainWindow::~FUiMainWindow()
{
    // Nothing more reaches this window; a file unlocked for a write still out gets its lock back.
    if (FIPEngineService* service = m_engine.Peek())
        service->Forget(this);
    // A write still out puts its lock back on its own.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    priStopCameraCount();
    m_ImageFileList.Clear();
    // The flag is already false if priLeaving ran, which keeps the listener from being removed
    // twice.
    if (m_bLanguageListener && GetApp())
        GetApp()->RemoveLanguageListener(this);
}

bool FUiMainWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    // A failed base initialisation returns before the language listener is added or any string is
    // looked up, so there is nothing to undo.
    if (!InitNonVisualUiObject(this, app, window, parent, tag))
        return false;
    if (app) {
        FWideString language;
        m_bLanguageListener = app->AddLanguageListener(this, language);
    }
    priReadDisplayString(tag, "FStopPrefixString", m_pFStopPrefix);
    priReadDisplayString(tag, "SecondsSuffixString", m_pSecondsSuffix);
    priReadDisplayString(tag, "BulbModeFixString", m_pBulbText);
    priReadDisplayString(tag, "SpacerString", m_pSpacer);
    priReadDisplayString(tag, "ImageSingularString", m_pImageWord);
    priReadDisplayString(tag, "ImagePluralString", m_pImagesWord);
    priReadDisplayString(tag, "OnCameraString", m_pOnCameraWord);
    priReadDisplayString(tag, "ShownString", m_pShownWord);
    priReadDisplayString(tag, "SelectedString", m_pSelectedWord);
    // A language whose words agree with the count has them for one image as well.
    priReadDisplayString(tag, "ShownOneString", m_pShownOneWord);
    priReadDisplayString(tag, "SelectedOneString", m_pSelectedOneWord);
    priReadState();
    return true;
}

// Looks up a display string whose name is given by the tag's property `key`. The target is set to
// null first, so a missing tag, application or property leaves null, and users of these strings
// have to allow for that.
void FUiMainWindow::priReadDisplayString(FPropList* tag, const char* key, FIUiMultiLangString*& target)
{
    target = nullptr;
    if (!tag || !GetApp())
        return;
    const FWideString name = tag->GetString(FWideString(key), FWideString());
    if (!name.IsEmpty())
        target = GetApp()->GetDisplayString(name);
}

// Returns what the event's Fire returns; a slot without an event counts as true, so a caller does
// not take it for a refusal.
bool FUiMainWindow::priFire(Event event, void* data)
{
    return m_apEvents[event] ? m_apEvents[event]->Fire(data) : true;
}

void FUiMainWindow::priFireBool(Event event, bool value)
{
    // The address is that of the parameter, which lives only until this call returns. A target may
    // read or change it while handling the event but must not keep the pointer.
    priFire(event, &value);
}

void FUiMainWindow::priFireText(Event event, const FWideString& text)
{
    // Targets receive a pointer they can write through, so they are given a copy and the caller's
    // const text stays as it was.
    FWideString copy = text;
    priFire(event, &copy);
}

void FUiMainWindow::priFireInt(Event event, int value)
{
    priFire(event, &value);
}

bool FUiMainWindow::UiRelayMessage(const FWideString& message, void* data)
{
    // Each handler below only traces the failure and then uses a bare throw, so the caller still
    // gets the original exception object. The bad_alloc handler has to stand before the
    // std::exception one, its base class, or it would never be reached.
    DebugTrace("FUiMainWindow::UiRelayMessage('%s')\n", message.GetNarrow());
    try {
        return priDispatch(message, data);
    } catch (const FException& e) {
        DebugTrace("FUiMainWindow::UiRelayMessage unhandled FException: %s (%s)\n", e.GetDescription(),
                   e.GetMessage());
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    } catch (const std::bad_alloc&) {
        DebugTrace("FUiMainWindow::UiRelayMessage caught bad_alloc\n");
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    } catch (const std::exception&) {
        DebugTrace("FUiMainWindow::UiRelayMessage caught std::exception\n");
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    } catch (int code) {
        DebugTrace("FUiMainWindow::UiRelayMessage unhandled integer exception: %d\n", code);
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    } catch (const char* text) {
        DebugTrace("FUiMainWindow::UiRelayMessage unhandled string exception: %s\n", text);
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    } catch (...) {
        DebugTrace("FUiMainWindow::UiRelayMessage unknown unhandled exception\n");
        DebugTrace("Msg = %s\n", message.GetNarrow());
        throw;
    }
}

namespace
{

using Handler = bool (*)(FUiMainWindow& window, void* data);

// The message's data as a T, handed to `handle`; a message without its data is refused.
template <typename T, typename Handle>
bool WithData(void* data, Handle handle)
{
    // The cast is unchecked: nothing verifies that the sender passed a T, so the type named in the
    // command table is a contract with whoever sends that message.
    if (!data)
        return false;
    handle(*static_cast<T*>(data));
    return true;
}

} // namespace

// Returns true when the message was taken and false when it is unknown or lacks the data it needs.
// Some commands are taken and yet do nothing, such as SelectCamera when camera mode is already on.
bool FUiMainWindow::priDispatch(const FWideString& message, void* data)
{
    using W = FUiMainWindow;
    using Text = FWideString;
    using Entry = FImageFileListEntry;
    // Built once and shared by all windows, which is why the lambdas capture nothing and get the
    // window as an argument. The form `return f(), true` runs the command and reports it as taken,
    // whatever the command itself did. The match is exact: "Set Language" refreshes texts, while
    // "SetLang" hands a new language to the application.
    static const std::map<std::string, Handler> kCommands = {
        {"Post Creation Initialization", [](W& w, void*) { return w.priPostCreation(), true; }},
        {"LanguageChosen", [](W& w, void*) { return w.priLanguageChosen(), true; }},
        {"we're goin' bye-bye", [](W& w, void*) { return w.priLeaving(), true; }},
        {"Set Language",
         [](W& w, void* d) {
             // The data serves only as a sign that a language was given; its content is not read
             // here.
             if (!d)
                 return false;
             w.priUpdateImageInfo();
             w.priCardSizeTexts();
             return true;
         }},
        {"VolumesChanged", [](W& w, void*) { return w.priFire(ON_VOLUMES_CHANGED), true; }},
        {"RefreshList", [](W& w, void*) { return w.priRefreshList(), true; }},
        {"DirSelected",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& url) { w.priShowFolder(url); }); }},
        {"SelectCamera",
         [](W& w, void*) {
             // Selecting the mode already in use is taken but ignored, so a repeated click does
             // not start the switch again.
             if (!w.m_bCameraMode)
                 w.priSelectCamera();
             return true;
         }},
        {"SelectComputer",
         [](W& w, void*) {
             if (w.m_bCameraMode)
                 w.priShowComputerImages();
             return true;
         }},
        // No data: the camera or its card has gone.
        {"CameraConnected", [](W& w, void* d) { return w.priCameraConnected(static_cast<Text*>(d)), true; }},
        {"CFCardPresent", [](W& w, void* d) { return w.priCardPresent(static_cast<int*>(d)), true; }},
        {"CameraStorageChange",
         [](W& w, void* d) { return WithData<unsigned>(d, [&](unsigned used) { w.priCardUsed(used); }); }},
        {"Filter", [](W& w, void* d) { return WithData<Text>(d, [&](Text& word) { w.priFilter(word); }); }},
        {"Sort", [](W& w, void* d) { return WithData<Text>(d, [&](Text& word) { w.priSort(word); }); }},
        {"ReverseState",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& word) { w.priReverse(word); }); }},
        {"ShowBriOnly",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& word) { w.priBriOnly(word); }); }},
        {"ThumbnailSize",
         [](W& w, void* d) { return WithData<int>(d, [&](int size) { w.priThumbnailSize(size); }); }},
        {"ShownRange",
         [](W& w, void* d) {
             return WithData<FShownRange>(
                 d, [&](FShownRange& range) { w.m_ImageFileList.SetShownRange(range); });
         }},
        {"SelectImage",
         [](W& w, void* d) {
             return WithData<Text>(d, [&](Text& url) { w.priSelectOne(url, true, true); });
         }},
        {"DeselectImage",
         [](W& w, void* d) {
             return WithData<Text>(d, [&](Text& url) { w.priSelectOne(url, false, true); });
         }},
        {"DeselectImageNoUpdate",
         [](W& w, void* d) {
             return WithData<Text>(d, [&](Text& url) { w.priSelectOne(url, false, false); });
         }},
        {"SelectImageList",
         [](W& w, void* d) {
             return WithData<std::vector<Text>>(d, [&](auto& urls) { w.priSelectMany(urls, true); });
         }},
        {"DeselectImageList",
         [](W& w, void* d) {
             return WithData<std::vector<Text>>(d, [&](auto& urls) { w.priSelectMany(urls, false); });
         }},
        {"RotateCW", [](W& w, void*) { return w.priRotate(true), true; }},
        {"RotateCCW", [](W& w, void*) { return w.priRotate(false), true; }},
        {"Mark", [](W& w, void*) { return w.priMark(), true; }},
        {"Lock", [](W& w, void*) { return w.priLock(), true; }},
        {"ProcAndSave",
         [](W& w, void*) {
             // While a batch runs the request is dropped, not queued, yet it still counts as
             // taken. Otherwise the event carries the head of the image list.
             if (!w.m_ImageFileList.IsBatchRunning())
                 w.priFire(ON_PROC_AND_SAVE, w.m_ImageFileList.m_pHead);
             return true;
         }},
        {"DeletePressed", [](W& w, void*) { return w.priDeletePressed(), true; }},
        {"Reply",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& reply) { w.priDeleteReply(reply); }); }},
        {"ReviewImages", [](W& w, void*) { return w.priReviewImages(), true; }},
        {"GetPrevVisibleImage",
         [](W& w, void* d) {
             // The data is the address of the sender's own entry pointer, which is overwritten
             // with the neighbour as the answer. A null pointer stays null, so the list is never
             // asked about it.
             return WithData<Entry*>(d, [&](Entry*& e) { e = e ? w.m_ImageFileList.GetPrevVisible(e) : e; });
         }},
        {"GetNextVisibleImage",
         [](W& w, void* d) {
             return WithData<Entry*>(d, [&](Entry*& e) { e = e ? w.m_ImageFileList.GetNextVisible(e) : e; });
         }},
        {"GetImageListPos",
         [](W& w, void* d) { return WithData<Entry>(d, [&](Entry& e) { w.priListPosition(e); }); }},
        {"DeletingImage",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& url) { w.priDeleting(url); }); }},
        {"ImageUnreadable",
         [](W& w, void* d) {
             // MarkUnreadable may give back null, in which case there is nothing to show again.
             return WithData<FUnreadableImage>(d, [&](FUnreadableImage& image) {
                 if (Entry* entry = w.m_ImageFileList.MarkUnreadable(image))
                     w.priShowUpdated(entry);
             });
         }},
        {"UpdateImage",
         [](W& w, void* d) { return WithData<Entry>(d, [&](Entry& e) { w.priUpdateImage(&e); }); }},
        {"FlushImageCache", [](W&, void*) { return FlushImageCache(), true; }},
        {"Reply2", [](W& w, void* d) { return d && w.priReply2All(*static_cast<Text*>(d)); }},
        {"WhiteBalanceChanged",
         [](W& w, void* d) {
             // Unlike most commands, this one returns the result of the reply itself, so false can
             // mean more than missing data. The entry is passed both as the image to change and as
             // the source of the white balance name.
             return d && w.priReply2(static_cast<Entry*>(d), static_cast<Entry*>(d)->m_usWhiteBalance);
         }},
        {"WhiteBalPressed", [](W& w, void*) { return w.priWhiteBalancePressed(); }},
        {"SetLang",
         [](W& w, void* d) {
             return WithData<Text>(d, [&](Text& language) { w.priSetLanguage(language); });
         }},
        {"ChangeLangDialog", [](W& w, void*) { return w.priNextLanguage(), true; }},
        {"AutoLaunchWindow", [](W& w, void*) { return w.priAutoLaunchWindow(), true; }},
        {"ToggleAutoLaunch",
         [](W& w, void*) { return w.m_bAutoLaunch = !w.m_bAutoLaunch, w.m_bAutoLaunchToggled = true, true; }},
        {"AutoLaunchState",
         [](W& w, void* d) { return WithData<bool>(d, [&](bool on) { w.priAutoLaunchAnswered(on); }); }},
        {"UpdateAutoLaunchState",
         [](W& w, void*) { return w.priFire(ON_SET_AUTO_LAUNCH_STATE, &w.m_bAutoLaunch), true; }},
        {"Download", [](W& w, void*) { return w.priDownload(), true; }},
        {"DownloadRunning",
         [](W& w, void* d) {
             return WithData<bool>(d, [&](bool running) { w.priDownloadRunning(running); });
         }},
        {"DeleteAllCameraImages", [](W& w, void*) { return w.priDeleteAllCameraImages(), true; }},
        {"OpenPath",
         [](W& w, void* d) { return WithData<Text>(d, [&](Text& path) { w.priOpenHandedPath(path); }); }},
        {"CameraTime",
         [](W& w, void* d) { return WithData<int>(d, [&](int seconds) { w.priCameraClock(seconds); }); }},
        {"TalvoWWW",
         [](W& w, void*) { return w.priOpenLink("TalvoWWW", "talvo.url", kTalvoLinkLane), true; }},
        {"OnlineSupportWWW",
         [](W& w, void*) {
             return w.priOpenLink("OnlineSupportWWW", "corvanta.url", kSupportLinkLane), true;
         }},
        {"Q7FWWW", [](W& w, void*) { return w.priOpenLink("Q7FWWW", "q7f.url", kQ7fLinkLane), true; }},
        {"UserGuide", [](W& w, void*) { return w.priUserGuide(), true; }},
        {"CopyFile",
         [](W& w, void* d) {
             return WithData<std::vector<Text>>(d, [&](auto& pair) { w.priCopyPair(pair); });
         }},
        {"SelectLanguage", [](W& w, void*) { return w.priFire(ON_LANG_DIALOG), true; }},
    };
    const auto found = kCommands.find(message.GetNarrow());
    if (found != kCommands.end())
        return found->second(*this, data);
    // Names not in the table may still be panel commands, which are put together from a prefix, a
    // panel name and a suffix and so are not listed one by one.
    return priPanelCommand(message);
}

namespace
{

// The user's turns of other cameras' pictures did not read: they were set aside, and the
// user hears of it once, as of the other files that do not read.
void TellIfPictureTurnsSetAside(FIUiApp* app)
{
    if (!TakePictureTurnsSetAside())
        return;
    // Gives the text in the current language, or the English fallback when the application, the
    // string or its text is missing, so that the notice is never blank.
    auto text = [app](const char* name, const char* fallback) {
        FIUiMultiLangString* string = app ? app->GetDisplayString(FWideString(name)) : nullptr;
        const FWideString* current = string ? string->GetText() : nullptr;
        return current ? *current : FWideString(fallback);
    };
    ShowOsMessageBox(text("MsgTurnsDamagedTitle", "Rotated Images"),
                     text("MsgTurnsDamagedText",
                          "The record of how you rotated your JPEG and TIFF images could not be read. It has "
                          "been set aside, and those images show as stored until you rotate them again."));
}

} // namespace

void FUiMainWindow::priPostCreation()
{
    TellIfPictureTurnsSetAside(GetApp());
    if (GetApp()) {
        const FUiVersion version = GetApp()->GetVersion();
        FWideString text;
        // Version 2.1 with build 345, for example, reads "v2.1 Release (345)".
        text.Format("v%d.%d %s (%d)", version.major, version.minor, "Release", version.build);
        priFireText(ON_DISPLAY_VERSION, text);
    }
    // Targets hear ON_INIT before start-up begins, so they have had the chance to prepare for the
    // events that priStartUp may lead to.
    priFire(ON_INIT);
    priStartUp();
}

void FUiMainWindow::priLeaving()
{
    if (m_bLanguageListener && GetApp())
        GetApp()->RemoveLanguageListener(this);
    // Cleared so that the destructor, which tests the same flag, does not remove the listener a
    // second time.
    m_bLanguageListener = false;
    priWriteState();
}

// Opens the review on the first selected image, or on the first visible one when nothing is
// selected. With no visible image it does nothing. The list is filtered again before the choice,
// so that the image picked fits the current filter.
void FUiMainWindow::priReviewImages()
{
    if (!m_ImageFileList.AnyMatching(kMatchVisible))
        return;
    m_ImageFileList.Refilter();
    FImageFileListEntry* entry = m_ImageFileList.FirstSelected();
    if (!entry)
        entry = m_ImageFileList.FirstVisible();
    priFire(ON_REVIEW_IMAGES, entry);
}

void FUiMainWindow::priSetLanguage(const FWideString& language)
{
    if (GetApp())
        GetApp()->SetLanguage(language);
}

void FUiMainWindow::priNextLanguage()
{
    // The position is shared by all windows and is raised before use, so the first call picks
    // index 1. With three languages the calls choose 1, 2, 0, 1 and so on.
    static size_t s_nextLanguage = 0;
    if (!GetApp())
        return;
    const std::vector<FWideString>& languages = GetApp()->GetLanguages();
    if (++s_nextLanguage >= languages.size())
        s_nextLanguage = 0;
    // An empty list has just set the position to 0, which is still not a valid index, so this test
    // has to come before the element is read.
    if (languages.empty())
        throw FArrayException("Index out of range.");
    GetApp()->SetLanguage(languages[s_nextLanguage]);
}

// A web page opens through a shortcut file the desktop launches. The storage and the launcher
// may stall: the shortcut is written and launched on a storage worker, a newer click of the
// same link taking the place of one not yet begun.
void FUiMainWindow::priOpenLink(const char* key, const char* file, uintptr_t lane)
{
    // The address is itself a display string, so each language can lead to its own page. Without a
    // text for it the click does nothing.
    FIUiMultiLangString* link = GetApp() ? GetApp()->GetDisplayString(FWideString(key)) : nullptr;
    if (!link || !link->GetText())
        return;
    std::string text = "[InternetShortcut]\nURL=";
    const FWideString& address = *link->GetText();
    for (int i = 0; i < address.GetLength(); ++i) {
        // The shortcut is written as single-byte text, so each UTF-16 unit above 126 becomes a
        // question mark; a character stored as a surrogate pair gives two of them.
        const char16_t unit = address.GetBuffer()[i];
        text += unit > 126 ? '?' : char(unit);
    }
    text += "\n";
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return;
    const FWideString name(file);
    // The work captures only copies of the text and file name, never the window, so it can finish
    // after the window has gone. The lane is part of the key, so that a click on one link
    // displaces only waiting clicks in that same lane.
    lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{this, lane}, FLanePolicy::kNewestWins,
        [text, name](const FWorkToken&) {
            try {
                FWideString url = GetSpecialPathURL(2);
                url += name;
                bool isFolder = false;
                if (ExistsURL(url, isFolder)) {
                    // A shortcut that already exists may be marked read-only, which would keep it
                    // from being opened for writing. Its other flags are read first and written
                    // back unchanged.
                    FFileInfo info;
                    GetFileInfoURL(url, info);
                    info.m_iFlags &= ~kFileAttrReadOnly;
                    SetFileAttributesURL(url, info);
                }
                FIFile* shortcut = OpenFileURL(url, 2);
                if (!shortcut) {
                    DebugTrace("Could not launch %s\n", text.c_str());
                    return;
                }
                shortcut->Write(text.data(), int(text.size()));
                // Our hold on the file is given up before the launch, so that the launcher does
                // not meet it still open for writing here.
                shortcut->Release();
                LaunchFileURL(url, nullptr);
            } catch (...) {
                DebugTrace("Could not launch %s\n", text.c_str());
            }
        },
        [](const FWorkOutcome&) {});
}

namespace
{

// How launching the user guide went, told on the window's thread.
enum class GuideLaunch { kLaunched, kNoOpener, kNotFound };

} // namespace

void FUiMainWindow::priUserGuide()
{
    // The guide's file name can differ by language; without a text for it the fixed English name
    // is used.
    FIUiMultiLangString* guide = GetApp() ? GetApp()->GetDisplayString(FWideString("UserGuidePDF")) : nullptr;
    const FWideString name = guide && guide->GetText() ? *guide->GetText() : FWideString("User Manual.pdf");
    // Beside the program's script, where the install and the build put the guide.
    const FWideString programFolder = GetApp() ? GetApp()->GetExecutableFolderURL() : FWideString();
    std::vector<FWideString> parts;
    SplitURL(programFolder.IsEmpty() ? GetSpecialPathURL(0) : programFolder, parts);
    // The name is about to become part of a URL, and even the default name contains a space, so it
    // is escaped before it joins the folder's parts.
    FWideString escaped;
    EscapeURLChars(name, escaped);
    parts.push_back(escaped);
    FWideString url;
    JoinURL(parts, url, false);
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return;
    // Taken now, at the time of the request, because another window may be in front by the time
    // the launch has failed.
    FIUiWindow* askedFrom = GetApp() ? GetApp()->GetModalInFront() : nullptr;
    // The launcher looks for the guide and may stall: it runs on a storage worker, and what
    // kept the guide from opening is told on a later pass. An opener that gives up only
    // after the launcher stopped waiting for it is told when it does.
    lanes->SubmitFor<GuideLaunch>(
        FWorkKind::kStorage, FWorkLanes::Key{this, kUserGuideLane}, FLanePolicy::kNewestWins,
        [this, url, name, askedFrom](const FWorkToken&) {
            // The late callback does not touch the window directly: it posts to the lanes under
            // this window's key, where the destructor's Forget can reach it. PeekWorkLanes may
            // give null during closing, and then nothing is told.
            FLaunchWatch watch([this, url, askedFrom](int) {
                if (FWorkLanes* later = PeekWorkLanes())
                    later->Post(this, [this, url, askedFrom] { priGuideNotOpened(url, true, askedFrom); });
            });
            // The outcome is returned as a value because the notices belong on the window's
            // thread. Only a missing file counts as kNotFound; a failure of unknown kind is
            // treated like a missing opener.
            try {
                LaunchFileURL(url, nullptr);
                return GuideLaunch::kLaunched;
            } catch (const FExceptionLaunchFailed& e) {
                DebugTrace("Launch failed opening %s, (%s)\n", name.GetNarrow(), e.GetMessage());
                return GuideLaunch::kNoOpener;
            } catch (const FExceptionFileNotFound& e) {
                DebugTrace("%s not found, (%s)\n", name.GetNarrow(), e.GetMessage());
                return GuideLaunch::kNotFound;
            } catch (...) {
                DebugTrace("Couldn't open %s\n", name.GetNarrow());
                return GuideLaunch::kNoOpener;
            }
        },
        [this, url, askedFrom](const FWorkOutcome& outcome, GuideLaunch launch) {
            // Work that was not carried out, such as a request replaced by a newer one, says
            // nothing; only a launch that ran and failed brings up the notice.
            if (outcome.IsDone() && launch != GuideLaunch::kLaunched)
                priGuideNotOpened(url, launch == GuideLaunch::kNoOpener, askedFrom);
        });
}

// Whatever keeps the guide from opening, the notice names where it lies, so that the user can
// open it another way.
void FUiMainWindow::priGuideNotOpened(const FWideString& url, bool installed, FIUiWindow* askedFrom)
{
    FWideString native;
    // The conversion can fail by returning false or by throwing; either way the URL itself is
    // shown, so the notice still names a place.
    try {
        if (!URLToNativePath(url, native))
            native = url;
    } catch (const FException&) {
        native = url;
    }
    // The path goes out before the notice, so that whoever shows the notice already has the text
    // to put in it.
    priFireText(ON_SHOW_GUIDE_PATH, native);
    // Asked for from a question still in front, the notice answers it there, at once; the
    // question has the keys back once it is read.
    if (askedFrom && GetApp())
        GetApp()->LetOverQuestion(askedFrom);
    // `installed` tells the two cases apart: true means the guide could not be opened although it
    // was not reported missing, false means it was not found.
    priFire(installed ? ON_SHOW_NO_ACROBAT : ON_SHOW_NO_USERMANUAL);
    if (askedFrom && GetApp())
        GetApp()->LetOverQuestion(nullptr);
}

// Handles show, hide, toggle, request and notice messages for the panels by trying each panel's
// name in turn. Returns false when no panel matches, which is also the final answer of the
// dispatch.
bool FUiMainWindow::priPanelCommand(const FWideString& message)
{
    static const PanelFamily kFamilies[] = {
        {"InfoWindow", &FUiMainWindow::m_bInfoWindowVisible},
        {"AdjustmentPalette", &FUiMainWindow::m_bAdjustmentPaletteVisible},
        {"AdjustmentPaletteModeSection", &FUiMainWindow::m_bModeSectionVisible},
        {"AdjustmentPaletteSlidersSection", &FUiMainWindow::m_bSlidersSectionVisible},
        {"AdjustmentPaletteWheelSection", &FUiMainWindow::m_bWheelSectionVisible},
        {"AdjustmentPaletteHistogramSection", &FUiMainWindow::m_bHistogramSectionVisible},
    };
    // Runs parallel to kFamilies: entry i holds the show and hide events of panel i. A new panel
    // needs a row in both tables at the same position, and the loop bound raised to match.
    static const std::pair<Event, Event> kEvents[] = {
        {ON_SHOW_INFO_WINDOW, ON_HIDE_INFO_WINDOW},
        {ON_SHOW_ADJUSTMENT_PALETTE, ON_HIDE_ADJUSTMENT_PALETTE},
        {ON_SHOW_ADJUSTMENT_PALETTE_MODE, ON_HIDE_ADJUSTMENT_PALETTE_MODE},
        {ON_SHOW_ADJUSTMENT_PALETTE_SLIDERS, ON_HIDE_ADJUSTMENT_PALETTE_SLIDERS},
        {ON_SHOW_ADJUSTMENT_PALETTE_WHEEL, ON_HIDE_ADJUSTMENT_PALETTE_WHEEL},
        {ON_SHOW_ADJUSTMENT_PALETTE_HISTOGRAM, ON_HIDE_ADJUSTMENT_PALETTE_HISTOGRAM},
    };
    for (int i = 0; i < 6; ++i) {
        // A reference to the window's own flag, so the assignments below change the stored
        // visibility at once.
        bool& flag = this->*kFamilies[i].flag;
        const FWideString name(kFamilies[i].name);
        // Compares the whole message, so the shorter name "AdjustmentPalette" does not catch
        // "ShowAdjustmentPaletteModeSection". For example, "ToggleInfoWindow" with the flag false
        // sets it to true and fires ON_SHOW_INFO_WINDOW.
        auto is = [&](const char* prefix, const char* suffix) {
            FWideString whole(prefix);
            whole += name;
            whole += suffix;
            return message == whole;
        };
        // The window's own notices when the user shows or closes it some other way (its
        // title bar): the flag follows, nothing is fired back at the window.
        if (is("", "Shown") || is("", "Hidden")) {
            flag = is("", "Shown");
            return true;
        }
        if (is("Show", ""))
            flag = true;
        else if (is("Hide", ""))
            flag = false;
        else if (is("Toggle", ""))
            flag = !flag;
        else if (!is("Request", "Visibility"))
            continue;
        // Show and Hide fire even when the flag already had that value, and a visibility request
        // changes nothing and simply has the current state sent again.
        priFire(flag ? kEvents[i].first : kEvents[i].second);
        return true;
    }
    return false;
}

bool FUiMainWindow::AddEventTarget(const FWideString& eventName, const FWideString& message,
                                   FIUiRelay* target)
{
    // An unknown event name or a null target is refused with false, and nothing is added.
    RelayEvent* event = FindEvent(eventName);
    if (!event || !target)
        return false;
    event->AddTarget(message, target);
    return true;
}

void FUiMainWindow::Tick(int elapsedMs)
{
    // These two come before the test for reading below, so images gone from view and the camera's
    // clock are kept up even during a long folder read.
    priTellGone(elapsedMs);
    priAdvanceCameraClock();
    priTickWork();
    // A folder being read tells its state once it is read whole.
    if (m_ImageFileList.IsReading())
        return;
    // An owed state update normally waits until no thumbnails are queued; m_bStateNow lets it go
    // ahead without that wait.
    if (m_bStateOwed && (m_bStateNow || !m_ImageFileList.HasQueuedThumbnails())) {
        // The flags are cleared before the call, so a request made while the state is being
        // updated stays owed for a later tick.
        m_bStateOwed = m_bStateNow = false;
        priUpdateState();
    }
    if (m_bStateAfterThumbnails) {
        m_bStateAfterThumbnails = false;
        priFire(ON_NEW_VISIBLE_LIST);
    }
}

// Gives the time until the next Tick is needed: 0 when sliced work is waiting, otherwise the
// nearer of the two timed duties, or kNoTickDue when there is neither. Any new work that Tick
// carries out has to be counted here too, or it may wait for a tick that nothing asks for.
int FUiMainWindow::GetNextTickMs()
{
    // Work done in slices: a folder read, a batch, thumbnails, cleared entries, and what waits
    // for them.
    if (m_ImageFileList.IsReading() || m_ImageFileList.IsBatchRunning() ||
        m_ImageFileList.HasQueuedThumbnails() || m_ImageFileList.HasClearedEntries() ||
        !m_usPendingReviewURL.IsEmpty() || !m_undeleted.empty() || m_bStateOwed || m_bStateAfterThumbnails)
        return 0;
    int soonest = kNoTickDue;
    // Images gone from the view are told together, a gap apart.
    if (!m_goneFromView.empty())
        soonest = kGoneToldGapMs - m_nSinceGoneToldMs;
    // The camera's clock goes on by the second.
    if (m_bCameraClockKnown && m_bCameraConnected) {
        // Measures to the next full second since the clock was read: 2350 ms passed leaves 650 ms,
        // and exactly 3000 ms leaves a full 1000. The steady clock keeps changes of the computer's
        // own time out of the sum.
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_CameraClockReadAt);
        soonest = std::min(soonest, TickDueInMs(1000 - passed.count() % 1000));
    }
    return soonest;
}

// Does one share of the waiting work in order of precedence: the folder read, then batch and
// thumbnails, then cleared entries, and last a review that was asked for earlier. The first two
// end the tick, so a pending review waits until both are through.
void FUiMainWindow::priTickWork()
{
    if (priReadSlice(m_dReadBudget))
        return;
    if (m_ImageFileList.IsBatchRunning() || m_ImageFileList.HasQueuedThumbnails()) {
        m_ImageFileList.Idle();
        // Asked again after Idle, because that slice may have been the one that finished the
        // batch.
        if (!m_ImageFileList.IsBatchRunning())
            priTellUnwritten();
        return;
    }
    if (m_ImageFileList.HasClearedEntries())
        m_ImageFileList.Idle();
    priTellUnwritten();
    if (m_usPendingReviewURL.IsEmpty())
        return;
    // The image is looked up only now, since while the folder was still being read it might not
    // have been in the list yet.
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(m_usPendingReviewURL);
    // Cleared before the events are fired and whether or not the image was found, so a request is
    // tried once and one made by a target during the events is kept.
    m_usPendingReviewURL = FWideString();
    if (entry) {
        priFire(ON_KICK_OFF_REVIEW);
        priFire(ON_REVIEW_IMAGES, entry);
    }
}
