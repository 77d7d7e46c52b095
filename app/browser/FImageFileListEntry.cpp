/*
 * Builds and maintains what the browser knows of one image. The URL gives name and kind, the
 * storage layer gives size and lock, and the engine's property list becomes the texts that a view
 * shows. GetProps runs these steps in one blocking call; BeginProps, MakePropsRequest and EndProps
 * are the same steps for a caller that runs the request its own way, and must come in that order.
 * A text property that is absent is held as a single blank, which GetInfoLine tests to leave
 * pieces out. Changes go to the file first, and the entry's fields follow once the write
 * succeeded.
 */
#include "FImageFileListEntry.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FDebugTrace.h"
#include "FEngineAccess.h"
#include "FException.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FUiDateText.h"
#include "FUiLocalText.h"
#include "ImagePropKeys.h"
#include "StorageClassRegistry.h"
#include "StoredSettingProps.h"

namespace
{

// Stands for "no such property", as distinct from a property that is present but empty.
const FWideString kBlank(" ");

// True for exactly one blank; an empty text is a value and does not count as blank.
bool IsBlank(const FWideString& text)
{
    return text == " ";
}

// A text property: " " when absent, the value (also empty) when present.
FWideString Text(const FPropList& props, const char* name, bool* found = nullptr)
{
    return props.GetString(FWideString(name), kBlank, found);
}

bool StartsWith(const FWideString& text, const FWideString& prefix)
{
    // Tested first so that the comparison cannot run past the end of a shorter text.
    if (prefix.GetLength() > text.GetLength())
        return false;
    return FWideString::priCompareUnits(text.GetBuffer(), prefix.GetBuffer(), prefix.GetLength()) == 0;
}

void SkipSpaces(const char*& p)
{
    // The terminating zero matches none of these, so the loop ends within the string.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
}

// One number as scanf "%f" reads it, in the C locale whatever the process's: leading blanks,
// a sign, then the longest number; false when no number starts there.
bool ScanFloat(const char* text, float& value)
{
    const char* p = text;
    SkipSpaces(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars accepts a minus sign of its own, so without this test "+-5" would read as a
    // number.
    if (*p == '+' || *p == '-')
        return false;
    double parsed = 0.0;
    // from_chars ignores the locale, but takes neither leading blanks nor a plus sign, which is
    // why both are consumed above. It also accepts "inf" and "nan"; RoundExposureText filters
    // those out.
    const auto result = std::from_chars(p, p + std::strlen(p), parsed);
    if (result.ec == std::errc::invalid_argument)
        return false;
    // from_chars leaves `parsed` untouched here, so an enormous number would otherwise read as 0.
    // As infinity it makes RoundExposureText leave the text alone.
    if (result.ec == std::errc::result_out_of_range)
        parsed = HUGE_VAL;
    value = static_cast<float>(negative ? -parsed : parsed);
    return true;
}

// One decimal integer as scanf "%d" reads it, saturated to 32 bits.
bool ScanInt(const char*& p, long& value)
{
    // `p` is the caller's pointer and ends up behind the last digit, which lets ScanRange go on
    // from there.
    SkipSpaces(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    long long magnitude = 0;
    // Once past the limit the value stops growing, so it cannot overflow 64 bits, yet the
    // remaining digits are still consumed. 4294967296 thus gives 2147483647, and the sign is
    // applied after the cap.
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude > 0x7FFFFFFFLL ? magnitude : magnitude * 10 + (*p - '0');
    if (magnitude > 0x7FFFFFFFLL)
        magnitude = 0x7FFFFFFFLL;
    value = static_cast<long>(negative ? -magnitude : magnitude);
    return true;
}

// "%d to %d", as scanf matches it (blanks in the pattern match any run of blanks).
bool ScanRange(const char* text, long& low, long& high)
{
    // "24 to 70" and "24to70" both give 24 and 70; "24-70" fails at the dash. `low` may already be
    // set when the answer is false, so use the results only on true. Whatever follows the second
    // number is ignored.
    const char* p = text;
    if (!ScanInt(p, low))
        return false;
    SkipSpaces(p);
    if (p[0] != 't' || p[1] != 'o')
        return false;
    p += 2;
    return ScanInt(p, high);
}

// The exposure text moved to the nearest sixth of a stop; unchanged when it is no number.
void RoundExposureText(FWideString& text)
{
    // A blank text holds no number, so an absent exposure value stays blank.
    float value = 0.0f;
    if (!ScanFloat(text.GetNarrow(), value) || !std::isfinite(value))
        return;
    // Zero gets a plain "0" without a sign, the very text GetInfoLine compares with to leave the
    // compensation out.
    if (value == 0.0f) {
        text = "0";
        return;
    }
    // Kept in doubles: the integer part of an absurd value would not fit an int.
    const double n = std::trunc((double(value) + 10.0) * 6.0 + 0.5);
    // The offset of 10 stops keeps the usual negative values above zero, where adding 0.5 and
    // truncating rounds to the nearest. For "-0.7": 9.3 * 6 + 0.5 = 56.3, cut to 56, and 56 / 6 -
    // 10 = -0.67, written "-0.7". For "0.33": 62.48 becomes 62, written "+0.3".
    text.Format("%+0.1f", n * 0.16666667 - 10.0);
}

// Only the first character counts, and only in upper case; a blank or unknown text gives 0.
int ResolutionCode(const FWideString& text)
{
    if (text.IsEmpty())
        return 0;
    switch (text.GetBuffer()[0]) {
    case u'L':
        return 3;
    case u'M':
        return 2;
    case u'H':
        return 1;
    default:
        return 0;
    }
}

// Compares the whole text, unlike ResolutionCode; blank or anything unknown gives 0.
int AEModeCode(const FWideString& text)
{
    if (text == "8")
        return 3;
    if (text == "C")
        return 1;
    if (text == "A")
        return 2;
    return 0;
}

// Keeps the maker from showing twice: maker "Foo" with model "Foo X1" gives "Foo X1", and so does
// maker "Foo" with model "X1". With a blank maker the model stands alone.
FWideString CameraName(const FWideString& maker, const FWideString& model)
{
    if (IsBlank(maker) && IsBlank(model))
        return kBlank;
    if (StartsWith(model, maker))
        return model;
    if (!IsBlank(maker)) {
        FWideString name(maker);
        name += " ";
        name += model;
        return name;
    }
    return model;
}

void TimeTexts(int seconds, FWideString& time, FWideString& date)
{
    FormatTimeString(time, static_cast<uint32_t>(seconds));
    FormatDateString(date, static_cast<uint32_t>(seconds));
}

// With a one-blank separator the blanks inside a piece would read as separators.
FWideString Stripped(const FWideString& piece, const FWideString& separator)
{
    if (!(separator == " "))
        return piece;
    // "50 mm" becomes "50mm", so that a line split at blanks keeps it as one piece.
    FWideString out;
    for (int i = 0; i < piece.GetLength(); ++i)
        if (piece.GetBuffer()[i] != u' ')
            out.Append(piece.GetBuffer()[i]);
    return out;
}

// Silent for every state but kError, so callers can pass whatever state the request ended in.
void TraceFailure(const char* caller, const FIPManagerRequest* request, int state)
{
    if (request == nullptr || state != kError)
        return;
    DebugTrace("FImageFileListEntry::%s: IPManager returned %d (%s)\n", caller,
               request->m_Async.GetErrorCode(), request->m_Async.m_usErrorText.GetNarrow());
}

} // namespace

FImageFileListEntry::FImageFileListEntry() = default;

// The fields are listed by hand: a new one must be added here, or copies start with its default.
// m_usSortKey and m_bChangeUnwritten are not listed, so a copy needs GetSortKey before it can be
// sorted.
FImageFileListEntry::FImageFileListEntry(const FImageFileListEntry& other)
    : m_usURL(other.m_usURL), m_usFileName(other.m_usFileName), m_usExtension(other.m_usExtension),
      m_bCamera(other.m_bCamera), m_bPropsLoaded(other.m_bPropsLoaded),
      m_nVisibleIndex(other.m_nVisibleIndex), m_nVisibleCount(other.m_nVisibleCount),
      m_nCaptureTime(other.m_nCaptureTime), m_usDigitizedTime(other.m_usDigitizedTime),
      m_usDigitizedDate(other.m_usDigitizedDate), m_usExifTime(other.m_usExifTime),
      m_usExifDate(other.m_usExifDate), m_usQuality(other.m_usQuality), m_usSoftware(other.m_usSoftware),
      m_usMakerNoteSoftware(other.m_usMakerNoteSoftware), m_usBracket(other.m_usBracket),
      m_usTime(other.m_usTime), m_usTimeOfDay(other.m_usTimeOfDay), m_usDate(other.m_usDate),
      m_usAperture(other.m_usAperture), m_usShutter(other.m_usShutter), m_usIso(other.m_usIso),
      m_usResolution(other.m_usResolution), m_nColorSpace(other.m_nColorSpace),
      m_nResolutionCode(other.m_nResolutionCode), m_nRotation(other.m_nRotation),
      m_usExposureComp(other.m_usExposureComp), m_usProgramMode(other.m_usProgramMode),
      m_usAEMode(other.m_usAEMode), m_nAEModeCode(other.m_nAEModeCode), m_usAFMode(other.m_usAFMode),
      m_usFocalLength(other.m_usFocalLength), m_usWhiteBalance(other.m_usWhiteBalance),
      m_usOrigWhiteBalance(other.m_usOrigWhiteBalance), m_usFirmware(other.m_usFirmware),
      m_usDriveMode(other.m_usDriveMode), m_usFlash(other.m_usFlash),
      m_usCameraSerial(other.m_usCameraSerial), m_Settings(other.m_Settings),
      m_usSettingMode(other.m_usSettingMode), m_usCameraName(other.m_usCameraName),
      m_usUniqueID(other.m_usUniqueID), m_bMarked(other.m_bMarked), m_bLocked(other.m_bLocked),
      m_bTransferred(other.m_bTransferred), m_usUnreadable(other.m_usUnreadable),
      m_bSelected(other.m_bSelected), m_bRaw(other.m_bRaw), m_bTiff(other.m_bTiff), m_bJpeg(other.m_bJpeg),
      m_bVisible(other.m_bVisible), m_nFileSize(other.m_nFileSize), m_nCols(other.m_nCols),
      m_nRows(other.m_nRows), m_nRawCols(other.m_nRawCols), m_nRawRows(other.m_nRawRows),
      m_nThumbReqWidth(other.m_nThumbReqWidth), m_nThumbReqHeight(other.m_nThumbReqHeight),
      m_pThumbnail(other.m_pThumbnail), m_nThumbCols(other.m_nThumbCols), m_nThumbRows(other.m_nThumbRows)
{
    // The image is shared, not duplicated. Each entry's destructor releases one reference, so the
    // copy must add its own.
    if (m_pThumbnail != nullptr)
        m_pThumbnail->AddRef();
}

FImageFileListEntry::~FImageFileListEntry()
{
    ReleaseThumbnail();
}

// True means that the URL yielded no file name, not that the call succeeded.
bool FImageFileListEntry::SetURL(const FWideString& url)
{
    m_usURL = url;
    return priSetFileKind();
}

bool FImageFileListEntry::priSetFileKind()
{
    m_usFileName.Clear();
    m_usExtension.Clear();
    if (m_usURL.IsEmpty())
        return true;
    // The second pointer names the last character taken, not the one behind it, so + 6 covers the
    // seven characters of "camera:". The length test must come first, since a shorter URL has no
    // seventh character.
    m_bCamera =
        m_usURL.GetLength() >= 7 &&
        EqualsNoCase(FWideString(m_usURL.GetBuffer(), m_usURL.GetBuffer() + 6), FWideString("camera:"));
    std::vector<FWideString> parts;
    SplitURL(m_usURL, parts);
    // "scheme://" alone names no file.
    const bool hasScheme = m_usURL.Find(FWideString("://")) != nullptr;
    // The name is unescaped for display and sorting, while m_usURL keeps its escapes for opening
    // the file.
    if (!parts.empty() && (!hasScheme || parts.size() >= 2))
        UnescapeURLChars(parts.back(), m_usFileName);
    // A name without a dot has no extension (never "the name less its first character").
    const char16_t* name = m_usFileName.GetBuffer();
    // Searching from the end makes the last dot count: "a.b.tif" has the extension "tif".
    for (int i = m_usFileName.GetLength() - 1; i >= 0; --i) {
        if (name[i] == u'.') {
            m_usExtension = FWideString(name + i + 1, name + m_usFileName.GetLength() - 1);
            break;
        }
    }
    // The raw flag set from the name is provisional: BuildDisplayProps replaces it with the
    // engine's answer.
    if (m_usExtension.CompareNoCase("tif") == 0 || m_usExtension.CompareNoCase("tiff") == 0)
        m_bTiff = true;
    else if (m_usExtension.CompareNoCase("jpg") == 0 || m_usExtension.CompareNoCase("jpeg") == 0)
        m_bJpeg = true;
    else if (m_usExtension.CompareNoCase("q7f") == 0)
        m_bRaw = true;
    return m_usFileName.IsEmpty();
}

// False means that there was no engine or URL, or that the file could not be opened. A request
// that fails at the engine still gives true, with blank texts.
bool FImageFileListEntry::GetProps(FIPEngineService* engine)
{
    if (!BeginProps(engine))
        return false;
    FIPManagerRequest request;
    MakePropsRequest(request);
    RunEngineRequest(engine, request);
    EndProps(request);
    return true;
}

// The engine is merely checked for null here; nothing is sent to it yet.
bool FImageFileListEntry::BeginProps(FIPEngineService* engine)
{
    if (engine == nullptr || m_usURL.IsEmpty())
        return false;
    return TakeFileFacts(ReadFileFacts(m_usURL));
}

// Works from the URL alone and touches no field of an entry; TakeFileFacts applies the result. A
// file that cannot be opened gives facts with `opened` false, while an error in reading its
// details is thrown on to the caller.
FImageFileFacts FImageFileListEntry::ReadFileFacts(const FWideString& url)
{
    FImageFileFacts facts;
    FIFile* file = OpenFileURL(url, kFileRead);
    if (file == nullptr)
        return facts;
    try {
        FFileInfo info;
        file->GetInfo(info);
        facts.readOnly = (info.m_iFlags & kFileAttrReadOnly) != 0;
        // The same bit that SetLockOf writes back for a transferred file.
        facts.transferredFlag = (info.m_iFlags & 2) != 0;
        // Clearing the top bit keeps the unsigned size from turning negative in the signed field.
        facts.size = static_cast<int64_t>(file->GetSize() & 0x7FFFFFFFFFFFFFFFULL);
    } catch (...) {
        // The file must be released on this path too, before the exception goes on.
        file->Release();
        throw;
    }
    file->Release();
    facts.opened = true;
    return facts;
}

// Facts of a file that could not be opened leave the entry as it was.
bool FImageFileListEntry::TakeFileFacts(const FImageFileFacts& facts)
{
    if (!facts.opened)
        return false;
    // Must precede the tests below, which rely on the kind and camera flags drawn from the URL.
    priSetFileKind();
    m_bLocked = facts.readOnly;
    m_nFileSize = facts.size;
    // The file's own flag counts only on a camera. A .jpg is not transferred wherever it lies, and
    // a .q7f in an ordinary folder is.
    if (m_bTiff || m_bJpeg)
        m_bTransferred = false;
    else if (m_bCamera)
        m_bTransferred = facts.transferredFlag;
    else
        m_bTransferred = true;
    return true;
}

// Sends nothing: the caller runs the request and hands it to EndProps once it has ended.
void FImageFileListEntry::MakePropsRequest(FIPManagerRequest& request) const
{
    request.m_eKind = kReqProperties;
    request.m_usFileName = m_usURL;
}

void FImageFileListEntry::EndProps(const FIPManagerRequest& request)
{
    const int state = request.m_Async.GetState();
    TraceFailure("GetProps", &request, state);
    if (state == kCompleted && request.m_pImageProps != nullptr) {
        BuildDisplayProps(request.m_pImageProps);
    } else {
        // A failed, cancelled or lost request still gives an entry, with blank texts.
        FPropList none(nullptr, "ImageProps");
        // An empty list sends every field through its "absent" branch, so nothing of an earlier
        // read survives.
        BuildDisplayProps(&none);
    }
    // Set after a failure too: it says that the properties were asked for, not that they were
    // found.
    m_bPropsLoaded = true;
}

bool FImageFileListEntry::BuildDisplayProps(const FPropList* list)
{
    if (list == nullptr)
        return false;
    const FPropList& props = *list;
    bool found = false;
    m_bMarked = props.GetBool(FWideString("MARKBITS"), false);
    // Overrides the kind guessed from the extension; a list without this property makes the entry
    // not raw.
    m_bRaw = props.GetBool(FWideString("PROCESSABLE"), false);
    m_nRotation = props.GetInt(FWideString("ROTATION"), 0);
    m_nCols = props.GetInt(FWideString("COLS"), 0);
    m_nRows = props.GetInt(FWideString("ROWS"), 0);
    m_nRawCols = props.GetInt(FWideString("Q7FCOLS"), 0);
    m_nRawRows = props.GetInt(FWideString("Q7FROWS"), 0);

    // `found` tells a stored time of 0, which is a real date, from an absent one.
    const int time = props.GetInt(FWideString("TIME"), 0, &found);
    if (found) {
        m_nCaptureTime = time;
        TimeTexts(time, m_usTime, m_usDate);
        // Seconds of the day, kept positive for times before 1970.
        int s = time % 86400;
        // The remainder keeps the sign of the time: -3600 stays -3600, and adding a day makes it
        // 82800, shown as "23:00".
        if (s < 0)
            s += 86400;
        m_usTimeOfDay.Format("%02d:%02d", s / 3600, (s / 60) % 60);
    } else {
        m_nCaptureTime = 0;
        m_usTime = kBlank;
        m_usTimeOfDay = kBlank;
        m_usDate = kBlank;
    }

    m_usAperture = Text(props, "AP_DESC");
    m_usShutter = Text(props, "SH_DESC");
    m_usIso = Text(props, "ISO");
    m_usResolution = Text(props, "RESOLUTION");
    m_nResolutionCode = ResolutionCode(m_usResolution);
    m_usCameraName = CameraName(Text(props, "CAMMANUF"), Text(props, "CAMMODEL"));
    m_usUniqueID = Text(props, propkey::kUniqueID);
    m_usExposureComp = Text(props, "EXPNET");
    RoundExposureText(m_usExposureComp);
    m_usProgramMode = Text(props, "PMODE");
    m_usBracket = Text(props, "BRACKET");
    m_usAEMode = Text(props, "AEMODE");
    m_nAEModeCode = AEModeCode(m_usAEMode);
    m_usAFMode = Text(props, "AFMODE");

    m_usFocalLength = Text(props, "FLENGTH", &found);
    // An absent focal length stays a lone blank; adding the unit would make it look like a value.
    if (found && !IsBlank(m_usFocalLength)) {
        bool rangeFound = false;
        const FWideString range = Text(props, "LENSFRANGE", &rangeFound);
        // "50" with the range "24 to 70" becomes "50 mm (24-70)". A range equal to the focal
        // length adds nothing, so the result is "50 mm". A range that ScanRange cannot read is
        // shown as it stands.
        if (rangeFound && !(range == m_usFocalLength)) {
            FWideString shown(range);
            long low = 0;
            long high = 0;
            if (ScanRange(range.GetNarrow(), low, high))
                shown.Format("%ld-%ld", low, high);
            m_usFocalLength += " mm (";
            m_usFocalLength += shown;
            m_usFocalLength += ")";
        } else {
            m_usFocalLength += " mm";
        }
    }

    m_usWhiteBalance = Text(props, "WB_DESC");
    m_usOrigWhiteBalance = Text(props, "WB_DESC_ORIG");
    m_usFirmware = Text(props, "FIRMVERS");
    m_usDriveMode = Text(props, "DRIVE");
    m_usFlash = Text(props, "FLASH");
    m_usCameraSerial = Text(props, "CAMSERIAL");
    // An empty serial number is treated as absent, so a test for blank covers both cases.
    if (m_usCameraSerial.IsEmpty())
        m_usCameraSerial = kBlank;

    // Depends on m_bRaw, so it must stay behind the line that reads PROCESSABLE.
    GetStoredSettingProps(props, m_Settings, m_bRaw ? 0.0 : kNoAdjustment, m_bRaw ? 1.0 : kNoAdjustment);

    m_usSettingMode = SettingModeShownText(Text(props, propkey::kSettingMode));
    // Absent is -1 here, not 0 as for the other numbers, so that a stored 0 can be told apart.
    m_nColorSpace = props.GetInt(FWideString(propkey::kColorSpace), -1);
    m_usSoftware = Text(props, propkey::kSoftware);
    m_usMakerNoteSoftware = Text(props, propkey::kMakerNoteSoftware);
    m_usQuality = Text(props, propkey::kQuality);

    const int digitized = props.GetInt(FWideString("EXIF_DATETIME_DIGITIZED"), 0, &found);
    if (found) {
        TimeTexts(digitized, m_usDigitizedTime, m_usDigitizedDate);
    } else {
        m_usDigitizedTime = kBlank;
        m_usDigitizedDate = kBlank;
    }
    const int exif = props.GetInt(FWideString("EXIF_DATETIME"), 0, &found);
    if (found) {
        TimeTexts(exif, m_usExifTime, m_usExifDate);
    } else {
        m_usExifTime = kBlank;
        m_usExifDate = kBlank;
    }
    return true;
}

// Fills the request without running it. The crop spans the whole output size.
void SetPreviewRequest(FIPManagerRequest& request, const FWideString& url, int width, int height)
{
    request.m_eKind = kReqPreview;
    request.m_usFileName = url;
    request.m_iOutCols = width;
    request.m_iOutRows = height;
    request.m_rCrop.Set(0, 0, width, height);
    request.m_eOutputFormat = kDisplay;
    request.m_iColorSpace = 2;
}

// Returns false, keeping the thumbnail already held, when there is no image or it has no pixels to
// show.
bool TakeThumbnail(FImageFileListEntry& entry, FIPMImage* image)
{
    FPixmap* pixmap = image != nullptr ? image->GetPixmap() : nullptr;
    if (pixmap == nullptr)
        return false;
    // The new reference is taken before the old one is given back: if both are the same image,
    // releasing first could free it.
    image->AddRef();
    entry.ReleaseThumbnail();
    entry.m_pThumbnail = image;
    entry.m_nThumbCols = pixmap->GetCols();
    entry.m_nThumbRows = pixmap->GetRows();
    return true;
}

bool FImageFileListEntry::GetIFLEThumbnail(FIPEngineService* engine, int width, int height)
{
    if (engine == nullptr || m_usURL.IsEmpty())
        return false;
    // Stored before the checks, because RotateImage asks for the same size again. A call with a
    // size below 1 therefore also makes RotateImage refuse until a valid size is asked.
    m_nThumbReqWidth = width;
    m_nThumbReqHeight = height;
    if (width < 1 || height < 1)
        return false;
    auto request = std::make_unique<FIPManagerRequest>();
    SetPreviewRequest(*request, m_usURL, width, height);
    const int state = RunEngineRequest(engine, *request);
    TraceFailure("GetIFLEThumbnail", request.get(), state);
    if (state != kCompleted || !request)
        return false;
    // TakeThumbnail takes its own reference, so the entry keeps the image after the request is
    // freed on return.
    return TakeThumbnail(*this, request->m_pOutputImage);
}

// The thumbnail is skipped when the file cannot be opened, but still tried when only the property
// request failed.
bool FImageFileListEntry::LoadPropsAndThumbnail(FIPEngineService* engine, int width, int height)
{
    return GetProps(engine) && GetIFLEThumbnail(engine, width, height);
}

bool FImageFileListEntry::priModify(FIPEngineService* engine, const char* name, const char* value,
                                    const char* caller)
{
    auto request = std::make_unique<FIPManagerRequest>();
    request->m_eKind = kReqModify;
    request->m_usFileName = m_usURL;
    request->m_pImageProps->AddProp(name, value);
    const int state = RunEngineRequest(engine, *request);
    TraceFailure(caller, request.get(), state);
    // Callers clear this flag first, so it tells a write that was tried and failed from a call
    // refused before reaching the engine.
    m_bChangeUnwritten = state != kCompleted;
    return state == kCompleted;
}

bool FImageFileListEntry::MarkImage(FIPEngineService* engine, bool mark)
{
    m_bChangeUnwritten = false;
    if (engine == nullptr || m_usURL.IsEmpty())
        return false;
    // The lock is the file's read-only attribute, so it is lifted for the write and put back
    // afterwards.
    const bool wasLocked = m_bLocked;
    if (wasLocked)
        SetLock(false);
    const bool done = priModify(engine, "MARKBITS", mark ? "1" : "0", "MarkImage");
    if (done)
        m_bMarked = mark;
    // Runs whether or not the write succeeded, so that a failed mark still puts the lock back.
    SetLock(wasLocked);
    return done;
}

// Needs an earlier GetIFLEThumbnail with a valid size, since the turned thumbnail is fetched at
// that size.
bool FImageFileListEntry::RotateImage(FIPEngineService* engine, bool clockwise)
{
    m_bChangeUnwritten = false;
    if (engine == nullptr || m_usURL.IsEmpty() || m_nThumbReqWidth < 1 || m_nThumbReqHeight < 1)
        return false;
    // GetProps below works this flag out anew from the file, so the value is kept here and
    // restored afterwards.
    const bool wasTransferred = m_bTransferred;
    // Only a raw file is written; a picture's turn is kept apart from it.
    const bool wasLocked = m_bLocked && m_bRaw;
    if (wasLocked)
        SetLock(false);
    bool done = priModify(engine, "ROTATION", clockwise ? "+90" : "-90", "RotateImage");
    if (done) {
        // 3000 by 2000 becomes 2000 by 3000. GetProps then overwrites both sides, so the swap is
        // what remains when the file cannot be opened again.
        std::swap(m_nCols, m_nRows);
        // A failure from here on returns false although the turn is written; m_bChangeUnwritten
        // stays false and tells the two apart.
        if (!GetProps(engine))
            done = false;
        if (!GetIFLEThumbnail(engine, m_nThumbReqWidth, m_nThumbReqHeight))
            done = false;
    }
    // Must come before SetLock, which writes this flag to the file along with the lock.
    m_bTransferred = wasTransferred;
    if (m_bRaw)
        SetLock(wasLocked);
    return done;
}

bool FImageFileListEntry::SetLock(bool lock)
{
    const bool applied = SetLockOf(m_usURL, m_bTransferred, lock);
    // The entry follows the file: if the attributes could not be set, it keeps its old lock state.
    if (applied)
        m_bLocked = lock;
    return applied;
}

// Takes everything as arguments and uses no entry, so the lock can be written without one at hand.
bool FImageFileListEntry::SetLockOf(const FWideString& url, bool transferred, bool lock)
{
    if (url.IsEmpty())
        return false;
    FIFile* file = OpenFileURL(url, kFileRead);
    if (file == nullptr)
        return false;
    FFileInfo info;
    // Both flags are written together, so the transferred state has to go along or changing the
    // lock would drop it.
    info.m_iFlags = (lock ? kFileAttrReadOnly : 0) | (transferred ? 2 : 0);
    bool applied = true;
    try {
        file->SetAttributes(info);
    } catch (const FException& e) {
        DebugTrace("FImageFileListEntry::SetLock: caught FException %s (%s)\n", e.GetDescription(),
                   e.GetMessage());
        applied = false;
    }
    file->Release();
    return applied;
}

// Refuses a locked image. On success the file is in the trash, but the entry still exists and is
// the caller's to remove.
bool FImageFileListEntry::DeleteImage()
{
    if (m_usURL.IsEmpty() || m_bLocked)
        return false;
    try {
        MoveToTrashURL(m_usURL);
    } catch (const FException& e) {
        DebugTrace("FImageFileListEntry::DeleteImage: caught FException %s (%s)\n", e.GetDescription(),
                   e.GetMessage());
        return false;
    }
    return true;
}

// Harmless to call twice, as the pointer is cleared. The requested size stays, so the same
// thumbnail can be asked for again.
void FImageFileListEntry::ReleaseThumbnail()
{
    if (m_pThumbnail == nullptr)
        return;
    m_pThumbnail->Release();
    m_pThumbnail = nullptr;
}

void FImageFileListEntry::GetInfoLine(FWideString& out, const FWideString& aperturePrefix,
                                      const FWideString& shutterSuffix, const FWideString& bulbText,
                                      const FWideString& separator) const
{
    out.Clear();
    // Each piece brings its own separator behind it and a blank one is skipped with it, so no
    // doubled separators arise; the byte size comes last and has none.
    auto piece = [&](const FWideString& text) {
        out += text;
        out += separator;
    };
    // Only the measured values take the language's decimal mark: the name, the date and the
    // time are written as they are.
    auto number = [&](FWideString text) {
        UseLocalDecimalMark(text);
        piece(text);
    };
    piece(m_usFileName);
    if (!IsBlank(m_usDate))
        piece(m_usDate);
    if (!IsBlank(m_usTime))
        piece(Stripped(m_usTime, separator));
    if (!IsBlank(m_usAperture)) {
        FWideString text(aperturePrefix);
        text += m_usAperture;
        number(text);
    }
    // "BULB" anywhere in the text replaces the whole of it, and the suffix is left off because no
    // time was measured.
    if (m_usShutter.Find(FWideString("BULB")) != nullptr) {
        piece(bulbText);
    } else if (!IsBlank(m_usShutter)) {
        FWideString text(m_usShutter);
        text += shutterSuffix;
        number(text);
    }
    if (!IsBlank(m_usIso)) {
        FWideString text("ISO");
        // "ISO 200" in general, but "ISO200" when a blank is the separator.
        if (!(separator == " "))
            text += " ";
        text += m_usIso;
        piece(text);
    }
    if (!IsBlank(m_usProgramMode)) {
        FWideString text(m_usProgramMode);
        // The compensation appears only together with a program mode, as in "P(+0.3)"; "0" is what
        // RoundExposureText writes for none.
        if (!IsBlank(m_usExposureComp) && !(m_usExposureComp == "0")) {
            text += "(";
            text += m_usExposureComp;
            text += ")";
        }
        number(text);
    }
    if (!IsBlank(m_usFocalLength))
        number(Stripped(m_usFocalLength, separator));
    if (!IsBlank(m_usResolution))
        piece(m_usResolution);
    out += Stripped(LocalByteSize(m_nFileSize), separator);
}

// Makes a text whose plain order is the wanted order: the value of the method first, then the file
// name to order equal values. Method 1 is the name alone.
void FImageFileListEntry::GetSortKey(int method)
{
    FWideString key;
    switch (method) {
    case 1:
        break;
    case 2:
        // Leading zeros make text order agree with number order: 999 sorts before 1000, where
        // unpadded it would come after.
        key.Format("%.12d", m_nCaptureTime);
        break;
    case 3:
        key.Format("%.12lld", static_cast<long long>(m_nFileSize));
        break;
    case 4:
        if (m_bRaw) {
            // Gives all raw files one common prefix, which groups them ahead of extensions such as
            // "JPG" and "TIF".
            key = "AAAA";
        } else {
            for (int i = 0; i < m_usExtension.GetLength(); ++i) {
                char16_t unit = m_usExtension.GetBuffer()[i];
                // Upper case puts "jpg" and "JPG" in one group; letters outside a to z stay as
                // they are.
                if (unit >= u'a' && unit <= u'z')
                    unit = char16_t(unit - u'a' + u'A');
                key.Append(unit);
            }
        }
        break;
    // Pixel count first, then rows to separate equal counts: 3000 by 2000 gives "000006000000"
    // followed by "000000002000".
    case 5:
        // The product in 64 bits: two large sides must not wrap to a negative count.
        key.Format("%.12lld%.12d", static_cast<long long>(m_nRows) * m_nCols, m_nRows);
        break;
    default:
        // An unknown method leaves an empty key, without even the file name.
        m_usSortKey.Clear();
        return;
    }
    key += m_usFileName;
    m_usSortKey = key;
}
