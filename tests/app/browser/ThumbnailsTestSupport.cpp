/*
 * Runs a thumbnail view in a scripted one-window app and turns the messages it sends into a short
 * text log for tests to compare. The tag builders write the view's markup, whose event children
 * point at a probe under the message names the log handler knows. ThumbRun puts that markup in a
 * window, writes the skin files, initialises the app and hooks the probe. One skin table feeds
 * both the markup and the files, so their names agree.
 */
#include "ThumbnailsTestSupport.h"

#include "FImageFileList.h"

#include <vector>

#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FIOsTextLayer.h"
#include "FIUiPixmap.h"
#include "FProbeObject.h"
#include "FUiObjectFactory.h"
#include "FUiScriptFixture.h"
#include "FUiThumbnails.h"
#include "FUiWidgets.h"

namespace
{

struct SkinFile {
    const char* key;
    const char* file;
    int w, h;
    FUiColor colour;
};

// Each highlight is 2 pixels larger than its frame both ways, which with the -1,-1 offsets below
// leaves a 1 pixel rim: 32x32 round 30x30. The four rows naming inv.png must stay alike, since
// each writes the file again and the last one wins.
const SkinFile kSkinFiles[] = {
    {"File_LargeFrame", "lf.png", 30, 30, {100, 0, 0, 255}},
    {"File_LargeHighlight", "lh.png", 32, 32, {255, 0, 255, 255}},
    {"File_LargeInvalid", "inv.png", 8, 8, {50, 50, 50, 255}},
    {"File_MediumFrame", "mf.png", 24, 24, {0, 100, 0, 255}},
    {"File_MediumHighlight", "mh.png", 26, 26, {255, 0, 255, 255}},
    {"File_MediumInvalid", "inv.png", 8, 8, {50, 50, 50, 255}},
    {"File_SmallFrame", "sf.png", 16, 16, {0, 0, 100, 255}},
    {"File_SmallHighlight", "sh.png", 18, 18, {255, 0, 255, 255}},
    {"File_SmallInvalid", "inv.png", 8, 8, {50, 50, 50, 255}},
    {"File_DetailedFrame", "df.png", 200, 40, {100, 100, 0, 255}},
    {"File_DetailedHighlight", "dh.png", 202, 42, {255, 0, 255, 255}},
    {"File_DetailedInvalid", "inv.png", 8, 8, {50, 50, 50, 255}},
    {"File_MarkIcon", "mark.png", 4, 4, {255, 200, 0, 255}},
    {"File_LockIcon", "lock.png", 4, 4, {200, 200, 200, 255}},
    {"File_TransferIcon", "xfer.png", 4, 4, {0, 200, 0, 255}},
    {"File_UnreadableIcon", "bad.png", 4, 4, {220, 60, 60, 255}},
    {"File_Q7F_Icon", "kraw.png", 6, 6, {10, 10, 200, 255}},
    {"File_TIF_Icon", "ktif.png", 6, 6, {10, 200, 10, 255}},
    {"File_JPG_Icon", "kjpg.png", 6, 6, {200, 10, 10, 255}},
    {"File_Q7FFrameIcon", "braw.png", 5, 3, {1, 2, 3, 255}},
    {"File_JPGFrameIcon", "bjpg.png", 5, 3, {4, 5, 6, 255}},
    {"File_TIFFrameIcon", "btif.png", 5, 3, {7, 8, 9, 255}},
};

// Sizes and centres fit the frames above: a large image of 20 centred at 15,15 in a 30 pixel frame
// leaves 5 on each side. Each piece starts with a space because the literals join with nothing
// between them.
const char* const kSkinNumbers =
    R"( LargeThumbnailImageSize="20" LargeThumbnailImageCenter="15,15" LargeMargin="2" LargeHighlightOffset="-1,-1")"
    R"( MediumThumbnailImageSize="16" MediumThumbnailImageCenter="12,12" MediumMargin="2" MediumHighlightOffset="-1,-1")"
    R"( SmallThumbnailImageSize="10" SmallThumbnailImageCenter="8,8" SmallMargin="2" SmallHighlightOffset="-1,-1")"
    R"( DetailedThumbnailImageSize="30" DetailedThumbnailImageCenter="20,20" DetailedMargin="2" DetailedHighlightOffset="-1,-1")";

// URLs are logged by their names.
std::string Text(const FWideString& text)
{
    std::string narrow = text.GetNarrow() ? text.GetNarrow() : "";
    if (narrow.rfind("file:///p/", 0) == 0)
        narrow.erase(0, 10);
    return narrow;
}

} // namespace

// `extra` goes last and `drop` removes only the first match, so naming one key in both replaces
// the built-in value with the extra one.
std::string ThumbnailKeys(const std::string& extra, const std::string& drop)
{
    std::string keys = R"( AppFont="Body" MinHSize="10" MinVSize="10" HStretch="1" VStretch="1")";
    for (const SkinFile& file : kSkinFiles)
        keys += std::string(" ") + file.key + "=\"" + file.file + "\"";
    keys += kSkinNumbers;
    keys += " " + extra;
    if (!drop.empty()) {
        // The leading space and the =" make the match a whole attribute name: dropping Margin
        // would not cut into LargeMargin. The erase runs from that space through the closing
        // quote, and an unknown name changes nothing.
        const size_t at = keys.find(" " + drop + "=\"");
        if (at != std::string::npos)
            keys.erase(at, keys.find('"', keys.find('"', at) + 1) + 1 - at);
    }
    return keys;
}

// All six image slots use sb.png, which ThumbRun writes apart from the skin table.
std::string ScrollbarTag()
{
    return R"(<SCROLLBAR _Horizontal="false" Stretch="100" BgColor="#101010" BgClickColor="#202020"
        File_ButtonANormal="sb.png" File_ButtonAPressed="sb.png" File_ButtonBNormal="sb.png"
        File_ButtonBPressed="sb.png" File_Slider="sb.png" File_SliderKnurls="sb.png" SliderResizeRect="2,2,9,9"/>)";
}

// A `drop` of SCROLLBAR is no attribute name; it leaves out the child tag instead.
std::string ListTag(const std::string& extra, const std::string& drop, int minH, int minV)
{
    std::string keys =
        ThumbnailKeys(R"(FrameColor="#5A5A5A" FrameThickness="1" FillColor="#141414" )" + extra, drop);
    // Finds the built-in 13-character attribute, which comes ahead of `extra`. `drop` must not
    // name MinHSize or MinVSize, since replace throws when find returns npos.
    keys.replace(keys.find("MinHSize=\"10\""), 13, "MinHSize=\"" + std::to_string(minH) + "\"");
    keys.replace(keys.find("MinVSize=\"10\""), 13, "MinVSize=\"" + std::to_string(minV) + "\"");
    return "<THUMBNAIL_LIST Name=\"T\" " + keys + ">" + (drop == "SCROLLBAR" ? "" : ScrollbarTag()) +
           R"(<ON_THUMBNAIL_SIZE Relay="Probe" Message="ON_THUMBNAIL_SIZE"/>
  <ON_SMALL_THUMBNAILS Relay="Probe" Message="ON_SMALL_THUMBNAILS"/>
  <ON_MEDIUM_THUMBNAILS Relay="Probe" Message="ON_MEDIUM_THUMBNAILS"/>
  <ON_LARGE_THUMBNAILS Relay="Probe" Message="ON_LARGE_THUMBNAILS"/>
  <ON_DETAILED_THUMBNAILS Relay="Probe" Message="ON_DETAILED_THUMBNAILS"/>
  <ON_SELECT_IMAGE Relay="Probe" Message="SEL"/>
  <ON_SELECT_IMAGE_IFLE Relay="Probe" Message="IFLE"/>
  <ON_SELECT_IMAGE_LIST Relay="Probe" Message="SEL_LIST"/>
  <ON_DESELECT_IMAGE_LIST Relay="Probe" Message="DESEL_LIST"/>
  <ON_DESELECT_IMAGE Relay="Probe" Message="DESEL"/>
  <ON_DESELECT_IMAGE_NO_UPDATE Relay="Probe" Message="DESEL_NU"/>
  <ON_D-CLICK_IMAGE Relay="Probe" Message="DCLICK"/>
  <ON_RETURN_KEY_HIT Relay="Probe" Message="RETURN"/>
</THUMBNAIL_LIST>)";
}

// Has the same name "T" as the list, so ThumbRun finds either one as W.T; only the size events are
// wired to the probe.
std::string SingleTag(const std::string& extra)
{
    return "<THUMBNAIL Name=\"T\" " + ThumbnailKeys(extra) +
           R"(><ON_THUMBNAIL_SIZE Relay="Probe" Message="ON_THUMBNAIL_SIZE"/>
  <ON_SMALL_THUMBNAILS Relay="Probe" Message="ON_SMALL_THUMBNAILS"/>
  <ON_MEDIUM_THUMBNAILS Relay="Probe" Message="ON_MEDIUM_THUMBNAILS"/>
  <ON_LARGE_THUMBNAILS Relay="Probe" Message="ON_LARGE_THUMBNAILS"/>
  <ON_DETAILED_THUMBNAILS Relay="Probe" Message="ON_DETAILED_THUMBNAILS"/></THUMBNAIL>)";
}

// Registration and skin files come before Init, and `view` is looked up only once Init succeeds,
// so a test should check it before calling Send.
ThumbRun::ThumbRun(const std::string& tag, int dx, int dy, bool persistent)
{
    SelectOsTextLayer(FOsTextLayerKind::kBoxFont);
    const std::string script = std::string(R"(<UI_SCRIPT Name="TestApp" HasPersistantDataStore=")") +
                               (persistent ? "true" : "false") + R"(">
  <LANGUAGES><LANGUAGE Name="English" Default="true"/></LANGUAGES>
  <FONTS><APPFONT Name="Body" Height="8"><MSWFONT><English Fontname="DejaVu Sans"/></MSWFONT></APPFONT></FONTS>
  <PROBE Name="Probe"/><WINDOW Name="W" BgColor="#FFFFFF" DX=")" +
                               std::to_string(dx) + R"(" DY=")" + std::to_string(dy) + R"(">)" + tag +
                               "</WINDOW></UI_SCRIPT>";
    run = std::make_unique<FUiTestApp>(script, false);
    FIUiObjectFactory* factory = run->GetApp()->GetUiObjectFactory();
    RegisterUiWidgets(factory);
    RegisterThumbnailsCreators(factory);
    FUiScriptFolder& folder = run->GetScriptFolder();
    for (const SkinFile& file : kSkinFiles)
        WriteTestPng(folder.Join(file.file), file.w, file.h, file.colour, file.colour);
    WriteTestPng(folder.Join("sb.png"), 12, 12, FUiColor(60, 60, 60, 255), FUiColor(60, 60, 60, 255));
    if (run->Init()) {
        HeadlessPumpUntilIdle();
        view = dynamic_cast<FUiThumbnails*>(run->GetApp()->GetUiRelay(FWideString("W.T")));
    }
    probe = run->GetApp() ? dynamic_cast<FProbeObject*>(run->GetApp()->GetUiRelay(FWideString("Probe")))
                          : nullptr;
    if (probe) {
        // The handler holds `this`, so the object must stay at its address while the run lives.
        probe->SetOnMessage([this](const FProbeRecord& r) {
            if (r.message == "Post Creation Initialization")
                return;
            std::string data;
            // The message name decides the cast, so a new message with data needs a branch
            // matching the type its sender passes. With no branch or a null pointer, only the name
            // is logged.
            if (r.pointer) {
                if (r.message == "SEL" || r.message == "DESEL" || r.message == "DESEL_NU")
                    data = Text(*static_cast<FWideString*>(r.pointer));
                else if (r.message == "IFLE")
                    data = Text(static_cast<FImageFileListEntry*>(r.pointer)->m_usURL);
                else if (r.message == "ON_THUMBNAIL_SIZE")
                    data = std::to_string(*static_cast<int*>(r.pointer));
                else if (r.message == "SHOWN")
                    data = std::to_string(static_cast<FShownRange*>(r.pointer)->first) + "-" +
                           std::to_string(static_cast<FShownRange*>(r.pointer)->end);
                else if (r.message == "SEL_LIST" || r.message == "DESEL_LIST") {
                    // URLs a and b give SEL_LIST=[a+b], and an empty list gives [], which tells it
                    // apart from a null pointer's bare name.
                    for (const FWideString& url : *static_cast<std::vector<FWideString>*>(r.pointer)) {
                        if (!data.empty())
                            data += '+';
                        data += Text(url);
                    }
                    data = "[" + data + "]";
                }
            }
            log += (log.empty() ? "" : ",") + r.message + (data.empty() ? "" : "=" + data);
        });
    }
}

ThumbRun::~ThumbRun()
{
    // The farewells reach the probe, whose log must still be there.
    run.reset();
}

bool ThumbRun::Send(const char* message, void* data)
{
    return view->UiRelayMessage(FWideString(message), data);
}

// Reading empties the log, so each call returns only what came since the last one.
std::string ThumbRun::Events()
{
    std::string all = log;
    log.clear();
    return all;
}

// Invalidates first, so the pixel comes from a fresh draw even when nothing was waiting.
std::string ThumbRun::Pixel(int x, int y)
{
    auto* window = dynamic_cast<FGenericUiWindow*>(run->GetApp()->FindUiWindow(FWideString("W")));
    window->Invalidate(nullptr);
    window->UpdateIfInvalid();
    FUiColor colour;
    window->GetWindowPixmap()->GetPixel(x, y, colour);
    return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue);
}

FImageFileListEntry ThumbRun::Entry(const std::string& name, int visibleIndex)
{
    FImageFileListEntry entry;
    entry.SetURL(FWideString(("file:///p/" + name).c_str()));
    entry.m_nVisibleIndex = visibleIndex;
    entry.m_bVisible = true;
    return entry;
}

// A count of 3 sends a, b and c; beyond 26 the names are no longer letters. The closing Events
// call discards what was logged so far, so a test's log starts after the fill.
void ThumbRun::Fill(int count)
{
    for (int i = 0; i < count; ++i) {
        FImageFileListEntry entry = Entry(std::string(1, char('a' + i)));
        Send("NewThumbnail", &entry);
    }
    Events();
}
