/*
 * Implements a push button drawn from a skin of images or in flat colours, with an optional box of
 * content on top. The script tag gives its properties, skin and content, from which its minimum
 * size is computed before the layout places it. Mouse, keyboard and relayed messages change its
 * state, and scripts hear of that through events. The skin is rendered once into a cached picture,
 * so code that changes the state or the rectangle has to drop that picture. Ticks repeat the press
 * while the button is held, if the script asked for it.
 */
#include "FUiButton.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FGenericUiWindow.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

namespace
{

// Key codes that click a focused button: Ctrl+C's break code, Enter and space.
bool IsClickKey(uint16_t code)
{
    return code == 3 || code == 13 || code == 32;
}

} // namespace

class FUiButtonCreator final : public FUiWidgetCreator<FUiButton>
{
};

bool RegisterUiButton(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiButtonCreator>(factory, "BUTTON");
}

FUiButton::FUiButton(const char* typeName) : FUiObject(typeName)
{
    AddEvent(FWideString("ON_PRESS"));
    AddEvent(FWideString("ON_DOWN"));
    AddEvent(FWideString("ON_UP"));
    AddEvent(FWideString("ON_ENABLED_STATE"));
    const FUiColor black(0, 0, 0, 255);
    AddBoolProperty("Hidden", false, &m_bHidden, false);
    AddBoolProperty("Repeat", false, &m_bRepeat, false);
    AddIntProperty("AutoRepeatSensitivity", false, &m_iRepeatDelay, 200);
    // Scripts are expected to give the layout keys; without them the button
    // takes its size from its content or skin and does not stretch.
    AddIntProperty("MinHSize", false, &m_iMinHSize, 0);
    AddIntProperty("MinVSize", false, &m_iMinVSize, 0);
    AddIntProperty("HStretch", false, &m_iHStretch, 0);
    AddIntProperty("VStretch", false, &m_iVStretch, 0);
    AddColorProperty("ColorN", false, &m_colours[kNormal], black);
    AddColorProperty("ColorO", false, &m_colours[kOver], black);
    AddColorProperty("ColorP", false, &m_colours[kPressed], black);
    AddColorProperty("ColorD", false, &m_colours[kDisabled], black);
    AddIntProperty("PressedLabelX", false, &m_iPressedLabelX, 0);
    AddIntProperty("PressedLabelY", false, &m_iPressedLabelY, 0);
    AddBoolProperty("_Disabled", false, &m_bStartDisabled, false);
}

FUiButton::~FUiButton()
{
    priDropPicture();
    priReleaseSkin();
}

FIUiRelay* FUiButton::GetUiRelay(const FWideString& name)
{
    return ContainerGetUiRelay(name);
}

bool FUiButton::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        // Reports the state the script started the button in, as InitUiObject sets it without
        // firing the event. The handlers get a pointer to a local, good only while the event
        // fires.
        bool enabled = m_iState != kDisabled;
        priFire("ON_ENABLED_STATE", &enabled);
        return true;
    }
    if (message == "Enable") {
        priSetEnabled(true);
        return true;
    }
    if (message == "Disable") {
        priSetEnabled(false);
        return true;
    }
    if (message == "ToggleEnabled") {
        priSetEnabled(m_iState == kDisabled);
        return true;
    }
    if (message == "SetEnabled") {
        // The new state comes through the pointer, so a message without one is refused.
        if (!data)
            return false;
        priSetEnabled(*static_cast<const bool*>(data));
        return true;
    }
    if (message == "Show" || message == "Hide") {
        // Hiding stops drawing, hits, tips and key clicks, but the layout is not recomputed, so
        // the button keeps its room.
        m_bHidden = message == "Hide";
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    if (message == "SetDisabledTipString") {
        // The reason it cannot act may change while it is off; an empty name shows none.
        const FWideString* name = static_cast<const FWideString*>(data);
        m_pDisabledTip = name && !name->IsEmpty() && m_pApp ? m_pApp->GetDisplayString(*name) : nullptr;
        return true;
    }
    if (message == "GrabKeyboard") {
        if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
            window->SetKeyboardObject(this, true);
        return true;
    }
    return false;
}

bool FUiButton::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!FUiObject::InitUiObject(app, window, parent, tag))
        return false;
    m_iRepeatDelay = std::max(m_iRepeatDelay, 0);
    // Set directly rather than through priSetEnabled, which would fire an event and tell content
    // that is not there yet; priTellContent follows below once the box exists.
    if (m_bStartDisabled)
        m_iState = kDisabled;
    bool haveBox = false;
    for (FPropList* child = tag ? tag->GetFirstChild() : nullptr; child; child = child->GetNext()) {
        // Only the first box becomes the content. A BGIMAGES tag that fails to load leaves
        // m_bHasSkin false, so a later one still gets its turn.
        if (!haveBox && (child->GetName() == "HBOX" || child->GetName() == "VBOX")) {
            haveBox = true;
            if (FIUiObject* box = CreateChildWidget(this, child))
                AppendChild(box);
        } else if (!m_bHasSkin && child->GetName() == "BGIMAGES") {
            priReadSkin(child);
        }
    }
    // Has to come after the loop: the minimums depend on both the content box and the skin.
    priComputeMinimums();
    if (m_iState == kDisabled)
        priTellContent(false);
    m_pTip = ReadWidgetTip(app, tag, "TipString");
    m_pDisabledTip = ReadWidgetTip(app, tag, "DisabledTipString");
    return true;
}

bool FUiButton::GetToolTip(FWideString& text)
{
    if (m_bHidden)
        return false;
    // A disabled button without a tip of its own for that state falls back to the ordinary one.
    if (m_iState == kDisabled && m_pDisabledTip)
        return WidgetTipText(m_pApp, m_pDisabledTip, text);
    return WidgetTipText(m_pApp, m_pTip, text);
}

void FUiButton::priReadSkin(FPropList* skinTag)
{
    const bool noLabel = skinTag->GetBool("_NoLabel", false);
    // Both start true so that a skin with "_NoLabel", which reads neither rectangle, passes the
    // check below.
    bool scalingFound = true, labelFound = true;
    if (!noLabel) {
        m_scaling = skinTag->GetRect("ScalingRect", FRect(), &scalingFound);
        m_label = skinTag->GetRect("LabelRect", FRect(), &labelFound);
        m_bResizeScaling = skinTag->GetBool("ResizeScaling", false);
        m_bResizeScalingY = skinTag->GetBool("ResizeScalingY", false);
    } else {
        m_scaling = FRect();
        m_bResizeScaling = false;
        m_bResizeScalingY = false;
    }
    if (!scalingFound || !labelFound || !m_pApp)
        return;
    // The position of a name here is the index its image is stored under, and priRenderPicture
    // looks images up by state, so this order must match the values of the states.
    static const char* const kFiles[4] = {"File_Normal", "File_MouseOver", "File_Pressed", "File_Disabled"};
    static const bool kRequired[4] = {true, false, true, false};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        bool present = false;
        const FWideString file = skinTag->GetString(kFiles[i], FWideString(), &present);
        if (!present) {
            // A missing optional image is passed over, and a missing required one ends the
            // loading. A file that is named but does not load rejects the skin even when it is
            // optional.
            ok = !kRequired[i];
            continue;
        }
        m_pImages[i] = m_pApp->LoadUiPixmap(file);
        ok = m_pImages[i] != nullptr;
    }
    const int width = m_pImages[kNormal] ? m_pImages[kNormal]->GetWidth() : 0;
    const int height = m_pImages[kNormal] ? m_pImages[kNormal]->GetHeight() : 0;
    for (int i = 0; i < 4 && ok; ++i) {
        // The images must all be as large as the normal one, because the minimum size and the
        // label margins are worked out from that one alone.
        if (m_pImages[i] && (m_pImages[i]->GetWidth() != width || m_pImages[i]->GetHeight() != height))
            ok = false;
    }
    if (ok && !noLabel) {
        for (const FRect& r : {m_scaling, m_label}) {
            if (r.left < 0 || r.top < 0 || r.Width() > width || r.Height() > height || r.right > width ||
                r.bottom > height)
                ok = false;
        }
    }
    // A skin without a label area lets the content box cover the whole image.
    if (noLabel)
        m_label = FRect(0, 0, width, height);
    if (!ok) {
        // Gives back the images already loaded; the button is then drawn in its flat colours.
        priReleaseSkin();
        return;
    }
    m_bHasSkin = true;
    // Only a button drawn as the default one is pressed by Return.
    m_bDefault = skinTag->GetBool("_Default", false);
}

void FUiButton::priReleaseSkin()
{
    for (FIUiPixmap*& image : m_pImages)
        ReleaseUiPixmap(image);
    m_bHasSkin = false;
    m_bDefault = false;
}

void FUiButton::priComputeMinimums()
{
    FIUiObject* box = m_pFirstChild;
    int width = std::max(m_iMinHSize, 0);
    int height = std::max(m_iMinVSize, 0);
    int hStretch = m_iHStretch;
    int vStretch = m_iVStretch;
    if (m_bHasSkin) {
        const int imageWidth = m_pImages[kNormal]->GetWidth();
        const int imageHeight = m_pImages[kNormal]->GetHeight();
        if (box) {
            // The skin's margins around the label are added to what the content needs: an image
            // 100 wide with a label 80 wide and a box of at least 50 gives 50 + 100 - 80 = 70. A
            // larger "MinHSize" still wins.
            width = std::max(width,
                             SaturatedSize(static_cast<long long>(box->GetLayoutObject(true)->GetMinSize()) +
                                           imageWidth - m_label.Width()));
            height = std::max(
                height, SaturatedSize(static_cast<long long>(box->GetLayoutObject(false)->GetMinSize()) +
                                      imageHeight - m_label.Height()));
        } else {
            // A skin with no content has the size of its image, whatever minimum or stretch the
            // script gave.
            width = imageWidth;
            height = imageHeight;
            hStretch = 0;
            vStretch = 0;
        }
    } else if (box) {
        width = std::max(width, box->GetLayoutObject(true)->GetMinSize());
        height = std::max(height, box->GetLayoutObject(false)->GetMinSize());
    }
    m_iMinWidth = width;
    m_iMinHeight = height;
    SetWidgetLayout(m_hLayout, width, hStretch);
    SetWidgetLayout(m_vLayout, height, vStretch);
    m_hLayout.Reset();
    m_vLayout.Reset();
}

bool FUiButton::ReInitLayout()
{
    // The content goes first, since priComputeMinimums reads its fresh minimums.
    if (m_pFirstChild)
        m_pFirstChild->ReInitLayout();
    priComputeMinimums();
    return true;
}

bool FUiButton::SetRect(int x, int y, int width, int height)
{
    // The picture was rendered for the old size.
    priDropPicture();
    FIUiObject* box = m_pFirstChild;
    // Without content the button takes its minimum size and ignores the room offered.
    if (!box) {
        m_rect.Set(x, y, x + m_iMinWidth, y + m_iMinHeight);
        return true;
    }
    // A button that does not stretch keeps its minimum whatever room it is offered.
    width = PlacedWidgetLength(m_hLayout, width);
    height = PlacedWidgetLength(m_vLayout, height);
    if (m_bHasSkin) {
        // The margins keep their size in pixels while the label area takes up the stretch. With an
        // image 100 wide and a label from 10 to 90, both side margins are 10, so a button 200 wide
        // gives its box 180.
        const int right = m_pImages[kNormal]->GetWidth() - m_label.right;
        const int bottom = m_pImages[kNormal]->GetHeight() - m_label.bottom;
        if (box->SetRect(x + m_label.left, y + m_label.top, width - (m_label.left + right),
                         height - (m_label.top + bottom))) {
            // The box may settle on another size than it was offered, so the button's rectangle is
            // built back from the box's own by adding the margins.
            const FRect r = box->GetRect();
            m_rect.Set(r.left - m_label.left, r.top - m_label.top, r.right + right, r.bottom + bottom);
        }
        return true;
    }
    if (box->SetRect(x, y, width, height))
        m_rect = box->GetRect();
    return true;
}

void FUiButton::priDropPicture()
{
    ReleaseUiPixmap(m_pPicture);
}

bool FUiButton::priRenderPicture()
{
    // The cached picture serves until priDropPicture is called, so a change of state or size that
    // skips that call would go on showing the old look.
    if (m_pPicture)
        return true;
    // States without an image of their own, such as a skin with no "File_MouseOver", use the
    // normal one.
    FIUiPixmap* image = m_pImages[m_iState] ? m_pImages[m_iState] : m_pImages[kNormal];
    if (!image || IsWidgetRectEmpty(m_rect))
        return false;
    m_pPicture = CreateUiPixmap(m_rect.Width(), m_rect.Height(), true);
    if (!m_pPicture)
        return false;
    // "ResizeScaling" stretches the whole image and takes precedence over "ResizeScalingY"; with
    // neither, the image is cut in nine around the scaling rectangle.
    if (m_bResizeScaling) {
        m_pPicture->FillRGBA(0, 0, 0, 0);
        image->Blit(m_pPicture, FRect(0, 0, m_rect.Width(), m_rect.Height()),
                    FRect(0, 0, image->GetWidth(), image->GetHeight()));
    } else if (m_bResizeScalingY) {
        image->DrawThreeSliceRect(m_pPicture, m_scaling);
    } else {
        image->DrawNineSliceRect(m_pPicture, m_scaling, true);
    }
    return true;
}

void FUiButton::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (m_bHidden)
        return;
    const FRect destination = OffsetWidgetRect(m_rect, xOffset, yOffset);
    if (m_bHasSkin) {
        if (priRenderPicture())
            DrawWidgetPicture(m_pPicture, target, destination, clip);
    } else {
        FillWidgetRect(target, destination, clip, m_colours[m_iState]);
    }
    // Only the content shifts while pressed; the skin has been drawn already at the plain offset.
    if (m_iState == kPressed) {
        xOffset += m_iPressedLabelX;
        yOffset += m_iPressedLabelY;
    }
    if (m_pFirstChild)
        m_pFirstChild->Display(target, xOffset, yOffset, clip);
}

int FUiButton::GetNextTickMs()
{
    const int children = FUiObject::GetNextTickMs();
    if (!m_bRepeat || !m_bHeld)
        return children;
    // Once active the repeat fires on every tick; before, on the tick past the delay.
    if (m_bRepeatActive)
        return 0;
    // The 1 is there because Tick arms the repeat only past the delay: with a delay of 200 and 50
    // gone by, the tick is due in 151 ms.
    return std::min(children, TickDueInMs(static_cast<long long>(m_iRepeatDelay) - m_iRepeatTime + 1));
}

void FUiButton::Tick(int elapsedMs)
{
    FUiObject::Tick(elapsedMs);
    if (!m_bRepeat || !m_bHeld)
        return;
    m_iRepeatTime = SaturatedSize(static_cast<long long>(m_iRepeatTime) + std::max(elapsedMs, 0));
    if (!m_bRepeatActive) {
        // The tick that passes the delay only arms the repeat.
        m_bRepeatActive = m_iRepeatTime > m_iRepeatDelay;
        return;
    }
    m_iRepeatTime = 0;
    // A button still held with the pointer dragged off it is in kOver, so the repeat keeps running
    // but fires nothing until the pointer returns.
    if (m_iState == kPressed)
        priFire("ON_PRESS");
}

FIUiObject* FUiButton::HitTest(int x, int y)
{
    // A hidden button cannot be clicked.
    if (m_bHidden || !WidgetRectContains(m_rect, x, y))
        return nullptr;
    // Faint parts of the skin, with an alpha of 128 or less, let the click through, so the button
    // can have any outline. Until a picture has been rendered, or without a skin, the whole
    // rectangle counts.
    if (m_pPicture && m_pPicture->GetAlpha(x - m_rect.left, y - m_rect.top) <= 128)
        return nullptr;
    return this;
}

bool FUiButton::MouseDown(int, int, bool, bool)
{
    // The press is still taken, so a disabled button swallows it, and a second press during a hold
    // does not fire ON_DOWN again.
    if (m_iState == kDisabled || m_bHeld)
        return true;
    m_bHeld = true;
    m_bRepeatActive = false;
    m_iRepeatTime = 0;
    m_iState = kPressed;
    priDropPicture();
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    priFire("ON_DOWN");
    return true;
}

void FUiButton::MouseUp(int x, int y, bool, bool)
{
    // The hit test runs on the picture of the state the release found.
    priRelease(m_iState != kDisabled && HitTest(x, y) == this);
}

// Ends a press without a click: ON_UP fires but ON_PRESS does not, and the button goes back to
// normal.
void FUiButton::PressEnded(int, int)
{
    priRelease(false);
}

// Ends the press; `inside`, it was let go over the button, which then acts.
void FUiButton::priRelease(bool inside)
{
    // Nothing is left to end: priSetEnabled cleared the hold when it disabled the button.
    if (m_iState == kDisabled)
        return;
    m_bHeld = false;
    m_bRepeatActive = false;
    m_iRepeatTime = 0;
    // Let go over the button, the pointer is still on it, so it goes to kOver rather than to
    // normal.
    m_iState = inside ? kOver : kNormal;
    priDropPicture();
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    if (inside)
        priFire("ON_PRESS");
    priFire("ON_UP");
}

void FUiButton::MouseEnter(int, int)
{
    // Leaves a disabled or already pressed button as it is.
    if (m_iState != kNormal && m_iState != kOver)
        return;
    // Coming back during a hold presses the button again and fires ON_DOWN, to match the ON_UP
    // that MouseLeave fired.
    m_iState = m_bHeld ? kPressed : kOver;
    priDropPicture();
    if (m_bHeld)
        priFire("ON_DOWN");
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

void FUiButton::MouseLeave(int, int)
{
    if (m_iState != kOver && m_iState != kPressed)
        return;
    // The hold outlives the leave: m_bHeld stays set, so MouseEnter can press the button again,
    // while scripts hear ON_UP for now.
    const bool held = m_bHeld;
    m_iState = held ? kOver : kNormal;
    priDropPicture();
    if (held)
        priFire("ON_UP");
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

void FUiButton::KeyEvent(uint16_t code, bool, bool)
{
    // A disabled or hidden button is not clicked from the keyboard either.
    if (!IsClickKey(code) || m_iState == kDisabled || m_bHidden)
        return;
    // The button takes the keyboard before ON_PRESS fires, so a handler that moves it elsewhere
    // has the last word. A key click never passes through the pressed state and fires neither
    // ON_DOWN nor ON_UP.
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, false);
    priFire("ON_PRESS");
}

void FUiButton::priRefresh()
{
    priDropPicture();
    InvalidateWidgetRect(m_pWindow, m_rect, true);
}

void FUiButton::priSetEnabled(bool enabled)
{
    // Asking for the state it already has fires no event and redraws nothing.
    if (enabled == (m_iState != kDisabled))
        return;
    m_iState = enabled ? kNormal : kDisabled;
    // A press cut short by disabling must not leave the button held: it would
    // ignore every later press once enabled again.
    m_bHeld = false;
    m_bRepeatActive = false;
    m_iRepeatTime = 0;
    // Comes after the state change, so that the next picture is rendered for the new state.
    priRefresh();
    priTellContent(enabled);
    bool value = enabled;
    priFire("ON_ENABLED_STATE", &value);
}

void FUiButton::priTellContent(bool enabled)
{
    // The label greys with the button, so that a disabled one does not read as live.
    const std::function<void(FIUiObject*)> tell = [&](FIUiObject* object) {
        // Visits the siblings in this loop and their children by recursion, so the message reaches
        // all of the content at any depth. The answers are ignored, since an object may not know
        // the message.
        for (; object; object = object->GetNext()) {
            object->UiRelayMessage(FWideString("SetEnabled"), &enabled);
            tell(object->GetFirstChild());
        }
    };
    tell(m_pFirstChild);
}

void FUiButton::priFire(const char* eventName, void* data)
{
    // Read on a failed journey: which button acted.
    if (std::string_view(eventName) == "ON_PRESS")
        DebugTrace("FUiButton: %s pressed\n", Utf8FromWide(m_usFullName).c_str());
    // An event name that was not added in the constructor finds nothing and is passed over
    // silently.
    if (RelayEvent* event = FindEvent(FWideString(eventName)))
        event->Fire(data);
}
