/*
 * Remembers how far the user turned each picture, in a table held in memory behind one mutex and
 * mirrored in an XML file. Lookups and changes first run Load, which reads the file when nothing
 * is loaded or the application-data folder has changed. A change is made on a copy of the entries,
 * written out, and taken over in memory once the write has succeeded. A file that does not parse
 * is renamed aside, or blocks writing when the rename fails.
 */
#include "FPictureTurns.h"

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FPropList.h"
#include "FWideString.h"
#include "FXmlParser.h"
#include "FXmlWriter.h"
#include "PictureOrientation.h"
#include "StorageClassRegistry.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace
{

const char* const kFileName = "PictureTurns.xml";
// Names tried for a file that does not read, 0 to 99.
const char* const kAsideName = "PictureTurns.unreadable-%d.xml";
constexpr int kAsideNames = 100;

struct FTurn {
    std::u16string m_url;
    std::u16string m_identity;
    int m_iDegrees = 0;
};

struct FTurnStore {
    std::mutex m_lock;
    bool m_bLoaded = false;
    // The folder the entries were read from; another one (a new configuration) is read anew.
    FWideString m_usFolderURL;
    // Oldest first.
    std::deque<FTurn> m_turns;
    // A file that does not read was set aside and the user not yet told.
    bool m_bSetAside = false;
    // A file that does not read is still in place: writing would lose it.
    bool m_bBlocked = false;
};

// A function-local static is built on the first call, under the language's own guard, so first use
// from several threads at once is fine.
FTurnStore& Store()
{
    static FTurnStore store;
    return store;
}

// Entries compare by exact code units: a URL that differs in case alone counts as another picture.
std::u16string Key(const FWideString& text)
{
    return std::u16string(text.GetBuffer(), size_t(text.GetLength()));
}

// The caller owns the returned folder and must release it, which FFolderHolder does. Null covers
// an empty URL, a URL that leaves a file name over, and an FException from opening.
FIFolder* OpenStoreFolder(const FWideString& url, bool create)
{
    if (url.IsEmpty())
        return nullptr;
    FWideString name;
    try {
        FIFolder* folder = OpenFolderURL(url, name, create);
        // Naming the folder itself: a file of that name is not our folder.
        if (folder && !name.IsEmpty()) {
            folder->Release();
            return nullptr;
        }
        return folder;
    } catch (const FException&) {
        return nullptr;
    }
}

// Releases the folder on every way out of the scope; null is allowed. It must not be copied, since
// both copies would release the same folder.
struct FFolderHolder {
    FIFolder* m_pFolder;
    ~FFolderHolder()
    {
        if (m_pFolder)
            m_pFolder->Release();
    }
};

// Renames the unreadable file to the first free aside name; false when it stays in place.
bool SetAside(FIFolder& folder)
{
    // With names 0 and 1 taken, the file becomes number 2. A rename that throws ends the search at
    // once instead of trying the next name.
    for (int n = 0; n < kAsideNames; ++n) {
        FWideString aside;
        aside.Format(kAsideName, n);
        bool isFolder = false;
        if (folder.Exists(aside, &isFolder))
            continue;
        try {
            folder.Rename(FWideString(kFileName), aside);
            DebugTrace("PictureTurns: the unreadable file was kept as %s\n", aside.GetNarrow());
            return true;
        } catch (const FException& e) {
            DebugTrace("PictureTurns: the unreadable file could not be set aside (%s)\n", e.GetMessage());
            return false;
        }
    }
    return false;
}

// Marks the store as loaded before trying, so a missing file counts as an empty table and is not
// looked for on each call. m_bSetAside is left alone here: the notice must survive another read
// until TakePictureTurnsSetAside hands it out.
void Read(FTurnStore& store, const FWideString& folderURL)
{
    store.m_turns.clear();
    store.m_usFolderURL = folderURL;
    store.m_bLoaded = true;
    store.m_bBlocked = false;
    FFolderHolder holder{OpenStoreFolder(folderURL, false)};
    bool isFolder = false;
    if (!holder.m_pFolder || !holder.m_pFolder->Exists(FWideString(kFileName), &isFolder) || isFolder)
        return;
    std::unique_ptr<FPropList> root;
    try {
        FXmlParser parser;
        root.reset(parser.ParseFile(holder.m_pFolder, FWideString(kFileName)));
    } catch (const FException& e) {
        DebugTrace("PictureTurns: %s does not read (%s); pictures start unturned.\n", kFileName,
                   e.GetMessage());
    }
    if (!root) {
        if (SetAside(*holder.m_pFolder))
            store.m_bSetAside = true;
        else
            store.m_bBlocked = true;
        return;
    }
    // The file lists the entries oldest first, as Write put them, so appending keeps their age
    // order.
    for (const FPropList* item = root->GetFirstChild(); item; item = item->GetNext()) {
        FTurn turn;
        turn.m_url = Key(item->GetString(FWideString("URL"), FWideString()));
        turn.m_identity = Key(item->GetString(FWideString("ID"), FWideString()));
        turn.m_iDegrees = QuarterTurnOf(item->GetInt(FWideString("TURN"), 0));
        if (turn.m_url.empty() || turn.m_iDegrees == 0)
            continue;
        store.m_turns.push_back(std::move(turn));
    }
    // A file with 20003 usable entries loses its first three.
    while (store.m_turns.size() > size_t(kMaxPictureTurns))
        store.m_turns.pop_front();
}

// The entries as of the current configuration folder.
void Load(FTurnStore& store)
{
    const FWideString folderURL = GetSpecialPathURL(kSpecialPathAppData);
    if (!store.m_bLoaded || !(folderURL == store.m_usFolderURL))
        Read(store, folderURL);
}

// The store gives the folder and the blocked flag, but the entries come separately, so a table not
// yet adopted can be written.
bool Write(const FTurnStore& store, const std::deque<FTurn>& turns)
{
    if (store.m_bBlocked) {
        DebugTrace("PictureTurns: %s does not read and could not be set aside; the turn is not kept.\n",
                   kFileName);
        return false;
    }
    FFolderHolder holder{OpenStoreFolder(store.m_usFolderURL, true)};
    if (!holder.m_pFolder) {
        DebugTrace("PictureTurns: no application-data folder (%s); the turn is not kept.\n",
                   store.m_usFolderURL.GetNarrow());
        return false;
    }
    FPropList root(nullptr, "PICTURE_TURNS");
    for (const FTurn& turn : turns) {
        auto* item = new FPropList(&root, "PICTURE");
        item->AddProp(FWideString("URL"), FWideString(turn.m_url.c_str()));
        item->AddProp(FWideString("ID"), FWideString(turn.m_identity.c_str()));
        item->SetInt(FWideString("TURN"), turn.m_iDegrees);
    }
    try {
        return WritePropListXml(&root, holder.m_pFolder, FWideString(kFileName));
    } catch (const FException& e) {
        DebugTrace("PictureTurns: writing %s failed (%s)\n", kFileName, e.GetMessage());
        return false;
    }
}

} // namespace

int GetPictureTurn(const FWideString& url, const FWideString& identity)
{
    FTurnStore& store = Store();
    std::lock_guard<std::mutex> lock(store.m_lock);
    Load(store);
    const std::u16string key = Key(url);
    // The first entry with this URL decides. If its identity differs the answer is 0, and later
    // entries are not looked at.
    for (const FTurn& turn : store.m_turns)
        if (turn.m_url == key)
            return turn.m_identity == Key(identity) ? turn.m_iDegrees : 0;
    return 0;
}

bool SetPictureTurn(const FWideString& url, const FWideString& identity, int degrees)
{
    FTurnStore& store = Store();
    std::lock_guard<std::mutex> lock(store.m_lock);
    Load(store);
    // Working on a copy keeps memory and file in step when the write fails.
    std::deque<FTurn> turns = store.m_turns;
    const std::u16string key = Key(url);
    for (auto it = turns.begin(); it != turns.end(); ++it) {
        if (it->m_url == key) {
            turns.erase(it);
            break;
        }
    }
    degrees = QuarterTurnOf(degrees);
    // An old entry was removed above, so a new turn moves the picture to the newest end, and a
    // turn of 0 just deletes it.
    if (degrees != 0)
        turns.push_back({key, Key(identity), degrees});
    while (turns.size() > size_t(kMaxPictureTurns))
        turns.pop_front();
    if (!Write(store, turns))
        return false;
    store.m_turns = std::move(turns);
    return true;
}

void ForgetPictureTurns()
{
    FTurnStore& store = Store();
    std::lock_guard<std::mutex> lock(store.m_lock);
    store.m_turns.clear();
    store.m_bLoaded = false;
}

bool TakePictureTurnsSetAside()
{
    FTurnStore& store = Store();
    std::lock_guard<std::mutex> lock(store.m_lock);
    Load(store);
    const bool setAside = store.m_bSetAside;
    store.m_bSetAside = false;
    return setAside;
}
