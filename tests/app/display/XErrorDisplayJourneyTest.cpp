// Rawbench on its real script and a real display, with a window manager or none: no error of the
// X server ends it. It starts under every manager (one maps a window inside a frame it shows
// later, where the window is mapped but not yet on the screen); and keys sent to a window that
// is mapped but not on the screen, by the program or by the display library, are refused by the
// server and the program goes on.

#include <gtest/gtest.h>

#include <SDL.h>

#include "DisplayJourney.h"
#include "FScopedTempFolder.h"
#include "FX11Desk.h"
#include "TestWait.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

// Another client takes a window off the screen without unmapping it, as a window manager does
// while it frames a window or keeps it on another workspace: the manager's frame around it is
// unmapped, or where none frames it, it is moved into a window that is not mapped. Undone at the
// end.
class OffTheScreen
{
public:
    explicit OffTheScreen(::Window window) : m_display(XOpenDisplay(nullptr)), m_window(window)
    {
        if (!m_display)
            return;
        const ::Window top = XTopLevelOf(m_display, window);
        if (top && top != window) {
            m_frame = top;
            XUnmapWindow(m_display, m_frame);
        } else {
            XWindowAttributes attributes{};
            XGetWindowAttributes(m_display, window, &attributes);
            m_x = attributes.x;
            m_y = attributes.y;
            m_holder = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
            XReparentWindow(m_display, window, m_holder, 0, 0);
        }
        XSync(m_display, False);
    }
    ~OffTheScreen()
    {
        if (!m_display)
            return;
        if (m_frame) {
            XMapWindow(m_display, m_frame);
        } else {
            XReparentWindow(m_display, m_window, DefaultRootWindow(m_display), m_x, m_y);
            XDestroyWindow(m_display, m_holder);
        }
        XCloseDisplay(m_display);
    }
    OffTheScreen(const OffTheScreen&) = delete;
    OffTheScreen& operator=(const OffTheScreen&) = delete;

    // Mapped, and off the screen: the server refuses the keys for it.
    bool MappedOffTheScreen() const
    {
        XWindowAttributes attributes{};
        return m_display && XGetWindowAttributes(m_display, m_window, &attributes) &&
               attributes.map_state == IsUnviewable;
    }

private:
    Display* m_display;
    ::Window m_window;
    ::Window m_frame = 0;
    ::Window m_holder = 0;
    int m_x = 0;
    int m_y = 0;
};

class XErrorDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 230));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(XErrorDisplayJourney, NoErrorOfTheXServerEndsTheProgram)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        // Started, under whatever manager runs, and in use.
        ASSERT_NO_FATAL_FAILURE(ReviewFirstImage(journey, 3));
        ASSERT_EQ(journey.KeysIn(), "ReviewWin");

        SDL_Window* browser = journey.SdlWindow("MainWin");
        {
            OffTheScreen away(XWindowOf(SDL_GetWindowID(browser)));
            ASSERT_TRUE(WaitUntil([&] { return away.MappedOffTheScreen(); }, DisplayPump, kSlowCall));
            // The review goes, and its keys go back to the browser, which is not on the screen.
            ASSERT_TRUE(HandKey("Escape"));
            ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "<closed>"; }, DisplayPump, kSlowCall))
                << "Escape did not close the review: " << journey.InReview();
            journey.Settle();
            // The display library's own request, which nothing traps: the server refuses it.
            const uint64_t refused = X11ErrorsNoted();
            SDL_SetWindowInputFocus(browser);
            journey.Settle();
            EXPECT_GT(X11ErrorsNoted(), refused) << "no error was raised";
        }
        // Still running: back on the screen, the browser lists its images and takes a click.
        journey.Settle();
        EXPECT_TRUE(journey.Lists(3));
        EXPECT_TRUE(journey.Shown("MainWin"));
    }));
}
