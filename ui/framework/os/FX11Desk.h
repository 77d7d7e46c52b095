#pragma once

// What the windowing layer asks of the X server and of a window manager for a window of the
// display library, beyond what the library itself offers. Every call does nothing (or answers
// false) for a window that is not on X.

#include <cstdint>
#include <string>
#include <vector>

#include "FOsWindowPlacement.h"

struct SDL_Window;
union SDL_Event;

// Where the keyboard is, as the X server says.
enum class EX11Keys {
    kProgram, // one of the program's windows
    kNobody,  // no window: the keys went with a window that went
    kOther,   // another program's window
};

// Whether the window is on X, where these calls act.
bool X11Has(SDL_Window* window);

// An error the X server returns ends nothing: it is noted on the error stream and the program
// goes on. Once the display library has opened the display (it sets a handler of its own that
// ends the program). Requests that can lose a race are trapped where they are made besides.
void X11KeepGoingOnErrors();
// How many errors the X server returned that were noted so, trapped ones aside.
uint64_t X11ErrorsNoted();

// The X window behind the window; 0 when it is not on X.
unsigned long X11WindowOf(SDL_Window* window);
// Whether a window manager runs on the display of `any` now: the root names a check window
// that names itself, given in `check`. A manager may start or stop while the program runs: the
// root's property changes, or the check window goes, which the program hears of from then on.
bool X11ManagerRuns(SDL_Window* any, unsigned long& check);
// Whether a program holds the root's redirection, as a manager does, one that tells programs
// nothing (twm) too: a window's map is then the manager's to carry out, whenever it does.
bool X11RedirectHeld(SDL_Window* any);

// Whether the manager may give the window the keys: one that may not (a palette, or a window that
// came by itself while the user works in another program) says it takes no input and never asks
// for the focus; a click on it still reaches it.
void X11AcceptKeys(SDL_Window* window, bool accept);
// A position asked for is the client area's, not the frame's: the manager puts its frame
// around the window where it stands.
void X11PlaceClientAsAsked(SDL_Window* window);

// Where the client area of a window on screen is now, frame or none; false while it is not.
bool X11ClientOrigin(SDL_Window* window, int& left, int& top);
// The window no longer belongs to another for the manager, which would bring that one along
// whenever it raises this one: the X window it belonged to (0 for none), to belong to again.
unsigned long X11Unown(SDL_Window* window);
void X11Own(SDL_Window* window, unsigned long owner);
// A window that waits for an answer tells the manager it is a dialog, modal over the window it
// belongs to, which a manager then keeps above that one and gives the keys of it.
void X11MarkDialog(SDL_Window* window);
// Takes off the screen a window the display library believes gone already (minimised, or on
// another workspace, where a manager unmaps it): a manager would bring it back with its owner.
void X11Withdraw(SDL_Window* window);
// Moves the client area to (left, top) on the screen, frame or none.
void X11MoveClient(SDL_Window* window, int left, int top);
// The least size the user may give the window, without the raise the display library adds.
void X11SetLeastSize(SDL_Window* window, int width, int height);
// The size of a window the user may not resize, without the raise the display library adds.
void X11SetFixedSize(SDL_Window* window, int width, int height);
// The size of a window the user may resize. Asked of the X server, or of a manager, and told
// back in an event: the display library's own call waits for the answer.
void X11Resize(SDL_Window* window, int width, int height);
// Over its siblings, without asking a manager for the keys.
bool X11Raise(SDL_Window* window);

// The manager's frame around the window, when it told one.
bool X11FrameOf(SDL_Window* window, FOsFrame& frame);
// Asks the manager which frame it will put around the window, before it first shows it; it
// tells the window when it answers.
void X11AskFrame(SDL_Window* window);
// The window asks for the user's attention (the urgency hint, and the manager's state of a
// window that demands it), or no longer.
void X11AskAttention(SDL_Window* window, bool ask);
// Just before the display library maps the window: its wait for the map ends at once, not once
// a manager has mapped it. For a window a manager may keep off the screen for a while (KDE's
// keeps a tool window of a program the user is not in unmapped until they come to it).
void X11MapWithoutWaiting(SDL_Window* window);

// Whether the X server gives the window the keys now.
bool X11HoldsKeys(SDL_Window* window);
// Whether the window is on the screen: mapped, and its frame too where a manager frames it (a
// window mapped is not yet viewable while a manager frames it, nor on another workspace).
bool X11Viewable(SDL_Window* window);
// Whether the manager took the window on and keeps it off the screen (minimised, or on another
// workspace); not while it is still taking it on.
bool X11OutOfSight(SDL_Window* window);
// Gives the window the keys directly, as of `time` (the X server's clock): a server that moved
// them later for a later doing keeps them where they are. Only a viewable window; false when
// it is not, or the server refused. `request`, where given, is set to the number of the request
// that moves them, which the server's note that they came to the window carries.
bool X11GiveKeys(SDL_Window* window, uint32_t time, unsigned long* request = nullptr);
// Where the pointer is on the screen now and whether its left button is down, as the X server
// says (the display library's answer may be one it kept); false when it cannot tell, or when
// events of the pointer sent before the answer wait to be read.
bool X11Pointer(SDL_Window* any, int& x, int& y, bool& leftDown);
// Whether the X window `holder` is the window or the frame a manager put around it.
bool X11IsOrFrames(SDL_Window* window, unsigned long holder);
// Where the keyboard is; `ours` are the program's windows (a manager's frame around one of them
// counts as the window). Where a manager runs, a window of its own (one that holds no client
// of another program: its frames' parts, the window it puts the keys in when no client has
// them) holds them for nobody.
EX11Keys X11KeysAt(const std::vector<SDL_Window*>& ours, bool manager);
// Whether the X window of another program is a client a manager marks (or a top-level window
// where none runs), on the screen, that takes the keys: a dock, the desktop or a window that says
// it takes none does not, nor one that went.
bool X11TakesKeys(SDL_Window* any, unsigned long window);
// The X window that has the keyboard (0 for none).
unsigned long X11KeysHolder(SDL_Window* any);
// Gives another program's window the keys directly, as of `time`, where no manager runs: false
// when the server refused.
bool X11GiveKeysTo(SDL_Window* any, unsigned long holder, uint32_t time);
// The X server tells when `window`, another program's, gets the keys (as keys that came), and no
// longer tells so for `previous`. Whether it has them already, as of the request numbered `asOf`.
bool X11HearKeysOf(SDL_Window* any, unsigned long window, unsigned long previous, unsigned long& asOf);
// Asks the manager to activate another program's window for the user's doing at `time`, from
// the program's window `from`, which has the keys.
void X11AskActiveFor(SDL_Window* from, unsigned long window, uint32_t time);
// Whether a press at `pressAt` went to one of `ours`: its event to one is waiting, or the pointer
// is over one now, or over the frame a manager put around one (the X window of that one in
// `pressed`, where asked for and known); else in `client` the window of another program under it,
// as a manager marks it (where none runs, the top-level window), or 0.
bool X11PointerOver(const std::vector<SDL_Window*>& ours, uint32_t pressAt, unsigned long& client,
                    unsigned long* pressed = nullptr);
// Where the pointer is on the screen now, and whether over one of `ours` or the frame a manager put
// around one; false when it cannot tell.
bool X11PointerAt(const std::vector<SDL_Window*>& ours, int& x, int& y, bool& overOurs);
// The window the manager says is active; 0 for none.
unsigned long X11ActiveWindow(SDL_Window* any);
// Asks the manager something it answers once it has done with whatever it read before (a move of
// the window to where it is, which it answers with a notice of where the window stands); the
// number of the request, which its answer (kManagerAnswered) carries or follows.
unsigned long X11AskManagerBack(SDL_Window* window);
// The number the X server gives the next request of the program: an event whose number is lower
// happened before that request was carried out.
unsigned long X11NextRequest(SDL_Window* any);

// What an event of the window system tells the desk, beyond what the display library makes of
// it.
enum class EX11News {
    kNone,
    kDoingInProgram,   // the user pressed or typed in a window of the program
    kDoingAnywhere,    // ... anywhere on the display, the program's windows included
    kActiveChanged,    // the manager made another window active
    kWorkspaceChanged, // the user went to another workspace
    kManagerChanged,   // the root names another check window, or none
    kWindowGone,       // a window the program watched went (a manager's check window)
    kKeysCame,         // the X server gave a window of the program the keys, or one it hears of
    kManagerAnswered,  // a manager answered a request of X11AskManagerBack
    kPointerMoved,     // the user moved the pointer (while heard: X11HearPointer)
    kSwitchLetGo,      // the user let go of a key that switches windows with others (Alt, Ctrl)
};
struct FX11News {
    EX11News kind = EX11News::kNone;
    uint32_t time = 0;        // the server's clock, 0 where the event tells none
    unsigned long window = 0; // the X window it is about, where it is about one
    bool press = false;       // the doing is a press of a button, not a key
    bool key = false;         // the doing in the program is a key's
    // A key that switches windows with others (Alt, Ctrl, the logo key): the user may be on their
    // way to another window.
    bool switching = false;
    // A key went down; it or a button did so with Shift, Ctrl and Alt held as the server saw them.
    bool keyDown = false;
    bool shift = false, ctrl = false, alt = false;
    // The key went down after the server told its release: a new press, never the key's repeat
    // (the server sends a key held no release).
    bool keyAgain = false;
    // The number of the program's latest request the server had carried out when it happened.
    unsigned long serial = 0;
};
// Reads the window system's own event, as the display library hands it over (SDL_SYSWMEVENT).
// The user's doings anywhere come in events whose data lives only while the library hands them
// to a watch of its events: read there.
bool X11ReadNews(const SDL_Event& event, FX11News& news);
// The program hears the root's news and the user's doings anywhere on the display of `any`: once
// per display, until X11Forget as it closes.
void X11Listen(SDL_Window* any);
void X11Forget();
// The root's news is heard again: the display library asks the root for its own alone as it makes
// a window.
void X11HearRoot(SDL_Window* any);
// Whether the user's moves of the pointer anywhere are heard (a move the manager makes is not one).
void X11HearPointer(SDL_Window* any, bool hear);

// The workspace the user is on, and the one the window is on; -1 where none is told (or the
// window is on all of them).
long X11CurrentWorkspace(SDL_Window* any);
long X11WorkspaceOf(SDL_Window* window);
// Asks the manager to move the window to workspace `workspace`.
void X11MoveToWorkspace(SDL_Window* window, long workspace);
void X11SetShownAt(SDL_Window* window, uint32_t time);
// The X server's clock now (a round trip), read on a window no manager watches.
uint32_t X11ServerTime(SDL_Window* window);
// Waits up to `timeoutMs` (-1 without end) until the display of `any` has sent something, or
// `wake` is readable (a descriptor another thread writes to), once what was asked of the display
// is sent; false where it cannot (not on X), having waited for nothing.
bool X11WaitForEvents(SDL_Window* any, int timeoutMs, int wake);
// The window that owns the clipboard now; 0 for none.
unsigned long X11ClipboardOwner(SDL_Window* any);
// Asks the clipboard's owner for its text, to come to `window` in an event (X11ClipboardAnswer):
// nothing waits for it. False where nobody owns the clipboard.
bool X11AskClipboard(SDL_Window* window);
// Whether the event is the owner's answer to `window`'s ask; then the text, empty where it gave
// none it could read.
bool X11ClipboardAnswer(const SDL_Event& event, SDL_Window* window, std::string& utf8);
// Asks the manager to activate the window as the user's doing at `time`.
void X11AskActive(SDL_Window* window, uint32_t time);
