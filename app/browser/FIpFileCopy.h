#pragma once

// A file copy run as one job of the work lanes: on a camera worker for a camera's file, on a
// storage worker otherwise. The job opens the source and learns everything about it, makes the
// destination's temporary file, copies it piece by piece, and puts it in place only once it
// is proven whole against the source's size and its folder's listing; only then may the
// source go. Progress and the end come back on the delivering thread on later passes; the
// owner never waits for the job and makes no storage call for it.
//
// A copy that does not end in place leaves the destination as it was and no temporary file:
// a cancelled one's temporary file is removed by a storage job at once, even while the copy's
// own worker still waits on a source that stalls, and that worker never places it afterwards.
// A copy whose destination is its source, by the storage's identity, is refused untouched.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FFolderFault.h"
#include "FWideString.h"

struct FWorkOutcome;

class FIpFileCopy
{
public:
    // Bytes per piece.
    static constexpr int kChunk = 0x10000;
    // How long a cancelled copy's removal of its source is waited for, in the delivering
    // thread's time: as long as a camera is given to answer.
    static constexpr int kCancelPatienceMs = 5000;

    enum class Ending {
        // In place; the source's fate says whether it went.
        kPlaced,
        // Nothing copied: the source or the temporary file could not be opened or asked.
        kRefused,
        // A piece could not be read or written, or the copy could not be proven whole.
        kFailed,
        // Cut short by the lanes (stopped or cancelled).
        kCancelled,
        // Nothing touched: the destination is the source itself (one file by its identity).
        kOntoSource
    };
    // What became of the source of a copy that was placed.
    enum class Source {
        // Not asked to go.
        kUntouched,
        // Gone from its storage: removed, or found taken off by other means once copied.
        kRemoved,
        // Asked to go, but its storage kept it (a camera busy for good), or it is the copy.
        kKept,
        // The cancel came once the copy was being placed: the copy stays, and so does the source.
        kKeptOnCancel,
        // The cancel ended the copy while its storage was removing the source and had not
        // answered: the source may be gone or not.
        kUnknown
    };
    // The share copied so far, 0 to 1.
    using Progress = std::function<void(double share)>;
    // How the copy ended, the share copied before, and the source's fate.
    using Ended = std::function<void(Ending ending, double share, Source source)>;

    FIpFileCopy() = default;
    // Cancels a copy under way; never waits for its worker.
    ~FIpFileCopy();
    FIpFileCopy(const FIpFileCopy&) = delete;
    FIpFileCopy& operator=(const FIpFileCopy&) = delete;

    // Delivering thread. Starts copying `source` over `destination`; a copy still under way is
    // cancelled first. With `deleteSource` the copy is made durable, then the source goes to
    // the trash. `ended` comes once, unless the copy is cancelled or this object goes first.
    // False when no worker can take it.
    bool Start(const FWideString& source, const FWideString& destination, bool deleteSource,
               Progress progress, Ended ended);
    bool IsActive() const { return m_pCurrent != nullptr; }
    // Delivering thread. Ends the copy under way unanswered; its temporary file goes at once.
    // A copy already being put in place is not cut short: its source stays (a removal under
    // way gives up between its tries) and `ended` still comes, telling what stays, unless
    // EndCancelled ends it first. True then.
    bool Cancel();
    // Delivering thread. Ends a copy whose cancel came while it was being put in place, once
    // it is in place, without waiting for its source's storage: when what became of the
    // source is known (not asked to go, spared by the cancel, or its removal ended), and with
    // `giveUp` also while the removal is still out, the source then kUnknown. True when it
    // ended, `source` saying what stays; `ended` no longer comes. A removal that ends later
    // is told to `late`, with the source's fate, on a later pass.
    using Late = std::function<void(Source source)>;
    bool EndCancelled(bool giveUp, Source& source, Late late);
    // No job of a copy of this object is left on a worker, not even a cancelled one still
    // waiting on its source, nor the removal of a temporary file.
    bool IsQuiet();
    // Of the copy whose `ended` came last: whether a refusal or failure was its destination
    // folder's fault (full, gone or read-only). Valid during `ended` and after.
    FFolderFault GetFolderFault() const { return m_eFolderFault; }

    // For tests: runs on the worker before each piece and before the copy is put in place, with
    // the bytes copied so far and the source's size, so that a test can hold or slow a copy.
    using PieceHook = std::function<void(int64_t written, int64_t size)>;
    void SetPieceHook(PieceHook hook) { m_pieceHook = std::move(hook); }
    // For tests: runs on the worker once the copy is in place, before its source goes.
    using PlacedHook = std::function<void()>;
    void SetPlacedHook(PlacedHook hook) { m_placedHook = std::move(hook); }

    struct State;

private:
    // Marks the copy cancelled and hands the removal of its temporary file to a worker.
    void priAbandon(const std::shared_ptr<State>& state);
    void priTellLate(State& state, const FWorkOutcome& outcome);

    std::shared_ptr<State> m_pCurrent;
    uintptr_t m_nSerial = 0;
    // One per job handed to a worker, alive while that job may still run.
    std::vector<std::weak_ptr<const void>> m_jobs;
    PieceHook m_pieceHook;
    PlacedHook m_placedHook;
    FFolderFault m_eFolderFault = FFolderFault::kNone;
};
