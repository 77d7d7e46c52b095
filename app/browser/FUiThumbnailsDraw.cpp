// The thumbnail view's painting: border, background and cells.

#include <algorithm>

#include "FDisplayBlit.h"
#include "FIPMImage.h"
#include "FIUiPixmap.h"
#include "FImageFileListEntry.h"
#include "FPixmap.h"
#include "FUiFont.h"
#include "FUiLocalText.h"
#include "FUiMultiLangString.h"
#include "FUiThumbnails.h"
#include "FUiWidgetFrame.h"

namespace
{

// The whole of `picture` over `destination` (its own size), cut to the clip.
void DrawClipped(FIUiPixmap* picture, FIUiPixmap* target, int left, int top, int width, int height,
                 const FRect& clip)
{
    // Width and height are the part taken from the picture's top left corner, so they must not
    // exceed the picture's own size. A null picture or an empty size draws nothing.
    if (!picture || !target || width <= 0 || height <= 0)
        return;
    FRect destination(left, top, left + width, top + height);
    FRect source(0, 0, width, height);
    if (ClipWidgetRects(clip, destination, source))
        picture->BlendBlit(target, destination, source);
}

// Takes a null picture as nothing to draw, so callers need no test of their own for an optional
// one.
void DrawPicture(FIUiPixmap* picture, FIUiPixmap* target, int left, int top, const FRect& clip)
{
    if (picture)
        DrawClipped(picture, target, left, top, picture->GetWidth(), picture->GetHeight(), clip);
}

// A picture that is released once drawn.
struct FOwnedPixmap {
    // Holds the one reference to release. Code that puts another pixmap here must release the old
    // one first, as priDrawName does, because the destructor sees just the last.
    FIUiPixmap* pixmap = nullptr;
    explicit FOwnedPixmap(FIUiPixmap* p) : pixmap(p) {}
    ~FOwnedPixmap() { ReleaseUiPixmap(pixmap); }
    // A copy would release the same pixmap a second time.
    FOwnedPixmap(const FOwnedPixmap&) = delete;
    FOwnedPixmap& operator=(const FOwnedPixmap&) = delete;
    // A null pixmap measures 0, so a failed rendering ends the shortening loop in priDrawName
    // instead of being read.
    int Width() const { return pixmap ? pixmap->GetWidth() : 0; }
    int Height() const { return pixmap ? pixmap->GetHeight() : 0; }
};

// One space counts as blank, but two spaces do not.
bool IsBlankOrEmpty(const FWideString& text)
{
    return text.IsEmpty() || text == " ";
}

} // namespace

// The fallback serves when there is no string object or it has no text. A text that is present but
// empty is returned as it is.
FWideString FUiThumbnails::priDisplayText(FIUiMultiLangString* string, const char* fallback) const
{
    const FWideString* text = string ? string->GetText() : nullptr;
    return text ? *text : FWideString(fallback);
}

// Composes the current mode's frame at its first use and keeps it for later draws. Null for a lone
// cell, without a mode or frame, or when the pixmap can't be made; priDrawCell then blends the
// frame itself. The kept picture holds the fill colour of that first use, so a change of
// m_fillColor needs the slots emptied.
FIUiPixmap* FUiThumbnails::priFrameOnFill()
{
    if (!m_bList || m_nSizeMode == kNone)
        return nullptr;
    // The slots follow m_skins (Large, Medium, Small, Detailed), not the values of Mode: kSmall is
    // 1 but lies in slot 2. The reference lets the assignment below fill the slot itself.
    FIUiPixmap*& composed = m_pFrameOnFill[m_nSizeMode == kSmall    ? 2
                                           : m_nSizeMode == kMedium ? 1
                                           : m_nSizeMode == kLarge  ? 0
                                                                    : 3];
    FIUiPixmap* frame = priSkin().frame;
    if (!composed && frame) {
        const FRect whole(0, 0, frame->GetWidth(), frame->GetHeight());
        composed = CreateUiPixmap(whole.right, whole.bottom, false);
        if (composed) {
            composed->FillRect(whole, m_fillColor);
            frame->BlendBlit(composed, whole, whole);
        }
    }
    return composed;
}

void FUiThumbnails::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    // Must come before any cell's entry is read, as a borrowed entry may be gone. It runs for a
    // hidden view too.
    priCheckBorrowed();
    if (!m_bShown || !target)
        return;
    // A lone cell paints no background, which is why priFrameOnFill gives it no composed frame.
    if (m_bList)
        priDrawBackground(target, xOffset, yOffset, clip);
    // Drawn after the background, whose fill covers the whole inside of the border and would
    // otherwise paint over the bar.
    if (m_pScrollbar)
        m_pScrollbar->Display(target, xOffset, yOffset, clip);
    const int f = m_bList ? m_nFrameThickness : 0;
    const FRect inside(m_rect.left + f, m_rect.top + f, m_rect.right - f, m_rect.bottom - f);
    // Cells get this narrower clip so that a row scrolled partly out of the grid does not paint
    // over the border.
    const FRect cells = IntersectWidgetRects(clip, inside);
    if (IsWidgetRectEmpty(cells))
        return;
    if (!m_bList) {
        for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next)
            priDrawCell(target, xOffset, yOffset, cells, cell);
        return;
    }
    // The grid's rows go down with the cells' order: only the rows the clip meets are looked at.
    const std::vector<ThumbnailCell*>& all = priCells();
    // A binary search, valid because the bottoms never decrease in cell order. With rows ending at
    // 100, 200 and 300, no offset and a clip from 250, it lands on the first cell of the third
    // row.
    auto first = std::partition_point(all.begin(), all.end(), [&](const ThumbnailCell* cell) {
        // Bottom edges are exclusive: a row that ends exactly at the clip's top has no pixel in
        // it.
        return cell->rect.bottom + yOffset <= cells.top;
    });
    // Stops at the first row that begins at or below the clip's bottom. Cells of these rows that
    // lie beside the clip are turned away in priDrawCell.
    for (auto it = first; it != all.end() && (*it)->rect.top + yOffset < cells.bottom; ++it)
        priDrawCell(target, xOffset, yOffset, cells, *it);
}

void FUiThumbnails::priDrawBackground(FIUiPixmap* target, int dx, int dy, const FRect& clip)
{
    const FRect r = OffsetWidgetRect(m_rect, dx, dy);
    const int f = m_nFrameThickness;
    // The side bands run the full height, so they overlap the top and bottom bands at the corners,
    // in the same colour.
    const FRect bands[4] = {
        FRect(r.left, r.top, r.right, r.top + f), FRect(r.left, r.bottom - f, r.right, r.bottom),
        FRect(r.left, r.top, r.left + f, r.bottom), FRect(r.right - f, r.top, r.right, r.bottom)};
    const auto fill = [&](const FRect& rect, const FUiColor& colour) {
        const FRect part = IntersectWidgetRects(rect, clip);
        if (!IsWidgetRectEmpty(part))
            target->FillRect(part, colour);
    };
    for (const FRect& band : bands)
        fill(band, m_frameColor);
    fill(FRect(r.left + f, r.top + f, r.right - f, r.bottom - f), m_fillColor);
}

// Paints from back to front: frame, picture, inner frame, texts and icons, highlight. The clip and
// the offset cell rectangle are both in the target's coordinates.
void FUiThumbnails::priDrawCell(FIUiPixmap* target, int dx, int dy, const FRect& clip, ThumbnailCell* cell)
{
    const FThumbnailSkin& skin = priSkin();
    if (m_nSizeMode == kNone || !skin.frame)
        return;
    const FRect cr = OffsetWidgetRect(cell->rect, dx, dy);
    if (IsWidgetRectEmpty(clip) || IsWidgetRectEmpty(cr) || !cr.Intersects(clip))
        return;
    const FImageFileListEntry& entry = *cell->entry;

    const int fw = skin.frame->GetWidth();
    const int fh = skin.frame->GetHeight();
    // A frame smaller than the cell is centred: 120 in a cell of 130 starts 5 pixels in. A larger
    // one starts at the cell's corner and is cut by the clip alone.
    const int frameLeft = cr.left + (fw < cr.Width() ? (cr.Width() - fw) / 2 : 0);
    const int frameTop = cr.top + (fh < cr.Height() ? (cr.Height() - fh) / 2 : 0);
    if (FIUiPixmap* composed = priFrameOnFill()) {
        FRect destination(frameLeft, frameTop, frameLeft + fw, frameTop + fh);
        FRect from(0, 0, fw, fh);
        if (ClipWidgetRects(clip, destination, from))
            CopyDisplayPixmapRect(target->GetDisplayPixmap(), &destination, composed->GetDisplayPixmap(),
                                  &from);
    } else {
        DrawClipped(skin.frame, target, frameLeft, frameTop, fw, fh, clip);
    }

    // The image: the thumbnail, else the file-kind icon, else "invalid". One that is larger
    // than the mode allows would cover the frame and texts; the "invalid" picture stands in.
    FPixmap* source = nullptr;
    if (entry.m_pThumbnail)
        source = entry.m_pThumbnail->GetPixmap();
    if (!source) {
        // Raw is tested first, so an entry flagged both raw and JPEG gets the raw icon. A kind
        // whose icon is missing falls back to "invalid" like an unknown kind.
        FIUiPixmap* icon = entry.m_bRaw    ? m_pRawIcon
                           : entry.m_bTiff ? m_pTiffIcon
                           : entry.m_bJpeg ? m_pJpegIcon
                                           : nullptr;
        if (!icon)
            icon = skin.invalid;
        source = icon ? icon->GetDisplayPixmap() : nullptr;
    }
    if (source && (source->GetCols() > m_nThumbSize || source->GetRows() > m_nThumbSize))
        source = skin.invalid ? skin.invalid->GetDisplayPixmap() : nullptr;
    FRect image;
    if (source && source->GetCols() <= m_nThumbSize && source->GetRows() <= m_nThumbSize) {
        const int w = source->GetCols();
        const int h = source->GetRows();
        // The skin's centre counts from the cell's corner. With centreX 60, a picture 101 wide
        // starts at 60 - 50 = 10.
        const int left = cr.left + skin.centreX - w / 2;
        const int top = cr.top + skin.centreY - h / 2;
        image = FRect(left, top, left + w, top + h);
        // Clipping trims the copy; `image` must stay whole, since the inner frame, name and icons
        // are placed by it.
        FRect destination = image;
        FRect from(0, 0, w, h);
        if (ClipWidgetRects(clip, destination, from))
            CopyDisplayPixmapRect(target->GetDisplayPixmap(), &destination, source, &from);
    }

    if (skin.inner && !IsWidgetRectEmpty(image)) {
        const int iw = skin.inner->GetWidth();
        const int ih = skin.inner->GetHeight();
        // The middle slice is one pixel and grows to the picture's size, hence the -1. An inner
        // frame of 9 by 9 around a picture of 100 by 75 needs 108 by 83: 4 pixels of border on
        // each side, so it is drawn 4 left of and above the picture.
        FOwnedPixmap framed(CreateUiPixmap(iw + image.Width() - 1, ih + image.Height() - 1, false));
        if (framed.pixmap) {
            // Starts transparent, so that the picture shows wherever the slices leave the pixmap
            // clear.
            framed.pixmap->FillRGBA(0, 0, 0, 0);
            skin.inner->DrawNineSliceRect(framed.pixmap, FRect(iw / 2, ih / 2, iw / 2 + 1, ih / 2 + 1), true);
            DrawPicture(framed.pixmap, target, image.left - iw / 2, image.top - ih / 2, clip);
        }
    }
    if (m_nSizeMode != kSmall) {
        priDrawName(target, clip, cr, image, entry);
        priDrawIcons(target, clip, cr, image, entry);
    }
    if (m_nSizeMode == kDetailed)
        priDrawDetails(target, clip, cr, entry);
    // Comes last to lie over the rest of the cell, and is cut by the clip, not by the cell's
    // edges.
    if (entry.m_bSelected && skin.highlight)
        DrawPicture(skin.highlight, target, cr.left + skin.highlightX, cr.top + skin.highlightY, clip);
}

void FUiThumbnails::priDrawName(FIUiPixmap* target, const FRect& clip, const FRect& cr, const FRect& image,
                                const FImageFileListEntry& entry)
{
    const bool landscape = image.Width() > image.Height();
    // The margin beside a landscape picture, or above a portrait or square one. In a cell of 130
    // by 130 with a centred picture of 100 by 75 it is 15, leaving 115 pixels for the name, which
    // starts 7 in.
    const int gap = landscape ? image.left - cr.left : image.top - cr.top;
    const int room = (cr.Height() > cr.Width() ? cr.Width() : cr.Height()) - gap;
    FWideString name = entry.m_usFileName;
    FOwnedPixmap text(m_pFont->RenderText(nullptr, name, false));
    // The full name is tried first, then one character less each time with "..." added. The last
    // try is "..." alone, so the loop ends even in a very narrow cell.
    while (text.Width() > room && !name.IsEmpty()) {
        name.DropRight(1);
        FWideString shortened = name;
        shortened += "...";
        ReleaseUiPixmap(text.pixmap);
        text.pixmap = m_pFont->RenderText(nullptr, shortened, false);
    }
    // Not even "..." fits: nothing is drawn.
    if (!text.pixmap || text.Width() > room)
        return;
    const int th = text.Height();
    int y = cr.bottom - (gap - th) / 2 - th - 1;
    // A margin narrower than the name's height (the Detailed cell's) would put its descenders
    // past the cell's edge: it sits in the middle of the band below the picture instead.
    if (y + th > cr.bottom && !IsWidgetRectEmpty(image))
        y = std::min(image.bottom + (cr.bottom - 1 - image.bottom - th) / 2, cr.bottom - 1 - th);
    DrawPicture(text.pixmap, target, cr.left + gap / 2, y, clip);
}

void FUiThumbnails::priDrawIcons(FIUiPixmap* target, const FRect& clip, const FRect& cr, const FRect& image,
                                 const FImageFileListEntry& entry)
{
    const bool landscape = image.Width() > image.Height();
    // The mark icon's size centres the icons in their band and limits how much of each is drawn,
    // so it must be loaded even when the entry is not marked.
    const int mw = m_pMarkIcon->GetWidth();
    const int mh = m_pMarkIcon->GetHeight();
    // Landscape: along the band above the picture. Portrait (a turned image): down the band left
    // of it from the cell's top corner, clear of the kind badge at the other top corner.
    int x = landscape ? image.left : cr.left + ((image.left - cr.left) - mw) / 2;
    int y = landscape ? cr.top + ((image.top - cr.top) - mh) / 2 : cr.top + m_nFrameIconY;
    // The order here is the order on screen. Icons that are off take no room; the next one moves
    // up.
    const struct {
        bool on;
        FIUiPixmap* icon;
    } icons[4] = {{!entry.m_usUnreadable.IsEmpty() && m_pUnreadableIcon, m_pUnreadableIcon},
                  {entry.m_bLocked, m_pLockIcon},
                  {entry.m_bMarked, m_pMarkIcon},
                  // Downloaded or not matters on the card only: on a computer every
                  // image the camera gave is, and the mark would explain nothing.
                  {entry.m_bTransferred && entry.m_bCamera, m_pTransferIcon}};
    for (const auto& icon : icons) {
        if (!icon.on)
            continue;
        DrawClipped(icon.icon, target, x, y, std::min(mw, icon.icon->GetWidth()),
                    std::min(mh, icon.icon->GetHeight()), clip);
        // The step is the icon's own size plus a quarter: after one 16 wide, the next starts 20
        // further on.
        if (landscape)
            x += icon.icon->GetWidth() + icon.icon->GetWidth() / 4;
        else
            y += icon.icon->GetHeight() + icon.icon->GetHeight() / 4;
    }

    // The badges are all or none: if one of the three pictures is missing, no kind is marked.
    if (!m_pRawFrameIcon || !m_pJpegFrameIcon || !m_pTiffFrameIcon)
        return;
    FIUiPixmap* kind = entry.m_bRaw    ? m_pRawFrameIcon
                       : entry.m_bJpeg ? m_pJpegFrameIcon
                       : entry.m_bTiff ? m_pTiffFrameIcon
                                       : nullptr;
    if (!kind)
        return;
    const int iw = kind->GetWidth();
    // In Detailed the badge is placed from the cell's left, as the texts fill the right part from
    // 127 on. With m_nFrameIconX at 2 it ends at 120.
    int kx =
        m_nSizeMode == kDetailed ? cr.left + 122 - m_nFrameIconX - iw : cr.right - m_nFrameIconX - iw - 1;
    int ky = cr.top + m_nFrameIconY;
    if (m_nSizeMode == kLarge) {
        kx -= 2;
        ky += 2;
    }
    DrawPicture(kind, target, kx, ky, clip);
}

void FUiThumbnails::priDrawDetails(FIUiPixmap* target, const FRect& clip, const FRect& cr,
                                   const FImageFileListEntry& entry)
{
    const int x = cr.left + 127;
    int y = cr.top + 10;
    int lineHeight = 0;
    int averageWidth = 0;
    m_pFont->GetFontMetrics(nullptr, lineHeight, averageWidth);
    // Draws one line and moves y down. An empty, null or unrendered text still takes a line's
    // height, so a missing value does not pull the later ones up into its place.
    const auto line = [&](const FWideString* text) {
        FOwnedPixmap rendered(text && !text->IsEmpty() ? m_pFont->RenderText(nullptr, *text, false)
                                                       : nullptr);
        if (!rendered.pixmap) {
            y += lineHeight;
            return;
        }
        DrawPicture(rendered.pixmap, target, x, y, clip);
        y += rendered.Height();
    };

    line(&entry.m_usDate);
    if (entry.m_usTime.IsEmpty()) {
        line(nullptr);
    } else {
        FOwnedPixmap time(m_pFont->RenderText(nullptr, entry.m_usTime, false));
        // The full time must end before the cell's last pixel column; in a cell 250 wide it has
        // 122 pixels from 127. If it is wider, the time of day alone takes the line.
        if (time.pixmap && x + time.Width() <= cr.right - 1) {
            DrawPicture(time.pixmap, target, x, y, clip);
            y += time.Height();
        } else {
            line(time.pixmap ? &entry.m_usTimeOfDay : nullptr);
        }
    }
    FWideString aperture;
    // A blank value leaves the line empty instead of showing the prefix by itself.
    if (!IsBlankOrEmpty(entry.m_usAperture)) {
        aperture = priDisplayText(m_pFStopPrefix, "f/");
        aperture += entry.m_usAperture;
        UseLocalDecimalMark(aperture);
    }
    line(&aperture);
    FWideString shutter;
    if (!IsBlankOrEmpty(entry.m_usShutter)) {
        if (entry.m_usShutter.Find(FWideString("BULB"))) {
            shutter = priDisplayText(m_pBulbText, "BULB");
        } else {
            shutter = entry.m_usShutter;
            shutter += priDisplayText(m_pSecondsSuffix, "s");
            UseLocalDecimalMark(shutter);
        }
    }
    line(&shutter);
    line(&entry.m_usIso);
    line(&entry.m_usResolution);
    FWideString size;
    // A size of 0 gives an empty line, not a figure.
    if (entry.m_nFileSize != 0)
        size = LocalByteSize(entry.m_nFileSize);
    line(&size);
}
