#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "FBlockPool.h"
#include "FUiColor.h"
#include "FUiObject.h"

class FIUiFont;
class FIUiMultiLangString;
class FIUiObjectFactory;
class FIUiPixmap;
class FImageFileListEntry;
class FImageFileList;

// A list's border is drawn at most this thick: it only frames the cells, and every pixel of
// it is painted on every draw of the view.
inline constexpr int kMaxThumbnailFrameThickness = 32;

// One shown image: the view's own copy of the entry (its selected flag is the cell's
// selection) and where the cell lies in window coordinates. Right after a new list a cell
// may still borrow the list's entry; the view copies it on later ticks.
struct ThumbnailCell {
    FImageFileListEntry* entry = nullptr;
    bool borrowed = false;
    int index = 0;
    FRect rect;
    FRect prevRect;
    ThumbnailCell* prev = nullptr;
    ThumbnailCell* next = nullptr;
};

// The pictures and measures of one size mode.
struct FThumbnailSkin {
    FIUiPixmap* frame = nullptr;
    FIUiPixmap* highlight = nullptr;
    FIUiPixmap* invalid = nullptr;
    FIUiPixmap* inner = nullptr;
    int thumbSize = 0;
    int centreX = 0;
    int centreY = 0;
    int margin = 0;
    int highlightX = 0;
    int highlightY = 0;
};

// The columns of a grid of cells `cell` wide in `room` pixels: as many as fit with at least
// `gap` pixels between two cells and at either edge. The room left over is shared out evenly
// among the gaps, edges included, until a gap is `widest` (the spacing of the rows); past that
// the gaps between the cells stay at `widest` and the rest lies at both edges alike, so that
// the grid sits in the middle. At least one column, however narrow the room.
struct FThumbnailColumns {
    int count = 1;
    int cell = 0;
    int spare = 0;
    int widest = 0;
    // Where a column's cells begin, from the left of the room.
    int Left(int column) const;
};
FThumbnailColumns LayThumbnailColumns(int room, int cell, int gap, int widest);

// THUMBNAIL_LIST, a scrolling grid of image cells with its own scroll bar, and
// THUMBNAIL, one cell alone. Cells arrive by messages; selection changes leave as events.
class FUiThumbnails : public FUiObject
{
public:
    enum Mode { kNone = 0, kSmall = 1, kMedium = 2, kLarge = 3, kDetailed = 4 };

    explicit FUiThumbnails(const char* typeName);
    ~FUiThumbnails() override;

    bool ConnectRelays() override;
    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    bool SetRect(int x, int y, int width, int height) override;
    void Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;
    FIUiObject* HitTest(int x, int y) override;
    void MouseDoubleClick(int x, int y, bool ctrl, bool shift) override;
    bool GetDragData(int x, int y, bool ctrl, bool shift, FWideString& dragData) override;
    bool MouseDown(int x, int y, bool ctrl, bool shift) override;
    void MouseEnter(int x, int y) override;
    void MouseWheel(int x, int y, int flag, int notches) override;
    void KeyEvent(uint16_t code, bool ctrl, bool shift) override;

    int GetSizeMode() const { return m_nSizeMode; }
    int GetThumbSize() const { return m_nThumbSize; }
    int GetCellCount() const { return m_nCellCount; }
    int GetFirstRow() const { return m_nFirstRow; }
    ThumbnailCell* GetFirstCell() const;
    ThumbnailCell* GetCell(int index) const;
    ThumbnailCell* GetCurrentCell() const;
    ThumbnailCell* GetAnchorCell() const;
    // Cells that still borrow the list's entries, and cells of an old list not yet freed.
    int GetBorrowedCount() const { return m_nBorrowed; }
    int GetDiscardedCount() const { return m_nDiscarded; }
    // How many times every cell was placed again since the view was made.
    int GetLayoutCount() const { return m_nLayouts; }

    // Copying and freeing cells per tick: a thumbnail that arrives gives its cell a copy anyway.
    static constexpr std::chrono::microseconds kCellBudget{1000};
    FIUiObject* GetScrollbar() const { return m_pScrollbar; }
    bool IsList() const { return m_bList; }
    // Columns of the grid and rows that fit, by the current mode; at least 1 column.
    int GetColumns() const;
    int GetVisibleRows() const;

    // The three selection commands that the scripts send as messages, callable directly.
    void SelectAll();
    void DeselectAll();

private:
    const FThumbnailSkin& priSkin() const;
    int priCellW() const;
    int priCellH() const;
    // The columns of the current mode over the grid's width, from the area's left edge.
    FThumbnailColumns priColumns() const;
    int priAreaLeft() const;
    void priSetMode(int mode);
    void priFireSizeEvents();
    void priLayoutCell(ThumbnailCell* cell);
    // Places every cell by its order; with `redraw`, what moved and `changed` are drawn again.
    void priRelayout(bool redraw, FRect changed = FRect());
    void priInvalidateCell(ThumbnailCell* cell, bool now);
    // What a cell's drawing covers at `rect`, its highlight included, within the view.
    FRect priPlaceArea(const FRect& rect) const;
    void priInvalidatePlace(const FRect& rect, bool now);
    void priUpdateScrollbar();
    // The cells whose thumbnails are kept are those on screen and a screenful either side;
    // the others give theirs back to the cache. The range goes out as ON_SHOWN_RANGE, so that
    // the list asks for and keeps the same ones, when it changed or when cells `moved`.
    void priKeepShown(bool moved);
    void priUpdateWindow();
    void priNewThumbnail(const FImageFileListEntry& entry);
    // The cells in their order, made again after a change of the chain.
    const std::vector<ThumbnailCell*>& priCells();
    ThumbnailCell* priFindCell(const FImageFileListEntry& entry);
    void priInsertCell(ThumbnailCell* cell);
    void priAppendCell(ThumbnailCell* cell, bool invalidate);
    void priNewThumbnailList(FImageFileList* list);
    void priRemoveThumbnails(const std::vector<FWideString>& urls);
    // `later`: the cells' own entries go to be freed on later ticks.
    void priRemoveAllCells(bool later);
    // Borrowed entries may have gone with the list: the cells are made again from it.
    void priCheckBorrowed();
    bool priOwn(ThumbnailCell* cell);
    void priOwnAll();
    void priTickCells();
    void priUnlinkCell(ThumbnailCell* cell);
    bool priChangeSize(const FWideString& name);
    ThumbnailCell* priCellAt(int x, int y) const;
    void priSelectOne(ThumbnailCell* cell);
    void priDeselectOne(ThumbnailCell* cell, RelayEvent* event);
    void priShiftClick(ThumbnailCell* cell);
    void priPlainClick(ThumbnailCell* cell);
    void priArrow(bool right);
    // The image selected by other means than the view's own: the arrows and a Shift-click go
    // on from its cell; none when the view does not show it.
    void priSetCurrent(const FWideString& url);
    // Walks the cells: `change` answers whether a cell's flag flips; the flipped cells'
    // URLs are gathered by their new state.
    template <class F>
    void priChangeSelection(F change, std::vector<FWideString>& selected,
                            std::vector<FWideString>& deselected);
    void priSelectByFlag(bool locked);
    void priInvert();

    void priDrawBackground(FIUiPixmap* target, int dx, int dy, const FRect& clip);
    void priDrawCell(FIUiPixmap* target, int dx, int dy, const FRect& clip, ThumbnailCell* cell);
    void priDrawName(FIUiPixmap* target, const FRect& clip, const FRect& cell, const FRect& image,
                     const FImageFileListEntry& entry);
    void priDrawIcons(FIUiPixmap* target, const FRect& clip, const FRect& cell, const FRect& image,
                      const FImageFileListEntry& entry);
    void priDrawDetails(FIUiPixmap* target, const FRect& clip, const FRect& cell,
                        const FImageFileListEntry& entry);
    FWideString priDisplayText(FIUiMultiLangString* string, const char* fallback) const;
    FIUiPixmap* priFrameOnFill();

    int m_nSizeMode = kNone;
    bool m_bList = true;
    int m_nMinHSize = 0;
    int m_nMinVSize = 0;
    int m_nHStretch = 0;
    int m_nVStretch = 0;
    FIUiMultiLangString* m_pFStopPrefix = nullptr;
    FIUiMultiLangString* m_pSecondsSuffix = nullptr;
    FIUiMultiLangString* m_pBulbText = nullptr;
    int m_nThumbSize = 0;
    int m_nCellCount = 0;
    ThumbnailCell* m_pFirstCell = nullptr;
    ThumbnailCell* m_pLastCell = nullptr;
    ThumbnailCell* m_pCurrentCell = nullptr;
    ThumbnailCell* m_pAnchorCell = nullptr;
    std::vector<ThumbnailCell*> m_cells;
    bool m_bCellsStale = false;
    // A new list is drawn whole on the next tick.
    bool m_bRedrawOwed = false;
    // The list whose entries cells borrow, and what it was like when they were taken.
    FImageFileList* m_pSource = nullptr;
    std::weak_ptr<const void> m_sourceLife;
    unsigned m_uSourceRemovals = 0;
    int m_nBorrowed = 0;
    // No borrowed cell lies before it.
    ThumbnailCell* m_pNextBorrowed = nullptr;
    ThumbnailCell* m_pDiscarded = nullptr;
    // A folder's ten thousand cells are made in the tick that shows it.
    FBlockPool<ThumbnailCell, &ThumbnailCell::next> m_cellPool;
    int m_nDiscarded = 0;
    int m_nLayouts = 0;
    int m_nFrameThickness = -1;
    FUiColor m_frameColor{0, 0, 0, 255};
    FUiColor m_fillColor{0, 0, 0, 255};
    FIUiFont* m_pFont = nullptr;
    bool m_bShown = true;
    FIUiPixmap* m_pMarkIcon = nullptr;
    FIUiPixmap* m_pLockIcon = nullptr;
    FIUiPixmap* m_pTransferIcon = nullptr;
    // Optional: the mark of an image that could not be shown.
    FIUiPixmap* m_pUnreadableIcon = nullptr;
    FIUiPixmap* m_pRawFrameIcon = nullptr;
    FIUiPixmap* m_pJpegFrameIcon = nullptr;
    FIUiPixmap* m_pTiffFrameIcon = nullptr;
    int m_nFrameIconX = 2;
    int m_nFrameIconY = 2;
    int m_nFirstRow = 0;
    // Cell indices [first, end) that keep thumbnails, as last told.
    int m_nKeptFirst = 0;
    int m_nKeptEnd = -1;
    FIUiObject* m_pScrollbar = nullptr;
    // Large, Medium, Small, Detailed.
    FThumbnailSkin m_skins[4];
    // Each mode's frame already blended over the fill colour: the cells of a list always lie
    // on the fill, so copying it gives the same pixels as blending the frame there.
    FIUiPixmap* m_pFrameOnFill[4] = {};
    FIUiPixmap* m_pTiffIcon = nullptr;
    FIUiPixmap* m_pJpegIcon = nullptr;
    FIUiPixmap* m_pRawIcon = nullptr;

    RelayEvent* m_pOnThumbnailSize = nullptr;
    RelayEvent* m_pOnModeEvents[4] = {};
    RelayEvent* m_pOnSelectImage = nullptr;
    RelayEvent* m_pOnSelectImageIfle = nullptr;
    RelayEvent* m_pOnSelectImageList = nullptr;
    RelayEvent* m_pOnDeselectImageList = nullptr;
    RelayEvent* m_pOnDeselectImage = nullptr;
    RelayEvent* m_pOnDeselectImageNoUpdate = nullptr;
    RelayEvent* m_pOnDoubleClick = nullptr;
    RelayEvent* m_pOnReturnKey = nullptr;
    RelayEvent* m_pOnShownRange = nullptr;
};

// Registers "THUMBNAIL_LIST" and "THUMBNAIL"; true when both registered.
bool RegisterThumbnailsCreators(FIUiObjectFactory* factory);
