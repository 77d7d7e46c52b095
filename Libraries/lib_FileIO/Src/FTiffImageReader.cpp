/*
 * Reads a TIFF file through libtiff into the caller's pixmap, at full size or reduced by a power
 * of two. The constructor takes the layout from the tags and boils it down to one native pixel
 * type, where 0 marks a layout it does not read; SetScale derives the output size from it.
 * ReadImage checks the pixmap, picks a row converter and hands over to the strip or the tile loop.
 * Except for strip rows decoded straight into the pixmap, rows go through EmitRow, which averages
 * across and then converts. Each decoding call is first charged to the budget, which also polls
 * the cancel byte.
 */
#include "FTiffImageReader.h"

#include "ExifReader.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FReadSignals.h"
#include "FRowFormatConverters.h"
#include "FStopwatch.h"
#include "FWideString.h"
#include "ImagePropKeys.h"
#include "PixelRowConverters.h"
#include "TiffPixelRows.h"
#include "TiffStoragePort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// The EXIF walk addresses the window by file offsets from a buffer that starts
// at the file's first byte; only the window's pages are ever written, so the
// bytes before it cost address space, not memory. Directories further into the
// file than this are skipped.
constexpr uint64_t kMaxExifWindowEnd = uint64_t(1) << 30;

// Type 0 stands for an unreadable layout and counts as zero bytes, so the size checks in the
// constructor can run before the layout is known to be good.
int NativeBytesPerPixel(int type)
{
    return type == 0 ? 0 : GetPixelTypeBytesPerPixel(type);
}

// Keeps the high byte and drops the low one without rounding: 0x12FF becomes 0x12.
void Row16MonoTo8Mono(unsigned count, const void* src, void* dst)
{
    const uint16_t* s = static_cast<const uint16_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (unsigned i = 0; i < count; ++i)
        d[i] = uint8_t(s[i] >> 8);
}

// Scales 16 bits down to 12 by truncation, so 65535 becomes 4095.
void Row16MonoTo12Mono(unsigned count, const void* src, void* dst)
{
    const uint16_t* s = static_cast<const uint16_t*>(src);
    uint16_t* d = static_cast<uint16_t*>(dst);
    for (unsigned i = 0; i < count; ++i)
        d[i] = uint16_t(s[i] >> 4);
}

// Only the container is 32 bits wide: values are on the same 12-bit scale as in the 12-bit
// converter, so 65535 becomes 4095 here too.
void Row16MonoTo32Mono(unsigned count, const void* src, void* dst)
{
    const uint16_t* s = static_cast<const uint16_t*>(src);
    uint32_t* d = static_cast<uint32_t*>(dst);
    for (unsigned i = 0; i < count; ++i)
        d[i] = uint32_t(s[i] >> 4);
}

// The template arguments are the byte positions of the channels in the output pixel: <3, 2, 1, 0>
// puts alpha first and red last. The source has no alpha, so it is set to opaque. Output pixels
// are wider than input pixels, so source and destination must not be the same row.
template <int R, int G, int B, int A>
void Row24RGBTo32(unsigned count, const void* src, void* dst)
{
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (unsigned i = 0; i < count; ++i, s += 3, d += 4) {
        d[R] = s[0];
        d[G] = s[1];
        d[B] = s[2];
        d[A] = 255;
    }
}

// Being noreturn, it lets the functions that pick a converter end in this call without a return
// value.
[[noreturn]] void ThrowUnknownDestination()
{
    throw FExceptionUnknownPixelType("Unknown dest pixel type");
}

// Throws for a type it does not list, unlike the colour pickers below, which pass on what a
// general lookup gives them and leave a null result to ReaderConverter.
FRowConverter MonoConverter(int destination)
{
    switch (destination) {
    case FPixmap::PIXEL_8_MONO:
        return Row16MonoTo8Mono;
    case FPixmap::PIXEL_12_MONO:
        return Row16MonoTo12Mono;
    case FPixmap::PIXEL_16_MONO:
    case FPixmap::PIXEL_16S_MONO:
        return ConvertRow16MonoTo16Mono;
    case FPixmap::PIXEL_32_MONO:
        return Row16MonoTo32Mono;
    }
    ThrowUnknownDestination();
}

FRowConverter From24RGB(int destination)
{
    switch (destination) {
    case FPixmap::PIXEL_32_ABGR:
        return Row24RGBTo32<3, 2, 1, 0>;
    case FPixmap::PIXEL_32_RGBA:
        return Row24RGBTo32<0, 1, 2, 3>;
    case FPixmap::PIXEL_32_BGRA:
    case FPixmap::PIXEL_48_BGR:
        return GetRowConverter(FPixmap::PIXEL_24_RGB, destination);
    case FPixmap::PIXEL_48_RGB:
    case FPixmap::PIXEL_48S_RGB:
        return ConvertPixels24To48;
    }
    // Destinations without a case of their own are looked up here; a null result becomes an
    // exception in ReaderConverter.
    return tiffrows::GetShiftConverter(FPixmap::PIXEL_24_RGB, destination);
}

FRowConverter From30RGBL(int destination)
{
    switch (destination) {
    case FPixmap::PIXEL_24_BGR:
        return ConvertRow30RGBLTo24BGR;
    case FPixmap::PIXEL_24_RGB:
        return ConvertRow30RGBLTo24RGB;
    case FPixmap::PIXEL_30_RGBL:
        return ConvertRow30RGBLTo30RGBL;
    case FPixmap::PIXEL_30_RGB:
        return ConvertRow30RGBLTo30RGB;
    case FPixmap::PIXEL_32_ARGB:
        return ConvertRow30RGBLTo32ARGB;
    case FPixmap::PIXEL_32_ABGR:
        return ConvertRow30RGBLTo32ABGR;
    case FPixmap::PIXEL_32_RGBA:
        return ConvertRow30RGBLTo32RGBA;
    case FPixmap::PIXEL_48S_RGB:
        // The signed type uses the converter of the unsigned 48-bit type, as the other pickers
        // also treat the two alike.
        return GetRowConverter(FPixmap::PIXEL_30_RGBL, FPixmap::PIXEL_48_RGB);
    }
    return GetRowConverter(FPixmap::PIXEL_30_RGBL, destination);
}

FRowConverter From48RGB(int destination)
{
    switch (destination) {
    case FPixmap::PIXEL_24_BGR:
        return ConvertRow48RGBTo24BGR;
    case FPixmap::PIXEL_24_RGB:
        return ConvertRow48RGBTo24RGB;
    case FPixmap::PIXEL_30_RGBL:
        return ConvertRow48RGBTo30RGBL;
    case FPixmap::PIXEL_30_RGB:
        return ConvertRow48RGBTo30RGB;
    case FPixmap::PIXEL_32_ARGB:
        return ConvertRow48RGBTo32ARGB;
    case FPixmap::PIXEL_32_ABGR:
        return ConvertRow48RGBTo32ABGR;
    case FPixmap::PIXEL_32_RGBA:
        return ConvertRow48RGBTo32RGBA;
    case FPixmap::PIXEL_48_RGB:
    case FPixmap::PIXEL_48S_RGB:
        return ConvertPixels48To48;
    }
    return GetRowConverter(FPixmap::PIXEL_48_RGB, destination);
}

// The converter from a native type into a destination type; throws for pairs
// the reader does not convert.
FRowConverter ReaderConverter(int native, int destination)
{
    // Gray is settled first because the range test below admits colour destinations only.
    if (native == FPixmap::PIXEL_16_MONO)
        return MonoConverter(destination);
    if (native != FPixmap::PIXEL_24_RGB && native != FPixmap::PIXEL_30_RGBL &&
        native != FPixmap::PIXEL_48_RGB)
        throw FExceptionUnknownPixelType("TiffReader: Unknown destination pixel type");
    // Relies on the numeric order of the pixel type constants: a destination outside this span is
    // refused even if a converter for it exists.
    if (destination < FPixmap::PIXEL_24_BGR || destination > FPixmap::PIXEL_48_BGR)
        ThrowUnknownDestination();
    if (destination == FPixmap::PIXEL_30_BGRL)
        return ConvertRowNotImplemented;
    FRowConverter converter = native == FPixmap::PIXEL_24_RGB    ? From24RGB(destination)
                              : native == FPixmap::PIXEL_30_RGBL ? From30RGBL(destination)
                                                                 : From48RGB(destination);
    if (!converter)
        ThrowUnknownDestination();
    return converter;
}

// Output pixel x becomes the mean of file pixels x s to x s + s - 1, in place.
template <typename Sample, int Channels>
void AverageRun(uint8_t* row, int cols, int scale)
{
    // Working in place is sound because output pixel x is written only after its own inputs are
    // read, and later inputs start at pixel (x + 1) * scale or beyond. The row must hold cols *
    // scale pixels. With a scale of 2, samples 10 and 13 give 23 / 2 = 11, as the division
    // truncates. Pixels are copied with memcpy since the byte row promises no alignment for wider
    // samples.
    for (int x = 0; x < cols; ++x) {
        uint64_t sums[Channels] = {};
        for (int k = 0; k < scale; ++k) {
            Sample pixel[Channels];
            std::memcpy(pixel, row + (size_t(x) * scale + k) * sizeof(pixel), sizeof(pixel));
            for (int c = 0; c < Channels; ++c)
                sums[c] += pixel[c];
        }
        Sample mean[Channels];
        for (int c = 0; c < Channels; ++c)
            mean[c] = Sample(sums[c] / uint64_t(scale));
        std::memcpy(row + size_t(x) * sizeof(mean), mean, sizeof(mean));
    }
}

// Same scheme as AverageRun, but the channels are taken out and put back through the pixel class,
// because the four bytes of a pixel cannot be averaged as separate samples.
void Average30RGBL(uint8_t* row, int cols, int scale)
{
    for (int x = 0; x < cols; ++x) {
        uint64_t r = 0;
        uint64_t g = 0;
        uint64_t b = 0;
        for (int k = 0; k < scale; ++k) {
            const FIntRGB t = GetPixelRGB<FPixelClass30RGBL>(row + (size_t(x) * scale + k) * 4);
            r += uint64_t(t.r);
            g += uint64_t(t.g);
            b += uint64_t(t.b);
        }
        SetPixelRGB3<FPixelClass30RGBL>(row + size_t(x) * 4, int32_t(r / scale), int32_t(g / scale),
                                        int32_t(b / scale));
    }
}

// The averaged row stays in the native type, so the converter can run on it afterwards. The types
// listed here must match those in CanAverage, which ReadImage asks before anything is decoded.
void AverageRow(int native, uint8_t* row, int cols, int scale)
{
    switch (native) {
    case FPixmap::PIXEL_16_MONO:
        return AverageRun<uint16_t, 1>(row, cols, scale);
    case FPixmap::PIXEL_24_RGB:
        return AverageRun<uint8_t, 3>(row, cols, scale);
    case FPixmap::PIXEL_30_RGBL:
        return Average30RGBL(row, cols, scale);
    case FPixmap::PIXEL_48_RGB:
        return AverageRun<uint16_t, 3>(row, cols, scale);
    }
    throw FExceptionUnknownPixelType("TiffReader:Scaling: Unknown source pixel type");
}

bool CanAverage(int native)
{
    return native == FPixmap::PIXEL_16_MONO || native == FPixmap::PIXEL_24_RGB ||
           native == FPixmap::PIXEL_30_RGBL || native == FPixmap::PIXEL_48_RGB;
}

// The native type from the layout tags. Exactly the sample counts of each
// layout are accepted, so that a straight scanline read never writes more than
// one pixmap row.
int NativeType(uint16_t photometric, uint16_t samples, uint16_t bits, uint16_t extra)
{
    if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1 && extra == 0) {
        if (bits == 8)
            return FPixmap::PIXEL_8_MONO;
        if (bits == 16)
            return FPixmap::PIXEL_16_MONO;
        return 0;
    }
    if (photometric != PHOTOMETRIC_RGB)
        return 0;
    if (samples == 3 && extra == 0) {
        if (bits == 8)
            return FPixmap::PIXEL_24_RGB;
        if (bits == 16)
            return FPixmap::PIXEL_48_RGB;
        return 0;
    }
    // Four samples are taken only at 8 bits and with exactly one of them declared as extra, which
    // makes four bytes a pixel.
    if (samples == 4 && extra == 1 && bits == 8)
        return FPixmap::PIXEL_30_RGBL;
    return 0;
}

} // namespace

// The layout fields are filled once by the constructor; scale, cols and rows change with SetScale;
// cancelled, decoded and startedCpu start afresh with each ReadImage. The TIFF handle is owned
// here and closed by the reader's destructor.
struct FTiffImageReader::State {
    TIFF* tif = nullptr;
    FWideString url;
    // Bytes of one decoded file row as libtiff counts them; also the price of a row in the budget
    // and the size of the row buffer.
    uint64_t scanlineSize = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t extraSamples = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t planarConfig = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t readableWidth = 0; // 0 x 0 for files over the size cap
    uint32_t readableHeight = 0;
    uint32_t rowsPerStrip = 0;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    int cols = 0;
    int rows = 0;
    int nativeType = 0;
    std::vector<uint8_t> buffer; // one file row, made on the first row that needs it
    int scale = 1;
    // Borrowed from the caller, so the byte must stay valid for as long as reads may poll it.
    const char* cancel = nullptr;
    bool cancelled = false;
    FTiffDecodeBudget budget = kTiffPictureBudget;
    // Counts what the codec was asked for in the current read, including rows decoded only to get
    // past them.
    uint64_t decoded = 0;
    double startedCpu = 0.0;

    void CheckCancel()
    {
        if (!ReadCancelled(cancel))
            return;
        // Set before the throw, because a failed scanline or tile raises the same exception type
        // and only this flag tells the two apart.
        cancelled = true;
        throw FExceptionFileRead("TiffImageReader: the read was cancelled");
    }

    // Before the codec hands out `bytes` more: the cancel byte, then the budget.
    void Spend(uint64_t bytes)
    {
        CheckCancel();
        // The charge comes before the decoding, so the call that would pass the limit is never
        // made. Reaching the limit exactly is still allowed.
        decoded += bytes;
        if (budget.maxDecodedBytes != 0 && decoded > budget.maxDecodedBytes)
            throw FExceptionTIFF(FNarrowString("TiffImageReader: the image decodes to more than the %llu MB "
                                               "allowed",
                                               static_cast<unsigned long long>(budget.maxDecodedBytes >> 20))
                                     .GetCString());
        // Processor time of this thread, not elapsed time: waiting for a slow disk does not count
        // against the picture.
        if (budget.maxSeconds > 0.0 && GetThreadCpuSeconds() - startedCpu > budget.maxSeconds)
            throw FExceptionTIFF(
                FNarrowString("TiffImageReader: the image takes longer than the %g s allowed",
                              budget.maxSeconds)
                    .GetCString());
    }

    // Output row i from one file row in the native type (full width).
    void EmitRow(int i, uint8_t* fileRow, FPixmap& image, FRowConverter converter) const;
    void ReadStrips(FPixmap& image, bool straight, FRowConverter converter);
    void ReadTiles(FPixmap& image, FRowConverter converter);
};

FTiffImageReader::FTiffImageReader(const FWideString& url) : m_pState(std::make_unique<State>())
{
    State& s = *m_pState;
    s.url = url;
    s.tif = TIFFOpenURL(url, "r");
    if (!s.tif)
        throw FExceptionFileNotFound(
            FNarrowString("TiffImageReader: Cannot open file '%s'", url.GetNarrow()).GetCString());

    // These two tags have no default; if one is missing its field stays 0 and the size check below
    // refuses the file.
    TIFFGetField(s.tif, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetField(s.tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_BITSPERSAMPLE, &s.bitsPerSample);
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_SAMPLESPERPIXEL, &s.samplesPerPixel);
    // libtiff returns the count together with a pointer to the kinds of the extra samples; only
    // the count is used, and the array remains libtiff's.
    uint16_t* extraKinds = nullptr;
    if (!TIFFGetFieldDefaulted(s.tif, TIFFTAG_EXTRASAMPLES, &s.extraSamples, &extraKinds))
        s.extraSamples = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetField(s.tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_PLANARCONFIG, &s.planarConfig);
    // JPEG-compressed colour is usually stored as YCbCr; the codec hands it out as RGB.
    if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR &&
        TIFFSetField(s.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        s.photometric = PHOTOMETRIC_RGB;
    // Asked only after the colour mode is set, since the row size of subsampled YCbCr differs from
    // that of the RGB the codec then delivers.
    s.scanlineSize = uint64_t(TIFFScanlineSize64(s.tif));
    s.tiled = TIFFIsTiled(s.tif) != 0;
    if (s.tiled) {
        TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &s.tileWidth);
        TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &s.tileLength);
    } else {
        TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    }

    s.nativeType = NativeType(s.photometric, s.samplesPerPixel, s.bitsPerSample, s.extraSamples);
    const uint64_t pixelBytes = uint64_t(NativeBytesPerPixel(s.nativeType));
    // The cap keeps sizes within int and the row arithmetic small.
    const bool sizeOk =
        s.width > 0 && s.height > 0 && s.width <= kMaxTiffDimension && s.height <= kMaxTiffDimension;
    // A type survives only if libtiff's row size is exactly width times pixel size, for example
    // 6000 bytes for 1000 pixels of 16-bit RGB. ReadStrips may decode directly into a pixmap row,
    // and a longer row would overrun it. Tiles get the same test because ReadTiles works out
    // offsets inside them itself. Files with separate planes skip both tests; ReadImage refuses
    // them.
    if (!sizeOk) {
        s.nativeType = 0;
    } else if (s.planarConfig == PLANARCONFIG_CONTIG && s.scanlineSize != uint64_t(s.width) * pixelBytes) {
        s.nativeType = 0;
    } else if (s.tiled && s.planarConfig == PLANARCONFIG_CONTIG &&
               (s.tileWidth == 0 || s.tileLength == 0 ||
                uint64_t(s.tileWidth) * s.tileLength * pixelBytes > kMaxTiffTileBytes ||
                uint64_t(TIFFTileRowSize64(s.tif)) != uint64_t(s.tileWidth) * pixelBytes)) {
        s.nativeType = 0;
    }
    if (sizeOk) {
        s.readableWidth = s.width;
        s.readableHeight = s.height;
    }
    // Needs the readable size set just above; sets cols and rows for full size.
    SetScale(0);
}

FTiffImageReader::~FTiffImageReader()
{
    if (m_pState->tif)
        TIFFClose(m_pState->tif);
}

void FTiffImageReader::SetScale(int n)
{
    State& s = *m_pState;
    // The clamp keeps the shift inside an int, and a negative n means full size. With n = 3 the
    // scale is 8, and 4000 x 3001 becomes 500 x 375, the last file row being dropped.
    s.scale = 1 << std::clamp(n, 0, 30);
    s.cols = int(s.readableWidth / uint32_t(s.scale));
    s.rows = int(s.readableHeight / uint32_t(s.scale));
}

void FTiffImageReader::GetDimensions(int& cols, int& rows, int& pixelType)
{
    cols = m_pState->cols;
    rows = m_pState->rows;
    pixelType = m_pState->nativeType;
}

// Averaging overwrites fileRow, so it must be a scratch row, not one that is needed again.
void FTiffImageReader::State::EmitRow(int i, uint8_t* fileRow, FPixmap& image, FRowConverter converter) const
{
    uint8_t* out = image.GetRowAddress(i);
    if (scale > 1)
        AverageRow(nativeType, fileRow, cols, scale);
    // No converter means that the destination has the native type, so a plain copy is enough.
    if (converter)
        converter(unsigned(cols), fileRow, out);
    else
        std::memcpy(out, fileRow, size_t(cols) * size_t(NativeBytesPerPixel(nativeType)));
}

void FTiffImageReader::State::ReadStrips(FPixmap& image, bool straight, FRowConverter converter)
{
    // A compressed strip decodes from its first row on: rows inside it are read in order,
    // never skipped. Strips holding no wanted row are not decoded at all.
    const bool randomAccess = compression == COMPRESSION_NONE;
    // A file without the tag gets libtiff's very large default, meaning a single strip; the
    // minimum turns that into the image height.
    const uint32_t strip = rowsPerStrip == 0 ? height : std::min(rowsPerStrip, height);
    uint32_t next = 0; // the row the library reads next without going back
    for (int i = 0; i < rows; ++i) {
        // Reduction down the image picks the first of every `scale` rows; only the direction
        // across is averaged.
        const uint32_t fileRow = uint32_t(i) * uint32_t(scale);
        uint8_t* target = straight ? image.GetRowAddress(i) : buffer.data();
        if (!randomAccess) {
            const uint32_t stripStart = fileRow - fileRow % strip;
            // With 16 rows a strip and scale 8, output row 1 needs file row 8, so rows 1 to 7 are
            // decoded first and overwritten in the same target. Output row 2 needs row 16, the
            // start of the next strip, so rows 9 to 15 are left alone. At scale 1 nothing is ever
            // skipped.
            for (uint32_t r = std::max(next, stripStart); r < fileRow; ++r) {
                Spend(scanlineSize);
                if (TIFFReadScanline(tif, target, r, 0) < 0)
                    throw FExceptionFileRead(
                        FNarrowString("TIFFReadScanline failed at row %d", int(r)).GetCString());
            }
        }
        Spend(scanlineSize);
        if (TIFFReadScanline(tif, target, fileRow, 0) < 0)
            throw FExceptionFileRead(
                FNarrowString("TIFFReadScanline failed at row %d", int(fileRow)).GetCString());
        next = fileRow + 1;
        if (!straight)
            EmitRow(i, target, image, converter);
    }
}

void FTiffImageReader::State::ReadTiles(FPixmap& image, FRowConverter converter)
{
    const size_t pixelBytes = size_t(NativeBytesPerPixel(nativeType));
    const size_t rowBytes = size_t(width) * pixelBytes;
    const size_t tileRowBytes = size_t(tileWidth) * pixelBytes;
    // The wanted rows of one band of tiles, at full width.
    const uint64_t bandRows = std::min<uint64_t>(uint64_t(tileLength) / uint64_t(scale) + 1, uint64_t(rows));
    // The extra row in the count covers tile lengths that are not a multiple of the scale: 20 rows
    // at scale 8 hold rows 0, 8 and 16, which is 20 / 8 + 1 = 3.
    if (bandRows * rowBytes > kMaxTiffBandBytes)
        throw FExceptionTIFF("TiffImageReader: the tiles are too large to read");
    std::vector<uint8_t> band(size_t(bandRows) * rowBytes);
    std::vector<uint8_t> tile(size_t(uint64_t(tileWidth) * tileLength * pixelBytes));
    int i = 0;
    // The constructor has refused a zero tile length and capped the tile's bytes, so the loop
    // advances and top + tileLength cannot wrap.
    for (uint32_t top = 0; top < height && i < rows; top += tileLength) {
        const uint32_t bottom = std::min(height, top + tileLength);
        const int first = i;
        int end = first;
        while (end < rows && uint32_t(end) * uint32_t(scale) < bottom)
            ++end;
        // When the scale exceeds the tile length, a whole band may hold no wanted row; it is
        // passed over without decoding. With 16-row tiles at scale 32, that is the band of rows 16
        // to 31.
        if (end == first)
            continue;
        for (uint32_t left = 0; left < width; left += tileWidth) {
            Spend(tile.size());
            // Bounded by our buffer, whatever size the library computes for a tile.
            if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, 0), tile.data(),
                                    tmsize_t(tile.size())) < 0)
                throw FExceptionFileRead(
                    FNarrowString("TIFFReadTile failed at row %d, column %d", int(top), int(left))
                        .GetCString());
            // Tiles at the right edge are padded to full width, and only the real pixels are
            // copied: at width 1000 with 256-pixel tiles, the last one starts at 768 and gives
            // 232.
            const size_t bytes = size_t(std::min(tileWidth, width - left)) * pixelBytes;
            for (int k = first; k < end; ++k) {
                // Row within the tile: for k = 3, scale 8 and top 16 it is 24 - 16 = 8.
                const uint32_t inTile = uint32_t(k) * uint32_t(scale) - top;
                std::memcpy(band.data() + size_t(k - first) * rowBytes + size_t(left) * pixelBytes,
                            tile.data() + size_t(inTile) * tileRowBytes, bytes);
            }
        }
        // Rows go out only after the last tile of the band, since each needs its full width before
        // it can be averaged.
        for (int k = first; k < end; ++k)
            EmitRow(k, band.data() + size_t(k - first) * rowBytes, image, converter);
        i = end;
    }
}

void FTiffImageReader::ReadImage(FPixmap& image)
{
    State& s = *m_pState;
    // Every call gets the whole budget again, and Cancelled() answers for the latest call only.
    s.cancelled = false;
    s.decoded = 0;
    s.startedCpu = GetThreadCpuSeconds();
    // A larger pixmap is accepted; the part beyond cols and rows is left untouched.
    if (image.GetCols() < s.cols || image.GetRows() < s.rows)
        throw FExceptionPixmapTooSmall("");
    const int destination = image.GetPixelType();
    const int64_t destinationRow = int64_t(s.cols) * GetPixelTypeBytesPerPixel(destination);
    // The stride may be negative, so its magnitude is compared, in 64 bits to keep the product
    // from overflowing.
    if (std::llabs(int64_t(image.GetStride())) < destinationRow)
        throw FExceptionPixmapTooSmall("");
    // Nothing to fill counts as success. Files over the size cap, reported as 0 x 0, end here
    // before the layout checks could throw.
    if (s.rows == 0)
        return;

    if (s.planarConfig != PLANARCONFIG_CONTIG)
        throw FExceptionUnknownPixelType("Tiff planar config is not contiguous");
    if (s.scale > 1 && !CanAverage(s.nativeType))
        throw FExceptionUnknownPixelType("TiffReader:Scaling: Unknown source pixel type");
    const bool straight = destination == s.nativeType && s.scale == 1;
    FRowConverter converter = nullptr;
    if (!straight) {
        // 8-bit gray has no converters and cannot be averaged, so it is read only at full size
        // into a pixmap of its own type.
        if (s.nativeType == FPixmap::PIXEL_8_MONO || s.nativeType == 0)
            throw FExceptionUnknownPixelType("TiffReader: Unknown destination pixel type");
        // Reached with equal types when only the scale differs; EmitRow then averages and copies.
        converter = destination == s.nativeType ? nullptr : ReaderConverter(s.nativeType, destination);
    }
    if (s.tiled) {
        if (s.nativeType == 0)
            throw FExceptionUnknownPixelType("TiffReader: Unknown destination pixel type");
        s.ReadTiles(image, converter);
        return;
    }
    // Kept for later reads: its size depends on the file row, not on the scale.
    if (!straight && s.buffer.empty())
        s.buffer.resize(size_t(s.scanlineSize));
    s.ReadStrips(image, straight, converter);
}

void FTiffImageReader::SetCancel(const char* cancel)
{
    m_pState->cancel = cancel;
}

// Replaces the cancel byte along with the limits, so a call without one drops a byte set earlier
// through SetCancel.
void FTiffImageReader::SetBudget(const FTiffDecodeBudget& budget, const char* cancel)
{
    m_pState->budget = budget;
    m_pState->cancel = cancel;
}

bool FTiffImageReader::Cancelled() const
{
    return m_pState->cancelled;
}

// The EXIF directory and the plain tags are handled in separate try blocks, so a failure in the
// first still lets the second add its properties.
void FTiffImageReader::GetProperties(FPropList* list)
{
    if (!list)
        return;
    State& s = *m_pState;

    uint64_t exifOffset = 0;
    if (TIFFGetField(s.tif, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset > 0) {
        try {
            thandle_t client = TIFFClientdata(s.tif);
            const uint64_t size = TIFFGetSizeProc(s.tif)(client);
            // An offset at or past the end holds nothing to read.
            if (exifOffset < size) {
                const uint64_t count = std::min<uint64_t>(size - exifOffset, kMaxTiffExifBytes);
                const uint64_t end = exifOffset + count;
                if (end > kMaxExifWindowEnd) {
                    DebugTrace("TiffImageReader: EXIF directory at %llu skipped.\n",
                               static_cast<unsigned long long>(exifOffset));
                } else {
                    // Allocated with plain new[] because make_unique would zero the array and so
                    // touch every page before the window.
                    std::unique_ptr<uint8_t[]> bytes(new uint8_t[end]);
                    TIFFSeekProc seek = TIFFGetSeekProc(s.tif);
                    // libtiff shares this handle, so its position is noted here and put back after
                    // the read.
                    const toff_t saved = seek(client, 0, SEEK_CUR);
                    uint64_t got = 0;
                    if (seek(client, exifOffset, SEEK_SET) == exifOffset) {
                        TIFFReadWriteProc read = TIFFGetReadProc(s.tif);
                        // A read may deliver fewer bytes than asked, so it is repeated until the
                        // window is full, the file ends or an error occurs.
                        while (got < count) {
                            const tmsize_t n =
                                read(client, bytes.get() + exifOffset + got, tmsize_t(count - got));
                            if (n <= 0)
                                break;
                            got += uint64_t(n);
                        }
                    }
                    seek(client, saved, SEEK_SET);
                    // Only the bytes that really arrived are offered, as the rest of the buffer is
                    // uninitialised. The casts to unsigned fit because the window ends at 1 << 30
                    // at the latest.
                    if (got > 0)
                        ReadExif(bytes.get(), unsigned(exifOffset), unsigned(exifOffset + got),
                                 unsigned(exifOffset), TIFFIsBigEndian(s.tif) != 0, list);
                }
            }
        } catch (...) {
            // Properties are a courtesy: a damaged directory adds what it reached.
        }
    }

    try {
        // The full size from the tags, whatever scale is set and even when the file is over the
        // size cap.
        list->AddProp("ROWS", FNarrowString("%u", s.height).GetCString());
        list->AddProp("COLS", FNarrowString("%u", s.width).GetCString());
        const struct {
            ttag_t tag;
            const char* name;
        } texts[] = {
            {TIFFTAG_MAKE, "CAMMANUF"}, {TIFFTAG_MODEL, "CAMMODEL"}, {TIFFTAG_SOFTWARE, propkey::kSoftware}};
        for (const auto& t : texts) {
            // The strings belong to libtiff and are not freed here.
            char* value = nullptr;
            if (TIFFGetField(s.tif, t.tag, &value) && value)
                list->AddProp(t.name, value);
        }
        uint16_t orientation = 0;
        if (TIFFGetField(s.tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
            list->SetInt(FWideString("ORIENTATION"), int(orientation));
        char* date = nullptr;
        if (TIFFGetField(s.tif, TIFFTAG_DATETIME, &date) && date) {
            // A result of 0 adds no property.
            if (const unsigned time = ParseExifDateTime(date))
                list->SetInt(FWideString("EXIF_DATETIME"), int(time));
        }
    } catch (...) {
    }
}
