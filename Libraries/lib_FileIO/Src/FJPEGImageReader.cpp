/*
 * Decodes a JPEG from a file or from memory with libjpeg, in two stages. Construction reads the
 * header, refuses oversized images and sets full scale; ReadImage then checks the caller's pixmap,
 * starts the decompressor and delivers one row at a time, either straight into the pixmap or
 * through a one-row RGB buffer that ConvertRow repacks. Scale, budget and cancel byte are taken up
 * when ReadImage starts, so they have to be set before it. The State object holds the library
 * structures and the file, and its destructor also cleans up when a constructor throws halfway.
 */
#include "FJPEGImageReader.h"

#include "ExifReader.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FPixmap.h"
#include "FRowFormatConverters.h"
#include "FStopwatch.h"
#include "FWideString.h"
#include "JPEGStorageManagers.h"
#include "StorageClassRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kApp1 = JPEG_APP0 + 1;
constexpr size_t kExifHeader = 6;
constexpr size_t kTiffHeader = 8;
constexpr uint64_t kMiB = uint64_t(1) << 20;

std::string CannotOpen(const FWideString& url)
{
    return std::string("JPEGImageReader: Cannot open file '") + url.GetNarrow() + "'";
}

void Put32(uint8_t* p, uint32_t v)
{
    // Copying the bytes lets p have any alignment; the value lands in the machine's own byte
    // order.
    std::memcpy(p, &v, 4);
}

void Put16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

using RowConverter = void (*)(unsigned count, const uint8_t* src, uint8_t* dst);

// Repacks RGB triples, moving d on by the pixel size of the chosen type. A type without a case
// returns at once and leaves the row unwritten, so CheckConversion has to turn unsupported types
// away beforehand.
void RgbTo(unsigned count, const uint8_t* s, uint8_t* d, int type)
{
    for (unsigned i = 0; i < count; ++i, s += 3) {
        const uint8_t r = s[0], g = s[1], b = s[2];
        switch (type) {
        case FPixmap::PIXEL_24_BGR:
            d[0] = b, d[1] = g, d[2] = r, d += 3;
            break;
        case FPixmap::PIXEL_30_RGBL:
            // 11-bit channels (value << 3): only the top bytes are non-zero.
            Put32(d, uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16), d += 4;
            break;
        // Red fills bits 0-10, green 11-21 and blue 22-31. For example, r = 255 gives 2040 in its
        // 11-bit field, and b = 255 gives 1020 in its 10-bit field.
        case FPixmap::PIXEL_30_RGB:
            // Blue keeps its top 10 of 11 bits.
            Put32(d, uint32_t(r) << 3 | uint32_t(g) << 14 | uint32_t(b) << 24), d += 4;
            break;
        case FPixmap::PIXEL_32_ARGB:
            d[0] = 255, d[1] = r, d[2] = g, d[3] = b, d += 4;
            break;
        case FPixmap::PIXEL_32_ABGR:
            d[0] = 255, d[1] = b, d[2] = g, d[3] = r, d += 4;
            break;
        case FPixmap::PIXEL_32_BGRA:
            d[0] = b, d[1] = g, d[2] = r, d[3] = 255, d += 4;
            break;
        case FPixmap::PIXEL_32_RGBA:
            d[0] = r, d[1] = g, d[2] = b, d[3] = 255, d += 4;
            break;
        // The 8-bit value becomes the high byte, so 255 is stored as 65280 and not as 65535.
        case FPixmap::PIXEL_48_BGR:
            Put16(d, uint16_t(b << 8)), Put16(d + 2, uint16_t(g << 8)), Put16(d + 4, uint16_t(r << 8)),
                d += 6;
            break;
        default:
            return;
        }
    }
}

// Checks that rows of the native type convert to the destination type.
void CheckConversion(int native, int dest)
{
    if (native == dest) {
        return;
    }
    if (native == FPixmap::PIXEL_8_MONO) {
        throw FExceptionUnknownPixelType("JPEGReader: Unknown source pixel type");
    }
    if (dest == FPixmap::PIXEL_30_BGRL) {
        // An FException of the family, so that every handler sees it.
        throw FExceptionUnknownPixelType("NOT IMPLEMENTED");
    }
    // A range test: it depends on the numeric order of the pixel type constants, so a type added
    // or moved there must be checked against RgbTo and ConvertRow.
    if (dest < FPixmap::PIXEL_24_BGR || dest > FPixmap::PIXEL_48_BGR) {
        throw FExceptionUnknownPixelType("Unknown dest pixel type");
    }
}

void ConvertRow(int dest, unsigned count, const uint8_t* src, uint8_t* dst)
{
    if (dest == FPixmap::PIXEL_48_RGB || dest == FPixmap::PIXEL_48S_RGB) {
        ConvertPixels24To48(count, src, dst);
        return;
    }
    RgbTo(count, src, dst, dest);
}

} // namespace

// Either file is set (read through it, released at the end) or it stays null and the stream comes
// from memory. The flags record how far the decode got: created when cinfo may be destroyed,
// started once the single decode was attempted, finished once the last row was delivered.
struct FJPEGImageReader::State {
    int nativeType = 0;
    FIFile* file = nullptr;
    FWideString url;
    int rowBytes = 0;
    std::vector<uint8_t> conversion;
    bool finished = false;
    bool started = false;
    bool created = false;
    jpeg_decompress_struct cinfo{};
    FJPEGErrorManager err{};
    FJPEGDecodeBudget budget = kJPEGPictureBudget;
    const char* cancel = nullptr;

    ~State()
    {
        if (created) {
            try {
                if (finished) {
                    // Finishing is valid only after all rows were read, otherwise the decode is
                    // aborted. It may read on to the end of the stream and raise an error, which
                    // must not leave a destructor; the file is therefore released only afterwards.
                    JPEGCall(err, [this] { jpeg_finish_decompress(&cinfo); });
                } else {
                    jpeg_abort_decompress(&cinfo);
                }
            } catch (const FException&) {
                // The image was delivered; a complaint about its tail changes nothing.
            }
            jpeg_destroy_decompress(&cinfo);
        }
        if (file != nullptr) {
            file->Release();
        }
    }

    void Open(const uint8_t* bytes, size_t size)
    {
        cinfo.err = InitJPEGErrorManager(err);
        // Every library call, set-up included, can raise an error.
        JPEGCall(err, [this, bytes, size] {
            jpeg_create_decompress(&cinfo);
            // Set directly after creation, so that an error in any later step, such as a broken
            // header, still has the destructor free the library's memory.
            created = true;
            cinfo.mem->max_memory_to_use = long(GetJPEGMemoryLimit());
            InstallJPEGScanLimit(&cinfo, err);
            if (file != nullptr) {
                jpeg_fio_src(&cinfo, file);
            } else {
                jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
            }
            // Has to precede jpeg_read_header, which is what meets the APP1 markers; the length
            // limit of 0xFFFF keeps them whole for GetProperties.
            jpeg_save_markers(&cinfo, kApp1, 0xFFFF);
            jpeg_read_header(&cinfo, TRUE);
        });
        // Sizes come from the file: refuse them before anything is sized by them.
        const uint64_t w = cinfo.image_width;
        const uint64_t h = cinfo.image_height;
        if (w == 0 || h == 0 || w > kMaxJPEGDimension || h > kMaxJPEGDimension || w * h > kMaxJPEGPixels) {
            throw FExceptionJPEG(("JPEGImageReader: image of " + std::to_string(w) + " x " +
                                  std::to_string(h) + " pixels is too large")
                                     .c_str());
        }
    }
};

FJPEGImageReader::FJPEGImageReader(const FWideString& url) : m_pState(std::make_unique<State>())
{
    m_pState->url = url;
    try {
        m_pState->file = OpenFileURL(url, kFileRead);
    } catch (const FException&) {
        // A failing open and a null result both end in the same FExceptionFileNotFound below.
        m_pState->file = nullptr;
    }
    if (m_pState->file == nullptr) {
        throw FExceptionFileNotFound(CannotOpen(url).c_str());
    }
    m_pState->Open(nullptr, 0);
    SetScale(0);
}

FJPEGImageReader::FJPEGImageReader(const uint8_t* bytes, size_t size) : m_pState(std::make_unique<State>())
{
    m_pState->url = "(memory)";
    m_pState->Open(bytes, size);
    SetScale(0);
}

FJPEGImageReader::~FJPEGImageReader() = default;

// Clamps n and recomputes the output size at once, so GetDimensions is right straight after. The
// library rounds up: at n = 3 a width of 4001 becomes 501. Once a decode has started the call is
// ignored, because the output size can no longer change.
void FJPEGImageReader::SetScale(int n)
{
    State& s = *m_pState;
    if (s.started) {
        return;
    }
    n = n < 0 ? 0 : n > 3 ? 3 : n;
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = 1u << n;
    JPEGCall(s.err, [&s] { jpeg_calc_output_dimensions(&s.cinfo); });
}

// More than a getter: it also stores nativeType and rowBytes, from which ReadImage sizes its
// conversion buffer. Output that is neither gray nor RGB, such as CMYK, throws.
void FJPEGImageReader::GetDimensions(int& cols, int& rows, int& pixelType)
{
    State& s = *m_pState;
    cols = int(s.cinfo.output_width);
    rows = int(s.cinfo.output_height);
    if (s.cinfo.out_color_space == JCS_GRAYSCALE) {
        pixelType = FPixmap::PIXEL_8_MONO;
    } else if (s.cinfo.out_color_space == JCS_RGB) {
        pixelType = FPixmap::PIXEL_24_RGB;
    } else {
        throw FExceptionUnknownPixelType("JPEGImageReader: while getting dimensions");
    }
    s.nativeType = pixelType;
    s.rowBytes = s.cinfo.output_components * int(s.cinfo.output_width);
}

void FJPEGImageReader::GetProperties(FPropList* list)
{
    State& s = *m_pState;
    const jpeg_saved_marker_ptr first = [&s]() -> jpeg_saved_marker_ptr {
        for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m != nullptr; m = m->next) {
            if (m->marker == kApp1) {
                return m;
            }
        }
        return nullptr;
    }();
    // At least 14 bytes are needed: the 6-byte name and the 8-byte TIFF header are read below
    // without further length checks.
    if (list == nullptr || first == nullptr || first->data_length < kExifHeader + kTiffHeader) {
        return;
    }
    const uint8_t* d = first->data;
    // The second name is the one FJPEGLineWriter puts before the same TIFF structure when it
    // writes without the exif option.
    if (std::memcmp(d, "Exif\0\0", 6) != 0 && std::memcmp(d, "Jfif\0\0", 6) != 0) {
        return;
    }
    const uint8_t* tiff = d + kExifHeader;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) {
        return;
    }
    const unsigned magic = big ? unsigned(tiff[2] << 8 | tiff[3]) : unsigned(tiff[3] << 8 | tiff[2]);
    const uint32_t ifd =
        big ? uint32_t(tiff[4]) << 24 | uint32_t(tiff[5]) << 16 | uint32_t(tiff[6]) << 8 | tiff[7]
            : uint32_t(tiff[7]) << 24 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[5]) << 8 | tiff[4];
    // Accepts only a first directory that directly follows the 8-byte TIFF header; with any other
    // offset the list stays as it was.
    if (magic != 42 || ifd != kTiffHeader) {
        return;
    }
    ReadExif(tiff, 0, unsigned(first->data_length - kExifHeader), ifd, big, list);
}

// The checks up to the memory limit throw before started is set, so after such a failure the
// caller can try again, for instance with a larger pixmap or a smaller scale. From
// jpeg_start_decompress on, a failure uses up the reader's one decode.
void FJPEGImageReader::ReadImage(FPixmap& image)
{
    State& s = *m_pState;
    if (s.started) {
        throw FExceptionJPEG("JPEGImageReader: the image can be read only once");
    }
    int cols = 0, rows = 0, native = 0;
    GetDimensions(cols, rows, native);
    const int dest = image.GetPixelType();
    // Computed in 64 bits so that a wide row of a deep pixel type cannot overflow before it is
    // compared with the stride.
    const int64_t destRowBytes = int64_t(cols) * GetPixelTypeBytesPerPixel(dest);
    if (image.GetCols() < cols || image.GetRows() < rows || int64_t(image.GetStride()) < destRowBytes) {
        throw FExceptionJPEGPixmapTooSmall("");
    }
    CheckConversion(native, dest);
    // A file that declares a huge image in a few bytes would make the library hold all
    // of its coefficients: refused before anything is allocated for them.
    const uint64_t limit = s.budget.maxMemory != 0
                               ? std::min<uint64_t>(s.budget.maxMemory, GetJPEGMemoryLimit())
                               : GetJPEGMemoryLimit();
    const uint64_t needed = JPEGCoefficientBytes(&s.cinfo);
    if (needed > limit) {
        // The need is rounded up and the limit down, so the two figures in the message always
        // differ: one byte over 160 MB reads as 161 MB against 160 MB.
        throw FExceptionJPEG(("JPEGImageReader: decoding needs " +
                              std::to_string((needed + kMiB - 1) / kMiB) + " MB of memory, more than the " +
                              std::to_string(limit / kMiB) + " MB allowed")
                                 .c_str());
    }
    s.cinfo.mem->max_memory_to_use = long(limit);
    s.err.maxScans = s.budget.maxScans;
    s.err.maxSeconds = s.budget.maxSeconds;
    s.err.cancel = s.cancel;
    s.err.cancelled = false;
    // The processor time is counted from here, so reading the header is not charged to the budget.
    s.err.startedCpu = GetThreadCpuSeconds();
    s.started = true;
    JPEGCall(s.err, [&s] { jpeg_start_decompress(&s.cinfo); });
    // The output size is fixed from here on; it was checked against the pixmap above.
    const bool direct = native == dest;
    if (!direct) {
        s.conversion.resize(size_t(s.rowBytes));
    }
    for (int row = 0; row < rows; ++row) {
        JSAMPROW target = direct ? image.GetRowAddress(row) : s.conversion.data();
        JDIMENSION got = 0;
        JPEGCall(s.err, [&s, &target, &got] { got = jpeg_read_scanlines(&s.cinfo, &target, 1); });
        // The library returns no row when its source has nothing more to give; that counts as a
        // read failure, as looping on would not help.
        if (got != 1) {
            throw FExceptionFileRead(("JPEGReadScanline failed at row " + std::to_string(row)).c_str());
        }
        if (!direct) {
            ConvertRow(dest, unsigned(cols), s.conversion.data(), image.GetRowAddress(row));
        }
    }
    s.finished = true;
}

// Takes effect at the next ReadImage. Only the pointer to the cancel byte is kept, so the byte
// must stay valid as long as the reader may still call the library.
void FJPEGImageReader::SetBudget(const FJPEGDecodeBudget& budget, const char* cancel)
{
    m_pState->budget = budget;
    m_pState->cancel = cancel;
}

bool FJPEGImageReader::Cancelled() const
{
    return m_pState->err.cancelled;
}

bool FJPEGImageReader::EndedEarly() const
{
    return m_pState->err.endedEarly;
}
