/*
 * Connects libjpeg to the program's file and exception classes. Storage exceptions are caught
 * inside the callbacks and turned into libjpeg errors, and ErrorExit jumps back to the caller's
 * setjmp point, where ThrowJPEGError can raise a C++ exception again. One FJPEGErrorManager,
 * reached through cinfo->err, carries the message, the limits and the cancel signal between these
 * steps. It must be initialised first and its jump point set before any libjpeg call that can
 * fail.
 */
#include "JPEGStorageManagers.h"

#include "FStopwatch.h"

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FReadSignals.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>

namespace
{

// Shared by the whole process and atomic, so it can be read and changed from several threads.
std::atomic<size_t> g_memoryLimit{kJPEGMemoryLimit};

// Valid only if cinfo->err came from InitJPEGErrorManager.
FJPEGErrorManager& ManagerOf(j_common_ptr cinfo)
{
    // The library's record is the first member of ours.
    return *reinterpret_cast<FJPEGErrorManager*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo)
{
    FJPEGErrorManager& manager = ManagerOf(cinfo);
    // A message noted earlier wins, so a storage failure's own text is not replaced by libjpeg's
    // general one.
    if (!manager.hasMessage) {
        (*cinfo->err->format_message)(cinfo, manager.message);
    }
    DebugTrace("JPEGIO Error: %s\n", manager.message);
    // Leaves without running destructors, so no frame between here and the setjmp point may hold
    // an object that needs one.
    std::longjmp(manager.jump, 1);
}

// Replaces the library's default, which prints to stderr.
void OutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugTrace("JPEGLib message: %s\n", text);
}

// Called between rows and scans of a decode: the place to stop one that costs too much
// or that nobody waits for any more.
void WatchDecode(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) {
        return;
    }
    FJPEGErrorManager& manager = ManagerOf(cinfo);
    if (ReadCancelled(manager.cancel)) {
        manager.cancelled = true;
        RaiseJPEGError(cinfo, "JPEGImageReader: the decode was cancelled");
    }
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // A limit of N lets scan N run and stops the decode once scan N + 1 begins.
    if (d->input_scan_number > manager.maxScans) {
        char text[96];
        std::snprintf(text, sizeof(text), "JPEGImageReader: more than %d scans in a progressive image",
                      manager.maxScans);
        RaiseJPEGError(cinfo, text);
    }
    // Off until the caller sets both values, since initialisation leaves them at 0 and -1. The
    // time is the current thread's CPU time, so the start must be taken on the thread that
    // decodes.
    if (manager.maxSeconds > 0 && manager.startedCpu >= 0) {
        const double spent = GetThreadCpuSeconds() - manager.startedCpu;
        if (spent > manager.maxSeconds) {
            char text[96];
            std::snprintf(text, sizeof(text), "JPEGImageReader: the decode took more than %g s",
                          manager.maxSeconds);
            RaiseJPEGError(cinfo, text);
        }
    }
}

// Copies the storage class's failure into the error manager's message.
void NoteStorageFailure(j_common_ptr cinfo, const char* what, const FException* e)
{
    FJPEGErrorManager& manager = ManagerOf(cinfo);
    std::snprintf(manager.message, sizeof(manager.message), "JPEGIO: %s: %s (%s)", what,
                  e != nullptr ? e->GetDescription() : "unknown failure",
                  e != nullptr ? e->GetMessage() : "");
    manager.hasMessage = true;
}

// --- source

struct FioSource {
    // Must stay first: the callbacks get a pointer to this member and cast it back to the whole
    // struct.
    jpeg_source_mgr pub;
    FIFile* file;
    JOCTET* buffer;
    boolean startOfFile;
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<FioSource*>(cinfo->src)->startOfFile = TRUE;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<FioSource*>(cinfo->src);
    int n = 0;
    bool failed = false;
    try {
        n = src->file->ReadSome(src->buffer, kJPEGIOBlock);
    } catch (const FException& e) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "read failed", &e);
        failed = true;
    } catch (...) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "read failed", nullptr);
        failed = true;
    }
    // Raised outside the handlers: the jump must not leave a handler.
    if (failed) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (n <= 0) {
        // No data at all is an error. Running dry later is only a warning: a made-up end marker
        // lets libjpeg finish with the rows it has, and endedEarly tells the caller.
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        ManagerOf(reinterpret_cast<j_common_ptr>(cinfo)).endedEarly = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(n);
    src->startOfFile = FALSE;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n)
{
    if (n <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    // To skip 5000 bytes with 3000 buffered, the first round leaves 2000 and refills, and the rest
    // is skipped in the new block. Past the end of the file each refill gives the 2-byte marker,
    // so the loop still ends.
    while (size_t(n) > src->bytes_in_buffer) {
        n -= long(src->bytes_in_buffer);
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= size_t(n);
}

void TermSource(j_decompress_ptr) {}

// --- destination

struct FioDestination {
    // First for the same reason as in FioSource.
    jpeg_destination_mgr pub;
    FIFile* file;
    std::vector<uint8_t>* memory;
    JOCTET* buffer;
};

// Writes to the file if there is one, otherwise appends to the memory vector, so one of the two
// must be set. As in FillInputBuffer, the error is raised after the handlers have ended.
void WriteBlock(j_compress_ptr cinfo, size_t n)
{
    auto* dest = reinterpret_cast<FioDestination*>(cinfo->dest);
    bool failed = false;
    try {
        if (dest->file != nullptr) {
            dest->file->Write(dest->buffer, int(n));
        } else {
            dest->memory->insert(dest->memory->end(), dest->buffer, dest->buffer + n);
        }
    } catch (const FException& e) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "write failed", &e);
        failed = true;
    } catch (...) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "write failed", nullptr);
        failed = true;
    }
    if (failed) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<FioDestination*>(cinfo->dest);
    // Comes from the image pool, which libjpeg frees after each image, so every image allocates it
    // anew.
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJPEGOutBlock));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJPEGOutBlock;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<FioDestination*>(cinfo->dest);
    // Writes the full block without looking at free_in_buffer: libjpeg calls this when the buffer
    // is full and need not have updated that count.
    WriteBlock(cinfo, kJPEGOutBlock);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kJPEGOutBlock;
    return TRUE;
}

// Writes the part-filled last block, whose length is the block size less the free bytes. An
// aborted compression does not come through here, so its tail is not written.
void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<FioDestination*>(cinfo->dest);
    const size_t n = kJPEGOutBlock - dest->pub.free_in_buffer;
    if (n > 0) {
        WriteBlock(cinfo, n);
    }
    bool failed = false;
    try {
        if (dest->file != nullptr) {
            dest->file->Flush();
        }
    } catch (const FException& e) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "flush failed", &e);
        failed = true;
    } catch (...) {
        NoteStorageFailure(reinterpret_cast<j_common_ptr>(cinfo), "flush failed", nullptr);
        failed = true;
    }
    if (failed) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

} // namespace

size_t SetJPEGMemoryLimit(size_t bytes)
{
    // Returns the previous limit, so a caller can put it back afterwards.
    return g_memoryLimit.exchange(bytes);
}

size_t GetJPEGMemoryLimit()
{
    return g_memoryLimit.load();
}

jpeg_error_mgr* InitJPEGErrorManager(FJPEGErrorManager& manager)
{
    // Fills in the library's defaults, so our two handlers have to be set after it.
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    err->error_exit = &ErrorExit;
    err->output_message = &OutputMessage;
    manager.progress = jpeg_progress_mgr{};
    manager.progress.progress_monitor = &WatchDecode;
    manager.message[0] = 0;
    manager.hasMessage = false;
    manager.endedEarly = false;
    // Every call resets the limits and the cancel signal, so a caller has to set its own values
    // afterwards.
    manager.maxScans = kMaxJPEGScans;
    manager.maxSeconds = 0;
    manager.startedCpu = -1;
    manager.cancel = nullptr;
    manager.cancelled = false;
    return err;
}

void InstallJPEGScanLimit(j_decompress_ptr cinfo, FJPEGErrorManager& manager)
{
    // Call after jpeg_create_decompress, which clears this pointer. The manager has to outlive the
    // decode.
    cinfo->progress = &manager.progress;
}

// Memory libjpeg needs to hold all coefficients of the image, or 0 when it can decode in a single
// pass. The header must have been read, since the component sizes come from it.
uint64_t JPEGCoefficientBytes(j_decompress_ptr cinfo)
{
    if (!jpeg_has_multiple_scans(cinfo) && !cinfo->buffered_image) {
        return 0;
    }
    // The library keeps every block of every component, rounded up to whole MCUs.
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        // Factors below 1 count as 1, which keeps the divisions below from dividing by zero.
        const uint64_t h = uint64_t(comp.h_samp_factor > 0 ? comp.h_samp_factor : 1);
        const uint64_t v = uint64_t(comp.v_samp_factor > 0 ? comp.v_samp_factor : 1);
        // Rounds up to a multiple of the sampling factor: 25 x 19 blocks with factors 2 x 2 become
        // 26 x 20, so 520 blocks are counted.
        const uint64_t across = (uint64_t(comp.width_in_blocks) + h - 1) / h * h;
        const uint64_t down = (uint64_t(comp.height_in_blocks) + v - 1) / v * v;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

void RaiseJPEGError(j_common_ptr cinfo, const char* message)
{
    FJPEGErrorManager& manager = ManagerOf(cinfo);
    // Copied into the manager before the jump, so callers may pass a buffer from their own stack.
    std::snprintf(manager.message, sizeof(manager.message), "%s", message);
    manager.hasMessage = true;
    (*cinfo->err->error_exit)(cinfo);
    // error_exit never returns; keep the compiler informed.
    std::abort();
}

// Meant for the setjmp point, after the jump has left libjpeg's frames. Clearing the flag lets the
// next error bring its own message.
void ThrowJPEGError(FJPEGErrorManager& manager)
{
    manager.hasMessage = false;
    throw FExceptionJPEG(manager.message);
}

void jpeg_fio_src(j_decompress_ptr cinfo, FIFile* file)
{
    // Allocated once from the permanent pool, so it lives until the cinfo is destroyed and later
    // calls reuse it. A source manager of another kind must not be installed already, as the cast
    // below would misread it.
    if (cinfo->src == nullptr) {
        auto* src = static_cast<FioSource*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                       JPOOL_PERMANENT, sizeof(FioSource)));
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJPEGIOBlock));
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<FioSource*>(cinfo->src);
    src->pub.init_source = &InitSource;
    src->pub.fill_input_buffer = &FillInputBuffer;
    src->pub.skip_input_data = &SkipInputData;
    src->pub.resync_to_restart = &jpeg_resync_to_restart;
    src->pub.term_source = &TermSource;
    // An empty buffer makes libjpeg call FillInputBuffer first; on reuse, bytes left over from the
    // previous file are dropped.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->file = file;
    src->startOfFile = TRUE;
}

void jpeg_fio_dest(j_compress_ptr cinfo, FIFile* file, std::vector<uint8_t>* memory)
{
    if (cinfo->dest == nullptr) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(FioDestination)));
    }
    auto* dest = reinterpret_cast<FioDestination*>(cinfo->dest);
    dest->pub.init_destination = &InitDestination;
    dest->pub.empty_output_buffer = &EmptyOutputBuffer;
    dest->pub.term_destination = &TermDestination;
    dest->file = file;
    dest->memory = memory;
    // Set when compression starts, by InitDestination.
    dest->buffer = nullptr;
}
