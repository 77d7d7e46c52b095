/*
 * Builds ICC profiles with Little CMS from a table of colour-space definitions and keeps the bytes
 * for the life of the process. GetOutputProfile finds the table entry and, under a lock, has
 * BuildProfile make the bytes the first time that space is asked for. BuildProfile derives the RGB
 * to XYZ matrix from primaries and white, adapts it to the D50 connection white, writes the tags
 * and saves the profile to memory. A step that fails yields an empty vector, which is kept like a
 * finished profile.
 */
#include "IPOutputProfiles.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <mutex>

#include "CreateColorSpaceWhitePoint.h"
#include "ProcessingSettings.h"

namespace
{

// Entries are found by their colour-space number, so their order is free. The gamma of the sRGB
// entry is not read, because its curve is sampled from a formula. Where the white is 0.3457,
// 0.3585, practically D50 already, the adaptation changes next to nothing.
constexpr FOutputSpaceDefinition kSpaces[] = {
    {kColorSpaceSRGB,
     "sRGB IEC61966-2.1",
     {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}},
     {0.3127, 0.3290},
     kToneCurveSRGB,
     0.0},
    {kOutputSpaceAdobeRGB,
     "Adobe RGB (1998)",
     {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}},
     {0.3127, 0.3290},
     kToneCurveGamma,
     563.0 / 256.0},
    {kOutputSpaceAppleRGB,
     "Apple RGB",
     {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}},
     {0.3127, 0.3290},
     kToneCurveGamma,
     1.8},
    {kOutputSpaceColorMatch,
     "ColorMatch RGB",
     {{0.63, 0.34}, {0.295, 0.605}, {0.15, 0.075}},
     {0.3457, 0.3585},
     kToneCurveGamma,
     1.8},
    {kOutputSpaceProPhoto,
     "ProPhoto RGB",
     {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}},
     {0.3457, 0.3585},
     kToneCurveGamma,
     1.8},
};
constexpr int kSpaceCount = int(sizeof(kSpaces) / sizeof(kSpaces[0]));

// Entries of the sampled sRGB curve, as in the profiles in common use.
constexpr int kSRGBCurveEntries = 1024;

using Matrix = std::array<std::array<double, 3>, 3>;

// With column vectors the right-hand matrix acts first. The result must start at zero because the
// products are added up in place.
Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Divides the cofactors by the determinant. The two arguments must be different matrices, since m
// is still read while out is being written; out is left alone when the result is false.
bool Invert(const Matrix& m, Matrix& out)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Written as a negated comparison so that a determinant that is not a number is refused as
    // well.
    if (!(std::fabs(det) > 1e-12))
        return false;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

// Scales the colour to Y = 1: 0.3127, 0.3290 becomes about 0.9505, 1, 1.0891. y must not be 0; the
// smallest in the table is 0.0001.
std::array<double, 3> XYZOfxy(double x, double y)
{
    return {x / y, 1.0, (1.0 - x - y) / y};
}

// Linear RGB to XYZ under the space's own white (columns are the primaries' XYZ).
bool RGBToXYZ(const FOutputSpaceDefinition& space, Matrix& out)
{
    Matrix p{};
    for (int c = 0; c < 3; ++c) {
        const auto xyz = XYZOfxy(space.m_adPrimaries[c][0], space.m_adPrimaries[c][1]);
        for (int r = 0; r < 3; ++r)
            p[r][c] = xyz[r];
    }
    Matrix inv{};
    // Fails when the three primaries lie on one line and so span no colours.
    if (!Invert(p, inv))
        return false;
    const auto w = XYZOfxy(space.m_adWhite[0], space.m_adWhite[1]);
    // Chromaticities leave the strength of each primary open. Each column is scaled so that RGB 1,
    // 1, 1 gives the white with Y = 1; for sRGB the Y row comes to about 0.2126, 0.7152, 0.0722.
    for (int c = 0; c < 3; ++c) {
        const double s = inv[c][0] * w[0] + inv[c][1] * w[1] + inv[c][2] * w[2];
        for (int r = 0; r < 3; ++r)
            p[r][c] *= s;
    }
    out = p;
    return true;
}

// Bradford adaptation from one white to another, both as XYZ with Y = 1.
Matrix Bradford(const std::array<double, 3>& from, const std::array<double, 3>& to)
{
    const Matrix m = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    Matrix inv{};
    // The result can go unchecked because the matrix is constant and its determinant is about
    // 1.79.
    Invert(m, inv);
    Matrix scale{};
    for (int i = 0; i < 3; ++i) {
        const double f = m[i][0] * from[0] + m[i][1] * from[1] + m[i][2] * from[2];
        const double t = m[i][0] * to[0] + m[i][1] * to[1] + m[i][2] * to[2];
        // The ratio of the two whites in each cone channel; equal whites give 1 throughout and so
        // the identity.
        scale[i][i] = t / f;
    }
    return Multiply(inv, Multiply(scale, m));
}

// The straight part near black meets the power part at about 0.0031. An encoded 0.5 becomes about
// 0.214.
double SRGBEncodedToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// BuildProfile can return at many points; this guard and the two after it free their Little CMS
// objects on each of those ways out.
struct ProfileGuard {
    cmsHPROFILE h = nullptr;
    ~ProfileGuard()
    {
        if (h != nullptr)
            cmsCloseProfile(h);
    }
};

struct CurveGuard {
    cmsToneCurve* c = nullptr;
    ~CurveGuard()
    {
        if (c != nullptr)
            cmsFreeToneCurve(c);
    }
};

struct MLUGuard {
    cmsMLU* m = nullptr;
    ~MLUGuard()
    {
        if (m != nullptr)
            cmsMLUfree(m);
    }
};

// cmsWriteTag stores its own copy, so the text object may be freed on return.
bool WriteText(cmsHPROFILE h, cmsTagSignature tag, const char* text)
{
    MLUGuard mlu{cmsMLUalloc(nullptr, 1)};
    return mlu.m != nullptr && cmsMLUsetASCII(mlu.m, "en", "US", text) && cmsWriteTag(h, tag, mlu.m);
}

// The creation date goes into the header as it is written; a fixed one keeps the profiles,
// and so the saved files, the same from run to run.
void FixCreationDate(std::vector<uint8_t>& bytes)
{
    const uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
    // The header holds the date as six big-endian 16-bit numbers from byte 24 on, so the month 1
    // becomes 0 in byte 26 and 1 in byte 27. The caller has made sure of at least 128 bytes.
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = uint8_t(date[i] >> 8);
        bytes[25 + 2 * i] = uint8_t(date[i] & 0xFF);
    }
}

std::vector<uint8_t> BuildProfile(const FOutputSpaceDefinition& space)
{
    Matrix toXYZ{};
    if (!RGBToXYZ(space, toXYZ))
        return {};
    const auto white = XYZOfxy(space.m_adWhite[0], space.m_adWhite[1]);
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    // First to XYZ under the space's own white, then from that white to D50, so that RGB 1, 1, 1
    // ends on the connection white.
    const Matrix toPCS = Multiply(Bradford(white, {d50->X, d50->Y, d50->Z}), toXYZ);

    ProfileGuard profile{cmsCreateProfilePlaceholder(nullptr)};
    if (profile.h == nullptr)
        return {};
    cmsHPROFILE h = profile.h;
    // The version is set before any tag, because Little CMS picks the stored type of texts and
    // curves by it.
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigDisplayClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);

    if (!WriteText(h, cmsSigProfileDescriptionTag, space.m_pszDescription) ||
        !WriteText(h, cmsSigCopyrightTag, "No copyright, use freely"))
        return {};
    // Version 2 profiles give the white of the space itself, not the connection white.
    cmsCIEXYZ mediaWhite = {white[0], white[1], white[2]};
    if (!cmsWriteTag(h, cmsSigMediaWhitePointTag, &mediaWhite))
        return {};
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        // Column c is the adapted XYZ of primary c, in the same red, green, blue order as the
        // tags.
        cmsCIEXYZ xyz = {toPCS[0][c], toPCS[1][c], toPCS[2][c]};
        if (!cmsWriteTag(h, colorants[c], &xyz))
            return {};
    }

    CurveGuard curve;
    if (space.m_eToneCurve == kToneCurveSRGB) {
        std::vector<cmsUInt16Number> table(kSRGBCurveEntries);
        // The first entry is 0 and the last 65535, so black and white are exact. Entry 1 is
        // 1/1023/12.92 of full scale, which rounds to 5.
        for (int i = 0; i < kSRGBCurveEntries; ++i) {
            const double v = SRGBEncodedToLinear(double(i) / (kSRGBCurveEntries - 1));
            table[i] = cmsUInt16Number(std::lround(v * 65535.0));
        }
        curve.c = cmsBuildTabulatedToneCurve16(nullptr, kSRGBCurveEntries, table.data());
    } else {
        // A version 2 curve with a single gamma is stored in 256ths, so 563/256 is held exactly.
        curve.c = cmsBuildGamma(nullptr, space.m_dGamma);
    }
    if (curve.c == nullptr)
        return {};
    // One curve for the three channels, stored once and shared by the three tags.
    if (!cmsWriteTag(h, cmsSigRedTRCTag, curve.c) || !cmsLinkTag(h, cmsSigGreenTRCTag, cmsSigRedTRCTag) ||
        !cmsLinkTag(h, cmsSigBlueTRCTag, cmsSigRedTRCTag))
        return {};

    cmsUInt32Number size = 0;
    // Without a buffer the call only reports the size. A profile is at least its 128-byte header
    // long.
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size < 128)
        return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size) || size != bytes.size())
        return {};
    FixCreationDate(bytes);
    return bytes;
}

} // namespace

const FOutputSpaceDefinition* GetOutputSpaceDefinition(int colorSpace)
{
    for (const FOutputSpaceDefinition& space : kSpaces)
        if (space.m_iColorSpace == colorSpace)
            return &space;
    return nullptr;
}

const std::vector<uint8_t>& GetOutputProfile(int colorSpace)
{
    // The references handed out stay valid: the array never grows, and an entry is written once,
    // under the lock, before anyone receives it.
    static const std::vector<uint8_t> kNone;
    static std::mutex lock;
    static std::vector<uint8_t> built[kSpaceCount];
    static bool done[kSpaceCount] = {};
    for (int i = 0; i < kSpaceCount; ++i) {
        if (kSpaces[i].m_iColorSpace != colorSpace)
            continue;
        std::lock_guard<std::mutex> guard(lock);
        // A flag is tested and not emptiness, so a space whose profile could not be made is not
        // tried again on every call. If the build throws, the flag stays false and the next call
        // tries anew.
        if (!done[i]) {
            built[i] = BuildProfile(kSpaces[i]);
            done[i] = true;
        }
        return built[i];
    }
    return kNone;
}
