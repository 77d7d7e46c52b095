/*
 * Plays scripted desktop events into FDeskJudge and checks whom it holds responsible when keys
 * reach a window of the program. Keys may go back to the window the user pressed, stay as the
 * window manager's answer to a change of the program's own, or stay as the user's choice. The
 * table lists event sequences, built by the small Judge helpers, and the first test replays each
 * into a judge of its own. The second test looks at the verdict's other fields and at Watching,
 * Awaited and Forget. Events are dated by request serials, and the order of the calls matters as
 * well, because the judge carries its state from one to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FDeskJudge.h"

namespace
{

// Windows of the program, and of other programs.
const char g_judgeWindows[5] = {};
// The judge is given windows as plain pointers, so distinct addresses in one array will do. The
// tests never read through them.
const void* const kBrowser = &g_judgeWindows[0];
const void* const kProgress = &g_judgeWindows[1];
const void* const kEnding = &g_judgeWindows[2];
const void* const kSave = &g_judgeWindows[3];
const void* const kDownload = &g_judgeWindows[4];
// Windows of other programs are known by number, not by pointer, and 0 stands for no window.
constexpr unsigned long kTerminal = 0x600001, kEditor = 0x700001;

// Whether the pointer stands over the program as keys come.
constexpr bool kJudgeElsewhere = false, kJudgeOverProgram = true;

// What becomes of keys that come: they go back to the press's window, or stay as the manager's
// answer, or as the user's.
enum class EJudged { kBack, kManagers, kUsers };

// One step of what the desk hears, in the server's order; serials are those of the program's
// requests carried out by then.
struct JudgeStep {
    // Each kind leads to one call on the judge in the switch of the first test; a new kind needs a
    // case there.
    enum Kind {
        kPress,
        kReached,
        kChange,
        kAccepts,
        kUserCame,
        kMoved,
        kKeys,
        kHandedBack,
        kGaveItself
    } kind;
    // Stays null for steps that concern no window of the program: a press elsewhere, a press
    // reached, a pointer move, the user coming.
    const void* window = nullptr;
    // Not passed on for kMoved and kHandedBack, whose calls take no serial; the table gives 0
    // there.
    unsigned long serial = 0;
    EDeskChange change = EDeskChange::kCame;
    // Read only at kKeys steps.
    bool over = kJudgeElsewhere;
    // At a kKeys step this is instead the window the keys must go back to.
    unsigned long other = 0; // the window pressed, or that had the keys as a window came by itself
    // The expected outcome, compared only at kKeys steps.
    EJudged judged = EJudged::kUsers;
    const void* with = nullptr; // the window a change's window belongs with
};

// The helpers fill JudgeStep by position, so a field put in the middle of the struct would shift
// their values. A client of 0 is a press on something that takes no keys, after which nothing can
// be handed back.
JudgeStep JudgePress(unsigned long client, unsigned long serial)
{
    return {JudgeStep::kPress, nullptr, serial, EDeskChange::kCame, kJudgeElsewhere, client};
}
// The holder matters for a window that came quietly: with no press to go by, the keys return to
// it.
JudgeStep JudgeChange(const void* window, EDeskChange change, unsigned long serial, unsigned long holder = 0)
{
    return {JudgeStep::kChange, window, serial, change, kJudgeElsewhere, holder};
}
// A window that came over another, which a manager may give the keys instead.
JudgeStep JudgeCameOver(const void* window, const void* over, unsigned long serial)
{
    // The related window is the last field, so it is set by name here and the fields between keep
    // their defaults.
    JudgeStep step = JudgeChange(window, EDeskChange::kCame, serial);
    step.with = over;
    return step;
}
// Keys come; where they go back, to `to`.
JudgeStep JudgeKeys(const void* window, unsigned long serial, EJudged judged, bool over = kJudgeElsewhere,
                    unsigned long to = kTerminal)
{
    // Without a `to`, the step carries kTerminal even where the keys stay; that does no harm, as
    // the test compares it only when they go back.
    return {JudgeStep::kKeys, window, serial, EDeskChange::kCame, over, to, judged};
}
// Serves the kinds that need at most a window and a serial; the rest keeps its defaults.
JudgeStep JudgeAt(JudgeStep::Kind kind, const void* window, unsigned long serial)
{
    return {kind, window, serial};
}

struct JudgeCase {
    // Shown as the trace of a failing case. A text that starts with dots reads on from the case
    // above it, but nothing else is carried over.
    const char* way;
    // Order counts as well as serials: a pointer move has no serial and is placed only by where it
    // stands in the list.
    std::vector<JudgeStep> steps;
};

// Short names that keep the rows of the table readable.
constexpr EJudged kBack = EJudged::kBack, kManagers = EJudged::kManagers, kUsers = EJudged::kUsers;
constexpr EDeskChange kCame = EDeskChange::kCame, kQuietly = EDeskChange::kCameQuietly,
                      kWent = EDeskChange::kWent, kAsked = EDeskChange::kAsked;

// Each way keys can reach the program after a click into another program, with and without a
// change of the program's own that a manager may be answering (where no manager runs, the
// display library's own move as it maps a window is such an answer).
const JudgeCase kJudgeCases[] = {
    // The manager's answers, after the press: they go back.
    {"a manager, or the display library, gives the keys to a window that came after the press",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 14, kBack)}},
    {"a manager answers a window that came before the press only after the press",
     {JudgeChange(kProgress, kCame, 8), JudgePress(kTerminal, 10), JudgeKeys(kProgress, 12, kBack)}},
    {"a manager gives the keys to the window a new one came over",
     {JudgePress(kTerminal, 10), JudgeCameOver(kProgress, kDownload, 12), JudgeKeys(kDownload, 14, kBack)}},
    {"a manager falls back on another window as one with the keys goes",
     {JudgePress(kTerminal, 10), JudgeChange(kSave, kWent, 12), JudgeKeys(kBrowser, 13, kBack)}},
    {"... once: what comes later is no fallback",
     {JudgePress(kTerminal, 10), JudgeChange(kSave, kWent, 12), JudgeKeys(kBrowser, 13, kBack),
      JudgeAt(JudgeStep::kHandedBack, kBrowser, 0), JudgeAt(JudgeStep::kReached, nullptr, 14),
      JudgePress(kTerminal, 50), JudgeKeys(kBrowser, 60, kUsers)}},
    {"... and once more as another goes: a cause of its own",
     {JudgePress(kTerminal, 10), JudgeChange(kBrowser, kAsked, 11), JudgeKeys(kBrowser, 12, kBack),
      JudgeAt(JudgeStep::kHandedBack, kBrowser, 0), JudgeChange(kProgress, kWent, 14),
      JudgeKeys(kBrowser, 15, kBack), JudgeAt(JudgeStep::kHandedBack, kBrowser, 0),
      JudgeChange(kBrowser, kAsked, 16), JudgeKeys(kBrowser, 17, kManagers)}},
    {"a manager moves the keys among the windows it answers for, before and after the press, until it "
     "acts on the press (fluxbox: the window asked for, the one it belongs with, that one again)",
     {JudgeCameOver(kProgress, kBrowser, 8), JudgeKeys(kProgress, 9, kManagers),
      JudgeKeys(kBrowser, 60, kManagers), JudgePress(kTerminal, 61), JudgeKeys(kProgress, 61, kBack),
      JudgeAt(JudgeStep::kHandedBack, kProgress, 0), JudgeKeys(kProgress, 62, kManagers),
      JudgeAt(JudgeStep::kReached, nullptr, 63), JudgeKeys(kProgress, 70, kUsers)}},
    {"the same answer told twice before the program hands the keys back",
     {JudgePress(kTerminal, 10), JudgeChange(kDownload, kAsked, 11), JudgeKeys(kDownload, 12, kBack),
      JudgeKeys(kDownload, 12, kBack)}},
    {"the manager acted on the press: what comes after is the user's",
     {JudgeChange(kProgress, kCame, 8), JudgeKeys(kProgress, 9, kManagers), JudgePress(kTerminal, 50),
      JudgeKeys(kProgress, 51, kBack), JudgeAt(JudgeStep::kReached, nullptr, 52),
      JudgeKeys(kProgress, 52, kUsers)}},
    {"... but for a change carried out in part after the press, which it answers after it (fluxbox: the "
     "window asked for, the press, the raise asked with it)",
     {JudgeChange(kProgress, kAsked, 100), JudgeKeys(kProgress, 100, kManagers), JudgePress(kTerminal, 100),
      JudgeAt(JudgeStep::kReached, nullptr, 104), JudgeKeys(kProgress, 104, kBack),
      JudgeAt(JudgeStep::kHandedBack, kProgress, 0), JudgeKeys(kProgress, 110, kManagers)}},
    {"a manager grants late a request the program made and carried out itself before the press",
     {JudgeChange(kProgress, kAsked, 11), JudgeAt(JudgeStep::kGaveItself, kProgress, 12),
      JudgeKeys(kProgress, 12, kManagers), JudgePress(kTerminal, 13), JudgeKeys(kProgress, 15, kBack)}},
    {"a manager grants a request the program made after the press",
     {JudgePress(kTerminal, 10), JudgeChange(kBrowser, kAsked, 11), JudgeKeys(kBrowser, 12, kBack)}},
    {"a window comes under the still pointer where focus follows the mouse, or the manager moves the "
     "pointer onto the window it gives the keys",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12),
      JudgeKeys(kProgress, 13, kBack, kJudgeOverProgram)}},
    {"a window placed under the pointer that moved elsewhere and pressed there after it came",
     {JudgeChange(kProgress, kCame, 8), JudgeAt(JudgeStep::kMoved, nullptr, 0), JudgePress(kTerminal, 10),
      JudgeKeys(kProgress, 12, kBack, kJudgeOverProgram)}},
    {"a manager gives the keys to a window that came by itself while it says it takes none",
     {JudgePress(kTerminal, 10), JudgeChange(kEnding, kQuietly, 12),
      JudgeAt(JudgeStep::kAccepts, kEnding, 20), JudgeKeys(kEnding, 15, kBack)}},
    {"... with no press: back to the window that had them as it came",
     {JudgeChange(kEnding, kQuietly, 12, kEditor), JudgeKeys(kEnding, 13, kBack, kJudgeElsewhere, kEditor)}},
    {"a change the program made after the user came is still to be answered",
     {JudgeAt(JudgeStep::kUserCame, nullptr, 9), JudgePress(kTerminal, 10),
      JudgeChange(kProgress, kAsked, 12), JudgeAt(JudgeStep::kUserCame, nullptr, 11),
      JudgePress(kTerminal, 11), JudgeKeys(kProgress, 14, kBack)}},
    {"a new press elsewhere after keys went back, and a window that comes after it",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 14, kBack),
      JudgeAt(JudgeStep::kHandedBack, kProgress, 0), JudgePress(kEditor, 20), JudgeChange(kEnding, kCame, 22),
      JudgeKeys(kEnding, 23, kBack, kJudgeElsewhere, kEditor)}},

    // The user's: they stay.
    {"Alt+Tab, a title bar, a click: the user came",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12),
      JudgeAt(JudgeStep::kUserCame, nullptr, 13), JudgeKeys(kProgress, 14, kUsers)}},
    {"a task bar, a switcher or a script with no change since the user was last in the program",
     {JudgeChange(kProgress, kCame, 5), JudgeAt(JudgeStep::kUserCame, nullptr, 6), JudgePress(kTerminal, 10),
      JudgeKeys(kBrowser, 30, kUsers)}},
    {"the pointer where focus follows the mouse, with no change",
     {JudgePress(kTerminal, 10), JudgeAt(JudgeStep::kMoved, nullptr, 0),
      JudgeKeys(kBrowser, 30, kUsers, kJudgeOverProgram)}},
    {"the pointer moved onto the program after a change",
     {JudgePress(kTerminal, 10), JudgeChange(kEnding, kCame, 12), JudgeAt(JudgeStep::kMoved, nullptr, 0),
      JudgeKeys(kEnding, 30, kUsers, kJudgeOverProgram)}},
    {"a switcher or a script brings the browser while the ending came by itself",
     {JudgePress(kTerminal, 10), JudgeChange(kEnding, kQuietly, 12),
      JudgeAt(JudgeStep::kAccepts, kEnding, 14), JudgeKeys(kBrowser, 30, kUsers)}},
    {"... or the ending, once it takes keys",
     {JudgePress(kTerminal, 10), JudgeChange(kEnding, kQuietly, 12),
      JudgeAt(JudgeStep::kAccepts, kEnding, 14), JudgeKeys(kEnding, 30, kUsers)}},
    {"a window that came after one went is no fallback: a script brings the ending",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kWent, 12), JudgeChange(kEnding, kQuietly, 14),
      JudgeAt(JudgeStep::kAccepts, kEnding, 16), JudgeKeys(kEnding, 30, kUsers)}},
    {"a change before the press before the latest was answered by then",
     {JudgeChange(kProgress, kCame, 8), JudgePress(kTerminal, 10), JudgePress(kTerminal, 20),
      JudgeKeys(kProgress, 30, kUsers)}},
    {"keys that moved before the change are no answer to it",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 11, kUsers)}},

    // The manager's answers with nothing of the user's to undo: they stay.
    {"once for the press and window: the manager keeps them the second time",
     {JudgePress(kTerminal, 10), JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 14, kBack),
      JudgeAt(JudgeStep::kHandedBack, kProgress, 0), JudgeChange(kProgress, kAsked, 16),
      JudgeKeys(kProgress, 17, kManagers)}},
    {"keys a manager gives a window that went",
     {JudgePress(kTerminal, 10), JudgeChange(kSave, kWent, 12), JudgeKeys(kSave, 14, kManagers)}},
    {"a press on nothing that takes keys",
     {JudgePress(0, 10), JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 14, kManagers)}},
    {"a window the user opened, until the user does something",
     {JudgeChange(kProgress, kCame, 12), JudgeKeys(kProgress, 14, kManagers),
      JudgeAt(JudgeStep::kUserCame, nullptr, 15), JudgeKeys(kProgress, 20, kUsers)}},
};

TEST(DeskJudge, KeysThatComeAreTheUsersUnlessAManagerAnswersTheProgram)
{
    for (const JudgeCase& c : kJudgeCases) {
        SCOPED_TRACE(c.way);
        // A fresh judge for each case, so that no press or change leaks from one into the next.
        FDeskJudge judge;
        // Keeps the latest verdict, since a kHandedBack step must report the `went` of the verdict
        // it carries out. Such a step therefore has to follow a kKeys step.
        FDeskVerdict last;
        int at = 0;
        for (const JudgeStep& step : c.steps) {
            // Counted from 1, so that "step 3" in a failure is the third entry of the case.
            ++at;
            switch (step.kind) {
            case JudgeStep::kPress:
                // The press gets a time as well as a serial, kept apart by the offset: serial 10
                // is pressed at 1010.
                judge.PressedElsewhere(step.other, 1000 + static_cast<uint32_t>(step.serial), step.serial);
                break;
            case JudgeStep::kReached:
                // Marks that the manager has acted on the press. With a press at 50, keys at 51 go
                // back, but once it is reached at 52, keys at 52 are the user's. A change carried
                // out only after the press can still be answered: asked at 100, reached at 104,
                // keys at 104 go back.
                judge.PressReached(step.serial);
                break;
            case JudgeStep::kChange:
                // The judge takes a list of related windows; a step names one at most, so the list
                // has one entry or none.
                judge.Changed(step.window, step.change, step.serial, step.other,
                              step.with ? std::vector<const void*>{step.with} : std::vector<const void*>{});
                break;
            case JudgeStep::kAccepts:
                // The serial decides what a quiet arrival means. If the window takes keys from 20
                // on, keys at 15 cannot be the user's and go back; if it takes them from 14 on,
                // keys at 30 are the user's.
                judge.Accepts(step.window, step.serial);
                break;
            case JudgeStep::kMoved:
                // A move counts only against what came before it. Moved after the change, with the
                // pointer over the program, the keys are the user's; moved before the press, they
                // still go back.
                judge.PointerMoved();
                break;
            case JudgeStep::kUserCame:
                // Settles changes up to its serial, not later ones. A change at 5 is done with
                // when the user comes at 6, but a change at 12 outlasts a user who came at 11, so
                // keys at 14 go back.
                judge.UserCame(step.serial);
                break;
            case JudgeStep::kHandedBack:
                // Tells the judge that the verdict was carried out, which uses up its cause.
                // Without this step the same answer told twice goes back twice, as one case
                // expects.
                judge.HandedBack(step.window, last.went);
                break;
            case JudgeStep::kGaveItself:
                // The program moved the keys itself, but the manager may still grant the same
                // request late: given at 12 and pressed elsewhere at 13, the grant at 15 goes
                // back.
                judge.GaveItself(step.window, step.serial);
                break;
            case JudgeStep::kKeys: {
                // In the first case the press is at 10, the change at 12 and the keys at 14, so
                // they answer the change and go back to kTerminal. Keys at 11 would have moved
                // before the change and would count as the user's.
                const FDeskVerdict verdict = judge.KeysCame(step.window, step.serial, step.over);
                last = verdict;
                // `back` is looked at first, then `users`; a verdict with neither set means that
                // the manager's choice stands.
                const EJudged judged = verdict.back    ? EJudged::kBack
                                       : verdict.users ? EJudged::kUsers
                                                       : EJudged::kManagers;
                // Cast to int so that a failure prints plain numbers; a scoped enum has no stream
                // output of its own.
                EXPECT_EQ(static_cast<int>(judged), static_cast<int>(step.judged)) << "step " << at;
                if (verdict.back) {
                    // The target means something only when keys go back; elsewhere the step just
                    // holds a default.
                    EXPECT_EQ(verdict.to, step.other) << "step " << at;
                }
                break;
            }
            }
        }
    }
}

// Keys go back to the press's window as of the press; to the window that had them as one came by
// itself, with no press to date them, once for that arrival.
TEST(DeskJudge, AVerdictNamesThePressAndTheChange)
{
    FDeskJudge judge;
    // Time 4242 and serial 10 differ on purpose: the verdict must return the time, which dates the
    // move back.
    judge.PressedElsewhere(kTerminal, 4242, 10);
    // The keys then reach kBrowser, not the window that went. That makes them a fallback, and the
    // verdict names the going as its cause.
    judge.Changed(kSave, kWent, 11);
    FDeskVerdict verdict = judge.KeysCame(kBrowser, 12, kJudgeElsewhere);
    EXPECT_TRUE(verdict.back);
    EXPECT_EQ(verdict.pressTime, 4242u);
    EXPECT_EQ(verdict.cause, kWent);

    FDeskJudge quiet;
    // No press comes before this, so kEditor, which had the keys as the window arrived, is the
    // only place to return them to, and the press time stays 0.
    quiet.Changed(kEnding, kQuietly, 5, kEditor);
    verdict = quiet.KeysCame(kEnding, 6, kJudgeElsewhere);
    EXPECT_TRUE(verdict.back);
    EXPECT_EQ(verdict.to, kEditor);
    EXPECT_EQ(verdict.pressTime, 0u);
    // Null here, as no window went. After this the arrival is used up, and the keys at 7 may stay.
    quiet.HandedBack(kEnding, nullptr);
    EXPECT_FALSE(quiet.KeysCame(kEnding, 7, kJudgeElsewhere).back) << "once for the arrival";

    // The user's moves are worth hearing only while a press elsewhere stands with a change since.
    FDeskJudge watch;
    EXPECT_FALSE(watch.Watching());
    watch.PressedElsewhere(kTerminal, 100, 10);
    EXPECT_FALSE(watch.Watching()) << "no change";
    watch.Changed(kProgress, kCame, 12);
    EXPECT_TRUE(watch.Watching());
    // One move is enough: once it is heard, further ones would tell the judge nothing new, so
    // watching ends until the next press and change.
    watch.PointerMoved();
    EXPECT_FALSE(watch.Watching()) << "a move heard since both";
    // The user's coming clears the first round, so the new press at 15 and change at 20 have to
    // start the watching afresh.
    watch.UserCame(13);
    watch.PressedElsewhere(kTerminal, 200, 15);
    watch.Changed(kEnding, kCame, 20);
    EXPECT_TRUE(watch.Watching()) << "a new press and change";

    // A window asked for that goes may yet get the keys and lose them as it goes (the manager falls
    // back then): until the user does something.
    FDeskJudge awaited;
    awaited.Changed(kDownload, kAsked, 5);
    EXPECT_TRUE(awaited.Awaited(kDownload));
    EXPECT_FALSE(awaited.Awaited(kBrowser));
    // Keys that answer the request are not the user's, and with no press elsewhere there is
    // nowhere to send them.
    EXPECT_FALSE(awaited.KeysCame(kDownload, 6, kJudgeElsewhere).users);
    EXPECT_TRUE(awaited.Awaited(kDownload)) << "the manager may move the keys on and back";
    // Only the user's doing ends the wait; the keys' arrival above did not.
    awaited.UserCame(7);
    EXPECT_FALSE(awaited.Awaited(kDownload));

    // A window forgotten (destroyed) leaves nothing to answer.
    FDeskJudge gone;
    gone.PressedElsewhere(kTerminal, 100, 10);
    gone.Changed(kProgress, kCame, 12);
    // Forgetting is not the same as a kWent change. After kWent, keys at kBrowser were taken for a
    // fallback and sent back; after Forget there is no change left to answer, so they are the
    // user's.
    gone.Forget(kProgress);
    EXPECT_TRUE(gone.KeysCame(kBrowser, 14, kJudgeElsewhere).users);
}

} // namespace
