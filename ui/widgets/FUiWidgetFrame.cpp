/*
 * Supplies the services widgets share: size rules for layout, window requests, clipped drawing,
 * show and enable messages, tool tips, colours, child creation, fonts and dotted-name lookup.
 * Drawing narrows in steps: a rectangle is offset, clipped together with its source, and blended
 * or filled only if something remains. Window requests pass through one cast, which turns a
 * missing or different kind of window into a request that does nothing. The functions keep no
 * state of their own; results go to the caller's arguments or to the objects passed in.
 */
#include "FUiWidgetFrame.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "FGenericUiWindow.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FIUiWindow.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiMultiLangString.h"

int PlacedWidgetLength(const FLayoutObject& layout, int offered)
{
    // With minimum 40 and stretch 1, an offer of 100 gives 100 and an offer of 30 gives 40; with
    // stretch 0 both give 40. The result can therefore exceed the offer.
    if (offered >= layout.GetMinSize() && layout.GetStretch() != 0)
        return offered;
    return layout.GetMinSize();
}

void SetWidgetLayout(FLayoutObject& layout, int minimum, int stretch)
{
    minimum = std::clamp(minimum, 0, kMaxWidgetSize);
    stretch = std::max(stretch, 0);
    layout.m_iMinSize = minimum;
    layout.m_iSize = minimum;
    layout.m_iStretch = stretch;
    layout.m_iWeight = stretch;
    // Derived after the clamp, so a stretch of -3 also ends as a fixed record.
    layout.m_bFixed = stretch == 0;
}

int SaturatedSize(long long value)
{
    // The clamp works on 64 bits and comes before the narrowing cast; casting first could turn a
    // huge sum into a small or negative size.
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxWidgetSize));
}

FGenericUiWindow* GetWidgetWindow(FIUiWindow* window)
{
    // The cast gives null both for a null pointer and for another window class, so callers need
    // only one test.
    return dynamic_cast<FGenericUiWindow*>(window);
}

void InvalidateWidgetRect(FIUiWindow* window, const FRect& rect, bool update)
{
    FGenericUiWindow* generic = GetWidgetWindow(window);
    if (!generic)
        return;
    if (update)
        generic->InvalidateAndUpdate(&rect);
    else
        generic->Invalidate(&rect);
}

void ReLayoutWidgetWindow(FIUiWindow* window, int dx, int dy)
{
    if (FGenericUiWindow* generic = GetWidgetWindow(window))
        generic->ReInitLayout(dx, dy);
}

void LayoutWidgetWindow(FIUiWindow* window)
{
    if (FGenericUiWindow* generic = GetWidgetWindow(window))
        generic->LayoutObjects();
}

bool SetWidgetMouseCapture(FIUiWindow* window, FIUiObject* object, bool on)
{
    FGenericUiWindow* generic = GetWidgetWindow(window);
    return generic && generic->SetMouseCapture(object, on);
}

void SetWidgetCursor(FIUiWindow* window, FIUiPixmap* cursor, int hotX, int hotY)
{
    if (FGenericUiWindow* generic = GetWidgetWindow(window))
        generic->SetCursor(cursor, hotX, hotY);
}

bool ClipWidgetRects(const FRect& clip, FRect& destination, FRect& source)
{
    // The lengths are taken before an edge moves, so all four cuts use the original scale. The
    // subtraction needs 64 bits because right minus left can exceed the 32-bit range.
    const int64_t wd = int64_t(destination.right) - destination.left;
    const int64_t hd = int64_t(destination.bottom) - destination.top;
    const int64_t ws = int64_t(source.right) - source.left;
    const int64_t hs = int64_t(source.bottom) - source.top;
    // These lengths are also the divisors in the cut below, so zero must not get past this point.
    if (wd <= 0 || hd <= 0)
        return false;
    const auto cut = [](int64_t amount, int64_t sourceLength, int64_t destinationLength) {
        // The division drops the fraction. For a destination of 0..100, a source of 0..50 and a
        // clip starting at 25, the cut is 25 * 50 / 100 = 12, so the source starts at 12 and the
        // destination at 25.
        return static_cast<int32_t>(amount * sourceLength / destinationLength);
    };
    if (destination.left < clip.left) {
        source.left += cut(int64_t(clip.left) - destination.left, ws, wd);
        destination.left = clip.left;
    }
    if (destination.top < clip.top) {
        source.top += cut(int64_t(clip.top) - destination.top, hs, hd);
        destination.top = clip.top;
    }
    if (destination.right > clip.right) {
        source.right -= cut(int64_t(destination.right) - clip.right, ws, wd);
        destination.right = clip.right;
    }
    if (destination.bottom > clip.bottom) {
        source.bottom -= cut(int64_t(destination.bottom) - clip.bottom, hs, hd);
        destination.bottom = clip.bottom;
    }
    // A destination wholly outside the clip ends up reversed: 0..10 against a clip of 20..30
    // becomes left 20, right 10, which counts as empty. The source test rejects a picture without
    // width or height.
    return !IsWidgetRectEmpty(destination) && !IsWidgetRectEmpty(source);
}

bool DrawWidgetPicture(FIUiPixmap* picture, FIUiPixmap* target, const FRect& destination, const FRect& clip)
{
    if (!picture || !target)
        return false;
    // Clipping changes both rectangles, so it works on a copy of the caller's destination.
    FRect d = destination;
    FRect s(0, 0, picture->GetWidth(), picture->GetHeight());
    if (!ClipWidgetRects(clip, d, s))
        return false;
    return picture->BlendBlit(target, d, s);
}

void DrawWidgetTextLine(FIUiPixmap* text, const FRect& rect, bool centred, FIUiPixmap* target, int xOffset,
                        int yOffset, const FRect& clip)
{
    if (!text)
        return;
    const int textWidth = text->GetWidth();
    int left = rect.left;
    // In a place from 10 to 110, a text 40 wide starts at 10 + (100 - 40) / 2 = 40. A text as wide
    // as the place or wider starts at the left edge, so its beginning stays visible and its end is
    // cut.
    if (centred && textWidth < rect.Width())
        left += (rect.Width() - textWidth) / 2;
    const FRect destination(left, rect.top, left + textWidth, rect.top + text->GetHeight());
    // A line longer than its place is cut at the place's sides, never drawn over a neighbour.
    const FRect place = OffsetWidgetRect(rect, xOffset, yOffset);
    // Only the sides are narrowed to the place; top and bottom stay those of the clip, so a text
    // taller than the rectangle runs on below it.
    const FRect within(std::max(clip.left, place.left), clip.top, std::min(clip.right, place.right),
                       clip.bottom);
    DrawWidgetPicture(text, target, OffsetWidgetRect(destination, xOffset, yOffset), within);
}

void FillWidgetRect(FIUiPixmap* target, const FRect& rect, const FRect& clip, const FUiColor& colour)
{
    if (!target)
        return;
    const FRect r = IntersectWidgetRects(rect, clip);
    if (!IsWidgetRectEmpty(r))
        target->FillRect(r, colour);
}

FRect IntersectWidgetRects(const FRect& a, const FRect& b)
{
    // Rectangles that do not meet give a reversed result, such as left 20 and right 10, so test it
    // with IsWidgetRectEmpty before using its size.
    return FRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom));
}

bool IsWidgetRectEmpty(const FRect& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

bool WidgetRectContains(const FRect& rect, int x, int y)
{
    // Left and top belong to the rectangle, right and bottom do not: 0..10 contains 9 but not 10,
    // so a point on a shared edge belongs to just one of two neighbours.
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

FRect OffsetWidgetRect(const FRect& rect, int dx, int dy)
{
    const auto add = [](int32_t a, int b) {
        // Each edge stops at the 32-bit limit instead of wrapping to the other side. A rectangle
        // pushed against the limit can lose width or height, as its edges are held separately.
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
    };
    return FRect(add(rect.left, dx), add(rect.top, dy), add(rect.right, dx), add(rect.bottom, dy));
}

bool HandleWidgetVisibility(const FWideString& message, void* data, bool& visible, bool& changed)
{
    // Reset first, so a message that is not handled reports no change and leaves the flag alone.
    // "Show" on a visible widget returns true with changed false, which lets the caller skip work.
    changed = false;
    bool next = visible;
    if (message == "Show")
        next = true;
    else if (message == "Hide")
        next = false;
    else if (message == "ToggleVisibility")
        next = !visible;
    else if (message == "Visibility") {
        if (!data)
            return false;
        next = *static_cast<const bool*>(data);
    } else
        return false;
    changed = next != visible;
    visible = next;
    return true;
}

// Follows the same contract as HandleWidgetVisibility, but has no toggle message.
bool HandleWidgetEnabling(const FWideString& message, void* data, bool& enabled, bool& changed)
{
    changed = false;
    bool next = enabled;
    if (message == "Enable")
        next = true;
    else if (message == "Disable")
        next = false;
    else if (message == "SetEnabled") {
        if (!data)
            return false;
        next = *static_cast<const bool*>(data);
    } else
        return false;
    changed = next != enabled;
    enabled = next;
    return true;
}

FIUiMultiLangString* ReadWidgetTip(FIUiApp* app, FPropList* tag, const char* key)
{
    // A missing tag, a missing key and an empty value all end as an empty name, for which no
    // display string is looked up.
    const FWideString name = tag ? tag->GetString(key, FWideString()) : FWideString();
    return name.IsEmpty() || !app ? nullptr : app->GetDisplayString(name);
}

bool WidgetTipText(FIUiApp* app, FIUiMultiLangString* tip, FWideString& text)
{
    if (!tip)
        return false;
    FWideString language;
    if (app)
        app->AddLanguageListener(nullptr, language);
    // The language is selected again on each call, so a tip follows a language change without its
    // widget having to listen for one. The caller's text is written only on success.
    tip->SelectLanguage(language);
    const FWideString* current = tip->GetText();
    if (!current || current->IsEmpty())
        return false;
    text = *current;
    return true;
}

bool ParseWidgetColor(const FWideString& text, FUiColor& colour)
{
    const int length = text.GetLength();
    if ((length != 7 && length != 9) || text.GetBuffer()[0] != u'#')
        return false;
    // The alpha entry starts at 255 and keeps that value when only six digits follow.
    uint8_t bytes[4] = {0, 0, 0, 255};
    for (int i = 1; i < length; ++i) {
        const char16_t c = text.GetBuffer()[i];
        int digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        uint8_t& byte = bytes[(i - 1) / 2];
        // The first digit of a pair overwrites the byte and the second is merged into it: "1A"
        // gives 0x10, then 0x1A. Because of the overwrite, a given alpha replaces the preset 255
        // instead of mixing with it.
        byte = static_cast<uint8_t>(((i - 1) % 2 == 0) ? digit << 4 : (byte | digit));
    }
    colour.Set(bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
}

FIUiObject* CreateChildWidget(FUiObject* parent, FPropList* childTag)
{
    if (!parent || !childTag)
        return nullptr;
    FIUiApp* app = parent->GetApp();
    FIUiWindow* window = parent->GetWindow();
    // The application's factory is used only when there is no window; a window without a factory
    // ends in null.
    FIUiObjectFactory* factory = window ? window->GetFactory() : (app ? app->GetUiObjectFactory() : nullptr);
    if (!factory)
        return nullptr;
    FIUiObject* child = factory->CreateUiObject(childTag->GetName().GetNarrow());
    if (!child)
        return nullptr;
    // The child belongs to this function until it returns. A failed initialisation and an
    // exception both delete it, and success hands it to the caller.
    bool ok = false;
    try {
        ok = child->InitUiObject(app, window, parent, childTag);
    } catch (...) {
        // The script error travels on; the child that raised it is not kept.
        delete child;
        throw;
    }
    if (ok)
        return child;
    delete child;
    return nullptr;
}

FPropList* FindContentBoxTag(FPropList* tag)
{
    // Looks at direct children only and stops at the first match, so further boxes in the same tag
    // are ignored.
    for (FPropList* child = tag ? tag->GetFirstChild() : nullptr; child; child = child->GetNext()) {
        if (child->GetName() == "HBOX" || child->GetName() == "VBOX")
            return child;
    }
    return nullptr;
}

FIUiObject* CreateContentBox(FUiObject* parent, FPropList* tag)
{
    FPropList* boxTag = FindContentBoxTag(tag);
    return boxTag ? CreateChildWidget(parent, boxTag) : nullptr;
}

void ReadWidgetFontAttributes(FontAttributes& attributes, FPropList* tag)
{
    attributes = FontAttributes();
    ReadFontAttributes(attributes, tag, nullptr);
}

void FUiInlineFont::Read(FPropList* tag)
{
    *this = FUiInlineFont();
    // The object has already been reset, so without a tag it holds the defaults and nothing from
    // an earlier read.
    if (!tag)
        return;
    face = tag->GetString("Font", FWideString());
    size = tag->GetInt("FontSize", 0);
    colour = tag->GetColor("FontColor", colour);
    // The presence flag keeps an explicitly given white background apart from no background,
    // although both have the same colour value.
    background = tag->GetColor("_FontBgColor", background, &hasBackground);
    bold = tag->GetBool("_Bold", false);
    italic = tag->GetBool("_Italic", false);
    underline = tag->GetBool("_Underline", false);
}

// The caller receives a pixmap of its own to release. prefixWidths goes only to the plain
// rendering and still fits the filled one, as the text is copied there at the same position and
// size.
FIUiPixmap* RenderInlineFontText(const FUiInlineFont& font, const FWideString& text, int* prefixWidths)
{
    FIUiPixmap* plain = CreateTextUiPixmap(text.GetBuffer(), font.face.GetBuffer(), font.size, font.bold,
                                           font.italic, font.underline, font.colour, prefixWidths, true);
    if (!plain || !font.hasBackground)
        return plain;
    FIUiPixmap* filled = CreateUiPixmap(plain->GetWidth(), plain->GetHeight(), true);
    if (!filled) {
        ReleaseUiPixmap(plain);
        return nullptr;
    }
    // The fill has to come before the blend, or it would cover the text. The plain pixmap is
    // released once on either path.
    filled->FillRGBA(font.background.red, font.background.green, font.background.blue, font.background.alpha);
    const FRect whole(0, 0, plain->GetWidth(), plain->GetHeight());
    plain->BlendBlit(filled, whole, whole);
    ReleaseUiPixmap(plain);
    return filled;
}

FIUiRelay* LookUpUiRelayThroughChildren(FUiObject* container, FIUiObject* firstChild, const FWideString& name)
{
    if (!container || name.IsEmpty())
        return nullptr;
    // Children are asked in sibling order and the first one with an answer wins, so an equal name
    // further on is not reached.
    const auto askChildren = [firstChild](const FWideString& childName) -> FIUiRelay* {
        for (FIUiObject* child = firstChild; child; child = child->GetNext()) {
            if (FIUiRelay* found = child->GetUiRelay(childName))
                return found;
        }
        return nullptr;
    };
    if (!container->IsNameGiven())
        return askChildren(name);
    FWideString shortName;
    container->GetName(shortName);
    if (name == shortName)
        return container;
    FWideString left, rest;
    // In a container named "Box", the name "Box.Title" asks the children for "Title". "Title"
    // alone gives null, because a named container has to be addressed by its own name first.
    if (!name.Split(u".", left, rest) || left.IsEmpty() || rest.IsEmpty() || !(left == shortName))
        return nullptr;
    return askChildren(rest);
}

FIUiFont* UseWidgetAppFont(FIUiApp* app, FUiObject* widget, FPropList* tag)
{
    if (!app || !tag)
        return nullptr;
    bool found = false;
    const FWideString fontName = tag->GetString("AppFont", FWideString(), &found);
    FIUiFont* font = found ? app->GetAppFont(fontName) : nullptr;
    // The widget becomes a language listener only if the font exists. The same call supplies the
    // current language, which is selected before the font is handed out.
    if (font) {
        FWideString language;
        app->AddLanguageListener(widget, language);
        font->SelectLanguage(language);
    }
    return font;
}

int FRequiredWidgetKeys::Int(const char* key)
{
    bool present = false;
    const int value = m_pTag->GetInt(key, 0, &present);
    // Once false, the flag stays false, so keys found later cannot hide a missing one. The missing
    // key itself reads as 0, so check AllFound before using the values.
    m_bAllFound = m_bAllFound && present;
    return value;
}

FUiColor FRequiredWidgetKeys::Color(const char* key, const FUiColor& fallback)
{
    bool present = false;
    const FUiColor value = m_pTag->GetColor(key, fallback, &present);
    m_bAllFound = m_bAllFound && present;
    return value;
}

// All four keys are read even if the first is missing. With only "VStretch" absent, the other
// three values are filled in, vStretch is 0 and AllFound is false.
void FRequiredWidgetKeys::Layout(int& minHSize, int& minVSize, int& hStretch, int& vStretch)
{
    minHSize = Int("MinHSize");
    minVSize = Int("MinVSize");
    hStretch = Int("HStretch");
    vStretch = Int("VStretch");
}
