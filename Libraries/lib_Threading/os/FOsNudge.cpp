/*
 * Wraps a non-blocking eventfd whose counter remembers the wake-up: nudges add up until one drain
 * reads them back to zero, and a drain without a nudge returns at once.
 */
#include "FOsNudge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

FOsNudge::FOsNudge() : m_iFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FOsNudge::~FOsNudge()
{
    if (m_iFd >= 0)
        close(m_iFd);
}

void FOsNudge::Nudge() const
{
    const uint64_t one = 1;
    // A counter that cannot take more is readable already.
    [[maybe_unused]] const ssize_t written = write(m_iFd, &one, sizeof one);
}

void FOsNudge::Drain() const
{
    uint64_t sink = 0;
    [[maybe_unused]] const ssize_t got = read(m_iFd, &sink, sizeof sink);
}
