/*
 * Works out the parameters that the stage 2 steps run on, from camera data, capture properties,
 * the request and, for a few items, the image itself. Everything gathers in one FStage2Params that
 * Run passes along, and later functions read what earlier ones left there: names and flags pick
 * the matrix, the matrix takes up the dark gains, a missing neutral is solved from that matrix,
 * and Normalise folds the neutral into gains. ImageItems is the one place that writes to pixels,
 * and it keeps its results in the request's carry record so that a continued request does not
 * repeat them.
 */
#include "FIPEStage2Setup.h"

#include <algorithm>
#include <cmath>

#include "EAutoWB.h"
#include "EAutoWBChromaWt.h"
#include "EstimateFlare.h"
#include "FCamdata.h"
#include "FCamdataAccessors.h"
#include "FDebugTrace.h"
#include "FIPERequest.h"
#include "FPixelProc2.h"
#include "FPropList.h"
#include "FStopwatch.h"

namespace Stage2Setup
{

namespace
{

// Maps NaN and both infinities to 0, which the callers here treat as a missing value, so one test
// against 0 covers absent and unusable data alike.
double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

bool AnyNonZero(const int32_t v[3])
{
    return v[0] != 0 || v[1] != 0 || v[2] != 0;
}

FWideString PropString(const FPropList* props, const char* name)
{
    return props != nullptr ? props->GetString(name, FWideString()) : FWideString();
}

// A missing property list, a missing property and a non-finite number all come back as 0, so
// callers cannot tell these from a stored 0.
double PropFloat(const FPropList* props, const char* name)
{
    return props != nullptr ? Finite(props->GetFloat(name, 0.0)) : 0.0;
}

// Multiplied on the right of a camera matrix this scales its columns, that is the camera channels
// going in; on the left it scales the rows, the components coming out.
FColorMatrix Diagonal(double a, double b, double c)
{
    FColorMatrix d;
    d.Set(a, 0, 0, 0, b, 0, 0, 0, c);
    return d;
}

FDoubleRGB Scaled(const FDoubleRGB& v, double s)
{
    return {v.r * s, v.g * s, v.b * s};
}

} // namespace

double CamFloat(const char* name, const FCamdata& camdata)
{
    return Finite(GetCamdataFloat(name, camdata));
}

// One bad component rejects the whole triple, so the result never mixes calibrated channels with
// fallback ones.
FDoubleRGB CamFloatRGB(const char* name, const FCamdata& camdata, const FDoubleRGB& fallback)
{
    FDoubleRGB v;
    GetCamdataFloatRGBOr(v, name, camdata, fallback);
    if (!std::isfinite(v.r) || !std::isfinite(v.g) || !std::isfinite(v.b))
        return fallback;
    return v;
}

// A single non-finite element discards the whole matrix and yields a default-constructed one.
// SelectMatrix takes a zero first element as the sign that a matrix is absent.
FColorMatrix CamMatrix(const char* name, const FCamdata& camdata)
{
    FColorMatrix m;
    GetCamdataColorMatrix(m, name, camdata);
    for (auto& row : m.m)
        for (double v : row)
            if (!std::isfinite(v))
                return FColorMatrix();
    return m;
}

// Solves U x n = white for n, the camera-space colour that U maps onto the given white. The result
// is not scaled, so callers that need a largest component of 1 must divide by it themselves.
FDoubleRGB NeutralFor(const FColorMatrix& U, const FDoubleRGB& white)
{
    FColorMatrix inverse;
    if (!FColorMatrix::Inverse(inverse, U))
        return {1.0, 1.0, 1.0};
    return inverse.Apply(white);
}

// Counts the pixels of a quarter-size image, both sides rounded up, and converts them into
// full-width rows plus two spare ones. For 100 x 50 that is 25 x 13 = 325 pixels, 4 rows of 100,
// so 6. The 64-bit product keeps large images from overflowing, and an empty image still gets the
// two rows.
int64_t ScratchRowsNeeded(int cols, int rows)
{
    if (cols <= 0 || rows <= 0)
        return 2;
    const int64_t quarter = ((static_cast<int64_t>(rows) + 3) / 4) * ((static_cast<int64_t>(cols) + 3) / 4);
    return (quarter + cols - 1) / cols + 2;
}

// Needs a non-null camera data pointer; the capture properties may be null, and then read as empty
// strings and zeros. It must run first, since the model flags, the white balance name and the ISO
// ratio set here steer the later functions.
void ReadSensor(const FIPERequestStage2& request, FStage2Params& p)
{
    const FCamdata& cam = *request.m_pCambData;
    const FPropList* props = request.m_pCaptureProps;

    const FWideString maker = PropString(props, "CAMMANUF");
    DebugTrace("CAMMANUF: %s\n", maker.GetNarrow());
    p.m_bMaker = maker == "TALVO" || maker == "TALVO.CO";

    bool found = false;
    const uint16_t rowOffset = GetCamdataUShort("UseColorAverageRowOffset", cam, &found);
    // A stored entry wins over the maker's default, even when it is 0. Without one, the two modes
    // get opposite defaults: row offset for other makers, slope for this maker.
    p.m_bRowOffsetMode = found ? rowOffset != 0 : !p.m_bMaker;
    const uint16_t slope = GetCamdataUShort("UseSlopeInDrift", cam, &found);
    p.m_bSlopeMode = found ? slope != 0 : p.m_bMaker;

    double captureISO = CamFloat("CaptureISO", cam);
    if (captureISO == 0.0)
        captureISO = Finite(request.m_dISO);
    // A ratio from a zero or negative ISO would divide the gains by zero later.
    if (captureISO <= 0.0)
        captureISO = 100.0;
    double sensorISO = CamFloat("SensorISO", cam);
    if (sensorISO <= 0.0)
        sensorISO = 100.0;
    p.m_dCaptureISO = captureISO;
    p.m_dIsoRatio = captureISO / sensorISO;

    p.m_uBulbFrames = GetCamdataUInt("BulbFrameCount", cam);
    p.m_bBulb = p.m_uBulbFrames > 1;
    // From a ratio of 2 upwards a factor of 2 is split off as integer gain and the rest stays in
    // the reduced ratio: 8 becomes 2 and 4. Bulb exposures keep a gain of 1, so their reduced
    // ratio equals the full one.
    p.m_iIsoGain = p.m_dIsoRatio >= 2.0 && !p.m_bBulb ? 2 : 1;
    p.m_dReducedRatio = p.m_dIsoRatio / p.m_iIsoGain;
    const double n = static_cast<double>(p.m_uBulbFrames);

    // The request's levels count only when both triples hold something non-zero. Saturation is
    // then measured from the dark shield level; otherwise the calibrated level is taken as it
    // stands.
    if (AnyNonZero(request.m_aiDarkShieldLevel) && AnyNonZero(request.m_aiSaturationLevel)) {
        p.m_Saturation = {request.m_aiSaturationLevel[0] - request.m_aiDarkShieldLevel[0],
                          request.m_aiSaturationLevel[1] - request.m_aiDarkShieldLevel[1],
                          request.m_aiSaturationLevel[2] - request.m_aiDarkShieldLevel[2]};
    } else {
        GetCamdataShortRGB(p.m_Saturation, "SaturationLevel", cam);
    }
    if (p.m_bBulb) {
        // The factor grows with the frame count and stops at 1.2: 2 frames give 0.4, 5 give 0.8,
        // and 10 or more give 1.2. The bulb test guarantees n of at least 2, so the root is never
        // taken of a negative number.
        const double k = std::min(std::sqrt(n - 1.0) * 0.4, 1.2);
        p.m_Saturation = {static_cast<int32_t>(k * p.m_Saturation.r),
                          static_cast<int32_t>(k * p.m_Saturation.g),
                          static_cast<int32_t>(k * p.m_Saturation.b)};
    }

    p.m_dNoiseScale = 1.0;
    if (p.m_bBulb) {
        // Three frames give sqrt(4) + 3/6 = 2.5, and an ISO ratio below 2 raises that to about
        // 3.54. Single exposures keep the scale of 1.
        p.m_dNoiseScale = std::sqrt(n + 1.0) + n / 6.0;
        if (p.m_dIsoRatio < 2.0)
            p.m_dNoiseScale *= std::sqrt(2.0);
    }

    // Three sources are tried in turn, with 0 meaning absent. The first is used as seconds; the
    // other two are in microseconds and are scaled here.
    p.m_dExposureSeconds = PropFloat(props, "SHUTTER");
    if (p.m_dExposureSeconds == 0.0)
        p.m_dExposureSeconds = PropFloat(props, "EXPTIME") * 0.000001;
    if (p.m_dExposureSeconds == 0.0)
        p.m_dExposureSeconds = request.m_iExposureTime * 0.000001;

    const FWideString model = PropString(props, "CAMMODEL");
    p.m_bMV3 = model == "TALVO MV3";
    p.m_bMV60 = model == "TALVO MV60";
    p.m_bMV90 = model == "TALVO MV90";
    p.m_bOlderModel = p.m_bMV3 || p.m_bMV60 || p.m_bMV90;

    GetCamdataRect(p.m_rKeep, "KeepImageArea", cam);
    GetCamdataRect(p.m_rActive, "ActiveImageArea", cam);
    p.m_rActive.OffsetFrom(p.m_rKeep.left, p.m_rKeep.top);

    p.m_uSkipFlags = GetCamdataUInt("SkipStepFlags", cam);
    const uint16_t firOff = GetCamdataUShort("FIR_DisableStep", cam);
    // Either the skip bit or the separate camera entry turns the filter off. Normalise reads this
    // flag to decide where the reduced ISO ratio goes.
    p.m_bFIRDisabled = (p.m_uSkipFlags & kSkipFIR) != 0 || firOff != 0;
    if (p.m_bFIRDisabled)
        DebugTrace("SKIPPING FIR NOISE REDUCTION!\n");

    uint32_t despeckleThreshold = GetCamdataUInt("DespeckleExpTimeThresh", cam);
    if (despeckleThreshold == 0)
        despeckleThreshold = 150000;
    // The default of 150000 microseconds is 0.15 s. Both sides are widened to 64 bits because one
    // is signed and the other unsigned: a plain comparison could turn a negative time into a huge
    // one.
    p.m_bDespecklePerChannel =
        p.m_bBulb || static_cast<int64_t>(request.m_iExposureTime) > static_cast<int64_t>(despeckleThreshold);

    // A white balance named in the request overrides the one recorded at capture. The result is
    // used as a lookup key in SelectMatrix and compared with fixed names in SelectNeutral and
    // ImageItems.
    p.m_usWBName =
        !request.m_usWhiteBalance.IsEmpty() ? request.m_usWhiteBalance : PropString(props, "WB_DESC");
    // Non-finite components become 0. SelectNeutral regards the neutral as given when its green is
    // above 0, so a zero green here means that one has to be found.
    p.m_V = {Finite(request.m_adInputNeutral[0]), Finite(request.m_adInputNeutral[1]),
             Finite(request.m_adInputNeutral[2])};
}

// Tries the CL7 matrix and gains first, then the illuminant list, then the plain camera matrices.
// It relies on the model flags and white balance name from ReadSensor, and leaves in m_U a matrix
// that does not yet contain the dark gains.
void SelectMatrix(const FIPERequestStage2& request, FStage2Params& p)
{
    const FCamdata& cam = *request.m_pCambData;
    const char* wb = p.m_usWBName.GetNarrow();
    FPropList illuminants(nullptr, "WBIlluminants");
    FPropList corrections(nullptr, "CL7_WBColorCorrections");
    FPropList gains(nullptr, "CL7_WBGains");
    cam.GetPropertyList("WhiteBalanceIlluminants", &illuminants);
    cam.GetPropertyList("CL7_WhiteBalanceColorCorrections", &corrections);
    cam.GetPropertyList("CL7_WhiteBalanceGains", &gains);

    // The flag may be stored as unsigned or signed, so both types are probed. If it is absent the
    // CL7 path stays open; if present, any value other than 1 closes it.
    bool tryCL7 = true;
    const uint32_t one = 1;
    if (cam.GetMatrix("CCMatrix_Flag", kCamdataUInt32, 1, &one) != nullptr)
        tryCL7 = GetCamdataUInt("CCMatrix_Flag", cam) == 1;
    else if (cam.GetMatrix("CCMatrix_Flag", kCamdataInt32, 1, &one) != nullptr)
        tryCL7 = GetCamdataInt("CCMatrix_Flag", cam) == 1;

    bool chosen = false;
    if (tryCL7 && corrections.GetPropCount() > 0 && gains.GetPropCount() > 0) {
        const FWideString cc = corrections.GetString(wb, FWideString());
        const FWideString g = gains.GetString(wb, FWideString());
        FColorMatrix U = CamMatrix(cc.GetNarrow(), cam);
        const FDoubleRGB G = CamFloatRGB(g.GetNarrow(), cam, FDoubleRGB(0, 0, 0));
        // The first matrix element and the red gain serve as presence tests, because the readers
        // above return zero for a missing gain triple. If either is zero, the choice falls through
        // to the illuminant branch.
        if (U.m[0][0] != 0.0 && G.r != 0.0) {
            p.m_bCL7 = true;
            if (p.m_bOlderModel) {
                FColorMatrix M;
                M.Set(0.4124, 0.3576, 0.1805, 0.2126, 0.7151, 0.0721, 0.0193, 0.1192, 0.9505);
                U = FColorMatrix::Multiply(M, U);
            }
            // The gains go in on the camera side, so they scale the channels before the matrix
            // mixes them. The neutral is solved from this combined matrix and replaces whatever
            // neutral the request supplied.
            U = FColorMatrix::Multiply(U, Diagonal(G.r, G.g, G.b));
            p.m_U = U;
            p.m_V = NeutralFor(U, p.m_bOlderModel ? kD65 : FDoubleRGB(1.0, 1.0, 1.0));
            chosen = true;
        }
    }
    if (!chosen) {
        if (illuminants.GetPropCount() == 0) {
            // This flag tells SelectNeutral to look for a single calibrated neutral instead of
            // deciding by white balance name.
            p.m_bIlluminantList = false;
            p.m_U = CamMatrix("CamToXYZ", cam);
            if (p.m_U.m[0][0] == 0.0)
                p.m_U = CamMatrix("CamToXYZ_Flash", cam);
        } else {
            const FWideString e = illuminants.GetString(wb, FWideString());
            if (e.IsEmpty()) {
                p.m_U = CamMatrix("CamToXYZ_Flash", cam);
                if (p.m_usWBName == "Monochrome") {
                    // Builds a matrix with three equal rows that weigh green twice. With w scaled
                    // to a largest component of 1, the three outputs of U x w are summed: a sum of
                    // 2.25 gives s = 0.25 and rows of 0.25, 0.5, 0.25. Equal rows make the
                    // determinant 0, so the test further down marks the image monochrome.
                    FDoubleRGB w = NeutralFor(p.m_U, kD65);
                    const double top = std::max({w.r, w.g, w.b});
                    if (top != 0.0 && std::isfinite(top))
                        w = Scaled(w, 1.0 / top);
                    double sum = 0.0;
                    for (int i = 0; i < 3; ++i)
                        sum += p.m_U.m[i][0] * w.r + p.m_U.m[i][1] * w.g + p.m_U.m[i][2] * w.b;
                    const double s = sum / 9.0;
                    p.m_U.Set(s, 2 * s, s, s, 2 * s, s, s, 2 * s, s);
                }
            } else {
                p.m_U = CamMatrix(e.GetNarrow(), cam);
                FPropList wbCorrections(nullptr, "WBCorrections");
                cam.GetPropertyList("WhiteBalanceCorrections", &wbCorrections);
                const FWideString c = wbCorrections.GetString(wb, FWideString());
                // The correction multiplies on the left, so it acts on the output of the
                // illuminant's matrix. An empty list or an unlisted name leaves that matrix
                // unchanged.
                if (wbCorrections.GetPropCount() > 0 && !c.IsEmpty())
                    p.m_U = FColorMatrix::Multiply(CamMatrix(c.GetNarrow(), cam), p.m_U);
            }
        }
    }

    // A determinant near 0 means the matrix collapses colours and has no useful inverse. The flag
    // keeps such a matrix out of the cross-talk step below and makes SelectNeutral use equal
    // channels rather than solve for them.
    p.m_bMonochrome = std::fabs(p.m_U.Determinant()) < 0.0001;

    if (request.m_pCaptureProps != nullptr && !p.m_bMonochrome) {
        const double k = p.m_bMV3 ? 0.06 : (p.m_bMV60 ? 0.02 : 0.0);
        if (k != 0.0) {
            const FDoubleRGB w = NeutralFor(p.m_U, kD65);
            FColorMatrix X;
            // Mixes a little of the first two components into the third; the row still sums to 1,
            // for example 0.06, 0.06 and 0.88.
            X.Set(1, 0, 0, 0, 1, 0, k, k, 1 - 2 * k);
            const FColorMatrix Up = FColorMatrix::Multiply(X, p.m_U);
            const FDoubleRGB v = Up.Apply(w);
            // Rescales the rows so that the colour w, which mapped to kD65 before the mixing, maps
            // to it again. A zero component would be a division by zero, and then the matrix stays
            // without the correction.
            if (v.r != 0.0 && v.g != 0.0 && v.b != 0.0)
                p.m_U = FColorMatrix::Multiply(Diagonal(kD65.r / v.r, kD65.g / v.g, kD65.b / v.b), Up);
        }
    }
}

void DarkGainsAndPost(const FIPERequestStage2& request, FStage2Params& p)
{
    const FCamdata& cam = *request.m_pCambData;
    double* d = p.m_adRawDrift;
    GetCamdataDriftCoefficients(d, "RawDrift", cam);
    for (int i = 0; i < 12; ++i)
        d[i] = Finite(d[i]);
    // Folds half of the second slope into its level, then copies that group over the first, so
    // both ends describe the same position. The order matters, as the copy must carry the adjusted
    // level: slope 4 and level 10 give 12 at both ends, and a mean of 12 below.
    if (GetCamdataUInt("UsePreComputedDrift", cam) == 0 && p.m_bMaker) {
        for (int c = 0; c < 3; ++c)
            d[9 + c] += 0.5 * d[6 + c];
        for (int i = 0; i < 6; ++i)
            d[i] = d[6 + i];
    }

    const double n = static_cast<double>(p.m_uBulbFrames);
    double q[3];
    FIntRGB accum, accumN;
    if (p.m_bBulb) {
        GetCamdataIntRGB(accum, "BulbAccumOffset", cam);
        GetCamdataIntRGB(accumN, "BulbAccumOffsetN", cam);
    }
    const int32_t a[3] = {accum.r, accum.g, accum.b};
    const int32_t an[3] = {accumN.r, accumN.g, accumN.b};
    for (int c = 0; c < 3; ++c) {
        const double mean = 0.5 * (d[3 + c] + d[9 + c]);
        if (p.m_bBulb) {
            // Takes the accumulated offsets, counted from 4095, out of the mean and spreads the
            // rest over the frames. With n = 3, an = 4100, a = 4097 and a mean of 38, t is 5 x 2 -
            // 2 = 8 and the result is 30 / 3 = 10.
            const double t = (an[c] - 4095.0) * (n - 1.0) - (a[c] - 4095.0);
            q[c] = (mean - t) / n;
        } else {
            q[c] = mean;
        }
    }
    // Compares each channel's black with the average of the other two, so a shift common to all
    // three cancels out. Blacks of 6, 3 and 3 give 3, -1.5 and -1.5.
    p.m_BlackDiff = {q[0] - (q[1] + q[2]) / 2, q[1] - (q[0] + q[2]) / 2, q[2] - (q[0] + q[1]) / 2};

    FDoubleRGB F = CamFloatRGB("DarkGainFactor", cam, FDoubleRGB(0, 0, 0));
    if (F.r == 0.0 && F.g == 0.0 && F.b == 0.0)
        F = {1.25, 1.25, 1.25};
    if (!p.m_bBulb) {
        const FDoubleRGB fallback =
            p.m_bMV3 ? FDoubleRGB(0.00000025, 0.00000025, 0.00000025) : FDoubleRGB(0, 0, 0);
        const FDoubleRGB scale = CamFloatRGB("DarkGainScale", cam, fallback);
        const double us = request.m_iExposureTime;
        // Outside bulb mode the factor grows with exposure time. On the MV3 fallback, 1.25 x
        // 1000000 us x 0.00000025 is 0.3125, so a black difference of 32 with no offset gives a
        // gain of about 1.0024. A zero scale makes the gain exactly 1.
        F = {F.r * us * scale.r, F.g * us * scale.g, F.b * us * scale.b};
    }
    const FDoubleRGB O = CamFloatRGB("DarkNormalOffset", cam, FDoubleRGB(0, 0, 0));
    FDoubleRGB g{1.0 + (p.m_BlackDiff.r - O.r) * F.r / 4096.0, 1.0 + (p.m_BlackDiff.g - O.g) * F.g / 4096.0,
                 1.0 + (p.m_BlackDiff.b - O.b) * F.b / 4096.0};
    if (!p.m_bBulb) {
        g.r = std::clamp(g.r, 0.98, 1.01);
        g.g = std::clamp(g.g, 0.98, 1.01);
        g.b = std::clamp(g.b, 0.98, 1.04);
    }
    // Checked after the clamp because std::clamp lets a NaN through. One bad channel resets all
    // three gains.
    if (!std::isfinite(g.r) || !std::isfinite(g.g) || !std::isfinite(g.b))
        g = {1.0, 1.0, 1.0};
    p.m_DarkGain = g;
    p.m_U = FColorMatrix::Multiply(p.m_U, Diagonal(g.r, g.g, g.b));

    GetCamdataPolyMatrix(p.m_Post.m, "PostPolyMatrix", cam);
    for (float& v : p.m_Post.m)
        if (!std::isfinite(v))
            v = 0.0f;
    if (p.m_bBulb) {
        double o = CamFloat("BulbCurvatureOffset", cam);
        FDoubleRGB cf = CamFloatRGB("BulbCurvatureFactor", cam, FDoubleRGB(0, 0, 0));
        if (o == 0.0) {
            cf = {1.0, 1.0, 1.0};
            o = 1.0;
        }
        const double gain[3] = {g.r, g.g, g.b}, factor[3] = {cf.r, cf.g, cf.b};
        // Elements 0, 10 and 20 are the diagonal terms in rows of nine coefficients. Five frames
        // with an offset of 1 and a gain and factor of 1 give 0.25. When the frame count equals
        // the offset, the calibrated term stays, which avoids a division by zero.
        for (int r = 0; r < 3; ++r)
            if (n - o != 0.0)
                p.m_Post.m[r * 9 + r] = static_cast<float>(gain[r] * factor[r] / (n - o));
    }
}

// Keeps a neutral that the request or the CL7 path already supplied, judged by its green.
// Otherwise it looks one up by white balance name, and solves it from m_U when the lookup gives
// none, so the dark gains must already be in the matrix. Other names on this path leave m_bPreset
// true.
void SelectNeutral(const FIPERequestStage2& request, FStage2Params& p)
{
    const FCamdata& cam = *request.m_pCambData;
    const FDoubleRGB unit{1.0, 1.0, 1.0};
    if (p.m_V.g > 0.0) {
        p.m_bPreset = false;
        return;
    }
    if (p.m_bIlluminantList) {
        if (p.m_usWBName == "Auto") {
            p.m_V = CamFloatRGB("AutoRGBNeutral", cam, FDoubleRGB(0, 0, 0));
            p.m_bPreset = false;
        } else if (p.m_usWBName == "Custom") {
            p.m_V = CamFloatRGB("CustomRGBNeutral", cam, FDoubleRGB(0, 0, 0));
            p.m_bPreset = false;
        } else if (p.m_usWBName == "Monochrome") {
            p.m_V = unit;
            p.m_bMonochrome = true;
            p.m_bPreset = false;
        }
        // Written as a negated comparison so that a NaN also counts as missing.
        if (!(p.m_V.g > 0.0))
            p.m_V = p.m_bMonochrome ? unit : NeutralFor(p.m_U, kD65);
        return;
    }
    p.m_V = CamFloatRGB("RGBNeutral", cam, FDoubleRGB(0, 0, 0));
    if (!(p.m_V.r > 0.0) || !(p.m_V.g > 0.0) || !(p.m_V.b > 0.0))
        p.m_V = p.m_bMonochrome ? unit : NeutralFor(p.m_U, kD65);
    p.m_bPreset = false;
}

// Needs the keep area, the flags and the post matrix from the earlier functions, and a stage 1
// image that it may modify in place. Two carry flags guard the work: m_bValid for the scaling and
// drift table, m_bNeutralValid for the automatic neutral.
void ImageItems(FIPERequestStage2& request, FStage2Params& p, int threads)
{
    const FCamdata& cam = *request.m_pCambData;
    FPixmap48SRGB& image = *request.m_pStage1Image;
    FIPEStage2Carry& carry = request.m_Carry;
    const int cols = image.GetCols();
    const int rows = image.GetRows();

    if (carry.m_bValid == 0) {
        const double f = CamFloat("LinLUT_ReductionFactor", cam);
        if (f != 0.0 && f != 1.0) {
            // Scales in fixed point with 14 fraction bits: a factor of 0.5 becomes 8192, and a
            // sample of 1000 becomes 500. It overwrites the samples, so running it again on the
            // same image would darken it twice.
            const int64_t m = static_cast<int64_t>(f * 16384.0);
            for (int y = 0; y < rows; ++y) {
                int16_t* row = image.GetRow(y);
                for (int i = 0; i < 3 * cols; ++i)
                    row[i] = static_cast<int16_t>(std::clamp<int64_t>((m * row[i]) >> 14, -32768, 32767));
            }
        }

        double table[12] = {};
        const uint32_t precomputed = GetCamdataUInt("UsePreComputedDrift", cam);
        if (precomputed != 0 && GetCamdataUInt("EnableMovieDriftCorrection", cam) == 0) {
            GetCamdataDriftCoefficients(table, "DarkDrift", cam);
            for (double& v : table)
                v = Finite(v);
        } else {
            FRect top, bottom;
            GetCamdataRect(top, "DarkShieldTop", cam);
            GetCamdataRect(bottom, "DarkShieldBottom", cam);
            top.OffsetFrom(p.m_rKeep.left, p.m_rKeep.top);
            bottom.OffsetFrom(p.m_rKeep.left, p.m_rKeep.top);
            // Clipped to the image on every side, so no shield row lies outside it.
            for (FRect* r : {&top, &bottom}) {
                r->left = std::max(r->left, 0);
                r->top = std::max(r->top, 0);
                r->right = std::min(r->right, cols);
                r->bottom = std::min(r->bottom, rows);
            }
            if (top.Height() > 0 && bottom.Height() > 0) {
                FDriftPair pair;
                CalculateDriftPair(pair, &image, top, bottom);
                const FDoubleRGB parts[4] = {pair.top.slope, pair.top.level, pair.bottom.slope,
                                             pair.bottom.level};
                // Stores the table as four triples: top slope, top level, bottom slope, bottom
                // level. The indices used below, and the means of elements 3 to 5 with 9 to 11,
                // depend on this layout.
                for (int i = 0; i < 4; ++i) {
                    table[3 * i] = parts[i].r;
                    table[3 * i + 1] = parts[i].g;
                    table[3 * i + 2] = parts[i].b;
                }
                // An implausibly large red level at the top is taken as a failed measurement and
                // drops the whole table, not just that entry.
                if (std::fabs(table[3]) > 4000.0)
                    std::fill(table, table + 12, 0.0);
            }
        }
        // Without slope mode the two slope triples are cleared and the levels stay, leaving no
        // drift along the slope.
        if (!p.m_bSlopeMode) {
            std::fill(table, table + 3, 0.0);
            std::fill(table + 6, table + 9, 0.0);
        }
        if (p.m_bBulb) {
            const int32_t o[3] = {static_cast<int32_t>(0.5 * (table[3] + table[9])),
                                  static_cast<int32_t>(0.5 * (table[4] + table[10])),
                                  static_cast<int32_t>(0.5 * (table[5] + table[11]))};
            FIntRGB m;
            AverageDarkestPixels(m, image, 4, 4, 4, o[0], o[1], o[2]);
            // The shift by 3 halves the green-weighted mean of the darkest pixels. For 48, 40 and
            // 32, L is 160 >> 3 = 20, and the channels add 21, 15 and 9 to their starting offsets.
            // Both ends get the same level.
            const int32_t L = (m.r + 2 * m.g + m.b) >> 3;
            const int32_t mc[3] = {m.r, m.g, m.b};
            for (int c = 0; c < 3; ++c)
                table[3 + c] = table[9 + c] = o[c] + (3 * (mc[c] - L)) / 4;
        }
        std::copy(table, table + 12, carry.m_adDrift);
    }
    // Read back from the carry record, so first and continued requests get their drift from the
    // same numbers.
    p.m_Drift = FDriftPair::FromCoefficients(carry.m_adDrift);

    // The flag forces automatic balance even on the CL7 path; the name alone does not. The result
    // replaces the neutral that SelectNeutral left.
    p.m_bAutoWB = (p.m_uSkipFlags & kAutoWBAlways) != 0 || (!p.m_bCL7 && p.m_usWBName == "Auto");
    if (p.m_bAutoWB) {
        // Tested separately from m_bValid, so a continued request that first asks for automatic
        // balance still has it computed once.
        if (carry.m_bNeutralValid == 0) {
            const FPropList* props = request.m_pCaptureProps;
            const double aperture = PropFloat(props, "APERTURE");
            const double compensation = PropFloat(props, "EXPCOMP");
            double maxTime = CamFloat("MaxConstrainTime", cam);
            if (maxTime == 0.0)
                maxTime = 0.5;
            const bool constrain = p.m_dExposureSeconds <= maxTime;
            FStopwatch watch;
            watch.Start();
            FDoubleRGB neutral;
            if ((p.m_uSkipFlags & kAutoWBGrayWorld) != 0) {
                FColorMatrix Wm;
                ComputeWorkingColorMatrix(Wm, p.m_U, FDoubleRGB(-1, -1, -1), p.m_dIsoRatio, 0.0);
                neutral = AutoWhiteBalanceGrayWorld(&image, p.m_Post, p.m_Saturation, aperture,
                                                    p.m_dExposureSeconds, compensation, Wm, p.m_dIsoRatio,
                                                    p.m_Drift, constrain);
            } else {
                FDoubleRGB flare;
                EstimateFlare(flare, image, CamFloatRGB("FlareFactor", cam, FDoubleRGB(0, 0, 0)), threads);
                const bool flash =
                    PropString(props, "FLASH") == "ON" && PropFloat(props, "FLASHEXPCOMP") >= -0.5;
                const double* d = carry.m_adDrift;
                // The chroma-weighted method takes one black offset per channel: the flare
                // estimate plus the mean of the top and bottom drift levels.
                const FDoubleRGB offsets{flare.r + 0.5 * (d[3] + d[9]), flare.g + 0.5 * (d[4] + d[10]),
                                         flare.b + 0.5 * (d[5] + d[11])};
                neutral = AutoWhiteBalanceChromaWt(&image, p.m_Saturation, p.m_Post, aperture,
                                                   p.m_dExposureSeconds, compensation, flash, p.m_U,
                                                   p.m_dIsoRatio, offsets, constrain, threads);
            }
            watch.Stop();
            DebugTrace("AWB Time %gs\n", watch.GetLastInterval());
            carry.m_adNeutral[0] = neutral.r;
            carry.m_adNeutral[1] = neutral.g;
            carry.m_adNeutral[2] = neutral.b;
            carry.m_bNeutralValid = 1;
        }
        p.m_V = {carry.m_adNeutral[0], carry.m_adNeutral[1], carry.m_adNeutral[2]};
    }
    carry.m_bValid = 1;
}

// Runs last, since it consumes the neutral and rewrites the matrix and saturation to suit data
// that has already been multiplied by m_W.
void Normalise(const FIPERequestStage2& request, FStage2Params& p)
{
    FDoubleRGB& V = p.m_V;
    // A neutral that cannot be inverted into gains leaves the colours as they are.
    const bool usable =
        std::isfinite(V.r) && std::isfinite(V.g) && std::isfinite(V.b) && V.r > 0.0 && V.g > 0.0 && V.b > 0.0;
    if (!usable)
        V = {1.0, 1.0, 1.0};
    const double m = std::max({V.r, V.g, V.b});
    // With the largest component at 1 no gain falls below 1: a neutral of 0.5, 1, 0.8 gives gains
    // of 2, 1, 1.25. Multiplying the matrix by V cancels those gains, so its result for a given
    // pixel is unchanged, and the neutral of the gained data is then 1, 1, 1.
    V = Scaled(V, 1.0 / m);
    p.m_W = {1.0 / V.r, 1.0 / V.g, 1.0 / V.b};
    p.m_U = FColorMatrix::Multiply(p.m_U, Diagonal(V.r, V.g, V.b));
    V = {1.0, 1.0, 1.0};
    if (!p.m_bOlderModel && !p.m_bCL7) {
        // When the FIR filter is off or the image is monochrome, the reduced ISO ratio is built
        // into the working matrix; otherwise 1 is passed here, and the noise filter has the ratio
        // as its own gain.
        const double a = p.m_bFIRDisabled || p.m_bMonochrome ? p.m_dReducedRatio : 1.0;
        FColorMatrix working;
        ComputeWorkingColorMatrix(working, p.m_U, V, a, 0.0);
        FColorMatrix output;
        ComputeOutputMatrix(output, request.m_iColorSpace, 0.0);
        p.m_U = FColorMatrix::Multiply(output, working);
    }
    const double gain = p.m_iIsoGain;
    // Moves the saturation level into the same units as the gained pixels: 3000 with a white gain
    // of 2 and an ISO gain of 2 becomes 12000. Fractions are cut off.
    p.m_Saturation = {static_cast<int32_t>(p.m_Saturation.r * p.m_W.r * gain),
                      static_cast<int32_t>(p.m_Saturation.g * p.m_W.g * gain),
                      static_cast<int32_t>(p.m_Saturation.b * p.m_W.b * gain)};
}

// The order is fixed by the data: the matrix needs the name and model, the neutral needs the
// matrix with its dark gains, the automatic balance may override that neutral, and the normalising
// step must see the final one.
void Run(FIPERequestStage2& request, FStage2Params& p, int threads)
{
    ReadSensor(request, p);
    SelectMatrix(request, p);
    DarkGainsAndPost(request, p);
    SelectNeutral(request, p);
    ImageItems(request, p, threads);
    Normalise(request, p);
}

} // namespace Stage2Setup
