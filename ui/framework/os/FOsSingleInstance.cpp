/*
 * Keeps one running instance per name and lets a later start pass its request to it. File locks,
 * held for the object's life, tell who runs. The holder listens on a Unix socket in a per-user
 * folder; a later start connects, sends four-byte records, shuts its sending side and waits for a
 * four-byte answer. Poll drives the running side: it accepts, reads within byte and time limits,
 * feeds the records to a receiver that calls onShow and onOpenPath, and closes what is finished.
 * Listen removes a socket it finds at its path, so the name's lock must be held before it is
 * called.
 */
#include "FOsSingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

// Places kept from one Poll to the next; a client beyond them is served at once or told to try
// again.
constexpr size_t kMaxConnections = 8;
// Connections taken in one Poll; more wait for the next.
constexpr int kAcceptsPerPoll = 16;
// A socket path has room for only 108 bytes on Linux, and the name shares them with the folder and
// ".sock".
constexpr size_t kMaxNameBytes = 80;

// Uses lstat, so a symbolic link fails the test even when it points to a private folder.
bool IsOwnPrivateFolder(const std::string& path)
{
    struct stat info {
    };
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which would end the
// process. On a non-blocking socket a full send buffer counts as a failure too.
bool WriteAll(int fd, const uint8_t* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

constexpr uint8_t kAnswerRefused = 0;
constexpr uint8_t kAnswerTaken = 1;
constexpr uint8_t kAnswerBusy = 2;

// The layout is what priAwaitAnswer checks: the marker with its low byte first, the answer, then a
// zero. A failed send is ignored.
void SendAnswer(int fd, uint8_t answer)
{
    const uint8_t bytes[4] = {kHandOverAnswer & 0xFF, kHandOverAnswer >> 8, answer, 0};
    WriteAll(fd, bytes, sizeof bytes);
}

// A start that gave up waiting has closed its end: nothing it reported as not taken may be
// acted on after all. One still waiting has shut down only its sending side.
bool PeerGaveUp(int fd)
{
    pollfd peer{fd, POLLOUT, 0};
    // The zero timeout makes this a look, not a wait.
    return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLERR)) != 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so a path exactly as long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

// Only names the folder and creates nothing. With `fallback` false, XDG_RUNTIME_DIR itself passed
// the check and is used as it is; with `fallback` true, the caller still has to make and check the
// folder.
std::string GetOsInstanceFolderPath(bool& fallback)
{
    fallback = false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (IsOwnPrivateFolder(runtime))
            return runtime;
    }
    fallback = true;
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.cache";
    else
        base = "/tmp";
    return base + "/rawbench-instances-" + std::to_string(geteuid());
}

std::string GetOsInstanceFolder()
{
    bool fallback = false;
    const std::string folder = GetOsInstanceFolderPath(fallback);
    if (!fallback)
        return folder;
    // Makes one level only: for /home/u/.cache/rawbench-instances-1000 that is /home/u/.cache.
    // Failure is the usual case, since the parent mostly exists, and the next mkdir shows whether
    // it is usable.
    const bool madeParent = mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700) == 0;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    if (!IsOwnPrivateFolder(folder))
        return std::string();
    // The cache folder was made for this one: whoever clears the instance folder away
    // takes it too (when nothing else came into it), so that nothing is left that was not there.
    if (madeParent) {
        const int fd = open((folder + "/" + kOsMadeParentMark).c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    return folder;
}

// Works byte by byte, so "a/é" in UTF-8 becomes "a___". With slashes and a leading dot replaced,
// the result is always a plain file name inside the folder.
std::string SanitiseOsInstanceName(const std::string& name)
{
    std::string safe;
    for (const char c : name) {
        if (safe.size() >= kMaxNameBytes)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || (c == '.' && !safe.empty());
        safe += plain ? c : '_';
    }
    return safe.empty() ? std::string("_") : safe;
}

// The argument "ab" becomes 0x1094, 0x1091, 0x1092 with 'a', 0x1092 with 'b', 0x1092 with 0, and
// 0x1093. Without an argument only 0x1094 is sent.
std::vector<FOsHandOverRecord> BuildOsHandOverRecords(const FWideString& argument)
{
    std::vector<FOsHandOverRecord> records{{0x1094, 0}};
    if (argument.IsEmpty())
        return records;
    records.push_back({0x1091, 0});
    for (int i = 0; i < argument.GetLength(); ++i) {
        const char16_t unit = argument.GetBuffer()[i];
        if (unit != u'"')
            records.push_back({0x1092, static_cast<uint16_t>(unit)});
    }
    records.push_back({0x1092, 0});
    records.push_back({0x1093, 0});
    return records;
}

// 0x1091 starts the argument afresh, 0x1092 adds a unit until a zero one ends it, and 0x1093
// delivers it. A refusal is final: every later record returns false as well.
bool FOsHandOverReceiver::Feed(const FOsHandOverRecord& record)
{
    if (m_bRefused)
        return false;
    switch (record.message) {
    case 0x1094:
        // onShow runs at most once for a receiver, however often the record comes.
        if (!m_bShown && onShow) {
            m_bShown = true;
            onShow();
        }
        break;
    case 0x1091:
        m_argument.clear();
        m_bEnded = false;
        break;
    case 0x1092:
        if (record.parameter == 0) {
            m_bEnded = true;
        } else if (!m_bEnded) {
            if (m_argument.size() >= size_t(kMaxHandOverUnits)) {
                m_bRefused = true;
                m_argument.clear();
                return false;
            }
            m_argument.push_back(static_cast<char16_t>(record.parameter));
        }
        break;
    case 0x1093:
        // A start hands over one argument: a stream of opens would have the folder
        // read again and again.
        if (m_iOpens > 0) {
            m_bRefused = true;
            return false;
        }
        ++m_iOpens;
        // An open with an empty argument calls nothing but still uses up the one open allowed.
        if (onOpenPath && !m_argument.empty())
            onOpenPath(FWideString(m_argument.c_str()));
        m_argument.clear();
        m_bEnded = false;
        break;
    default:
        break; // unknown records are skipped
    }
    return true;
}

// A read may end in the middle of a record, so up to three bytes wait in m_partial for the next
// call. The bytes 94 10 00 00 (hex) give message 0x1094 with parameter 0.
bool FOsHandOverStream::Feed(const uint8_t* bytes, size_t size)
{
    if (m_bRefused)
        return false;
    for (size_t k = 0; k < size; ++k) {
        m_partial[m_iPartial++] = bytes[k];
        if (m_iPartial < 4)
            continue;
        m_iPartial = 0;
        const FOsHandOverRecord record{static_cast<uint16_t>(m_partial[0] | m_partial[1] << 8),
                                       static_cast<uint16_t>(m_partial[2] | m_partial[3] << 8)};
        if (!receiver.Feed(record)) {
            m_bRefused = true;
            return false;
        }
    }
    return true;
}

// A client that holds a place between Polls. `answered` counts the opens already answered and
// `total` the bytes received so far; `deadline` is set on accepting and is not extended by
// activity.
struct FOsSingleInstance::Connection {
    int fd = -1;
    FOsHandOverStream stream;
    std::chrono::steady_clock::time_point deadline;
    int answered = 0;
    size_t total = 0;
};

FOsSingleInstance::FOsSingleInstance(std::string folder)
    : m_folder(std::move(folder)), m_expectedUid(geteuid())
{
}

FOsSingleInstance::~FOsSingleInstance()
{
    while (!m_connections.empty())
        priClose(m_connections.size() - 1);
    // The socket file goes while the locks are still held. Once they are released, another start
    // may have its own socket at this path, and the unlink would remove that one.
    if (m_iListen >= 0) {
        close(m_iListen);
        unlink(m_socketPath.c_str());
    }
    for (int fd : m_locks)
        close(fd);
}

std::string FOsSingleInstance::SocketPath(const std::string& appName) const
{
    return m_folder + "/" + SanitiseOsInstanceName(appName) + ".sock";
}

// False only when the lock is held elsewhere; any other failure lets the start go on. The
// descriptor is kept open because closing it gives up the lock, which the kernel also does when
// the process dies.
bool FOsSingleInstance::TryLock(const std::string& name)
{
    if (m_folder.empty())
        return true; // without a private folder every start runs, as without the feature
    const std::string path = m_folder + "/" + SanitiseOsInstanceName(name) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return !held;
    }
    m_locks.push_back(fd);
    return true;
}

bool FOsSingleInstance::Listen(const std::string& appName)
{
    if (m_iListen >= 0 || m_folder.empty())
        return m_iListen >= 0;
    sockaddr_un address{};
    const std::string path = SocketPath(appName);
    if (!FillAddress(path, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Whoever holds the lock owns the name: a file left there is a killed instance's.
    struct stat info {
    };
    // Only a socket is removed; a file of another kind stays, and bind then fails.
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    // Set only after bind and listen succeeded, so the destructor unlinks only a socket bound
    // here.
    m_iListen = fd;
    m_socketPath = path;
    return true;
}

std::vector<int> FOsSingleInstance::GetWatchedDescriptors() const
{
    std::vector<int> descriptors;
    if (m_iListen < 0)
        return descriptors;
    descriptors.push_back(m_iListen);
    for (const auto& connection : m_connections)
        descriptors.push_back(connection->fd);
    return descriptors;
}

// The time until the nearest deadline; -1 means that no connection sets a limit.
int FOsSingleInstance::GetWaitMs() const
{
    if (m_connections.empty())
        return -1;
    auto first = m_connections.front()->deadline;
    for (const auto& connection : m_connections)
        first = std::min(first, connection->deadline);
    // Rounded up: 0.4 ms left gives 1. Rounded down it would give 0, and a loop waiting by it
    // would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

void FOsSingleInstance::priClose(size_t index)
{
    close(m_connections[index]->fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
}

// One turn of the running side: accept, read, then close. The sockets are non-blocking, so an idle
// client does not hold up the caller. The time budget is looked at only between reads, so a slow
// callback can overrun it.
void FOsSingleInstance::Poll()
{
    if (m_iListen < 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto budgetEnd = now + std::chrono::microseconds(kHandOverPollMicroseconds);
    for (int accepted = 0; accepted < kAcceptsPerPoll; ++accepted) {
        const int fd = accept4(m_iListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        ucred peer{};
        socklen_t size = sizeof(peer);
        // The user id comes from the kernel, not from the client. A client of another user is
        // closed without an answer.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != m_expectedUid) {
            ++m_iRefused;
            close(fd);
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            // Silent clients may hold every place for good: a start that already sent its
            // whole hand-over needs none, and is served at once.
            if (!priServeWhole(fd, budgetEnd)) {
                ++m_iRefused;
                SendAnswer(fd, kAnswerBusy);
            }
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->deadline = now + std::chrono::milliseconds(m_iConnectionMs);
        // The handler is looked up when the record arrives, so one set after the connection was
        // accepted is still called.
        connection->stream.receiver.onShow = [this] {
            if (onShow)
                onShow();
        };
        connection->stream.receiver.onOpenPath = [this](const FWideString& path) {
            if (onOpenPath)
                onOpenPath(path);
        };
        m_connections.push_back(std::move(connection));
    }
    // Round robin from where the last Poll stopped: a connection read late is read first next time.
    const size_t count = m_connections.size();
    // Finished connections are only marked here; erasing them during the round would shift the
    // indexes it runs on.
    std::vector<bool> done(count, false);
    size_t visited = 0;
    for (; visited < count; ++visited) {
        // The first connection is read even when accepting used up the budget, so each Poll with
        // connections gets something done.
        if (visited > 0 && std::chrono::steady_clock::now() >= budgetEnd)
            break;
        const size_t i = (m_next + visited) % count;
        Connection& c = *m_connections[i];
        size_t taken = 0;
        uint8_t buffer[4096];
        // Caps what one connection may take in a single Poll, so that the others get their turn.
        while (taken < kHandOverPollBytes) {
            const ssize_t n = recv(c.fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // EAGAIN only means that nothing more has arrived yet; any other error ends the
                // connection.
                done[i] = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            if (n == 0) {
                // A stream that ends without an open still wants to know it was taken.
                if (c.answered == 0)
                    SendAnswer(c.fd, kAnswerTaken);
                done[i] = true;
                break;
            }
            taken += static_cast<size_t>(n);
            c.total += static_cast<size_t>(n);
            // Checked before the bytes are fed, because feeding them may already call onShow or
            // onOpenPath.
            if (PeerGaveUp(c.fd)) {
                ++m_iRefused;
                done[i] = true;
                break;
            }
            if (c.total > kHandOverConnectionBytes || !c.stream.Feed(buffer, static_cast<size_t>(n))) {
                ++m_iRefused;
                SendAnswer(c.fd, kAnswerRefused);
                done[i] = true;
                break;
            }
            for (; c.answered < c.stream.receiver.GetOpenCount(); ++c.answered)
                SendAnswer(c.fd, kAnswerTaken);
            // The connection stays open, and what is unread waits in the socket for the next Poll.
            if (std::chrono::steady_clock::now() >= budgetEnd)
                break;
        }
    }
    // With five connections, a start at 4 and two visited (4 and 0), the next Poll starts at (4 +
    // 2) % 5 = 1. A full round leaves the start where it was.
    m_next = count == 0 ? 0 : (m_next + visited) % count;
    // A silent or endless client would otherwise keep its place for good.
    for (size_t i = count; i-- > 0;) {
        if (!done[i] && now >= m_connections[i]->deadline) {
            ++m_iRefused;
            done[i] = true;
        }
        // The loop runs from the last index down, so closing one shifts only entries already dealt
        // with, and `done` keeps matching m_connections.
        if (done[i]) {
            priClose(i);
            // With m_next at 3, closing entry 1 moves the connection due next to index 2.
            if (i < m_next && m_next > 0)
                --m_next;
        }
    }
    if (m_next >= m_connections.size())
        m_next = 0;
}

// True when the client is settled, whether taken, refused or gone; on false, Poll answers busy.
// Nothing is fed to the receiver before the end of the stream is seen, so a false return has
// called no handler, and the start can send everything again without a double open.
bool FOsSingleInstance::priServeWhole(int fd, std::chrono::steady_clock::time_point budgetEnd)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false; // not all there yet (or gone): it waits for a place
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kHandOverConnectionBytes || std::chrono::steady_clock::now() >= budgetEnd)
            return false;
    }
    if (PeerGaveUp(fd)) {
        ++m_iRefused;
        return true;
    }
    FOsHandOverStream stream;
    stream.receiver.onShow = [this] {
        if (onShow)
            onShow();
    };
    stream.receiver.onOpenPath = [this](const FWideString& path) {
        if (onOpenPath)
            onOpenPath(path);
    };
    if (!stream.Feed(bytes.data(), bytes.size())) {
        ++m_iRefused;
        SendAnswer(fd, kAnswerRefused);
        return true;
    }
    // Each open is answered, and a stream without one is answered once.
    for (int i = 0; i < std::max(1, stream.receiver.GetOpenCount()); ++i)
        SendAnswer(fd, kAnswerTaken);
    return true;
}

// True only when the running side answered that it took the records. A failed connect is tried
// again every 20 ms until the deadline, which also bridges the time between an instance taking its
// lock and listening. Each try uses a new socket and sends all records from the start.
bool FOsSingleInstance::HandOver(const std::string& appName, const std::vector<FOsHandOverRecord>& records,
                                 int timeoutMs)
{
    sockaddr_un address{};
    if (!FillAddress(SocketPath(appName), address))
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(records.size() * 4);
    for (const FOsHandOverRecord& r : records) {
        // Low byte first, as FOsHandOverStream puts the records together again.
        bytes.push_back(static_cast<uint8_t>(r.message & 0xFF));
        bytes.push_back(static_cast<uint8_t>(r.message >> 8));
        bytes.push_back(static_cast<uint8_t>(r.parameter & 0xFF));
        bytes.push_back(static_cast<uint8_t>(r.parameter >> 8));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            // Shutting only the sending side gives the running side its end of stream while the
            // answer can still come back; a full close would look like a start that gave up.
            const bool sent = WriteAll(fd, bytes.data(), bytes.size()) && shutdown(fd, SHUT_WR) == 0;
            // With no place free the running side may answer, and close, before all was sent:
            // its word still counts.
            int answer = priAwaitAnswer(fd, deadline);
            if (!sent && answer != kAnswerBusy)
                answer = kAnswerRefused;
            close(fd);
            // Every place was taken: places free up within a connection's time, so try again.
            if (answer != kAnswerBusy)
                return answer == kAnswerTaken;
        } else {
            close(fd);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits for one complete answer, which may arrive in pieces, and works out the time left anew for
// each wait, so that interrupted or partial reads do not extend the deadline.
int FOsSingleInstance::priAwaitAnswer(int fd, std::chrono::steady_clock::time_point deadline)
{
    // Only the running side's own word counts: a refusal, a closed connection or
    // silence until the deadline is a failed hand-over.
    uint8_t answer[4] = {};
    size_t got = 0;
    while (got < sizeof answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left already counts as
        // expired.
        if (left.count() <= 0)
            return kAnswerRefused;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return kAnswerRefused;
        const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kAnswerRefused;
        got += static_cast<size_t>(n);
    }
    if ((answer[0] | answer[1] << 8) != kHandOverAnswer || answer[3] != 0)
        return kAnswerRefused;
    // An answer value unknown here counts as refused, so HandOver does not take it for success.
    return answer[2] == kAnswerTaken || answer[2] == kAnswerBusy ? answer[2] : kAnswerRefused;
}
