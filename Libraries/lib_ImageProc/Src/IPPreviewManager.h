#pragma once

// Makes a display-size picture of a file from the images it already carries (a raw
// container's embedded previews, a JPEG or TIFF file read at a reduced scale) without
// developing it, and keeps finished previews in the global cache under a label, so that
// the same preview is delivered again without touching the file.

#include <cstdint>
#include <memory>
#include <vector>

#include "FDataRetriever.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIPSubManagers.h"
#include "FRect.h"
#include "FWideString.h"

class FCacheObject;
class FIDataObject;
class FIIPEngine2;
class FLoaderMailbox;
class FIPERequestRotate;
class FImage;
class FPropList;

class IPPreviewManager : public FIPManager
{
public:
    static constexpr double kIdleSlice = 0.01;
    static constexpr unsigned kPreviewPriority = 20;
    // Embedded images of a raw container smaller than this are chroma-filtered.
    static constexpr int64_t kChromaFilterPixels = 250000;

    // Borrows the parent's retriever and engine; the parent answers the properties
    // request. None is owned.
    IPPreviewManager(FIPManager* parent, FIDataRetriever* retriever, FIIPEngine2* engine);
    // A request still current ends as cancelled (3).
    ~IPPreviewManager() override;
    IPPreviewManager(const IPPreviewManager&) = delete;
    IPPreviewManager& operator=(const IPPreviewManager&) = delete;

    bool IsBusy() override { return m_pCurReq != nullptr; }
    bool IsWaiting() override;
    void Idle() override;
    void Request(FIPManagerRequest* request) override;

    int GetState() const { return m_iState; }
    // Label of the preview in the cache for the current request (empty between requests).
    const FWideString& GetPreviewLabel() const { return m_usPreviewLabel; }

    struct Candidate {
        int m_iIndex = -1;
        int m_iCols = 0;
        int m_iRows = 0;
        int m_iPixelType = 0;
        int m_iKind = 0;
    };
    // The choice among a file's images, one image at a time: the smallest that covers the
    // crop, else the largest below it.
    static void RateImage(const Candidate& image, const FRect& crop, Candidate& large, Candidate& small);
    // The size of the chosen image fitted into a box of w x h; false for an empty box.
    static bool FitImage(const Candidate& chosen, int64_t w, int64_t h, int& fittedCols, int& fittedRows);
    // The smallest decode (1 / 2^n of each side) that still covers the fitted size.
    static int DecodeReduction(const Candidate& chosen, int fittedCols, int fittedRows);

private:
    void priProcessIdle();
    void priRunState();
    void priPreviewRequestProperties();
    void priPreviewWaitProperties();
    void priHandlePreviewAllocate();
    void priPreviewRequestImageInfo();
    void priPreviewChooseImage();
    void priPreviewLoadImage();
    void priPreviewConvertImage();
    void priPreviewRotate();
    void priPreviewRotateDone();
    void priPreviewResize();
    void priPreviewFinished();
    void priPreviewDeliver();
    // Converts (and, unturned, scales) the frame on the manager's own thread, so that the
    // thread that ticks every manager only hands the result on; false when it cannot.
    bool priStartFinish(FIDataObject* data, const FPixmap& source, bool chroma);
    // The cache block of the preview, labelled and sized for the crop; null after a failure.
    FPixmap* priAllocPreviewBlock();
    // The part of the image the crop takes, and where it goes.
    void priCropRects(const FPixmap& source, FRect& from, FRect& to) const;
    // Waits for a finish under way to end.
    void priWaitForFinish();
    void priCleanup();
    void priFail(int errorCode, const char* text);
    void priFailWith(const FAsyncStatus& status);
    void priReleaseImages();
    // The display image to convert into: the one kept from the last request when it has the
    // size, else a new one.
    FImage* priTakeImage(int cols, int rows);
    // Done with m_pImage: kept for the next request when small.
    void priKeepImage();
    // Waits for the retriever's answer in place; the loaders answer these at once.
    void priRunRetrieverToEnd();

    FIPManager* m_pParent;
    FIDataRetriever* m_pDataRetriever;
    FIIPEngine2* m_pEngine;
    FDataRetrieverRequest m_DataReq;
    std::unique_ptr<FIPERequestRotate> m_pIPEngineReq;
    int m_iState = 0;
    FIPManagerRequest* m_pCurReq = nullptr;
    FIPManagerRequest m_PropsReq;
    FWideString m_usPreviewLabel;
    FPropList* m_pImageProps = nullptr;
    FCacheObject* m_pCacheObj = nullptr;
    int m_iRotation = 0;
    // Pictures whose EXIF orientation mirrors them ("MIRROR").
    bool m_bMirror = false;
    int m_iImageIndex = 0;
    Candidate m_Large;
    Candidate m_Small;
    Candidate m_Chosen;
    int m_iFittedCols = 0;
    int m_iFittedRows = 0;
    FRect m_rCrop;
    // The requested box, turned back into the stored image's frame.
    int m_iBoxCols = 0;
    int m_iBoxRows = 0;
    FImage* m_pImage = nullptr;
    FImage* m_pRotImage = nullptr;
    FImage* m_pKeptImage = nullptr;
    struct FinishJob;
    std::unique_ptr<FinishJob> m_pFinishJob;
    std::unique_ptr<FLoaderMailbox> m_pFinisher;
    // The frame a finish under way reads, and the scaled crop it writes.
    FIDataObject* m_pFinishData = nullptr;
    FImage* m_pThumb = nullptr;
};

// Loads, on loaders of its own, the frames that previews still waiting for a manager will
// read, so that more previews decode at once than there are managers; a manager that comes
// to such a frame takes it from the cache, or waits for its load instead of repeating it.
// Only thumbnails are read ahead: a square box cropped whole, whose choice of image and
// scale the file's turn cannot change. Calls come from the thread that ticks the pool.
class FPreviewReadAhead
{
public:
    explicit FPreviewReadAhead(int loads);
    ~FPreviewReadAhead();
    FPreviewReadAhead(const FPreviewReadAhead&) = delete;
    FPreviewReadAhead& operator=(const FPreviewReadAhead&) = delete;

    bool HasRoom() const;
    // Starts the load the preview manager would make for the request, when it can tell it.
    void Start(const FIPManagerRequest& request);
    // Follows the loads under way; a load that ends leaves its frame in the cache.
    void Idle();
    int GetRunningLoads() const;
    // True while the request's frame is being loaded here.
    bool IsLoading(const FIPManagerRequest& request) const;

private:
    struct Slot;
    bool priAsk(Slot& slot, const FWideString& url, int subKind, intptr_t arg);
    std::vector<std::unique_ptr<Slot>> m_slots;
};
