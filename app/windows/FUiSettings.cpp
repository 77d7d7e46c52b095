/*
 * Keeps named sets of processing values in memory, lets widgets save, pick and delete them through
 * relayed messages, and stores them in an XML file. UiRelayMessage is the way in: "Post Creation
 * Initialization" loads the file, and later messages change the entry list and its name index and
 * answer through events. A save or delete ends in SaveSettingsFile, which rebuilds the list from
 * the document about to be written, tells the widgets, and passes the document to a storage lane.
 * The outcome returns to priWriteAnswered if the manager still exists. InitUiObject has to run
 * before loading, since it supplies the zero setting's string.
 */
#include "FUiSettings.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "FWorkLanes.h"
#include "FXmlParser.h"
#include "FXmlWriter.h"
#include "StorageClassRegistry.h"

namespace
{

class FUiSettingsCreator final : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiSettings(typeName); }
};

// These are the property names in the file, in the same order as the fields in Adjustment.
// Reordering one table alone would store values under the wrong names, and a renamed entry would
// make values in existing files read as defaults.
const char* const kAdjustmentNames[] = {"Blackness",  "Contrast",  "Exposure", "Highlight",
                                        "Saturation", "Sharpness", "Retinex"};

// Gives access by position so that reading and writing can loop over the fields. The index is not
// checked: it must be 0 to 6, and the loops that count to 7 must change with the tables.
double* Adjustment(ProcessingSettings& settings, int index)
{
    double* const fields[] = {&settings.Blackness, &settings.Contrast,   &settings.Exposure,
                              &settings.Highlight, &settings.Saturation, &settings.Sharpness,
                              &settings.Retinex};
    return fields[index];
}

// A missing or malformed value takes the record's default; the file never holds
// values that are not finite.
double ReadDouble(const FPropList* node, const char* name, double fallback)
{
    // A null node is normal here: a setting with no second child passes one for its colour values.
    if (!node)
        return fallback;
    const double value = node->GetFloat(FWideString(name), fallback);
    return std::isfinite(value) ? value : fallback;
}

// The format decides how much of a value survives. With "%.2f" a contrast of 0.126 is stored as
// 0.13, and SaveSettingsFile reads that rounded value back into the list.
FWideString Formatted(const char* format, double value)
{
    FWideString text;
    text.Format(format, value);
    return text;
}

// "a/b" becomes "a/b/", while "a/b/" and an empty URL come back unchanged, so a file name can be
// appended directly.
FWideString WithSlash(const FWideString& url)
{
    FWideString joined(url);
    if (!joined.IsEmpty() && joined.GetBuffer()[joined.GetLength() - 1] != u'/')
        joined += "/";
    return joined;
}

// Releases the folder on every way out of a scope, early returns and exceptions included. It takes
// over the reference it is given, so the pointer must not be released elsewhere too.
struct FolderHolder {
    FIFolder* folder = nullptr;
    ~FolderHolder()
    {
        if (folder)
            folder->Release();
    }
};

// Opens the folder of `folderURL`; null (traced) when it cannot be opened.
FIFolder* OpenSettingsFolder(const FWideString& folderURL, bool create)
{
    if (folderURL.IsEmpty())
        return nullptr;
    FWideString name;
    try {
        // Naming the folder itself: a missing file's name would be made a folder.
        FIFolder* folder = OpenFolderURL(folderURL, name, create);
        // A name left over means that the URL did not name a folder. The folder that was opened is
        // then another one, so it is released and the call counts as failed.
        if (folder && !name.IsEmpty()) {
            folder->Release();
            return nullptr;
        }
        return folder;
    } catch (const FException&) {
        DebugTrace("FUiSettings: cannot open the folder %s\n", folderURL.GetNarrow());
        return nullptr;
    }
}

} // namespace

// The writes of one manager. Its lane runs them one at a time in the order made; at the
// program's end a write the lanes stopped before it ran is made on the stopping thread, and
// an older one still held by a stalled disk then gives way to it.
struct FUiSettingsWriter {
    // Guards newest, which the worker and the stopping thread may both reach. made is raised only
    // in SaveSettingsFile, outside this lock.
    std::mutex lock;
    // The number of the last write handed out. Numbers start at 1, so the first write passes the
    // check against a newest of 0.
    uint64_t made = 0;
    // The newest write begun.
    uint64_t newest = 0;
};

namespace
{

// Shared by all managers and changed on worker threads, hence atomic. It counts writes that are
// running, not those still queued.
std::atomic<int> s_iWritesUnderWay{0};

// One write of the file: the document as the window's thread built it, written once by
// whoever comes first, its worker or the thread that ends it unrun.
struct FSettingsWrite {
    // Shared ownership keeps the lock and the numbers alive for a write that outlasts its manager.
    std::shared_ptr<FUiSettingsWriter> writer;
    std::unique_ptr<FPropList> document;
    FWideString folderURL;
    uint64_t generation = 0;
    std::mutex lock;
    bool ran = false;
    bool written = false;

    // The flag is taken under the lock but the disk work runs outside it, so a second caller
    // returns at once instead of waiting for a slow disk. That caller must not take its return as
    // a sign that the write has finished.
    void RunOnce()
    {
        {
            std::lock_guard guard(lock);
            if (std::exchange(ran, true))
                return;
        }
        ++s_iWritesUnderWay;
        const bool result = priWrite();
        {
            // The document goes on the thread that wrote it.
            std::lock_guard guard(lock);
            document.reset();
            written = result;
        }
        --s_iWritesUnderWay;
    }

    // False until RunOnce has finished, and also after a failed write. A write skipped in favour
    // of a newer one reads as true.
    bool Written()
    {
        std::lock_guard guard(lock);
        return written;
    }

private:
    // False when a newer write has begun: it carries this one's state too.
    bool priStillNewest(bool begin)
    {
        // Checking and claiming happen under one lock, so newest never goes down. If write 4
        // claims its turn while write 3 is still opening the folder, write 3 finds 3 < 4 at its
        // second check and leaves the file alone.
        std::lock_guard guard(writer->lock);
        if (generation < writer->newest)
            return false;
        if (begin)
            writer->newest = generation;
        return true;
    }

    bool priWrite()
    {
        if (!priStillNewest(true))
            return true;
        FolderHolder holder;
        holder.folder = OpenSettingsFolder(folderURL, true);
        if (!holder.folder)
            return false;
        // Looked at again: the folder's storage may have held this write for long.
        if (!priStillNewest(false))
            return true;
        // The exception is turned into false here because one leaving priWrite would skip the end
        // of RunOnce, keeping the document and leaving s_iWritesUnderWay one too high.
        try {
            return WritePropListXml(document.get(), holder.folder, FWideString(FUiSettings::kFileName));
        } catch (const FException& error) {
            DebugTrace("FUiSettings: writing %s failed (%s)\n", FUiSettings::kFileName, error.GetMessage());
            return false;
        }
    }
};

} // namespace

// The factory takes over the creator only when it accepts the registration; a refused creator is
// deleted here. A null factory gives false.
bool RegisterSettingsCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiSettingsCreator;
    if (factory->Register("SETTINGS_MGR", creator))
        return true;
    delete creator;
    return false;
}

// Creates the events and fixes both folders, but reads nothing from disk. m_pSelf is a shared cell
// holding this manager's address: write completions keep the cell, and the destructor nulls it, so
// a late completion can tell that the manager is gone. The cell has no lock, so completions and
// the destructor must run on the same thread.
FUiSettings::FUiSettings(const char* typeName) : FUiObject(typeName)
{
    m_pOnGetSettingName = AddEvent(FWideString("ON_GET_SETTING_NAME"));
    m_pOnSendList = AddEvent(FWideString("ON_SEND_LIST"));
    m_pOnSendSaveList = AddEvent(FWideString("ON_SEND_SAVE_LIST"));
    m_pOnSendDeleteList = AddEvent(FWideString("ON_SEND_DELETE_LIST"));
    m_pOnSendSavedSetting = AddEvent(FWideString("ON_SEND_SAVED_SETTING"));
    m_pOnDefaultSetting = AddEvent(FWideString("ON_DEFAULT_SETTING"));
    m_pOnSetSettingName = AddEvent(FWideString("ON_SET_SETTING_NAME"));
    AddEvent(FWideString("ON_SET_SLIDER"));
    m_pOnDisableControls = AddEvent(FWideString("ON_DISABLE_CONTROLS"));
    m_pOnEnableControls = AddEvent(FWideString("ON_ENABLE_CONTROLS"));
    m_pOnSendDefaultName = AddEvent(FWideString("ON_SEND_DEFAULT_NAME"));
    m_pOnNotifyDefaultName = AddEvent(FWideString("ON_NOTIFY_DEFAULT_NAME"));
    m_pOnDeletedSetting = AddEvent(FWideString("ON_DELETED_SETTING"));
    // The user hears of a change that did not reach the disk, and of a refused name.
    m_pOnNotSaved = AddEvent(FWideString("ON_SETTINGS_NOT_SAVED"));
    m_pOnNameRefused = AddEvent(FWideString("ON_SETTING_NAME_REFUSED"));
    m_usFolderURL = GetSpecialPathURL(kSpecialPathAppData);
    m_usLegacyFolderURL = GetSpecialPathURL(kSpecialPathExeFolder);
    m_pWriter = std::make_shared<FUiSettingsWriter>();
    m_pSelf = std::make_shared<FUiSettings*>(this);
}

// Writes still out go on: they belong to the writer, not to the manager.
FUiSettings::~FUiSettings()
{
    *m_pSelf = nullptr;
}

// Covers all managers in the process; a write still waiting in its lane is not included.
int FUiSettings::GetWritesUnderWay()
{
    return s_iWritesUnderWay.load();
}

bool FUiSettings::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    // The spelling "_InititalString" is the key looked up in the tag, so correcting it here alone
    // would lose the value. Without a tag or an app there is no zero string, and priZeroName uses
    // its built-in text.
    if (tag) {
        m_usInitialName =
            tag->GetString(FWideString("_InititalString"), FWideString("InitialCustomSettingName"));
        m_usZeroStringName = tag->GetString(FWideString("ZeroAdjustString"), FWideString());
    }
    if (app && !m_usZeroStringName.IsEmpty())
        m_pZeroString = app->GetDisplayString(m_usZeroStringName);
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

// Applied to typed names before they enter the list; priReadTree checks only for empty and
// overlong ones. Length is counted in UTF-16 units. Space (0x20) passes, while tab and line breaks
// are refused. XML 1.0 cannot hold most control characters below 0x20, nor 0xfffe and 0xffff.
bool FUiSettings::IsValidSettingName(const FWideString& name)
{
    if (name.IsEmpty() || name.GetLength() > kMaxNameLength)
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t unit = name.GetBuffer()[i];
        if (unit < 0x20 || unit == 0x7f || unit == 0xfffe || unit == 0xffff)
            return false;
    }
    return true;
}

// An empty current text would leave the zero setting without a name.
FWideString FUiSettings::priZeroName() const
{
    // The text is asked for on each call rather than kept, so the name follows whatever the string
    // currently holds.
    if (m_pZeroString) {
        const FWideString* text = m_pZeroString->GetText();
        if (text && !text->IsEmpty())
            return *text;
    }
    return FWideString("Zero Adjust");
}

// Returns a position in m_Entries, or -1. A position goes stale as soon as an entry is removed or
// SaveSettingsFile rebuilds the list.
int FUiSettings::priFind(const FWideString& name) const
{
    auto it = m_Index.find(name);
    return it == m_Index.end() ? -1 : it->second;
}

// The name must not be in the list yet, so callers try priFind first; a duplicate would leave the
// older entry out of the index's reach. The index is filled before the push because size() is then
// the new position and the entry's name has not been moved away.
void FUiSettings::priAppend(FUiSettingEntry entry)
{
    m_Index[entry.m_usName] = static_cast<int>(m_Entries.size());
    m_Entries.push_back(std::move(entry));
}

// Erasing shifts the later entries down, so the index is rebuilt: removing B from A, B, C moves C
// from 2 to 1. The position must be valid; it is not checked.
void FUiSettings::priRemove(int index)
{
    m_Entries.erase(m_Entries.begin() + index);
    m_Index.clear();
    for (size_t i = 0; i < m_Entries.size(); ++i)
        m_Index[m_Entries[i].m_usName] = static_cast<int>(i);
}

void FUiSettings::priClear()
{
    m_Entries.clear();
    m_Index.clear();
}

// Merges a CUSTOM / SETTINGS tree into the list without clearing it first. Below SETTINGS,
// position counts and element names are not checked: an item's first child holds the seven
// adjustments, its second the colour values. Any other root, or null, adds nothing. It serves both
// the parsed file and the document SaveSettingsFile has just built.
void FUiSettings::priReadTree(const FPropList* root)
{
    if (!root || !(root->GetName() == "CUSTOM"))
        return;
    const FPropList* list = root->GetFirstChild();
    if (!list || !(list->GetName() == "SETTINGS"))
        return;
    for (const FPropList* item = list->GetFirstChild(); item; item = item->GetNext()) {
        const FWideString name = item->GetString(FWideString("Name"), FWideString("Setting_Name"));
        if (name.IsEmpty() || name.GetLength() > kMaxNameLength)
            continue;
        // Missing values take the record's defaults: a missing child gives all of its defaults.
        const FPropList* first = item->GetFirstChild();
        const FPropList* second = first ? first->GetNext() : nullptr;
        ProcessingSettings values;
        for (int i = 0; i < 7; ++i) {
            double* field = Adjustment(values, i);
            *field = ReadDouble(first, kAdjustmentNames[i], *field);
        }
        // GetInt is called on the node directly, so it needs this check; ReadDouble does its own.
        if (second)
            values.ColorSpace = second->GetInt(FWideString("ColorSpace"), values.ColorSpace);
        values.ColorAdjustR = ReadDouble(second, "ColorAdjustR", values.ColorAdjustR);
        values.ColorAdjustG = ReadDouble(second, "ColorAdjustG", values.ColorAdjustG);
        values.ColorAdjustB = ReadDouble(second, "ColorAdjustB", values.ColorAdjustB);
        // For a repeated name the last values win, while the entry keeps its place and its flags.
        // Items without a name share "Setting_Name" and so end up as one entry.
        const int index = priFind(name);
        if (index >= 0)
            m_Entries[index].m_Settings = values;
        else
            priAppend(FUiSettingEntry{name, values, true, true});
    }
}

// False when the folder has no file. A file that does not read is renamed aside (so the
// user's data stays for inspection) and counts as read: the list keeps the zero setting.
bool FUiSettings::priReadFolder(const FWideString& folderURL, bool setAsideUnreadable)
{
    FolderHolder holder;
    holder.folder = OpenSettingsFolder(folderURL, false);
    if (!holder.folder)
        return false;
    const FWideString name(kFileName);
    bool isFolder = false;
    if (!holder.folder->Exists(name, &isFolder) || isFolder)
        return false;
    FPropList* root = nullptr;
    try {
        FXmlParser parser;
        root = parser.ParseFile(holder.folder, name);
    } catch (const FException& error) {
        DebugTrace("FUiSettings: %s does not read (%s)\n", kFileName, error.GetMessage());
        root = nullptr;
    }
    if (!root) {
        if (setAsideUnreadable) {
            // Takes the first free number: with 0 and 1 in use the file becomes
            // settings.unreadable-2.xml. Only one rename is tried, and if all 100 names are taken
            // the file stays where it is.
            for (int n = 0; n < 100; ++n) {
                FWideString aside;
                aside.Format("settings.unreadable-%d.xml", n);
                bool asideIsFolder = false;
                if (holder.folder->Exists(aside, &asideIsFolder))
                    continue;
                try {
                    holder.folder->Rename(name, aside);
                    DebugTrace("FUiSettings: the unreadable file was kept as %s\n", aside.GetNarrow());
                } catch (const FException&) {
                    DebugTrace("FUiSettings: the unreadable file could not be set aside\n");
                }
                break;
            }
        }
        // True keeps LoadSettingsFile from going on to the legacy folder when a file was there but
        // did not read.
        return true;
    }
    priReadTree(root);
    DeletePropList(root);
    return true;
}

// Both flags are false: the zero setting is not written to the file and cannot be deleted. On an
// empty list it becomes the first entry, which is why callers run this before reading a tree.
void FUiSettings::priResetZero()
{
    const FWideString zeroName = priZeroName();
    const int zero = priFind(zeroName);
    if (zero >= 0) {
        m_Entries[zero].m_Settings = ProcessingSettings();
        m_Entries[zero].m_bDeletable = false;
        m_Entries[zero].m_bStored = false;
    } else {
        priAppend(FUiSettingEntry{zeroName, ProcessingSettings(), false, false});
    }
}

// The legacy folder is tried only when the main one has no file or does not open. Saving goes to
// the main folder, so settings read from the legacy one are written there with the next save.
void FUiSettings::LoadSettingsFile()
{
    priResetZero();
    // A file only in the legacy folder is read, never set aside: it is not ours to move.
    if (!priReadFolder(m_usFolderURL, true) && !(m_usLegacyFolderURL == m_usFolderURL))
        priReadFolder(m_usLegacyFolderURL, false);
}

// Only stored entries go into the document. Widgets get the new list before the disk is touched,
// so they show the change even if the write is slow or fails. The list is rebuilt on the way, so
// callers must not use an entry position found earlier.
void FUiSettings::SaveSettingsFile()
{
    auto document = std::make_unique<FPropList>(nullptr, "CUSTOM");
    auto* list = new FPropList(document.get(), "SETTINGS");
    for (const FUiSettingEntry& entry : m_Entries) {
        if (!entry.m_bStored)
            continue;
        auto* item = new FPropList(list, "SETTING");
        item->AddProp(FWideString("Name"), entry.m_usName);
        ProcessingSettings values = entry.m_Settings;
        auto* first = new FPropList(item, "DATA");
        for (int i = 0; i < 7; ++i)
            first->AddProp(FWideString(kAdjustmentNames[i]), Formatted("%.2f", *Adjustment(values, i)));
        auto* second = new FPropList(item, "DATA");
        FWideString space;
        space.Format("%i", values.ColorSpace);
        second->AddProp(FWideString("ColorSpace"), space);
        second->AddProp(FWideString("ColorAdjustR"), Formatted("%.5f", values.ColorAdjustR));
        second->AddProp(FWideString("ColorAdjustG"), Formatted("%.5f", values.ColorAdjustG));
        second->AddProp(FWideString("ColorAdjustB"), Formatted("%.5f", values.ColorAdjustB));
    }
    // The list as a reload of the file would make it, read from the document itself.
    priClear();
    // The zero setting is not in the document, so it has to be put back before the tree is read.
    priResetZero();
    priReadTree(document.get());
    std::vector<FWideString> names = priBuildList(EListKind::kAll);
    m_pOnSendList->Fire(&names);

    auto write = std::make_shared<FSettingsWrite>();
    write->writer = m_pWriter;
    write->document = std::move(document);
    write->folderURL = m_usFolderURL;
    // Numbered here, as saves are made, so a higher number means a later state of the list
    // whatever order the disk finishes in.
    write->generation = ++m_pWriter->made;
    ++m_nWritesOut;
    FWorkLanes* lanes = GetWorkLanes();
    // Without lanes the write runs on the calling thread, and its outcome is reported before this
    // returns.
    if (!lanes) {
        write->RunOnce();
        priWriteAnswered(write->Written(), m_usFolderURL);
        return;
    }
    const FWideString folderURL = m_usFolderURL;
    // The writer's address is the lane key, so one manager's writes wait for each other but not
    // for another manager's. The lambdas hold the write and the self cell, never a bare this,
    // because the manager may be destroyed first.
    lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{m_pWriter.get(), 0}, FLanePolicy::kQueue,
        [write](const FWorkToken&) { write->RunOnce(); },
        [write, self = m_pSelf, folderURL](const FWorkOutcome&) {
            // Stopped before it ran (the program ends): written here, since nothing may be lost.
            write->RunOnce();
            if (*self)
                (*self)->priWriteAnswered(write->Written(), folderURL);
        });
}

// Called once for each write handed out, which brings m_nWritesOut back down. A write that gave
// way to a newer one arrives as written, so the user is told only of real failures. The event gets
// the file's full URL in a local string, which lasts only for the call.
void FUiSettings::priWriteAnswered(bool written, const FWideString& folderURL)
{
    if (m_nWritesOut > 0)
        --m_nWritesOut;
    if (written)
        return;
    // The list keeps the change, so nothing the user did is lost while the program runs.
    DebugTrace("FUiSettings: %s was not saved in %s\n", kFileName, folderURL.GetNarrow());
    FWideString url = WithSlash(folderURL);
    url += kFileName;
    m_pOnNotSaved->Fire(&url);
}

// Returns the chosen names followed by as many identifiers: zero setting and A give zero setting,
// A, Custom0, Custom1, so a receiver splits the list in half. It also changes state: a zero entry
// still listed under its display text is renamed to the string's own name, in the entry and in the
// index, unless that name is taken.
std::vector<FWideString> FUiSettings::priBuildList(EListKind kind)
{
    if (m_pZeroString && !m_usZeroStringName.IsEmpty()) {
        for (size_t i = 0; i < m_Entries.size(); ++i) {
            FUiSettingEntry& entry = m_Entries[i];
            if (!entry.m_bStored && !(entry.m_usName == m_usZeroStringName) &&
                m_pZeroString->HasText(entry.m_usName) && priFind(m_usZeroStringName) < 0) {
                m_Index.erase(entry.m_usName);
                entry.m_usName = m_usZeroStringName;
                m_Index[entry.m_usName] = static_cast<int>(i);
            }
        }
    }
    std::vector<FWideString> names;
    for (const FUiSettingEntry& entry : m_Entries) {
        if (kind == EListKind::kAll || (kind == EListKind::kStored && entry.m_bStored) ||
            (kind == EListKind::kDeletable && entry.m_bDeletable))
            names.push_back(entry.m_usName);
    }
    // The count is fixed before the loop because names grows inside it.
    const size_t count = names.size();
    for (size_t i = 0; i < count; ++i) {
        FWideString identifier;
        identifier.Format("Custom%u", static_cast<unsigned>(i));
        names.push_back(identifier);
    }
    return names;
}

// Fires a copy, so a receiver that writes through the pointer cannot change the manager's own
// member.
void FUiSettings::priFireName(RelayEvent* event, const FWideString& name)
{
    FWideString copy(name);
    event->Fire(&copy);
}

// Before anything is loaded only the default name goes out. The test looks at the whole list, not
// the requested kind: with the zero setting alone, a request for stored settings still fires, with
// an empty list.
void FUiSettings::priSendListRequest(EListKind kind, RelayEvent* event)
{
    if (m_Entries.empty()) {
        if (!m_usInitialName.IsEmpty())
            priFireName(m_pOnSendDefaultName, m_usInitialName);
        return;
    }
    std::vector<FWideString> names = priBuildList(kind);
    event->Fire(&names);
    if (!m_usInitialName.IsEmpty())
        priFireName(m_pOnNotifyDefaultName, m_usInitialName);
}

// The zero setting counts as one entry, so two means that there is at least one more to choose:
// alone it disables the controls, with one saved setting they are enabled.
void FUiSettings::priFireControls()
{
    (m_Entries.size() >= 2 ? m_pOnEnableControls : m_pOnDisableControls)->Fire(nullptr);
}

// Returns true for a message it knows, even when there was nothing to do, such as an unknown
// setting name. Messages tested before the null check ignore data; each one after it casts data to
// the type its sender must pass.
bool FUiSettings::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        LoadSettingsFile();
        priSendListRequest(EListKind::kAll, m_pOnSendList);
        return true;
    }
    if (message == "RequestSettings") {
        priSendListRequest(EListKind::kAll, m_pOnSendList);
        return true;
    }
    if (message == "RequestSaveSettings") {
        priSendListRequest(EListKind::kStored, m_pOnSendSaveList);
        return true;
    }
    if (message == "RequestDeleteSettings") {
        priSendListRequest(EListKind::kDeletable, m_pOnSendDeleteList);
        return true;
    }
    if (message == "SetDefaultName") {
        priFireName(m_pOnSendDefaultName, m_usInitialName);
        return true;
    }
    if (message == "DoNotDeleteSetting") {
        m_usSelectedForDeletion.Clear();
        return true;
    }
    if (message == "CheckSettingNumber") {
        priFireControls();
        return true;
    }
    if (message == "SaveSettings") {
        // The receiver fills m_usTypedName while the event fires, so it is cleared first: without
        // an answer it stays empty instead of keeping the previous name.
        m_usTypedName.Clear();
        m_pOnGetSettingName->Fire(&m_usTypedName);
        if (!m_usTypedName.IsEmpty() && !IsValidSettingName(m_usTypedName)) {
            // A name the file could not give back is refused before anything changes.
            priFireName(m_pOnNameRefused, m_usTypedName);
            return true;
        }
        m_usCurrentName = m_usTypedName;
        priFireName(m_pOnSetSettingName, m_usCurrentName);
        // An empty name adds no entry, but the file is still written and the list sent again.
        // Otherwise the values are those of the last "SettingsData", or defaults if none came, and
        // an existing setting of that name is overwritten.
        if (!m_usCurrentName.IsEmpty()) {
            const ProcessingSettings values = m_LastReceived.value_or(ProcessingSettings());
            const int index = priFind(m_usCurrentName);
            if (index >= 0)
                m_Entries[index].m_Settings = values;
            else
                priAppend(FUiSettingEntry{m_usCurrentName, values, true, true});
        }
        priFireControls();
        SaveSettingsFile();
        return true;
    }
    if (message == "DeleteSetting") {
        const int index = m_usSelectedForDeletion.IsEmpty() ? -1 : priFind(m_usSelectedForDeletion);
        // The zero setting is never deletable, whatever a list widget sends.
        if (index < 0 || !m_Entries[index].m_bDeletable)
            return true;
        priRemove(index);
        if (m_usSelectedForDeletion == m_usCurrentName) {
            FWideString empty;
            m_pOnDefaultSetting->Fire(&empty);
        }
        SaveSettingsFile();
        priFireName(m_pOnDeletedSetting, m_usSelectedForDeletion);
        priFireControls();
        return true;
    }
    // The messages below read through data or need it as a relay, so null is turned away here, and
    // the caller sees the message as not handled.
    if (!data)
        return false;
    if (message == "SettingsData") {
        m_LastReceived = *static_cast<const ProcessingSettings*>(data);
        return true;
    }
    // Answers with the values of the last "GetSetting". data only has to be non-null; it is not
    // read.
    if (message == "CustomReq") {
        ProcessingSettings copy = m_CurrentValues;
        m_pOnSendSavedSetting->Fire(&copy);
        return true;
    }
    if (message == "SelectedForDeletion") {
        m_usSelectedForDeletion = *static_cast<const FWideString*>(data);
        return true;
    }
    if (message == "GetSetting") {
        // Copied because receivers of the events below might change the string that data points
        // to.
        const FWideString name = *static_cast<const FWideString*>(data);
        const int index = name.IsEmpty() ? -1 : priFind(name);
        if (index < 0)
            return true;
        // Set before the events fire, so a "CustomReq" sent by a receiver already gets the new
        // values. m_usCurrentName changes only after both events, so until then
        // "RequestedSettingRelay" still answers for the previous setting.
        m_CurrentValues = m_Entries[index].m_Settings;
        ProcessingSettings copy = m_CurrentValues;
        m_pOnSendSavedSetting->Fire(&copy);
        priFireName(m_pOnSetSettingName, name);
        m_usCurrentName = name;
        return true;
    }
    // Sends the current setting as the list holds it. With a current name that is empty or no
    // longer listed, no reply is sent and the relay is not kept.
    if (message == "RequestedSettingRelay") {
        const int index = priFind(m_usCurrentName);
        if (index < 0)
            return true;
        m_pReplyRelay = static_cast<FIUiRelay*>(data);
        ProcessingSettings copy = m_Entries[index].m_Settings;
        m_pReplyRelay->UiRelayMessage(FWideString("RequestedSetting"), &copy);
        return true;
    }
    // Looks up a setting for one asker without changing the current name, the current values or
    // the kept relay. An incomplete request or an unknown name gets no reply, so the asker must
    // cope with silence.
    if (message == "FetchSettingByName") {
        const auto* fetch = static_cast<const FUiSettingsFetch*>(data);
        if (!fetch->m_pName || !fetch->m_pRelay || fetch->m_pName->IsEmpty())
            return true;
        const int index = priFind(*fetch->m_pName);
        if (index < 0)
            return true;
        ProcessingSettings copy = m_Entries[index].m_Settings;
        fetch->m_pRelay->UiRelayMessage(FWideString("RequestedSetting"), &copy);
        return true;
    }
    // Only the relay passed in gets this list; no event fires. The pointer is kept afterwards,
    // without ownership being visible in this handler.
    if (message == "SendingRelay") {
        std::vector<FWideString> names = priBuildList(EListKind::kAll);
        m_pReplyRelay = static_cast<FIUiRelay*>(data);
        m_pReplyRelay->UiRelayMessage(FWideString("SettingList"), &names);
        return true;
    }
    // The caller's vector is replaced, not appended to, and is filled when the call returns.
    if (message == "GetList") {
        *static_cast<std::vector<FWideString>*>(data) = priBuildList(EListKind::kAll);
        return true;
    }
    return false;
}
