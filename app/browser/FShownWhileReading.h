#pragma once

// What a browser's view shows of a folder read over many ticks: the entries read so far, shown
// again each time their number has doubled, so that a folder of thousands is redrawn a handful
// of times rather than once per tick. Counts and state wait for the whole folder.

#include "FImageFileList.h"

class FShownWhileReading
{
public:
    // The read has begun and the view shows the list as it is now.
    void Begin(const FImageFileList& list) { m_nShown = list.m_aCounts[kCountAll].m_nCount; }
    // After a slice that did not end the read: whether the view should show the list again.
    bool ShowAgain(const FImageFileList& list)
    {
        const int read = list.m_aCounts[kCountAll].m_nCount;
        if (read == 0 || read < 2 * m_nShown)
            return false;
        m_nShown = read;
        return true;
    }

private:
    int m_nShown = 0;
};
