/*
 * Runs tables of windows through PlaceOsWindow and compares the resulting rectangles as text. A
 * row gives a window, an optional rectangle to centre on and the expected place; with a null
 * rectangle the window's own position is the starting point. One table runs without a window frame
 * and the other with one.
 */
#include <gtest/gtest.h>

#include "FOsWindowPlacement.h"

namespace
{

std::string Text(const FRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST(OsWindowPlacement, CentresOnTheOwnerAndKeepsTheWindowOnTheScreen)
{
    const FRect screen(0, 0, 1920, 1080);
    const FRect owner(20, 30, 1080, 990);
    struct Case {
        const char* what;
        FRect window;
        const FRect* centreOn;
        const char* placed;
    };
    // The size stays as it was and the corner moves: 1925 is 5 past the screen's 1920, so the left
    // edge goes from 1525 to 1520. On the owner, the middle (20 + 1080) / 2 = 550 less half the
    // width, 230, gives 320.
    const Case cases[] = {
        {"on the screen: kept", FRect(1470, 30, 1870, 850), nullptr, "1470,30,1870,850"},
        {"past the right edge: moved in", FRect(1525, 30, 1925, 850), nullptr, "1520,30,1920,850"},
        {"past the bottom: moved up", FRect(100, 900, 500, 1100), nullptr, "100,880,500,1080"},
        {"above and left of the screen", FRect(-50, -10, 150, 90), nullptr, "0,0,200,100"},
        {"larger than the screen: its corner stays on it", FRect(300, 300, 2300, 1500), nullptr,
         "0,0,2000,1200"},
        {"a dialog on its owner", FRect(0, 0, 460, 150), &owner, "320,435,780,585"},
        {"a dialog with no owner: on the screen", FRect(0, 0, 460, 150), &screen, "730,465,1190,615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(PlaceOsWindow(c.window, c.centreOn, screen)), c.placed) << c.what;
}

// A window manager's frame, 20 pixels of title above and 5 around the rest: the window is
// centred, and its frame, title bar first, kept on the screen.
TEST(OsWindowPlacement, KeepsTheFrameOnTheScreenAndCentresTheWindowItself)
{
    const FRect screen(0, 0, 1920, 1080);
    const FRect owner(20, 30, 1080, 990);
    const FOsFrame frame{5, 20, 5, 5};
    struct Case {
        const char* what;
        FRect window;
        const FRect* centreOn;
        const char* placed;
    };
    // The frame takes room from the screen: a window that fits may reach down to 1080 - 5 = 1075,
    // so one 178 high gets its top at 897. Centring leaves the frame out, hence the same 320,435
    // as without one.
    const Case cases[] = {
        {"on the screen, frame too: kept", FRect(25, 50, 425, 850), nullptr, "25,50,425,850"},
        {"its title bar above the screen: moved down", FRect(25, 10, 425, 810), nullptr, "25,20,425,820"},
        {"its frame past the right edge: moved in", FRect(1515, 50, 1915, 850), nullptr, "1515,50,1915,850"},
        {"its frame past the bottom: moved up", FRect(100, 900, 500, 1078), nullptr, "100,897,500,1075"},
        {"a dialog on its owner: the window centred", FRect(0, 0, 460, 150), &owner, "320,435,780,585"},
        {"larger than the screen: the title bar stays on it", FRect(300, 300, 2300, 1500), nullptr,
         "5,20,2005,1220"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(PlaceOsWindow(c.window, c.centreOn, screen, frame)), c.placed) << c.what;
}

} // namespace
