/*
 * Looks at a destination folder as one file job: LookAtSaveFolder queues it, Look fills a shared
 * result, and the second callback hands that result to `then`. Folders are made first, then the
 * folder is opened and queried. An FException on the way becomes a value in the result.
 */
#include "SaveFolderLook.h"

#include <memory>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FUiSaveImagesAsWindow.h"
#include "StorageClassRegistry.h"

namespace
{

// A failure is only traced here, because the open that follows in Look shows whether the folder
// can be used.
void MakeSaveFolder(const FWideString& url)
{
    try {
        FWideString leaf;
        if (FIFolder* folder = OpenFolderURL(url, leaf, true))
            folder->Release();
    } catch (const FException& e) {
        DebugTrace("The folder was not made: %s\n", e.GetMessage());
    }
}

// On the storage worker.
FSaveFolderLook Look(const FWideString& url, const FSaveFolderOpener& open, const FSaveFolderAsk& ask)
{
    FSaveFolderLook look;
    if (ask.makePictures)
        MakePicturesFolderFor(url);
    if (ask.make)
        MakeSaveFolder(url);
    FIFolder* folder = nullptr;
    FWideString leaf;
    try {
        folder = open(url, leaf);
    } catch (const FException&) {
        folder = nullptr;
    }
    if (!folder) {
        look.removable = ask.removable && OnRemovableVolume(url, open);
        return look;
    }
    look.opened = true;
    look.namesFile = !leaf.IsEmpty();
    try {
        look.folderURL = folder->GetURL();
        // Without this query readOnly keeps its default of true, so it means something only when
        // space was asked for and the URL names a folder.
        if (!look.namesFile && ask.space) {
            look.readOnly = folder->IsReadOnly();
            look.freeSpace = folder->GetFreeSpace();
        }
        if (!look.namesFile && !ask.fileName.IsEmpty())
            look.exists = folder->Exists(ask.fileName, &look.existsAsFolder);
        if (look.exists && !look.existsAsFolder && !ask.sourceURL.IsEmpty()) {
            std::vector<FWideString> parts;
            FWideString escaped, fileURL;
            // The name is escaped first because the parts of a URL are joined in their escaped
            // form.
            EscapeURLChars(ask.fileName, escaped);
            if (SplitURL(look.folderURL, parts)) {
                parts.push_back(escaped);
                look.isSource = JoinURL(parts, fileURL, false) && IsSameFileURL(fileURL, ask.sourceURL);
            }
        }
    } catch (const FException&) {
        // isSource is assigned last in the block, so a throw leaves it false.
        look.readOnly = true;
        look.exists = true;
    }
    folder->Release();
    return look;
}

} // namespace

uint64_t LookAtSaveFolder(const void* owner, uintptr_t purpose, const FWideString& folderURL,
                          FSaveFolderOpener open, const FSaveFolderAsk& ask,
                          std::function<void(const FSaveFolderLook* look)> then)
{
    // Both callbacks share ownership, so the result outlives the worker's part. `then` gets a
    // borrowed pointer and must copy what it keeps.
    auto look = std::make_shared<FSaveFolderLook>();
    return FFileJobs::Call(
        FWorkLanes::Key{owner, purpose}, folderURL,
        [look, folderURL, open = std::move(open), ask] {
            *look = Look(folderURL, open, ask);
            // True even when the folder did not open: that is an answer, not a job cut short.
            return true;
        },
        [look, then = std::move(then)](const FWorkOutcome& outcome, bool) {
            then(outcome.IsDone() ? look.get() : nullptr);
        });
}
