/*
 * Measures text and draws it as white-on-black opaque images, choosing fonts through fontconfig
 * and rasterising glyphs with FreeType. The public calls first get a cached Match for the font: a
 * list of candidate fonts in order of preference, plus the glyphs made so far. For each character
 * priGlyph takes the first candidate that covers it, sizes that face and caches the result. Open
 * faces are shared between matches, so a face must be fetched through priSizedFace before each
 * use. Measuring and drawing add up the same whole-pixel advances, so prefix widths agree with the
 * image.
 */
#include "FFreeTypeTextLayer.h"

#include "FUiPixmapLimits.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <unordered_map>

namespace
{

// Rows of a glyph above the line that are folded into its top row.
constexpr int kAccentFold = 2;
// Sizes beyond this are refused: a script's height must not make the rasteriser
// allocate without bound.
constexpr int kMaxFontHeight = 2048;
// Rendered glyphs kept per font; a text of more distinct characters starts the cache anew.
constexpr size_t kMaxCachedGlyphs = 4096;
// Matched fonts kept; a user interface uses a handful, so more means sizes computed on the
// fly, and the list starts anew.
constexpr size_t kMaxMatches = 64;

// Takes 26.6 fixed point, 64 units to a pixel: 65 gives 2, 128 gives 2.
int CeilPixels(FT_Pos value)
{
    return static_cast<int>((value + 63) >> 6);
}

// Rounds 26.6 fixed point to the nearest pixel, halves upwards: 95 gives 1, 96 gives 2.
int RoundPixels(FT_Pos value)
{
    return static_cast<int>((value + 32) >> 6);
}

} // namespace

struct FFreeTypeTextLayer::Library {
    // Stays null when FreeType could not start; priMatch then refuses every font.
    FT_Library library = nullptr;
};

struct FFreeTypeTextLayer::Face {
    FT_Face face = nullptr;
    // The cell height the face was last sized to. 0 means not sized yet and never equals a match's
    // height, since priMatch refuses heights below 1.
    int sizedHeight = 0;
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face(face);
    }
};

struct FFreeTypeTextLayer::Candidate {
    std::string file;
    int index = 0;
    // A counted reference that ~Match releases. Copying a Candidate does not add a reference.
    FcCharSet* charset = nullptr;
    bool embolden = false;
    bool transformed = false;
    FT_Matrix matrix{};
    // Borrowed: m_faces owns the face, so it outlives a match that is dropped when the list starts
    // anew.
    Face* face = nullptr; // found on first use
    // Set even when opening fails, so that a bad file is not opened again for every glyph.
    bool faceTried = false;
};

struct FFreeTypeTextLayer::Match {
    int height = 0;
    int ascent = 0; // baseline from the top of the line
    std::vector<Candidate> candidates;
    // Remembers 0 also for characters that no candidate covers, which saves searching the whole
    // list again.
    std::unordered_map<char32_t, size_t> candidateOf;
    std::unordered_map<char32_t, Glyph> glyphs;
    ~Match()
    {
        for (Candidate& c : candidates) {
            if (c.charset != nullptr)
                FcCharSetDestroy(c.charset);
        }
    }
};

// A glyph as drawn: its advance and, once rendered, its coverage.
struct FFreeTypeTextLayer::Glyph {
    // Whole pixels, rounded once per glyph so that sums have no fractions to carry.
    int advance = 0;
    bool rendered = false;
    int left = 0;
    // Rows from the baseline up to the bitmap's top row; the baseline row minus this is the row
    // where drawing starts.
    int top = 0;
    int width = 0;
    int rows = 0;
    // One byte per pixel, width * rows of them with no padding between rows.
    std::vector<uint8_t> coverage;
};

namespace
{

// Fontconfig is process-wide: the last layer to go releases it, so that nothing of it
// outlives the text layers.
int g_liveLayers = 0;

bool IsBlankRow(const std::vector<uint8_t>& coverage, int width, int row)
{
    // A glyph of width 0 has only blank rows, as all_of is true for an empty range.
    const auto first = coverage.begin() + ptrdiff_t(row) * width;
    return std::all_of(first, first + width, [](uint8_t c) { return c == 0; });
}

// For a glyph `overflow` rows taller than the line: its rows above the first run of blank
// rows after its first ink (an accent's), and how far they may move down into that run.
void AccentDrop(const std::vector<uint8_t>& coverage, int width, int rows, int overflow, int& accentRows,
                int& drop)
{
    accentRows = drop = 0;
    int row = 0;
    // Blank rows above the first ink count as accent rows too, so they move together with the
    // accent.
    while (row < rows && IsBlankRow(coverage, width, row))
        ++row;
    while (row < rows && !IsBlankRow(coverage, width, row))
        ++row;
    int blank = 0;
    while (row + blank < rows && IsBlankRow(coverage, width, row + blank))
        ++blank;
    // Without a gap, or with nothing but blank rows below it, there is no letter to separate an
    // accent from, and both results stay 0.
    if (row + blank >= rows)
        return;
    accentRows = row;
    // With 3 blank rows and an overflow of 2 the accent moves down 2 and fits; with 1 blank row it
    // moves down 1 and still sticks out by a row.
    drop = std::min(blank, overflow);
}

} // namespace

FFreeTypeTextLayer::FFreeTypeTextLayer() : m_pLibrary(std::make_unique<Library>())
{
    if (FT_Init_FreeType(&m_pLibrary->library) != 0)
        m_pLibrary->library = nullptr;
    if (g_liveLayers++ == 0)
        FcInit();
}

FFreeTypeTextLayer::~FFreeTypeTextLayer()
{
    // The order matters. Matches hold charset references, which must go before FcFini, and
    // pointers to faces. Faces must be closed before FT_Done_FreeType, which destroys whatever
    // faces are left and would leave ~Face closing them twice.
    m_matches.clear();
    m_faces.clear();
    if (m_pLibrary->library != nullptr)
        FT_Done_FreeType(m_pLibrary->library);
    if (--g_liveLayers == 0)
        FcFini();
}

// Finds or builds the cached match for a font; null when the height is out of range or no usable
// font is found. The pointer holds until a later call empties the list, so callers use it only
// within one public call.
FFreeTypeTextLayer::Match* FFreeTypeTextLayer::priMatch(const FOsFont& font)
{
    if (m_pLibrary->library == nullptr || font.height <= 0 || font.height > kMaxFontHeight)
        return nullptr;
    for (auto& [key, match] : m_matches) {
        if (key == font)
            return match.get();
    }
    if (m_matches.size() >= kMaxMatches)
        m_matches.clear();
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return nullptr;
    if (!font.family.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.family.c_str()));
    if (!font.language.empty())
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(font.language.c_str()));
    // Only two weights are asked for: 599 is still regular, 600 is bold.
    FcPatternAddInteger(pattern, FC_WEIGHT, font.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // This only guides the choice of font. The size glyphs are drawn at is set in priSizedFace,
    // from the cell height.
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, font.height);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Fontconfig needs both substitutions done before sorting: first the configured rules such as
    // family aliases, then defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Trimming (FcTrue) leaves out fonts that add no characters to those before them, which keeps
    // the list to search short.
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    auto match = std::make_unique<Match>();
    match->height = font.height;
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        // Merges the request with the font found and applies the font rules, which is where a
        // synthetic bold or slant for a font lacking its own comes from.
        FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern, set->fonts[i]);
        if (prepared == nullptr)
            continue;
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        if (FcPatternGetString(prepared, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch) {
            Candidate c;
            c.file = reinterpret_cast<const char*>(file);
            FcPatternGetInteger(prepared, FC_INDEX, 0, &c.index);
            FcBool embolden = FcFalse;
            if (FcPatternGetBool(prepared, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
                c.embolden = embolden == FcTrue;
            FcMatrix* m = nullptr;
            if (FcPatternGetMatrix(prepared, FC_MATRIX, 0, &m) == FcResultMatch && m != nullptr &&
                (m->xx != 1 || m->xy != 0 || m->yx != 0 || m->yy != 1)) {
                c.transformed = true;
                // FreeType matrices are 16.16 fixed point: a slant of 0.2 becomes 13107.
                c.matrix.xx = static_cast<FT_Fixed>(m->xx * 65536.0);
                c.matrix.xy = static_cast<FT_Fixed>(m->xy * 65536.0);
                c.matrix.yx = static_cast<FT_Fixed>(m->yx * 65536.0);
                c.matrix.yy = static_cast<FT_Fixed>(m->yy * 65536.0);
            }
            // The charset belongs to the font set destroyed below, so the candidate takes a
            // reference of its own; the file name was copied into a string for the same reason.
            c.charset = FcCharSetCopy(charset);
            match->candidates.push_back(std::move(c));
        }
        FcPatternDestroy(prepared);
    }
    if (set != nullptr)
        FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
    // The first candidate gives the line its baseline and underline, so a match without it is
    // useless. It is not stored, and the next request searches again.
    Face* primary = match->candidates.empty() ? nullptr : priSizedFace(*match, 0);
    if (primary == nullptr)
        return nullptr;
    // The line is exactly the cell height asked for; the baseline divides it as the
    // font's own ascent and descent do.
    const FT_Face f = primary->face;
    // Rounds height * ascender / (ascender - descender) to the nearest row. For height 15,
    // ascender 1900 and descender -500 the exact value is 11.875, and (57000 + 2400) / 4800 gives
    // 12. Other fonts use their size metrics, capped at the line height.
    if (FT_IS_SCALABLE(f) && f->ascender - f->descender > 0)
        match->ascent =
            static_cast<int>((int64_t(font.height) * f->ascender * 2 + (f->ascender - f->descender)) /
                             (2 * int64_t(f->ascender - f->descender)));
    else
        match->ascent = std::min(font.height, CeilPixels(f->size->metrics.ascender));
    m_matches.emplace_back(font, std::move(match));
    return m_matches.back().second.get();
}

FFreeTypeTextLayer::Face* FFreeTypeTextLayer::priFace(const Candidate& candidate)
{
    // The index is part of the key because one file may hold several faces.
    const auto key = std::make_pair(candidate.file, candidate.index);
    auto found = m_faces.find(key);
    if (found != m_faces.end())
        return found->second.get();
    auto face = std::make_unique<Face>();
    if (FT_New_Face(m_pLibrary->library, candidate.file.c_str(), candidate.index, &face->face) != 0) {
        // Keeps ~Face from closing a face that never opened.
        face->face = nullptr;
        return nullptr;
    }
    return m_faces.emplace(key, std::move(face)).first->second.get();
}

// Returns the candidate's face ready for loading glyphs at the match's height, or null when it
// cannot be opened or sized. Another match may have left the same face at another size, so the
// result must not be kept across calls for other matches.
FFreeTypeTextLayer::Face* FFreeTypeTextLayer::priSizedFace(Match& match, size_t index)
{
    Candidate& c = match.candidates[index];
    if (!c.faceTried) {
        c.faceTried = true;
        c.face = priFace(c);
    }
    Face* face = c.face;
    if (face == nullptr)
        return nullptr;
    if (face->sizedHeight != match.height) {
        // The height is a cell height: ascent plus descent, not the em size.
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        // Requests are in 26.6 fixed point: 20 pixels become 1280.
        request.height = FT_Long(match.height) << 6;
        if (FT_Request_Size(face->face, &request) != 0)
            return nullptr;
        face->sizedHeight = match.height;
    }
    // Set on every call, not only on a change of size, because candidates with different matrices
    // can share a face. Null clears what the last one left.
    FT_Set_Transform(face->face, c.transformed ? &c.matrix : nullptr, nullptr);
    return face;
}

size_t FFreeTypeTextLayer::priCandidateFor(Match& match, char32_t codePoint)
{
    auto found = match.candidateOf.find(codePoint);
    if (found != match.candidateOf.end())
        return found->second;
    // A character that no candidate covers falls to the primary font, which draws its
    // missing-glyph shape.
    size_t chosen = 0;
    for (size_t i = 0; i < match.candidates.size(); ++i) {
        if (FcCharSetHasChar(match.candidates[i].charset, codePoint)) {
            chosen = i;
            break;
        }
    }
    match.candidateOf.emplace(codePoint, chosen);
    return chosen;
}

// Returns the cached glyph, making it if needed; null when it cannot be loaded or rendered. An
// entry that was only measured is completed once `render` is asked for. The pointer is good until
// a later call clears the cache, so callers must finish with one glyph before they ask for the
// next.
const FFreeTypeTextLayer::Glyph* FFreeTypeTextLayer::priGlyph(Match& match, char32_t codePoint, bool render)
{
    auto cached = match.glyphs.find(codePoint);
    if (cached != match.glyphs.end() && (cached->second.rendered || !render))
        return &cached->second;
    if (match.glyphs.size() >= kMaxCachedGlyphs)
        match.glyphs.clear();
    size_t index = priCandidateFor(match, codePoint);
    Face* face = priSizedFace(match, index);
    if (face == nullptr) {
        // The index is reset along with the face, so that the primary's own embolden setting is
        // applied below.
        index = 0;
        face = priSizedFace(match, 0);
    }
    if (face == nullptr)
        return nullptr;
    const Candidate& c = match.candidates[index];
    const FT_UInt glyphIndex = FT_Get_Char_Index(face->face, codePoint);
    // Embedded bitmaps are skipped so that glyphs come as outlines, which the transform set in
    // priSizedFace can act on.
    if (FT_Load_Glyph(face->face, glyphIndex, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->face->glyph;
    // Emboldening also widens the advance, so it comes before the advance is read, for measuring
    // as for drawing.
    if (c.embolden)
        FT_GlyphSlot_Embolden(slot);
    Glyph& glyph = match.glyphs[codePoint];
    glyph.advance = RoundPixels(slot->advance.x);
    if (!render)
        return &glyph;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    // The slot's bitmap is overwritten by the next load, hence the copy. Source rows lie `pitch`
    // bytes apart, which may differ from the width, so they are packed one at a time.
    const FT_Bitmap& b = slot->bitmap;
    glyph.rendered = true;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(b.width);
    glyph.rows = static_cast<int>(b.rows);
    glyph.coverage.resize(size_t(b.width) * size_t(b.rows));
    for (unsigned row = 0; row < b.rows; ++row)
        std::copy_n(b.buffer + ptrdiff_t(row) * b.pitch, b.width,
                    glyph.coverage.data() + size_t(row) * b.width);
    return &glyph;
}

namespace
{

bool IsLeadSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsTrailSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point that ends at unit i, or 0 for a lead surrogate followed by its trail.
char32_t CodePointEndingAt(const char16_t* text, int length, int i)
{
    const char16_t u = text[i];
    if (IsLeadSurrogate(u) && i + 1 < length && IsTrailSurrogate(text[i + 1]))
        return 0;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsTrailSurrogate(u) && i > 0 && IsLeadSurrogate(text[i - 1]))
        return 0x10000 + ((char32_t(text[i - 1]) - 0xD800) << 10) + (char32_t(u) - 0xDC00);
    // An unpaired surrogate passes as its own value and is looked up like a character. A zero unit
    // gives 0, so callers skip it as they skip a lead surrogate.
    return u;
}

} // namespace

bool FFreeTypeTextLayer::priAdvances(Match& match, const char16_t* text, int length,
                                     std::vector<int>& advances)
{
    // One entry per UTF-16 unit. A skipped unit keeps 0, so a surrogate pair's whole advance falls
    // on its trail.
    advances.assign(size_t(length), 0);
    for (int i = 0; i < length; ++i) {
        const char32_t cp = CodePointEndingAt(text, length, i);
        if (cp == 0)
            continue;
        const Glyph* glyph = priGlyph(match, cp, false);
        if (glyph == nullptr)
            return false;
        advances[size_t(i)] = glyph->advance;
    }
    return true;
}

bool FFreeTypeTextLayer::GetMetrics(const FOsFont& font, int& lineHeight, int& averageWidth)
{
    Match* match = priMatch(font);
    if (match == nullptr)
        return false;
    Face* face = priSizedFace(*match, 0);
    if (face == nullptr)
        return false;
    lineHeight = match->height;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->xAvgCharWidth > 0) {
        // Font units times the 16.16 scale give 26.6 pixels: with 2048 units per em at 16 pixels,
        // an average of 1000 becomes 500, which rounds to 8.
        averageWidth = RoundPixels(FT_MulFix(os2->xAvgCharWidth, face->face->size->metrics.x_scale));
        return true;
    }
    // Fonts without a usable OS/2 average take the width of x; if that fails too, the average is 0
    // and the call still succeeds.
    const Glyph* x = priGlyph(*match, U'x', false);
    averageWidth = x != nullptr ? x->advance : 0;
    return true;
}

bool FFreeTypeTextLayer::GetPrefixWidths(const FOsFont& font, const char16_t* text, int length,
                                         int* prefixWidths)
{
    Match* match = priMatch(font);
    if (match == nullptr)
        return false;
    std::vector<int> advances;
    if (!priAdvances(*match, text, length, advances))
        return false;
    int sum = 0;
    for (int i = 0; i < length; ++i) {
        // Advances 7, 0, 9 give 7, 7, 16: each entry is the width up to and including its unit.
        sum += advances[size_t(i)];
        prefixWidths[i] = sum;
    }
    return true;
}

bool FFreeTypeTextLayer::Render(const FOsFont& font, const char16_t* text, int length, int* prefixWidths,
                                FOsTextImage& image)
{
    Match* match = priMatch(font);
    if (match == nullptr || length <= 0)
        return false;
    std::vector<int> advances;
    if (!priAdvances(*match, text, length, advances))
        return false;
    int extent = 0;
    for (int i = 0; i < length; ++i) {
        extent += advances[size_t(i)];
        if (prefixWidths != nullptr)
            prefixWidths[i] = extent;
    }
    Face* primary = priSizedFace(*match, 0);
    if (primary == nullptr)
        return false;
    // A reference into the face, still right when the underline reads it: the loop below sizes
    // faces only for this match's height.
    const FT_Size_Metrics& m = primary->face->size->metrics;
    const int ascent = match->ascent;
    // A text wider than any pixmap may be is refused before its pixels are made.
    if (!IsUiPixmapSizeAllowed(int64_t(extent) + 2, match->height))
        return false;
    // One spare column on each side of the text; the pen starts at column 1 to match.
    image.width = extent + 2;
    image.height = match->height;
    image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = 255;

    const auto plot = [&image](int x, int y, uint8_t coverage) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return;
        uint8_t* p = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
        // Keeps the brighter value where neighbouring glyphs overlap, so the later one does not
        // erase the earlier.
        const uint8_t v = std::max(p[1], coverage);
        p[0] = p[1] = p[2] = v;
    };
    const auto fold = [&image](int x, uint8_t coverage) {
        if (x < 0 || x >= image.width || image.height <= 0)
            return;
        uint8_t* p = image.pixels.data() + size_t(x) * 4;
        // Adds instead, since several accent rows can land on the same pixel; 200 and 100 stop at
        // 255.
        const uint8_t v = uint8_t(std::min(255, p[1] + coverage));
        p[0] = p[1] = p[2] = v;
    };

    int penX = 1;
    for (int i = 0; i < length; ++i) {
        const char32_t cp = CodePointEndingAt(text, length, i);
        if (cp == 0)
            continue;
        const Glyph* glyph = priGlyph(*match, cp, true);
        if (glyph == nullptr)
            return false;
        // The accent of a capital (É, Ö) rises a row or two above the line's ascent. It moves
        // down into the blank rows between it and the letter, and what still sticks out is
        // folded into the top row, rather than cut away.
        const int firstY = ascent - glyph->top;
        int accentRows = 0;
        int drop = 0;
        // With ascent 15 and top 18, firstY is -3. Two accent rows over one blank row drop by 1 to
        // rows -2 and -1, which are both folded, while the letter starts at row 0.
        if (firstY < 0)
            AccentDrop(glyph->coverage, glyph->width, glyph->rows, -firstY, accentRows, drop);
        for (int row = 0; row < glyph->rows; ++row) {
            const uint8_t* src = glyph->coverage.data() + size_t(row) * size_t(glyph->width);
            const int y = firstY + row + (row < accentRows ? drop : 0);
            // Rows higher than kAccentFold above the image go to plot, which clips them.
            const bool folded = y < 0 && y >= -kAccentFold;
            for (int col = 0; col < glyph->width; ++col) {
                if (src[col] == 0)
                    continue;
                if (folded)
                    fold(penX + glyph->left + col, src[col]);
                else
                    plot(penX + glyph->left + col, y, src[col]);
            }
        }
        penX += advances[size_t(i)];
    }

    if (font.underline) {
        const FT_Face f = primary->face;
        int thickness = 1;
        int y = ascent + 1;
        if (FT_IS_SCALABLE(f)) {
            thickness = std::max(1, RoundPixels(FT_MulFix(f->underline_thickness, m.y_scale)));
            // FreeType gives the stroke's centre, negative below the baseline. With ascent 15,
            // position -2 pixels and thickness 2 it covers rows 16 and 17.
            y = ascent - RoundPixels(FT_MulFix(f->underline_position, m.y_scale)) - thickness / 2;
        }
        // Moves a line that would fall below the image up into it. The inner max keeps the range
        // valid when the stroke is thicker than the image is high.
        y = std::clamp(y, 0, std::max(0, image.height - thickness));
        for (int t = 0; t < thickness; ++t) {
            for (int x = 1; x < image.width - 1; ++x)
                plot(x, y + t, 255);
        }
    }
    return true;
}

std::string FFreeTypeTextLayer::GetFontFileFor(const FOsFont& font, char32_t codePoint)
{
    Match* match = priMatch(font);
    if (match == nullptr)
        return std::string();
    // Chosen by coverage alone, without opening the file; priGlyph draws with the primary font
    // instead if that file will not open. Index 0 exists, as priMatch returns no match without
    // candidates.
    return match->candidates[priCandidateFor(*match, codePoint)].file;
}
