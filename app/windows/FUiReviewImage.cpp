/*
 * Keeps one image's record of outstanding work, and withdraws the image from the work lanes and
 * the engine service both when it is closed and when it is destroyed.
 */
#include "FUiReviewImage.h"

#include <algorithm>

#include "FEngineAccess.h"
#include "FIPEngineService.h"
#include "FWorkLanes.h"

FUiReviewImage::FUiReviewImage(const FImageFileListEntry& chosen, const ProcessingSettings& defaults,
                               const FEngineAccess& engine)
    : entry(chosen), file(defaults), autoSettings(defaults), m_engine(engine)
{
}

FUiReviewImage::~FUiReviewImage()
{
    priForget();
}

void FUiReviewImage::Close()
{
    m_bClosed = true;
    priForget();
    std::fill(std::begin(ticket), std::end(ticket), 0);
    std::fill(std::begin(wanted), std::end(wanted), false);
    std::fill(std::begin(cancelRunning), std::end(cancelRunning), false);
    std::fill(std::begin(shownTicket), std::end(shownTicket), 0);
    openTicket = updateTicket = 0;
    pendingChanges.clear();
    autoReceived = illuminantsReceived = processedShown = false;
}

// Runs again in the destructor after a Close, so it must bear repeating; a null lanes or service
// is passed over.
void FUiReviewImage::priForget()
{
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    if (FIPEngineService* service = m_engine.Peek())
        service->Forget(this);
}

bool FUiReviewImage::IsQuiet() const
{
    // openTicket and updateTicket are not counted here, only in IsIdle.
    return std::all_of(std::begin(ticket), std::end(ticket), [](uint64_t t) { return t == 0; });
}

bool FUiReviewImage::IsIdle() const
{
    // With every ticket 0 but one wanted flag set, the image is quiet yet not idle; Close leaves
    // it both.
    return IsQuiet() && openTicket == 0 && updateTicket == 0 && pendingChanges.empty() &&
           std::none_of(std::begin(wanted), std::end(wanted), [](bool w) { return w; });
}
