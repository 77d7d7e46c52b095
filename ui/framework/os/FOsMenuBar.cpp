/*
 * Keeps the menus of a bar, answers pointer and key input for it and paints it into a pixel
 * buffer. AddMenu builds an FOsMenu from a tag tree; its items and accelerators keep the order of
 * the tag's children, so one position serves for drawing, hit tests and selection. Keys go through
 * OfferKey and presses through MouseDown and Command, and both end in SelectItem of the
 * application's menu. Changes of state only set m_bChanged, which TakeChanged hands out and
 * clears. Positions on screen are not kept up to date but measured anew by priLayout for each hit
 * test and drawing, so both work from the same figures.
 */
#include "FOsMenuBar.h"

#include <algorithm>

#include "FIOsMenuTexts.h"
#include "FIOsTextLayer.h"
#include "FPropList.h"

namespace
{

// Alpha is always 0xFF because Canvas::Fill stores these values as they are, without blending.
constexpr uint32_t kBarColour = 0xFFE6E6E6;
constexpr uint32_t kPanelColour = 0xFFF8F8F8;
constexpr uint32_t kBorderColour = 0xFF7F7F7F;
constexpr uint32_t kHighlightColour = 0xFF2F6FD0;
constexpr uint32_t kMenuTextColour = 0xFF000000;
constexpr uint32_t kGreyedColour = 0xFF9A9A9A;
constexpr uint32_t kHighlightTextColour = 0xFFFFFFFF;

// The pad stands on both sides of a title. The check column lies left of every label and holds the
// tick, and the gap parts the widest label from the shortcuts.
constexpr int kTitlePad = 8;
constexpr int kCheckColumn = 20;
constexpr int kShortcutGap = 24;
constexpr int kSeparatorHeight = 7;

// The menu font: the same face the tests pin, so that pictures compare.
FOsFont MenuFont()
{
    FOsFont font;
    font.family = "DejaVu Sans";
    font.height = 14;
    return font;
}

int LineHeight()
{
    // A failed or zero measurement falls back to 14 rows, so rows and bar never collapse to
    // nothing; the bar is then 20 rows high.
    int line = 0, average = 0;
    if (!GetOsTextLayer().GetMetrics(MenuFont(), line, average) || line <= 0)
        line = 14;
    return line;
}

int TextWidth(const FWideString& text)
{
    // Without this the widths vector would be empty and back() below undefined.
    if (text.IsEmpty())
        return 0;
    std::vector<int> widths(static_cast<size_t>(text.GetLength()));
    if (!GetOsTextLayer().GetPrefixWidths(MenuFont(), text.GetBuffer(), text.GetLength(), widths.data()))
        return 0;
    // The widths are cumulative, so the last one measures the whole text.
    return widths.back() + 2;
}

// Mixes the three colour channels by coverage (0 keeps `under`, 255 gives `over`), rounding to
// nearest by the added 127. For example 230 under 0 at coverage 128 gives (230 * 127 + 127) / 255
// = 115. The result is always opaque, whatever alpha came in.
uint32_t BlendOver(uint32_t under, uint32_t over, unsigned coverage)
{
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        out |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
    }
    return out;
}

// A view of the caller's pixels, row after row without padding; it owns nothing. Every drawing
// method clips to width and height, so callers may pass places partly outside the window.
struct Canvas {
    uint32_t* pixels;
    int width;
    int height;

    void Fill(const FRect& r, uint32_t colour) const
    {
        // Right and bottom are exclusive, and the clipping matters for a pull-down that reaches
        // below a low window.
        for (int y = std::max(0, r.top); y < std::min(height, r.bottom); ++y) {
            for (int x = std::max(0, r.left); x < std::min(width, r.right); ++x)
                pixels[static_cast<size_t>(y) * width + x] = colour;
        }
    }
    // Four strips one pixel wide, all inside the rectangle, since its right and bottom edges are
    // exclusive.
    void Frame(const FRect& r, uint32_t colour) const
    {
        Fill(FRect(r.left, r.top, r.right, r.top + 1), colour);
        Fill(FRect(r.left, r.bottom - 1, r.right, r.bottom), colour);
        Fill(FRect(r.left, r.top, r.left + 1, r.bottom), colour);
        Fill(FRect(r.right - 1, r.top, r.right, r.bottom), colour);
    }
    // Renders the text to an image of its own and blends `colour` by that image's coverage, so
    // what was painted before (panel or highlight) shows through the soft edges. Backgrounds must
    // therefore be filled first. A text that cannot be rendered leaves the canvas as it was.
    void Text(const FWideString& text, int left, int top, uint32_t colour) const
    {
        if (text.IsEmpty())
            return;
        FOsTextImage image;
        std::vector<int> widths(static_cast<size_t>(text.GetLength()));
        if (!GetOsTextLayer().Render(MenuFont(), text.GetBuffer(), text.GetLength(), widths.data(), image))
            return;
        for (int y = 0; y < image.height; ++y) {
            const int py = top + y;
            if (py < 0 || py >= height)
                continue;
            for (int x = 0; x < image.width; ++x) {
                const int px = left + x;
                if (px < 0 || px >= width)
                    continue;
                // White on black: any channel is the coverage.
                const unsigned coverage = image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 1];
                uint32_t& p = pixels[static_cast<size_t>(py) * width + px];
                p = BlendOver(p, colour, coverage);
            }
        }
    }
    // The short stroke falls from the left and the long one rises to the right. Together they take
    // 12 columns and rows 1 to 8 below `top`, which fits into the check column.
    void Tick(int left, int top, uint32_t colour) const
    {
        // A check mark of two strokes, 2 pixels thick.
        for (int i = 0; i < 4; ++i)
            Fill(FRect(left + i, top + 4 + i, left + i + 2, top + 6 + i), colour);
        for (int i = 0; i < 7; ++i)
            Fill(FRect(left + 4 + i, top + 7 - i, left + 6 + i, top + 9 - i), colour);
    }
};

} // namespace

// Splits the text into modifier letters and a key and turns the key into the code that OfferKey
// compares. "C-O" gives ctrl with 79, "F5" gives 112 + 4 = 116 without modifiers.
FOsAccelerator ParseOsAccelerator(const FWideString& keyText)
{
    FOsAccelerator entry;
    entry.active = true;
    FWideString modifiers, key;
    if (!keyText.Split(u"-", modifiers, key)) {
        key = keyText;
    } else {
        // The letters may come in any order; others are ignored here, as OsMenuShortcutText also
        // leaves them out.
        for (int i = 0; i < modifiers.GetLength(); ++i) {
            const char16_t c = modifiers.GetBuffer()[i];
            entry.ctrl = entry.ctrl || c == u'C';
            entry.shift = entry.shift || c == u'S';
            entry.alt = entry.alt || c == u'A';
        }
    }
    const int length = key.GetLength();
    const char16_t* k = key.GetBuffer();
    if (key == "Del") {
        entry.key = 127;
    } else if (length == 2 && k[0] == u'F' && k[1] >= u'1' && k[1] <= u'9') {
        // Only F1 to F9 are read: a longer name such as "F10" matches no branch and keeps the
        // default code.
        entry.key = static_cast<uint16_t>(112 + (k[1] - u'1'));
    } else if (length == 1 && k[0] >= u'A' && k[0] <= u'Z') {
        entry.key = k[0];
    } else if (length == 1 && k[0] >= u'a' && k[0] <= u'z') {
        // Small letters get the code of the capital, so "C-o" and "C-O" are the same shortcut;
        // Shift counts only through its own modifier letter.
        entry.key = static_cast<uint16_t>(k[0] - u'a' + u'A');
    } else if (length == 1 && k[0] >= u'0' && k[0] <= u'9') {
        entry.key = k[0];
    } else if (length == 1 && (k[0] == u'[' || k[0] == u']' || k[0] == u'-' || k[0] == u'=')) {
        entry.key = k[0];
    }
    return entry;
}

// Builds the text from the same key notation that ParseOsAccelerator reads, but keeps the order in
// which the modifiers are written: "CS-S" becomes "Ctrl+Shift+S" when the application names
// neither modifier. `app` may be null, and the built-in names then stand in.
FWideString OsMenuShortcutText(FIOsMenuTexts* app, const FWideString& keyText)
{
    FWideString shown;
    if (keyText.IsEmpty())
        return shown;
    // Del and the arrows are replaced only when they are the whole text; after a modifier the key
    // part is appended as written.
    if (keyText == "Del") {
        const FWideString* del = app ? app->GetDelMenuText() : nullptr;
        shown = del ? *del : FWideString("Del");
        return shown;
    }
    // Arrows read the same in every language.
    if (keyText == "Left")
        return FWideString(u"\u2190");
    if (keyText == "Right")
        return FWideString(u"\u2192");
    FWideString modifiers, key;
    // A key without modifiers, such as "F5", is shown as it is.
    if (!keyText.Split(u"-", modifiers, key))
        return keyText;
    for (int i = 0; i < modifiers.GetLength(); ++i) {
        const char16_t c = modifiers.GetBuffer()[i];
        const FWideString* text = nullptr;
        const char* fallback = nullptr;
        if (c == u'C') {
            text = app ? app->GetCtrlMenuText() : nullptr;
            fallback = "Ctrl+";
        } else if (c == u'S') {
            text = app ? app->GetShiftMenuText() : nullptr;
            fallback = "Shift+";
        } else if (c == u'A') {
            text = app ? app->GetAltMenuText() : nullptr;
            fallback = "Alt+";
        } else {
            continue;
        }
        // Nothing is put between the parts, so a text from the application has to bring its own
        // joining sign, as the fallbacks do.
        shown += text ? *text : FWideString(fallback);
    }
    shown += key;
    return shown;
}

// ---- One pull-down ----

FOsMenu::FOsMenu(FOsMenuBar* bar, FIOsMenuTexts* app, FIGenericUiMenu* menu, FPropList* tag, int index)
    : m_pBar(bar), m_pApp(app), m_pMenu(menu), m_iIndex(index)
{
    // Without a tag the menu stays empty, which keeps it out of the bar.
    if (!tag)
        return;
    // Finds a label in two steps. A DisplayString that the application knows decides alone: its
    // text is the label, or a null text means no label at all, even if the tag has one. Only a
    // name it does not know, or a missing name or application, falls back to the tag's Label.
    auto labelOf = [app](FPropList* t, FWideString& label) {
        bool hasName = false;
        const FWideString name = t->GetString("DisplayString", FWideString(), &hasName);
        if (hasName && app) {
            const FWideString* text = nullptr;
            if (app->GetDisplayText(name, text)) {
                if (!text)
                    return false;
                label = *text;
                return true;
            }
        }
        bool hasLabel = false;
        label = t->GetString("Label", FWideString(), &hasLabel);
        return hasLabel;
    };
    labelOf(tag, m_usTitle);
    // Every child gets an item, also those without a label and those of unknown kind, which merely
    // stay unshown. Skipping them would shift the later positions away from what SelectItem and
    // the accelerator table count.
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        Item item;
        if (child->GetName() == "MENUSEPARATOR") {
            item.shown = true;
            item.separator = true;
        } else if (child->GetName() == "MENUITEM" && labelOf(child, item.label)) {
            item.shown = true;
            item.shortcut = OsMenuShortcutText(app, child->GetString("Key", FWideString()));
        }
        m_bEmpty = m_bEmpty && !item.shown;
        m_items.push_back(item);
    }
    // A menu with nothing to show gets no accelerators either, so its keys are never taken.
    if (m_bEmpty)
        return;
    // One entry per child again, inactive where there is no key, so that an index in this table is
    // also the item's position. HiddenKey is read only when Key is missing; it works as a shortcut
    // but is not shown beside the label.
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        bool has = false;
        FWideString key = child->GetString("Key", FWideString(), &has);
        if (!has)
            key = child->GetString("HiddenKey", FWideString(), &has);
        m_accelerators.push_back(has ? ParseOsAccelerator(key) : FOsAccelerator());
    }
}

// Null for a position outside the items, which makes the setters below do nothing. The pointer
// stays good because the list does not grow after the constructor.
FOsMenu::Item* FOsMenu::priItem(int position)
{
    if (position < 0 || position >= static_cast<int>(m_items.size()))
        return nullptr;
    return &m_items[static_cast<size_t>(position)];
}

// Enabling also takes the tick away, so a caller that wants an enabled and ticked item must call
// CheckItem last.
void FOsMenu::EnableItem(int position)
{
    if (Item* item = priItem(position)) {
        item->enabled = true;
        item->checked = false;
        m_pBar->MarkChanged();
    }
}

void FOsMenu::DisableItem(int position)
{
    if (Item* item = priItem(position)) {
        item->enabled = false;
        m_pBar->MarkChanged();
    }
}

void FOsMenu::CheckItem(int position, bool on)
{
    if (Item* item = priItem(position)) {
        item->checked = on;
        // A call to CheckItem enables the item even when it clears the tick.
        item->enabled = true;
        m_pBar->MarkChanged();
    }
}

void FOsMenu::SetItemLabel(int position, const FWideString& label, const FWideString& keyText)
{
    // One rule for the first label and every later one, so a shortcut never vanishes.
    if (Item* item = priItem(position); item && !item->separator) {
        // Only what is drawn changes: the accelerator keeps the key from the tag, and an item that
        // was not shown stays hidden.
        item->label = label;
        item->shortcut = OsMenuShortcutText(m_pApp, keyText);
        m_pBar->MarkChanged();
    }
}

void FOsMenu::SetTitle(const FWideString& text)
{
    // A new length moves the titles to the right of it; the next priLayout takes that in by
    // itself.
    m_usTitle = text;
    m_pBar->MarkChanged();
}

// ---- The bar ----

struct FOsMenuBar::Geometry {
    int line = 0;
    std::vector<int> titleLeft; // per menu; -1 when not in the bar
    std::vector<int> titleRight;
};

// Defined here, where Geometry is complete, because the header only declares it and unique_ptr
// needs the full type to delete it.
FOsMenuBar::FOsMenuBar() = default;
FOsMenuBar::~FOsMenuBar() = default;

FOsMenu* FOsMenuBar::AddMenu(FIOsMenuTexts* app, FIGenericUiMenu* menu, FPropList* tag)
{
    // The index is the size before the append, so it equals the menu's place in m_menus, which
    // Command relies on. The returned pointer survives later appends, as the vector holds only
    // owning pointers.
    m_menus.push_back(std::make_unique<FOsMenu>(this, app, menu, tag, static_cast<int>(m_menus.size())));
    m_bChanged = true;
    return m_menus.back().get();
}

// One non-empty menu is enough for a bar: three rows above the text and three below, the last of
// them the border.
int FOsMenuBar::GetHeight() const
{
    for (const auto& menu : m_menus) {
        if (!menu->IsEmpty())
            return LineHeight() + 6;
    }
    return 0;
}

bool FOsMenuBar::OfferKey(uint16_t code, bool shift, bool ctrl, bool alt)
{
    for (const auto& menu : m_menus) {
        const auto& table = menu->GetAccelerators();
        // Counts down to 0 with an unsigned index: the test comes before the decrement, so it does
        // not wrap inside the body.
        for (size_t i = table.size(); i-- > 0;) {
            const FOsAccelerator& a = table[i];
            if (a.active && a.shift == shift && a.ctrl == ctrl && a.alt == alt && a.key == code) {
                // The pull-down is shut before the application's action runs. The key counts as
                // taken whatever SelectItem returns.
                Close();
                if (menu->GetMenu())
                    menu->GetMenu()->SelectItem(static_cast<int>(i));
                return true;
            }
        }
    }
    return false;
}

bool FOsMenuBar::Command(int identifier)
{
    // For example 517 is 2 * 256 + 5: menu 2, position 5.
    const size_t index = static_cast<size_t>((identifier >> 8) & 255);
    if (index >= m_menus.size() || !m_menus[index]->GetMenu())
        return false;
    return m_menus[index]->GetMenu()->SelectItem(identifier & 255);
}

// Measures the titles from left to right, each as wide as its text plus two pads. Texts of 30 and
// 40 pixels span 2 to 48 and 48 to 104. It runs before every read of m_geometry, so titles and
// menus can change without telling it; new code that reads m_geometry must call it first too.
void FOsMenuBar::priLayout() const
{
    auto* self = const_cast<FOsMenuBar*>(this);
    if (!self->m_geometry)
        self->m_geometry = std::make_unique<Geometry>();
    Geometry& g = *self->m_geometry;
    g.line = LineHeight();
    g.titleLeft.assign(m_menus.size(), -1);
    g.titleRight.assign(m_menus.size(), -1);
    int x = 2;
    for (size_t i = 0; i < m_menus.size(); ++i) {
        if (m_menus[i]->IsEmpty())
            continue;
        g.titleLeft[i] = x;
        x += kTitlePad * 2 + TextWidth(m_menus[i]->GetTitle());
        g.titleRight[i] = x;
    }
}

// Index of the menu whose title is at the point, or -1. Neighbouring titles share an edge, and the
// exclusive right side gives that column to the later one.
int FOsMenuBar::priTitleAt(int x, int y) const
{
    if (y < 0 || y >= GetHeight())
        return -1;
    priLayout();
    for (size_t i = 0; i < m_menus.size(); ++i) {
        if (m_geometry->titleLeft[i] >= 0 && x >= m_geometry->titleLeft[i] && x < m_geometry->titleRight[i])
            return static_cast<int>(i);
    }
    return -1;
}

FRect FOsMenuBar::GetPullDownRect() const
{
    if (m_iOpen < 0)
        return FRect();
    priLayout();
    const FOsMenu& menu = *m_menus[static_cast<size_t>(m_iOpen)];
    // The height starts at 2 for the frame's top and bottom rows.
    int labels = 0, shortcuts = 0, height = 2;
    for (const FOsMenu::Item& item : menu.GetItems()) {
        if (!item.shown)
            continue;
        labels = std::max(labels, TextWidth(item.label));
        shortcuts = std::max(shortcuts, TextWidth(item.shortcut));
        height += item.separator ? kSeparatorHeight : m_geometry->line + 4;
    }
    // With labels up to 80 and shortcuts up to 50 this is 20 + 80 + 24 + 50 + 12 = 186; without
    // shortcuts the gap goes too and 112 remain.
    const int width = kCheckColumn + labels + (shortcuts ? kShortcutGap + shortcuts : 0) + 12;
    int left = m_geometry->titleLeft[static_cast<size_t>(m_iOpen)];
    // In a window 300 wide, a pull-down of 186 at 200 moves to 114. One wider than the window
    // starts at 0 and is cut on the right.
    if (m_iWindowWidth > 0 && left + width > m_iWindowWidth)
        left = std::max(0, m_iWindowWidth - width);
    const int top = GetHeight();
    return FRect(left, top, left + width, top + height);
}

// Walks the rows with the same heights that Draw uses; a change to one needs the same in the other
// and in GetPullDownRect. The result counts unshown items as well and is -1 on the frame's rows.
// GetPullDownRect has refreshed m_geometry by the time it is read here.
int FOsMenuBar::priItemAt(int x, int y) const
{
    const FRect r = GetPullDownRect();
    if (m_iOpen < 0 || x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        return -1;
    int top = r.top + 1;
    const auto& items = m_menus[static_cast<size_t>(m_iOpen)]->GetItems();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].shown)
            continue;
        const int h = items[i].separator ? kSeparatorHeight : m_geometry->line + 4;
        if (y >= top && y < top + h)
            return static_cast<int>(i);
        top += h;
    }
    return -1;
}

void FOsMenuBar::Close()
{
    // A bar already closed is not marked as changed, which spares a redraw.
    if (m_iOpen < 0)
        return;
    m_iOpen = -1;
    m_iHover = -1;
    m_bChanged = true;
}

// A title comes first: it opens its pull-down, switches to it, or closes it when it is already
// open. After that an open pull-down takes every press, wherever it lands.
bool FOsMenuBar::MouseDown(int x, int y)
{
    const int title = priTitleAt(x, y);
    if (title >= 0) {
        if (title == m_iOpen) {
            Close();
        } else {
            m_iOpen = title;
            m_iHover = -1;
            m_bChanged = true;
        }
        return true;
    }
    if (m_iOpen >= 0) {
        const int position = priItemAt(x, y);
        const FRect r = GetPullDownRect();
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (position >= 0) {
            const FOsMenu::Item& item = m_menus[static_cast<size_t>(m_iOpen)]->GetItems()[size_t(position)];
            // A separator or greyed item swallows the press and the pull-down stays open.
            if (item.separator || !item.enabled)
                return true;
            // Has to be put together before Close, which sets m_iOpen to -1. Position 3 of menu 1
            // gives 259.
            const int identifier = (m_iOpen << 8) | position;
            Close();
            Command(identifier);
            return true;
        }
        if (!inside)
            Close();
        // The press that closes the pull-down goes no further.
        return true;
    }
    // The bar's free part takes the press too, so that it does not reach the client area.
    return y >= 0 && y < GetHeight();
}

bool FOsMenuBar::MouseMove(int x, int y)
{
    if (m_iOpen < 0)
        return y >= 0 && y < GetHeight();
    const int title = priTitleAt(x, y);
    // While a pull-down is open, moving over another title switches to it without a press.
    if (title >= 0 && title != m_iOpen) {
        m_iOpen = title;
        m_iHover = -1;
        m_bChanged = true;
        return true;
    }
    const int position = priItemAt(x, y);
    // Marks a change only when the hovered item is a different one, so moving within a row causes
    // no redraw. Off the items the position is -1, which clears the highlight.
    if (position != m_iHover) {
        m_iHover = position;
        m_bChanged = true;
    }
    return true;
}

bool FOsMenuBar::TakeChanged()
{
    // Reading clears the mark, so a caller that gets true must redraw: the next call no longer
    // tells of it.
    const bool changed = m_bChanged;
    m_bChanged = false;
    return changed;
}

void FOsMenuBar::Draw(uint32_t* pixels, int width, int height) const
{
    const int barHeight = GetHeight();
    if (!pixels || barHeight <= 0)
        return;
    // GetPullDownRect lays out again further down, but refills the same object, so the reference
    // `g` stays good.
    priLayout();
    const Geometry& g = *m_geometry;
    const Canvas canvas{pixels, width, height};
    canvas.Fill(FRect(0, 0, width, barHeight), kBarColour);
    canvas.Fill(FRect(0, barHeight - 1, width, barHeight), kBorderColour);
    for (size_t i = 0; i < m_menus.size(); ++i) {
        if (g.titleLeft[i] < 0)
            continue;
        uint32_t colour = kMenuTextColour;
        if (static_cast<int>(i) == m_iOpen) {
            // Leaves the top row and the border row of the bar free.
            canvas.Fill(FRect(g.titleLeft[i], 1, g.titleRight[i], barHeight - 1), kHighlightColour);
            colour = kHighlightTextColour;
        }
        canvas.Text(m_menus[i]->GetTitle(), g.titleLeft[i] + kTitlePad - 1, 3, colour);
    }
    if (m_iOpen < 0)
        return;
    const FRect r = GetPullDownRect();
    canvas.Fill(r, kPanelColour);
    canvas.Frame(r, kBorderColour);
    const auto& items = m_menus[static_cast<size_t>(m_iOpen)]->GetItems();
    // Takes the widest label as GetPullDownRect does, so all shortcuts start in one column and the
    // widest still ends 12 pixels before the right edge.
    int shortcutLeft = 0;
    for (const FOsMenu::Item& item : items) {
        if (item.shown)
            shortcutLeft = std::max(shortcutLeft, TextWidth(item.label));
    }
    shortcutLeft += r.left + kCheckColumn + kShortcutGap;
    int top = r.top + 1;
    for (size_t i = 0; i < items.size(); ++i) {
        const FOsMenu::Item& item = items[i];
        if (!item.shown)
            continue;
        if (item.separator) {
            // The line is the fourth of the separator's seven rows, with three free on each side.
            canvas.Fill(FRect(r.left + 4, top + 3, r.right - 4, top + 4), kBorderColour);
            top += kSeparatorHeight;
            continue;
        }
        const int h = g.line + 4;
        uint32_t colour = item.enabled ? kMenuTextColour : kGreyedColour;
        // A greyed item can be hovered but is not highlighted, as a press would not select it.
        if (static_cast<int>(i) == m_iHover && item.enabled) {
            canvas.Fill(FRect(r.left + 1, top, r.right - 1, top + h), kHighlightColour);
            colour = kHighlightTextColour;
        }
        if (item.checked)
            canvas.Tick(r.left + 5, top + (h - 12) / 2, colour);
        canvas.Text(item.label, r.left + kCheckColumn, top + 2, colour);
        canvas.Text(item.shortcut, shortcutLeft, top + 2, colour);
        top += h;
    }
}
