#pragma once

// What a save dialog learns of its destination folder before it saves: storage calls, made
// on a storage worker and answered on a later pass, so that a stalled disk never holds the
// dialog's window.

#include <cstdint>
#include <functional>

#include "FWideString.h"

class FIFolder;

using FSaveFolderOpener = std::function<FIFolder*(const FWideString& url, FWideString& fileName)>;

struct FSaveFolderAsk {
    // The pictures folder is made first when it is the destination.
    bool makePictures = false;
    // The folder is made first, with the folders above it, when it does not exist: the user
    // asked for it.
    bool make = false;
    // Whether the folder is read-only and its free space.
    bool space = false;
    // A file to look for in the folder; empty looks for none.
    FWideString fileName;
    // When the folder does not open: whether its volume is removable or a CD-ROM drive.
    bool removable = false;
    // The image being saved: whether the file looked for is that very file.
    FWideString sourceURL;
};

struct FSaveFolderLook {
    bool opened = false;
    // The folder's URL as its storage names it.
    FWideString folderURL;
    // The URL names a file, not a folder.
    bool namesFile = false;
    // A query that failed leaves the folder read-only and the file there.
    bool readOnly = true;
    int64_t freeSpace = 0;
    bool exists = false;
    bool existsAsFolder = false;
    bool removable = false;
    // The file looked for is the image being saved (through any link).
    bool isSource = false;
};

// Delivering thread. The look is a job of the lanes keyed (owner, purpose): Forget(owner)
// drops its answer. `then` runs on a later pass, with null when the look was cut short.
uint64_t LookAtSaveFolder(const void* owner, uintptr_t purpose, const FWideString& folderURL,
                          FSaveFolderOpener open, const FSaveFolderAsk& ask,
                          std::function<void(const FSaveFolderLook* look)> then);
