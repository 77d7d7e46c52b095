/*
 * Answers manager requests from memory for tests: each request is recorded, marked in progress,
 * then answered at once or, when deferral is on, by the next Idle. A processed request gets a
 * painted pixmap, either attached as its output image or fed in chunks to its row callback.
 * RunSubManager ticks this parent and another manager together until a request leaves the
 * in-progress state.
 */
#include "FakeParentManager.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "EngineTestSupport.h"
#include "FCache.h"
#include "FException.h"
#include "FIPMImage.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "TestWait.h"

void FFakeParentManager::Request(FIPManagerRequest* request)
{
    FSubRequestRecord record;
    record.m_eKind = request->m_eKind;
    record.m_eOutputFormat = request->m_eOutputFormat;
    record.m_iColorSpace = request->m_iColorSpace;
    record.m_iOutCols = request->m_iOutCols;
    record.m_iOutRows = request->m_iOutRows;
    record.m_rCrop = request->m_rCrop;
    m_requests.push_back(record);
    request->m_Async.SetState(kInProgress);
    request->m_Async.SetProgress(0.0);
    if (m_bDeferred)
        m_pending.push_back(request);
    else
        priAnswer(request);
}

void FFakeParentManager::Idle()
{
    std::vector<FIPManagerRequest*> pending;
    // Swapping first leaves m_pending empty, so a request that arrives while these are answered
    // waits for the next Idle and cannot disturb the loop.
    pending.swap(m_pending);
    for (FIPManagerRequest* request : pending)
        priAnswer(request);
}

void FFakeParentManager::priAnswer(FIPManagerRequest* request)
{
    // Checked before anything else, so a request cancelled while it was deferred is neither
    // painted nor counted in m_iProcessed.
    if (request->m_Async.IsCancelRequested()) {
        request->m_Async.Cancel();
        return;
    }
    if (request->m_eKind == kReqProperties) {
        for (const auto& [name, value] : m_props)
            request->m_pImageProps->AddProp(name.c_str(), value.c_str());
        request->m_Async.Complete();
        return;
    }
    if (request->m_eKind != kReqProcessed) {
        request->m_Async.Fail(kErrUnsupported);
        return;
    }
    // Failures do not raise m_iProcessed: with m_iFailAfter = 2 the first two processed requests
    // succeed and every later one fails.
    if (m_iFailAfter >= 0 && m_iProcessed >= m_iFailAfter) {
        request->m_Async.Fail(kErrFileIO, "fake failure");
        if (m_iFailState == kCancelled)
            request->m_Async.Cancel();
        return;
    }
    ++m_iProcessed;
    const FRect crop = request->m_rCrop;
    const int type = request->m_eOutputFormat == kRGB48   ? FPixmap::PIXEL_48_RGB
                     : request->m_eOutputFormat == kRGB24 ? FPixmap::PIXEL_24_RGB
                                                          : FPixmap::PIXEL_32_BGRA;
    // Requests with 160 output columns keep their full height even when m_bShortStrips is set.
    const int rows = crop.Height() - (m_bShortStrips && request->m_iOutCols != 160 ? 1 : 0);
    // Shared by all instances, so each image gets a different label within the process.
    static std::atomic<int> counter{0};
    FWideString label;
    label.Format("fake-processed-%d", counter++);
    FCacheObject* object = FIPMCommon::AllocCacheImage(label.GetBuffer(), type, crop.Width(), rows);
    FPixmap* pixmap = FIPMCommon::GetStageImageRecord(object)->m_pPixmap;
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = pixmap->GetRowAddress(y);
        for (int x = 0; x < crop.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // For example, position (105, 200) with c = 1 gives 105 + 400 + 60 = 565, which
                // wraps to 53 in 8 bits. BGRA stores c = 0 in byte 2 and c = 2 in byte 0.
                if (type == FPixmap::PIXEL_48_RGB)
                    reinterpret_cast<uint16_t*>(row)[3 * x + c] = Value16(crop.left + x, crop.top + y, c);
                else if (type == FPixmap::PIXEL_24_RGB)
                    row[3 * x + c] = Value8(crop.left + x, crop.top + y, c);
                else
                    row[4 * x + 2 - c] = Value8(crop.left + x, crop.top + y, c);
            }
            if (type == FPixmap::PIXEL_32_BGRA)
                row[4 * x + 3] = 255;
        }
    }
    if (request->m_WriteRows) {
        // A streaming parent: the rows in uneven chunks, no image.
        const int bytes = GetPixelTypeBytesPerPixel(type);
        try {
            for (int y = 0; y < rows; y += kStreamChunk) {
                // The last chunk takes what is left: 100 rows go out as 37, 37 and 26.
                const int n = std::min(kStreamChunk, rows - y);
                const std::unique_ptr<FPixmap> chunk(
                    NewFPixmap(type, pixmap->GetRowAddress(y), crop.Width(), n, crop.Width() * bytes));
                request->m_WriteRows(*chunk);
            }
        } catch (const FException& e) {
            // This early return needs its own release; the exception ends as a failed request
            // instead of escaping through Request or Idle.
            object->Release();
            request->m_Async.Fail(kErrException, e.GetMessage());
            return;
        }
        object->Release();
        request->m_Async.Complete();
        return;
    }
    request->ReleaseOutputImage();
    request->m_pOutputImage = new FIPMCommon::Image(object);
    object->Release();
    request->m_Async.SetProgress(1.0);
    request->m_Async.Complete();
}

bool RunSubManager(FIPManager& manager, FFakeParentManager& parent, FIPManagerRequest& request)
{
    // The request must already be in progress, or the wait ends at once. The parent idles first,
    // so its deferred answers are there when the manager idles in the same tick.
    return TickUntil([&] { return !request.m_Async.IsInProgress(); },
                     [&] {
                         parent.Idle();
                         manager.Idle();
                     },
                     kHangBound);
}
