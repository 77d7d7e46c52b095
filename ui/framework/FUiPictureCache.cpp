/*
 * Keeps decoded PNG pixels in a map and wraps them in a new pixmap for each request. The map and
 * the pixmaps share ownership, and the reference count tells Trim what is unused.
 */
#include "FUiPictureCache.h"

#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiPixmap.h"
#include "FIStorageClass.h"
#include "FPngPixmap.h"

// Sole owner of the pixels: a copy would free them twice.
struct FUiPictureCache::Decoded {
    FPixmap_Display* pixels = nullptr;
    explicit Decoded(FPixmap_Display* decoded) : pixels(decoded) {}
    ~Decoded() { FreePngPixmap(pixels); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
};

FIUiPixmap* FUiPictureCache::Load(FIFolder* folder, const FWideString& fileName)
{
    if (folder == nullptr)
        return nullptr;
    auto key = std::make_pair(folder->GetURL(), fileName);
    auto found = m_pictures.find(key);
    if (found == m_pictures.end()) {
        FIFile* file = nullptr;
        try {
            file = folder->OpenFile(fileName, kFileRead);
        } catch (const FException&) {
            // A file that cannot be opened ends as null, not as an exception to the caller.
            file = nullptr;
        }
        if (file == nullptr)
            return nullptr;
        FPixmap_Display* decoded = LoadPngPixmap(file); // releases the file when it fails
        if (decoded == nullptr) {
            DebugTrace("***FAILED TO LOAD PNG file '%s'.\n", fileName.GetNarrow());
            return nullptr;
        }
        // Reached only after a successful decode; on failure the loader has already released the
        // file.
        file->Release();
        found = m_pictures.emplace(std::move(key), std::make_shared<const Decoded>(decoded)).first;
    }
    // The shared pointer goes along as keeper, so Trim or Clear cannot free pixels still in use.
    return CreateUiPixmapKeeping(found->second->pixels, found->second);
}

bool FUiPictureCache::HasUnused() const
{
    // A count of 1 means that only the map still holds the picture.
    for (const auto& [key, picture] : m_pictures) {
        if (picture.use_count() == 1)
            return true;
    }
    return false;
}

void FUiPictureCache::Trim()
{
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (it->second.use_count() == 1)
            it = m_pictures.erase(it);
        else
            ++it;
    }
}
