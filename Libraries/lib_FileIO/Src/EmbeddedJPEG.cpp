#include "EmbeddedJPEG.h"

#include "FBribImageDecoder.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FJPEGImageReader.h"

#include <algorithm>
#include <memory>
#include <new>

bool DecodeEmbeddedJPEG(FBribPayload& payload, FPixmap& pixmap, int reduction, const char* cancel)
{
    // Decoded from memory: no temporary file to name, clean up or have replaced.
    const uint64_t size = payload.GetSize();
    if (size > kMaxEmbeddedJPEGBytes) {
        return false;
    }
    // Not cleared first: the read fills every byte, or throws.
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint64_t>(size, 1)]);
    if (!bytes)
        return false;
    payload.Seek(0);
    payload.Read(bytes.get(), size_t(size));
    FJPEGImageReader reader(bytes.get(), size_t(size));
    reader.SetScale(reduction);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    // Embedded images serve only as previews.
    reader.SetBudget(kJPEGPreviewBudget, cancel);
    try {
        reader.ReadImage(pixmap);
    } catch (const FExceptionJPEG& e) {
        if (reader.Cancelled())
            return false;
        DebugTrace("Embedded preview not decoded: %s\n", e.GetMessage());
        throw;
    }
    return true;
}
