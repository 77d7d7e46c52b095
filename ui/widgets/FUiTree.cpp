/*
 * Shows a storage's folders as an expandable tree and reads them on worker threads, or in place
 * when there are no work lanes. A click, key or message leads to priListLater; ListOnWorker then
 * fills a plain FUiTreeListing without touching a node, and priListed makes nodes of it on the
 * window's thread. m_listings and m_infoReads hold the ticket of the answer still wanted for a
 * node, so late or replaced answers are dropped. Finding a folder by URL is a walk, kept in
 * m_walk, that stops at an unread level and starts again when the answer comes. A refresh re-reads
 * the listed folders and merges them by label, so nodes that stay keep their state.
 */
#include "FUiTree.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "FException.h"
#include "FGenericUiWindow.h"
#include "FIGenericUiPixmap.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiWidgetKeys.h"
#include "FUiWidgets.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

namespace
{

class FUiTreeCreator final : public FUiWidgetCreator<FUiTree>
{
};

// Drawn for a node whose label is empty: priDrawRows stores it as the label before it renders the
// text.
const char16_t kNoName[] = u"GOT-NO-DIR-NAME!";

// Storage classes report failures as exceptions; a folder that cannot be
// read counts as empty rather than ending the listing of its siblings.
void ListFolderNames(FIFolder* folder, std::vector<FWideString>& names)
{
    try {
        folder->ListFolders(names);
    } catch (const FException&) {
        // Some names may have been added before the call threw. They are dropped, so callers see a
        // listing that is either complete or empty.
        names.clear();
    } catch (const std::exception&) {
        names.clear();
    }
}

// Turns a failure to open into null, which callers test for. A folder that is returned belongs to
// the caller, who releases it; FUiTreeNode::GetFolder instead keeps it in the node until Clear.
FIFolder* OpenURLQuietly(const FWideString& url)
{
    try {
        FWideString name;
        return OpenFolderURL(url, name, false);
    } catch (const FException&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Opens by the folder's own name below a folder already open, so no URL has to be built or
// escaped. Null on failure; the caller releases the result.
FIFolder* OpenSubQuietly(FIFolder* folder, const FWideString& name)
{
    try {
        return folder->OpenSubFolder(name, false);
    } catch (const FException&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The order of siblings, used by listings and re-reads alike. Names the locale holds equal are
// told apart first without case and then by plain comparison: if "Docs" and "docs" tie twice, a <
// b decides, so their order does not depend on how the storage returned them.
bool NameBefore(const FWideString& a, const FWideString& b)
{
    const int order = CompareLocale(a, b);
    // A result of -2 has to be caught here. Let through to the last line it would read as "less",
    // and would put a before b whichever way round the pair was passed.
    if (order == -2 || order == 0) {
        const int folded = a.CompareNoCase(b.GetBuffer());
        if (folded != 0)
            return folded < 0;
        return a < b;
    }
    return order < 0;
}

} // namespace

// What a node's information is read from: its folder's drive kind and attributes.
struct FUiTreeFacts {
    // While this is false the other fields hold only their defaults, and ApplyFolderFacts copies
    // none of them.
    bool opened = false;
    int drive = 0;
    // Kept apart from `opened`, because the drive kind can be known when the attributes are not; a
    // node's hidden and readOnly flags are then left alone.
    bool attributesKnown = false;
    int flags = 0;
};

namespace
{

// Does not release the folder; that stays with the caller. Null gives facts with `opened` false.
FUiTreeFacts ReadFolderFacts(FIFolder* folder)
{
    FUiTreeFacts facts;
    if (!folder)
        return facts;
    facts.opened = true;
    // The two questions are guarded separately: if the drive kind throws, `drive` stays 0 and the
    // attributes are still asked for.
    try {
        facts.drive = folder->GetDriveType();
    } catch (const FException&) {
    }
    try {
        facts.attributesKnown = folder->GetAttributes(facts.flags);
    } catch (const FException&) {
    }
    return facts;
}

// A folder that did not open leaves every flag as it was.
void ApplyFolderFacts(FUiTreeNode* node, const FUiTreeFacts& facts)
{
    if (facts.opened) {
        node->remote = facts.drive == kDriveRemote;
        node->cdRom = facts.drive == kDriveCdRom;
        node->removable = facts.drive == kDriveRemovable;
        if (facts.attributesKnown) {
            node->hidden = (facts.flags & kFileAttrHidden) != 0;
            node->readOnly = (facts.flags & kFileAttrReadOnly) != 0;
        }
    }
    // Set for a folder that did not open as well, so the callers that test infoRead do not try it
    // again each time.
    node->infoRead = true;
}

// True for remote and removable drives, whose subfolders are taken by name without opening each
// one. A CD-ROM drive does not count, nor does a folder that did not open.
bool IsQuick(const FUiTreeFacts& facts)
{
    return facts.opened && (facts.drive == kDriveRemote || facts.drive == kDriveRemovable);
}

// Unknown counts as visible: a folder that did not open, or whose attributes could not be read,
// stays in the listing.
bool IsHidden(const FUiTreeFacts& facts)
{
    return facts.opened && facts.attributesKnown && (facts.flags & kFileAttrHidden) != 0;
}

// Below a bare scheme root the names are volume tokens, already URL parts; everywhere else
// they are the folders' own names.
void ChildURLAndLabel(const FWideString& parentURL, int parentDepth, int rootParts, const FWideString& name,
                      FWideString& url, FWideString& label)
{
    std::vector<FWideString> parts;
    SplitURL(parentURL, parts);
    // A URL that does not split is used whole as the one part, so the child still gets a URL below
    // it.
    if (parts.empty())
        parts.push_back(parentURL);
    FWideString part;
    // Both tests are needed. With a root of one part, the names at depth 0 go into the URL as they
    // are and are unescaped for the label. With a root of, say, three parts, the names at depth 0
    // are ordinary folder names, which are escaped for the URL and shown unchanged.
    if (parentDepth == 0 && rootParts == 1) {
        part = name;
        UnescapeURLChars(name, label);
    } else {
        EscapeURLChars(name, part);
        label = name;
    }
    parts.push_back(part);
    JoinURL(parts, url, true);
}

// Draws at the picture's own size, so the top left corner is enough: a 16 by 16 picture at (10,
// 20) reaches to (26, 36). A null picture draws nothing.
void DrawAt(FIUiPixmap* picture, FIUiPixmap* target, int x, int y, const FRect& clip)
{
    if (!picture)
        return;
    const FRect destination(x, y, x + picture->GetWidth(), y + picture->GetHeight());
    DrawWidgetPicture(picture, target, destination, clip);
}

} // namespace

// A folder's listing as a storage worker reads it, for the window's thread to make nodes of.
struct FUiTreeListing {
    FWideString url;
    FWideString label;
    // When false, priMakeListed passes no facts on, and the new node's infoRead stays false until
    // something needs the information.
    bool factsRead = false;
    FUiTreeFacts facts;
    // Stays false when the folder did not open or the job was cancelled part way, so the node is
    // not taken for a listed one.
    bool listed = false;
    // True until a listing proves the folder empty: an unread folder keeps its expander.
    bool expandable = true;
    // Goes two levels down at most, because ListOnWorker asks for a child's listing without
    // grandchildren.
    std::vector<FUiTreeListing> children;
    // The root's: the parts of its URL as the storage names it, which `url` then holds.
    int rootParts = 0;
};

namespace
{

// Opens, reads and releases in one go and touches no node, which lets a worker run it with nothing
// but a URL.
FUiTreeFacts ReadFactsOfURL(const FWideString& url)
{
    FIFolder* folder = OpenURLQuietly(url);
    const FUiTreeFacts facts = ReadFolderFacts(folder);
    if (folder)
        folder->Release();
    return facts;
}

// A copy of what a worker needs to know about a node, taken on the window's thread. The worker
// gets no node pointer to read through, since the node may change or be deleted while the job
// runs.
struct ListingAsk {
    FWideString url;
    // 0 for the root, 1 for its direct children, more for the folders below them.
    int depth = 0;
    int rootParts = 1;
    // The node's information is not read yet: the worker reads it.
    bool readFacts = false;
    // Known on the window's thread: the node is remote or removable.
    bool quick = false;
    // The root: its URL is first asked of the storage.
    bool root = false;
};

// On a storage worker: what listing the node's children, then its grandchildren, finds,
// with the same choices the window's thread makes when it lists them itself.
void ListOnWorker(FUiTreeListing& out, const ListingAsk& ask, bool withGrandChildren, const FWorkToken& token)
{
    // The storage may name the root differently from the URL it was opened by, and the children's
    // URLs are built on the storage's form. That is settled first; the second call, with `root`
    // off, does the listing into the same `out`.
    if (ask.root) {
        ListingAsk named = ask;
        named.root = false;
        if (FIFolder* folder = OpenURLQuietly(ask.url)) {
            const FWideString url = folder->GetURL();
            folder->Release();
            if (!url.IsEmpty())
                named.url = url;
        }
        std::vector<FWideString> parts;
        SplitURL(named.url, parts);
        // At least 1, even if the URL does not split, because the count is also used as the index
        // of the first part below the root.
        named.rootParts = std::max<int>(1, static_cast<int>(parts.size()));
        out.url = named.url;
        out.rootParts = named.rootParts;
        ListOnWorker(out, named, withGrandChildren, token);
        return;
    }
    FIFolder* folder = OpenURLQuietly(ask.url);
    if (!folder) {
        // Reading the information of a folder that does not open leaves every flag false.
        out.factsRead = ask.readFacts;
        // `listed` stays false and `expandable` true, so the row keeps its expander and opening it
        // tries the folder again.
        return;
    }
    std::vector<FWideString> names;
    ListFolderNames(folder, names);
    std::stable_sort(names.begin(), names.end(), NameBefore);
    if (ask.readFacts) {
        out.facts = ReadFolderFacts(folder);
        out.factsRead = true;
    }
    // The names and facts have been copied out, so the folder is not held open while its children
    // are looked at one by one.
    folder->Release();
    // The root is not treated as quick, so its volumes are each looked at. Below it, facts just
    // read count before what the node knew when the job was submitted.
    const bool quick = ask.depth > 0 && (ask.readFacts ? IsQuick(out.facts) : ask.quick);
    for (const FWideString& name : names) {
        if (token.IsCancelled())
            return;
        FUiTreeListing child;
        ChildURLAndLabel(ask.url, ask.depth, ask.rootParts, name, child.url, child.label);
        // Volumes, and folders outside remote or removable volumes, are looked at one by one.
        if (ask.depth == 0 || !quick) {
            child.facts = ReadFactsOfURL(child.url);
            child.factsRead = true;
            // The hidden test applies below the root only; a volume is listed even if it carries
            // the attribute.
            if (ask.depth > 0 && IsHidden(child.facts))
                continue;
        }
        out.children.push_back(std::move(child));
    }
    // Reached only by a loop that was not cancelled, so `listed` vouches for the full set of
    // children.
    out.listed = true;
    out.expandable = !out.children.empty();
    if (!withGrandChildren || quick)
        return;
    for (FUiTreeListing& child : out.children) {
        if (token.IsCancelled())
            return;
        if (!child.factsRead) {
            child.facts = ReadFactsOfURL(child.url);
            child.factsRead = true;
        }
        // Remote and removable children are not looked into ahead of time. For the others the
        // facts are known already, so the nested call is told to read none, and without
        // grandchildren it stops after one level.
        if (!IsQuick(child.facts))
            ListOnWorker(child, ListingAsk{child.url, ask.depth + 1, ask.rootParts, false, false}, false,
                         token);
    }
}

} // namespace

// What a re-read of listed folders finds, for the window's thread to merge into their nodes.
struct FUiTreeRereadName {
    FWideString name;
    // False for a volume the root already holds; its node keeps what it knows.
    bool factsRead = false;
    FUiTreeFacts facts;
};

// The shared record of one re-read. It is set up on the window's thread, filled by the worker, and
// read again on the window's thread once the job is done, so the two sides do not use it at the
// same time.
struct FUiTreeReread {
    using Name = FUiTreeRereadName;
    struct Folder {
        FWideString url;
        int depth = 0;
        // Below the root: the labels of the volumes it holds, which are not looked at again.
        std::vector<FWideString> known;
        // Left false by a folder that did not open; the merge then leaves that node's children as
        // they are, and does not take them for deleted.
        bool opened = false;
        std::vector<Name> names;
    };
    int rootParts = 1;
    std::vector<Folder> folders;
    std::map<FWideString, const Folder*> byURL;

    // To be called once the worker has finished. The map points into `folders`, so adding a folder
    // afterwards could leave the pointers dangling.
    void Index()
    {
        for (const Folder& folder : folders)
            byURL[folder.url] = &folder;
    }
    // The result belongs to this record and lives as long as it. Null means the folder was not
    // part of the re-read.
    const Folder* Find(const FWideString& url) const
    {
        const auto found = byURL.find(url);
        return found == byURL.end() ? nullptr : found->second;
    }
};

namespace
{

// Each name below a volume is opened for its hidden flag and kind, as a new node needs them;
// below the root only the volumes not known yet are looked at.
void ReadFolderToMerge(FUiTreeReread::Folder& folder, int rootParts)
{
    FIFolder* opened = OpenURLQuietly(folder.url);
    if (!opened)
        return;
    folder.opened = true;
    std::vector<FWideString> names;
    ListFolderNames(opened, names);
    // Has to be the order the listings use: priMergeChildren steps through these names and the
    // existing children side by side.
    std::stable_sort(names.begin(), names.end(), NameBefore);
    for (const FWideString& name : names) {
        FUiTreeReread::Name entry;
        entry.name = name;
        // Below the root each subfolder is opened through the parent that is already open. At the
        // root the names are turned into URLs first, and labels are compared, because labels are
        // what `known` holds.
        if (folder.depth > 0) {
            FIFolder* sub = OpenSubQuietly(opened, name);
            entry.facts = ReadFolderFacts(sub);
            entry.factsRead = true;
            if (sub)
                sub->Release();
        } else {
            FWideString url, label;
            ChildURLAndLabel(folder.url, folder.depth, rootParts, name, url, label);
            if (std::find(folder.known.begin(), folder.known.end(), label) == folder.known.end()) {
                entry.facts = ReadFactsOfURL(url);
                entry.factsRead = true;
            }
        }
        folder.names.push_back(std::move(entry));
    }
    opened->Release();
}

// On a storage worker: every folder of the re-read, until it is cancelled.
FWorkLanes::Work RereadWork(const std::shared_ptr<FUiTreeReread>& read)
{
    // The closure shares ownership of the record, so the record outlives the tree if the tree goes
    // while the job runs. Cancelling takes effect between folders.
    return [read](const FWorkToken& token) {
        for (FUiTreeReread::Folder& folder : read->folders) {
            if (token.IsCancelled())
                return;
            ReadFolderToMerge(folder, read->rootParts);
        }
    };
}

// Lanes of the tree besides those of its nodes, whose purposes are the nodes' addresses (a
// listing) and the next byte (its information).
constexpr uintptr_t kRefreshLane = 1;
// Separate from kRefreshLane, so that under kNewestWins a walk's re-read and a refresh do not
// displace each other.
constexpr uintptr_t kRereadLane = 2;

} // namespace

bool RegisterUiTree(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiTreeCreator>(factory, "DIRTREE");
}

// ---- Nodes ----

FUiTreeNode::FUiTreeNode(FUiTree* ownerTree, const FWideString& nodeURL, const FWideString& nodeLabel,
                         int nodeDepth)
    : owner(ownerTree), url(nodeURL), depth(nodeDepth), label(nodeLabel)
{
}

// Gives up awaited answers first, so a late one finds no entry for this address, then frees what
// the node owns, children included. It does not unlink the node from its siblings;
// priUnlinkAndDelete does that beforehand.
FUiTreeNode::~FUiTreeNode()
{
    if (owner)
        owner->priDropListing(this);
    Clear();
}

// Opened on first use and kept until Clear. The node owns it, so callers must not release it. A
// failure is not remembered: the next call tries again.
FIFolder* FUiTreeNode::GetFolder()
{
    if (!folder)
        folder = OpenURLQuietly(url);
    return folder;
}

// Opens the folder on the calling thread and can hold it up; priReadInfoLater is the form that
// does not.
void FUiTreeNode::ReadInfo()
{
    ApplyFolderFacts(this, ReadFolderFacts(GetFolder()));
}

// The icons are not released here, because they belong to the tree and are shared by its nodes.
void FUiTreeNode::Clear()
{
    if (folder) {
        folder->Release();
        folder = nullptr;
    }
    ReleaseUiPixmap(textPixmap);
    DeleteChildren(nullptr);
}

// Deletes the whole subtree and tells whether `watched` was in it, which lets the tree drop a
// selection that no longer exists. `listed` and `expandable` are left for the caller to set.
bool FUiTreeNode::DeleteChildren(const FUiTreeNode* watched)
{
    bool found = false;
    FUiTreeNode* child = firstChild;
    // The list is detached before the first delete, so the node does not point to children that
    // are already gone while their destructors run.
    firstChild = nullptr;
    while (child) {
        FUiTreeNode* following = child->next;
        // Once found, `watched` may already be gone with an earlier child.
        if (!found && watched && (child == watched || watched->IsBelow(child)))
            found = true;
        delete child;
        child = following;
    }
    return found;
}

// A node is not below itself; a caller that wants to include it compares for equality as well.
bool FUiTreeNode::IsBelow(const FUiTreeNode* ancestor) const
{
    for (const FUiTreeNode* up = parent; up; up = up->parent) {
        if (up == ancestor)
            return true;
    }
    return false;
}

// ---- The tree ----

FUiTree::FUiTree(const char* typeName) : FUiObject(typeName)
{
    // What the events pass is a pointer to a local of the sender, so a handler has to copy what it
    // wants to keep. SIZECHANGED passes three doubles (surface, window, offset), ON_DIRSELECTED a
    // URL that is empty when nothing is selected, and ON_COPY_FILE an FUiTreeCopyFile.
    m_pSizeChanged = AddEvent(FWideString("SIZECHANGED"));
    m_pOnDirSelected = AddEvent(FWideString("ON_DIRSELECTED"));
    m_pOnCopyFile = AddEvent(FWideString("ON_COPY_FILE"));
}

FUiTree::~FUiTree()
{
    // No listing answered late may reach a node or the tree that is gone.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    // Emptied before the nodes go, so that priDropListing, which each node's destructor calls,
    // finds nothing left to cancel.
    m_listings.clear();
    m_infoReads.clear();
    m_pSelected = nullptr;
    delete m_pRoot;
    delete m_pVBar;
    delete m_pHBar;
    // The icons go after the nodes, which only borrow them.
    for (FIUiPixmap** icon : {&m_pDiskIcon, &m_pRemovableIcon, &m_pCdRomIcon, &m_pFolderIcon,
                              &m_pOpenFolderIcon, &m_pIsOpenIcon, &m_pIsClosedIcon})
        ReleaseUiPixmap(*icon);
}

// Reads the keys, then loads the icons, builds the scroll bars, measures the font and makes the
// root, in that order. A false return can leave part of this done; the destructor copes with that,
// since the members are released one by one.
bool FUiTree::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!app || !tag)
        return false;
    m_pAppFont = UseWidgetAppFont(app, this, tag);
    m_font.Read(tag);
    FRequiredWidgetKeys keys(tag);
    keys.Layout(m_iMinHSize, m_iMinVSize, m_iHStretch, m_iVStretch);
    const FUiColor black{0, 0, 0, 255};
    m_selectedFontColor = keys.Color("SelectedFontColor", black);
    m_selectedBgColor = keys.Color("SelectedBgColor", black);
    m_disabledFontColor = keys.Color("DisabledFontColor", black);
    m_lowerLeftColor = keys.Color("LowerLeftColor", black);
    if (!keys.AllFound())
        return false;

    // The table pairs each key with the member it fills. All of these icons are required, which is
    // why drawing uses the folder and expander icons without testing for null.
    const std::pair<const char*, FIUiPixmap**> icons[] = {
        {"File_DiskIcon", &m_pDiskIcon},
        {"File_RemovableDiskIcon", &m_pRemovableIcon},
        {"File_CDRomIcon", &m_pCdRomIcon},
        {"File_FolderIcon", &m_pFolderIcon},
        {"File_OpenFolderIcon", &m_pOpenFolderIcon},
        {"File_IsClosedIcon", &m_pIsClosedIcon},
        {"File_IsOpenIcon", &m_pIsOpenIcon},
    };
    for (const auto& [key, holder] : icons) {
        bool loaded = false;
        *holder = LoadPixmapFromTag(tag, key, &loaded);
        if (!loaded)
            return false; // the destructor releases what was loaded
    }

    FPropList* vTag = tag->FindChild("VSCROLLBAR");
    FPropList* hTag = tag->FindChild("HSCROLLBAR");
    // The vertical bar is required and the horizontal one is optional, so code that uses m_pHBar
    // tests it first.
    m_pVBar = vTag ? CreateChildWidget(this, vTag) : nullptr;
    m_pHBar = hTag ? CreateChildWidget(this, hTag) : nullptr;
    if (!m_pVBar)
        return false;
    // Each bar reports under a message name of its own; that is how UiRelayMessage knows whether a
    // row or a pixel offset has arrived.
    m_pVBar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("VScroll"), this);
    if (m_pHBar)
        m_pHBar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("HScroll"), this);

    int lineHeight = 0;
    int averageWidth = 0;
    if (m_pAppFont)
        m_pAppFont->GetFontMetrics(nullptr, lineHeight, averageWidth);
    else
        MeasureUiText(m_font.face.GetBuffer(), m_font.size, m_font.bold, m_font.italic, m_font.underline,
                      &lineHeight, &averageWidth);
    // One square cell size serves icons, expanders and text rows, so it takes the largest of them.
    // With 16 by 16 icons, an average width of 7 and a line height of 19 the cell is 19. The 1
    // keeps it positive.
    m_iCell = std::max({m_pDiskIcon->GetWidth(), m_pFolderIcon->GetWidth(), m_pDiskIcon->GetHeight(),
                        m_pFolderIcon->GetHeight(), averageWidth, lineHeight, 1});
    m_iHMargin = 2;
    m_iVMargin = 0;
    // The sum is done in long long, so the extra 1 cannot overflow an int.
    SetWidgetLayout(m_hLayout, SaturatedSize(static_cast<long long>(m_iMinHSize) + 1), m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iMinVSize, m_iVStretch);

    // A script may root the tree at any folder; the volumes are the default.
    m_usRootURL = tag->GetString("_RootURL", FWideString("disk://"));
    return priCreateRoot();
}

bool FUiTree::ConnectRelays()
{
    // From here on each call stands to the left of the &&, so one failure does not keep the next
    // bar from being connected.
    bool all = FUiObject::ConnectRelays();
    if (m_pVBar)
        all = m_pVBar->ConnectRelays() && all;
    if (m_pHBar)
        all = m_pHBar->ConnectRelays() && all;
    return all;
}

// ---- Nodes and listing ----

void FUiTree::SetVolumeIcons(FUiTreeNode* node) const
{
    // Depends on the drive flags, so it is called again when they become known. Removable comes
    // before CD-ROM, and a remote volume gets the disk icon. The same picture serves both states.
    FIUiPixmap* icon = node->removable ? m_pRemovableIcon : (node->cdRom ? m_pCdRomIcon : m_pDiskIcon);
    node->icon = icon;
    node->selectedIcon = icon;
}

void FUiTree::SetFolderIcons(FUiTreeNode* node) const
{
    // The open folder marks the selected node, not an expanded one: priDrawRows picks selectedIcon
    // by the selection.
    node->icon = m_pFolderIcon;
    node->selectedIcon = m_pOpenFolderIcon;
}

// For listings made in place. A volume's information is read at once because its icon depends on
// it; a deeper node's is left unread. Only the parent link is set, so the caller still has to
// chain the node to its siblings.
FUiTreeNode* FUiTree::priNewChild(const FWideString& url, const FWideString& label, FUiTreeNode* parent)
{
    FUiTreeNode* child = new FUiTreeNode(this, url, label, parent->depth + 1);
    child->parent = parent;
    if (child->depth == 1) {
        child->ReadInfo();
        SetVolumeIcons(child);
    } else {
        SetFolderIcons(child);
    }
    return child;
}

bool FUiTree::priCreateRoot()
{
    // The root has depth 0 and an empty label, and gets no row of its own: GetVisibleNodes starts
    // with its children.
    m_pRoot = new FUiTreeNode(this, m_usRootURL, FWideString(), 0);
    // The volumes and their folders come on a later pass: a stalled one never holds the window.
    if (priListLater(m_pRoot)) {
        SetVolumeIcons(m_pRoot);
        return true;
    }
    // Without workers the same steps are done here that ListOnWorker does for a root: take the
    // storage's own URL, count its parts, read its information, then list two levels.
    if (FIFolder* folder = m_pRoot->GetFolder()) {
        const FWideString url = folder->GetURL();
        if (!url.IsEmpty())
            m_pRoot->url = url;
    }
    std::vector<FWideString> parts;
    SplitURL(m_pRoot->url, parts);
    m_iRootParts = std::max<int>(1, static_cast<int>(parts.size()));
    m_pRoot->ReadInfo();
    SetVolumeIcons(m_pRoot);
    priListChildren(m_pRoot);
    priListGrandChildren(m_pRoot);
    return true;
}

void FUiTree::priChildURLAndLabel(FUiTreeNode* node, const FWideString& name, FWideString& url,
                                  FWideString& label) const
{
    ChildURLAndLabel(node->url, node->depth, m_iRootParts, name, url, label);
}

// False means the folder did not open. True with no names means it opened but holds no folders, or
// could not be listed.
bool FUiTree::priReadNames(FUiTreeNode* node, std::vector<FWideString>& names)
{
    names.clear();
    FIFolder* folder = node->GetFolder();
    if (!folder)
        return false;
    ListFolderNames(folder, names);
    std::stable_sort(names.begin(), names.end(), NameBefore);
    return true;
}

void FUiTree::priDeleteChildren(FUiTreeNode* node)
{
    if (node->DeleteChildren(m_pSelected)) {
        // The selected node has been deleted by now. The pointer is cleared first because
        // priSelect would write through it; the call then tells listeners, with an empty URL, that
        // nothing is selected.
        m_pSelected = nullptr;
        priSelect(nullptr);
    }
}

void FUiTree::priUnlinkAndDelete(FUiTreeNode* node)
{
    // Worked out before the delete, since IsBelow follows parent links that will be gone
    // afterwards.
    const bool hadSelection = m_pSelected && (m_pSelected == node || m_pSelected->IsBelow(node));
    if (node->prev)
        node->prev->next = node->next;
    else if (node->parent)
        node->parent->firstChild = node->next;
    if (node->next)
        node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
    delete node;
    if (hadSelection) {
        m_pSelected = nullptr;
        priSelect(nullptr);
    }
}

// Puts an unlinked node in front of `before`, or last when that is null. Appending walks all the
// siblings, which is why the listing functions keep their own `last` pointer instead.
void FUiTree::priInsertBefore(FUiTreeNode* parent, FUiTreeNode* before, FUiTreeNode* child)
{
    child->parent = parent;
    if (!before) {
        FUiTreeNode* last = parent->firstChild;
        while (last && last->next)
            last = last->next;
        child->prev = last;
        child->next = nullptr;
        if (last)
            last->next = child;
        else
            parent->firstChild = child;
        return;
    }
    child->next = before;
    child->prev = before->prev;
    if (before->prev)
        before->prev->next = child;
    else
        parent->firstChild = child;
    before->prev = child;
}

// Lists on the calling thread and replaces the children there are. If the folder does not open,
// the node ends up unlisted and expandable, so it can be tried again.
void FUiTree::priListChildren(FUiTreeNode* node)
{
    // An answer still on its way would otherwise arrive later and replace the children made here.
    priDropListing(node);
    priDeleteChildren(node);
    node->listed = false;
    node->expandable = true;
    std::vector<FWideString> names;
    if (!priReadNames(node, names))
        return;
    if (node->depth > 0 && !node->infoRead)
        node->ReadInfo();
    const bool quick = node->depth > 0 && (node->remote || node->removable);
    bool any = false;
    FUiTreeNode* last = nullptr;
    for (const FWideString& name : names) {
        FWideString url, label;
        priChildURLAndLabel(node, name, url, label);
        FUiTreeNode* child;
        // Volumes, and folders on remote or removable drives, are taken without a hidden test. On
        // other drives each child's information is read first, and a hidden one is deleted before
        // it has been linked to anything.
        if (node->depth == 0 || quick) {
            child = priNewChild(url, label, node);
        } else {
            child = new FUiTreeNode(this, url, label, node->depth + 1);
            child->parent = node;
            SetFolderIcons(child);
            child->ReadInfo();
            if (child->hidden) {
                delete child;
                continue;
            }
        }
        // Appended after the last one made: long listings stay linear.
        child->parent = node;
        child->prev = last;
        (last ? last->next : node->firstChild) = child;
        last = child;
        any = true;
    }
    node->listed = true;
    node->expandable = any;
}

// False means there are no lanes and nothing was changed, so the caller lists in place. True means
// the old children are already gone and the new ones come through priListed; until then the node
// is unlisted.
bool FUiTree::priListLater(FUiTreeNode* node, bool withGrandChildren)
{
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return false;
    priDeleteChildren(node);
    node->listed = false;
    node->expandable = true;
    const ListingAsk ask{node->url,
                         node->depth,
                         m_iRootParts,
                         node->depth > 0 && !node->infoRead,
                         node->remote || node->removable,
                         node == m_pRoot};
    // Both closures share the listing: the worker fills it, and the answer reads it on the
    // window's thread.
    auto listing = std::make_shared<FUiTreeListing>();
    // Storing the newest ticket is what makes an earlier request for the same node stale: its
    // answer carries another number, and priListed ignores it.
    m_listings[node] = lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{this, reinterpret_cast<uintptr_t>(node)},
        FLanePolicy::kNewestWins,
        [listing, ask, withGrandChildren](const FWorkToken& token) {
            ListOnWorker(*listing, ask, withGrandChildren, token);
        },
        [this, node, listing](const FWorkOutcome& outcome) {
            priListed(node, outcome.ticket, outcome.IsDone() ? listing.get() : nullptr);
        });
    return true;
}

void FUiTree::priListed(FUiTreeNode* node, uint64_t ticket, const FUiTreeListing* listing)
{
    // The node is known alive only while the tree still waits for this very answer.
    const auto waiting = m_listings.find(node);
    if (waiting == m_listings.end() || waiting->second != ticket)
        return;
    // Erased before the answer is applied. Applying it may resume a walk that asks for this same
    // node again, as after "CreatedNewDir", and erasing later would throw away the new ticket.
    m_listings.erase(waiting);
    priTakeAnswer(node, listing != nullptr, [&] {
        priDeleteChildren(node);
        // Only a root's listing has rootParts above 0. The URL and the count are set before the
        // walk goes on, since priFindByURL works out its levels from the count.
        if (node == m_pRoot && listing->rootParts > 0) {
            m_pRoot->url = listing->url;
            m_iRootParts = listing->rootParts;
        }
        // Facts another job has already delivered are kept. A volume first made without facts gets
        // its proper icon here.
        if (listing->factsRead && !node->infoRead) {
            ApplyFolderFacts(node, listing->facts);
            if (node->depth == 1)
                SetVolumeIcons(node);
        }
        priFillListed(node, *listing);
        priUpdateAll();
        priInvalidate();
    });
}

// A walk waiting on the node goes on once the answer is applied, and ends when it was cut short.
void FUiTree::priTakeAnswer(const FUiTreeNode* node, bool whole, const std::function<void()>& apply)
{
    // Worked out before `apply` runs, since applying may change m_walk. A walk that awaits a
    // re-read of this node is resumed by the re-read's own answer instead.
    const bool walkWaits = m_walk.waitsOn == node && !m_walk.awaitsReread;
    if (!whole) {
        if (walkWaits)
            m_walk.waitsOn = nullptr;
        return;
    }
    apply();
    if (walkWaits)
        priWalk();
}

// Makes a node without asking the storage for anything. Null facts leave infoRead false; the
// caller links the node to its siblings.
FUiTreeNode* FUiTree::priNewWithFacts(const FWideString& url, const FWideString& label, FUiTreeNode* parent,
                                      const FUiTreeFacts* facts)
{
    FUiTreeNode* node = new FUiTreeNode(this, url, label, parent->depth + 1);
    node->parent = parent;
    // Without them (a volume gone and back meanwhile, say) its listing reads them.
    if (facts)
        ApplyFolderFacts(node, *facts);
    if (node->depth == 1)
        SetVolumeIcons(node);
    else
        SetFolderIcons(node);
    return node;
}

FUiTreeNode* FUiTree::priMakeListed(const FUiTreeListing& entry, FUiTreeNode* parent)
{
    FUiTreeNode* node =
        priNewWithFacts(entry.url, entry.label, parent, entry.factsRead ? &entry.facts : nullptr);
    priFillListed(node, entry);
    return node;
}

// Works down the listing together with priMakeListed, each calling the other. The node must have
// no children beforehand, because the first entry overwrites firstChild.
void FUiTree::priFillListed(FUiTreeNode* node, const FUiTreeListing& listing)
{
    FUiTreeNode* last = nullptr;
    for (const FUiTreeListing& entry : listing.children) {
        FUiTreeNode* child = priMakeListed(entry, node);
        child->prev = last;
        (last ? last->next : node->firstChild) = child;
        last = child;
    }
    node->listed = listing.listed;
    node->expandable = listing.expandable;
}

// Same contract as priListLater: false when there are no lanes and nothing was started.
bool FUiTree::priReadInfoLater(FUiTreeNode* node)
{
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return false;
    auto facts = std::make_shared<FUiTreeFacts>();
    const FWideString url = node->url;
    // The key is the node's address plus 1, so reading a node's information and listing it run in
    // separate lanes and do not replace each other.
    m_infoReads[node] = lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{this, reinterpret_cast<uintptr_t>(node) + 1},
        FLanePolicy::kNewestWins, [facts, url](const FWorkToken&) { *facts = ReadFactsOfURL(url); },
        [this, node, facts](const FWorkOutcome& outcome) {
            // The node is known alive only while the tree still waits for this very answer.
            const auto waiting = m_infoReads.find(node);
            if (waiting == m_infoReads.end() || waiting->second != outcome.ticket)
                return;
            m_infoReads.erase(waiting);
            priTakeAnswer(node, outcome.IsDone(), [&] {
                // A listing answered in the meantime may have brought the facts already; they are
                // then left as they are.
                if (!node->infoRead)
                    ApplyFolderFacts(node, *facts);
                priInvalidate();
            });
        });
    return true;
}

// Called when a node is closed, listed in place or destroyed. It makes the tree stop waiting for
// that node, whatever the job still does.
void FUiTree::priDropListing(const FUiTreeNode* node)
{
    // A walk whose level closes or goes ends there.
    if (m_walk.waitsOn == node)
        m_walk.waitsOn = nullptr;
    const auto reading = m_infoReads.find(node);
    if (reading != m_infoReads.end()) {
        // Erased before the cancel, so that an outcome delivered for the job finds no ticket and
        // does nothing.
        m_infoReads.erase(reading);
        if (FWorkLanes* lanes = PeekWorkLanes())
            lanes->Cancel(FWorkLanes::Key{this, reinterpret_cast<uintptr_t>(node) + 1});
    }
    const auto waiting = m_listings.find(node);
    if (waiting == m_listings.end())
        return;
    m_listings.erase(waiting);
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Cancel(FWorkLanes::Key{this, reinterpret_cast<uintptr_t>(node)});
}

// Lists one level ahead, so that a child with no folders inside loses its expander before the user
// tries it. Children already listed are kept, and remote and removable ones are passed over.
void FUiTree::priListGrandChildren(FUiTreeNode* node)
{
    if (node->depth > 0 && !node->infoRead)
        node->ReadInfo();
    if (node->depth > 0 && (node->remote || node->removable))
        return;
    for (FUiTreeNode* child = node->firstChild; child; child = child->next) {
        if (child->listed)
            continue;
        if (!child->infoRead)
            child->ReadInfo();
        if (!child->remote && !child->removable)
            priListChildren(child);
    }
}

void FUiTree::priListGrandChildrenLater(FUiTreeNode* node)
{
    if (!GetWorkLanes()) {
        priListGrandChildren(node);
        return;
    }
    if (node->depth > 0 && (node->remote || node->removable))
        return;
    // Each child gets a job of its own, so a slow one does not hold back its siblings' answers.
    for (FUiTreeNode* child = node->firstChild; child; child = child->next) {
        // A child whose kind is not known yet has it read on the worker too.
        if (!child->listed && !IsListing(child) && !(child->infoRead && (child->remote || child->removable)))
            priListLater(child, false);
    }
}

// Copies what the worker needs out of the nodes. With `withListed` it goes down through the
// children that are listed and not awaiting a listing; without it, it adds just this one folder.
void FUiTree::priAddToReread(FUiTreeNode* node, FUiTreeReread& read, bool withListed) const
{
    FUiTreeReread::Folder folder;
    folder.url = node->url;
    folder.depth = node->depth;
    if (node->depth == 0)
        for (FUiTreeNode* child = node->firstChild; child; child = child->next)
            folder.known.push_back(child->label);
    read.folders.push_back(std::move(folder));
    if (!withListed)
        return;
    for (FUiTreeNode* child = node->firstChild; child; child = child->next)
        if (child->listed && !IsListing(child))
            priAddToReread(child, read, true);
}

// Brings a node's children in line with the names on storage and keeps the nodes whose label is
// still there. With children A, C, D and names A, B, D: A stays, B is not found further on and
// goes in before C, then D is found ahead, so C is deleted and D stays. Without `read` the folder
// is read here, on the calling thread.
void FUiTree::priMergeChildren(FUiTreeNode* node, bool skip, const FUiTreeReread* read)
{
    FUiTreeReread::Folder here;
    const FUiTreeReread::Folder* folder = nullptr;
    if (read) {
        // A node listed since the re-read began is as fresh as it.
        folder = read->Find(node->url);
    } else {
        FUiTreeReread one;
        priAddToReread(node, one, false);
        here = std::move(one.folders.front());
        ReadFolderToMerge(here, m_iRootParts);
        folder = &here;
    }
    if (!folder || !folder->opened)
        return;
    // No names can also mean that the listing failed. A node that had children therefore counts as
    // unlisted again, with its expander kept.
    if (folder->names.empty()) {
        const bool had = node->firstChild != nullptr;
        priDeleteChildren(node);
        if (had)
            node->listed = false;
        node->expandable = true;
        return;
    }
    // New children are listed on workers when there are any.
    auto listNew = [this](FUiTreeNode* child) {
        if (!priListLater(child, false))
            priListChildren(child);
    };
    FUiTreeNode* current = node->firstChild;
    // A hidden name is passed over without moving `current`. A node that already stands for it is
    // then removed like one that is gone, either when a later name matches beyond it or after the
    // loop.
    for (const FUiTreeReread::Name& entry : folder->names) {
        FWideString url, label;
        priChildURLAndLabel(node, entry.name, url, label);
        // A name that cannot be opened counts as not hidden.
        if (node != m_pRoot && IsHidden(entry.facts))
            continue;
        // Past the last existing child, the remaining names are appended. With `skip`, a new
        // remote or removable volume is added but not listed.
        if (!current) {
            FUiTreeNode* child = priNewWithFacts(url, label, node, entry.factsRead ? &entry.facts : nullptr);
            priInsertBefore(node, nullptr, child);
            if (!((child->remote || child->removable) && skip))
                listNew(child);
            continue;
        }
        if (current->label == label) {
            if (current->listed)
                priMergeChildren(current, false, read);
            current = current->next;
            continue;
        }
        // Both sides are sorted alike, so a match further on means that the nodes in between have
        // no name left and can go.
        FUiTreeNode* match = current->next;
        while (match && !(match->label == label))
            match = match->next;
        if (match) {
            while (current != match) {
                FUiTreeNode* gone = current;
                current = current->next;
                priUnlinkAndDelete(gone);
            }
            if (match->listed)
                priMergeChildren(match, false, read);
            current = match->next;
        } else {
            FUiTreeNode* child = priNewWithFacts(url, label, node, entry.factsRead ? &entry.facts : nullptr);
            priInsertBefore(node, current, child);
            listNew(child);
        }
    }
    // What remains after the last name is no longer on the storage.
    while (current) {
        FUiTreeNode* gone = current;
        current = current->next;
        priUnlinkAndDelete(gone);
    }
    node->listed = true;
    // A folder that had none inside shows the ones made since, behind its expander.
    node->expandable = node->firstChild != nullptr;
}

// Chooses the row that should stay put while a merge changes the rows around it: the selected one
// if it is in view, otherwise the first one in view. It is remembered by URL because the node may
// be deleted.
FUiTreeAnchor FUiTree::priAnchor() const
{
    const std::vector<FUiTreeNode*> rows = GetVisibleNodes();
    const int first = m_iFirstVisibleRow;
    // With no rows this gives -1, neither test below holds, and the anchor comes back with an
    // empty URL, which priKeepAnchor ignores.
    const int last = std::min<int>(static_cast<int>(rows.size()), first + priVisibleRows()) - 1;
    for (int i = first; i <= last; ++i)
        if (rows[i] == m_pSelected)
            return FUiTreeAnchor{rows[i]->url, i - first};
    if (first >= 0 && first <= last)
        return FUiTreeAnchor{rows[first]->url, 0};
    return {};
}

// Puts the anchored row back at its distance from the top: a row that stood 3 below the top and is
// now number 15 makes 12 the first visible row. If the row is gone, the scroll position stays as
// it is.
void FUiTree::priKeepAnchor(const FUiTreeAnchor& anchor)
{
    if (anchor.url.IsEmpty())
        return;
    const std::vector<FUiTreeNode*> rows = GetVisibleNodes();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (rows[i]->url == anchor.url) {
            m_iFirstVisibleRow = std::max(0, i - anchor.offset);
            priUpdateVScroll();
            return;
        }
    }
}

void FUiTree::priRefreshAll(bool skip)
{
    // The root's listing on its way is as fresh as a re-read.
    if (IsListing(m_pRoot))
        return;
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes) {
        const FUiTreeAnchor anchor = priAnchor();
        priMergeAll(skip, nullptr);
        // The rows have to be counted before priKeepAnchor, which clamps the scroll position
        // against m_iRowCount.
        m_iRowCount = priCountRows();
        priKeepAnchor(anchor);
        return;
    }
    // One job reads every listed folder again; the merge keeps the nodes that stay.
    auto read = std::make_shared<FUiTreeReread>();
    read->rootParts = m_iRootParts;
    priAddToReread(m_pRoot, *read, true);
    // The call above covers the root and what is listed below it. Volumes not yet listed are added
    // here so that the merge can fill them too, except, with `skip`, remote and removable ones.
    for (FUiTreeNode* volume = m_pRoot->firstChild; volume; volume = volume->next)
        if (!volume->listed && !IsListing(volume) && !(skip && (volume->remote || volume->removable)))
            priAddToReread(volume, *read, false);
    m_uRefreshTicket =
        lanes->Submit(FWorkKind::kStorage, FWorkLanes::Key{this, kRefreshLane}, FLanePolicy::kNewestWins,
                      RereadWork(read), [this, read, skip](const FWorkOutcome& outcome) {
                          // An answer to an earlier refresh, or one that was cut short, leaves the
                          // tree as it is.
                          if (outcome.ticket != m_uRefreshTicket || !outcome.IsDone())
                              return;
                          m_uRefreshTicket = 0;
                          read->Index();
                          // Taken just before the merge and not when the job was submitted, so
                          // scrolling done in the meantime is respected.
                          const FUiTreeAnchor anchor = priAnchor();
                          priMergeAll(skip, read.get());
                          priUpdateAll();
                          priKeepAnchor(anchor);
                          priInvalidate();
                      });
}

// The root's merge goes down only into volumes that are listed already; the loop reaches the
// others as well.
void FUiTree::priMergeAll(bool skip, const FUiTreeReread* read)
{
    priMergeChildren(m_pRoot, skip, read);
    for (FUiTreeNode* volume = m_pRoot->firstChild; volume; volume = volume->next) {
        if (!volume->infoRead && !read)
            volume->ReadInfo();
        if (!skip || (!volume->remote && !volume->removable))
            priMergeChildren(volume, skip, read);
    }
}

// Goes down from the root, one URL part per level, and lists levels not read yet. With a walk it
// may return null because it has to wait, so the caller checks waitsOn before taking null for "not
// there". Without a walk it reads in place and does not wait.
FUiTreeNode* FUiTree::priFindByURL(const FWideString& url, FUiTreeWalk* walk, bool readInfo)
{
    // Until the volumes come, the root's own URL is not known either.
    if (walk && IsListing(m_pRoot)) {
        walk->waitsOn = m_pRoot;
        return nullptr;
    }
    std::vector<FWideString> parts;
    if (!SplitURL(url, parts))
        return nullptr;
    const int count = static_cast<int>(parts.size());
    // The index of the first part below the root. With a root of one part, the volume is part 1; a
    // URL with no part beyond the root finds nothing.
    int level = m_iRootParts;
    if (count < level + 1)
        return nullptr;
    // After a new folder was made, the level above its parent is listed again. This replaces the
    // parent by a fresh, unlisted node, which the walk then lists with the new folder in it. For
    // root, volume, new folder that level is the root; with one more folder in between, it is the
    // volume, handled in the loop. The flag is cleared so it happens once.
    if (walk && walk->relist && count == level + 2) {
        walk->relist = false;
        if (priListLevel(m_pRoot, walk, true))
            return nullptr;
    }
    FUiTreeNode* candidates = m_pRoot->firstChild;
    FWideString wanted;
    // Labels are unescaped, so the part has to be unescaped before they are compared.
    UnescapeURLChars(parts[level], wanted);
    for (;;) {
        FUiTreeNode* match = candidates;
        while (match && !EqualsNoCase(match->label, wanted))
            match = match->next;
        if (!match)
            return nullptr;
        if (level == count - 1) {
            // Whether it is hidden: a walk that may wait has it read on a worker.
            if (!match->infoRead) {
                // A read already on its way is awaited and not submitted again.
                if (walk && (m_infoReads.count(match) != 0 || priReadInfoLater(match))) {
                    walk->waitsOn = match;
                    return nullptr;
                }
                if (readInfo)
                    match->ReadInfo();
            }
            // A hidden folder is reported as not found, in keeping with the listings that leave it
            // out.
            return match->hidden ? nullptr : match;
        }
        UnescapeURLChars(parts[level + 1], wanted);
        bool again = false;
        if (walk && walk->relist && count == level + 3) {
            walk->relist = false;
            again = true;
        }
        if ((again || !match->listed) && priListLevel(match, walk, again))
            return nullptr;
        ++level;
        candidates = match->firstChild;
    }
}

// True means the walk has to stop and wait for this node; false means the children have been read
// in place and the search can go on.
bool FUiTree::priListLevel(FUiTreeNode* node, FUiTreeWalk* walk, bool again)
{
    // A listing already on its way is awaited, unless it may have begun before a new folder.
    if (walk && ((!again && IsListing(node)) || priListLater(node, false))) {
        walk->waitsOn = node;
        return true;
    }
    priListChildren(node);
    return false;
}

// Starts from the root each time it is resumed and keeps no node from the last attempt, since
// nodes may have been replaced while it waited.
void FUiTree::priWalk()
{
    m_walk.waitsOn = nullptr;
    FUiTreeNode* node = priFindByURL(m_walk.url, &m_walk);
    if (m_walk.waitsOn)
        return; // goes on when that level's listing comes
    // Copied, because the calls below can fire ON_DIRSELECTED, and a handler that sends another
    // message would replace m_walk.
    const FWideString url = m_walk.url;
    const bool show = m_walk.show;
    // Only "ShowDir" goes this far, and only once: the flag keeps a folder that still is not there
    // from being read over and over.
    if (!node && show && !m_walk.reread) {
        m_walk.reread = true;
        if (priRereadLater(url))
            return; // goes on when the nearest folder has been read again
        node = priFindFresh(url);
    }
    if (node) {
        if (!node->infoRead)
            node->ReadInfo();
        // The ancestors are opened first, because scrolling finds only nodes that have a row.
        priExpandAncestors(node);
        priSelect(node);
        priScrollToSelected(false);
    } else if (show) {
        priShowNearest(url);
    }
}

// m_pSelected must be null or alive on entry, since its flag is written. Null as the argument
// clears the selection and tells listeners with an empty URL.
void FUiTree::priSelect(FUiTreeNode* node)
{
    if (m_pSelected)
        m_pSelected->selected = false;
    m_pSelected = node;
    if (node)
        node->selected = true;
    ReLayoutWidgetWindow(m_pWindow, 0, 0);
    FWideString url = node ? node->url : FWideString();
    m_pOnDirSelected->Fire(&url);
    priInvalidate();
}

// Unlike priSelect(nullptr), this fires no event.
void FUiTree::priDeselect()
{
    if (!m_pSelected)
        return;
    m_pSelected->selected = false;
    m_pSelected = nullptr;
    priInvalidate();
}

// The nearest folder above `url` that the tree lists; null when none is.
FUiTreeNode* FUiTree::priNearestListed(const FWideString& url)
{
    std::vector<FWideString> parts;
    if (!SplitURL(url, parts))
        return nullptr;
    // Cuts one part off the end at a time, down to the volume. With a root of one part, a URL of
    // four parts is tried with three and then with two.
    while (static_cast<int>(parts.size()) > m_iRootParts + 1) {
        parts.pop_back();
        FWideString up;
        if (!JoinURL(parts, up, true))
            return nullptr;
        // Unread, a folder counts as not hidden rather than be read here.
        if (FUiTreeNode* node = priFindByURL(up, nullptr, !GetWorkLanes()))
            return node;
    }
    return nullptr;
}

// False sends the caller to priFindFresh, which does the same in place. Otherwise the nearest
// folder and the listed ones below it are read again, and the answer resumes the walk.
bool FUiTree::priRereadLater(const FWideString& url)
{
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return false;
    FUiTreeNode* nearest = priNearestListed(url);
    if (!nearest || !nearest->listed)
        return false;
    auto read = std::make_shared<FUiTreeReread>();
    read->rootParts = m_iRootParts;
    priAddToReread(nearest, *read, true);
    m_walk.waitsOn = nearest;
    // Tells this wait from one for the same node's listing, so that priTakeAnswer leaves the walk
    // alone.
    m_walk.awaitsReread = true;
    m_uRereadTicket =
        lanes->Submit(FWorkKind::kStorage, FWorkLanes::Key{this, kRereadLane}, FLanePolicy::kNewestWins,
                      RereadWork(read), [this, read](const FWorkOutcome& outcome) {
                          // The folder is known alive only while the walk still waits for it.
                          if (outcome.ticket != m_uRereadTicket || !m_walk.waitsOn || !m_walk.awaitsReread)
                              return;
                          m_walk.awaitsReread = false;
                          if (outcome.IsDone()) {
                              read->Index();
                              priMergeChildren(m_walk.waitsOn, true, read.get());
                              priUpdateAll();
                          }
                          // Resumed even when the job was cut short. `reread` is already set, so
                          // the walk does not ask again and falls back to the nearest folder if
                          // need be.
                          priWalk();
                      });
    return true;
}

FUiTreeNode* FUiTree::priFindFresh(const FWideString& url)
{
    // Made since its parent was listed: the nearest listing on the way is read again.
    FUiTreeNode* nearest = priNearestListed(url);
    if (!nearest || !nearest->listed)
        return nullptr;
    priMergeChildren(nearest, true);
    priUpdateAll();
    return priFindByURL(url);
}

// A folder the tree does not hold (not made yet, hidden, on another storage) leaves nothing
// highlighted; the nearest folder above it comes into view at the top, open, to choose or
// make it in.
void FUiTree::priShowNearest(const FWideString& url)
{
    priDeselect();
    FUiTreeNode* nearest = priNearestListed(url);
    if (!nearest)
        return;
    if (!nearest->expanded && nearest->depth >= 1) {
        nearest->expanded = true;
        if (!nearest->listed && !priListLater(nearest))
            priListChildren(nearest);
        // Still unlisted if a worker has just been asked; that job brings the grandchildren
        // itself.
        if (nearest->listed)
            priListGrandChildrenLater(nearest);
    }
    priExpandAncestors(nearest);
    priScrollTo(nearest, true, true);
}

// ---- Messages ----

bool FUiTree::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Set Language") {
        if (!data)
            return false;
        // Rendered labels are thrown away for all nodes, open or not; priDrawRows renders each
        // again when its row is next drawn.
        std::vector<FUiTreeNode*> stack{m_pRoot};
        while (!stack.empty()) {
            FUiTreeNode* node = stack.back();
            stack.pop_back();
            if (!node)
                continue;
            ReleaseUiPixmap(node->textPixmap);
            for (FUiTreeNode* child = node->firstChild; child; child = child->next)
                stack.push_back(child);
        }
        if (m_pAppFont && m_pApp) {
            FWideString language;
            m_pApp->AddLanguageListener(nullptr, language);
            m_pAppFont->SelectLanguage(language);
        }
        priInvalidate();
        return true;
    }
    if (message == "Post Creation Initialization") {
        if (m_pVBar)
            m_pVBar->UiRelayMessage(message, data);
        if (m_pHBar)
            m_pHBar->UiRelayMessage(message, data);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        return true;
    }
    // `data` points to an int: a row number from the vertical bar, pixels from the horizontal one.
    // The bars are not updated from here, as the position came from them.
    if (message == "VScroll" || message == "HScroll") {
        if (!data)
            return false;
        (message == "VScroll" ? m_iFirstVisibleRow : m_iHOffset) = *static_cast<const int*>(data);
        priInvalidate();
        return true;
    }
    if (message == "GetSelectedDir") {
        FWideString url = m_pSelected ? m_pSelected->url : FWideString();
        m_pOnDirSelected->Fire(&url);
        return true;
    }
    if (message == "Refresh") {
        priRefreshAll(true);
        priUpdateAll();
        priInvalidate();
        return true;
    }
    if (message == "Deselect") {
        // Otherwise a walk still waiting would select its folder after all.
        m_walk.waitsOn = nullptr;
        priDeselect();
        return true;
    }
    // `data` points to the URL. "SelectDir" selects the folder if it is found, "CreatedNewDir"
    // first lists the level above its parent again, and "ShowDir" falls back to showing the
    // nearest folder above.
    if (message == "SelectDir" || message == "CreatedNewDir" || message == "ShowDir") {
        if (!data)
            return false;
        // A newer walk takes the place of one still waiting.
        m_walk = FUiTreeWalk{*static_cast<const FWideString*>(data), message == "ShowDir",
                             message == "CreatedNewDir", nullptr};
        priWalk();
        return true;
    }
    return FUiObject::UiRelayMessage(message, data);
}

// ---- Geometry ----

FRect FUiTree::priTextArea() const
{
    const int vw = m_pVBar ? m_pVBar->GetLayoutObject(true)->GetMinSize() : 0;
    const int hh = m_pHBar ? m_pHBar->GetLayoutObject(false)->GetMinSize() : 0;
    return FRect(m_rect.left, m_rect.top, m_rect.right - vw, m_rect.bottom - hh);
}

// Counts whole rows only: a height of 200 with a bar of 16 and a pitch of 20 leaves 183, so 9
// rows. The pitch is at least 1 to avoid a division by zero.
int FUiTree::priVisibleRows() const
{
    const int pitch = std::max(1, m_iCell + 2 * m_iVMargin);
    int height = m_rect.Height();
    if (m_pHBar)
        height -= m_pHBar->GetRect().Height() + 1;
    return std::max(0, height / pitch);
}

// Returns the nodes in the order of their rows. The vector is a snapshot: it does not follow later
// changes, and its pointers dangle if nodes are deleted.
std::vector<FUiTreeNode*> FUiTree::GetVisibleNodes() const
{
    std::vector<FUiTreeNode*> nodes;
    if (!m_pRoot)
        return nodes;
    std::vector<FUiTreeNode*> stack;
    for (FUiTreeNode* child = m_pRoot->firstChild; child; child = child->next)
        stack.push_back(child);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        FUiTreeNode* node = stack.back();
        stack.pop_back();
        nodes.push_back(node);
        if (node->expanded) {
            std::vector<FUiTreeNode*> children;
            for (FUiTreeNode* child = node->firstChild; child; child = child->next)
                children.push_back(child);
            // Pushed in reverse, so the first child comes off the stack next and its whole subtree
            // comes before its next sibling.
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
    }
    return nodes;
}

int FUiTree::priCountRows() const
{
    return static_cast<int>(GetVisibleNodes().size());
}

// Goes by the text edges the last drawing left in the nodes, so a label drawn for the first time
// counts from the next update on.
int FUiTree::priContentWidth() const
{
    int width = 0;
    for (const FUiTreeNode* node : GetVisibleNodes())
        width = std::max(width, node->textRight);
    return width;
}

void FUiTree::priSendScroll(FIUiObject* bar, double surface, double window, double offset)
{
    double values[3] = {surface, window, offset};
    m_pSizeChanged->Fire(values);
    if (bar)
        bar->UiRelayMessage(FWideString("Set"), values);
}

// Relies on m_iRowCount being up to date. With 50 rows and 9 visible, the first row is held
// between 0 and 41.
void FUiTree::priUpdateVScroll()
{
    const int visible = priVisibleRows();
    const int total = m_iRowCount;
    if (total > visible) {
        m_iFirstVisibleRow = std::clamp(m_iFirstVisibleRow, 0, total - visible);
        priSendScroll(m_pVBar, total, visible, m_iFirstVisibleRow);
    } else {
        m_iFirstVisibleRow = 0;
        // Surface and window are equal, so there is nothing to scroll.
        priSendScroll(m_pVBar, 10, 10, 0);
    }
}

void FUiTree::priUpdateHScroll()
{
    if (!m_pHBar)
        return;
    const int vw = m_pVBar ? m_pVBar->GetLayoutObject(true)->GetMinSize() : 0;
    const int visible = m_rect.Width() - vw;
    if (m_iContentWidth > visible) {
        m_iHOffset = std::clamp(m_iHOffset, 0, m_iContentWidth - visible);
        priSendScroll(m_pHBar, m_iContentWidth, visible, m_iHOffset);
    } else {
        m_iHOffset = 0;
        priSendScroll(m_pHBar, 10, 10, 0);
    }
}

// Each count comes before the update that clamps against it.
void FUiTree::priUpdateAll()
{
    m_iRowCount = priCountRows();
    priUpdateVScroll();
    m_iContentWidth = priContentWidth();
    priUpdateHScroll();
}

bool FUiTree::SetRect(int x, int y, int width, int height)
{
    m_rect = FRect(x, y, x + width, y + height);
    const int vw = m_pVBar ? m_pVBar->GetLayoutObject(true)->GetMinSize() : 0;
    const int hh = m_pHBar ? m_pHBar->GetLayoutObject(false)->GetMinSize() : 0;
    // The bars stop short of each other in the corner. In a tree of 200 by 100 with bars of 16,
    // the vertical one is 84 high and the horizontal one 184 wide; Display fills the square that
    // is left.
    if (m_pVBar)
        m_pVBar->SetRect(m_rect.right - vw, m_rect.top, vw, (m_rect.bottom - hh) - m_rect.top);
    m_iRowCount = priCountRows();
    priUpdateVScroll();
    if (m_pHBar) {
        m_pHBar->SetRect(m_rect.left, m_rect.bottom - hh, (m_rect.right - vw) - m_rect.left, hh);
        priUpdateHScroll();
    }
    return true;
}

// ---- Drawing ----

void FUiTree::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!target || !m_pRoot ||
        IsWidgetRectEmpty(IntersectWidgetRects(OffsetWidgetRect(m_rect, xOffset, yOffset), clip)))
        return;
    if (m_pVBar)
        m_pVBar->Display(target, xOffset, yOffset, clip);
    if (m_pHBar) {
        m_pHBar->Display(target, xOffset, yOffset, clip);
        const int vw = m_pVBar ? m_pVBar->GetLayoutObject(true)->GetMinSize() : 0;
        const int hh = m_pHBar->GetLayoutObject(false)->GetMinSize();
        const FRect corner(m_rect.right - vw + 1, m_rect.bottom - hh + 1, m_rect.right, m_rect.bottom);
        FillWidgetRect(target, OffsetWidgetRect(corner, xOffset, yOffset), clip, m_lowerLeftColor);
    }
    const FRect area = priTextArea();
    // Rows are clipped to the text area, so that long labels do not paint over the bars.
    const FRect rowClip = IntersectWidgetRects(
        FRect(xOffset + area.left, yOffset + area.top, xOffset + area.right, yOffset + area.bottom), clip);
    m_iRowCount = 0;
    // Starts above the area by the rows scrolled past: with a first row of 3 and a pitch of 20
    // that is 60 pixels, which puts row 3 at the top.
    int y = yOffset + m_rect.top - m_iFirstVisibleRow * (m_iCell + 2 * m_iVMargin);
    priDrawRows(m_pRoot->firstChild, xOffset + m_rect.left - m_iHOffset, y, target, rowClip);
}

// Besides painting, this records in each node the rectangles that mouse and drop handling test
// against, so those answer for the layout last drawn. `y` is passed by reference: after a subtree
// it stands at the next free row.
void FUiTree::priDrawRows(FUiTreeNode* first, int x, int& y, FIUiPixmap* target, const FRect& clip)
{
    const int c = m_iCell;
    const int hm = m_iHMargin;
    const int vm = m_iVMargin;
    const int indent = c + 2 * hm;
    const FRect area = priTextArea();
    // Walk siblings iteratively and descend by recursion only as deep as the
    // folders go, which the listing bounds to what the storage holds.
    for (FUiTreeNode* node = first; node; node = node->next) {
        ++m_iRowCount;
        // Rows far outside the clip keep their rectangles but are not painted.
        const bool onScreen = y + c > clip.top && y < clip.bottom;
        if (node->selected && onScreen)
            FillWidgetRect(target, FRect(area.left, y, area.right, y + c), clip, m_selectedBgColor);
        if (node->expandable) {
            FIUiPixmap* expander = node->expanded ? m_pIsOpenIcon : m_pIsClosedIcon;
            const int w = expander->GetWidth();
            const int h = expander->GetHeight();
            // Centres the picture in its cell: 9 pixels wide in a cell of 20 gives an inset of 5.
            const int ex = x + hm + ((c - w) >> 1);
            const int ey = y + ((c - h) >> 1) + vm;
            node->expanderRect = FRect(ex, ey, ex + w, ey + h);
            if (onScreen)
                DrawAt(expander, target, ex, ey, clip);
        } else {
            node->expanderRect = FRect();
        }
        const int x1 = x + indent;
        FIUiPixmap* icon = node->icon ? node->icon : m_pFolderIcon;
        const int w = icon->GetWidth();
        const int h = icon->GetHeight();
        const int ix = x1 + hm + ((c - w) >> 1);
        const int iy = y + ((c - h) >> 1) + vm;
        node->iconRect = FRect(ix, iy, x1 + indent + 1, iy + h);
        if (onScreen)
            DrawAt(node->selected && node->selectedIcon ? node->selectedIcon : icon, target, ix, iy, clip);

        const int x2 = x1 + indent + hm;
        if (!node->textPixmap) {
            if (node->label.IsEmpty())
                node->label = kNoName;
            node->textPixmap = m_pAppFont ? m_pAppFont->RenderText(nullptr, node->label, false)
                                          : RenderInlineFontText(m_font, node->label, nullptr);
        }
        if (node->textPixmap) {
            // The colour is put on the label at each draw, so one rendered pixmap serves the
            // selected and the unselected state.
            FUiColor colour = m_font.colour;
            if (node->selected)
                colour = m_selectedFontColor;
            else if (m_pAppFont)
                m_pAppFont->GetColor(colour);
            if (onScreen)
                if (auto* generic = dynamic_cast<FIGenericUiPixmap*>(node->textPixmap))
                    generic->SetRGB(colour.red, colour.green, colour.blue);
            const int tw = node->textPixmap->GetWidth();
            const int th = node->textPixmap->GetHeight();
            const int ty = y + ((c - th) >> 1) + vm;
            // The scroll offset is added back, so the value does not change with scrolling: x2 at
            // 100 unscrolled, or at 70 when scrolled by 30, both give 90 for an area that starts
            // at 10.
            node->textLeft = m_iHOffset + x2 - area.left;
            node->textRight = node->textLeft + tw - 1;
            // Runs on to the right past the text itself, so a double click beside a short label
            // counts too.
            node->textRect = FRect(x2, ty, area.right + (x2 - area.left), ty + th);
            if (onScreen)
                DrawAt(node->textPixmap, target, x2, ty, clip);
        }
        y += c + 2 * vm;
        if (node->expanded && node->firstChild)
            priDrawRows(node->firstChild, x + indent, y, target, clip);
    }
}

// ---- Input ----

void FUiTree::priInvalidate()
{
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

// Opening a node always reads it anew, so the children it had, and what was open among them, are
// replaced.
void FUiTree::priToggle(FUiTreeNode* node)
{
    node->expanded = !node->expanded;
    if (!node->expanded) {
        // Closed before its children came: they are read again when it opens.
        priDropListing(node);
        // The selected row is about to disappear, so the node being closed takes the selection
        // over and listeners are told.
        if (m_pSelected && m_pSelected->IsBelow(node)) {
            m_pSelected->selected = false;
            m_pSelected = node;
            node->selected = true;
            FWideString url = node->url;
            m_pOnDirSelected->Fire(&url);
        }
    } else if (priListLater(node)) {
        // The rows change when the children come.
        priInvalidate();
        return;
    } else {
        priListChildren(node);
        priListGrandChildren(node);
    }
    priUpdateAll();
    priInvalidate();
}

void FUiTree::priExpandAncestors(FUiTreeNode* node)
{
    // Stops below the root, which has no row to open.
    for (FUiTreeNode* up = node->parent; up && up->depth >= 1; up = up->parent)
        up->expanded = true;
    priUpdateAll();
    priInvalidate();
}

int FUiTree::priRowOf(const FUiTreeNode* node) const
{
    // The result is -1 for null and also for a node under a closed ancestor, which has no row.
    if (!node)
        return -1;
    const std::vector<FUiTreeNode*> nodes = GetVisibleNodes();
    const auto found = std::find(nodes.begin(), nodes.end(), node);
    return found == nodes.end() ? -1 : static_cast<int>(found - nodes.begin());
}

void FUiTree::priScrollToSelected(bool topAligned)
{
    priScrollTo(m_pSelected, topAligned);
}

// Bottom alignment makes the row the last one visible: row 30 with 9 visible gives 22 as the first
// row. Unless evenIfShown is set, a row already in view does not move the list vertically.
void FUiTree::priScrollTo(const FUiTreeNode* node, bool topAligned, bool evenIfShown)
{
    const int index = priRowOf(node);
    if (index < 0)
        return;
    const int visible = priVisibleRows();
    if (evenIfShown || index < m_iFirstVisibleRow || index > m_iFirstVisibleRow + visible - 1)
        m_iFirstVisibleRow = topAligned ? index : index - visible + 1;
    m_iContentWidth = priContentWidth();
    priUpdateVScroll();
    if (m_pHBar) {
        // Leaves room for the expander and icon in front of the text. A first-level row with a
        // cell of 20 and a margin of 2 has its text at 50 and gets an offset of 2;
        // priUpdateHScroll then clamps it.
        m_iHOffset = node->textLeft - 4 * m_iHMargin - 2 * m_iCell;
        m_iContentWidth = priContentWidth();
        priUpdateHScroll();
    }
    priInvalidate();
}

int FUiTree::GetNextTickMs()
{
    // The tree has no timer of its own: the sooner of the two bars decides, and a missing bar
    // counts as having nothing due.
    return std::min(m_pVBar ? m_pVBar->GetNextTickMs() : kNoTickDue,
                    m_pHBar ? m_pHBar->GetNextTickMs() : kNoTickDue);
}

void FUiTree::Tick(int elapsedMs)
{
    if (m_pVBar)
        m_pVBar->Tick(elapsedMs);
    if (m_pHBar)
        m_pHBar->Tick(elapsedMs);
}

FIUiObject* FUiTree::HitTest(int x, int y)
{
    if (!WidgetRectContains(m_rect, x, y))
        return nullptr;
    // The bars lie inside the tree's own rectangle, so they have to be asked before the tree
    // claims the point.
    if (m_pVBar)
        if (FIUiObject* hit = m_pVBar->HitTest(x, y))
            return hit;
    if (m_pHBar)
        if (FIUiObject* hit = m_pHBar->HitTest(x, y))
            return hit;
    return this;
}

void FUiTree::MouseWheel(int x, int y, int flag, int notches)
{
    if (m_pVBar)
        m_pVBar->MouseWheel(x, y, flag, notches);
}

bool FUiTree::MouseDown(int x, int y, bool, bool)
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, true);
    for (FUiTreeNode* node : GetVisibleNodes()) {
        // The expander is tested before the row, because the row test looks at the height alone
        // and would take the click as a selection. After a toggle the loop must not go on, since
        // the nodes behind the list's pointers may have been deleted.
        if (node->expandable && WidgetRectContains(node->expanderRect, x, y)) {
            priToggle(node);
            return true;
        }
        if (y >= node->iconRect.top && y <= node->iconRect.bottom - 1) {
            // Selecting an unread folder reads it as well, so that the keys, which look at
            // firstChild, have children to work with.
            if (!node->listed && !IsListing(node) && !priListLater(node)) {
                priListChildren(node);
                priListGrandChildren(node);
            }
            // The user's choice is newer than a walk still waiting.
            m_walk.waitsOn = nullptr;
            priSelect(node);
            return true;
        }
    }
    return true;
}

void FUiTree::MouseDoubleClick(int x, int y, bool, bool)
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, true);
    for (FUiTreeNode* node : GetVisibleNodes()) {
        if (WidgetRectContains(node->iconRect, x, y) || WidgetRectContains(node->textRect, x, y)) {
            priToggle(node);
            return;
        }
    }
}

void FUiTree::MouseLeave(int, int)
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, false);
}

bool FUiTree::TakesReturnKey()
{
    // The same condition under which Enter does something in KeyEvent, so otherwise the tree does
    // not claim the key.
    return m_pSelected && m_pSelected->firstChild;
}

void FUiTree::KeyEvent(uint16_t code, bool, bool)
{
    FUiTreeNode* node = m_pSelected;
    if (!node)
        return;
    const bool hasChildren = node->firstChild != nullptr;
    // Moving by key is a newer choice than a walk still waiting, which would otherwise take the
    // selection away later.
    if (code == kKeyUp || code == kKeyDown || code == kKeyRight || code == kKeyLeft)
        m_walk.waitsOn = nullptr;
    switch (code) {
    case kKeyEnter:
        if (hasChildren)
            priToggle(node);
        return;
    case kKeyUp: {
        FUiTreeNode* target = node->prev;
        if (target) {
            // The row above is the last visible one inside the previous sibling, so this goes down
            // through last children for as long as they are open.
            while (target->expanded && target->firstChild) {
                target = target->firstChild;
                while (target->next)
                    target = target->next;
            }
        } else {
            target = node->parent;
        }
        if (target) {
            priSelect(target);
            priScrollToSelected(true);
        }
        return;
    }
    case kKeyDown: {
        FUiTreeNode* target = nullptr;
        // The row below is the first child of an open node, or else the next sibling of the node
        // or of its nearest ancestor that has one. On the last row nothing is found and the
        // selection stays.
        if (node->expanded && node->firstChild)
            target = node->firstChild;
        else
            for (FUiTreeNode* up = node; up && up != m_pRoot && !target; up = up->parent)
                target = up->next;
        if (target) {
            priSelect(target);
            priScrollToSelected(false);
        }
        return;
    }
    case kKeyRight:
        if (!hasChildren)
            return;
        // Right opens a closed node first and steps into it on the next press; Left closes an open
        // node first and then moves to its parent.
        if (node->expanded) {
            priSelect(node->firstChild);
            priScrollToSelected(false);
        } else {
            priToggle(node);
        }
        return;
    case kKeyLeft:
        if (node->expanded && hasChildren) {
            priToggle(node);
        } else if (node->parent) {
            priSelect(node->parent);
            priScrollToSelected(true);
        }
        return;
    default:
        return;
    }
}

// Finds the row by height alone, wherever in its width the pointer is. Hovering calls this
// repeatedly, so a read already on its way is not submitted again.
FUiTreeNode* FUiTree::priDropNode(int y)
{
    for (FUiTreeNode* node : GetVisibleNodes()) {
        if (y >= node->iconRect.top && y < node->iconRect.bottom) {
            // A hover never waits for the folder: a later one answers once it has been read.
            if (!node->infoRead && m_infoReads.count(node) == 0 && !priReadInfoLater(node))
                node->ReadInfo();
            return node;
        }
    }
    return nullptr;
}

bool FUiTree::CanDrop(int, int y)
{
    FUiTreeNode* node = priDropNode(y);
    return node && !node->readOnly;
}

// Copies nothing itself: it hands the dragged data and then the target folder's URL, in that
// order, to ON_COPY_FILE. A read-only folder, or a point on no row, refuses the drop.
bool FUiTree::Drop(int, int y, bool, bool, const FWideString& dragData)
{
    FUiTreeNode* node = priDropNode(y);
    if (!node || node->readOnly)
        return false;
    FUiTreeCopyFile record;
    record.paths = {dragData, node->url};
    m_pOnCopyFile->Fire(&record);
    return true;
}
