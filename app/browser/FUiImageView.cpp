/*
 * Shows one display picture centred in a framed rectangle, with optional crop bars, warning
 * colours and a press-and-hold loupe. It makes no pictures itself: it fires events with its inner
 * size or the loupe's place, and pictures arrive through UiRelayMessage and are held by reference
 * count. Messages and mouse handlers change state, fire events and invalidate rectangles; Display
 * draws from that state and also records where the loupe was drawn and whether the pointer is
 * hidden. Layout must come before a picture, because priNewImage centres it in the inner
 * rectangle, and the resulting image rectangle is the base for all crop, loupe and gray-point
 * coordinates.
 */
#include "FUiImageView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FDebugTrace.h"
#include "FDisplayBlit.h"
#include "FIGenericUiPixmap.h"
#include "FIPMImage.h"
#include "FIUiPixmap.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FReviewDisplayWidgets.h"

namespace
{

class FUiImageViewCreator final : public FUiWidgetCreator<FUiImageView>
{
};

// DisplayPixmapOf treats a picture of another type as no picture, because priDrawLoupe samples
// four bytes per pixel, blue first.
constexpr int kDisplayPixelType = 13;
// The loupe follows the pointer this far outside the image.
constexpr int kLoupeMargin = 10;
// The side of a pointer picture the windows accept.
constexpr int kCursorSide = 16;
// A loupe larger than any window could never be shown whole.
constexpr int kMaxLoupeSize = 4096;

const FUiColor kBlack(0, 0, 0, 255);
const FUiColor kWhite(255, 255, 255, 255);

// Indexes m_crop, m_cropBars and m_cropDragging. The rectangle tables in priDragCropBars and
// MouseDown follow the same order, so these values cannot be reordered alone.
enum { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

// Colours for the warning copy: red in the lowest byte, strength in the highest.
uint32_t PackTint(const FUiColor& colour)
{
    // Red 255, green 128, blue 0 and alpha 64 give 0x400080FF. Each channel is widened before its
    // shift, because an alpha of 128 or more moved up 24 bits would not fit a signed int.
    return uint32_t(colour.red) | uint32_t(colour.green) << 8 | uint32_t(colour.blue) << 16 |
           uint32_t(colour.alpha) << 24;
}

// A display pixmap with pixels, or null.
FPixmap* DisplayPixmapOf(FIPMImage* image)
{
    FPixmap* pixmap = image ? image->GetPixmap() : nullptr;
    // Zero columns or rows still pass, so a caller that samples pixels must check the size itself.
    if (!pixmap || pixmap->GetPixelType() != kDisplayPixelType || !pixmap->GetBuffer() ||
        pixmap->GetCols() < 0 || pixmap->GetRows() < 0)
        return nullptr;
    return pixmap;
}

void ReleaseImage(FIPMImage*& image)
{
    // The pointer is taken by reference and nulled, so a second call does not release the picture
    // twice.
    if (image)
        image->Release();
    image = nullptr;
}

// A copy of the label whose colour is replaced, its coverage kept (and scaled by the colour's alpha).
FIUiPixmap* TintedLabel(FIUiPixmap* label, const FUiColor& colour)
{
    // The colour is changed in the copy, so one rendered label can serve for several tints. The
    // caller releases both the label and the result.
    FIUiPixmap* copy = CreateUiPixmapFromDisplay(label->GetDisplayPixmap(), true);
    auto* generic = dynamic_cast<FIGenericUiPixmap*>(copy);
    // The cast also gives null for a null copy, so this one test covers a failed creation and a
    // pixmap that cannot be recoloured.
    if (!generic) {
        ReleaseUiPixmap(copy);
        return nullptr;
    }
    generic->SetRGB(colour.red, colour.green, colour.blue);
    if (colour.alpha != 255)
        generic->ScaleAlpha(colour.alpha);
    return copy;
}

bool ClampedToImage(int& value, int low, int high)
{
    // An empty range is refused: std::clamp needs low <= high - 1, and priDragCropBars divides by
    // high - low afterwards.
    if (high <= low)
        return false;
    // With low 100 and high 300, a pointer at 350 becomes 299, the last pixel inside the image.
    value = std::clamp(value, low, high - 1);
    return true;
}

} // namespace

bool RegisterImageViewCreator(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiImageViewCreator>(factory, "IMAGE_VIEW");
}

FUiImageView::FUiImageView(const char* typeName) : FUiObject(typeName)
{
    m_pOnNewImage = AddEvent(FWideString("ON_NEW_IMAGE"));
    m_pOnImageResize = AddEvent(FWideString("ON_IMAGE_RESIZE"));
    m_pOnNeedLoupeImage = AddEvent(FWideString("ON_NEED_LOUPE_IMAGE"));
    m_pOnGrayBalanceXY = AddEvent(FWideString("ON_REPORT_GRAY_BALANCE_XY"));
}

FUiImageView::~FUiImageView()
{
    // A hidden pointer and a custom cursor are set on the window, so they are undone here while
    // the view still knows about them.
    if (m_bPointerHidden)
        priShowPointer(true);
    // The window is taken off the custom cursor before its picture is released below.
    if (m_bCursorSet)
        SetWidgetCursor(m_pWindow, nullptr, 0, 0);
    ReleaseUiPixmap(m_pCursor);
    ReleaseUiPixmap(m_pEyeDropper);
    ReleaseUiPixmap(m_pLabelShadow);
    for (FIUiPixmap*& label : m_pLabelColours)
        ReleaseUiPixmap(label);
    ReleaseImage(m_pLoupeImage);
    ReleaseImage(m_pImage);
}

bool FUiImageView::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    m_font.Read(tag);
    m_pEyeDropper = LoadPixmapFromTag(tag, "File_EyeDropperIcon", nullptr);
    // The result is kept instead of returned at once, so that one trace covers both a missing key
    // and a missing eye-dropper picture.
    const bool allFound = m_keys.Read(tag, m_hLayout, m_vLayout);
    // Each colour member is passed as its own default, so a missing key leaves its initial value
    // in place.
    m_labelRed = tag->GetColor("_LoupeLabelRed", m_labelRed);
    m_labelGreen = tag->GetColor("_LoupeLabelGre", m_labelGreen);
    m_labelBlue = tag->GetColor("_LoupeLabelBlu", m_labelBlue);
    m_pCursor = LoadPixmapFromTag(tag, "File_Cursor", nullptr);
    m_iCursorX = tag->GetInt("CursorX", 0);
    m_iCursorY = tag->GetInt("CursorY", 0);
    if (!m_pEyeDropper || !allFound) {
        DebugTrace("IMAGE_VIEW %s: a required key is missing or its picture does not load.\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    // The cursor is optional: a wrong size only drops it and initialisation goes on, whereas a
    // missing eye-dropper or key ends it.
    if (m_pCursor && (m_pCursor->GetWidth() != kCursorSide || m_pCursor->GetHeight() != kCursorSide)) {
        DebugTrace("IMAGE_VIEW %s: File_Cursor is %dx%d, not 16x16; the standard pointer stays.\n",
                   m_usFullName.GetNarrow(), m_pCursor->GetWidth(), m_pCursor->GetHeight());
        ReleaseUiPixmap(m_pCursor);
    }
    m_iFrameThickness = std::clamp(m_keys.frameThickness, 0, kMaxWidgetSize);
    // At least 1, so that the loupe has a centre pixel to sample.
    m_iLoupeSize = std::clamp(tag->GetInt("LoupeSize", 64), 1, kMaxLoupeSize);
    m_bVisible = tag->GetBool("_Visible", true);
    m_bCrop = tag->GetBool("_Crop", false);
    m_cropBarColor = tag->GetColor("_CropBarColor", m_cropBarColor);
    m_cropImageColor = tag->GetColor("_CropImageColor", m_cropImageColor);
    m_shadowColor = tag->GetColor("ShadowColor", m_shadowColor);
    m_highlightColor = tag->GetColor("HighlightColor", m_highlightColor);
    // Only the size matters here. Later moves take width and height from this rectangle and change
    // just its place.
    m_loupeRect = FRect(0, 0, m_iLoupeSize, m_iLoupeSize);
    return true;
}

bool FUiImageView::ConnectRelays()
{
    // Each of the four must resolve in the view's window.
    bool all = true;
    // `all` stands last in the expression so that Connect runs for each event; in front, the first
    // failure would skip the rest.
    for (RelayEvent* event : {m_pOnNewImage, m_pOnImageResize, m_pOnNeedLoupeImage, m_pOnGrayBalanceXY})
        all = (m_pWindow ? event->Connect(m_pWindow) : event->ConnectToApp(m_pApp)) && all;
    return all;
}

// ---- Helpers ----

void FUiImageView::priRepaint(const FRect& rect)
{
    if (!IsWidgetRectEmpty(rect))
        InvalidateWidgetRect(m_pWindow, rect, false);
}

void FUiImageView::priRepaintLastLoupe()
{
    // m_lastLoupeRect is meaningful only after priDrawLoupe has run, which the flag records. The
    // flag is not cleared here, so the caller does that when the loupe is really gone.
    if (m_bLoupeDrawn)
        priRepaint(m_lastLoupeRect);
}

void FUiImageView::priShowPointer(bool show)
{
    ShowWindowPointer(m_pWindow, show);
    m_bPointerHidden = !show;
}

void FUiImageView::priDropImage(bool repaint)
{
    if (!m_pImage)
        return;
    ReleaseImage(m_pImage);
    // m_imageRect keeps its value after the picture is released, which is why the place can still
    // be invalidated here.
    if (repaint)
        priRepaint(m_imageRect);
}

void FUiImageView::priDropLoupeImage()
{
    ReleaseImage(m_pLoupeImage);
}

// ---- Layout ----

bool FUiImageView::SetRect(int x, int y, int width, int height)
{
    if (!PlaceReviewWidget(m_hLayout, m_vLayout, x, y, width, height, m_rect))
        return true;
    // The held pictures were made for the old size. The image needs no repaint of its own, as the
    // whole view is invalidated at the end.
    priDropImage(false);
    priDropLoupeImage();
    // Until priNewImage centres a picture, m_imageRect describes the old layout; this keeps
    // priTrackLoupe from measuring against it.
    m_bImagePlaced = false;
    const int t = m_iFrameThickness;
    const FRect& o = m_rect;
    // A view from 0 to 100 with a frame of 2 gets an inner rectangle from 2 to 98, and the event
    // reports 96.
    m_innerRect = FRect(o.left + t, o.top + t, o.right - t, o.bottom - t);
    // A frame thicker than half the view leaves no room rather than a negative one.
    int size[2] = {std::max(0, o.Width() - 2 * t), std::max(0, o.Height() - 2 * t)};
    // Width comes first, then height. The array is local, so a listener must not keep its address.
    m_pOnImageResize->Fire(size);
    priRepaint(m_rect);
    return true;
}

// ---- Messages ----

bool FUiImageView::UiRelayMessage(const FWideString& message, void* data)
{
    // `data` is cast by message name alone: an FIPMImage for "NewImage", an FLoupeImageMessage for
    // "NewLoupeImage", an int for the warning levels, a double for "CropTransparency" and a bool
    // for the rest that use it. A sender must pass exactly that type. Where data is required, null
    // returns false; unknown names go to the base class.
    if (message == "Post Creation Initialization") {
        int size[2] = {std::max(0, m_innerRect.Width()), std::max(0, m_innerRect.Height())};
        m_pOnImageResize->Fire(size);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        priShowPointer(true);
        return true;
    }
    if (message == "Clear") {
        priDropImage(true);
        priDropLoupeImage();
        priRepaintLastLoupe();
        return true;
    }
    if (message == "Hold") {
        // Another image is chosen: its picture takes the place of this one when it is drawn, so
        // that a step never shows the empty view. The loupe showed the last image: it goes.
        priDropLoupeImage();
        priRepaintLastLoupe();
        return true;
    }
    if (message == "NewImage") {
        if (!data)
            return false;
        priNewImage(static_cast<FIPMImage*>(data));
        return true;
    }
    if (message == "ToggleLoupe" || message == "SetEnabled") {
        if (message == "SetEnabled" && !data)
            return false;
        // With data both names set the state. Without it "ToggleLoupe" flips the state, while
        // "SetEnabled" has already been refused above.
        m_bLoupeEnabled = data ? *static_cast<bool*>(data) : !m_bLoupeEnabled;
        if (!m_bLoupeEnabled)
            priRepaint(m_loupeRect);
        return true;
    }
    if (message == "LoupeOffImage") {
        priShowPointer(true);
        priDropLoupeImage();
        if (m_bLoupeDrawn) {
            // Cleared so that later calls of priRepaintLastLoupe do not invalidate a place where
            // no loupe stands.
            m_bLoupeDrawn = false;
            priRepaint(m_lastLoupeRect);
        }
        return true;
    }
    if (message == "NewLoupeImage") {
        if (!data)
            return false;
        const auto* loupe = static_cast<const FLoupeImageMessage*>(data);
        // A message without a picture counts as handled and leaves the held loupe picture and its
        // place alone.
        if (!loupe->image)
            return true;
        // The answer brings its own left and top, the same two coordinates that end the request,
        // so the loupe stands where its picture was made for. The size stays.
        m_loupeRect = FRect(loupe->left, loupe->top, loupe->left + m_loupeRect.Width(),
                            loupe->top + m_loupeRect.Height());
        // The new reference is taken before the old one is dropped: if the same picture is sent
        // again, releasing first could destroy it.
        loupe->image->AddRef();
        priDropLoupeImage();
        m_pLoupeImage = loupe->image;
        priRepaint(m_loupeRect);
        priRepaintLastLoupe();
        return true;
    }
    if (message == "ToggleGrayBalance") {
        m_bGrayMode = !m_bGrayMode;
        return true;
    }
    if (message == "EnableGrayBalance") {
        if (!data)
            return false;
        m_bGrayMode = *static_cast<bool*>(data);
        return true;
    }
    if (message == "CheckLoupeState") {
        if (!data)
            return false;
        *static_cast<bool*>(data) = m_bLoupeEnabled;
        return true;
    }
    if (message == "EnableWarnings") {
        if (!data)
            return false;
        m_bWarnings = *static_cast<bool*>(data);
        priRepaint(m_imageRect);
        return true;
    }
    if (message == "SetShadowWarning" || message == "SetHighlightWarning") {
        if (!data)
            return false;
        // Levels outside a byte would mark every pixel or none; they are held to the byte range.
        const int level = std::clamp(*static_cast<int*>(data), -1, 256);
        (message == "SetShadowWarning" ? m_iShadowLevel : m_iHighlightLevel) = level;
        priRepaint(m_imageRect);
        return true;
    }
    if (message == "CropTransparency") {
        if (!data)
            return false;
        const double x = *static_cast<double*>(data);
        // A NaN would pass through std::clamp unchanged, and converting it to a byte is undefined.
        if (!std::isfinite(x)) {
            DebugTrace("IMAGE_VIEW %s: CropTransparency ignores a value that is not finite.\n",
                       m_usFullName.GetNarrow());
            return true;
        }
        const double t = std::clamp(x, 0.0, 1.0);
        // A value of 0.5 gives the shading an alpha of 127 and the bars 155. At 0 the shading
        // vanishes but the bars keep 55, so they can still be seen and grabbed.
        m_cropImageColor.alpha = static_cast<uint8_t>(std::trunc(255 * t));
        m_cropBarColor.alpha = static_cast<uint8_t>(55 + std::trunc(200 * t));
        priRepaint(m_innerRect);
        return true;
    }
    return FUiObject::UiRelayMessage(message, data);
}

void FUiImageView::priNewImage(FIPMImage* image)
{
    // This must run before m_imageRect is replaced: a smaller new picture would not cover the old
    // one's area.
    priDropImage(true);
    priDropLoupeImage();
    priRepaintLastLoupe();
    if (m_bLoupeEnabled && m_bOverImage)
        priRequestLoupeImage();
    image->AddRef();
    m_pImage = image;
    FPixmap* pixmap = DisplayPixmapOf(image);
    const int w = pixmap ? pixmap->GetCols() : 0;
    const int h = pixmap ? pixmap->GetRows() : 0;
    // Pictures are drawn without scaling, so one larger than the inner rectangle is refused and
    // the view stays empty. An exact fit is accepted.
    if (!pixmap || w > m_innerRect.Width() || h > m_innerRect.Height()) {
        if (pixmap)
            DebugTrace("ERROR: ImageView control was sent an image that is too big!!!\n");
        else
            DebugTrace("ERROR: ImageView control was sent an image without display pixels.\n");
        ReleaseImage(m_pImage);
        if (pixmap)
            DebugTrace("ERROR: ImageView control was sent an image that's too big!!!\n");
        return;
    }
    // An inner span of 2 to 98 and a picture 61 wide give left 19 and right 80; the odd pixel goes
    // to the right-hand gap.
    const int left = m_innerRect.left + (m_innerRect.Width() - w) / 2;
    const int top = m_innerRect.top + (m_innerRect.Height() - h) / 2;
    m_imageRect = FRect(left, top, left + w, top + h);
    m_bImagePlaced = true;
    // The crop is stored as fractions of the picture, so it carries over to a picture of another
    // size, but the bars must be placed again.
    priPlaceCropBars();
    // Crop bars run across the view beyond the picture, so its own rectangle is not enough to
    // redraw.
    priRepaint(m_bCrop ? m_innerRect : m_imageRect);
}

// ---- Crop ----

void FUiImageView::priPlaceCropBars()
{
    const int t = m_iFrameThickness;
    const double w = m_imageRect.Width();
    const double h = m_imageRect.Height();
    // With the image's left at 100, a width of 200 and a fraction of 0.25, the crop edge is at
    // 150.
    const int xl = m_imageRect.left + static_cast<int>(std::trunc(w * m_crop[kLeft]));
    const int xr = m_imageRect.left + static_cast<int>(std::trunc(w * m_crop[kRight]));
    const int yt = m_imageRect.top + static_cast<int>(std::trunc(h * m_crop[kTop]));
    const int yb = m_imageRect.top + static_cast<int>(std::trunc(h * m_crop[kBottom]));
    // The bars lie outside the kept area: left and top bars end at the crop edge, right and bottom
    // bars begin there. With a thickness of 4, a left edge at 150 gives a bar from 146 to 150.
    m_cropBars[kLeft] = FRect(xl - t, m_rect.top, xl, m_rect.bottom);
    m_cropBars[kTop] = FRect(m_rect.left, yt - t, m_rect.right, yt);
    m_cropBars[kRight] = FRect(xr, m_rect.top, xr + t, m_rect.bottom);
    m_cropBars[kBottom] = FRect(m_rect.left, yb, m_rect.right, yb + t);
}

void FUiImageView::priDragCropBars(int x, int y)
{
    const FRect& image = m_imageRect;
    // More than one bar can be dragging after a press near a corner; each follows only its own
    // axis of the pointer.
    for (int bar = 0; bar < 4; ++bar) {
        if (!m_cropDragging[bar])
            continue;
        // The part of the view between the bar and the side it belongs to.
        const auto barSide = [this, bar] {
            const FRect& r = m_cropBars[bar];
            const FRect& o = m_rect;
            const FRect sides[4] = {
                FRect(o.left, o.top, r.right, o.bottom), FRect(o.left, o.top, o.right, r.bottom),
                FRect(r.left, o.top, o.right, o.bottom), FRect(o.left, r.top, o.right, o.bottom)};
            return sides[bar];
        };
        // The area is invalidated before and after the move. The lambda reads m_cropBars afresh at
        // each call, so together they cover the old and the new place.
        priRepaint(barSide());
        const bool horizontal = bar == kLeft || bar == kRight;
        int value = horizontal ? x : y;
        const int low = horizontal ? image.left : image.top;
        const int high = horizontal ? image.right : image.bottom;
        if (!ClampedToImage(value, low, high))
            continue;
        // Because the value stops at high - 1, the fraction stays below 1: in an image 200 wide
        // the furthest is 199 / 200, or 0.995.
        m_crop[bar] = double(value - low) / double(high - low);
        priPlaceCropBars();
        priRepaint(barSide());
    }
}

void FUiImageView::priDrawCrop(FIUiPixmap* target, const FRect& clip)
{
    for (const FRect& bar : m_cropBars) {
        const FRect r = IntersectWidgetRects(bar, clip);
        if (!IsWidgetRectEmpty(r))
            target->BlendRect(r, m_cropBarColor);
    }
    const FRect& i = m_imageRect;
    const FRect& l = m_cropBars[kLeft];
    const FRect& t = m_cropBars[kTop];
    const FRect& r = m_cropBars[kRight];
    const FRect& b = m_cropBars[kBottom];
    // Three parts above the kept area, three below and one at each side. They leave out the strips
    // under the bars, which would otherwise be blended twice.
    const FRect shaded[8] = {
        FRect(i.left, i.top, l.left, t.top),        FRect(l.right, i.top, r.left, t.top),
        FRect(r.right, i.top, i.right, t.top),      FRect(i.left, b.bottom, l.left, i.bottom),
        FRect(l.right, b.bottom, r.left, i.bottom), FRect(r.right, b.bottom, i.right, i.bottom),
        FRect(i.left, t.bottom, l.left, b.top),     FRect(r.right, t.bottom, i.right, b.top),
    };
    for (const FRect& part : shaded) {
        // A bar at the picture's edge turns its part inside out, for example from 100 to 96 with a
        // fraction of 0 and a thickness of 4; the empty test drops it.
        const FRect c = IntersectWidgetRects(part, clip);
        if (!IsWidgetRectEmpty(c))
            target->BlendRect(c, m_cropImageColor);
    }
}

// ---- Drawing ----

void FUiImageView::priCopyImage(FIUiPixmap* target, FIPMImage* image, const FRect& destination,
                                const FRect& source)
{
    // Copies without scaling, so destination and source must have the same size; callers clip the
    // two together. The loupe is drawn through here too, so it shows the same warnings as the
    // image.
    FPixmap* pixmap = DisplayPixmapOf(image);
    FPixmap* screen = target->GetDisplayPixmap();
    if (!pixmap || !screen)
        return;
    if (m_bWarnings)
        BlendDisplayPixmapRect(screen, &destination, pixmap, &source, m_iShadowLevel, m_iHighlightLevel,
                               PackTint(m_shadowColor), PackTint(m_highlightColor));
    else
        CopyDisplayPixmapRect(screen, &destination, pixmap, &source);
}

void FUiImageView::Display(FIUiPixmap* target, int, int, const FRect& clip)
{
    // Painting goes from back to front: frame, fill, picture, crop, loupe. The loupe comes last so
    // that crop shading never covers it.
    if (!m_bVisible || !target || IsWidgetRectEmpty(IntersectWidgetRects(m_rect, clip)))
        return;
    const int t = m_iFrameThickness;
    const FRect& o = m_rect;
    FillWidgetRect(target, FRect(o.left, o.top, o.right, o.top + t), clip, m_keys.frameColor);
    FillWidgetRect(target, FRect(o.left, o.bottom - t, o.right, o.bottom), clip, m_keys.frameColor);
    FillWidgetRect(target, FRect(o.left, o.top, o.left + t, o.bottom), clip, m_keys.frameColor);
    FillWidgetRect(target, FRect(o.right - t, o.top, o.right, o.bottom), clip, m_keys.frameColor);
    if (m_pImage) {
        // The image is copied opaque over its rectangle: only the area around it needs the fill.
        const FRect& n = m_innerRect;
        const FRect& i = m_imageRect;
        FillWidgetRect(target, FRect(n.left, n.top, n.right, i.top), clip, m_keys.fillColor);
        FillWidgetRect(target, FRect(n.left, i.bottom, n.right, n.bottom), clip, m_keys.fillColor);
        FillWidgetRect(target, FRect(n.left, i.top, i.left, i.bottom), clip, m_keys.fillColor);
        FillWidgetRect(target, FRect(i.right, i.top, n.right, i.bottom), clip, m_keys.fillColor);
    } else {
        FillWidgetRect(target, m_innerRect, clip, m_keys.fillColor);
    }
    if (m_pImage) {
        const FRect d = IntersectWidgetRects(m_imageRect, clip);
        if (!IsWidgetRectEmpty(d)) {
            // The source is the clipped destination moved to the picture's origin. With the
            // picture at 120, 80, a clip starting at 150, 90 reads from 30, 10.
            const FRect s = OffsetWidgetRect(d, -m_imageRect.left, -m_imageRect.top);
            priCopyImage(target, m_pImage, d, s);
        }
        if (m_bCrop)
            priDrawCrop(target, clip);
    }
    // The pointer is hidden only by priDrawLoupe, so the first paint without a loupe to draw
    // brings it back.
    if (m_bLoupeEnabled && m_bOverImage && m_pLoupeImage)
        priDrawLoupe(target, clip);
    else if (m_bPointerHidden)
        priShowPointer(true);
}

void FUiImageView::priDrawLoupe(FIUiPixmap* target, const FRect& clip)
{
    FPixmap* pixmap = DisplayPixmapOf(m_pLoupeImage);
    const int pw = pixmap ? pixmap->GetCols() : 0;
    const int ph = pixmap ? pixmap->GetRows() : 0;
    const FRect& loupe = m_loupeRect;
    FRect d = loupe;
    // A loupe past an edge of the photograph gets a smaller image, held against the far side.
    if (d.Width() != pw || d.Height() != ph) {
        // A loupe from 50 to 150 over an image starting at 100 may get a picture 50 wide. It lies
        // left of the image's middle, so the picture is held to the right, from 100 to 150.
        if (d.left < (m_imageRect.left + m_imageRect.right) / 2)
            d.left = d.right - pw;
        else
            d.right = d.left + pw;
        if (d.top < (m_imageRect.top + m_imageRect.bottom) / 2)
            d.top = d.bottom - ph;
        else
            d.bottom = d.top + ph;
    }
    FRect s(0, 0, pw, ph);
    if (pixmap && pw > 0 && ph > 0 && ClipWidgetRects(clip, d, s)) {
        // The pointer goes only when a loupe picture is about to be drawn in its place, and the
        // request is made only on a change.
        if (!m_bPointerHidden)
            priShowPointer(false);
        // Black fills the part of the loupe that a smaller picture leaves uncovered.
        FillWidgetRect(target, loupe, clip, kBlack);
        priCopyImage(target, m_pLoupeImage, d, s);
    }
    // Recorded even when no picture was copied, because the frame below is drawn anyway and must
    // be cleared later.
    m_lastLoupeRect = loupe;
    m_bLoupeDrawn = true;
    target->DrawFrame(loupe, kBlack, &clip);
    const int cx = loupe.left + loupe.Width() / 2;
    const int cy = loupe.top + loupe.Height() / 2;
    FUiColor centre;
    // Read from the target after the picture is copied, so that the centre mark contrasts with
    // what is on screen.
    target->GetPixel(cx, cy, centre);
    const int average = (centre.red + centre.green + centre.blue) / 3;
    // A centre of 200, 100, 90 averages 130 and gets a black box; below 128 the box is white. It
    // is 7 pixels wide, with the centre pixel in its middle.
    target->DrawFrame(FRect(cx - 3, cy - 3, cx + 4, cy + 4), average >= 128 ? kBlack : kWhite, &clip);
    if (m_bGrayMode && m_pEyeDropper) {
        // The icon's lower left corner sits at the loupe's centre, the point being sampled.
        const FRect icon(cx, cy - m_pEyeDropper->GetHeight(), cx + m_pEyeDropper->GetWidth(), cy);
        DrawWidgetPicture(m_pEyeDropper, target, icon, clip);
    }
    if (!pixmap || pw <= 0 || ph <= 0)
        return;
    int column = loupe.Width() / 2;
    // A picture held against the right side does not start at the loupe's left edge, so its column
    // is counted back from its last one. Rows work the same way below.
    if (loupe.Width() != pw && loupe.left < m_imageRect.left)
        column = pw - loupe.Width() / 2 - 1;
    int row = loupe.Height() / 2;
    if (loupe.Height() != ph && loupe.top < m_imageRect.top)
        row = ph - loupe.Height() / 2 - 1;
    // A picture smaller than half the loupe may not reach the centre; the clamp keeps the address
    // inside its pixels.
    column = std::clamp(column, 0, pw - 1);
    row = std::clamp(row, 0, ph - 1);
    // Sampled from the loupe's picture rather than the target, where warning colours, the frame
    // and the centre box may have changed the pixels. Bytes are stored blue, green, red, hence the
    // reversed order in the call.
    const uint8_t* p = pixmap->GetRowAddress(row) + ptrdiff_t(column) * 4;
    priDrawReadout(target, clip, p[2], p[1], p[0]);
}

void FUiImageView::priDrawReadout(FIUiPixmap* target, const FRect& clip, int red, int green, int blue)
{
    char text[16];
    // Levels 7, 128 and 255 give "007 128 255". The fixed width matters, because the label is cut
    // into equal thirds below.
    std::snprintf(text, sizeof(text), "%03d %03d %03d", red, green, blue);
    m_readoutText = text;
    // The label pictures are rendered again only when the text changes, as this runs at each paint
    // of the loupe. A missing shadow copy also forces a new attempt.
    if (m_labelText != m_readoutText || !m_pLabelShadow) {
        ReleaseUiPixmap(m_pLabelShadow);
        for (FIUiPixmap*& label : m_pLabelColours)
            ReleaseUiPixmap(label);
        m_labelText = m_readoutText;
        // The colours are laid over the plain text; a background box goes under it, so it
        // never takes the label colours itself.
        FUiInlineFont plain = m_font;
        plain.hasBackground = false;
        FIUiPixmap* label = RenderInlineFontText(plain, FWideString(text), nullptr);
        if (!label)
            return;
        m_pLabelShadow = TintedLabel(label, kBlack);
        const FUiColor* colours[3] = {&m_labelRed, &m_labelGreen, &m_labelBlue};
        for (int k = 0; k < 3; ++k)
            m_pLabelColours[k] = TintedLabel(label, *colours[k]);
        ReleaseUiPixmap(label);
    }
    if (!m_pLabelShadow)
        return;
    const int tw = m_pLabelShadow->GetWidth();
    const int th = m_pLabelShadow->GetHeight();
    const FRect& loupe = m_loupeRect;
    // The readout normally sits in the lower right corner. Where the loupe passes the image's
    // right or bottom edge it moves to the opposite side, over the part that still has a picture;
    // the axes are decided separately.
    const bool pastRight = loupe.right > m_imageRect.right;
    const bool pastBottom = loupe.bottom > m_imageRect.bottom;
    const int x = pastRight ? loupe.left + 2 : loupe.right - tw - 3;
    const int y = pastBottom ? loupe.top + 2 : loupe.bottom - th - 3;
    m_readoutRect = FRect(x, y, x + tw, y + th);
    if (m_font.hasBackground)
        target->BlendRect(IntersectWidgetRects(m_readoutRect, clip), m_font.background);
    DrawWidgetPicture(m_pLabelShadow, target, m_readoutRect, clip);
    // Each coloured copy holds the whole text but only its own third is drawn, so each number gets
    // its colour. A label 66 wide is cut at 22 and 44.
    const int third = tw / 3;
    for (int k = 0; k < 3; ++k) {
        if (!m_pLabelColours[k] || third <= 0)
            continue;
        // The coloured text lies one pixel up and left of the black copy, which then shows as its
        // shadow.
        FRect d(x - 1 + k * third, y - 1, x - 1 + (k + 1) * third, y - 1 + th);
        FRect s(k * third, 0, (k + 1) * third, th);
        if (ClipWidgetRects(clip, d, s))
            m_pLabelColours[k]->BlendBlit(target, d, s);
    }
}

// ---- Pointer ----

FIUiObject* FUiImageView::HitTest(int x, int y)
{
    return m_bVisible && WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

void FUiImageView::priRequestLoupeImage()
{
    const int w = m_imageRect.Width();
    const int h = m_imageRect.Height();
    // Both sizes are divisors below.
    if (w <= 0 || h <= 0)
        return;
    const int cx = m_loupeRect.left + m_loupeRect.Width() / 2;
    const int cy = m_loupeRect.top + m_loupeRect.Height() / 2;
    // The request holds the loupe's centre as fractions of the image, then its width and height,
    // then its left and top. With the image from 100 to 300, a centre at 150 gives 0.25. Fractions
    // can fall below 0 or exceed 1, because the loupe follows the pointer a little way outside.
    double request[6] = {double(cx - m_imageRect.left) / w, double(cy - m_imageRect.top) / h,
                         double(m_loupeRect.Width()),       double(m_loupeRect.Height()),
                         double(m_loupeRect.left),          double(m_loupeRect.top)};
    m_pOnNeedLoupeImage->Fire(request);
}

void FUiImageView::priTrackLoupe(int x, int y)
{
    const FRect& i = m_imageRect;
    const bool near = m_bImagePlaced && x >= i.left - kLoupeMargin && x < i.right + kLoupeMargin &&
                      y >= i.top - kLoupeMargin && y < i.bottom + kLoupeMargin;
    if (near) {
        m_bOverImage = true;
        const int w = m_loupeRect.Width();
        const int h = m_loupeRect.Height();
        // Adding the full width after subtracting the half keeps odd sizes: 65 wide at 200 runs
        // from 168 to 233, and priRequestLoupeImage gets 200 back as the centre.
        m_loupeRect = FRect(x - w / 2, y - h / 2, x - w / 2 + w, y - h / 2 + h);
        // The held picture follows the pointer until the new one comes, and its last place is
        // cleared now: a loupe never stays behind where the pointer left it.
        priRepaintLastLoupe();
        priRepaint(m_loupeRect);
        priRequestLoupeImage();
        return;
    }
    // m_bLoupeHeld stays set, so the loupe returns if the pointer comes back near the image with
    // the button still down.
    m_bOverImage = false;
    priDropLoupeImage();
    priRepaintLastLoupe();
}

void FUiImageView::priReportGrayPoint(int x, int y)
{
    const int w = m_imageRect.Width();
    const int h = m_imageRect.Height();
    if (w <= 0 || h <= 0)
        return;
    // Fractions of the image, x first: 50 pixels into a width of 200 is 0.25. Callers test that
    // the point lies in the image, so neither is negative.
    double point[2] = {std::min(double(x - m_imageRect.left) / w, 1.0),
                       std::min(double(y - m_imageRect.top) / h, 1.0)};
    m_pOnGrayBalanceXY->Fire(point);
}

bool FUiImageView::MouseDown(int x, int y, bool, bool)
{
    if (!m_bVisible)
        return false;
    // Without a picture the press is still taken, but no tool starts.
    if (!m_pImage)
        return true;
    if (m_bCrop) {
        const int t = m_iFrameThickness;
        const FRect& i = m_imageRect;
        // Each grab area runs from one frame thickness outside the image to the inner side of its
        // bar, so a bar can be taken from anywhere in the strip it cuts off. With the image's left
        // at 100, a thickness of 4 and the bar ending at 150, x from 96 to 149 takes the left bar.
        const FRect grabs[4] = {
            FRect(i.left - t, m_rect.top, m_cropBars[kLeft].right, m_rect.bottom),
            FRect(m_rect.left, i.top - t, m_rect.right, m_cropBars[kTop].bottom),
            FRect(m_cropBars[kRight].left, m_rect.top, i.right + t, m_rect.bottom),
            FRect(m_rect.left, m_cropBars[kBottom].top, m_rect.right, i.bottom + t),
        };
        // The loop does not stop at the first hit: where two areas overlap at a corner, both bars
        // are taken.
        for (int bar = 0; bar < 4; ++bar) {
            if (WidgetRectContains(grabs[bar], x, y)) {
                m_cropDragging[bar] = true;
                m_bCropDrag = true;
            }
        }
        // A crop drag excludes the other tools for this press, while a gray pick and the loupe may
        // start together.
        if (m_bCropDrag) {
            SetWidgetMouseCapture(m_pWindow, this, true);
            return true;
        }
    }
    if (m_bGrayMode && WidgetRectContains(m_imageRect, x, y)) {
        SetWidgetMouseCapture(m_pWindow, this, true);
        m_bPicking = true;
        priReportGrayPoint(x, y);
    }
    // The loupe is a press-and-hold tool: it comes with the button and follows the pointer
    // until the button goes up, so that it never hides the picture the user is looking at.
    if (m_bLoupeEnabled) {
        SetWidgetMouseCapture(m_pWindow, this, true);
        m_bLoupeHeld = true;
        priTrackLoupe(x, y);
    }
    return true;
}

void FUiImageView::MouseMove(int x, int y)
{
    if (m_bCropDrag)
        priDragCropBars(x, y);
    // Points outside the image are not reported during a pick, so the last one inside stands.
    if (m_bPicking && m_pImage && m_bVisible && WidgetRectContains(m_imageRect, x, y))
        priReportGrayPoint(x, y);
    if (m_bLoupeEnabled && m_bLoupeHeld)
        priTrackLoupe(x, y);
}

void FUiImageView::MouseUp(int, int, bool, bool)
{
    // MouseDown starts neither a pick nor the loupe together with a crop drag, so there is nothing
    // else to end here.
    if (m_bCropDrag) {
        m_bCropDrag = false;
        std::fill(std::begin(m_cropDragging), std::end(m_cropDragging), false);
        SetWidgetMouseCapture(m_pWindow, this, false);
        return;
    }
    m_bPicking = false;
    if (m_bLoupeHeld)
        priLoupeOff();
    SetWidgetMouseCapture(m_pWindow, this, false);
}

void FUiImageView::priLoupeOff()
{
    m_bLoupeHeld = false;
    m_bOverImage = false;
    priDropLoupeImage();
    // This must come before m_bLoupeDrawn is cleared, or it would invalidate nothing and the loupe
    // would stay on screen.
    priRepaintLastLoupe();
    m_bLoupeDrawn = false;
    priShowPointer(true);
}

void FUiImageView::MouseEnter(int, int)
{
    // The custom pointer is for picking gray without the loupe.
    if (!m_bLoupeEnabled && m_bGrayMode && m_pCursor) {
        SetWidgetCursor(m_pWindow, m_pCursor, m_iCursorX, m_iCursorY);
        m_bCursorSet = true;
    }
}

void FUiImageView::MouseLeave(int, int)
{
    // A held loupe or pick keeps the pointer until the button goes up.
    if (m_bLoupeHeld || m_bPicking)
        return;
    if (m_bGrayMode && m_bCursorSet) {
        SetWidgetCursor(m_pWindow, nullptr, 0, 0);
        m_bCursorSet = false;
    }
}
