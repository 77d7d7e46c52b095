#pragma once

// Tells when entries of some folders come, go or change their permissions: a camera's device
// node, the virtual camera's folder and its "Connected" file. A thread of its own sleeps on the
// system's notices of the folders (inotify) and calls back; nothing wakes while nothing
// changes. A folder that does not exist yet is watched from when it comes, which a spot on
// its parent tells.

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CamWatchedSpot {
    std::string folder;
    // Entries whose names begin with this; empty for any.
    std::string prefix;
};

class CamPathWatch
{
public:
    CamPathWatch();
    // Stops, as Stop does.
    ~CamPathWatch();
    CamPathWatch(const CamPathWatch&) = delete;
    CamPathWatch& operator=(const CamPathWatch&) = delete;

    // Watches the spots from now on, `changed` running on the watch's thread; false when the
    // system gives no notices (then nothing is watched).
    bool Start(std::vector<CamWatchedSpot> spots, std::function<void()> changed);
    bool IsWatching() const;
    // Other spots from now on (a folder was set anew).
    void SetSpots(std::vector<CamWatchedSpot> spots);
    // Once this returns, no call of `changed` is under way or begins.
    void Stop();

    struct Shared;

private:
    std::shared_ptr<Shared> m_pShared;
};
