// The JPEG and TIFF loaders: one pattern, two readers.

#include "FLoaderMailbox.h"

#include "BribHeaderEdits.h"
#include "FPictureTurns.h"
#include "PictureOrientation.h"

#include "FDebugTrace.h"
#include "FException.h"
#include "FJPEGImageReader.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FTiffImageReader.h"

#include <cstdio>

namespace
{

// What sets the JPEG loader apart at compile time: reader, exception types, loader interface,
// decode budgets and the highest reduction. TImageFileLoader takes these from here, so a change
// that suits one format alone belongs in its traits.
struct JPEGTraits {
    using Reader = FJPEGImageReader;
    using IndexOutOfRange = FExceptionJPEGIndexOutOfRange;
    using Interface = FIJPEGLoader;
    static constexpr const char* kName = "JPEGLoader";
    static constexpr bool kIsJPEG = true;
    // The highest index LoadImage passes to SetScale. Index 0 counts too, so an image count
    // request is answered with 4.
    static constexpr int kMaxReduction = 3;
    static constexpr FJPEGDecodeBudget kPreviewBudget = kJPEGPreviewBudget;
    static constexpr FJPEGDecodeBudget kPictureBudget = kJPEGPictureBudget;
    // Handed to HandleGuarded as the test for the reader's own exceptions; the dynamic_cast also
    // accepts types derived from the base.
    static bool IsFamily(const FException& e) { return dynamic_cast<const FExceptionJPEG*>(&e) != nullptr; }
};

struct TiffTraits {
    using Reader = FTiffImageReader;
    using IndexOutOfRange = FExceptionTIFFIndexOutOfRange;
    using Interface = FITiffLoader;
    static constexpr const char* kName = "TiffLoader";
    static constexpr bool kIsJPEG = false;
    // With index 0 this makes five images for a TIFF file, against four for a JPEG.
    static constexpr int kMaxReduction = 4;
    static constexpr FTiffDecodeBudget kPreviewBudget = kTiffPreviewBudget;
    static constexpr FTiffDecodeBudget kPictureBudget = kTiffPictureBudget;
    static bool IsFamily(const FException& e) { return dynamic_cast<const FExceptionTIFF*>(&e) != nullptr; }
};

// Request sorts a request by type and either answers it, posts it to the mailbox or runs
// HandleRequest on the caller's thread. HandleRequest is static because the constructor hands its
// address to the base class as the handler for posted requests.
template <class Traits>
class TImageFileLoader final : public TMailboxLoader<typename Traits::Interface>
{
public:
    TImageFileLoader() : TMailboxLoader<typename Traits::Interface>(Traits::kName, &HandleRequest) {}

    void Request(FLoaderRequest* req) override
    {
        this->Idle();
        constexpr bool jpeg = Traits::kIsJPEG;
        switch (req->m_eType) {
        case kLoaderImageCount:
            if (jpeg) {
                // The reductions 0 to 3; the file is not opened.
                req->m_iArg = Traits::kMaxReduction + 1;
                req->m_Async.Complete();
                return;
            }
            // A TIFF count goes on to HandleRequest, which constructs the reader before it
            // answers.
            break;
        case kLoaderImage:
            // Decoding pixels is the one kind of work posted to the mailbox. Without a target only
            // the size and pixel type are wanted, and those are read within this call.
            if (req->m_pTarget) {
                this->m_mailbox.Post(*req);
                return;
            }
            break;
        case kLoaderCamfile:
            if (jpeg) {
                priRefuse(*req, ":Request - jpegs don't have camfiles.");
                return;
            }
            break;
        case kLoaderProperties:
        case kLoaderModify:
        case kLoaderUniqueID:
            break;
        default:
            priRefuse(*req, ":Request - invalid request.");
            return;
        }
        HandleRequest(*req);
    }

private:
    // Private, so outside code can neither hold a loader as a local variable nor delete one
    // through this type.
    ~TImageFileLoader() override = default;

    static void priRefuse(FLoaderRequest& req, const char* text)
    {
        FailNamed(req.m_Async, kErrInvalid, Traits::kName, text);
    }

    // Runs one request from start to end. The switch repeats the types Request has already sorted,
    // since posted and direct requests both arrive here.
    static void HandleRequest(FLoaderRequest& req)
    {
        StartRequest(req.m_Async);
        HandleGuarded(req, Traits::kName, &Traits::IsFamily, [&req] {
            // Constructed inside the guarded lambda and for each request type, so an exception
            // thrown while opening the file reaches HandleGuarded whatever was asked.
            typename Traits::Reader reader(req.m_usFileURL);
            switch (req.m_eType) {
            case kLoaderImageCount:
                req.m_iArg = Traits::kMaxReduction + 1;
                req.m_Async.Complete();
                return;
            case kLoaderImage:
                LoadImage(reader, req);
                return;
            case kLoaderCamfile:
                // A TIFF file has no camera data: opened, nothing delivered.
                req.m_Async.Complete();
                return;
            case kLoaderProperties:
                priGetProperties(reader, req);
                return;
            case kLoaderModify:
                priTurn(reader, req);
                return;
            case kLoaderUniqueID:
                AddFileUniqueID(req, Traits::kName);
                return;
            default:
                priRefuse(req, ":HandleRequest - invalid request.");
                return;
            }
        });
    }

    static void LoadImage(typename Traits::Reader& reader, FLoaderRequest& req)
    {
        const intptr_t index = req.m_iArg;
        try {
            // An index outside 1 to kMaxReduction selects scale 0 instead of failing: for a JPEG,
            // 3 stays 3, but 4 and -1 both become 0.
            reader.SetScale(index >= 1 && index <= Traits::kMaxReduction ? int(index) : 0);
            int cols = 0;
            int rows = 0;
            int type = 0;
            reader.GetDimensions(cols, rows, type);
            // Filled in before any decoding, so a request without a target gets its answer here
            // and one whose decoding fails still carries the size.
            req.m_iColumns = cols;
            req.m_iRows = rows;
            req.m_iPixelType = type;
            req.m_iImageKind = kImageKindPreview;
            if (req.m_pTarget) {
                reader.SetBudget(req.m_bPreview ? Traits::kPreviewBudget : Traits::kPictureBudget,
                                 CancelByte(req.m_Async));
                try {
                    reader.ReadImage(*req.m_pTarget);
                } catch (const FException& e) {
                    // Tested before the error is treated as one: a read stopped through the cancel
                    // byte surfaces as an exception too, and must end as cancelled, not as failed.
                    if (reader.Cancelled()) {
                        req.m_Async.Cancel();
                        return;
                    }
                    if (req.m_bPreview)
                        DebugTrace("%s: no preview of '%s': %s\n", Traits::kName, req.m_usFileURL.GetNarrow(),
                                   e.GetMessage());
                    throw;
                }
                // A picture with gray where its end is missing must not pass for the picture.
                if constexpr (Traits::kIsJPEG)
                    if (reader.EndedEarly())
                        throw FExceptionJPEG("the file ends before its image does");
            }
            req.m_Async.Complete();
        } catch (const typename Traits::IndexOutOfRange&) {
            char text[64];
            std::snprintf(text, sizeof(text), ":LoadImage index %d", int(index));
            priRefuse(req, text);
        }
    }

    static void priGetProperties(typename Traits::Reader& reader, FLoaderRequest& req)
    {
        FPropList* list = req.GetList();
        if (!list) {
            priRefuse(req, ": Property list pointer is NULL");
            return;
        }
        // The sizes reported are those at scale 0, whatever reduction a later image request asks
        // for.
        reader.SetScale(0);
        int cols = 0;
        int rows = 0;
        int type = 0;
        reader.GetDimensions(cols, rows, type);
        req.m_iColumns = cols;
        req.m_iRows = rows;
        reader.GetProperties(list);
        // For a JPEG the list gets its sizes from the reader's dimensions; for a TIFF, COLS and
        // ROWS are written here only when the picture is shown on its side.
        if (Traits::kIsJPEG) {
            char number[16];
            std::snprintf(number, sizeof(number), "%d", cols);
            list->AddProp("COLS", number);
            std::snprintf(number, sizeof(number), "%d", rows);
            list->AddProp("ROWS", number);
        }
        list->AddProp("PROCESSABLE", "0");
        FWideString id;
        if (!GetFileUniqueID(req, Traits::kName, id))
            return;
        // Shown as the camera held it and as the user turned it since: sizes as shown.
        const FPictureOrientation shown = priShownOrientation(*list, req.m_usFileURL, id);
        list->SetInt(FWideString("ROTATION"), shown.m_iRotation);
        list->SetInt(FWideString("MIRROR"), shown.m_bMirror ? 1 : 0);
        // A quarter turn swaps the listed sizes: 6000 x 4000 as stored, shown at 90 degrees, is
        // listed as COLS 4000 and ROWS 6000. The request's m_iColumns and m_iRows keep the stored
        // sizes.
        if (shown.m_iRotation == 90 || shown.m_iRotation == 270) {
            list->SetInt(FWideString("COLS"), rows);
            list->SetInt(FWideString("ROWS"), cols);
        }
        list->AddProp(FWideString("UNIQUEID"), id);
        req.m_Async.Complete();
    }

    // Adds the user's kept turn to the one from EXIF and folds the sum into one circle:
    // orientation 6 gives 90, and a kept turn of 270 brings it back to 0. Mirroring comes from
    // EXIF alone, and a list without ORIENTATION counts as 1.
    static FPictureOrientation priShownOrientation(const FPropList& props, const FWideString& url,
                                                   const FWideString& id)
    {
        FPictureOrientation shown = OrientationOfExif(props.GetInt(FWideString("ORIENTATION"), 1));
        shown.m_iRotation = QuarterTurnOf(shown.m_iRotation + GetPictureTurn(url, id));
        return shown;
    }

    // The user's rotate commands: "ROTATION" as for a raw file ("+90", "-90" or degrees),
    // kept beside the picture, never written into it.
    static void priTurn(typename Traits::Reader& reader, FLoaderRequest& req)
    {
        const FPropList* changes = req.GetList();
        bool found = false;
        const FWideString change =
            changes ? changes->GetString(FWideString("ROTATION"), FWideString(), &found) : FWideString();
        // A request without a list and a list without ROTATION are refused alike; there is no
        // other property this loader can change.
        if (!found) {
            priRefuse(req, ":HandleRequest - invalid request.");
            return;
        }
        FWideString id;
        if (!GetFileUniqueID(req, Traits::kName, id))
            return;
        FPropList props(nullptr, "Props");
        reader.GetProperties(&props);
        const int camera = OrientationOfExif(props.GetInt(FWideString("ORIENTATION"), 1)).m_iRotation;
        // The change applies to the picture as the user sees it, so the camera's turn and the kept
        // turn are added before it is resolved.
        const unsigned shown = unsigned(QuarterTurnOf(camera + GetPictureTurn(req.m_usFileURL, id)));
        const int wanted = int(ResolveRotationChange(change.GetNarrow(), shown));
        // Only the part beyond the camera's turn is kept, because readers add the camera's turn
        // again. With camera 90 and a wanted 270, 180 is kept. The difference may be negative:
        // camera 270 and wanted 0 give -270, which QuarterTurnOf turns into the right sum later.
        if (!SetPictureTurn(req.m_usFileURL, id, wanted - camera)) {
            FWideString text(Traits::kName);
            text += "::Modify: the turn of ";
            text += req.m_usFileURL;
            text += " could not be kept";
            req.m_Async.Fail(kErrHeaderNotWritten, text);
            return;
        }
        req.m_Async.Complete();
    }
};

} // namespace

FILoader* CreateJPEGLoader()
{
    return NewLoader<TImageFileLoader<JPEGTraits>>();
}

FILoader* CreateTiffLoader()
{
    return NewLoader<TImageFileLoader<TiffTraits>>();
}
