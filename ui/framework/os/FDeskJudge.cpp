#include "FDeskJudge.h"

#include <algorithm>

namespace
{

// Enough for every change a manager may still be answering.
constexpr size_t kMostChanges = 32;
// More than the requests of one change (a map or a raise, a request to the manager, the program's
// own move of the keys, what it reads meanwhile): a change less far before a press may have been
// carried out in part after it.
constexpr unsigned long kRequestsOfAChange = 32;
// Keys that come from now on, after every event told so far.
constexpr unsigned long kFromNowOn = ~0UL;

} // namespace

void FDeskJudge::PressedElsewhere(unsigned long client, uint32_t time, unsigned long serial)
{
    for (Change& change : m_changes) {
        if (m_press.serial != 0 && change.serial <= m_press.serial) {
            change.answered = true;
            change.moving = false;
        }
        // Done moving the keys for what it answered before it acted on that press.
        if (m_press.reached != 0 && change.serial <= m_press.reached)
            change.moving = false;
    }
    m_press = Press{client, time, serial, 0, {}, false};
}

void FDeskJudge::PressReached(unsigned long serial)
{
    if (m_press.client == 0 || m_press.reached != 0)
        return;
    m_press.reached = serial;
    // A manager answers what reached it after the press after it acted on the press.
    for (Change& change : m_changes)
        if (change.moving && change.movedTill == 0 && change.serial + kRequestsOfAChange <= m_press.serial)
            change.movedTill = serial;
}

void FDeskJudge::PointerMoved()
{
    m_press.moved = true;
    for (Change& change : m_changes)
        change.moved = true;
}

bool FDeskJudge::Watching() const
{
    if (m_press.client == 0)
        return false;
    return std::any_of(m_changes.begin(), m_changes.end(), [this](const Change& change) {
        return Open(change, kFromNowOn) && (!change.moved || !m_press.moved);
    });
}

void FDeskJudge::UserCame(unsigned long serial)
{
    m_press = Press();
    for (Change& change : m_changes)
        if (change.serial <= serial) {
            change.answered = true;
            change.moving = false;
        }
}

void FDeskJudge::Changed(const void* window, EDeskChange change, unsigned long serial, unsigned long holder,
                         const std::vector<const void*>& with)
{
    // What it came or was asked for as is done with once it comes again or goes: keys that moved
    // before that may still answer it.
    for (Change& older : m_changes)
        if (older.window == window && older.kind != EDeskChange::kWent && older.replaced == 0)
            older.replaced = serial;
    m_changes.push_back(Change{window, change, serial, holder, 0, false, false, 0, 0, with, false});
    // Answered ones first, then the oldest.
    while (m_changes.size() > kMostChanges) {
        const auto answered =
            std::find_if(m_changes.begin(), m_changes.end(), [](const Change& c) { return c.answered; });
        m_changes.erase(answered != m_changes.end() ? answered : m_changes.begin());
    }
}

bool FDeskJudge::Awaited(const void* window) const
{
    return std::any_of(m_changes.begin(), m_changes.end(), [this, window](const Change& change) {
        return change.window == window && change.replaced == 0 &&
               (change.kind == EDeskChange::kCame || change.kind == EDeskChange::kAsked) &&
               Open(change, kFromNowOn);
    });
}

void FDeskJudge::Accepts(const void* window, unsigned long serial)
{
    for (Change& change : m_changes)
        if (change.window == window && change.kind == EDeskChange::kCameQuietly && change.accepted == 0)
            change.accepted = serial;
}

// Whether `window` came after the request numbered `serial`.
bool FDeskJudge::CameAfter(const void* window, unsigned long serial) const
{
    return std::any_of(m_changes.begin(), m_changes.end(), [&](const Change& change) {
        return change.window == window && change.serial > serial &&
               (change.kind == EDeskChange::kCame || change.kind == EDeskChange::kCameQuietly);
    });
}

bool FDeskJudge::Open(const Change& change, unsigned long serial) const
{
    if (!change.answered)
        return true;
    return change.moving && (change.movedTill == 0 || serial < change.movedTill);
}

bool FDeskJudge::Explains(const Change& change, const void* window, unsigned long serial) const
{
    // Carried out before the keys moved, and not yet replaced then.
    if (!Open(change, serial) || change.serial > serial ||
        (change.replaced != 0 && serial >= change.replaced))
        return false;
    switch (change.kind) {
    case EDeskChange::kCame:
    case EDeskChange::kAsked:
        // A manager may give the keys to a window it belongs with instead.
        return change.window == window ||
               std::find(change.with.begin(), change.with.end(), window) != change.with.end();
    case EDeskChange::kCameQuietly:
        return change.window == window && (change.accepted == 0 || serial < change.accepted);
    case EDeskChange::kWent:
        return change.window != window && !CameAfter(window, change.serial);
    }
    return false;
}

FDeskVerdict FDeskJudge::KeysCame(const void* window, unsigned long serial, bool pointerOverProgram)
{
    FDeskVerdict verdict;
    if (window == m_own.first && serial == m_own.second) {
        m_own = {nullptr, 0};
        verdict.users = false;
        verdict.cause = EDeskChange::kAsked;
        return verdict;
    }
    // A window that went is no window the user chose: the manager's doing, gone on by itself.
    const auto went = std::find_if(m_changes.rbegin(), m_changes.rend(), [window](const Change& change) {
        return change.window == window && change.kind != EDeskChange::kAsked;
    });
    if (went != m_changes.rend() && went->kind == EDeskChange::kWent && went->serial <= serial) {
        verdict.users = false;
        verdict.cause = EDeskChange::kWent;
        return verdict;
    }
    Change* found = nullptr;
    for (auto it = m_changes.rbegin(); it != m_changes.rend() && !found; ++it)
        if (Explains(*it, window, serial))
            found = &*it;
    if (!found)
        return verdict;
    const bool quiet = found->kind == EDeskChange::kCameQuietly;
    const EDeskChange kind = found->kind;
    // A manager falls back once, and gives a window that came or was asked for the keys once:
    // whatever else answers them, these keys do. (It may give the keys to a window one came over
    // after it gave them to that one, late: that stays an answer till then.)
    for (Change& change : m_changes)
        if (Explains(change, window, serial) &&
            (change.kind == EDeskChange::kWent ||
             ((change.kind == EDeskChange::kAsked || change.kind == EDeskChange::kCame) &&
              change.window == window))) {
            change.answered = true;
            change.moving = true;
        }
    // Focus that follows the mouse: the user moved the pointer since the change and the press, onto
    // the program. (A window that says it takes none is given none that way.)
    if (!quiet && pointerOverProgram && found->moved && m_press.moved) {
        found->answered = true;
        found->moving = false;
        return verdict;
    }
    verdict.users = false;
    verdict.cause = kind;
    // A manager that falls back on a window as another goes answers that going, once each.
    verdict.went = kind == EDeskChange::kWent ? found->window : nullptr;
    const bool press = m_press.client != 0;
    if (press && std::find(m_press.handedBack.begin(), m_press.handedBack.end(),
                           std::make_pair(window, verdict.went)) != m_press.handedBack.end())
        return verdict;
    verdict.to = press ? m_press.client : (quiet ? found->holder : 0);
    verdict.pressTime = press ? m_press.time : 0;
    verdict.back = verdict.to != 0;
    return verdict;
}

void FDeskJudge::HandedBack(const void* window, const void* went)
{
    if (m_press.client != 0)
        m_press.handedBack.emplace_back(window, went);
    for (Change& change : m_changes)
        if (change.window == window && change.kind != EDeskChange::kWent)
            change.answered = true;
}

void FDeskJudge::Forget(const void* window)
{
    if (m_own.first == window)
        m_own = {nullptr, 0};
    m_changes.erase(std::remove_if(m_changes.begin(), m_changes.end(),
                                   [window](const Change& change) { return change.window == window; }),
                    m_changes.end());
    auto& back = m_press.handedBack;
    back.erase(std::remove_if(
                   back.begin(), back.end(),
                   [window](const auto& given) { return given.first == window || given.second == window; }),
               back.end());
}

void FDeskJudge::Clear()
{
    *this = FDeskJudge();
}
