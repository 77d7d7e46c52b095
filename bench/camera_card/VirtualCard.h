#pragma once

// What the virtual card's benchmarks share: the sample photographs, a card of their raws in a
// run's folder, and the moves of the same files that a download is set beside.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/BesideCopy.h"
#include "CamFileApi.h"
#include "FCodePage.h"
#include "FCopyableFile.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiIpObject.h"
#include "FUiThumbnails.h"
#include "SimCameraRig.h"
#include "StorageClassRegistry.h"

namespace virtualcard
{

inline FWideString DiskURL(const std::string& native)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(native), url);
    return url;
}

// The sample photographs made into `folder`; false when they could not be.
inline bool MakeSamples(const std::string& folder)
{
    return std::system((std::string(RB_MAKE_SAMPLES) + " '" + folder + "' >/dev/null").c_str()) == 0 &&
           std::filesystem::exists(folder + "/astronaut.q7f");
}

// The sample photographs' raws linked under `images` names into `folder`.
inline bool LinkCard(const std::string& samples, const std::string& folder, int images)
{
    std::filesystem::create_directories(folder);
    const char* photos[] = {"astronaut", "chelsea", "coffee", "rocket"};
    for (int i = 1; i <= images; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/IMG_%04d.q7f", i);
        const std::string source = samples + "/" + photos[(i - 1) % 4] + ".q7f";
        if (::link(source.c_str(), (folder + name).c_str()) != 0)
            return false;
    }
    return true;
}

// The virtual camera plugged in with a card of 64 GiB, 32 GiB free, at `run`/VirtualCamera;
// answers the card's folder of images, still empty.
inline std::string MakeVirtualCamera(const FScopedTempFolder& run)
{
    const std::string card = run.Join("VirtualCamera");
    std::filesystem::create_directories(card + "/dev");
    std::filesystem::create_directories(card + "/cf/images");
    run.WriteFile("VirtualCamera/Connected", "");
    const SimCamera::Bytes words = SimCameraRig::Words({64u << 20, 32u << 20});
    run.WriteFile("VirtualCamera/dev/CF", std::string(words.begin(), words.end()));
    return card + "/cf/images";
}

// Every cell of the view's first screen shows its thumbnail, or its mark of an image that
// could not be shown.
inline bool ScreenDrawn(const FUiThumbnails& view)
{
    const int screen = std::min(view.GetCellCount(), view.GetColumns() * view.GetVisibleRows());
    if (screen <= 0)
        return false;
    for (int i = 0; i < screen; ++i) {
        const ThumbnailCell* cell = view.GetCell(i);
        if (!cell || !cell->entry || (!cell->entry->m_pThumbnail && cell->entry->m_usUnreadable.IsEmpty()))
            return false;
    }
    return true;
}

// The folder-to-folder copy of the same files, chunked as the bridge copies; with `remove`
// each source goes once copied, as a move to another file system does.
inline double CopyFolder(const std::string& from, const std::string& to, bool remove)
{
    std::filesystem::create_directories(to);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : std::filesystem::directory_iterator(from)) {
        const std::string name = file.path().filename().string();
        FIFile* source = OpenFileURL(DiskURL(file.path().string()), kFileRead);
        auto* copyable = dynamic_cast<FCopyableFile*>(source);
        int total = 0;
        if (!copyable || !copyable->BeginCopy(DiskURL(to + "/" + name), &total, FUiIpObject::kCopyChunk)) {
            if (source)
                source->Release();
            return -1;
        }
        while (copyable->CopyChunk(FUiIpObject::kCopyChunk) > 0) {
        }
        copyable->EndCopy();
        source->Release();
        if (remove)
            DeleteFileURL(DiskURL(file.path().string()));
    }
    return bench::SecondsSince(start);
}

// The same files renamed into another folder of the same file system, as a move within one
// does; -1 when one could not be.
inline double RenameFolder(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(to);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : std::filesystem::directory_iterator(from)) {
        std::error_code error;
        std::filesystem::rename(file.path(), to + "/" + file.path().filename().string(), error);
        if (error)
            return -1;
    }
    return bench::SecondsSince(start);
}

} // namespace virtualcard
