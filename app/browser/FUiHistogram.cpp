/*
 * Turns the pixel counts of an image into a picture of at most 256 columns and shows it with two
 * warning levels marked. Messages bring in the counts and step the levels; priRebuild then makes
 * the picture anew from that state, painting the bands first and blending the level tints over
 * them. Display copies the finished picture and builds one only if none exists yet. The shadow
 * level is kept below the highlight level, and a step of either is told to listeners first as text
 * and, after the redraw is requested, as a number.
 */
#include "FUiHistogram.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "FDebugTrace.h"
#include "FDisplayBlit.h"
#include "FIPMImage.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FReviewDisplayWidgets.h"
#include "FUiWidgetFrame.h"

namespace
{

class FUiHistogramCreator final : public FUiWidgetCreator<FUiHistogram>
{
};

// Colours by band index: bit 0 red, 1 green, 2 blue, 3 luminance.
const uint8_t kBandColours[16][3] = {
    {190, 190, 190}, {220, 80, 130},  {60, 190, 60},   {100, 100, 80}, {90, 100, 255}, {130, 80, 130},
    {80, 120, 130},  {100, 100, 100}, {100, 100, 100}, {110, 0, 50},   {0, 110, 0},    {50, 40, 0},
    {20, 40, 120},   {50, 0, 50},     {0, 40, 50},     {20, 20, 20},
};

// Compresses a share of the pixels so that small shares still show.
double Compress(double f)
{
    // For f from 0 to 1 both ends map to themselves, with a steep rise between: a share of 0.01
    // gives about 0.5, so one percent of the pixels already reaches half the height.
    return f * (f + 100.0) / (100.0 * f + 1.0);
}

int UpperEdge(double f, int rows)
{
    // With 100 rows and a share of 0.01 this gives 39 and LowerEdge gives 51, so the band covers
    // rows 39 to 50. A large share gives a negative row, which does no harm because priPaintBands
    // only compares rows with it.
    return static_cast<int>(std::trunc(rows - 1.2 * rows * Compress(f)));
}

int LowerEdge(double f, int rows)
{
    return static_cast<int>(std::trunc(rows - rows * Compress(f))) + 2;
}

FWideString LevelText(int level)
{
    return FWideString(std::to_string(level).c_str());
}

} // namespace

bool RegisterHistogramCreator(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiHistogramCreator>(factory, "HISTOGRAM");
}

FUiHistogram::FUiHistogram(const char* typeName) : FUiObject(typeName)
{
    m_pOnUpdateShadow = AddEvent(FWideString("ON_UPDATESHADOWWARNING"));
    m_pOnUpdateHighlight = AddEvent(FWideString("ON_UPDATEHIGHLIGHTWARNING"));
    m_pOnEnableWarnings = AddEvent(FWideString("ON_ENABLE_WARNINGS"));
    m_pOnSetShadow = AddEvent(FWideString("ON_SET_SHADOW_WARNING"));
    m_pOnSetHighlight = AddEvent(FWideString("ON_SET_HIGHLIGHT_WARNING"));
    m_pOnSetShowWarnings = AddEvent(FWideString("ON_SET_SHOW_WARNINGS"));
}

FUiHistogram::~FUiHistogram()
{
    ReleaseUiPixmap(m_pPicture);
}

int FUiHistogram::LevelColumn(int level, int cols)
{
    if (cols <= 0)
        return 0;
    // With three or more columns, levels 0 and 255 have the two end columns to themselves and the
    // others share the rest. With 256 columns a level is its own column; with 128, level 128 gives
    // (127 * 126 + 254) / 254 = 64.
    const int column = ((level - 1) * (cols - 2) + 254) / 254;
    return std::clamp(column, 0, cols - 1);
}

bool FUiHistogram::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    if (!m_keys.Read(tag, m_hLayout, m_vLayout)) {
        DebugTrace("HISTOGRAM %s: a required key is missing.\n", m_usFullName.GetNarrow());
        return false;
    }
    return true;
}

bool FUiHistogram::SetRect(int x, int y, int width, int height)
{
    if (!PlaceReviewWidget(m_hLayout, m_vLayout, x, y, width, height, m_rect))
        return true;
    // The picture is not rebuilt here: it keeps the size of the last priRebuild until the next
    // message that rebuilds it.
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    return true;
}

FIUiObject* FUiHistogram::HitTest(int x, int y)
{
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

// Tells a level without rebuilding or asking for a redraw, which suits the restoring of both
// levels at start; priAnnounce is the variant for a single step. The text is a local, so a
// receiver has to copy what it wants to keep.
void FUiHistogram::priFireLevel(bool shadow)
{
    int& level = shadow ? m_iShadow : m_iHighlight;
    FWideString text = LevelText(level);
    (shadow ? m_pOnUpdateShadow : m_pOnUpdateHighlight)->Fire(&text);
    (shadow ? m_pOnSetShadow : m_pOnSetHighlight)->Fire(&level);
}

void FUiHistogram::priAnnounce(bool shadow)
{
    int& level = shadow ? m_iShadow : m_iHighlight;
    FWideString text = LevelText(level);
    (shadow ? m_pOnUpdateShadow : m_pOnUpdateHighlight)->Fire(&text);
    priRebuild();
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    (shadow ? m_pOnSetShadow : m_pOnSetHighlight)->Fire(&level);
    // Stepping a level while warnings are off asks for them to be shown. The flag itself changes
    // only when "EnableWarnings" or "DisableWarnings" arrives.
    if (!m_bWarnings)
        m_pOnSetShowWarnings->Fire(nullptr);
}

bool FUiHistogram::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr) {
            // A state file edited by hand must not give levels the steps could never reach.
            m_iShadow = std::clamp(state->GetInt("ShadowValue", m_iShadow), 0, 254);
            // Must follow the shadow clamp, whose limit of 254 keeps this lower bound within 255.
            // A stored pair of 300 and 20 becomes 254 and 255.
            m_iHighlight = std::clamp(state->GetInt("HighlightValue", m_iHighlight), m_iShadow + 1, 255);
            // Both levels are settled before either is told, so no listener sees a crossed pair.
            priFireLevel(true);
            priFireLevel(false);
        }
        priRebuild();
        m_pOnEnableWarnings->Fire(&m_bWarnings);
    } else if (message == "we're goin' bye-bye") {
        if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr) {
            state->SetInt("ShadowValue", m_iShadow);
            state->SetInt("HighlightValue", m_iHighlight);
        }
    } else if (message == "Display") {
        if (data) {
            if (!m_pHistogram)
                m_pHistogram = std::make_unique<FIHistogram>();
            *m_pHistogram = *static_cast<const FIHistogram*>(data);
            priRebuild();
            InvalidateWidgetRect(m_pWindow, m_rect, false);
        }
    } else if (message == "Clear") {
        m_pHistogram.reset();
        priRebuild();
        InvalidateWidgetRect(m_pWindow, m_rect, false);
    } else if (message == "IncShadowWarning") {
        // The levels may touch but not meet: with the highlight at 250 the shadow stops at 249.
        // Lowering the shadow or raising the highlight widens the gap and needs only the range
        // check.
        if (m_iShadow < 255 && m_iShadow + 1 < m_iHighlight) {
            ++m_iShadow;
            priAnnounce(true);
        }
    } else if (message == "DecShadowWarning") {
        if (m_iShadow > 0) {
            --m_iShadow;
            priAnnounce(true);
        }
    } else if (message == "IncHighlightWarning") {
        if (m_iHighlight < 255) {
            ++m_iHighlight;
            priAnnounce(false);
        }
    } else if (message == "DecHighlightWarning") {
        if (m_iHighlight > 0 && m_iHighlight - 1 > m_iShadow) {
            --m_iHighlight;
            priAnnounce(false);
        }
    } else if (message == "EnableWarnings") {
        m_bWarnings = true;
        // The levels follow the flag so that listeners have current values. No rebuild is needed,
        // since priRebuild tints the levels whether warnings are on or off.
        m_pOnEnableWarnings->Fire(&m_bWarnings);
        m_pOnSetShadow->Fire(&m_iShadow);
        m_pOnSetHighlight->Fire(&m_iHighlight);
    } else if (message == "DisableWarnings") {
        m_bWarnings = false;
        m_pOnEnableWarnings->Fire(&m_bWarnings);
    }
    return true;
}

void FUiHistogram::priRebuild()
{
    const int cols = std::min(m_rect.Width(), kColumns);
    const int rows = m_rect.Height();
    const int checks[4][2] = {{0, 0}, {1, 1}, {254, cols - 2}, {255, cols - 1}};
    // These checks only trace, and drawing goes on. A picture narrower than three columns, such as
    // that of a widget without a size yet, does not pass them.
    for (const auto& check : checks) {
        if (LevelColumn(check[0], cols) != check[1])
            DebugTrace("Bad Mapping of Level %d to Column %d with cols = %d in FUiHistogram\n", check[0],
                       check[1], cols);
    }
    if (m_pPicture && (m_pPicture->GetWidth() != cols || m_pPicture->GetHeight() != rows))
        ReleaseUiPixmap(m_pPicture);
    if (!m_pPicture)
        m_pPicture = CreateUiPixmap(cols, rows, true);
    // The pointer stays null when creation fails, so Display tries again at the next paint.
    if (!m_pPicture)
        return;
    // Overwrites each pixel with an opaque colour, so tints from an earlier rebuild do not add up
    // under the new ones.
    priPaintBands(cols, rows);
    const auto band = [&](int first, int last, const FUiColor& colour) {
        m_pPicture->BlendRect(FRect(first, 0, last + 1, rows), colour);
    };
    // With 256 columns and the shadow at 10, columns 0 to 11 are tinted and column 10 a second
    // time as the marker. The highlight at 250 tints 249 to 255 and marks 250.
    band(0, LevelColumn(m_iShadow + 1, cols), FUiColor(70, 120, 255, 60));
    band(LevelColumn(m_iShadow, cols), LevelColumn(m_iShadow, cols), FUiColor(70, 120, 255, 90));
    band(LevelColumn(m_iHighlight - 1, cols), cols - 1, FUiColor(255, 70, 100, 50));
    band(LevelColumn(m_iHighlight, cols), LevelColumn(m_iHighlight, cols), FUiColor(255, 70, 100, 80));
}

void FUiHistogram::priPaintBands(int cols, int rows)
{
    // Bands per column: top and bottom (exclusive) for red, green, blue and luminance.
    int top[kColumns][4];
    int bottom[kColumns][4];
    // Starts with empty ranges that no row can satisfy, so a column that no level reaches stays
    // background.
    for (int c = 0; c < kColumns; ++c) {
        for (int k = 0; k < 4; ++k) {
            top[c][k] = rows;
            bottom[c][k] = 0;
        }
    }
    // Without pixels the shares mean nothing: the picture stays empty.
    const uint32_t count = m_pHistogram ? m_pHistogram->GetCount() : 0;
    if (count > 0) {
        const double total = count;
        const FIHistogram::ColorBin* bins = m_pHistogram->GetColorBins();
        const uint32_t* lum = m_pHistogram->GetLumBins();
        const auto share = [&](int level, int k) {
            const FIHistogram::ColorBin& bin = bins[level];
            return (k == 0 ? bin.red : k == 1 ? bin.green : bin.blue) / total;
        };
        int prevTop[3];
        int prevBottom[3];
        for (int k = 0; k < 3; ++k) {
            // Level 0 has no left neighbour, so its band is joined to the top of level 1 instead.
            prevTop[k] = UpperEdge(share(1, k), rows);
            prevBottom[k] = rows;
        }
        for (int level = 0; level < 256; ++level) {
            const int c = LevelColumn(level, cols);
            for (int k = 0; k < 3; ++k) {
                const double f = share(level, k);
                bottom[c][k] = std::max(bottom[c][k], LowerEdge(f, rows));
                top[c][k] = std::min(top[c][k], UpperEdge(f, rows));
                // Joins the band to that of the previous level, leaving no vertical gap. If that
                // one covered rows 39 to 50 and this level is empty with 100 rows, the range 100
                // to 102 grows to start at 51.
                bottom[c][k] = std::max(bottom[c][k], prevTop[k]);
                top[c][k] = std::min(top[c][k], prevBottom[k]);
                prevTop[k] = top[c][k];
                prevBottom[k] = bottom[c][k];
            }
            // When levels share a column, the colour bands cover them together, but luminance
            // keeps the last one: with 128 columns, levels 1 to 3 fall in column 1 and level 3 is
            // shown.
            top[c][3] = UpperEdge(lum[level] / total, rows);
            bottom[c][3] = rows;
        }
    }
    FPixmap* pixmap = m_pPicture->GetDisplayPixmap();
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = pixmap->GetRowAddress(y);
        for (int x = 0; x < cols; ++x, p += 4) {
            int index = 0;
            for (int k = 0; k < 4; ++k) {
                // Overlaps select a colour of their own: a pixel in the red band and the luminance
                // area has index 1 + 8 = 9.
                if (top[x][k] <= y && y < bottom[x][k])
                    index |= 1 << k;
            }
            // The bytes go blue, green, red, alpha, the reverse of the table's order.
            p[0] = kBandColours[index][2];
            p[1] = kBandColours[index][1];
            p[2] = kBandColours[index][0];
            p[3] = 255;
        }
    }
}

void FUiHistogram::Display(FIUiPixmap* target, int, int, const FRect& clip)
{
    if (!target || IsWidgetRectEmpty(IntersectWidgetRects(m_rect, clip)))
        return;
    if (!m_pPicture)
        priRebuild();
    if (!m_pPicture) {
        ShowWindowPointer(m_pWindow, true);
        return;
    }
    FRect d = m_rect;
    FRect s(0, 0, m_pPicture->GetWidth(), m_pPicture->GetHeight());
    if (ClipWidgetRects(clip, d, s))
        CopyDisplayPixmapRect(target->GetDisplayPixmap(), &d, m_pPicture->GetDisplayPixmap(), &s);
}
