#pragma once

// The image in review: the review window makes one for each image it opens. It holds what is
// known of that image (its entry as read, its size, its settings, its white balances), what
// was asked of the engine about it, and the answers. Its requests are keyed to it, so that
// when the review moves on and forgets it, nothing asked about it can still arrive, and no
// window the review feeds is told a fact of an image no longer shown.

#include <cstdint>
#include <deque>
#include <vector>

#include "FImageFileListEntry.h"
#include "FRect.h"
#include "FWideString.h"
#include "ProcessingSettings.h"

class FEngineAccess;

class FUiReviewImage
{
public:
    // What the image asks the engine for, one lane each: a newer request of a purpose takes
    // the older one's place.
    enum Purpose : int {
        kPreview = 0,
        kIlluminants = 1,
        kAutoSet = 2,
        kProcessed = 3,
        kLoupe = 4,
        kGrayBalance = 5,
        kWhiteBalance = 6,
        kPurposeCount = 7,
    };
    // Its reads, beside the purposes: its properties as it opens, and again after a change
    // made elsewhere.
    static constexpr uintptr_t kOpenRead = kPurposeCount;
    static constexpr uintptr_t kUpdateRead = kPurposeCount + 1;

    // A press of the user's on the image, waiting for the write before it.
    enum class Change { kMark, kTurnRight, kTurnLeft, kLock, kDelete };

    // `chosen` is the browser's entry; `defaults` stand in for its settings until it is read.
    FUiReviewImage(const FImageFileListEntry& chosen, const ProcessingSettings& defaults,
                   const FEngineAccess& engine);
    // Forgets its requests.
    ~FUiReviewImage();
    FUiReviewImage(const FUiReviewImage&) = delete;
    FUiReviewImage& operator=(const FUiReviewImage&) = delete;

    // The review left it, or it cannot be shown: its requests end unanswered and none is made
    // again. Its facts stay for a notice that still names it.
    void Close();
    bool IsClosed() const { return m_bClosed; }

    // No request of the image is with the engine.
    bool IsQuiet() const;
    // Nothing of the image is asked, waiting or out.
    bool IsIdle() const;
    bool IsSized() const { return width > 0 && height > 0; }

    FImageFileListEntry entry;
    int width = 0, height = 0;
    // The file's own settings (the defaults for a JPEG or TIFF) and the engine's automatic ones.
    ProcessingSettings file, autoSettings;
    bool autoReceived = false;
    bool illuminantsReceived = false;
    bool processedShown = false;
    bool folderReadOnly = false;
    std::vector<FWideString> illuminants;
    FWideString whiteBalance;
    // The value its next white-balance write puts in the file.
    FWideString writeWhiteBalance;

    // The newest request of each purpose with the engine (0: none), whether one is wanted, and
    // whether the wanted one cancels the running one instead of letting it end. A white-balance
    // write outlives the image: the window holds its ticket.
    uint64_t ticket[kPurposeCount] = {};
    bool wanted[kPurposeCount] = {};
    bool cancelRunning[kPurposeCount] = {};
    // The newest picture shown of each purpose, so that an older one arriving late is not.
    uint64_t shownTicket[kPurposeCount] = {};
    // Its properties read as it opens, and read again after a change; 0 when none is out.
    uint64_t openTicket = 0;
    uint64_t updateTicket = 0;
    std::deque<Change> pendingChanges;
    // What the next loupe and gray-balance requests ask, kept from the message that wanted them.
    FRect loupeCrop;
    int loupeCols = 0, loupeRows = 0;
    int loupeX = 0, loupeY = 0;
    // The screen point of the loupe picture being shown.
    int loupeShownX = 0, loupeShownY = 0;
    int grayX = 0, grayY = 0;

private:
    void priForget();

    const FEngineAccess& m_engine;
    bool m_bClosed = false;
};
