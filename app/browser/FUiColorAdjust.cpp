/*
 * Lets the user pick a colour balance by dragging over a colour wheel that scrolls under the
 * pointer. A pointer position or a set of gains becomes a wheel position, which is rounded to
 * whole densities; the gains computed back from these are the setting that listeners receive and
 * the marker shows. The wheel picture is built once, larger than the widget, and each draw cuts
 * the visible disc out of it at the current scroll offsets. Moves during a drag only change the
 * setting, while ticks and the end of the drag send it.
 */
#include "FUiColorAdjust.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ColorCompensation.h"
#include "FDebugTrace.h"
#include "FDisplayBlit.h"
#include "FIUiPixmap.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FReviewDisplayWidgets.h"
#include "FUiWidgetFrame.h"

namespace
{

class FUiColorAdjustCreator final : public FUiWidgetCreator<FUiColorAdjust>
{
};

// Degrees to radians and back with pi taken as 3.14159: the wheel's whole steps
// fall where they always fell only with these.
constexpr double kDegToRad = 0.017453277777777776;
constexpr double kRadToDeg = 57.29582790879778;
// The widget size up to which the wheel picture follows it.
constexpr int kMaxWheelBase = 1024;

// Rounds toward zero, so that offsets to the left and right of the centre behave alike: 2.7 gives
// 2 and -2.7 gives -2.
double Trunc(double value)
{
    return std::trunc(value);
}

// Gains usable for a setting: finite, positive, and one of them not tiny.
bool UsableGains(const double gains[3])
{
    for (int k = 0; k < 3; ++k) {
        // NaN needs the isfinite test, since comparing it with 0 is false and would let it pass.
        if (!std::isfinite(gains[k]) || gains[k] <= 0.0)
            return false;
    }
    return true;
}

// The densities of the grid dots, in drawing order.
void ForEachGridTriple(const std::function<void(const int32_t*)>& dot)
{
    const int32_t fine[6][3] = {{5, 10, 0}, {0, 5, 10}, {10, 0, 5}, {0, 10, 5}, {5, 0, 10}, {10, 5, 0}};
    for (const auto& triple : fine)
        dot(triple);
    const auto six = [&dot](int32_t n) {
        const int32_t triples[6][3] = {{0, 0, n}, {0, n, 0}, {n, 0, 0}, {n, n, 0}, {0, n, n}, {n, 0, n}};
        for (const auto& triple : triples)
            dot(triple);
    };
    // Repeats matter because each dot darkens what is there. For 0 all six triples are the same,
    // so their one pixel is darkened six times, a channel of 255 ending at 22; the dots for 10
    // come again in the next loop and are darkened twice, 255 to 170 to 113.
    for (int32_t n : {0, 5, 10})
        six(n);
    for (int32_t n = 10; n <= 60; n += 10)
        six(n);
}

} // namespace

bool RegisterColorAdjustCreator(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiColorAdjustCreator>(factory, "COLOR_ADJUST");
}

FUiColorAdjust::FUiColorAdjust(const char* typeName)
    : FUiObject(typeName), m_onChange(FWideString("ON_CHANGE")), m_onUpdate(FWideString("ON_UPDATE")),
      m_onToggleGrayBalance(FWideString("ON_TOGGLE_GRAY_BALANCE")),
      m_onEnableGrayBalance(FWideString("ON_ENABLE_GRAY_BALANCE")), m_onRedraw(FWideString("ON_REDRAW")),
      m_onManual(FWideString("ON_MANUAL"))
{
}

FUiColorAdjust::~FUiColorAdjust()
{
    ReleaseUiPixmap(m_pMarker);
    ReleaseUiPixmap(m_pWindowPicture);
    ReleaseUiPixmap(m_pWheel);
}

bool FUiColorAdjust::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    const bool allFound = m_keys.Read(tag, m_hLayout, m_vLayout);
    m_pMarker = LoadPixmapFromTag(tag, "File_Image_O", nullptr);
    m_pDisabledTip = ReadWidgetTip(app, tag, "DisabledTipString");
    if (!allFound) {
        DebugTrace("COLOR_ADJUST %s: a required key is missing.\n", m_usFullName.GetNarrow());
        return false;
    }
    if (!m_pMarker)
        DebugTrace("COLOR_ADJUST %s: no marker picture; the setting is shown without a marker.\n",
                   m_usFullName.GetNarrow());
    // A child tag is matched to an event by name, and children with other names are passed over.
    RelayEvent* events[6] = {&m_onChange, &m_onUpdate, &m_onToggleGrayBalance, &m_onEnableGrayBalance,
                             &m_onRedraw, &m_onManual};
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        for (RelayEvent* event : events) {
            if (child->GetName() == event->GetName())
                event->ReadRelay(child);
        }
    }
    return true;
}

bool FUiColorAdjust::ConnectRelays()
{
    bool all = true;
    // Connecting stands before "&& all", so a relay that fails does not keep the later ones from
    // being connected.
    for (RelayEvent* event :
         {&m_onChange, &m_onUpdate, &m_onToggleGrayBalance, &m_onEnableGrayBalance, &m_onRedraw, &m_onManual})
        all = (m_pWindow ? event->Connect(m_pWindow) : event->ConnectToApp(m_pApp)) && all;
    return all;
}

// ---- The wheel's arithmetic ----

void FUiColorAdjust::WheelGains(double x, double y, double gains[3])
{
    const double d = std::sqrt(x * x + y * y);
    // Strength stops growing at 1.5, reached at a distance of about 1.3; farther out the colour
    // depends on the angle alone.
    const double s = std::min(d * (d + 1.0) * 0.5, 1.5);
    const double h = std::atan2(y, -x) * kRadToDeg + 180.0;
    const double k = 1.0 / (s + 1.0);
    gains[0] = std::max(k * (s * std::sin((h - 240.0) * kDegToRad) + 1.0), 0.025);
    gains[1] = std::max(k * (s * std::sin(h * kDegToRad) + 1.0), 0.025);
    gains[2] = std::max(k * (s * std::sin((h + 240.0) * kDegToRad) + 1.0), 0.025);
    // The largest gain g becomes its own square root, 0.933 turning into 0.966; the ratios between
    // the gains, which are all that WheelPosition uses, stay the same.
    const double scale = std::sqrt(1.0 / std::max({gains[0], gains[1], gains[2]}));
    for (int c = 0; c < 3; ++c)
        gains[c] *= scale;
}

// The inverse of WheelGains wherever neither the strength cap nor the 0.025 floor took effect.
// Dividing by the mean m removes any common factor, so gains that differ only in brightness give
// the same position.
void FUiColorAdjust::WheelPosition(const double gains[3], double& x, double& y)
{
    x = 0.0;
    y = 0.0;
    const double m = (gains[0] + gains[1] + gains[2]) * 0.3333333333333333;
    // Written as a negation so that a NaN mean is caught too; such gains are placed at the centre.
    if (!(m > 0.0) || !std::isfinite(m))
        return;
    const double py = 1.0 - gains[1] / m;
    const double px = (gains[0] - gains[2]) / (std::sqrt(3.0) * m);
    const double theta = std::atan2(py, px);
    const double q = std::sqrt(px * px + py * py);
    // Solves q = rho * (rho + 1) / 2 for rho, undoing the strength curve: q = 1 gives the root of
    // 2.25 less 0.5, which is 1.
    const double rho = std::sqrt(2.0 * q + 0.25) - 0.5;
    x = rho * std::cos(theta);
    y = rho * std::sin(theta);
}

// Takes the wheel position as the new setting. Both entry ways, pointer and gains, end here, so
// m_gains is kept on whole densities whichever was used.
void FUiColorAdjust::priSetFromPosition(double x, double y)
{
    double g[3];
    WheelGains(x, y, g);
    // Scaled so that the largest gain is 1 before rounding: 0.966, 0.518 and 0.069 go in as about
    // 1, 0.536 and 0.072.
    const double largest = std::max({g[0], g[1], g[2]});
    int32_t d[3];
    RGBGainsToCCDensities(d, g[0] / largest, g[1] / largest, g[2] / largest);
    // A move too small to reach another density step changes nothing and causes no redraw.
    if (std::equal(d, d + 3, m_densities))
        return;
    std::copy(d, d + 3, m_densities);
    FDoubleRGB gains;
    CCDensitiesToRGBGains(gains, d[0], d[1], d[2]);
    m_gains[0] = gains.r;
    m_gains[1] = gains.g;
    m_gains[2] = gains.b;
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    m_onRedraw.Fire(nullptr);
}

void FUiColorAdjust::priSetFromGains(const double gains[3])
{
    double x = 0.0, y = 0.0;
    WheelPosition(gains, x, y);
    // Half of the distance is taken up by scrolling the wheel and half by the marker: a position
    // of x = 0.4 scrolls by 0.2 * kScale and leaves the marker 0.2 * kScale right of the middle.
    m_iOffsetX = static_cast<int>(Trunc(x * kScale * 0.5));
    m_iOffsetY = static_cast<int>(Trunc(y * kScale * 0.5));
    priSetFromPosition(x, y);
}

void FUiColorAdjust::priSetFromPointer(int px, int py)
{
    // The pointer is relative to the widget's corner. The setting is read with the offsets as they
    // are, before priFollow scrolls the wheel for the next reading.
    const double x = (px + m_iOffsetX - (m_rect.Width() - 1) * 0.5) / kScale;
    const double y = (py + m_iOffsetY - (m_rect.Height() - 1) * 0.5) / kScale;
    priSetFromPosition(x, y);
    priFollow(px, py);
}

// Scrolls the wheel toward the pointer so that a drag can reach colours beyond the widget's edge.
// The pull grows with the distance between the offset and 0.7 of the pointed position. From offset
// 0 with the pointer at 0.5 to the right, u is 0.35 and r is 0.3, so the target is 0.21 * kScale
// and the offset moves half way, to 0.105 * kScale less any fraction of a pixel.
void FUiColorAdjust::priFollow(int px, int py)
{
    const double S = kScale;
    const double ox = m_iOffsetX;
    const double oy = m_iOffsetY;
    const double qx = (px + ox - (m_rect.Width() - 1) * 0.5) / S;
    const double qy = (py + oy - (m_rect.Height() - 1) * 0.5) / S;
    const double u = 0.7 * qx - ox / S;
    const double v = 0.7 * qy - oy / S;
    const double r = std::sqrt(u * u + v * v) - 0.05;
    // Within 0.05 of its goal the wheel rests.
    if (r <= 0.0)
        return;
    double nx = ox + 2.0 * (r * S) * u;
    double ny = oy + 2.0 * (r * S) * v;
    const double reach = nx * nx + ny * ny;
    // A step back toward the centre is taken whole, while an outward one below is limited and
    // halved.
    if (reach < ox * ox + oy * oy) {
        m_iOffsetX = static_cast<int>(Trunc(nx));
        m_iOffsetY = static_cast<int>(Trunc(ny));
        return;
    }
    // The outward target is held to a circle of radius kScale / 2: a target of (0.6, 0.8) * kScale
    // shrinks by 0.5 to (0.3, 0.4) * kScale. Gains set by message can still scroll farther, as
    // priSetFromGains has no such limit.
    if (reach > S * S * 0.25) {
        const double shrink = std::sqrt((S * S * 0.25) / reach);
        nx *= shrink;
        ny *= shrink;
    }
    m_iOffsetX += static_cast<int>(Trunc(0.5 * (nx - ox)));
    m_iOffsetY += static_cast<int>(Trunc(0.5 * (ny - oy)));
}

void FUiColorAdjust::GetMarkerPixel(int& x, int& y) const
{
    double wx = 0.0, wy = 0.0;
    WheelPosition(m_gains, wx, wy);
    // The reverse of the mapping in priSetFromPointer. Adding 0.49 before truncating rounds to the
    // nearest pixel with halves going down: the centre falls on 50 in a width of 101 and on 49 in
    // a width of 100.
    x = static_cast<int>(Trunc(wx * kScale - m_iOffsetX + (m_rect.Width() - 1) * 0.5 + 0.49));
    y = static_cast<int>(Trunc(wy * kScale - m_iOffsetY + (m_rect.Height() - 1) * 0.5 + 0.49));
}

// ---- Pictures ----

void FUiColorAdjust::priBuildWheel()
{
    // Far out the wheel is one flat colour: a huge widget repeats the edge of a wheel of
    // bounded size rather than computing (and holding) one of gigabytes.
    const int w = std::min(m_rect.Width(), kMaxWheelBase);
    const int h = std::min(m_rect.Height(), kMaxWheelBase);
    if (w <= 0 || h <= 0)
        return;
    // Always odd, so that the wheel has one exact centre pixel. A width of 100 gives 285, leaving
    // more than 90 columns to scroll into on either side; the size cap of 1024 gives 2909.
    const int fw = 1 + 2 * static_cast<int>(Trunc(1.42 * w));
    const int fh = 1 + 2 * static_cast<int>(Trunc(1.42 * h));
    m_pWheel = CreateUiPixmap(fw, fh, true);
    if (!m_pWheel)
        return;
    // Built centred (offsets 0), so that the window reads it the same way wherever it
    // was first laid out.
    FPixmap* pixmap = m_pWheel->GetDisplayPixmap();
    for (int i = 0; i < fh; ++i) {
        uint8_t* p = pixmap->GetRowAddress(i);
        const double y = (i - (fh - 1) * 0.5) / kScale;
        for (int j = 0; j < fw; ++j, p += 4) {
            double g[3];
            // The same kScale serves every size, so a larger picture shows more of the wheel, not
            // a magnified one.
            WheelGains((j - (fw - 1) * 0.5) / kScale, y, g);
            // Gains come as red, green, blue but the bytes lie as blue, green, red, hence 2 - k.
            // The power brightens the middle tones: a gain of 0.5 becomes 160 rather than 127.
            for (int k = 0; k < 3; ++k)
                p[2 - k] =
                    static_cast<uint8_t>(std::clamp(Trunc(255.0 * std::pow(g[k], 2.0 / 3.0)), 0.0, 255.0));
            p[3] = 255;
        }
    }
    ForEachGridTriple([this](const int32_t* triple) { priDrawGridDot(triple); });
}

void FUiColorAdjust::priDrawGridDot(const int32_t densities[3])
{
    FDoubleRGB gains;
    CCDensitiesToRGBGains(gains, densities[0], densities[1], densities[2]);
    const double g[3] = {gains.r, gains.g, gains.b};
    double x = 0.0, y = 0.0;
    WheelPosition(g, x, y);
    const int fw = m_pWheel->GetWidth();
    const int fh = m_pWheel->GetHeight();
    const int px = static_cast<int>(Trunc(x * kScale + (fw - 1) * 0.5 + 0.49));
    const int py = static_cast<int>(Trunc(y * kScale + (fh - 1) * 0.5 + 0.49));
    // Strong densities can fall outside the picture of a small widget; those dots are left out.
    if (px < 0 || py < 0 || px >= fw || py >= fh)
        return;
    uint8_t* p = m_pWheel->GetDisplayPixmap()->GetRowAddress(py) + ptrdiff_t(px) * 4;
    for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>((2 * p[k]) / 3);
    p[3] = 255;
}

namespace
{

// A disabled wheel greys as the other disabled controls do: its lightness only, two thirds of
// the way to the background.
void GreyOut(uint8_t* bgra, const uint8_t* fill)
{
    // The weights add up to 256, so the shift keeps white at 255. A grey of 240 over a fill of 60
    // then gives (240 + 120) / 3 = 120.
    const int grey = (bgra[0] * 29 + bgra[1] * 150 + bgra[2] * 77) >> 8;
    for (int k = 0; k < 3; ++k)
        bgra[k] = static_cast<uint8_t>((grey + 2 * fill[k]) / 3);
}

} // namespace

void FUiColorAdjust::priBuildWindow()
{
    const int w = m_rect.Width();
    const int h = m_rect.Height();
    // Built only when there is none, so a later resize keeps reading the wheel made for the first
    // size.
    if (!m_pWheel)
        priBuildWheel();
    if (!m_pWheel || w <= 0 || h <= 0) {
        ReleaseUiPixmap(m_pWindowPicture);
        return;
    }
    if (m_pWindowPicture && (m_pWindowPicture->GetWidth() != w || m_pWindowPicture->GetHeight() != h))
        ReleaseUiPixmap(m_pWindowPicture);
    if (!m_pWindowPicture)
        m_pWindowPicture = CreateUiPixmap(w, h, true);
    if (!m_pWindowPicture)
        return;
    FPixmap* wheel = m_pWheel->GetDisplayPixmap();
    FPixmap* out = m_pWindowPicture->GetDisplayPixmap();
    const int fw = wheel->GetCols();
    const int fh = wheel->GetRows();
    // Strong casts scroll further than the wheel's margin reaches: the read stays on the wheel.
    const int left = fw / 2 + m_iOffsetX - (w - 1) / 2;
    // Lines the wheel's centre pixel up with the window's at offset 0: with 285 wheel rows and a
    // height of 100 the first row read is 142 - 49 = 93, and window row 49 shows row 142. A
    // positive offset moves the cut down the wheel.
    const int top = fh / 2 + m_iOffsetY - (h - 1) / 2;
    const FUiColor& f = m_keys.fillColor;
    const uint8_t fill[4] = {f.blue, f.green, f.red, f.alpha};
    for (int i = 0; i < h; ++i) {
        const int sy = std::clamp(top + i, 0, fh - 1);
        const uint8_t* in = wheel->GetRowAddress(sy);
        uint8_t* o = out->GetRowAddress(i);
        const double dy = (i - (h - 1) * 0.5) / h;
        for (int j = 0; j < w; ++j, o += 4) {
            const double dx = (j - (w - 1) * 0.5) / w;
            // Offsets are fractions of the widget's width and height, so the visible area is a
            // disc in a square widget and an ellipse otherwise. The root of 0.23 is about 0.48, so
            // at a width of 100 it reaches about 48 pixels from the middle; the rest takes the
            // fill colour.
            if (dx * dx + dy * dy >= 0.23) {
                std::copy(fill, fill + 4, o);
                continue;
            }
            const int sx = std::clamp(left + j, 0, fw - 1);
            const uint8_t* p = in + ptrdiff_t(sx) * 4;
            std::copy(p, p + 4, o);
            if (m_bDisabled)
                GreyOut(o, fill);
        }
    }
}

// ---- Framework operations ----

bool FUiColorAdjust::SetRect(int x, int y, int width, int height)
{
    if (!PlaceReviewWidget(m_hLayout, m_vLayout, x, y, width, height, m_rect))
        return true;
    priBuildWindow();
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    return true;
}

void FUiColorAdjust::Display(FIUiPixmap* target, int, int, const FRect& clip)
{
    const FRect area = IntersectWidgetRects(m_rect, clip);
    if (!target || IsWidgetRectEmpty(area))
        return;
    // Rebuilt at each draw because a drag changes the scroll offsets without rebuilding the
    // picture.
    priBuildWindow();
    if (!m_pWindowPicture) {
        ShowWindowPointer(m_pWindow, true);
        return;
    }
    FRect d = m_rect;
    FRect s(0, 0, m_pWindowPicture->GetWidth(), m_pWindowPicture->GetHeight());
    if (ClipWidgetRects(area, d, s))
        CopyDisplayPixmapRect(target->GetDisplayPixmap(), &d, m_pWindowPicture->GetDisplayPixmap(), &s);
    int mx = 0, my = 0;
    GetMarkerPixel(mx, my);
    const int hw = m_rect.Width() / 2;
    const int hh = m_rect.Height() / 2;
    // Squares are compared to avoid a root. With a widget of 100 by 100, a marker at (80, 50) has
    // 900 against 2500 and is drawn; one at (90, 85) has 2825 and is not.
    if (m_pMarker && !m_bDisabled && (mx - hw) * (mx - hw) + (my - hh) * (my - hh) < hw * hw) {
        const int left = m_rect.left + mx - m_pMarker->GetWidth() / 2;
        const int top = m_rect.top + my - m_pMarker->GetHeight() / 2;
        DrawWidgetPicture(m_pMarker, target,
                          FRect(left, top, left + m_pMarker->GetWidth(), top + m_pMarker->GetHeight()), clip);
    }
    // The text follows the setting through drawing, not through ON_CHANGE, and lives only until
    // this method returns.
    FWideString text(RGBGainsToCCString(m_gains[0], m_gains[1], m_gains[2]).c_str());
    m_onUpdate.Fire(&text);
}

int FUiColorAdjust::GetNextTickMs()
{
    // A drag sends its value once a tick.
    return m_bDragging ? 0 : kNoTickDue;
}

void FUiColorAdjust::Tick(int)
{
    // Sends on each tick of a drag, even if the pointer has not moved since the last one.
    if (m_bDragging)
        priFireChange();
}

FIUiObject* FUiColorAdjust::HitTest(int x, int y)
{
    // The whole rectangle counts, including the corners outside the visible disc.
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

void FUiColorAdjust::priFireChange()
{
    m_onChange.Fire(m_gains);
}

bool FUiColorAdjust::GetToolTip(FWideString& text)
{
    return m_bDisabled && WidgetTipText(m_pApp, m_pDisabledTip, text);
}

bool FUiColorAdjust::MouseDown(int x, int y, bool, bool)
{
    // The press is reported as handled although a disabled wheel does nothing with it.
    if (m_bDisabled)
        return true;
    m_bDragging = true;
    m_onManual.Fire(nullptr);
    // Captured so that the drag goes on when the pointer leaves the widget.
    SetWidgetMouseCapture(m_pWindow, this, true);
    priSetFromPointer(x - m_rect.left, y - m_rect.top);
    priFireChange();
    return true;
}

void FUiColorAdjust::MouseMove(int x, int y)
{
    // Sends no ON_CHANGE itself: several moves between two ticks cost one message, sent by Tick.
    if (m_bDragging)
        priSetFromPointer(x - m_rect.left, y - m_rect.top);
}

void FUiColorAdjust::MouseUp(int x, int y, bool, bool)
{
    // A release whose press was swallowed while disabled has no drag to end.
    if (!m_bDragging)
        return;
    SetWidgetMouseCapture(m_pWindow, this, false);
    priSetFromPointer(x - m_rect.left, y - m_rect.top);
    m_bDragging = false;
    priFireChange();
}

// The point stays where the user last saw it: set again from the same place it would move, as
// the wheel follows the pointer.
void FUiColorAdjust::PressEnded(int, int)
{
    if (!m_bDragging)
        return;
    SetWidgetMouseCapture(m_pWindow, this, false);
    m_bDragging = false;
    priFireChange();
}

bool FUiColorAdjust::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization" || message == "we're goin' bye-bye")
        return true;
    if (message == "Reset") {
        const double neutral[3] = {1.0, 1.0, 1.0};
        priSetFromGains(neutral);
        // Needed besides priSetFromGains, which skips the redraw when the densities were neutral
        // already although the wheel may have been scrolled back.
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        m_onRedraw.Fire(nullptr);
        priFireChange();
        return true;
    }
    bool enabled = !m_bDisabled, changed = false;
    // Setting the state it already has still counts as handled, but nothing is redrawn.
    if (HandleWidgetEnabling(message, data, enabled, changed)) {
        m_bDisabled = !enabled;
        if (changed) {
            priBuildWindow();
            InvalidateWidgetRect(m_pWindow, m_rect, false);
        }
        return true;
    }
    if (message == "ToggleGrayBalance") {
        m_onToggleGrayBalance.Fire(nullptr);
        return true;
    }
    if (message == "EnableGrayBalance") {
        if (!data)
            return false;
        // Listeners get the address of a copy, so they cannot change the sender's flag.
        bool copy = *static_cast<bool*>(data);
        m_onEnableGrayBalance.Fire(&copy);
        return true;
    }
    if (message == "UpdateColorAdjust" || message == "SetGrayBalance") {
        if (!data)
            return false;
        // The data must point to three doubles in the order red, green, blue; only their values
        // are checked.
        const double* gains = static_cast<const double*>(data);
        if (!UsableGains(gains)) {
            DebugTrace("COLOR_ADJUST %s: %s ignores gains that are not finite and positive.\n",
                       m_usFullName.GetNarrow(), message.GetNarrow());
            return true;
        }
        if (message == "UpdateColorAdjust") {
            priSetFromGains(gains);
            priFireChange();
            return true;
        }
        // A gray balance with a gain at or below a twentieth of the largest is dropped without a
        // message: 2, 1 and 0.08 give a threshold of 0.1 and change nothing. An accepted one also
        // fires ON_MANUAL, which UpdateColorAdjust does not.
        const double threshold = 0.05 * std::max({gains[0], gains[1], gains[2]});
        if (gains[0] > threshold && gains[1] > threshold && gains[2] > threshold) {
            priSetFromGains(gains);
            m_onManual.Fire(nullptr);
            priFireChange();
        }
        return true;
    }
    return false;
}
