#pragma once

// DIRTREE: the folders of the volumes as an expandable tree that lists a
// folder only when it is needed, keeps names sorted, hides hidden folders and
// reports the folder the user selects. With work lanes every folder is read on
// a storage worker and taken in on a later pass, so a stalled disk never holds
// the window; without them it is read at once.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "FUiColor.h"
#include "FUiObject.h"
#include "FUiWidgetFrame.h"

class FIFolder;
class FIUiFont;
class FIUiPixmap;
class FUiTree;
class FUiTreeNode;
struct FUiTreeListing;
struct FUiTreeReread;
struct FUiTreeFacts;

// A walk down to a folder for SelectDir, ShowDir or CreatedNewDir; with storage workers it
// goes on level by level as the listings it waits for come.
struct FUiTreeWalk {
    FWideString url;
    bool show = false;
    // The folders above a new one are read again, once.
    bool relist = false;
    // The level whose listing the walk awaits; null when no walk is pending.
    FUiTreeNode* waitsOn = nullptr;
    // ShowDir: the nearest folder on the way was read again, or `waitsOn` is being read again.
    bool reread = false;
    bool awaitsReread = false;
};

// A row that keeps its place on screen while the folders around it are read again.
struct FUiTreeAnchor {
    FWideString url;
    // Rows below the first one shown.
    int offset = 0;
};

// One listed folder. The root owns the whole tree through the child chains.
class FUiTreeNode
{
public:
    FUiTreeNode(FUiTree* owner, const FWideString& url, const FWideString& label, int depth);
    ~FUiTreeNode();
    FUiTreeNode(const FUiTreeNode&) = delete;
    FUiTreeNode& operator=(const FUiTreeNode&) = delete;

    // Opens the folder when needed and reads drive kind and attributes; a
    // folder that does not open leaves every flag false.
    void ReadInfo();
    // Releases the folder and the text pixmap and deletes the children.
    void Clear();
    // Deletes the children; true when `watched` was among the deleted nodes.
    bool DeleteChildren(const FUiTreeNode* watched);
    // True when this node lies below `ancestor`.
    bool IsBelow(const FUiTreeNode* ancestor) const;
    // Opens the folder when it has none; null when it cannot be opened.
    FIFolder* GetFolder();

    FUiTree* owner;
    FIFolder* folder = nullptr;
    bool infoRead = false;
    bool remote = false;
    bool removable = false;
    bool cdRom = false;
    bool hidden = false;
    bool readOnly = false;
    FWideString url;
    int depth = 0;
    int textLeft = 0;
    int textRight = 0;
    bool selected = false;
    bool expanded = false;
    bool expandable = true;
    FWideString label;
    FIUiPixmap* icon = nullptr;
    FIUiPixmap* selectedIcon = nullptr;
    FIUiPixmap* textPixmap = nullptr;
    bool listed = false;
    FRect expanderRect;
    FRect textRect;
    FRect iconRect;
    FUiTreeNode* parent = nullptr;
    FUiTreeNode* prev = nullptr;
    FUiTreeNode* next = nullptr;
    FUiTreeNode* firstChild = nullptr;
};

class FUiTree : public FUiObject
{
public:
    explicit FUiTree(const char* typeName);
    ~FUiTree() override;

    bool ConnectRelays() override;
    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    bool SetRect(int x, int y, int width, int height) override;
    void Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;
    FIUiObject* HitTest(int x, int y) override;
    void MouseDoubleClick(int x, int y, bool ctrl, bool shift) override;
    bool CanDrop(int x, int y) override;
    bool Drop(int x, int y, bool ctrl, bool shift, const FWideString& dragData) override;
    bool MouseDown(int x, int y, bool ctrl, bool shift) override;
    void MouseLeave(int x, int y) override;
    void MouseWheel(int x, int y, int flag, int notches) override;
    void KeyEvent(uint16_t code, bool ctrl, bool shift) override;
    // Return opens or closes the folder chosen, when it has folders inside.
    bool TakesReturnKey() override;

    FUiTreeNode* GetRoot() const { return m_pRoot; }
    FUiTreeNode* GetSelected() const { return m_pSelected; }
    int GetRowCount() const { return m_iRowCount; }
    int GetFirstVisibleRow() const { return m_iFirstVisibleRow; }
    int GetHorizontalOffset() const { return m_iHOffset; }
    int GetCellSize() const { return m_iCell; }
    int GetVisibleRows() const { return priVisibleRows(); }
    // The visible nodes in display order.
    std::vector<FUiTreeNode*> GetVisibleNodes() const;
    FIUiObject* GetVScrollbar() const { return m_pVBar; }
    FIUiObject* GetHScrollbar() const { return m_pHBar; }

    // Whether the node's children are being read on a storage worker.
    bool IsListing(const FUiTreeNode* node) const { return m_listings.count(node) != 0; }
    // Whether a walk to a folder waits for a listing.
    bool IsWalking() const { return m_walk.waitsOn != nullptr; }

    // Node icons by kind; used by the nodes the tree makes.
    void SetVolumeIcons(FUiTreeNode* node) const;
    void SetFolderIcons(FUiTreeNode* node) const;

private:
    friend class FUiTreeNode;

    FUiTreeNode* priNewChild(const FWideString& url, const FWideString& label, FUiTreeNode* parent);
    bool priCreateRoot();
    void priListChildren(FUiTreeNode* node);
    void priListGrandChildren(FUiTreeNode* node);
    // Lists the node's children and grandchildren on a storage worker and fills the node on a
    // later pass; false when there are no workers to do it.
    bool priListLater(FUiTreeNode* node, bool withGrandChildren = true);
    void priListed(FUiTreeNode* node, uint64_t ticket, const FUiTreeListing* listing);
    void priTakeAnswer(const FUiTreeNode* node, bool whole, const std::function<void()>& apply);
    // A node made from what a worker read; null `facts` leaves its information unread.
    FUiTreeNode* priNewWithFacts(const FWideString& url, const FWideString& label, FUiTreeNode* parent,
                                 const FUiTreeFacts* facts);
    FUiTreeNode* priMakeListed(const FUiTreeListing& entry, FUiTreeNode* parent);
    // Appends the listing's children to the node, which has none, and takes its flags.
    void priFillListed(FUiTreeNode* node, const FUiTreeListing& listing);
    // Reads the node's information on a storage worker; false when there are no workers.
    bool priReadInfoLater(FUiTreeNode* node);
    // A node that goes, or is listed otherwise, drops the answers it awaits.
    void priDropListing(const FUiTreeNode* node);
    // Lists the children of the node's children, on workers when there are any.
    void priListGrandChildrenLater(FUiTreeNode* node);
    // Adds the node's folder, with those of its listed descendants, to what a re-read reads.
    void priAddToReread(FUiTreeNode* node, FUiTreeReread& read, bool withListed) const;
    // Merges what the node's folder holds now into its children, keeping the nodes that stay;
    // without `read` the folders are read here and now.
    void priMergeChildren(FUiTreeNode* node, bool skip, const FUiTreeReread* read = nullptr);
    // Reads the listed folders again on a worker and merges them on a later pass. Folders
    // made or gone above the rows shown do not move them: the highlighted folder, or else the
    // first row, stays where it was on screen.
    void priRefreshAll(bool skip);
    FUiTreeAnchor priAnchor() const;
    void priKeepAnchor(const FUiTreeAnchor& anchor);
    void priMergeAll(bool skip, const FUiTreeReread* read);
    // ShowDir: reads the nearest listed folder on the way again on a worker; the walk waits.
    bool priRereadLater(const FWideString& url);
    // Lists every level on the way that is not listed yet. With `walk`, a level is listed on a
    // storage worker when there are workers: the walk stops there and names it in `waitsOn`.
    // Without `walk`, `readInfo` false leaves a node whose information is unread not hidden.
    FUiTreeNode* priFindByURL(const FWideString& url, FUiTreeWalk* walk = nullptr, bool readInfo = true);
    // True when the walk waits for the node's listing; else the node is listed here and now.
    bool priListLevel(FUiTreeNode* node, FUiTreeWalk* walk, bool again);
    // Goes on with the pending walk and, at its end, selects or shows its folder.
    void priWalk();
    void priSelect(FUiTreeNode* node);
    // The sorted names of the node's folder, with the URL part of each; false
    // when the folder cannot be opened.
    bool priReadNames(FUiTreeNode* node, std::vector<FWideString>& names);
    void priChildURLAndLabel(FUiTreeNode* node, const FWideString& name, FWideString& url,
                             FWideString& label) const;
    // Deletes the children and clears the selection when it was among them.
    void priDeleteChildren(FUiTreeNode* node);
    void priUnlinkAndDelete(FUiTreeNode* node);
    void priInsertBefore(FUiTreeNode* parent, FUiTreeNode* before, FUiTreeNode* child);

    int priVisibleRows() const;
    int priCountRows() const;
    int priContentWidth() const;
    void priUpdateVScroll();
    void priUpdateHScroll();
    void priUpdateAll();
    FRect priTextArea() const;
    void priDrawRows(FUiTreeNode* first, int x, int& y, FIUiPixmap* target, const FRect& clip);
    void priToggle(FUiTreeNode* node);
    void priExpandAncestors(FUiTreeNode* node);
    void priScrollToSelected(bool topAligned);
    void priScrollTo(const FUiTreeNode* node, bool topAligned, bool evenIfShown = false);
    int priRowOf(const FUiTreeNode* node) const;
    // Clears the selection without a word: nothing was chosen.
    void priDeselect();
    FUiTreeNode* priNearestListed(const FWideString& url);
    // A folder the walk did not find: reads the nearest listing on the way again and looks once more.
    FUiTreeNode* priFindFresh(const FWideString& url);
    void priShowNearest(const FWideString& url);
    FUiTreeNode* priDropNode(int y);
    void priSendScroll(FIUiObject* bar, double surface, double window, double offset);
    void priInvalidate();

    int m_iMinHSize = 0;
    int m_iMinVSize = 0;
    int m_iHStretch = 0;
    int m_iVStretch = 0;
    FUiInlineFont m_font;
    FIUiFont* m_pAppFont = nullptr;
    FUiColor m_selectedFontColor{0, 0, 0, 255};
    FUiColor m_selectedBgColor{0, 0, 0, 255};
    FUiColor m_disabledFontColor{0, 0, 0, 255};
    FUiColor m_lowerLeftColor{0, 0, 0, 255};
    FIUiPixmap* m_pDiskIcon = nullptr;
    FIUiPixmap* m_pRemovableIcon = nullptr;
    FIUiPixmap* m_pCdRomIcon = nullptr;
    FIUiPixmap* m_pFolderIcon = nullptr;
    FIUiPixmap* m_pOpenFolderIcon = nullptr;
    FIUiPixmap* m_pIsOpenIcon = nullptr;
    FIUiPixmap* m_pIsClosedIcon = nullptr;
    int m_iCell = 1;
    int m_iHMargin = 2;
    int m_iVMargin = 0;
    int m_iRowCount = 0;
    int m_iFirstVisibleRow = 0;
    int m_iContentWidth = 0;
    int m_iHOffset = 0;
    FWideString m_usRootURL;
    // Parts of the root's URL: a URL must begin with them to name a node.
    int m_iRootParts = 1;
    FUiTreeNode* m_pRoot = nullptr;
    FUiTreeNode* m_pSelected = nullptr;
    RelayEvent* m_pSizeChanged = nullptr;
    RelayEvent* m_pOnDirSelected = nullptr;
    RelayEvent* m_pOnCopyFile = nullptr;
    FIUiObject* m_pVBar = nullptr;
    FIUiObject* m_pHBar = nullptr;
    // The nodes whose listing is on its way, with the ticket of the job that answers.
    std::unordered_map<const FUiTreeNode*, uint64_t> m_listings;
    // The same for the nodes whose information is being read.
    std::unordered_map<const FUiTreeNode*, uint64_t> m_infoReads;
    FUiTreeWalk m_walk;
    uint64_t m_uRefreshTicket = 0;
    uint64_t m_uRereadTicket = 0;
};

// The record ON_COPY_FILE carries: the dropped data and the target folder's URL.
struct FUiTreeCopyFile {
    uint8_t flag = 0;
    std::vector<FWideString> paths;
};
