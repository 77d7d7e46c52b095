#pragma once

// The background work of image files, each piece a job of the work lanes that ends exactly
// once and is answered on the delivering thread (the display loop's): a storage call, a file
// read as the browser shows it, and a header write that lifts a locked file's lock for the
// write and puts it back. Storage runs on storage workers (a camera's files on camera
// workers) and the engine's part through the engine service, so a disk, camera or engine that
// stalls holds a worker and never the window that asked.
//
// Each job belongs to its requester's lane (`Key`): FWorkLanes::Cancel and Forget end or drop
// it as they do any job. What a job must finish for the file's sake (a lock put back) it
// finishes whatever became of its requester, also when the lanes stop.
//
// Call these on the delivering thread.

#include <functional>

#include "FIPJob.h"
#include "FImageFileListEntry.h"
#include "FWideString.h"
#include "FWorkLanes.h"

class FIPEngineService;

// A file of the camera: its storage work holds a camera worker.
bool IsCameraURL(const FWideString& url);

namespace FFileJobs
{

using Key = FWorkLanes::Key;

// A call into storage; `then` gets how the job ended and the call's answer (false when it
// threw or never ran). With `mustRun` it runs even when its requester went or the lanes
// stopped first.
uint64_t Call(const Key& requester, const FWideString& url, std::function<bool()> work,
              std::function<void(const FWorkOutcome& outcome, bool answer)> then, bool mustRun = false);

// What a file read asks beside the file's own facts and properties.
struct ReadAsk {
    // A thumbnail of this size, when both are at least 1.
    int thumbWidth = 0;
    int thumbHeight = 0;
    // Whether the file's folder is read-only.
    bool folder = false;
    FLanePolicy policy = FLanePolicy::kQueue;
};

// A file as read: its own facts from storage, its properties (and thumbnail) from the engine.
struct FileRead {
    FWorkEnd end = FWorkEnd::kDone;
    FWideString url;
    FImageFileFacts facts;
    bool folderKnown = false;
    bool folderReadOnly = false;
    FIPJobResult props;
    FIPJobResult thumbnail;

    // Puts facts and properties into the entry (whose URL is the file's); false, leaving it
    // as it was, when the file could not be opened or the read was cut short.
    bool ApplyTo(FImageFileListEntry& entry);
    // The thumbnail into the entry; false when none came.
    bool TakeThumbnailInto(FImageFileListEntry& entry);
    // A fresh entry of the file with ApplyTo and TakeThumbnailInto done; `readable` and
    // `thumbnail` say how they went.
    std::unique_ptr<FImageFileListEntry> MakeEntry(bool& readable, bool& thumbnail);
};

// Reads a file as the browser shows it. No engine, or an empty URL, reads nothing: the file
// counts as unopened.
uint64_t Read(const Key& requester, FIPEngineService* engine, const FWideString& url, const ReadAsk& ask,
              std::function<void(FileRead& read)> then);

// A header write and what became of the file's lock.
struct HeaderWrite {
    FWorkEnd end = FWorkEnd::kDone;
    // The engine's answer to the write; ended cancelled when the write never went.
    FIPJobResult write;
    // The file was locked: its lock was lifted for the write and put back after it.
    bool wasLocked = false;
    bool lockBack = false;
};

// Writes a header change of the file through the engine (`job` is a modify job). The file's
// lock is the job's own business: a locked file is unlocked for the write and locked again
// after it, and writes of one file go one at a time, so that two never meet with the lock
// lifted. A write cancelled before it went is not made; one whose requester went is made all
// the same, unanswered. The lock goes back whatever became of the write. With kNewestWins a
// newer write of the requester's lane takes the place of one not yet gone to the engine; one
// gone ends first.
uint64_t WriteHeader(const Key& requester, FIPEngineService* engine, const FWideString& url, FIPJob job,
                     std::function<void(HeaderWrite& write)> then, FLanePolicy policy = FLanePolicy::kQueue);

// Header writes of the file that have not yet ended, for tests and for leaving.
int WritesOutFor(const FWideString& url);

} // namespace FFileJobs
