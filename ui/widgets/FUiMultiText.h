#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "FUiColor.h"
#include "FUiObject.h"
#include "FUiTextLayout.h"

class FIUiFont;
class FIUiPixmap;

// MULTITEXT: a long text (a display string, or one set at run time) wrapped into
// lines that fit its width, with its own vertical scroll bar shown only when the
// text is taller than the widget. Only the visible lines are ever drawn, so a
// text of any length lays out and scrolls. A drawing lays out only as far as the lines
// it shows; the rest is laid out a slice of time a tick, the bar growing with it.
class FUiMultiText : public FUiObject
{
public:
    explicit FUiMultiText(const char* typeName);
    ~FUiMultiText() override;

    bool ConnectRelays() override;
    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    bool SetRect(int x, int y, int width, int height) override;
    void Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;
    FIUiObject* HitTest(int x, int y) override;
    bool MouseDown(int, int, bool, bool) override { return true; }
    void MouseWheel(int x, int y, int flag, int notches) override;

    // Lays the whole text out now when it is not laid out.
    void EnsureLaidOut();
    // Whether the whole text is laid out (the lines so far count otherwise).
    bool IsLaidOut() const { return m_bLaidOut && (!m_pBreaking || m_pBreaking->IsDone()); }
    int GetLineCount() const { return int(m_lines.size()); }
    // The text of laid-out line i (a blank line is " ").
    FWideString GetLine(int index) const;
    int GetTopLine() const { return m_iTopLine; }
    int GetLinePitch() const { return m_iLinePitch; }
    int GetTotalHeight() const { return m_iTotalHeight; }
    // The width each line must fit in.
    int GetAvailableWidth() const;
    FIUiObject* GetScrollbar() const { return m_pScrollbar; }
    FWideString GetSourceText();

private:
    void priDiscard();
    void priLayOut();
    // Begins a layout when none is begun, then lays out until `lines` exist or the whole
    // text is laid out.
    void priLayOutTo(size_t lines);
    // Takes what the layout under way has made; true once it is whole.
    bool priTakeLines();
    void priSetScrollBar();
    // With "_FitText": as tall as the text's lines, one at least, MinVSize at most.
    void priFitText();
    void priInvalidate();
    void priReleaseLinePixmaps();
    bool priIsEastAsian();

    FIUiFont* m_pFont = nullptr;
    int m_iMinHSize = 0;
    int m_iMinVSize = 0;
    int m_iHStretch = 0;
    int m_iVStretch = 0;
    FWideString m_usSourceName;
    FUiColor m_bgColor{255, 255, 255, 0};
    bool m_bBgColorGiven = false;
    int m_iMargin = 2;
    bool m_bFitText = false;
    FWideString m_usSetText;
    bool m_bTextSet = false;
    FIUiObject* m_pScrollbar = nullptr;
    RelayEvent m_onAddItem;
    int m_iLinePitch = 0;
    int m_iLineHeight = 0;
    int m_iTopLine = 0;
    int m_iTotalHeight = 0;
    // Begun; whole once the breaking is done. The breaking keeps the text the lines index.
    bool m_bLaidOut = false;
    std::unique_ptr<FUiLineBreaking> m_pBreaking;
    std::vector<FUiTextLine> m_lines;
    std::map<int, FIUiPixmap*> m_linePixmaps;
    FRect m_scrollbarRect;
    static constexpr std::chrono::microseconds kLayOutSlice{2000};
};
