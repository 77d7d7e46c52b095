/*
 * Allocates the pixel memory behind a UI pixmap, fills it by copying another pixmap or rendering a
 * line of text, and measures text without drawing it. Each creation function builds the object,
 * calls Allocate, writes the pixels and calls PublishToOwner last, so the owner gets a header only
 * over finished content. When a step fails, the object is still returned but the owner is never
 * called, which is how a caller can tell. Fonts are created and deleted within each call.
 */
#include "FLinuxUiPixmap.h"

#include "FIGenericUiPixmap.h"
#include "FIOsTextLayer.h"
#include "FOsFont.h"
#include "FPixmap.h"
#include "FUiPixmapLimits.h"
#include "FWarmPages.h"

#include <cstring>
#include <new>

FLinuxUiPixmap::FLinuxUiPixmap(FIGenericUiPixmap* owner, bool osBitmap)
    : m_pOwner(owner), m_pHandle(osBitmap ? this : nullptr)
{
}

void* FLinuxUiPixmap::GetOsInfo(int kind)
{
    // The caller gets the address of the handle field, not the handle, so the result is non-null
    // even for a pixmap made without the flag; the flag shows only after dereferencing.
    return kind == kOsInfoHandle ? static_cast<void*>(&m_pHandle) : nullptr;
}

bool FLinuxUiPixmap::SetOsInfo(int kind, void* info)
{
    if (kind != kOsInfoHandle || info == nullptr)
        return false;
    // `info` points to a handle value, mirroring what GetOsInfo returns; the value is copied, so
    // it need not outlive the call.
    m_pHandle = *static_cast<void**>(info);
    return true;
}

bool FLinuxUiPixmap::Allocate(int width, int height)
{
    if (!IsUiPixmapSizeAllowed(width, height))
        return false;
    // Widened before multiplying so that the product is not computed in int. A 10 x 3 pixmap takes
    // 120 bytes with a stride of 40.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    try {
        m_pPixels = std::unique_ptr<uint8_t[], FLinuxUiPixelsRelease>(
            FWarmAllocator<uint8_t>().allocate(bytes), FLinuxUiPixelsRelease{bytes});
    } catch (const std::bad_alloc&) {
        m_pPixels.reset();
        return false;
    }
    m_iWidth = width;
    m_iHeight = height;
    m_iStride = width * 4;
    return true;
}

void FLinuxUiPixmap::PublishToOwner()
{
    if (m_pOwner == nullptr || m_pPixels == nullptr)
        return;
    // The header refers to this object's buffer without owning it, so this object must outlive
    // every use of the header.
    m_pOwner->SetDisplayPixmap(new FPixmap_Display(m_pPixels.get(), m_iWidth, m_iHeight, m_iStride));
}

void FLinuxUiPixelsRelease::operator()(uint8_t* pixels) const
{
    // The allocator needs the size it was asked for, hence the byte count carried in the deleter.
    FWarmAllocator<uint8_t>().deallocate(pixels, bytes);
}

FIOsUiPixmap* CreateOsUiPixmap(FIGenericUiPixmap* owner, int width, int height, bool osBitmap)
{
    if (owner == nullptr)
        return nullptr;
    auto* pixmap = new FLinuxUiPixmap(owner, osBitmap);
    if (pixmap->Allocate(width, height))
        pixmap->PublishToOwner();
    return pixmap;
}

FIOsUiPixmap* CreateOsUiPixmap(FIGenericUiPixmap* owner, const FPixmap_Display* source, bool osBitmap)
{
    if (owner == nullptr)
        return nullptr;
    auto* pixmap = new FLinuxUiPixmap(owner, osBitmap);
    if (source == nullptr || source->GetBuffer() == nullptr ||
        !pixmap->Allocate(source->GetCols(), source->GetRows()))
        return pixmap;
    // Copied row by row because the source's stride may differ from the packed width x 4 used
    // here; bytes beyond the last column are left behind.
    const size_t rowBytes = size_t(source->GetCols()) * 4;
    for (int y = 0; y < source->GetRows(); ++y)
        std::memcpy(pixmap->GetPixels() + size_t(y) * size_t(pixmap->GetStride()), source->GetRowAddress(y),
                    rowBytes);
    pixmap->PublishToOwner();
    return pixmap;
}

FIOsUiPixmap* CreateOsUiPixmap(FIGenericUiPixmap* owner, const char16_t* text, const char16_t* face,
                               int height, bool bold, bool italic, bool underline, int* prefixWidths,
                               bool osBitmap)
{
    if (owner == nullptr)
        return nullptr;
    auto* pixmap = new FLinuxUiPixmap(owner, osBitmap);
    FOsFont* font = CreateOsFont(face, height, bold, italic, underline);
    if (font == nullptr || text == nullptr) {
        DeleteOsFont(font);
        return pixmap;
    }
    FOsTextImage image;
    const int length = static_cast<int>(std::char_traits<char16_t>::length(text));
    const bool rendered = GetOsTextLayer().Render(*font, text, length, prefixWidths, image);
    DeleteOsFont(font);
    if (!rendered || !pixmap->Allocate(image.width, image.height))
        return pixmap;
    // One copy suffices because the rendered image has packed rows of width x 4 bytes, the layout
    // Allocate sets up.
    std::memcpy(pixmap->GetPixels(), image.pixels.data(), image.pixels.size());
    pixmap->PublishToOwner();
    return pixmap;
}

void DeleteOsUiPixmap(FIOsUiPixmap* pixmap)
{
    delete pixmap;
}

bool MeasureOsText(const char16_t* face, int height, bool bold, bool italic, bool underline, int* lineHeight,
                   int* averageWidth)
{
    FOsFont* font = CreateOsFont(face, height, bold, italic, underline);
    if (font == nullptr)
        return false;
    // Local results keep the caller's outputs untouched on failure and let either pointer be null.
    int line = 0;
    int average = 0;
    const bool ok = GetOsTextLayer().GetMetrics(*font, line, average);
    DeleteOsFont(font);
    if (!ok)
        return false;
    if (lineHeight != nullptr)
        *lineHeight = line;
    if (averageWidth != nullptr)
        *averageWidth = average;
    return true;
}

bool MeasureOsTextExtents(const char16_t* text, const char16_t* face, int height, bool bold, bool italic,
                          bool underline, int* prefixWidths)
{
    FOsFont* font = CreateOsFont(face, height, bold, italic, underline);
    if (font == nullptr)
        return false;
    // With a null text or null `prefixWidths` nothing is measured, and true means only that the
    // font could be made.
    bool ok = true;
    if (text != nullptr && prefixWidths != nullptr) {
        const int length = static_cast<int>(std::char_traits<char16_t>::length(text));
        ok = GetOsTextLayer().GetPrefixWidths(*font, text, length, prefixWidths);
    }
    DeleteOsFont(font);
    return ok;
}
