#pragma once

// The skin pictures of one start: a file is decoded once while any pixmap made from it is in
// use, however many widgets name it. Each caller still gets a pixmap of its own to change and
// release; the decoded pixels stay only as long as one of those pixmaps lives, and until the
// next Trim.

#include <map>
#include <memory>
#include <utility>

#include "FWideString.h"

class FIFolder;
class FIUiPixmap;

class FUiPictureCache
{
public:
    FUiPictureCache() = default;
    FUiPictureCache(const FUiPictureCache&) = delete;
    FUiPictureCache& operator=(const FUiPictureCache&) = delete;

    // A new pixmap of the folder's file, released by the caller with ReleaseUiPixmap; null
    // when the file cannot be opened or is not a picture (asked again next time).
    FIUiPixmap* Load(FIFolder* folder, const FWideString& fileName);
    // Lets go of the pictures no pixmap made from them uses any more.
    void Trim();
    // Whether Trim would let go of one.
    bool HasUnused() const;
    void Clear() { m_pictures.clear(); }
    // Pictures held, in use or not yet trimmed.
    size_t GetCount() const { return m_pictures.size(); }

private:
    struct Decoded;
    // By the folder's URL and the file's name: another skin folder is other pictures.
    std::map<std::pair<FWideString, FWideString>, std::shared_ptr<const Decoded>> m_pictures;
};
