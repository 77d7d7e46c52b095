/*
 * Lays out a scrolling grid of image cells, or a single image, using skins read from a property
 * tag. Messages relayed to the widget change a linked chain of cells; the scroll bar update then
 * clamps the first row, and the relayout places the cells, marks areas for drawing and reports
 * which indices are worth holding thumbnails for. Cells filled from a whole list first point at
 * the list's own entries and get copies over later ticks, so a check that the list still holds
 * those entries has to come before they are read. A vector mirrors the chain for access by index
 * and is rebuilt when stale.
 */
#include "FUiThumbnails.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FIUiWindow.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FReviewDisplayWidgets.h"
#include "FUiWidgetFrame.h"

namespace
{

// Each tag name gets a creator type of its own, though both make the same widget class; the widget
// tells the two uses apart by tag name in InitUiObject.
class FUiThumbnailsCreator final : public FUiWidgetCreator<FUiThumbnails>
{
};

class FUiSingleThumbnailCreator final : public FUiWidgetCreator<FUiThumbnails>
{
};

// Skin records are kept Large, Medium, Small, Detailed; modes count None, Small,
// Medium, Large, Detailed.
constexpr int kSkinOfMode[5] = {-1, 2, 1, 0, 3};
// The order here is the order of m_skins, and these names are spliced into the tag keys, so
// reordering one without the other loads the wrong images.
const char* const kSkinNames[4] = {"Large", "Medium", "Small", "Detailed"};
// Indexed by mode. The loops that match a name start at kSmall, so the entry for kNone is not
// compared.
const char* const kModeNames[5] = {"", "Small", "Medium", "Large", "Detailed"};
// There is no entry for kNone, so the slot is the mode less one: kSmall, mode 1, fires slot 0.
const char* const kModeEvents[4] = {"ON_SMALL_THUMBNAILS", "ON_MEDIUM_THUMBNAILS", "ON_LARGE_THUMBNAILS",
                                    "ON_DETAILED_THUMBNAILS"};

// Replaces the first "%s", so "File_%sFrame" with "Large" gives "File_LargeFrame". The format must
// contain "%s": otherwise find returns npos and replace throws std::out_of_range.
std::string Key(const char* format, const char* mode)
{
    std::string key(format);
    key.replace(key.find("%s"), 2, mode);
    return key;
}

bool SameRect(const FRect& a, const FRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The smallest rectangle that holds both; an empty one adds nothing.
FRect Bounding(const FRect& a, const FRect& b)
{
    // Without this test an empty rectangle at the origin would stretch the result to 0,0 and cause
    // far too large an area to be drawn.
    if (IsWidgetRectEmpty(a))
        return b;
    if (IsWidgetRectEmpty(b))
        return a;
    return FRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom));
}

} // namespace

bool RegisterThumbnailsCreators(FIUiObjectFactory* factory)
{
    // Both calls are made before the results are combined; joined directly with && a failure of
    // the first would skip the second.
    const bool list = RegisterUiWidgetCreator<FUiThumbnailsCreator>(factory, "THUMBNAIL_LIST");
    const bool single = RegisterUiWidgetCreator<FUiSingleThumbnailCreator>(factory, "THUMBNAIL");
    return list && single;
}

FUiThumbnails::FUiThumbnails(const char* typeName) : FUiObject(typeName)
{
    m_pOnThumbnailSize = AddEvent(FWideString("ON_THUMBNAIL_SIZE"));
    for (int i = 0; i < 4; ++i)
        m_pOnModeEvents[i] = AddEvent(FWideString(kModeEvents[i]));
    m_pOnSelectImage = AddEvent(FWideString("ON_SELECT_IMAGE"));
    m_pOnSelectImageIfle = AddEvent(FWideString("ON_SELECT_IMAGE_IFLE"));
    m_pOnSelectImageList = AddEvent(FWideString("ON_SELECT_IMAGE_LIST"));
    m_pOnDeselectImageList = AddEvent(FWideString("ON_DESELECT_IMAGE_LIST"));
    m_pOnDeselectImage = AddEvent(FWideString("ON_DESELECT_IMAGE"));
    m_pOnDeselectImageNoUpdate = AddEvent(FWideString("ON_DESELECT_IMAGE_NO_UPDATE"));
    m_pOnDoubleClick = AddEvent(FWideString("ON_D-CLICK_IMAGE"));
    m_pOnReturnKey = AddEvent(FWideString("ON_RETURN_KEY_HIT"));
    m_pOnShownRange = AddEvent(FWideString("ON_SHOWN_RANGE"));
}

FUiThumbnails::~FUiThumbnails()
{
    // Entries the cells own are deleted at once, as no further tick will come to work through a
    // discard chain. Borrowed entries are left to their list.
    priRemoveAllCells(false);
    // Cells put aside by an earlier removal are no longer in the main chain, so they need a walk
    // of their own. They own their entries.
    while (m_pDiscarded) {
        ThumbnailCell* next = m_pDiscarded->next;
        delete m_pDiscarded->entry;
        m_cellPool.Free(m_pDiscarded);
        m_pDiscarded = next;
    }
    delete m_pScrollbar;
    for (FIUiPixmap*& composed : m_pFrameOnFill)
        ReleaseUiPixmap(composed);
    for (FThumbnailSkin& skin : m_skins) {
        ReleaseUiPixmap(skin.frame);
        ReleaseUiPixmap(skin.highlight);
        ReleaseUiPixmap(skin.invalid);
        ReleaseUiPixmap(skin.inner);
    }
    for (FIUiPixmap** icon :
         {&m_pMarkIcon, &m_pLockIcon, &m_pTransferIcon, &m_pUnreadableIcon, &m_pRawFrameIcon,
          &m_pJpegFrameIcon, &m_pTiffFrameIcon, &m_pTiffIcon, &m_pJpegIcon, &m_pRawIcon})
        ReleaseUiPixmap(*icon);
}

// ---- Set-up ----

bool FUiThumbnails::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag || !app)
        return false;
    // Gives null for an absent or empty key, so the application is not asked for a string without
    // a name.
    const auto displayString = [&](const char* key) -> FIUiMultiLangString* {
        const FWideString name = tag->GetString(key, FWideString());
        return name.IsEmpty() ? nullptr : app->GetDisplayString(name);
    };
    m_pFStopPrefix = displayString("FStopPrefixString");
    m_pSecondsSuffix = displayString("SecondsSuffixString");
    m_pBulbText = displayString("BulbModeFixString");
    // Decided before the first trace message, which prints m_typeName, and before the later
    // branches that depend on m_bList.
    if (tag->GetName() == "THUMBNAIL") {
        m_bList = false;
        m_typeName = "THUMBNAIL";
    }
    m_pFont = UseWidgetAppFont(app, this, tag);
    if (!m_pFont) {
        DebugTrace("%s %s: \"AppFont\" is missing or names no application font.\n", m_typeName.c_str(),
                   m_usFullName.GetNarrow());
        return false;
    }

    // Collects failures instead of returning at the first, so that one run can report several
    // missing keys. It is tested further down, once the layout keys have been read.
    bool required = true;
    // An optional image that is missing simply comes back null; only a needed one is reported and
    // clears the flag.
    const auto image = [&](const std::string& key, bool need) {
        bool found = false;
        FIUiPixmap* pixmap = LoadPixmapFromTag(tag, key.c_str(), &found);
        if (need && (!found || !pixmap)) {
            DebugTrace("%s %s: required image \"%s\" is missing or does not load.\n", m_typeName.c_str(),
                       m_usFullName.GetNarrow(), key.c_str());
            required = false;
        }
        return pixmap;
    };
    const auto number = [&](const std::string& key) {
        bool found = false;
        const int value = tag->GetInt(FWideString(key.c_str()), 0, &found);
        if (!found) {
            DebugTrace("%s %s: required key \"%s\" is missing.\n", m_typeName.c_str(),
                       m_usFullName.GetNarrow(), key.c_str());
            required = false;
        }
        return value;
    };
    const auto point = [&](const std::string& key, int& x, int& y) {
        bool found = false;
        tag->GetPoint(FWideString(key.c_str()), 0, 0, x, y, &found);
        if (!found) {
            DebugTrace("%s %s: required key \"%s\" is missing.\n", m_typeName.c_str(),
                       m_usFullName.GetNarrow(), key.c_str());
            required = false;
        }
    };

    m_pMarkIcon = image("File_MarkIcon", true);
    m_pLockIcon = image("File_LockIcon", true);
    m_pTransferIcon = image("File_TransferIcon", true);
    m_pUnreadableIcon = image("File_UnreadableIcon", false);
    m_pRawFrameIcon = image("File_Q7FFrameIcon", false);
    m_pJpegFrameIcon = image("File_JPGFrameIcon", false);
    m_pTiffFrameIcon = image("File_TIFFrameIcon", false);
    m_nFrameIconX = tag->GetInt("FrameTypeIconXOffset", 2);
    m_nFrameIconY = tag->GetInt("FrameTypeIconYOffset", 2);
    for (int i = 0; i < 4; ++i) {
        FThumbnailSkin& skin = m_skins[i];
        const char* mode = kSkinNames[i];
        skin.frame = image(Key("File_%sFrame", mode), true);
        skin.highlight = image(Key("File_%sHighlight", mode), true);
        skin.invalid = image(Key("File_%sInvalid", mode), true);
        skin.thumbSize = number(Key("%sThumbnailImageSize", mode));
        point(Key("%sThumbnailImageCenter", mode), skin.centreX, skin.centreY);
        skin.margin = number(Key("%sMargin", mode));
        point(Key("%sHighlightOffset", mode), skin.highlightX, skin.highlightY);
    }
    m_pTiffIcon = image("File_TIF_Icon", false);
    m_pJpegIcon = image("File_JPG_Icon", false);
    m_pRawIcon = image("File_Q7F_Icon", false);

    for (int i = 0; i < 4; ++i) {
        const FThumbnailSkin& skin = m_skins[i];
        // The flag for required keys has not been tested yet, so a null frame can still reach this
        // point and would be dereferenced just below.
        if (!skin.frame || !skin.invalid)
            return false;
        const int w = skin.frame->GetWidth();
        const int h = skin.frame->GetHeight();
        // The thumbnail must be smaller than the frame both ways and its centre must lie on it. A
        // 100x80 frame takes sizes up to 79, with centres from 0,0 to 99,79.
        if (skin.thumbSize >= w || skin.thumbSize >= h || skin.centreX < 0 || skin.centreX > w - 1 ||
            skin.centreY < 0 || skin.centreY > h - 1 || skin.margin < 0) {
            DebugTrace("%s %s: the %s skin does not fit its frame (size %d, centre %d,%d, margin %d, frame "
                       "%dx%d).\n",
                       m_typeName.c_str(), m_usFullName.GetNarrow(), kSkinNames[i], skin.thumbSize,
                       skin.centreX, skin.centreY, skin.margin, w, h);
            return false;
        }
    }

    // A stored size that names no mode would leave nothing to draw and no grid to count:
    // the view falls back to Medium.
    if (FPropList* state = app->GetPersistentData(m_usFullName)) {
        // The default is the Medium skin's size, so a state without this key selects Medium unless
        // Small has the same size.
        const int size = state->GetInt("ThumbnailSize", m_skins[1].thumbSize);
        // Detailed has its own flag because the search by size below covers only Small, Medium and
        // Large.
        if (state->GetBool("Detailed", false)) {
            priSetMode(kDetailed);
        } else {
            priSetMode(kMedium);
            // The first match wins, so if Small and Medium share a size, Small is chosen.
            for (int mode : {kSmall, kMedium, kLarge}) {
                if (m_skins[kSkinOfMode[mode]].thumbSize == size) {
                    priSetMode(mode);
                    break;
                }
            }
        }
    } else if (m_bList) {
        priSetMode(kLarge);
    } else {
        // A single thumbnail without stored state takes its mode from the tag by name; a name that
        // matches nothing leaves it at Medium.
        const FWideString name = tag->GetString("ThumbnailSize", FWideString("Medium"));
        priSetMode(kMedium);
        for (int mode = kSmall; mode <= kDetailed; ++mode) {
            if (name == kModeNames[mode])
                priSetMode(mode);
        }
    }

    FRequiredWidgetKeys keys(tag);
    keys.Layout(m_nMinHSize, m_nMinVSize, m_nHStretch, m_nVStretch);
    if (m_bList) {
        m_frameColor = keys.Color("FrameColor", m_frameColor);
        m_nFrameThickness = keys.Int("FrameThickness");
        m_fillColor = keys.Color("FillColor", m_fillColor);
    }
    // Tested after the keys have been read, because the reader gathers the misses and answers for
    // them together.
    if (!keys.AllFound()) {
        DebugTrace("%s %s: a required layout or colour key is missing.\n", m_typeName.c_str(),
                   m_usFullName.GetNarrow());
        return false;
    }
    if (!required)
        return false;
    // The thickness is subtracted from both sides of the view in later geometry, so it is held
    // between 0 and the maximum from here on.
    if (m_nFrameThickness < 0) {
        if (m_bList)
            DebugTrace("%s %s: FrameThickness %d is negative; no border is drawn.\n", m_typeName.c_str(),
                       m_usFullName.GetNarrow(), m_nFrameThickness);
        m_nFrameThickness = 0;
    } else if (m_nFrameThickness > kMaxThumbnailFrameThickness) {
        DebugTrace("%s %s: FrameThickness %d is drawn %d thick.\n", m_typeName.c_str(),
                   m_usFullName.GetNarrow(), m_nFrameThickness, kMaxThumbnailFrameThickness);
        m_nFrameThickness = kMaxThumbnailFrameThickness;
    }
    // Inner frames are optional: the found flag is ignored and the required flag is not touched.
    for (int i = 0; i < 4; ++i) {
        bool found = false;
        m_skins[i].inner = LoadPixmapFromTag(tag, Key("File_%sInnerFrame", kSkinNames[i]).c_str(), &found);
    }
    m_bShown = tag->GetBool("_Visible", true);

    if (m_bList) {
        // Stops at the first SCROLLBAR child that can be created; when one fails, the next one is
        // tried.
        for (FPropList* child = tag->GetFirstChild(); child && !m_pScrollbar; child = child->GetNext()) {
            if (child->GetName() == "SCROLLBAR")
                m_pScrollbar = CreateChildWidget(this, child);
        }
        if (!m_pScrollbar) {
            DebugTrace("THUMBNAIL_LIST %s: no SCROLLBAR child initialises.\n", m_usFullName.GetNarrow());
            return false;
        }
        // The bar's event comes back to this widget as the "Scroll" message handled in
        // UiRelayMessage.
        m_pScrollbar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("Scroll"), this);
    }

    // Widened before the addition, since adding 1 to the largest int would overflow.
    m_nMinHSize = SaturatedSize(static_cast<long long>(m_nMinHSize) + 1);
    long long needW = 0;
    long long needH = 0;
    if (m_bList) {
        const FThumbnailSkin& large = m_skins[0];
        const long long f = m_nFrameThickness;
        // Room for one Large cell, whatever the current mode, as a later change of mode does not
        // set the layout again. A 16 wide bar, a 120 wide frame, thickness 2 and margin 8 need 16
        // + 120 + 4 + 8 + 3 = 151.
        needW = static_cast<long long>(m_pScrollbar->GetLayoutObject(true)->GetMinSize()) +
                large.frame->GetWidth() + 2 * f + large.margin + 3;
        needH = static_cast<long long>(large.frame->GetHeight()) + 2 * f + 2 + large.margin;
    } else {
        // A single thumbnail refuses the "ThumbnailSize" message, so the frame of its starting
        // mode is enough to size it.
        needW = priSkin().frame->GetWidth();
        needH = priSkin().frame->GetHeight();
    }
    // The tag's minimum can raise the computed need but not go below it.
    m_nMinHSize = std::max(m_nMinHSize, SaturatedSize(needW));
    m_nMinVSize = std::max(m_nMinVSize, SaturatedSize(needH));
    SetWidgetLayout(m_hLayout, m_nMinHSize, m_nHStretch);
    SetWidgetLayout(m_vLayout, m_nMinVSize, m_nVStretch);
    return true;
}

bool FUiThumbnails::ConnectRelays()
{
    // Both are connected before the results are combined, so a failure in the base does not leave
    // the scroll bar unconnected.
    const bool own = FUiObject::ConnectRelays();
    const bool bar = m_pScrollbar ? m_pScrollbar->ConnectRelays() : true;
    return own && bar;
}

// Mode and thumbnail size are set together so that they cannot disagree. kNone is handled apart
// because its table entry is -1, which must not index m_skins.
void FUiThumbnails::priSetMode(int mode)
{
    m_nSizeMode = mode;
    m_nThumbSize = mode == kNone ? 0 : m_skins[kSkinOfMode[mode]].thumbSize;
}

const FThumbnailSkin& FUiThumbnails::priSkin() const
{
    // Static, so that the returned reference stays valid after the call; for kNone there is no
    // record in m_skins to refer to.
    static const FThumbnailSkin kEmpty;
    return m_nSizeMode == kNone ? kEmpty : m_skins[kSkinOfMode[m_nSizeMode]];
}

int FUiThumbnails::priCellW() const
{
    // A skin without a frame yields 0, and the grid arithmetic that divides by cell sizes guards
    // against that.
    return priSkin().frame ? priSkin().frame->GetWidth() : 0;
}

int FUiThumbnails::priCellH() const
{
    return priSkin().frame ? priSkin().frame->GetHeight() : 0;
}

// ---- Grid ----

int FThumbnailColumns::Left(int column) const
{
    // A row of n cells has n + 1 gaps, counting the one at each end. The sums are done in 64 bits
    // because cell width times column can exceed an int.
    const long long cells = static_cast<long long>(cell) * column;
    const long long gaps = static_cast<long long>(count) + 1;
    // When no gap would pass the widest allowed, the spare room is shared evenly. Three cells of
    // 100 with 40 spare and widest 12: 12 * 4 = 48 covers 40, so the lefts are 10, 120 and 230.
    // Multiplying before dividing spreads the rounding over the row.
    if (static_cast<long long>(widest) * gaps >= spare)
        return static_cast<int>(cells + static_cast<long long>(spare) * (column + 1) / gaps);
    // Otherwise the inner gaps stop at the widest and the rest goes to the two ends. With widest 8
    // in the same row, the edge is (40 - 16) / 2 = 12 and the lefts are 12, 120 and 228.
    const long long edge = (static_cast<long long>(spare) - static_cast<long long>(widest) * (count - 1)) / 2;
    return static_cast<int>(cells + edge + static_cast<long long>(widest) * column);
}

// Fits as many columns as leave at least gap before, between and after them, then records the
// leftover width for Left to share out. Room 340, cell 100 and gap 8 give (340 - 8) / 108 = 3
// columns and 40 spare.
FThumbnailColumns LayThumbnailColumns(int room, int cell, int gap, int widest)
{
    FThumbnailColumns columns;
    columns.cell = std::max(0, cell);
    gap = std::max(0, gap);
    // The widest gap must not be below the smallest one, or Left would close the row up more than
    // the count allowed for.
    columns.widest = std::max(gap, widest);
    const long long step = static_cast<long long>(columns.cell) + gap;
    // With no cell width and no gap there is nothing to divide by, and the count keeps its initial
    // value. Otherwise it is at least 1, so callers can divide by it even when the room is too
    // narrow for one cell.
    if (step > 0)
        columns.count = static_cast<int>(std::clamp<long long>((static_cast<long long>(room) - gap) / step, 1,
                                                               std::numeric_limits<int>::max() / 2));
    // Held at 0 when the room is narrower than the one column kept, so that cell starts at the
    // left edge instead of before it.
    columns.spare = static_cast<int>(std::max<long long>(
        0, static_cast<long long>(room) - static_cast<long long>(columns.count) * columns.cell));
    return columns;
}

int FUiThumbnails::priAreaLeft() const
{
    return m_rect.left + m_nFrameThickness;
}

FThumbnailColumns FUiThumbnails::priColumns() const
{
    // The layout and the scroll bar count columns over the same width, so the last row
    // is always reachable. The row reaches to the scroll bar: its last gap keeps the cells
    // off it as the first keeps them off the border.
    const FThumbnailSkin& skin = priSkin();
    const int w = priCellW();
    // Reads the bar's current position, so the bar has to be placed before any columns are
    // counted; SetRect keeps to that order.
    const int right = m_pScrollbar ? m_pScrollbar->GetRect().left : m_rect.right - m_nFrameThickness;
    // The margin is the spacing the skin asks for; a row may close it up to half, but never
    // so far that the highlights around two neighbours touch, to take one more column.
    const int highlightW = skin.highlight ? skin.highlight->GetWidth() : w;
    // How far the highlight sticks out on both sides together. For a cell 100 wide with a
    // highlight 108 wide at offset -3, that is 3 on the left and 5 on the right, so 8.
    const int overhang = std::max(0, -skin.highlightX) + std::max(0, highlightW + skin.highlightX - w);
    // With that overhang of 8 and a margin of 10, half the margin is 5, the overhang asks for 9,
    // and the gap is 9. The margin stays the upper limit: a margin of 6 gives 6.
    const int gap = std::min(skin.margin, std::max((skin.margin + 1) / 2, overhang + 1));
    return LayThumbnailColumns(right - priAreaLeft(), w, gap, skin.margin);
}

int FUiThumbnails::GetColumns() const
{
    return priColumns().count;
}

int FUiThumbnails::GetVisibleRows() const
{
    // At least 1, because a mode without a frame and margin would otherwise divide by zero.
    const int step = std::max(1, priCellH() + priSkin().margin);
    // Counts whole rows only. A view 500 high with border 2, cells of 100 and margin 10 shows 496
    // / 110 = 4; the row cut off at the bottom is not counted.
    const int rows = ((m_rect.bottom - m_nFrameThickness) - (m_rect.top + m_nFrameThickness)) / step;
    // A view lower than one row still reports one, so the scroll range has a page to move by.
    return std::max(1, rows);
}

void FUiThumbnails::priLayoutCell(ThumbnailCell* cell)
{
    const int w = priCellW();
    const int h = priCellH();
    // Saved before the new place is worked out: priRelayout compares the two to find cells that
    // moved. Laying a cell out twice therefore loses the earlier place.
    cell->prevRect = cell->rect;
    // Outside a list the one cell sits at the widget's own corner, with no border, margin or
    // scrolling.
    int left = m_rect.left;
    int top = m_rect.top;
    if (m_bList) {
        const int m = priSkin().margin;
        const FThumbnailColumns columns = priColumns();
        // Scrolling shifts the whole grid up by whole rows. With 3 columns, a row step of 110 and
        // first row 2, cell 7 is in row 2: 220 down less 220 scrolled leaves it just the margin
        // below the border.
        const long long areaTop = static_cast<long long>(m_rect.top + m_nFrameThickness) -
                                  static_cast<long long>(h + m) * m_nFirstRow;
        const long long l = static_cast<long long>(columns.Left(cell->index % columns.count)) + priAreaLeft();
        const long long t = static_cast<long long>(h + m) * (cell->index / columns.count) + m + areaTop;
        // Far rows of a huge view lie outside every window; held in range they stay outside.
        left = static_cast<int>(std::clamp<long long>(l, -(1LL << 30), 1LL << 30));
        top = static_cast<int>(std::clamp<long long>(t, -(1LL << 30), 1LL << 30));
    }
    cell->rect = FRect(left, top, left + w, top + h);
}

// Renumbers and places the cells from their order in the chain. The caller passes in changed the
// area of cells it has already taken out, so that it is drawn together with the places of cells
// that moved.
void FUiThumbnails::priRelayout(bool redraw, FRect changed)
{
    ++m_nLayouts;
    int index = 0;
    for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next) {
        // Numbers are outdated after an insertion or removal, and the layout derives row and
        // column from them, so this has to come first.
        cell->index = index++;
        priLayoutCell(cell);
        // A cell that moved leaves its old place as well: drawn there again, or as empty
        // background where the last cell was.
        if (redraw && !SameRect(cell->rect, cell->prevRect))
            changed = Bounding(changed, Bounding(priPlaceArea(cell->prevRect), priPlaceArea(cell->rect)));
    }
    // Cells that moved may have left the kept range or come into it.
    priKeepShown(redraw);
    // One area, drawn with the window's next update: cell by cell, each place was an update
    // of the window of its own, as many as cells moved.
    if (redraw && !IsWidgetRectEmpty(changed))
        InvalidateWidgetRect(m_pWindow, changed, false);
}

void FUiThumbnails::priInvalidateCell(ThumbnailCell* cell, bool now)
{
    priInvalidatePlace(cell->rect, now);
}

// The area a cell at this place can paint, clipped to the view: the highlight's box, which may
// reach beyond the cell. Its size comes from the current skin, not from rect, so it suits moves
// within one mode; priChangeSize redraws the whole view instead.
FRect FUiThumbnails::priPlaceArea(const FRect& rect) const
{
    // A cell that has not been placed has nothing on screen to draw over.
    if (IsWidgetRectEmpty(rect))
        return FRect();
    const FThumbnailSkin& skin = priSkin();
    const int w = skin.highlight ? skin.highlight->GetWidth() : priCellW();
    const int h = skin.highlight ? skin.highlight->GetHeight() : priCellH();
    const int left = rect.left + skin.highlightX;
    const int top = rect.top + skin.highlightY;
    return IntersectWidgetRects(FRect(left, top, left + w, top + h), m_rect);
}

void FUiThumbnails::priInvalidatePlace(const FRect& rect, bool now)
{
    const FRect area = priPlaceArea(rect);
    if (!IsWidgetRectEmpty(area))
        InvalidateWidgetRect(m_pWindow, area, now);
}

// Tells the bar the row total, the page and the position, and brings m_nFirstRow back into range
// on the way. The layout uses that row, so callers that change the number or size of cells run
// this before they relayout.
void FUiThumbnails::priUpdateScrollbar()
{
    if (!m_pScrollbar)
        return;
    const int columns = GetColumns();
    // Rounds up so that a part-filled last row counts: 10 cells in 3 columns make (10 + 2) / 3 = 4
    // rows.
    const int rows = static_cast<int>((static_cast<long long>(m_nCellCount) + columns - 1) / columns);
    const int visible = GetVisibleRows();
    // Total equal to page, at position 0, is what the bar gets when everything fits.
    double values[3] = {10.0, 10.0, 0.0};
    if (rows > visible) {
        // The last page stays full: with 4 rows and 3 visible, the first row can be at most 1.
        m_nFirstRow = m_nFirstRow < 0 ? 0 : std::min(m_nFirstRow, rows - visible);
        values[0] = rows;
        values[1] = visible;
        values[2] = m_nFirstRow;
    } else {
        m_nFirstRow = 0;
    }
    m_pScrollbar->UiRelayMessage(FWideString("Set"), values);
}

// Keeps thumbnails for the rows in view and about a page on either side, lets the others go and
// tells listeners the new range. moved says that cells changed index, so the cells need checking
// even if the range did not change.
void FUiThumbnails::priKeepShown(bool moved)
{
    if (!m_bList)
        return;
    const long long columns = GetColumns();
    // One more than the whole rows, for the row that may be partly visible at the bottom.
    const long long rows = GetVisibleRows() + 1;
    // With 3 columns, 4 whole rows and first row 10, rows is 5, so indices from (10 - 5) * 3 = 15
    // up to but not including (10 + 10) * 3 = 60 are kept. Near the top the start goes negative
    // and is clamped to 0.
    const long long first = (static_cast<long long>(m_nFirstRow) - rows) * columns;
    const long long end = (static_cast<long long>(m_nFirstRow) + 2 * rows) * columns;
    const int keptFirst = static_cast<int>(std::clamp<long long>(first, 0, std::numeric_limits<int>::max()));
    const int keptEnd = static_cast<int>(std::clamp<long long>(end, 0, std::numeric_limits<int>::max()));
    // Scrolling within unchanged bounds ends here, which spares the walk over the cells and the
    // event.
    if (keptFirst == m_nKeptFirst && keptEnd == m_nKeptEnd && !moved)
        return;
    m_nKeptFirst = keptFirst;
    m_nKeptEnd = keptEnd;
    // Cells that moved into the range may lack a thumbnail the list holds: one that came
    // while this view had yet to hear of the removals before it was let go as out of range.
    std::vector<FWideString> lacking;
    // Borrowed entries are the list's, which lets go of them itself.
    for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next) {
        if (cell->borrowed)
            continue;
        FImageFileListEntry& entry = *cell->entry;
        // An entry already known to be unreadable is not asked for again.
        if (cell->index < keptFirst || cell->index >= keptEnd)
            entry.ReleaseThumbnail();
        else if (moved && !entry.m_pThumbnail && entry.m_usUnreadable.IsEmpty())
            lacking.push_back(entry.m_usURL);
    }
    // The vector lives in this call, so listeners have to copy what they need from it before Fire
    // returns. The pointer is null when no cells moved.
    FShownRange range{keptFirst, keptEnd, moved ? &lacking : nullptr};
    m_pOnShownRange->Fire(&range);
}

void FUiThumbnails::priUpdateWindow()
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->Update();
}

bool FUiThumbnails::SetRect(int x, int y, int width, int height)
{
    // When the placing reports nothing to do, the cells and the bar stay as they are and the call
    // still counts as handled.
    if (!PlaceReviewWidget(m_hLayout, m_vLayout, x, y, width, height, m_rect))
        return true;
    if (m_pScrollbar) {
        const int w = m_pScrollbar->GetLayoutObject(true)->GetMinSize();
        const int top = m_rect.top + m_nFrameThickness;
        const int h = std::max(0, (m_rect.bottom - m_nFrameThickness) - top);
        // The bar is placed first, since the column count is measured up to its left edge; its
        // update then clamps the first row before the cells are laid out.
        m_pScrollbar->SetRect((m_rect.right - m_nFrameThickness) - w, top, w, h);
        priUpdateScrollbar();
    }
    // No areas are gathered for moved cells because the whole view is marked for drawing right
    // after.
    priRelayout(false);
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    return true;
}

// Returns 0 while a redraw is owed or cells wait to be copied or freed, so that work goes on with
// the next tick; otherwise the scroll bar sets the pace.
int FUiThumbnails::GetNextTickMs()
{
    // Cells still borrowing the list's entries, or discarded, are dealt with a slice a tick.
    if (m_bRedrawOwed || m_nBorrowed > 0 || m_pDiscarded)
        return 0;
    return m_pScrollbar ? m_pScrollbar->GetNextTickMs() : kNoTickDue;
}

void FUiThumbnails::Tick(int elapsedMs)
{
    // The flag is cleared before the check below, which may rebuild the cells and set it again;
    // that redraw then happens on the following tick.
    if (std::exchange(m_bRedrawOwed, false))
        InvalidateWidgetRect(m_pWindow, m_rect, false);
    // Has to precede priTickCells, which copies from borrowed entries and would read deleted ones
    // if the list had removed any.
    priCheckBorrowed();
    priTickCells();
    if (m_pScrollbar)
        m_pScrollbar->Tick(elapsedMs);
}

// The accessors hand out cells whose entries are safe to read.
ThumbnailCell* FUiThumbnails::GetFirstCell() const
{
    // The check may rebuild the whole chain, so cell pointers obtained from an earlier call may no
    // longer be valid after this one.
    const_cast<FUiThumbnails*>(this)->priCheckBorrowed();
    return m_pFirstCell;
}

ThumbnailCell* FUiThumbnails::GetCurrentCell() const
{
    // If the check rebuilds the cells, the current cell is cleared with the old ones and the
    // result is null.
    const_cast<FUiThumbnails*>(this)->priCheckBorrowed();
    return m_pCurrentCell;
}

ThumbnailCell* FUiThumbnails::GetAnchorCell() const
{
    const_cast<FUiThumbnails*>(this)->priCheckBorrowed();
    return m_pAnchorCell;
}

ThumbnailCell* FUiThumbnails::GetCell(int index) const
{
    auto* self = const_cast<FUiThumbnails*>(this);
    self->priCheckBorrowed();
    const std::vector<ThumbnailCell*>& cells = self->priCells();
    // An index that is negative or past the end gives null, so callers can probe without knowing
    // the count.
    return index >= 0 && size_t(index) < cells.size() ? cells[size_t(index)] : nullptr;
}

// Gives the cells by index, walking the chain only when an insertion or removal has made the
// vector stale. Appending keeps the vector current. The reference shows later changes, so it
// should not be held across them.
const std::vector<ThumbnailCell*>& FUiThumbnails::priCells()
{
    if (!m_bCellsStale)
        return m_cells;
    m_cells.clear();
    m_cells.reserve(size_t(m_nCellCount));
    for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next)
        m_cells.push_back(cell);
    m_bCellsStale = false;
    return m_cells;
}

// Thumbnails arrive by the hundred: the entry's visible index finds its cell without comparing
// the URLs of the cells before it.
ThumbnailCell* FUiThumbnails::priFindCell(const FImageFileListEntry& entry)
{
    const std::vector<ThumbnailCell*>& cells = priCells();
    const int hint = entry.m_nVisibleIndex;
    // The index is only a hint, as cells may have been added or removed since it was set; it
    // counts only if the URL there agrees. Otherwise the search below goes through the cells in
    // order.
    if (hint >= 0 && size_t(hint) < cells.size() && cells[size_t(hint)]->entry->m_usURL == entry.m_usURL)
        return cells[size_t(hint)];
    for (ThumbnailCell* cell : cells)
        if (cell->entry->m_usURL == entry.m_usURL)
            return cell;
    return nullptr;
}

// ---- Cells ----

void FUiThumbnails::priAppendCell(ThumbnailCell* cell, bool invalidate)
{
    ThumbnailCell* last = m_pLastCell;
    cell->prev = last;
    cell->next = nullptr;
    cell->index = last ? last->index + 1 : 0;
    if (last)
        last->next = cell;
    else
        m_pFirstCell = cell;
    m_pLastCell = cell;
    ++m_nCellCount;
    // A stale vector is left alone: its next rebuild walks the chain and picks this cell up.
    if (!m_bCellsStale)
        m_cells.push_back(cell);
    // Without invalidate, only the first cell of an empty view goes on to be placed and drawn.
    if (!invalidate && last)
        return;
    // Runs before the cell is placed, because its place depends on the first row settled here.
    priUpdateScrollbar();
    priLayoutCell(cell);
    priInvalidateCell(cell, true);
}

// Places the cell by its entry's visible index: with index 2 among cells 0 to 4 it goes in front
// of cell 2, which becomes cell 3. A negative index, or one beyond the last cell, appends it.
void FUiThumbnails::priInsertCell(ThumbnailCell* cell)
{
    const int visibleIndex = cell->entry->m_nVisibleIndex;
    ThumbnailCell* before = nullptr;
    if (visibleIndex >= 0) {
        for (before = m_pFirstCell; before && before->index < visibleIndex; before = before->next) {
        }
    }
    if (!before) {
        priAppendCell(cell, true);
        return;
    }
    cell->next = before;
    cell->prev = before->prev;
    if (before->prev)
        before->prev->next = cell;
    else
        m_pFirstCell = cell;
    before->prev = cell;
    ++m_nCellCount;
    // The vector no longer matches the chain, and later cells hold old numbers until the relayout
    // below renumbers them.
    m_bCellsStale = true;
    priUpdateScrollbar();
    priRelayout(true);
}

void FUiThumbnails::priNewThumbnail(const FImageFileListEntry& entry)
{
    if (ThumbnailCell* cell = priFindCell(entry)) {
        // Copied before the old entry is let go, so a failed allocation leaves the cell as it was.
        FImageFileListEntry* copy = new (std::nothrow) FImageFileListEntry(entry);
        if (!copy)
            return;
        // A borrowed entry belongs to the list, so it is only counted off; an entry of the cell's
        // own is deleted.
        if (cell->borrowed) {
            cell->borrowed = false;
            --m_nBorrowed;
        } else {
            delete cell->entry;
        }
        cell->entry = copy;
        // The view keeps no thumbnail outside its range, so one that arrives late for a cell
        // scrolled far away is dropped again.
        if (m_bList && (cell->index < m_nKeptFirst || cell->index >= m_nKeptEnd))
            copy->ReleaseThumbnail();
        cell->rect.Clear();
        priLayoutCell(cell);
        // Drawn once at the end of the tick with every other thumbnail that arrived.
        priInvalidateCell(cell, false);
        return;
    }
    // A single thumbnail holds one image, so an unknown URL replaces the present one instead of
    // adding to it.
    if (!m_bList)
        priRemoveAllCells(false);
    ThumbnailCell* cell = m_cellPool.New();
    FImageFileListEntry* copy = cell ? new (std::nothrow) FImageFileListEntry(entry) : nullptr;
    // Either allocation may fail; a cell that has no entry goes back to the pool and is not
    // linked, since other code reads cell->entry without testing it.
    if (!copy) {
        if (cell)
            m_cellPool.Free(cell);
        return;
    }
    cell->entry = copy;
    // The list may hand the cell a newer copy while it is placed.
    priInsertCell(cell);
    // Reads cell->entry and not copy, which may have been deleted meanwhile. The index, too, is
    // known only once the cell is linked.
    if (m_bList && (cell->index < m_nKeptFirst || cell->index >= m_nKeptEnd))
        cell->entry->ReleaseThumbnail();
    priUpdateScrollbar();
}

// A folder of ten thousand images is too many to copy in one tick: the cells borrow the
// list's entries and are given copies of their own on the ticks that follow.
void FUiThumbnails::priNewThumbnailList(FImageFileList* list)
{
    priRemoveAllCells(true);
    if (list) {
        // The token tells later whether the list still exists, and the removal count whether any
        // borrowed entry may have gone since now.
        m_pSource = list;
        m_sourceLife = list->GetLifeToken();
        m_uSourceRemovals = list->GetRemovals();
    }
    // Links cells directly and pushes them to m_cells in step, so the number given equals the
    // position in the vector. An image whose cell cannot be allocated is left out.
    const auto borrow = [this](FImageFileListEntry* entry) {
        ThumbnailCell* cell = m_cellPool.New();
        if (!cell)
            return;
        cell->entry = entry;
        cell->borrowed = true;
        ++m_nBorrowed;
        // Linked without drawing: the whole view is drawn on the next tick.
        cell->prev = m_pLastCell;
        cell->index = m_nCellCount;
        (m_pLastCell ? m_pLastCell->next : m_pFirstCell) = cell;
        m_pLastCell = cell;
        ++m_nCellCount;
        m_cells.push_back(cell);
    };
    // Ten thousand entries lie far apart in memory: the list's own run of the visible ones is
    // read instead of each entry, when the chain has not changed since it was filtered.
    if (const std::vector<FImageFileListEntry*>* visible = list ? list->GetVisibleEntries() : nullptr) {
        m_cells.reserve(visible->size());
        for (FImageFileListEntry* entry : *visible)
            borrow(entry);
    } else {
        for (FImageFileListEntry* entry = list ? list->m_pHead : nullptr; entry; entry = entry->m_pNext)
            if (entry->m_bVisible)
                borrow(entry);
    }
    // Copying on later ticks starts from here and moves along the chain.
    m_pNextBorrowed = m_pFirstCell;
    // The first row carries over from the previous content, clamped to the new row count.
    priUpdateScrollbar();
    priRelayout(false);
    // Drawn on the next tick: this one has made ten thousand cells.
    m_bRedrawOwed = true;
}

void FUiThumbnails::priUnlinkCell(ThumbnailCell* cell)
{
    // A removed cell can designate nothing: a later Shift-range starts at the first cell.
    if (m_pAnchorCell == cell)
        m_pAnchorCell = nullptr;
    if (m_pCurrentCell == cell)
        m_pCurrentCell = nullptr;
    // Moves the copying on past the cell, which the caller is about to free.
    if (m_pNextBorrowed == cell)
        m_pNextBorrowed = cell->next;
    (cell->prev ? cell->prev->next : m_pFirstCell) = cell->next;
    (cell->next ? cell->next->prev : m_pLastCell) = cell->prev;
    m_bCellsStale = true;
    // The entry is set to null so that the caller's delete does nothing to what belongs to the
    // list.
    if (cell->borrowed) {
        cell->borrowed = false;
        cell->entry = nullptr;
        --m_nBorrowed;
    }
    --m_nCellCount;
}

// Removals come by the hundred while a download deletes what it copied: those of one tick
// are taken out in one walk of the cells and laid out and drawn once.
void FUiThumbnails::priRemoveThumbnails(const std::vector<FWideString>& urls)
{
    if (urls.empty())
        return;
    // The current cell goes for a URL of any case; a cell only for its exact URL.
    if (m_pCurrentCell) {
        const FWideString& current = m_pCurrentCell->entry->m_usURL;
        if (std::any_of(urls.begin(), urls.end(),
                        [&](const FWideString& url) { return current.CompareNoCase(url.GetBuffer()) == 0; }))
            m_pCurrentCell = nullptr;
    }
    // Turns the URLs into a set, so duplicates count once and each cell costs one lookup however
    // many URLs were passed.
    std::unordered_set<std::u16string> gone;
    for (const FWideString& url : urls)
        gone.emplace(url.GetBuffer(), size_t(url.GetLength()));
    const size_t asked = gone.size();
    FRect changed;
    // Each hit takes its URL out of the set, so the walk ends early once the last one has been
    // found.
    for (ThumbnailCell* cell = m_pFirstCell; cell && !gone.empty();) {
        // Read before the cell goes back to the pool.
        ThumbnailCell* next = cell->next;
        const FWideString& url = cell->entry->m_usURL;
        if (gone.erase(std::u16string(url.GetBuffer(), size_t(url.GetLength()))) != 0) {
            priUnlinkCell(cell);
            // Unlinking leaves the cell's rectangle alone, so its last place can still be added to
            // the area to draw.
            changed = Bounding(changed, priPlaceArea(cell->rect));
            delete cell->entry;
            m_cellPool.Free(cell);
        }
        cell = next;
    }
    // Nothing matched, so there is nothing to lay out. If 3 URLs were asked for and 2 found, 1 is
    // left and the view is laid out.
    if (gone.size() == asked)
        return;
    priUpdateScrollbar();
    priRelayout(true, changed);
}

// Empties the chain but neither draws nor updates the scroll bar, which is up to the caller. With
// later set, cells that own entries move to a discard chain that priTickCells frees in slices;
// borrowed ones have no entry to delete and go back to the pool at once.
void FUiThumbnails::priRemoveAllCells(bool later)
{
    ThumbnailCell* cell = m_pFirstCell;
    m_pFirstCell = m_pLastCell = m_pAnchorCell = m_pCurrentCell = m_pNextBorrowed = nullptr;
    m_cells.clear();
    m_bCellsStale = false;
    while (cell) {
        // Taken first, because the discard chain reuses the same link.
        ThumbnailCell* next = cell->next;
        if (later && !cell->borrowed) {
            cell->next = m_pDiscarded;
            m_pDiscarded = cell;
            ++m_nDiscarded;
        } else {
            if (!cell->borrowed)
                delete cell->entry;
            m_cellPool.Free(cell);
        }
        cell = next;
    }
    m_nCellCount = 0;
    m_nBorrowed = 0;
}

void FUiThumbnails::priCheckBorrowed()
{
    if (m_nBorrowed == 0)
        return;
    // Has to be known before m_pSource is touched: the pointer itself does not show that the list
    // is gone.
    const bool alive = !m_sourceLife.expired();
    // With no removal since the cells were made, the borrowed pointers still point at entries the
    // list holds.
    if (alive && m_pSource->GetRemovals() == m_uSourceRemovals)
        return;
    // Only the list knows what is left: the cells are made again from it (or dropped with it).
    FImageFileList* list = alive ? m_pSource : nullptr;
    m_pSource = nullptr;
    m_sourceLife.reset();
    // Rebuilding replaces the cells that already had copies too, and clears the current and anchor
    // cells. A null list leaves the view empty.
    priNewThumbnailList(list);
}

// Gives the cell a copy of its entry. It reads the borrowed one, so priCheckBorrowed must have run
// first; on a failed allocation the cell goes on borrowing and false comes back.
bool FUiThumbnails::priOwn(ThumbnailCell* cell)
{
    if (!cell->borrowed)
        return true;
    FImageFileListEntry* copy = new (std::nothrow) FImageFileListEntry(*cell->entry);
    if (!copy)
        return false;
    cell->entry = copy;
    cell->borrowed = false;
    --m_nBorrowed;
    return true;
}

// Before the view changes a cell's entry or hands out its own: nothing borrowed is changed.
void FUiThumbnails::priOwnAll()
{
    priCheckBorrowed();
    // Cells before this point already own their entries, so the walk need not start at the head.
    for (ThumbnailCell* cell = m_pNextBorrowed; cell && m_nBorrowed > 0; cell = cell->next)
        priOwn(cell);
    // If a copy failed, the next attempt starts over from the first cell; those that own an entry
    // are passed over quickly.
    m_pNextBorrowed = m_nBorrowed > 0 ? m_pFirstCell : nullptr;
}

void FUiThumbnails::priTickCells()
{
    if (m_nBorrowed == 0 && !m_pDiscarded)
        return;
    const auto end = std::chrono::steady_clock::now() + kCellBudget;
    int n = 0;
    // The clock is read on every sixteenth step, counted across both loops, so a call gets through
    // at least fifteen steps if there are that many, however small the budget.
    const auto left = [&] { return (++n % 16) != 0 || std::chrono::steady_clock::now() < end; };
    while (m_pDiscarded && left()) {
        ThumbnailCell* next = m_pDiscarded->next;
        delete m_pDiscarded->entry;
        m_cellPool.Free(m_pDiscarded);
        m_pDiscarded = next;
        --m_nDiscarded;
    }
    while (m_pNextBorrowed && m_nBorrowed > 0 && left()) {
        // Leaves the position where it is, so the next tick tries the same cell again.
        if (!priOwn(m_pNextBorrowed))
            break;
        m_pNextBorrowed = m_pNextBorrowed->next;
    }
    if (m_nBorrowed == 0)
        m_pNextBorrowed = nullptr;
}

bool FUiThumbnails::priChangeSize(const FWideString& name)
{
    const int old = m_nThumbSize;
    int mode = kNone;
    for (int m = kSmall; m <= kDetailed; ++m) {
        if (name == kModeNames[m])
            mode = m;
    }
    // An unknown name, like the mode already set, changes nothing and still counts as handled.
    if (mode == kNone || mode == m_nSizeMode)
        return true;
    priSetMode(mode);
    // Thumbnails fit one size, so they are dropped only when the size differs; two modes of equal
    // size keep them. The cells get their own entries first, as the list's must not be altered.
    if (m_nThumbSize != old) {
        priOwnAll();
        for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next)
            cell->entry->ReleaseThumbnail();
    }
    // Another cell size means other column and row counts, so the first row is clamped again
    // before the cells are placed.
    priUpdateScrollbar();
    priRelayout(false);
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    priFireSizeEvents();
    return true;
}

// The first event passes a pointer to the size, and the second names the mode, which tells apart
// modes that share a size.
void FUiThumbnails::priFireSizeEvents()
{
    m_pOnThumbnailSize->Fire(&m_nThumbSize);
    if (m_nSizeMode != kNone)
        m_pOnModeEvents[m_nSizeMode - 1]->Fire(nullptr);
}

// ---- Messages ----

bool FUiThumbnails::UiRelayMessage(const FWideString& message, void* data)
{
    // Handlers below read entries through the cells, so entries the list has removed have to be
    // dealt with before any message is acted on.
    priCheckBorrowed();
    if (message == "Post Creation Initialization") {
        if (m_pScrollbar)
            m_pScrollbar->UiRelayMessage(message, data);
        priFireSizeEvents();
        // Passing true reports the range even if its bounds are unchanged, together with the URLs
        // that lack a thumbnail.
        priKeepShown(true);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        if (m_pApp) {
            m_pApp->RemoveLanguageListener(this);
            if (FPropList* state = m_pApp->GetPersistentData(m_usFullName)) {
                // InitUiObject reads these two keys back to restore the mode: the flag decides for
                // Detailed, the size for the other modes.
                state->SetInt("ThumbnailSize", m_nThumbSize);
                state->SetBool("Detailed", m_nSizeMode == kDetailed);
            }
        }
        return true;
    }
    // This message and the ones down to the selection commands come before the null test because
    // they work without data.
    if (message == "RemoveAll") {
        priRemoveAllCells(true);
        priUpdateScrollbar();
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    const bool list = m_bList;
    if (message == "NewThumbnailList") {
        // Null data is allowed here and empties the view.
        if (list)
            priNewThumbnailList(static_cast<FImageFileList*>(data));
        return true;
    }
    if (message == "SelectAll" || message == "DeselectAll" || message == "InvertSelection" ||
        message == "SelectMarked" || message == "SelectLocked") {
        if (!list)
            return true;
        // Selecting alters entries, so the cells need copies of their own before any of these
        // commands runs.
        priOwnAll();
        if (message == "SelectAll")
            SelectAll();
        else if (message == "DeselectAll")
            DeselectAll();
        else if (message == "InvertSelection")
            priInvert();
        else
            priSelectByFlag(message == "SelectLocked");
        return true;
    }
    // Most handlers below dereference data, so null is turned away here as not handled.
    if (!data)
        return false;
    if (message == "Set Language") {
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    if (message == "Scroll") {
        if (list) {
            // Only the lower end is held here; the upper limit is applied when priUpdateScrollbar
            // next runs.
            m_nFirstRow = std::max(0, *static_cast<int*>(data));
            priRelayout(false);
            InvalidateWidgetRect(m_pWindow, m_rect, false);
        }
        return true;
    }
    if (message == "NewThumbnail") {
        priNewThumbnail(*static_cast<FImageFileListEntry*>(data));
        return true;
    }
    if (message == "RemoveThumbnail") {
        // The removal goes by URL, so the entry passed need not be the copy the view holds.
        priRemoveThumbnails({static_cast<FImageFileListEntry*>(data)->m_usURL});
        return true;
    }
    if (message == "RemoveThumbnails") {
        priRemoveThumbnails(*static_cast<std::vector<FWideString>*>(data));
        return true;
    }
    if (message == "Visibility") {
        m_bShown = *static_cast<bool*>(data);
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    // A single thumbnail keeps its starting mode and reports the message as not handled.
    if (message == "ThumbnailSize")
        return list && priChangeSize(*static_cast<FWideString*>(data));
    if (message == "SetCurrentImage") {
        if (list)
            priSetCurrent(*static_cast<const FWideString*>(data));
        return true;
    }
    return false;
}
