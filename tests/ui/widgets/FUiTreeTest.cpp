/*
 * Drives the folder tree through clicks, keys and relayed messages over in-memory and real
 * folders, and checks the rows it shows and the selections it reports. The tree lists folders on
 * worker lanes, so a test acts, lets the lanes finish and have their results delivered, and then
 * looks. FKindStorage adds volume kinds, failures and a gate that holds workers back, which lets
 * tests look at the tree while a listing is still on its way. TreeRun bundles the application, the
 * tree, the probe and these steps. The storages outlive each test, so tests keep apart by using
 * their own top folders or remove leftovers first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FException.h"
#include "FIUiPixmap.h"
#include "FMemStorageClass.h"
#include "FProbeObject.h"
#include "FScopedTempFolder.h"
#include "FUiTree.h"
#include "FUiWidgets.h"
#include "FWorkLanes.h"
#include "ListTestSupport.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "WidgetTestSupport.h"

namespace
{

// A storage that stalls: while closed, opening or listing a folder waits until it opens. The
// window's thread is only noted, from the first Close on, never held, so that a tree that
// waits fails at once.
struct TreeStallGate {
    // Guards all the fields below, which the window's thread and the workers share.
    std::mutex mutex;
    std::condition_variable changed;
    // While set, workers stop in Pass; the window's thread goes through regardless.
    bool closed = false;
    // How many workers are held in Pass at this moment.
    int waiting = 0;
    // Set by Close and kept after Open, so window calls are noted while the gate is open too.
    // Until the first Close it matches no thread.
    std::thread::id window;
    // Cleared only by the next Close. A test that itself opens a folder of this storage sets it as
    // well, so WindowCalled says something about the tree only if the test made no such call since
    // Close.
    bool windowCalled = false;

    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Comes before the test of closed: holding this thread would block the one that has to
        // open the gate.
        if (std::this_thread::get_id() == window) {
            windowCalled = true;
            changed.notify_all();
            return;
        }
        if (!closed)
            return;
        ++waiting;
        // Wakes WaitForWaiting, which counts on seeing the raised number.
        changed.notify_all();
        // The wait gives up the mutex, so other threads can pass, close or open meanwhile. It ends
        // at the bound even if nobody opens, and the call then goes on as if the gate were open.
        changed.wait_for(lock, kHangBound, [&] { return !closed; });
        --waiting;
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        // Must be called on the thread that drives the tree, since whoever calls is taken for the
        // window.
        window = std::this_thread::get_id();
        windowCalled = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = false;
        changed.notify_all();
    }
    bool WaitForWaiting()
    {
        // True once a worker is held and the window's thread has not called. False means either
        // that it did call or that no worker came within the bound.
        std::unique_lock<std::mutex> lock(mutex);
        // A tree that calls the storage itself fails at once rather than at the bound.
        return changed.wait_for(lock, kHangBound, [&] { return waiting >= 1 || windowCalled; }) &&
               !windowCalled;
    }
    bool WindowCalled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return windowCalled;
    }
};

TreeStallGate& TreeStall()
{
    // Never deleted, so a worker that outlasts the tests at exit still finds its mutex.
    static TreeStallGate* gate = new TreeStallGate;
    return *gate;
}

// Opens the gate however the test ends, so that no worker stays held.
struct TreeStallOpener {
    // Locals go in reverse order: an opener declared before the tree opens the gate only after the
    // tree is gone, one declared after it opens the gate first.
    ~TreeStallOpener() { TreeStall().Open(); }
};

// The in-memory class with volume kinds and failures: under "v/", a volume
// named Net is remote, Card removable and Disc a CD; a folder whose name
// starts with "ro" is read-only; one named "locked" cannot be listed.
class FKindFolder : public FIFolder
{
public:
    // Takes over the caller's reference to inner. The parts are the unescaped names from the top
    // of the storage down to this folder, such as v, Net, share.
    FKindFolder(FIFolder* inner, std::vector<FWideString> parts) : m_pInner(inner), m_parts(std::move(parts))
    {
    }
    // Gives back the reference taken in the constructor.
    ~FKindFolder() override { m_pInner->Release(); }

    FIFolder* OpenSubFolder(const FWideString& name, bool create) override
    {
        // Stops before the inner storage is touched, so a held worker sees the folders as they are
        // when the gate opens, not when it was asked.
        TreeStall().Pass();
        FIFolder* inner = m_pInner->OpenSubFolder(name, create);
        if (!inner)
            return nullptr;
        std::vector<FWideString> parts = m_parts;
        parts.push_back(name);
        // Subfolders are wrapped too; otherwise the gate, the volume kinds and the failures would
        // end one level down.
        return new FKindFolder(inner, parts);
    }
    FIFile* OpenFile(const FWideString& name, int mode) override { return m_pInner->OpenFile(name, mode); }
    void ListFiles(std::vector<FWideString>& names) override { m_pInner->ListFiles(names); }
    void ListFolders(std::vector<FWideString>& names) override
    {
        // The gate comes first, so even a listing that will fail can be held.
        TreeStall().Pass();
        // Only listing this folder fails. Its name still appears in its parent's listing, and it
        // can be opened.
        if (!m_parts.empty() && m_parts.back() == "locked")
            throw FException("Permission denied");
        m_pInner->ListFolders(names);
    }
    void Rename(const FWideString& a, const FWideString& b) override { m_pInner->Rename(a, b); }
    bool DeleteFile(const FWideString& name) override { return m_pInner->DeleteFile(name); }
    void DeleteFolder(const FWideString& url, int mode) override { m_pInner->DeleteFolder(url, mode); }
    FWideString GetURL() override { return m_pInner->GetURL(); }
    FWideString GetNote() override { return FWideString(); }
    void SetTag(int) override {}
    int64_t GetFreeSpace() override { return -1; }
    bool IsReadOnly() override { return false; }
    // Not gated itself, but whoever asks had to open the folder first and was held there. The flag
    // is added on top of the inner ones when the last name begins with ro, as in rofolder or
    // rodir.
    bool GetAttributes(int& flags) override
    {
        if (!m_pInner->GetAttributes(flags))
            return false;
        if (!m_parts.empty() && m_parts.back().GetLength() >= 2 && m_parts.back().GetBuffer()[0] == u'r' &&
            m_parts.back().GetBuffer()[1] == u'o')
            flags |= kFileAttrReadOnly;
        return true;
    }
    int GetDriveType() override
    {
        // The first part is the test's top folder and the second the volume, so the top itself has
        // no kind. Folders further down answer with the kind of their volume: v/Net/share is
        // remote.
        if (m_parts.size() < 2)
            return kDriveNoRootFolder;
        const FWideString& volume = m_parts[1];
        if (volume == "Net")
            return kDriveRemote;
        if (volume == "Card")
            return kDriveRemovable;
        if (volume == "Disc")
            return kDriveCdRom;
        return kDriveFixed;
    }
    bool Exists(const FWideString& name, bool* isFolder) override { return m_pInner->Exists(name, isFolder); }

private:
    // Owned: one reference, released in the destructor.
    FIFolder* m_pInner;
    std::vector<FWideString> m_parts;
};

class FKindStorage : public FIStorageClass
{
public:
    FIFile* OpenFile(const FWideString& path, int mode) override { return m_inner.OpenFile(path, mode); }
    FIFolder* OpenFolder(const FWideString& path, FWideString& fileName, bool create) override
    {
        // This is where a listing by URL is first held.
        TreeStall().Pass();
        FIFolder* inner = m_inner.OpenFolder(path, fileName, create);
        if (!inner)
            return nullptr;
        std::vector<FWideString> parts;
        // The path comes escaped as in a URL. Unescaping the parts lets FKindFolder compare plain
        // names such as Net or locked.
        for (const FWideString& part : NonEmptyPathParts(path)) {
            FWideString name;
            UnescapeURLChars(part, name);
            parts.push_back(name);
        }
        return new FKindFolder(inner, parts);
    }
    bool GetSpecialPath(int, FWideString&) override { return false; }
    bool ToNativePath(const FWideString& path, FWideString& native) override
    {
        return m_inner.ToNativePath(path, native);
    }
    bool FromNativePath(const FWideString& native, FWideString& path) override
    {
        return m_inner.FromNativePath(native, path);
    }
    const char16_t* GetName() override { return u"treekind"; }
    const char16_t* GetDescription() override { return u"kinds"; }
    void Launch(const FWideString&, const char16_t*) override {}
    // Asks the inner storage directly and does not pass the gate, so such a call is neither held
    // nor noted.
    bool Exists(const FWideString& path, bool& isFolder) override { return m_inner.Exists(path, isFolder); }
    void MoveToTrash(const FWideString&) override {}

    // Tests make folders through this member, which goes round the gate: doing so on the window's
    // thread is not noted as a call and works while the gate is closed.
    FMemStorageClass m_inner{FWideString("treekind")};
};

FKindStorage* KindStorage()
{
    // Made and registered on first use, then shared by all tests that follow, with the folders
    // they made.
    static FKindStorage* storage = [] {
        auto* made = new FKindStorage;
        RegisterStorageClass(FWideString("treekind"), made);
        return made;
    }();
    return storage;
}

FMemStorageClass* MemStorage()
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("treemem"));
    return storage;
}

std::string TreeScript(const std::string& rootURL, const std::string& extra = "", int height = 100)
{
    // All seven icons load the same picture. The tests can still tell them apart because they
    // compare the pixmap pointers held by the nodes, not the pixels.
    std::string icons;
    for (const char* key : {"File_DiskIcon", "File_RemovableDiskIcon", "File_CDRomIcon", "File_FolderIcon",
                            "File_OpenFolderIcon", "File_IsClosedIcon", "File_IsOpenIcon"})
        icons += std::string(key) + R"(="button_normal.png" )";
    return WidgetScript(R"(<PROBE Name="Probe"/>
  <WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY=")" +
                        std::to_string(height) + R"("><VBOX>
    <DIRTREE Name="T" MinHSize="100" MinVSize="40" HStretch="1" VStretch="1" Font="DejaVu Sans" FontSize="12"
      SelectedFontColor="#FFFFFF" SelectedBgColor="#000080" DisabledFontColor="#808080"
      LowerLeftColor="#00FF00" )" +
                        icons + R"(_RootURL=")" + rootURL + R"(">
      <VSCROLLBAR/>)" + extra +
                        R"(
      <ON_DIRSELECTED Relay="Probe" Message="Dir"/>
      <ON_COPY_FILE Relay="Probe" Message="Copy"/>
    </DIRTREE></VBOX></WINDOW>)");
}

struct TreeRun {
    // Owns the application and its widgets. The plain pointers below lead into it and are valid
    // only as long as it lives.
    std::unique_ptr<FUiTestApp> run;
    FUiTree* tree = nullptr;
    FProbeObject* probe = nullptr;
    FTestScrollbar* vbar = nullptr;

    // `settle`: waits until the volumes are listed.
    explicit TreeRun(const std::string& script, bool settle = true)
    {
        // Creation may leave the tree out, as when the scroll bar or an icon is lacking. The tree
        // pointer is then null, and the steps below that need it are skipped.
        run = MakeWidgetRun(script, {RegisterUiHVBox, RegisterUiTree, RegisterTestScrollbar});
        tree = dynamic_cast<FUiTree*>(FindWidget(*run, "W.T"));
        probe = FProbeObject::FindLive("Probe");
        if (probe) {
            // Makes the probe keep the folder string in each Dir record, which Dirs reads later.
            // The Clear after it drops whatever was relayed during start.
            probe->SetDataKind("Dir", EProbeData::kString);
            probe->Clear();
        }
        if (tree) {
            vbar = dynamic_cast<FTestScrollbar*>(tree->GetVScrollbar());
            if (settle)
                Settle(); // the volumes are listed on a worker
        }
    }

    // Draws the tree so that rows get their rectangles.
    void Draw()
    {
        // Larger than the window of any test here, so every row the tree shows is drawn and gets
        // fresh rectangles for the clicks.
        FIUiPixmap* target = CreateUiPixmap(400, 400, true);
        tree->Display(target, 0, 0, FRect(0, 0, 400, 400));
        ReleaseUiPixmap(target);
    }

    // Rows from top to bottom, joined by commas. Anything below a volume gets the same two blanks,
    // however deep: A with keep and its child inner reads "A,  keep,  inner". Nesting must be
    // judged from the order.
    std::string Labels() const
    {
        std::string text;
        for (FUiTreeNode* node : tree->GetVisibleNodes())
            text += (text.empty() ? "" : ",") + std::string(node->depth > 1 ? "  " : "") +
                    node->label.GetNarrow();
        return text;
    }

    // The first visible row with this label, from the top. Where two folders share a name, as with
    // two inner, the lower one is not reachable this way; a folder under a collapsed one gives
    // null.
    FUiTreeNode* Visible(const char* label) const
    {
        for (FUiTreeNode* node : tree->GetVisibleNodes())
            if (node->label == label)
                return node;
        return nullptr;
    }

    // Each reported selection in brackets, in order. An empty pair of brackets is a report that
    // the selected folder is gone, while an empty string means there was no report at all.
    std::string Dirs() const
    {
        std::string text;
        for (const FProbeRecord& record : probe->GetRecords())
            if (record.message == "Dir")
                text += "[" + record.data + "]";
        return text;
    }

    // Delivers the lanes' ends until every listing has come.
    void Settle()
    {
        // Workers only read; their results reach the tree when this thread delivers them.
        // Delivering may start further listings, as in a walk of several levels, so it repeats
        // until the lanes are idle. With the gate closed this would wait on the held worker; use
        // Release there.
        EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
    }

    void ClickExpander(const char* label)
    {
        // Rectangles come from the last drawing, so rows that moved since then have to be drawn
        // again before a click is aimed at them.
        Draw();
        FUiTreeNode* node = Visible(label);
        ASSERT_NE(node, nullptr) << label;
        tree->MouseDown(node->expanderRect.left + 1, node->expanderRect.top + 1, false, false);
    }

    bool Send(const char* message, const FWideString& value)
    {
        // The message takes a pointer it may write through, so it gets a copy and not the caller's
        // constant.
        FWideString copy = value;
        return tree->UiRelayMessage(FWideString(message), &copy);
    }

    // Sends with the storage held, once a worker waits at it.
    bool SendHeld(const char* message, const FWideString& value)
    {
        // The gate has to close before the message goes out, or a quick worker could be through
        // already and nothing would be left to hold.
        TreeStall().Close();
        return Send(message, value) && TreeStall().WaitForWaiting();
    }

    // Lets the storage go and delivers what it answers.
    void Release()
    {
        // Order matters: settling first would wait for a worker that the closed gate still holds.
        TreeStall().Open();
        Settle();
    }

    // Sends and lets the walk to the folder end.
    bool Walk(const char* message, const FWideString& value)
    {
        // Tells only that the message was accepted. Whether the folder was found shows in
        // GetSelected and Dirs after the lanes have settled.
        const bool handled = Send(message, value);
        Settle();
        return handled;
    }
};

void SetUpMemTree()
{
    // The parents are made along with the deepest folder, so A needs no entry of its own. The
    // folder b gets no child, which makes it the leaf of the tests.
    FMemStorageClass* mem = MemStorage();
    for (const char* path :
         {"vols/b", "vols/A/x", "vols/A/y/deep", "vols/A/.hidden/z", "vols/c", "vols/A/y/deep2"})
        mem->MakeFolder(FWideString(path));
}

TEST(TreeTest, ListsSortedHidesHiddenAndMarksLeaves)
{
    SetUpMemTree();
    TreeRun t(TreeScript("treemem://vols/"));
    ASSERT_NE(t.tree, nullptr);
    EXPECT_EQ(t.Labels(), "A,b,c"); // the root is never shown
    FUiTreeNode* a = t.Visible("A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->listed);
    EXPECT_TRUE(a->expandable);
    // Listing a folder also looks whether its children have folders, so the expander of a row is
    // right before that row is ever opened.
    EXPECT_FALSE(t.Visible("b")->expandable); // grandchildren were listed: b has none
    EXPECT_EQ(a->url, "treemem://vols/A/");

    // The click needs the rectangle that only drawing sets.
    t.Draw();
    t.tree->MouseDown(a->expanderRect.left + 1, a->expanderRect.top + 1, false, false);
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  x,  y,b,c"); // .hidden is not shown
    EXPECT_TRUE(t.Visible("y")->expandable);
    EXPECT_FALSE(t.Visible("x")->expandable);
    EXPECT_EQ(t.Dirs(), ""); // the expander only toggles
}

// Removes the folder, when it is there, with what it holds.
void RemoveTreeFolder(const std::string& url)
{
    const std::string parentURL = url.substr(0, url.find_last_of('/') + 1);
    FWideString unused;
    // For a treekind URL this opens the storage on the calling thread. After a Close that counts
    // as a window call, so do it before the Close whose result is checked.
    FIFolder* parent = OpenFolderURL(FWideString(parentURL.c_str()), unused, false);
    if (!parent)
        return;
    try {
        // A folder that is not there may throw, and that is ignored, so a test can use this to
        // clear leftovers without looking first. The parent is released either way.
        parent->DeleteFolder(FWideString(url.c_str()), 1);
    } catch (const FException&) {
    }
    parent->Release();
}

TEST(TreeTest, RefreshFollowsFoldersAppearingAndVanishing)
{
    FMemStorageClass* mem = MemStorage();
    // A repeated run starts from the same folders.
    RemoveTreeFolder("treemem://vols2/B");
    RemoveTreeFolder("treemem://vols2/A/mid");
    mem->MakeFolder(FWideString("vols2/A/keep/inner"));
    mem->MakeFolder(FWideString("vols2/A/zap/inner"));
    mem->MakeFolder(FWideString("vols2/C"));
    TreeRun t(TreeScript("treemem://vols2/"));
    ASSERT_NE(t.tree, nullptr);
    // The walk opens A and zap on its way and selects inner, so this part of the tree is open
    // before the refresh.
    ASSERT_TRUE(t.Walk("SelectDir", FWideString("treemem://vols2/A/zap/inner/")));
    EXPECT_EQ(t.Dirs(), "[treemem://vols2/A/zap/inner/]");
    t.Draw();
    // The left edge of a row selects it without hitting the expander, and selecting a folder lists
    // it.
    t.tree->MouseDown(1, t.Visible("keep")->iconRect.top, false, false); // lists keep
    t.Settle();
    t.tree->KeyEvent(145, false, false); // Right opens it
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  keep,  inner,  zap,  inner,C");
    t.probe->Clear();

    // Made behind the tree's back; only the Refresh lets it find them. Here mid must land between
    // keep and zap, and B between A and C.
    mem->MakeFolder(FWideString("vols2/A/mid/fresh"));
    mem->MakeFolder(FWideString("vols2/B"));
    EXPECT_TRUE(t.tree->UiRelayMessage(FWideString("Refresh"), nullptr));
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  keep,  inner,  mid,  zap,  inner,B,C"); // in order, expansions kept
    EXPECT_TRUE(t.Visible("mid")->listed);
    EXPECT_TRUE(t.Visible("mid")->expandable);
    // The selected folder is still there, so nothing is reported.
    EXPECT_EQ(t.Dirs(), "");

    t.Walk("SelectDir", FWideString("treemem://vols2/A/zap/"));
    t.probe->Clear();
    FWideString unused;
    FIFolder* a = OpenFolderURL(FWideString("treemem://vols2/A/"), unused, false);
    ASSERT_NE(a, nullptr);
    // Deletes the selected folder itself. The refresh must then drop the selection and say so
    // once, with an empty string.
    a->DeleteFolder(FWideString("treemem://vols2/A/zap"), 1);
    a->Release();
    t.tree->UiRelayMessage(FWideString("Refresh"), nullptr);
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  keep,  inner,  mid,B,C");
    EXPECT_EQ(t.tree->GetSelected(), nullptr);
    EXPECT_EQ(t.Dirs(), "[]");
}

// What a refresh must show of folders made since the tree read them: one made inside the
// folder shown, which had none (a save's "Create it?" makes it), gets an expander, and one made
// below a folder whose sibling before it went is listed as well. The selection and what was
// open stay.
TEST(TreeTest, RefreshShowsFoldersMadeInALeafAndBesideOneThatWent)
{
    FMemStorageClass* mem = MemStorage();
    // Removes what an earlier run in the same process made. Otherwise shoot would have a child
    // from the start and could not serve as a leaf.
    for (const char* url :
         {"treemem://vols4/A/shoot/converted", "treemem://vols4/A/gone", "treemem://vols4/A/kept/second"})
        RemoveTreeFolder(url);
    for (const char* path : {"vols4/A/gone", "vols4/A/kept/first", "vols4/A/shoot"})
        mem->MakeFolder(FWideString(path));
    TreeRun t(TreeScript("treemem://vols4/"));
    ASSERT_NE(t.tree, nullptr);
    ASSERT_TRUE(t.Walk("SelectDir", FWideString("treemem://vols4/A/shoot/")));
    EXPECT_EQ(t.Labels(), "A,  gone,  kept,  shoot");
    // The user's clicks list the folders they choose.
    for (const char* chosen : {"kept", "shoot"}) {
        // Drawn in each round, since the rows may have moved since the last click.
        t.Draw();
        t.tree->MouseDown(1, t.Visible(chosen)->iconRect.top, false, false);
        t.Settle();
    }
    // These are the conditions for the case: shoot was read and found empty, so its new child can
    // only show if Refresh reads leaves again.
    ASSERT_TRUE(t.Visible("shoot")->listed);
    ASSERT_FALSE(t.Visible("shoot")->expandable);
    ASSERT_TRUE(t.Visible("kept")->listed);

    mem->MakeFolder(FWideString("vols4/A/shoot/converted"));
    mem->MakeFolder(FWideString("vols4/A/kept/second"));
    // gone sorts before kept. With it removed, the old and the new children of A no longer line up
    // by position, and kept must still be matched to itself.
    RemoveTreeFolder("treemem://vols4/A/gone");
    t.probe->Clear();
    EXPECT_TRUE(t.tree->UiRelayMessage(FWideString("Refresh"), nullptr));
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  kept,  shoot");
    FUiTreeNode* shoot = t.Visible("shoot");
    ASSERT_NE(shoot, nullptr);
    EXPECT_TRUE(shoot->expandable) << "no expander shows the folder made inside";
    EXPECT_FALSE(shoot->expanded);
    // The new child is attached although shoot stays collapsed, so it is looked up through
    // firstChild and not among the visible rows.
    ASSERT_NE(shoot->firstChild, nullptr);
    EXPECT_EQ(shoot->firstChild->label, FWideString("converted"));
    std::string inKept;
    for (FUiTreeNode* child = t.Visible("kept")->firstChild; child; child = child->next)
        inKept += child->label.GetNarrow() + std::string(" ");
    EXPECT_EQ(inKept, "first second ");
    EXPECT_EQ(t.tree->GetSelected(), shoot);
    EXPECT_EQ(t.Dirs(), "");
}

TEST(TreeTest, SelectDirIgnoresCaseExpandsAndScrolls)
{
    FMemStorageClass* mem = MemStorage();
    // Two-digit numbers from V10 to V21 make the alphabetical order the numerical one, so V21 is
    // the last of the twelve rows.
    for (int i = 0; i < 12; ++i)
        mem->MakeFolder(FWideString(("vols3/V" + std::to_string(10 + i)).c_str()));
    mem->MakeFolder(FWideString("vols3/V21/Mid/Leaf"));
    TreeRun t(TreeScript("treemem://vols3/"));
    ASSERT_NE(t.tree, nullptr);
    // The bar is told the number of rows, the number of visible rows and the first visible row.
    EXPECT_EQ(t.vbar->LastSet(), "12," + std::to_string(t.tree->GetVisibleRows()) + ",0");
    t.Walk("SelectDir", FWideString("treemem://VOLS3/v21/mid/leaf/"));
    ASSERT_NE(t.tree->GetSelected(), nullptr);
    // The node keeps the spelling of the storage, not that of the request.
    EXPECT_EQ(t.tree->GetSelected()->url, "treemem://vols3/V21/Mid/Leaf/");
    EXPECT_EQ(t.Dirs(), "[treemem://vols3/V21/Mid/Leaf/]");
    // Twelve volumes, then Mid and Leaf below V21.
    EXPECT_EQ(t.tree->GetRowCount(), 14);
    const int visible = t.tree->GetVisibleRows();
    // Leaf is row 13 counted from 0. With five visible rows the first would be 9, showing 9 to 13,
    // just enough to bring Leaf to the bottom edge.
    EXPECT_EQ(t.tree->GetFirstVisibleRow(), 13 - visible + 1); // bottom aligned
    t.probe->Clear();
    // Neither a folder that does not exist nor a bare scheme changes the selection or reports
    // anything.
    t.Walk("SelectDir", FWideString("treemem://vols3/V21/Nothing/"));
    t.Walk("SelectDir", FWideString("treemem://"));
    EXPECT_EQ(t.Dirs(), "");
    // Reports the current selection again through Dir, without changing it.
    t.tree->UiRelayMessage(FWideString("GetSelectedDir"), nullptr);
    EXPECT_EQ(t.Dirs(), "[treemem://vols3/V21/Mid/Leaf/]");
    EXPECT_FALSE(t.tree->UiRelayMessage(FWideString("SelectDir"), nullptr));

    mem->MakeFolder(FWideString("vols3/V10/Made"));
    t.probe->Clear();
    t.Walk("CreatedNewDir", FWideString("treemem://vols3/V10/Made/"));
    // A folder made directly in a volume lists the volumes again: the old
    // selection goes with them, and the other volumes come back collapsed.
    EXPECT_EQ(t.Dirs(), "[][treemem://vols3/V10/Made/]");
    // The twelve volumes and Made under V10. Mid and Leaf are gone from the rows because V21 came
    // back collapsed.
    EXPECT_EQ(t.tree->GetRowCount(), 13);
}

TEST(TreeTest, VolumeKindsHiddenUnderNetworkReadOnlyDropAndUnreadableFolder)
{
    // The folders choose the behaviour by name: Card, Disc and Net set the volume kind, locked
    // fails to list, and rofolder is read-only.
    FMemStorageClass& mem = KindStorage()->m_inner;
    for (const char* path : {"v/Card/a", "v/Disc/b", "v/Local/.dot", "v/Local/plain/locked/sub",
                             "v/Local/rofolder", "v/Net/.dot"})
        mem.MakeFolder(FWideString(path));
    TreeRun t(TreeScript("treekind://v/"));
    ASSERT_NE(t.tree, nullptr);
    EXPECT_EQ(t.Labels(), "Card,Disc,Local,Net");
    FUiTreeNode* card = t.Visible("Card");
    FUiTreeNode* disc = t.Visible("Disc");
    FUiTreeNode* local = t.Visible("Local");
    FUiTreeNode* net = t.Visible("Net");
    EXPECT_TRUE(card->removable);
    EXPECT_TRUE(disc->cdRom);
    EXPECT_TRUE(net->remote);
    EXPECT_NE(card->icon, local->icon);
    EXPECT_NE(disc->icon, local->icon);
    EXPECT_EQ(net->icon, local->icon); // network volumes show the disk icon
    EXPECT_FALSE(card->listed);        // nothing below removable or network volumes is read
    EXPECT_FALSE(net->listed);

    t.Draw();
    // Both clicks use rectangles from one drawing. That works because the first click only starts
    // a listing: no row moves before Settle delivers the children.
    t.tree->MouseDown(net->expanderRect.left, net->expanderRect.top, false, false);
    t.tree->MouseDown(local->expanderRect.left, local->expanderRect.top, false, false);
    t.Settle();
    // .dot is left out below Local but shown below Net, where names are listed without looking at
    // each folder's attributes.
    EXPECT_EQ(t.Labels(), "Card,Disc,Local,  plain,  rofolder,Net,  .dot");
    FUiTreeNode* plain = t.Visible("plain");
    EXPECT_TRUE(plain->expandable); // "locked" is listed by name; its own listing fails
    t.Draw();
    t.tree->MouseDown(plain->expanderRect.left, plain->expanderRect.top, false, false);
    t.Settle();
    EXPECT_EQ(t.Labels(), "Card,Disc,Local,  plain,  locked,  rofolder,Net,  .dot");
    // The failed listing counts as having no children, so the expander goes and the tree carries
    // on.
    EXPECT_FALSE(t.Visible("locked")->expandable);

    t.Draw();
    FUiTreeNode* ro = t.Visible("rofolder");
    // A drop is aimed by its height alone, and a read-only folder refuses both the question and
    // the drop.
    EXPECT_FALSE(t.tree->CanDrop(0, ro->iconRect.top));
    EXPECT_FALSE(t.tree->Drop(0, ro->iconRect.top, false, false, FWideString("mem://x.q7f")));
    std::string copied;
    // The paths are copied out while the message is being handled, since the record holds only a
    // pointer to the sender's data. The first path is the dropped file and the second the folder
    // it goes to.
    t.probe->SetOnMessage([&](const FProbeRecord& record) {
        if (record.message == "Copy" && record.pointer) {
            const auto* data = static_cast<const FUiTreeCopyFile*>(record.pointer);
            copied = data->paths.size() == 2
                         ? std::string(data->paths[0].GetNarrow()) + "|" + data->paths[1].GetNarrow()
                         : "?";
        }
    });
    EXPECT_TRUE(t.tree->CanDrop(0, plain->iconRect.top));
    EXPECT_TRUE(t.tree->Drop(0, plain->iconRect.top, false, false, FWideString("mem://x.q7f")));
    EXPECT_EQ(copied, "mem://x.q7f|treekind://v/Local/plain/");
    // Below the last row there is no folder to drop on.
    EXPECT_FALSE(t.tree->CanDrop(0, 10000));
}

TEST(TreeTest, PointerAndKeys)
{
    FMemStorageClass* mem = MemStorage();
    for (const char* path : {"keys/A/a1/a11", "keys/A/a2", "keys/B/b1"})
        mem->MakeFolder(FWideString(path));
    // A height of 300 shows all rows of this test at once, so no key or click scrolls.
    TreeRun t(TreeScript("treemem://keys/", "", 300));
    ASSERT_NE(t.tree, nullptr);
    t.Draw();
    FUiTreeNode* b = t.Visible("B");
    // Anywhere on the row's height selects it, far right of the label too.
    t.tree->MouseDown(t.tree->GetRect().right - 20, b->iconRect.top + 1, false, false);
    EXPECT_EQ(t.tree->GetSelected(), b);
    t.tree->KeyEvent(19, false, false); // Down from the last row: nothing
    EXPECT_EQ(t.tree->GetSelected(), b);
    t.tree->KeyEvent(146, false, false); // Left: the parent, which is the undrawn root
    EXPECT_EQ(t.tree->GetSelected(), t.tree->GetRoot());
    // Both steps are reported, and the root counts as a selection though it has no row.
    EXPECT_EQ(t.Dirs(), "[treemem://keys/B/][treemem://keys/]");

    FUiTreeNode* a = t.Visible("A");
    t.tree->MouseDown(a->expanderRect.left, a->expanderRect.top, false, false);
    t.Settle();
    t.Draw();
    FUiTreeNode* a1 = t.Visible("a1");
    t.tree->MouseDown(a1->expanderRect.left, a1->expanderRect.top, false, false);
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  a1,  a11,  a2,B");
    t.Draw();
    // B is now the fifth row. The keys go through the rows as shown, a2 and then a11, whatever the
    // depth of each.
    t.tree->MouseDown(1, t.Visible("B")->iconRect.top, false, false);
    t.tree->KeyEvent(14, false, false); // Up: the last visible row above
    EXPECT_EQ(t.tree->GetSelected()->label, "a2");
    t.tree->KeyEvent(14, false, false);
    EXPECT_EQ(t.tree->GetSelected()->label, "a11");
    t.tree->KeyEvent(19, false, false);
    EXPECT_EQ(t.tree->GetSelected()->label, "a2");
    t.tree->KeyEvent(19, false, false);
    EXPECT_EQ(t.tree->GetSelected()->label, "B");

    // Starts from a11 in the open a1, so that Left can go up and Enter can close.
    t.Walk("SelectDir", FWideString("treemem://keys/A/a1/a11/"));
    t.probe->Clear();
    t.tree->KeyEvent(146, false, false); // Left from a leaf: its parent
    EXPECT_EQ(t.tree->GetSelected()->label, "a1");
    t.tree->KeyEvent(13, false, false); // Enter closes a1
    EXPECT_EQ(t.Labels(), "A,  a1,  a2,B");
    t.tree->KeyEvent(145, false, false); // Right opens it again
    // The second Right needs the children to be there: until the listing has come there is no
    // first child to move to.
    t.Settle();
    t.tree->KeyEvent(145, false, false); // and moves to its first child
    EXPECT_EQ(t.tree->GetSelected()->label, "a11");
    // Collapsing A moves the selection up to A.
    t.Draw();
    t.probe->Clear();
    // Looked up again before the click, in the freshly drawn rows.
    a = t.Visible("A");
    t.tree->MouseDown(a->expanderRect.left, a->expanderRect.top, false, false);
    // The selected a11 lies below A and loses its row, so the selection moves to the folder that
    // was closed, and that is reported once.
    EXPECT_EQ(t.tree->GetSelected(), a);
    EXPECT_EQ(t.Dirs(), "[treemem://keys/A/]");
    // A double click on the label toggles.
    t.Draw();
    // The double click uses the label's rectangle, not the expander's, and opens A again.
    t.tree->MouseDoubleClick(a->textRect.left + 1, a->textRect.top + 1, false, false);
    t.Settle();
    EXPECT_EQ(t.Labels(), "A,  a1,  a2,B"); // re-listed: a1 comes back collapsed
}

TEST(TreeTest, CollapseClampsFirstVisibleRow)
{
    FMemStorageClass* mem = MemStorage();
    // With A open there are 12 volumes (A, B and ten C) and 28 children, 40 rows in all.
    for (int i = 0; i < 28; ++i)
        mem->MakeFolder(FWideString(("many/A/f" + std::to_string(10 + i)).c_str()));
    mem->MakeFolder(FWideString("many/B"));
    for (int i = 0; i < 10; ++i)
        mem->MakeFolder(FWideString(("many/C" + std::to_string(10 + i)).c_str()));
    TreeRun t(TreeScript("treemem://many/", "", 160));
    ASSERT_NE(t.tree, nullptr);
    t.Draw();
    FUiTreeNode* a = t.Visible("A");
    t.tree->MouseDown(a->expanderRect.left, a->expanderRect.top, false, false);
    t.Settle();
    EXPECT_EQ(t.tree->GetRowCount(), 40);
    const int visible = t.tree->GetVisibleRows();
    // The numbers below depend on ten rows fitting the height of 160, so another count stops the
    // test here.
    ASSERT_EQ(visible, 10);
    t.tree->MouseDown(1, a->iconRect.top, false, false); // selects A without scrolling
    // Moves the view past A, which is selected but no longer in sight; the highest first row would
    // be 40 - 10 = 30.
    ASSERT_TRUE(t.vbar->Scroll(25));
    EXPECT_EQ(t.tree->GetFirstVisibleRow(), 25);
    t.tree->KeyEvent(13, false, false); // Enter collapses A: 12 rows remain
    EXPECT_EQ(t.tree->GetRowCount(), 12);
    // With 12 rows and 10 in view the first can be 2 at most, so 25 is pulled back to 2 and the
    // bar is told.
    EXPECT_EQ(t.tree->GetFirstVisibleRow(), 2);
    EXPECT_EQ(t.vbar->LastSet(), "12,10,2");
}

TEST(TreeTest, RealFolderTreeWithOddNames)
{
    FScopedTempFolder temp;
    // Names that need care in a URL or in UTF-8: a quote, a hash, a percent sign that looks like
    // an escape, a line break, and bytes that are not valid UTF-8. Each must survive the way to a
    // URL and back.
    const std::vector<std::string> odd = {"quote\"s",    "hash#1", "per%20cent", "new\nline",
                                          "bad\xff\xfe", "b",      "A"};
    ASSERT_EQ(mkdir(temp.Join("vol").c_str(), 0755), 0);
    for (const std::string& name : odd) {
        ASSERT_EQ(mkdir(temp.Join("vol/" + name).c_str(), 0755), 0) << name;
        // The inner folder gives each name an expander, which shows that the folder could really
        // be opened under its odd name.
        ASSERT_EQ(mkdir(temp.Join("vol/" + name + "/inner").c_str(), 0755), 0) << name;
    }
    ASSERT_EQ(mkdir(temp.Join("vol/.hidden").c_str(), 0755), 0);
    FWideString rootURL;
    EnsureDiskStorageClass();
    ASSERT_TRUE(NativePathToURL(WideFromUtf8(temp.GetPath()), rootURL));
    TreeRun t(TreeScript(std::string(rootURL.GetNarrow())));
    ASSERT_NE(t.tree, nullptr);
    FUiTreeNode* vol = t.Visible("vol");
    ASSERT_NE(vol, nullptr);
    t.Draw();
    t.tree->MouseDown(vol->expanderRect.left, vol->expanderRect.top, false, false);
    t.Settle();
    // A copy of the row list, so selecting folders in the loop below cannot change what is being
    // looped over.
    const std::vector<FUiTreeNode*> nodes = t.tree->GetVisibleNodes();
    // The volume and the seven names; .hidden must not add a row.
    ASSERT_EQ(nodes.size(), 1 + odd.size());
    EXPECT_EQ(nodes[1]->label, "A");
    EXPECT_EQ(nodes[2]->label, "b");
    // Every odd name is listed, drawn, and found again by its own URL.
    t.Draw();
    for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_TRUE(nodes[i]->expandable) << nodes[i]->label.GetNarrow();
        EXPECT_NE(nodes[i]->textPixmap, nullptr);
        const FWideString url = nodes[i]->url;
        t.Walk("SelectDir", url);
        // Compares node pointers, so a URL that led to another folder or to a newly made node
        // would fail here.
        ASSERT_EQ(t.tree->GetSelected(), nodes[i]) << url.GetNarrow();
    }

    // Folders come and go on disk.
    ASSERT_EQ(mkdir(temp.Join("vol/Between").c_str(), 0755), 0);
    // rmdir removes only empty folders, so inner has to go before b.
    ASSERT_EQ(rmdir(temp.Join("vol/b/inner").c_str()), 0);
    ASSERT_EQ(rmdir(temp.Join("vol/b").c_str()), 0);
    t.tree->UiRelayMessage(FWideString("Refresh"), nullptr);
    t.Settle();
    std::string labels = t.Labels();
    // The order ignores case: Between comes after the name starting with bad and before hash#1.
    // Sorted by code it would stand right after A.
    EXPECT_NE(labels.find("  Between,  hash#1"), std::string::npos) << labels;
    // The comma after the name keeps the row that starts with bad from matching.
    EXPECT_EQ(labels.find("  b,"), std::string::npos) << labels;
    t.Draw();
}

TEST(TreeTest, DefaultRootListsVolumesAndMissingKeysFail)
{
    EnsureDiskStorageClass();
    TreeRun t(TreeScript("disk://"));
    ASSERT_NE(t.tree, nullptr);
    EXPECT_EQ(t.tree->GetRoot()->depth, 0);
    ASSERT_FALSE(t.tree->GetVisibleNodes().empty());
    EXPECT_EQ(t.tree->GetVisibleNodes().front()->depth, 1);
    EXPECT_EQ(t.Visible("/") != nullptr, true);

    // No VSCROLLBAR, or an icon that does not load: the tree is not made.
    std::string script = TreeScript("treemem://vols/");
    // 13 is the length of the element cut out. Should the script change so that it is not found,
    // replace throws and the test fails instead of passing by accident.
    script.replace(script.find("<VSCROLLBAR/>"), 13, "");
    TreeRun noBar(script);
    EXPECT_EQ(noBar.tree, nullptr);
    script = TreeScript("treemem://vols/");
    // 35 is the length of the attribute from its name to the closing quote; only this one of the
    // seven icons is swapped.
    script.replace(script.find("File_IsOpenIcon=\"button_normal.png\""), 35, "File_IsOpenIcon=\"none.png\"");
    TreeRun noIcon(script);
    EXPECT_EQ(noIcon.tree, nullptr);
}

TEST(TreeTest, HorizontalBarCornerAndScrollMessages)
{
    SetUpMemTree();
    // The extra element adds the horizontal bar, so the two bars leave a corner between them.
    TreeRun t(TreeScript("treemem://vols/", "<HSCROLLBAR Thick=\"10\"/>"));
    ASSERT_NE(t.tree, nullptr);
    auto* hbar = dynamic_cast<FTestScrollbar*>(t.tree->GetHScrollbar());
    ASSERT_NE(hbar, nullptr);
    t.tree->UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_GE(hbar->GetPostCreations(), 1);
    // The same size as the window, so the tree's right and bottom edges lie on the target.
    FIUiPixmap* target = CreateUiPixmap(200, 100, true);
    target->FillRGBA(255, 255, 255, 255);
    t.tree->Display(target, 0, 0, FRect(0, 0, 200, 100));
    const FRect r = t.tree->GetRect();
    // The right and bottom of a rectangle are just outside it, hence the 1 taken off. The colour
    // is the script's LowerLeftColor, #00FF00.
    EXPECT_EQ(PixelText(target, r.right - 1, r.bottom - 1), "0,255,0"); // the corner square
    ReleaseUiPixmap(target);
    EXPECT_TRUE(hbar->Scroll(0));
    // The wheel goes to the vertical bar even though there are two, while a tick reaches the
    // horizontal one as well.
    t.tree->MouseWheel(5, 5, 0, 2);
    EXPECT_EQ(t.vbar->GetWheel(), 2);
    t.tree->Tick(10);
    EXPECT_EQ(hbar->GetTicks(), 1);
}

TEST(TreeTest, ExpandingOnAStalledStorageAnswersOnALaterPass)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    // f10 to f21 sort the same as text and as numbers, so the expected rows can be built by
    // counting up.
    for (int i = 0; i < 12; ++i)
        mem.MakeFolder(FWideString(("stall/Local/f" + std::to_string(10 + i)).c_str()));
    mem.MakeFolder(FWideString("stall/Local/f10/inner"));
    mem.MakeFolder(FWideString("stall/Local/.dot"));
    TreeRun t(TreeScript("treekind://stall/"));
    ASSERT_NE(t.tree, nullptr);
    FUiTreeNode* local = t.Visible("Local");
    ASSERT_NE(local, nullptr);
    // Remembered to show that the bar is not told anything until the children have come.
    const std::string before = t.vbar->LastSet();

    TreeStallOpener opener;
    TreeStall().Close();
    // Must return at once: the gate is closed, and only this thread can open it again.
    t.ClickExpander("Local");
    // The click came back while the storage holds the listing; the node waits for it, open.
    ASSERT_TRUE(TreeStall().WaitForWaiting());
    EXPECT_TRUE(t.tree->IsListing(local));
    EXPECT_TRUE(local->expanded);
    EXPECT_EQ(t.Labels(), "Local");
    // Delivering while the worker is held must change nothing, as its listing has not ended.
    DeliverWorkLanes();
    EXPECT_EQ(t.vbar->LastSet(), before); // the rows change only when the children come
    EXPECT_FALSE(TreeStall().WindowCalled());

    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    EXPECT_FALSE(t.tree->IsListing(local));
    std::string expected = "Local";
    for (int i = 0; i < 12; ++i)
        expected += ",  f" + std::to_string(10 + i);
    EXPECT_EQ(t.Labels(), expected); // once each, sorted, the hidden one left out
    EXPECT_TRUE(t.Visible("f10")->expandable);
    EXPECT_FALSE(t.Visible("f11")->expandable);
    // Local and its twelve children; .dot is not counted.
    EXPECT_EQ(t.vbar->LastSet(), "13," + std::to_string(t.tree->GetVisibleRows()) + ",0");
}

TEST(TreeTest, ALateListingIsDroppedWhenItsNodeClosesOrGoes)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    mem.MakeFolder(FWideString("late/Local/a/a1"));
    mem.MakeFolder(FWideString("late/Other/b"));
    // Stands outside the block, so the gate can still be closed when the tree is destroyed inside
    // it.
    TreeStallOpener opener;
    {
        TreeRun t(TreeScript("treekind://late/"));
        ASSERT_NE(t.tree, nullptr);
        FUiTreeNode* local = t.Visible("Local");
        TreeStall().Close();
        t.ClickExpander("Local");
        ASSERT_TRUE(TreeStall().WaitForWaiting());
        // The second click finds the node open and closes it, which gives up the listing it waits
        // for.
        t.ClickExpander("Local"); // closed before its children came
        EXPECT_FALSE(t.tree->IsListing(local));
        t.Release();
        EXPECT_EQ(t.Labels(), "Local,Other");
        // The late result is thrown away, not stored for later: the node counts as unread and
        // keeps its expander, so another click lists it afresh.
        EXPECT_FALSE(local->listed);
        EXPECT_TRUE(local->expandable);

        // A node whose folder vanished is re-read away while its listing is held.
        TreeStall().Close();
        t.ClickExpander("Other");
        ASSERT_TRUE(TreeStall().WaitForWaiting());
        FWideString unused;
        // Opened on the window's thread, which the gate notes but does not hold, so the folder can
        // be deleted while the worker waits. For that reason WindowCalled is not asked in this
        // test.
        FIFolder* top = OpenFolderURL(FWideString("treekind://late/"), unused, false);
        ASSERT_NE(top, nullptr);
        top->DeleteFolder(FWideString("treekind://late/Other"), 1);
        top->Release();
        t.tree->UiRelayMessage(FWideString("Refresh"), nullptr);
        // Both the held listing of Other and the refresh end here, and the node of Other must be
        // gone without the late listing reaching it.
        t.Release();
        EXPECT_EQ(t.Labels(), "Local");

        // The tree goes while a listing is held.
        TreeStall().Close();
        t.ClickExpander("Local");
        ASSERT_TRUE(TreeStall().WaitForWaiting());
    }
    TreeStall().Open();
    // The tree is already destroyed. Its listing now ends and is delivered, and must not touch the
    // tree any more.
    EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
}

// One deep path to walk, a sibling beside it and a second branch. Each test passes its own top
// folder, since the storage is shared.
void MakeWalkFolders(const char* top)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    for (const char* path : {"/Local/a/b/c/d", "/Local/a/other", "/Local/z/y"})
        mem.MakeFolder(FWideString((std::string(top) + path).c_str()));
}

TEST(TreeTest, AWalkToAFolderGoesOnLevelByLevelAsTheListingsCome)
{
    MakeWalkFolders("walk");
    TreeStallOpener opener;
    const FWideString deep("treekind://walk/Local/a/b/c/d/");
    // Both messages must walk the same way when the folder exists; they differ only when it does
    // not.
    for (const char* message : {"SelectDir", "ShowDir"}) {
        SCOPED_TRACE(message);
        TreeRun t(TreeScript("treekind://walk/"));
        ASSERT_NE(t.tree, nullptr);
        // Closed only after the volumes were listed, so the first listing held is the one the walk
        // asks for.
        TreeStall().Close();
        ASSERT_TRUE(t.Send(message, deep));
        // Back at once: a, b and c are listed by workers, the first of them held.
        ASSERT_TRUE(TreeStall().WaitForWaiting());
        EXPECT_TRUE(t.tree->IsWalking());
        DeliverWorkLanes();
        // Nothing is selected or reported on the way, only at the end of the walk.
        EXPECT_EQ(t.tree->GetSelected(), nullptr);
        EXPECT_EQ(t.Dirs(), "");
        t.Release();
        EXPECT_FALSE(TreeStall().WindowCalled());
        EXPECT_FALSE(t.tree->IsWalking());
        ASSERT_NE(t.tree->GetSelected(), nullptr);
        EXPECT_EQ(t.tree->GetSelected()->url, deep);
        EXPECT_EQ(t.Dirs(), "[" + std::string(deep.GetNarrow()) + "]");
        // The walk opens the folders on its path. z stays closed, so its child y has no row.
        EXPECT_EQ(t.Labels(), "Local,  a,  b,  c,  d,  other,  z");
        EXPECT_EQ(t.tree->GetRowCount(), 7);

        // A folder made since b was listed: a and b are read again, on workers.
        KindStorage()->m_inner.MakeFolder(FWideString("walk/Local/a/b/new"));
        t.probe->Clear();
        ASSERT_TRUE(t.SendHeld("CreatedNewDir", FWideString("treekind://walk/Local/a/b/new/")));
        t.Release();
        EXPECT_FALSE(TreeStall().WindowCalled());
        EXPECT_EQ(t.Dirs(), "[][treekind://walk/Local/a/b/new/]"); // the old selection went with b
        // Reading b again replaced its children: c comes back collapsed, and d has lost its row.
        EXPECT_EQ(t.Labels(), "Local,  a,  b,  c,  new,  other,  z");
        // Both rounds of the loop use the same folders, so the second must not find new already
        // there.
        RemoveTreeFolder("treekind://walk/Local/a/b/new");
    }
}

TEST(TreeTest, ANewerWalkOrChoiceTakesThePlaceOfAWaitingOne)
{
    MakeWalkFolders("newer");
    TreeStallOpener opener;
    TreeRun t(TreeScript("treekind://newer/"));
    ASSERT_NE(t.tree, nullptr);
    ASSERT_TRUE(t.SendHeld("SelectDir", FWideString("treekind://newer/Local/a/b/c/d/")));
    // Sent while the first walk is held. Only the second may report, though the listing for the
    // first still comes in.
    t.Send("SelectDir", FWideString("treekind://newer/Local/z/y/"));
    t.Release();
    EXPECT_EQ(t.Dirs(), "[treekind://newer/Local/z/y/]");
    ASSERT_NE(t.tree->GetSelected(), nullptr);
    EXPECT_EQ(t.tree->GetSelected()->label, "y");

    // A deselection, or a row the user clicks, ends the walk that waits.
    t.probe->Clear();
    ASSERT_TRUE(t.SendHeld("ShowDir", FWideString("treekind://newer/Local/a/b/c/d/")));
    // Clears the selection of y without a report, unlike a selected folder that vanishes, which
    // reports an empty string.
    t.tree->UiRelayMessage(FWideString("Deselect"), nullptr);
    EXPECT_FALSE(t.tree->IsWalking());
    t.Release();
    EXPECT_EQ(t.tree->GetSelected(), nullptr);
    EXPECT_EQ(t.Dirs(), "");

    ASSERT_TRUE(t.SendHeld("SelectDir", FWideString("treekind://newer/Local/a/b/c/d/")));
    t.Draw();
    // z has a row because the earlier walk opened Local. The click is a choice of its own, so the
    // walk must not move the selection when its listing arrives.
    t.tree->MouseDown(1, t.Visible("z")->iconRect.top, false, false);
    t.Release();
    EXPECT_EQ(t.Dirs(), "[treekind://newer/Local/z/]");
}

TEST(TreeTest, AWalkEndsWithTheNodeItWaitsForOrTheTree)
{
    MakeWalkFolders("gone");
    TreeStallOpener opener;
    {
        TreeRun t(TreeScript("treekind://gone/"));
        ASSERT_NE(t.tree, nullptr);
        ASSERT_TRUE(t.SendHeld("SelectDir", FWideString("treekind://gone/Local/a/b/c/d/")));
        // Deletes the first folder of the walk's path while its listing is held. This thread
        // passes the gate and is noted, so the test does not ask WindowCalled.
        RemoveTreeFolder("treekind://gone/Local/a");
        t.tree->UiRelayMessage(FWideString("Refresh"), nullptr); // a goes, with the walk
        t.Release();
        EXPECT_FALSE(t.tree->IsWalking());
        EXPECT_EQ(t.Dirs(), "");
        FUiTreeNode* local = t.Visible("Local");
        ASSERT_NE(local->firstChild, nullptr);
        EXPECT_EQ(local->firstChild->label, "z");
        // z is now the only child of Local: a is gone and did not come back with the late listing.
        EXPECT_EQ(local->firstChild->next, nullptr);

        // Leaves a walk waiting as the block ends, so the tree is destroyed in the middle of it.
        ASSERT_TRUE(t.SendHeld("SelectDir", FWideString("treekind://gone/Local/z/y/")));
    }
    TreeStall().Open();
    EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
}

TEST(TreeTest, RefreshReadsTheListedFoldersOnAWorkerAndKeepsTheExpansion)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    for (const char* path : {"fresh/Local/keep/inner", "fresh/Local/zap/inner", "fresh/Other"})
        mem.MakeFolder(FWideString(path));
    // Clears a leftover before the tree is made, so that mid is really new at the refresh.
    RemoveTreeFolder("treekind://fresh/Local/mid");
    TreeStallOpener opener;
    TreeRun t(TreeScript("treekind://fresh/"));
    ASSERT_NE(t.tree, nullptr);
    t.Walk("SelectDir", FWideString("treekind://fresh/Local/keep/inner/"));
    EXPECT_EQ(t.Labels(), "Local,  keep,  inner,  zap,Other");
    t.probe->Clear();

    mem.MakeFolder(FWideString("fresh/Local/mid/deep"));
    // Done before the gate closes, because Close resets the note that this call leaves behind.
    RemoveTreeFolder("treekind://fresh/Local/zap");
    TreeStall().Close();
    EXPECT_TRUE(t.tree->UiRelayMessage(FWideString("Refresh"), nullptr));
    ASSERT_TRUE(TreeStall().WaitForWaiting());
    // The read is held, so there is nothing to deliver yet and the rows must stay as they are.
    DeliverWorkLanes();
    EXPECT_EQ(t.Labels(), "Local,  keep,  inner,  zap,Other"); // as it was until the read comes
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    EXPECT_EQ(t.Labels(), "Local,  keep,  inner,  mid,Other");
    ASSERT_NE(t.Visible("mid"), nullptr);
    EXPECT_TRUE(t.Visible("mid")->listed); // new children are listed too
    EXPECT_TRUE(t.Visible("mid")->expandable);
    ASSERT_NE(t.tree->GetSelected(), nullptr);
    // The selected folder lies two levels below the volume that was read again, and it keeps both
    // its selection and its open parents.
    EXPECT_EQ(t.tree->GetSelected()->url, "treekind://fresh/Local/keep/inner/");
    EXPECT_EQ(t.Dirs(), "");
}

TEST(TreeTest, ShowDirReadsTheNearestFolderAgainOnAWorker)
{
    KindStorage()->m_inner.MakeFolder(FWideString("made/Local/a/b"));
    RemoveTreeFolder("treekind://made/Local/a/new");
    TreeStallOpener opener;
    TreeRun t(TreeScript("treekind://made/"));
    ASSERT_NE(t.tree, nullptr);
    t.Walk("SelectDir", FWideString("treekind://made/Local/a/b/"));
    // Made after a was listed, so the tree has no node for new and cannot find it without reading
    // a again.
    KindStorage()->m_inner.MakeFolder(FWideString("made/Local/a/new/inner"));
    t.probe->Clear();

    // Made since a was listed: a is read again, then new is listed, on workers.
    ASSERT_TRUE(t.SendHeld("ShowDir", FWideString("treekind://made/Local/a/new/inner/")));
    DeliverWorkLanes();
    // The old selection stays until the walk has arrived; it is not cleared when the message is
    // sent.
    EXPECT_EQ(t.tree->GetSelected()->label, "b");
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    ASSERT_NE(t.tree->GetSelected(), nullptr);
    EXPECT_EQ(t.tree->GetSelected()->url, "treekind://made/Local/a/new/inner/");
    EXPECT_EQ(t.Dirs(), "[treekind://made/Local/a/new/inner/]");
    EXPECT_EQ(t.Labels(), "Local,  a,  b,  new,  inner");

    // Not made yet: nothing is highlighted and the folder it goes in shows open.
    t.probe->Clear();
    ASSERT_TRUE(t.SendHeld("ShowDir", FWideString("treekind://made/Local/a/b/later/")));
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    // ShowDir to a folder that does not exist clears the old selection silently, where SelectDir
    // would have kept it.
    EXPECT_EQ(t.tree->GetSelected(), nullptr);
    EXPECT_EQ(t.Dirs(), "");
    ASSERT_NE(t.Visible("b"), nullptr);
    // Opened although it has no children, being the nearest folder on the path that exists.
    EXPECT_TRUE(t.Visible("b")->expanded);
    EXPECT_FALSE(t.tree->IsWalking());
}

TEST(TreeTest, AFolderOnANetworkVolumeIsLookedAtOnAWorker)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    for (const char* path : {"info/Net/share", "info/Net/rodir"})
        mem.MakeFolder(FWideString(path));
    TreeStallOpener opener;
    TreeRun t(TreeScript("treekind://info/"));
    ASSERT_NE(t.tree, nullptr);
    // Listed without looking at each name, share has its own flags read before it is chosen.
    ASSERT_TRUE(t.SendHeld("SelectDir", FWideString("treekind://info/Net/share/")));
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    EXPECT_EQ(t.Dirs(), "[treekind://info/Net/share/]");
    EXPECT_EQ(t.Labels(), "Net,  rodir,  share");
    FUiTreeNode* rodir = t.Visible("rodir");
    ASSERT_NE(rodir, nullptr);
    // The walk read the flags of share alone; its sibling rodir is known only by name.
    EXPECT_FALSE(rodir->infoRead);

    // A drag over it asks for its flags and answers from what it knows; a later one knows.
    t.Draw();
    TreeStall().Close();
    // With the flags unread the folder counts as writable, so the first answer is yes even though
    // rodir is read-only.
    EXPECT_TRUE(t.tree->CanDrop(5, rodir->iconRect.top));
    ASSERT_TRUE(TreeStall().WaitForWaiting());
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    EXPECT_TRUE(rodir->readOnly);
    // The same question now gets no, since the worker's answer has been stored in the node.
    EXPECT_FALSE(t.tree->CanDrop(5, rodir->iconRect.top));
    EXPECT_FALSE(t.tree->Drop(5, rodir->iconRect.top, false, false, FWideString("x")));
}

TEST(TreeTest, TheVolumesAreListedOnAWorker)
{
    FMemStorageClass& mem = KindStorage()->m_inner;
    for (const char* path : {"root/Local/a/inner", "root/Other"})
        mem.MakeFolder(FWideString(path));
    TreeStallOpener opener;
    // Closed before the tree is made, so that even its first listing is held.
    TreeStall().Close();
    // Without settling, which would wait for the held listing of the volumes.
    TreeRun t(TreeScript("treekind://root/"), false);
    ASSERT_NE(t.tree, nullptr);
    ASSERT_TRUE(TreeStall().WaitForWaiting());
    // The tree exists and can be used, but has no rows yet.
    EXPECT_EQ(t.Labels(), "");
    // A walk sent meanwhile waits for them.
    ASSERT_TRUE(t.Send("SelectDir", FWideString("treekind://root/Local/a/")));
    EXPECT_TRUE(t.tree->IsWalking());
    t.Release();
    EXPECT_FALSE(TreeStall().WindowCalled());
    // Only Local is opened, as it lies on the way to a; Other stays closed.
    EXPECT_EQ(t.Labels(), "Local,  a,Other");
    EXPECT_TRUE(t.Visible("a")->expandable);
    EXPECT_EQ(t.Dirs(), "[treekind://root/Local/a/]");
}

} // namespace
