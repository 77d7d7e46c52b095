/*
 * Runs a pull-down control: a closed frame with a text and a button, and a content box, its first
 * child, that is handed to the window as a popup. MouseDown and MouseUp together open and close
 * the box, PopupKey moves through its content, and relay messages set the text and identifier and
 * fire the events that report them. The button state, 0 to 3 for normal, mouse over, pressed and
 * disabled, picks the button image and also decides whether the mouse is answered. The text and
 * identifier are restored from the application's persistent data by the post-creation message and
 * saved by the closing one, so the Init messages give way to a restored choice.
 */
#include "FUiPullDownList.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "FGenericUiWindow.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiButton.h"
#include "FUiFont.h"
#include "FUiMultiLangString.h"
#include "FUiScrollList.h"
#include "FUiWidgetKeys.h"
#include "FUiWidgets.h"

namespace
{

class FUiPullDownListCreator final : public FUiWidgetCreator<FUiPullDownList>
{
};

// Name of a display string whose text, when stored or shown, is swapped for its text in the
// current language.
const char kZeroAdjust[] = "ZeroAdjustSettingsName";

// Searches depth first and returns the first list met. The siblings after the given object are
// searched too, not only what lies below it.
FUiScrollList* FindList(FIUiObject* object)
{
    for (; object; object = object->GetNext()) {
        if (auto* list = dynamic_cast<FUiScrollList*>(object))
            return list;
        if (FUiScrollList* inside = FindList(object->GetFirstChild()))
            return inside;
    }
    return nullptr;
}

// The buttons a press can choose, in their order; a button's own content is no row.
void CollectRows(FIUiObject* object, std::vector<FUiButton*>& rows)
{
    for (; object; object = object->GetNext()) {
        if (auto* button = dynamic_cast<FUiButton*>(object)) {
            // Disabled and hidden buttons are left out, so the arrow keys step over them and
            // Return cannot choose them.
            if (button->GetState() != FUiButton::kDisabled && !button->IsHidden())
                rows.push_back(button);
            continue;
        }
        CollectRows(object->GetFirstChild(), rows);
    }
}

} // namespace

bool RegisterUiPullDownList(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiPullDownListCreator>(factory, "PULLDOWN");
}

FUiPullDownList::FUiPullDownList(const char* typeName) : FUiObject(typeName)
{
    // ON_SELECT carries the display text and ON_SELECT_ID the identifier when they are set or
    // restored; ON_SEND_ID carries the identifier only when a SendID message asks for it.
    m_pOnSelect = AddEvent(FWideString("ON_SELECT"));
    m_pOnSelectID = AddEvent(FWideString("ON_SELECT_ID"));
    m_pOnSendID = AddEvent(FWideString("ON_SEND_ID"));
}

FUiPullDownList::~FUiPullDownList()
{
    // The box may still be the window's popup: the window must not keep it.
    if (FGenericUiWindow* window = priWindow())
        if (m_pFirstChild && window->GetPopupObject() == m_pFirstChild)
            window->SetPopupObject(m_pFirstChild, false);
    priReleaseImages();
}

FGenericUiWindow* FUiPullDownList::priWindow() const
{
    return GetWidgetWindow(m_pWindow);
}

// Runs after a failed check in InitUiObject and again from the destructor, so it has to stand a
// second call. The loop goes by reference so that the helper works on the members, not on copies.
void FUiPullDownList::priReleaseImages()
{
    for (FIUiPixmap*& button : m_pButtons)
        ReleaseUiPixmap(button);
    ReleaseUiPixmap(m_pFrameImage);
}

bool FUiPullDownList::GetToolTip(FWideString& text)
{
    // The tip explains why the control does not answer, so it is offered in the disabled state
    // only.
    return m_iButtonState == 3 && WidgetTipText(m_pApp, m_pDisabledTip, text);
}

bool FUiPullDownList::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!FUiObject::InitUiObject(app, window, parent, tag) || !app || !tag)
        return false;
    m_pDisabledTip = ReadWidgetTip(app, tag, "DisabledTipString");
    FWideString language;
    // One call both registers this object for language changes and fills in the current language.
    // Other places pass nullptr to read the language without registering. The closing message in
    // UiRelayMessage takes the registration back.
    app->AddLanguageListener(this, language);
    bool found = false;
    FWideString name = tag->GetString("AppFont", FWideString(), &found);
    // Without an AppFont the pointer stays null, and measuring and drawing fall back to the font
    // described in the tag itself.
    m_pAppFont = found ? app->GetAppFont(name) : nullptr;
    name = tag->GetString("InitialFont", FWideString(), &found);
    m_pInitialFont = found ? app->GetAppFont(name) : nullptr;
    for (FIUiFont* font : {m_pAppFont, m_pInitialFont})
        if (font)
            font->SelectLanguage(language);
    m_font.Read(tag);
    m_bUsePersistentData = tag->GetBool("_UsePersistentData", true);

    // Gathers whether each required property is there, so that a single test further down can
    // reject the tag and release whatever was loaded.
    bool all = true;
    bool present = false;
    m_iMinHSize = tag->GetInt("MinHSize", 0, &present);
    all = all && present;
    m_iHStretch = tag->GetInt("HStretch", 0, &present);
    all = all && present;
    const char* keys[] = {"File_Normal", "File_MouseOver", "File_Pressed", "File_Disabled"};
    for (int i = 0; i < 4; ++i) {
        m_pButtons[i] = LoadPixmapFromTag(tag, keys[i], &present);
        all = all && present;
    }
    m_pFrameImage = LoadPixmapFromTag(tag, "File_Frame", &present);
    all = all && present;
    const FRect band = tag->GetRect("FrameRect", FRect(), &present);
    all = all && present;
    if (all) {
        // The four images must be of one size, because SetRect and priClosedHeight measure only
        // the first and use it for all states. The comparison waits until everything is present,
        // since it reads through the pointers.
        for (int i = 1; i < 4; ++i)
            all = all && m_pButtons[i]->GetWidth() == m_pButtons[0]->GetWidth() &&
                  m_pButtons[i]->GetHeight() == m_pButtons[0]->GetHeight();
        // The script names inclusive pixels; the band keeps exclusive edges.
        m_frameBand = FRect(band.left, band.top, band.right + 1, band.bottom + 1);
        // The band may be empty but not reversed, and must lie within the frame image. Left 10 and
        // right 9 make an exclusive band from 10 to 10, width 0, which passes; on an image 64
        // wide, right may be at most 63.
        all = all && band.left >= 0 && band.top >= 0 && band.right >= band.left - 1 &&
              band.bottom >= band.top - 1 && m_frameBand.right <= m_pFrameImage->GetWidth() &&
              m_frameBand.bottom <= m_pFrameImage->GetHeight();
    }
    if (!all) {
        priReleaseImages();
        return false;
    }
    if (tag->GetBool("_Disabled", false))
        m_iButtonState = 3;
    m_usDisplayText = tag->GetString("_DisplayText", FWideString());
    m_usIdentifier = tag->GetString("_IDText", FWideString());

    FPropList* boxTag = FindContentBoxTag(tag);
    FIUiObject* box = boxTag ? CreateChildWidget(this, boxTag) : nullptr;
    // The control cannot work without a content box, so a tag that has none, or whose box cannot
    // be created, fails here.
    if (!box)
        return false;
    AppendChild(box);
    const int boxWidth = box->GetLayoutObject(true)->GetMinSize();
    const int boxHeight = box->GetLayoutObject(false)->GetMinSize();
    // Only the size matters for now; SetRect keeps it and moves the rectangle below the closed
    // control.
    m_boxRect = FRect(0, 0, boxWidth, boxHeight);
    // The control asks for at least the width of its box, so that the box fits under it.
    m_iMinHSize = std::max(m_iMinHSize, boxWidth);
    m_iClosedHeight = priClosedHeight();
    SetWidgetLayout(m_hLayout, m_iMinHSize, m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iClosedHeight, 0);
    return true;
}

// Needs the frame image, the band and the first button image, so InitUiObject calls it only after
// its checks have passed.
int FUiPullDownList::priClosedHeight()
{
    int lineHeight = 0;
    int averageWidth = 0;
    if (m_pAppFont)
        m_pAppFont->GetFontMetrics(nullptr, lineHeight, averageWidth);
    else
        MeasureUiText(m_font.face.GetBuffer(), m_font.size, m_font.bold, m_font.italic, m_font.underline,
                      &lineHeight, &averageWidth);
    // One line of text between the frame's upper and lower borders. A frame image 30 high with a
    // band from 6 to 22 and a line of 18 gives 6 + 18 + 8 = 32; a button 40 high would raise that
    // to 40. The sum is taken in 64 bits and brought back to an int by SaturatedSize.
    const long long height = static_cast<long long>(m_frameBand.top) + lineHeight +
                             (m_pFrameImage->GetHeight() - m_frameBand.bottom);
    return std::max(SaturatedSize(height), m_pButtons[0]->GetHeight());
}

FIUiRelay* FUiPullDownList::GetUiRelay(const FWideString& name)
{
    return LookUpUiRelayThroughChildren(this, m_pFirstChild, name);
}

// Ignores the offered height: closed, the control keeps the height found by InitUiObject, and the
// box has its own.
bool FUiPullDownList::SetRect(int x, int y, int width, int)
{
    int buttonWidth = m_pButtons[0] ? m_pButtons[0]->GetWidth() : 0;
    int buttonHeight = m_pButtons[0] ? m_pButtons[0]->GetHeight() : 0;
    // A button lower than the control is scaled up in proportion: 20 x 24 in a control 36 high
    // becomes 30 x 36. The test for a height above 0 also guards the division.
    if (buttonHeight > 0 && buttonHeight < m_iClosedHeight) {
        buttonWidth = static_cast<int>(static_cast<long long>(buttonWidth) * m_iClosedHeight / buttonHeight);
        buttonHeight = m_iClosedHeight;
    }
    m_frame = FRect(x, y, x + width - buttonWidth, y + m_iClosedHeight);
    m_buttonRect = FRect(x + width - buttonWidth, y, x + width, y + buttonHeight);
    // Width and height are taken from the old rectangle, so the size survives each move.
    m_boxRect =
        FRect(x, y + m_iClosedHeight, x + m_boxRect.Width(), y + m_iClosedHeight + m_boxRect.Height());
    if (m_pFirstChild)
        m_pFirstChild->SetRect(x, y + m_iClosedHeight, width, m_boxRect.Height());
    // Covers the closed control only. Hit tests and repaints use this rectangle and so leave the
    // open box out.
    m_rect = FRect(x, y, x + width, y + m_iClosedHeight);
    return true;
}

// The box is measured again as it opens: a list in it may have grown or shrunk with its
// entries since the window was laid out.
void FUiPullDownList::priFitBox()
{
    // Has to come before the minimum sizes are read, or the box would be fitted to its earlier
    // content.
    m_pFirstChild->ReInitLayout();
    // The box is at least as wide as the control and grows beyond it when its content needs more.
    const int width = std::max(m_rect.Width(), m_pFirstChild->GetLayoutObject(true)->GetMinSize());
    const int height = m_pFirstChild->GetLayoutObject(false)->GetMinSize();
    m_boxRect = FRect(m_rect.left, m_rect.bottom, m_rect.left + width, m_rect.bottom + height);
    m_pFirstChild->SetRect(m_boxRect.left, m_boxRect.top, width, height);
}

// A named string wins over the plain text, so the result follows the language that string has
// selected. The plain text is used when there is no named string or it has no text.
FWideString FUiPullDownList::priShownText() const
{
    if (m_pCurrentString)
        if (const FWideString* text = m_pCurrentString->GetText())
            return *text;
    return m_usDisplayText;
}

void FUiPullDownList::Display(FIUiPixmap* target, int, int, const FRect& clip)
{
    if (!target || !m_pFrameImage)
        return;
    const FRect area = IntersectWidgetRects(m_rect, clip);
    if (IsWidgetRectEmpty(area))
        return;
    // The frame is put together on a pixmap of its own, so that the disabled shade falls on the
    // frame alone; the text is drawn afterwards and stays unshaded.
    if (FIUiPixmap* frame = CreateUiPixmap(m_frame.Width(), m_frame.Height(), true)) {
        frame->FillRGBA(0, 0, 0, 0);
        m_pFrameImage->DrawNineSliceRect(frame, m_frameBand, true);
        if (m_iButtonState == 3)
            frame->BlendRect(FRect(0, 0, frame->GetWidth(), frame->GetHeight()), FUiColor(0, 0, 0, 88));
        DrawWidgetPicture(frame, target, m_frame, area);
        ReleaseUiPixmap(frame);
    }
    if (!m_usDisplayText.IsEmpty()) {
        FIUiPixmap* text = nullptr;
        if (m_pAppFont) {
            // The initial font is used only while the default string is shown; a choice made later
            // switches to the normal font.
            FIUiFont* font = m_pInitialFont && m_bDefaultShown ? m_pInitialFont : m_pAppFont;
            text = font->RenderText(nullptr, priShownText(), false);
        } else {
            text = RenderInlineFontText(m_font, m_usDisplayText, nullptr);
        }
        if (text) {
            // The text starts at the top left corner of the band, just inside the frame's borders,
            // and is cut to the visible area.
            const int left = m_frame.left + m_frameBand.left;
            const int top = m_frame.top + m_frameBand.top;
            DrawWidgetPicture(text, target,
                              FRect(left, top, left + text->GetWidth(), top + text->GetHeight()), area);
            ReleaseUiPixmap(text);
        }
    }
    FIUiPixmap* image = m_pButtons[std::clamp(m_iButtonState, 0, 3)];
    if (image)
        if (FIUiPixmap* button = CreateUiPixmap(m_buttonRect.Width(), m_buttonRect.Height(), true)) {
            button->FillRGBA(0, 0, 0, 0);
            // The source is the whole image and the destination the whole button rectangle, which
            // SetRect may have scaled up.
            image->Blit(button, FRect(0, 0, button->GetWidth(), button->GetHeight()),
                        FRect(0, 0, image->GetWidth(), image->GetHeight()));
            DrawWidgetPicture(button, target, m_buttonRect, area);
            ReleaseUiPixmap(button);
        }
}

FIUiObject* FUiPullDownList::HitTest(int x, int y)
{
    // The open box is no part of this: the window holds it separately as its popup.
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

void FUiPullDownList::priInvalidate(bool update)
{
    InvalidateWidgetRect(m_pWindow, m_rect, update);
}

bool FUiPullDownList::MouseDown(int, int, bool, bool)
{
    // The press is still reported as handled, so a disabled control swallows it.
    if (m_iButtonState == 3 || m_bPressed)
        return true;
    // The window closes the box on a press elsewhere without telling us.
    FGenericUiWindow* window = priWindow();
    if (m_bOpen && window && window->GetPopupObject() != m_pFirstChild)
        m_bOpen = false;
    // A press on an open control closes the box at once and leaves a note for MouseUp, which would
    // otherwise open it again on release.
    if (m_bOpen) {
        if (window)
            window->SetPopupObject(m_pFirstChild, false);
        m_bOpen = false;
        m_bClosedByPress = true;
    } else {
        m_bPressed = true;
        m_iButtonState = 2;
        priInvalidate();
    }
    return true;
}

void FUiPullDownList::MouseUp(int x, int y, bool, bool)
{
    if (m_iButtonState == 3)
        return;
    m_bPressed = false;
    if (WidgetRectContains(m_rect, x, y)) {
        // This release belongs to the press that closed the box, so it only clears the note.
        if (m_bClosedByPress) {
            m_bClosedByPress = false;
        } else if (m_pFirstChild) {
            // What the arrows reached the last time it was open, a row or a line of its list,
            // was turned down: it keeps no highlight, and Return does not choose it.
            if (FIUiObject* row = std::exchange(m_pKeyRow, nullptr))
                row->MouseLeave(0, 0);
            if (FUiScrollList* list = FindList(m_pFirstChild))
                list->ClearHighlight();
            // The box gets its size and place before the window is given it as popup.
            priFitBox();
            if (FGenericUiWindow* window = priWindow())
                window->SetPopupObject(m_pFirstChild, true);
            m_bOpen = true;
        }
        m_iButtonState = 1;
    } else {
        m_iButtonState = 0;
    }
    priInvalidate();
}

void FUiPullDownList::MouseEnter(int, int)
{
    if (m_iButtonState == 0 || m_iButtonState == 1) {
        // State 1 is accepted as well as 0 because MouseLeave leaves 1 behind while a press is
        // held; coming back then shows the pressed image again.
        m_iButtonState = m_bPressed ? 2 : 1;
        priInvalidate();
    }
}

void FUiPullDownList::MouseLeave(int, int)
{
    if (m_iButtonState == 3)
        return;
    // A release outside does not clear this note in MouseUp. If it stayed set, the next full click
    // would be taken for the closing one and the box would not open.
    m_bClosedByPress = false;
    if (m_iButtonState == 1 || m_iButtonState == 2)
        m_iButtonState = m_bPressed ? 1 : 0;
    priInvalidate();
}

// A scroll list inside the box handles the keys itself; without one, the buttons in the box serve
// as rows.
bool FUiPullDownList::PopupKey(uint16_t code)
{
    if (!m_pFirstChild)
        return false;
    if (FUiScrollList* list = FindList(m_pFirstChild))
        return list->PopupKey(code);
    return priRowKey(code);
}

bool FUiPullDownList::priRowKey(uint16_t code)
{
    // The rows are gathered anew for each key, since buttons may have been hidden or disabled in
    // between. That is why m_pKeyRow is looked up among them before Return is passed to it.
    std::vector<FUiButton*> rows;
    CollectRows(m_pFirstChild, rows);
    if (code == kKeyEnter) {
        // Only a row the arrows reached is chosen: the pointer resting on one chose nothing.
        if (!m_pKeyRow || std::find(rows.begin(), rows.end(), m_pKeyRow) == rows.end())
            return false;
        m_pKeyRow->KeyEvent(kKeyEnter, false, false);
        return true;
    }
    // With nothing to move to, the key still counts as handled.
    if (rows.empty())
        return true;
    // The arrows start from the row under the pointer.
    FGenericUiWindow* window = priWindow();
    FIUiObject* from = m_pKeyRow ? m_pKeyRow : window ? window->GetHoverObject() : nullptr;
    const auto at = std::find(rows.begin(), rows.end(), from);
    // -1 means no starting row, as when the pointer rests on something that is not a selectable
    // button.
    const int index = at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    // A page is the whole box.
    const int count = static_cast<int>(rows.size());
    // A negative result means that the key moves nothing.
    const int to = ListKeyStep(code, index, count, count);
    if (to < 0)
        return true;
    // The highlight moves by way of the buttons' own mouse handling: the old row is told that the
    // pointer left and the new one that it entered.
    if (at != rows.end())
        (*at)->MouseLeave(0, 0);
    m_pKeyRow = rows[static_cast<size_t>(to)];
    m_pKeyRow->MouseEnter(0, 0);
    return true;
}

void FUiPullDownList::priFireText()
{
    // Handlers get the address of a copy, so writing through it, or sending a SetText while the
    // event runs, does not disturb the text being reported.
    FWideString text = m_usDisplayText;
    m_pOnSelect->Fire(&text);
}

void FUiPullDownList::priFireID(RelayEvent* event)
{
    // Fires a copy for the same reason as priFireText. The caller picks the event: a changed
    // identifier or a requested one.
    FWideString identifier = m_usIdentifier;
    event->Fire(&identifier);
}

// Brings back the saved choice, trying the named display string first and the stored text second.
// The events fire whenever there is an entry, even if it lacks a value, so listeners learn the
// text and identifier in use.
void FUiPullDownList::priRestore()
{
    if (!m_bUsePersistentData || !m_pApp)
        return;
    FPropList* entry = m_pApp->GetPersistentData(m_usFullName);
    if (!entry)
        return;
    bool textFound = false;
    FWideString stored = entry->GetString("DisplayText", m_usDisplayText, &textFound);
    // A choice named by a display string comes back in the language of this start.
    const FWideString name = entry->GetString("DisplayString", FWideString());
    FIUiMultiLangString* named = name.IsEmpty() ? nullptr : m_pApp->GetDisplayString(name);
    if (named && named->GetText()) {
        FWideString language;
        m_pApp->AddLanguageListener(nullptr, language);
        named->SelectLanguage(language);
        m_pCurrentString = named;
        m_usCurrentName = name;
        m_usDisplayText = *named->GetText();
    } else if (textFound) {
        // The stored text may be the default string's text in another language. If that string
        // recognises it, the control goes back to showing the default, in the current language.
        if (m_pDefaultString && m_pDefaultString->GetText() && m_pDefaultString->HasText(stored)) {
            m_bDefaultShown = true;
            m_usDefaultText = *m_pDefaultString->GetText();
            stored = m_usDefaultText;
            m_pCurrentString = m_pDefaultString;
        }
        m_pZeroString = m_pApp->GetDisplayString(FWideString(kZeroAdjust));
        if (m_pZeroString && m_pZeroString->HasText(stored) && m_pZeroString->GetText()) {
            stored = *m_pZeroString->GetText();
            // The text is kept as plain text here; priSetLanguage translates it when the language
            // changes.
            m_pCurrentString = nullptr;
        }
        m_usDisplayText = stored;
    }
    priFireText();
    bool idFound = false;
    const FWideString identifier = entry->GetString("IDText", m_usIdentifier, &idFound);
    if (idFound)
        m_usIdentifier = identifier;
    // Both values must have been found. With only a text stored, the later InitText and InitID
    // messages still apply.
    m_bRestored = textFound && idFound;
    priFireID(m_pOnSelectID);
}

void FUiPullDownList::priSave()
{
    if (!m_bUsePersistentData || !m_pApp)
        return;
    FPropList* entry = m_pApp->GetPersistentData(m_usFullName);
    if (!entry)
        return;
    entry->SetString(FWideString("DisplayText"), priShownText());
    // An empty name is written when no named string is shown, so that a name saved earlier does
    // not win over the text at the next restore.
    entry->SetString(FWideString("DisplayString"), m_pCurrentString ? m_usCurrentName : FWideString());
    entry->SetString(FWideString("IDText"), m_usIdentifier);
}

void FUiPullDownList::priSetLanguage()
{
    // Only a default that is currently shown is refreshed; a choice that replaced it stays.
    if (m_pDefaultString && m_pDefaultString->GetText() && m_pCurrentString == m_pDefaultString) {
        m_bDefaultShown = true;
        m_usDefaultText = *m_pDefaultString->GetText();
        m_usDisplayText = m_usDefaultText;
    }
    m_pZeroString = m_pApp ? m_pApp->GetDisplayString(FWideString(kZeroAdjust)) : nullptr;
    if (m_pZeroString && m_pZeroString->HasText(m_usDisplayText) && m_pZeroString->GetText()) {
        // The displayed text itself changes here, so listeners are told through ON_SELECT.
        m_usDisplayText = *m_pZeroString->GetText();
        priFireText();
    }
    priInvalidate();
}

// Messages that need no data come first; the null test in the middle turns the others away when
// there is none. True means that the message was recognised, even if it changed nothing.
bool FUiPullDownList::UiRelayMessage(const FWideString& message, void* data)
{
    FIUiMultiLangString* named = nullptr;
    // Stores its result in named and also returns it, so it can serve as a condition. A string
    // that is found is switched to the current language before anyone reads its text.
    const auto lookUp = [&](const FWideString& name) {
        named = m_pApp ? m_pApp->GetDisplayString(name) : nullptr;
        if (named) {
            FWideString language;
            m_pApp->AddLanguageListener(nullptr, language);
            named->SelectLanguage(language);
        }
        return named;
    };
    if (message == "Post Creation Initialization") {
        priRestore();
        return true;
    }
    if (message == "we're goin' bye-bye") {
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        priSave();
        return true;
    }
    if (message == "RollUp") {
        if (m_bOpen) {
            if (FGenericUiWindow* window = priWindow())
                window->SetPopupObject(m_pFirstChild, false);
            m_bOpen = false;
        }
        return true;
    }
    if (message == "SendText") {
        priFireText();
        return true;
    }
    if (message == "SendID") {
        priFireID(m_pOnSendID);
        return true;
    }
    // The flag is turned into the matching Enable or Disable message, so both ways of asking share
    // one piece of code.
    if (message == "SetEnabled" && data)
        return UiRelayMessage(FWideString(*static_cast<const bool*>(data) ? "Enable" : "Disable"), nullptr);
    if (message == "Enable" || message == "Disable" || message == "ToggleEnabled") {
        const bool disabled = m_iButtonState == 3;
        // Enabling a control that is already enabled does nothing, which keeps a mouse over or
        // pressed state intact.
        if (message == "Enable" && disabled)
            m_iButtonState = 0;
        else if (message == "Disable" && !disabled)
            m_iButtonState = 3;
        else if (message == "ToggleEnabled")
            m_iButtonState = disabled ? 0 : 3;
        priInvalidate();
        return true;
    }
    if (!data)
        return false;
    // From here on the data is read as strings by most messages. InitPulldown and
    // InitPulldownString need an array of two, the text or its name and then the identifier;
    // GetText and GetID write their answer into it.
    const FWideString* strings = static_cast<const FWideString*>(data);
    if (message == "Set Language") {
        if (m_pApp) {
            FWideString language;
            m_pApp->AddLanguageListener(nullptr, language);
            // Fonts and strings are switched first, because priSetLanguage reads the strings'
            // current texts.
            for (FIUiFont* font : {m_pAppFont, m_pInitialFont})
                if (font)
                    font->SelectLanguage(language);
            for (FIUiMultiLangString* string : {m_pDefaultString, m_pCurrentString})
                if (string)
                    string->SelectLanguage(language);
        }
        priSetLanguage();
        return true;
    }
    // The argument may be a literal text or the name of a display string. The literal is set first
    // and replaced only if the name is known and has a text.
    if (message == "SetText") {
        m_bDefaultShown = false;
        m_pCurrentString = nullptr;
        m_usDisplayText = strings[0];
        if (lookUp(strings[0])) {
            m_pCurrentString = named;
            m_usCurrentName = strings[0];
            if (const FWideString* text = named->GetText())
                m_usDisplayText = *text;
        }
        priFireText();
        priInvalidate();
        return true;
    }
    if (message == "SetDefaultString" || message == "SetTextString") {
        // A name the application does not know changes nothing.
        if (lookUp(strings[0])) {
            m_bDefaultShown = message == "SetDefaultString";
            if (m_bDefaultShown)
                m_pDefaultString = named;
            m_pCurrentString = named;
            m_usCurrentName = strings[0];
            if (const FWideString* text = named->GetText()) {
                m_usDisplayText = *text;
                priFireText();
            } else {
                // Display skips an empty text, so nothing is drawn for a named string without one,
                // and no event fires.
                m_usDisplayText.Clear();
            }
            priInvalidate();
        }
        return true;
    }
    // Tells the control which string is its default without showing it. The display changes only
    // if that very string is already the current one.
    if (message == "NotifyDefaultString") {
        m_pDefaultString = lookUp(strings[0]);
        if (m_pDefaultString && m_pDefaultString->GetText()) {
            m_usDefaultText = *m_pDefaultString->GetText();
            if (m_pCurrentString == m_pDefaultString) {
                m_usDisplayText = m_usDefaultText;
                m_bDefaultShown = true;
                priFireText();
                priInvalidate();
            }
        }
        return true;
    }
    if (message == "SetID") {
        m_usIdentifier = strings[0];
        priFireID(m_pOnSelectID);
        return true;
    }
    if (message == "GetText") {
        *static_cast<FWideString*>(data) = priShownText();
        return true;
    }
    if (message == "GetID") {
        *static_cast<FWideString*>(data) = m_usIdentifier;
        return true;
    }
    if (message == "InitPulldown" || message == "InitPulldownString") {
        // A restored choice is kept unless its identifier is empty. Unlike InitText and InitID,
        // this sets both values without firing an event.
        if (!m_bRestored || m_usIdentifier.IsEmpty()) {
            const FWideString text = strings[0];
            const FWideString identifier = strings[1];
            m_usDisplayText = text;
            m_usIdentifier = identifier;
            if (message == "InitPulldown") {
                m_pCurrentString = nullptr;
                priInvalidate();
            } else if (lookUp(text)) {
                m_pCurrentString = named;
                m_usCurrentName = text;
                priInvalidate();
            }
        }
        return true;
    }
    if (message == "InitText") {
        // The initial text applies only when the restore did not bring back both text and
        // identifier.
        if (!m_bRestored) {
            m_usDisplayText = strings[0];
            priFireText();
            priInvalidate();
        }
        return true;
    }
    // Counterpart of InitText for the identifier, under the same condition; it reports through
    // ON_SELECT_ID and repaints nothing, since the identifier is not drawn.
    if (message == "InitID") {
        if (!m_bRestored) {
            m_usIdentifier = strings[0];
            priFireID(m_pOnSelectID);
        }
        return true;
    }
    if (message == "SetEnabled") {
        const bool enable = *static_cast<const bool*>(data);
        const int before = m_iButtonState;
        if (enable && m_iButtonState == 3)
            m_iButtonState = 0;
        else if (!enable && m_iButtonState != 3)
            m_iButtonState = 3;
        priInvalidate(before != m_iButtonState);
        return true;
    }
    return false;
}
