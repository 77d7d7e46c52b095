#include "FSCCamera.h"

#include "CamFileApi.h"
#include "CamSupport.h"
#include "FByteOrder.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FNarrowString.h"
#include "FStorageStop.h"
#include "StorageClassRegistry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

namespace
{

std::string Narrow(const FWideString& text)
{
    return Utf8FromWide(text);
}

// The camera file API's answer to "is this a folder": any path of an available camera.
bool CamFileIsFolder(const std::string& camera, bool& isFolder)
{
    if (camera.empty())
        return false;
    isFolder = CamIsAvailable(camera.c_str());
    return isFolder;
}

// Camera name and camera path of a URL path: the first part, and the others behind a leading "/".
void SplitCameraPath(const FWideString& path, std::string& camera, FWideString& cameraPath)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    camera.clear();
    cameraPath.Clear();
    if (parts.empty())
        return;
    FWideString name;
    UnescapeURLChars(parts[0], name);
    camera = Narrow(name);
    for (size_t i = 1; i < parts.size(); ++i) {
        FWideString part;
        UnescapeURLChars(parts[i], part);
        cameraPath += u"/";
        cameraPath += part;
    }
}

// A name the camera listed that is safe to hand on as one entry of this folder.
bool SafeEntryName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// The camera's listing of a folder, read on until a short piece so that no entry is lost to a
// buffer's size. Each read makes the camera list the folder again up to its offset, so one
// read answers most folders; only a listing that fills it is sized by the camera and read on,
// in pieces that double. An empty answer is told from a camera that did not answer by the
// size the camera gives the listing. False when the camera did not answer, or the listing is
// too large.
bool ReadCameraListing(const std::string& camera, const std::string& folder, std::string& text)
{
    const std::string pattern = folder + (!folder.empty() && folder.back() == '/' ? "*" : "/*");
    text.clear();
    size_t piece = kCameraListingPiece - 1;
    for (bool sized = false;;) {
        const size_t offset = text.size();
        text.resize(offset + piece);
        const uint32_t got = CamFileRead(camera.c_str(), pattern.c_str(), static_cast<uint32_t>(offset),
                                         text.data() + offset, static_cast<uint32_t>(piece));
        text.resize(offset + std::min<size_t>(got, piece));
        if (text.size() > kCameraListingCap) {
            DebugTrace("FSCCameraFolder::List: the listing of %s is too large.\n", folder.c_str());
            text.clear();
            return false;
        }
        if (got == 0 && offset == 0) {
            uint32_t reported = 0;
            return CamFileStat(camera.c_str(), pattern.c_str(), &reported, nullptr, nullptr) && reported == 0;
        }
        if (got == 0) {
            // The listing ended where the last piece did, or the camera stopped answering: what
            // was not read is not taken for absent.
            uint32_t reported = 0;
            return CamFileStat(camera.c_str(), pattern.c_str(), &reported, nullptr, nullptr) &&
                   reported <= offset;
        }
        if (got < piece)
            return true;
        uint32_t reported = 0;
        if (!sized && CamFileStat(camera.c_str(), pattern.c_str(), &reported, nullptr, nullptr) &&
            reported > text.size())
            piece = std::clamp<size_t>(size_t{reported} - text.size() + 1, piece, kCameraListingCap + 1);
        else
            piece = std::min(piece * 2, kCameraListingCap + 1);
        sized = true;
    }
}

// A listed size: decimal digits only, within what a camera file can hold.
bool ParseListedSize(const std::string& field, uint64_t& size)
{
    if (field.empty() || field.size() > 10)
        return false;
    size = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    return size <= UINT32_MAX;
}

class CameraLock
{
public:
    explicit CameraLock(FSCCamera* owner) : m_pOwner(owner), m_bLocked(owner && owner->Lock()) {}
    ~CameraLock()
    {
        if (m_bLocked)
            m_pOwner->Unlock();
    }
    CameraLock(const CameraLock&) = delete;
    CameraLock& operator=(const CameraLock&) = delete;
    bool IsLocked() const { return m_bLocked; }

private:
    FSCCamera* m_pOwner;
    bool m_bLocked;
};

// Runs `call` under the camera lock, and again while the camera has answered within
// kCameraStallSeconds: a camera busy for a moment, or a turn not had in time, is not yet
// a camera that stopped answering.
bool UnderCameraLock(FSCCamera* owner, const std::function<bool()>& call)
{
    const double giveUp = CamClockSeconds() + kCameraStallSeconds;
    for (int attempt = 0; attempt < kCameraReadAttempts && (attempt == 0 || CamClockSeconds() < giveUp);
         ++attempt) {
        CameraLock lock(owner);
        if (lock.IsLocked() && call())
            return true;
    }
    return false;
}

} // namespace

// What the class knows of one camera's card.
struct FSCCamera::Card {
    // Moves on with every change of the card's state, and with every listing asked for as
    // such (a refresh): listings read before it are stale.
    uint64_t generation = 0;
    // Moves on with our own changes, which the kept listings follow as they are made.
    uint64_t edits = 0;
    bool stateKnown = false;
    // The camera has no state to watch: its last read failed.
    bool stateMissing = false;
    std::array<uint8_t, kCardStateBytes> state{};
    std::chrono::steady_clock::time_point stateSeen;
    struct Kept {
        std::map<std::string, CameraListingEntry> entries;
        std::chrono::steady_clock::time_point read;
        // How long it is trusted while no card state is watched.
        std::chrono::steady_clock::duration keep;
    };
    std::map<std::string, Kept> listings;
};

FSCCamera::FSCCamera(const FWideString& name, const char* mutexName, const std::string& standInFolder)
    : m_name(name)
{
    try {
        m_pMutex = std::make_unique<FMutex>(mutexName);
    } catch (const FExceptionSyncObject&) {
        // Without the system-wide lock, threads of this process are still kept apart.
        DebugTrace("FSCCamera::FSCCamera: no system-wide camera mutex; using a private one.\n");
        m_pMutex = std::make_unique<FMutex>();
    }
    if (!CamFirstConnected().IsEmpty())
        return;
    std::string folder = standInFolder;
    if (folder.empty()) {
        std::error_code error;
        folder = (std::filesystem::current_path(error) / "MyCamera").string();
        if (error)
            return;
    }
    FWideString url;
    if (!NativePathToURL(WideFromUtf8(folder), url))
        return;
    FWideString fileName;
    FIFolder* standIn = OpenFolderURL(url, fileName, false);
    if (!standIn)
        return;
    const bool isFolder = fileName.IsEmpty();
    standIn->Release();
    if (!isFolder)
        return;
    m_bRedirect = true;
    m_redirectURL = url;
}

FSCCamera::~FSCCamera() = default;

// A thread asking again the moment it lets go would otherwise keep the camera from one that
// waits: on a busy machine that waiter's time runs out and its call fails, so a download
// under load lost images where it should only have been slow.
bool FSCCamera::Lock()
{
    if (!m_pMutex)
        return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_iLockTimeoutMs);
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock guard(m_turnLock);
        // Not re-entrant: the holder asking again would wait for itself.
        if (m_bTurnTaken && m_turnHolder == self)
            return false;
        const uint64_t turn = m_nNextTurn++;
        m_turns.push_back(turn);
        if (!m_turnChanged.wait_until(guard, deadline,
                                      [&] { return !m_bTurnTaken && m_turns.front() == turn; })) {
            m_turns.erase(std::find(m_turns.begin(), m_turns.end(), turn));
            m_turnChanged.notify_all();
            return false;
        }
        m_turns.pop_front();
        m_bTurnTaken = true;
        m_turnHolder = self;
    }
    // Other processes are kept out by the system-wide mutex, within the time that is left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (m_pMutex->Lock(static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX))))
        return true;
    priEndTurn();
    return false;
}

void FSCCamera::Unlock()
{
    if (m_pMutex)
        m_pMutex->Unlock();
    priEndTurn();
}

size_t FSCCamera::WaitingForTurn()
{
    std::lock_guard guard(m_turnLock);
    return m_turns.size();
}

void FSCCamera::priEndTurn()
{
    std::lock_guard guard(m_turnLock);
    if (!m_bTurnTaken || m_turnHolder != std::this_thread::get_id())
        return;
    m_bTurnTaken = false;
    m_turnHolder = std::thread::id();
    m_turnChanged.notify_all();
}

namespace
{

// A file's path of this class as its folder's path and its own name, unescaped; false when it
// names no file.
bool SplitFilePath(const FWideString& path, FWideString& folderPath, FWideString& name)
{
    std::vector<FWideString> parts;
    SplitString(path, parts, u"/");
    if (parts.empty())
        return false;
    FWideString escapedName = parts.back();
    parts.pop_back();
    UnescapeURLChars(escapedName, name);
    JoinStrings(parts, folderPath, u"/");
    return !name.IsEmpty();
}

} // namespace

FIFile* FSCCamera::OpenFile(const FWideString& path, int mode)
{
    FWideString folderPath;
    FWideString name;
    if (!SplitFilePath(path, folderPath, name))
        return nullptr;
    FWideString unused;
    FIFolder* folder = m_bRedirect ? OpenFolderURL(priStandInURL(folderPath), unused, false)
                                   : OpenFolder(folderPath, unused, false);
    if (!folder)
        return nullptr;
    FIFile* file = nullptr;
    try {
        file = folder->OpenFile(name, mode);
    } catch (...) {
        folder->Release();
        throw;
    }
    folder->Release();
    return file;
}

FIFolder* FSCCamera::OpenFolder(const FWideString& path, FWideString& fileName, bool)
{
    fileName.Clear();
    if (path.IsEmpty())
        return new FSCVolEnumCameraFolder(this, m_bRedirect ? m_redirectURL : FWideString("camera"));
    if (m_bRedirect) {
        FWideString unused;
        return OpenFolderURL(priStandInURL(path), unused, false);
    }
    std::string camera;
    FWideString cameraPath;
    SplitCameraPath(path, camera, cameraPath);
    bool isFolder = false;
    if (!CamFileIsFolder(camera, isFolder)) {
        // A camera that went away may come back with another card.
        if (!camera.empty())
            ForgetCamera(camera);
        return nullptr;
    }
    return new FSCCameraFolder(this, camera, cameraPath);
}

bool FSCCamera::GetSpecialPath(int, FWideString&)
{
    return false;
}

bool FSCCamera::ToNativePath(const FWideString& path, FWideString& native)
{
    if (path.IsEmpty())
        return false;
    native.Clear();
    for (const FWideString& part : NonEmptyPathParts(path)) {
        FWideString unescaped;
        UnescapeURLChars(part, unescaped);
        native += u"/";
        native += unescaped;
    }
    return true;
}

bool FSCCamera::FromNativePath(const FWideString& native, FWideString& path)
{
    FWideString full = native;
    if (native.GetLength() < 2 || native.GetBuffer()[1] != u':') {
        std::error_code error;
        full = WideFromUtf8(std::filesystem::current_path(error).string());
        full += u"/";
        full += native;
    }
    std::vector<FWideString> parts = NonEmptyPathParts(full);
    if (!parts.empty()) {
        FWideString first = parts[0];
        FWideString left;
        FWideString right;
        if (first.Split(u":", left, right)) {
            parts[0] = left;
            if (!right.IsEmpty())
                parts.insert(parts.begin() + 1, right);
        }
    }
    for (FWideString& part : parts) {
        FWideString escaped;
        EscapeURLChars(part, escaped);
        part = escaped;
    }
    JoinStrings(parts, path, u"/");
    return true;
}

const char16_t* FSCCamera::GetDescription()
{
    return u"cameras attached to the system";
}

void FSCCamera::Launch(const FWideString&, const char16_t*)
{
    throw FExceptionFileNotFound("FSCCamera::Launch: Not implemented.");
}

bool FSCCamera::Exists(const FWideString& path, bool& isFolder)
{
    isFolder = false;
    if (m_bRedirect)
        return ExistsURL(priStandInURL(path), isFolder);
    std::string camera;
    FWideString cameraPath;
    SplitCameraPath(path, camera, cameraPath);
    if (camera.empty())
        return false;
    if (cameraPath.IsEmpty())
        return CamFileIsFolder(camera, isFolder);
    const std::string native = Narrow(cameraPath);
    const size_t slash = native.rfind('/');
    // The folder's listing, kept while the card has not changed, answers for every entry of
    // it: a card being read is asked about each image, and listing it for each would make
    // reading the card cost the square of its size.
    bool found = false;
    if (LookUpEntry(camera, native.substr(0, slash), native.substr(slash + 1), found, isFolder))
        return found;
    // No listing could be had: the camera is asked about the entry itself.
    bool readable = false;
    return CamFileIsReadable(camera.c_str(), native.c_str(), readable) && readable;
}

// The browser builds a file's URL from its folder's parts, which folds the "//" of the disk
// URL inside a stand-in's camera URL into one "/": the stand-in folder's own parts lead the
// path either way.
FWideString FSCCamera::priStandInURL(const FWideString& path) const
{
    const std::vector<FWideString> root = NonEmptyPathParts(m_redirectURL);
    const std::vector<FWideString> parts = NonEmptyPathParts(path);
    if (path.GetLength() >= m_redirectURL.GetLength() &&
        FWideString(path.GetBuffer(), path.GetBuffer() + m_redirectURL.GetLength()) == m_redirectURL)
        return path;
    if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin()))
        return path;
    FWideString url = m_redirectURL;
    for (size_t i = root.size(); i < parts.size(); ++i) {
        url += u"/";
        url += parts[i];
    }
    return url;
}

bool FSCCamera::GetIdentity(const FWideString& path, FFileIdentity& identity)
{
    if (m_bRedirect)
        return GetFileIdentityURL(priStandInURL(path), identity);
    std::string camera;
    FWideString cameraPath;
    SplitCameraPath(path, camera, cameraPath);
    return !cameraPath.IsEmpty() && CamFileIdentity(camera.c_str(), Narrow(cameraPath).c_str(), identity);
}

FSCCamera::Card& FSCCamera::priCardLocked(const std::string& camera)
{
    std::unique_ptr<Card>& card = m_cards[camera];
    if (!card)
        card = std::make_unique<Card>();
    return *card;
}

bool FSCCamera::priWatchCard(const std::string& camera)
{
    uint8_t state[kCardStateBytes] = {};
    uint32_t got = 0;
    {
        CameraLock lock(this);
        // A camera busy with another thread's transfer still has its state: nothing is learnt.
        if (!lock.IsLocked())
            return false;
        got = CamFileRead(camera.c_str(), kCardStatePath, 0, state, sizeof state);
    }
    if (got >= sizeof state) {
        NoteCardState(camera, state);
        return true;
    }
    std::lock_guard guard(m_cardLock);
    priCardLocked(camera).stateMissing = true;
    return false;
}

bool FSCCamera::priLookUpKept(const std::string& camera, const std::string& folder, const std::string& name,
                              bool& kept, CameraListingEntry& entry)
{
    kept = false;
    bool watched = false;
    for (;;) {
        {
            std::lock_guard guard(m_cardLock);
            Card& card = priCardLocked(camera);
            auto listing = card.listings.find(folder);
            if (listing == card.listings.end())
                return false;
            const auto now = std::chrono::steady_clock::now();
            const bool vouched =
                card.stateKnown && !card.stateMissing && now - card.stateSeen < kCardWatchAge;
            // A camera without a card state to watch has its listings trusted for a while only.
            const bool recent =
                (card.stateMissing || watched) && now - listing->second.read < listing->second.keep;
            if (vouched || recent) {
                kept = true;
                auto it = listing->second.entries.find(name);
                if (it == listing->second.entries.end())
                    return false;
                entry = it->second;
                return true;
            }
            if (watched)
                return false;
        }
        // Not seen lately: the card's state is read here, and a change drops the listing.
        priWatchCard(camera);
        watched = true;
    }
}

bool FSCCamera::ReadListing(const std::string& camera, const std::string& folder,
                            std::map<std::string, CameraListingEntry>& entries, bool anew)
{
    uint64_t generation = 0;
    uint64_t edits = 0;
    {
        std::lock_guard guard(m_cardLock);
        Card& card = priCardLocked(camera);
        if (anew) {
            ++card.generation;
            card.listings.clear();
        }
        generation = card.generation;
        edits = card.edits;
    }
    const auto asked = std::chrono::steady_clock::now();
    std::string text;
    if (!ReadCameraListing(camera, folder, text))
        return false;
    entries.clear();
    for (CameraListingEntry& entry : ParseCameraListingEntries(text, folder)) {
        std::string name = entry.name;
        entries.emplace(std::move(name), std::move(entry));
    }
    const auto listed = std::chrono::steady_clock::now();
    std::lock_guard guard(m_cardLock);
    Card& card = priCardLocked(camera);
    // A change during the read may or may not be in it: it is kept only when none came.
    if (card.generation != generation || card.edits != edits)
        return true;
    if (card.listings.size() >= kListingsKept && card.listings.count(folder) == 0)
        card.listings.clear();
    // A listing that took long to read (a large card, a slow or busy link) lasts a few times
    // its own length where no card state vouches for it.
    card.listings[folder] =
        Card::Kept{entries, listed,
                   std::max<std::chrono::steady_clock::duration>(kUnwatchedListingAge, 4 * (listed - asked))};
    return true;
}

bool FSCCamera::ListFilesAnew(const FWideString& path, std::vector<FWideString>& files)
{
    files.clear();
    if (m_bRedirect) {
        // The stand-in folder is a disk's, whose listing throws when it cannot be read.
        FIFolder* folder = nullptr;
        bool listed = false;
        try {
            FWideString unused;
            folder = OpenFolderURL(priStandInURL(path), unused, false);
            if (folder) {
                folder->ListFiles(files);
                listed = true;
            }
        } catch (const FException&) {
            files.clear();
        }
        if (folder)
            folder->Release();
        return listed;
    }
    std::string camera;
    FWideString cameraPath;
    SplitCameraPath(path, camera, cameraPath);
    return !camera.empty() && ListEntriesAnew(camera, Narrow(cameraPath), false, files);
}

ECameraImage FSCCamera::LookForFileAnew(const FWideString& folderPath, const FWideString& name)
{
    std::vector<FWideString> files;
    // A card the file was the last of lists nothing, which only a camera that answered says.
    if (name.IsEmpty() || !ListFilesAnew(folderPath, files))
        return ECameraImage::kUnanswered;
    return std::find(files.begin(), files.end(), name) == files.end() ? ECameraImage::kGone
                                                                      : ECameraImage::kOnCard;
}

bool FSCCamera::ListEntriesAnew(const std::string& camera, const std::string& folder, bool folders,
                                std::vector<FWideString>& names)
{
    std::map<std::string, CameraListingEntry> entries;
    if (!ReadListing(camera, folder, entries, true))
        return false;
    for (const auto& [name, entry] : entries) {
        if (entry.folder == folders)
            names.push_back(WideFromUtf8(folders ? "/" + name : name));
    }
    return true;
}

bool FSCCamera::LookUpEntry(const std::string& camera, const std::string& folder, const std::string& name,
                            bool& found, bool& isFolder)
{
    found = isFolder = false;
    bool kept = false;
    CameraListingEntry entry;
    if (priLookUpKept(camera, folder, name, kept, entry)) {
        found = true;
        isFolder = entry.folder;
        return true;
    }
    if (kept)
        return true;
    std::map<std::string, CameraListingEntry> entries;
    if (!ReadListing(camera, folder, entries))
        return false;
    auto it = entries.find(name);
    found = it != entries.end();
    isFolder = found && it->second.folder;
    return true;
}

bool FSCCamera::ListedSize(const std::string& camera, const std::string& folder, const std::string& name,
                           bool fresh, uint64_t& size)
{
    if (!fresh) {
        bool kept = false;
        CameraListingEntry entry;
        if (priLookUpKept(camera, folder, name, kept, entry) && !entry.folder && entry.sized) {
            size = entry.size;
            return true;
        }
    }
    // Downloads ask about one image after another of one folder: its listing is read once, and
    // again only for an image it does not name or when asked for a fresh one.
    std::map<std::string, CameraListingEntry> entries;
    if (!ReadListing(camera, folder, entries))
        return false;
    auto it = entries.find(name);
    if (it == entries.end() || it->second.folder || !it->second.sized)
        return false;
    size = it->second.size;
    return true;
}

void FSCCamera::NoteCardState(const std::string& camera, const uint8_t* state)
{
    std::lock_guard guard(m_cardLock);
    Card& card = priCardLocked(camera);
    const auto now = std::chrono::steady_clock::now();
    // Listings read before the state was first seen have nothing to vouch for them. A change
    // is not taken for ours even right after our own writes and deletes: the camera may have
    // taken or deleted a picture meanwhile, which the state alone cannot tell apart, so the
    // next question lists the folder again (once per change seen, not once per image).
    if (!card.stateKnown || !std::equal(card.state.begin(), card.state.end(), state)) {
        ++card.generation;
        card.listings.clear();
    }
    std::copy(state, state + kCardStateBytes, card.state.begin());
    card.stateKnown = true;
    card.stateMissing = false;
    card.stateSeen = now;
}

void FSCCamera::NoteOwnChange(const std::string& camera, const std::string& path, Change change)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::lock_guard guard(m_cardLock);
    Card& card = priCardLocked(camera);
    ++card.edits;
    auto listing = card.listings.find(folder);
    if (listing == card.listings.end())
        return;
    switch (change) {
    case Change::kAsked:
        break;
    case Change::kDeleted:
        listing->second.entries.erase(name);
        break;
    case Change::kWritten: {
        // Its size is learnt again when asked for.
        CameraListingEntry& entry = listing->second.entries[name];
        entry.name = name;
        entry.folder = false;
        entry.sized = false;
        break;
    }
    case Change::kFailed:
        // What the camera did of it is not known.
        card.listings.erase(listing);
        break;
    }
}

void FSCCamera::ForgetCamera(const std::string& camera)
{
    std::lock_guard guard(m_cardLock);
    Card& card = priCardLocked(camera);
    ++card.generation;
    card.listings.clear();
    card.stateKnown = false;
}

void FSCCamera::MoveToTrash(const FWideString& path)
{
    FWideString url = m_name;
    url += u"://";
    url += path;
    FWideString name;
    FIFolder* folder = OpenFolderURL(url, name, false);
    if (!folder)
        throw FExceptionFileNotFound("FSCCamera::MoveToTrash: no such camera folder.");
    bool deleted = false;
    try {
        deleted = folder->DeleteFile(name);
    } catch (...) {
        folder->Release();
        throw;
    }
    folder->Release();
    if (deleted)
        return;
    // Taken off the card by other means: the camera refuses to delete what it no longer has.
    FWideString folderPath;
    FWideString fileName;
    if (SplitFilePath(path, folderPath, fileName) &&
        LookForFileAnew(folderPath, fileName) == ECameraImage::kGone)
        throw FExceptionFileGone("FSCCamera::MoveToTrash: the file is no longer on the camera.");
    throw FExceptionFileIO("FSCCamera::MoveToTrash: the camera did not delete the file.");
}

FSCVolEnumCameraFolder::FSCVolEnumCameraFolder(FSCCamera* owner, const FWideString& name)
    : m_pOwner(owner), m_name(name)
{
}

void FSCVolEnumCameraFolder::ListFolders(std::vector<FWideString>& names)
{
    uint32_t length = 0;
    if (CamListCameras(nullptr, length) <= 0) {
        if (!(m_name == "camera"))
            names.push_back(m_name);
        return;
    }
    // One camera only is offered, however many answer.
    FWideString first = CamFirstConnected();
    if (!first.IsEmpty())
        names.push_back(first);
}

FIFolder* FSCVolEnumCameraFolder::OpenSubFolder(const FWideString& name, bool)
{
    std::vector<FWideString> names;
    ListFolders(names);
    if (std::find(names.begin(), names.end(), name) == names.end())
        return nullptr;
    if (m_pOwner->IsRedirected()) {
        FWideString unused;
        return OpenFolderURL(m_pOwner->GetRedirectURL(), unused, false);
    }
    return new FSCCameraFolder(m_pOwner, Narrow(name), FWideString());
}

bool FSCVolEnumCameraFolder::GetAttributes(int& flags)
{
    flags = (flags | kFileAttrReadOnly) & ~kFileAttrHidden;
    return true;
}

FSCCameraFolder::FSCCameraFolder(FSCCamera* owner, const std::string& camera, const FWideString& path)
    : m_pOwner(owner), m_camera(camera), m_path(path)
{
}

std::string FSCCameraFolder::priChildPath(const FWideString& name) const
{
    std::string child = Narrow(name);
    std::string path = Narrow(m_path);
    // Names from ListFolders begin with "/".
    if (child.empty() || child[0] != '/')
        path += "/";
    return path + child;
}

FIFolder* FSCCameraFolder::OpenSubFolder(const FWideString& name, bool)
{
    bool isFolder = false;
    if (!CamFileIsFolder(m_camera, isFolder))
        return nullptr;
    return new FSCCameraFolder(m_pOwner, m_camera, WideFromUtf8(priChildPath(name)));
}

FIFile* FSCCameraFolder::OpenFile(const FWideString& name, int mode)
{
    if (name.IsEmpty())
        return nullptr;
    bool isFolder = false;
    if (!CamFileIsFolder(m_camera, isFolder) && !(mode & kFileWrite))
        return nullptr;
    const std::string path = Narrow(m_path) + "/" + Narrow(name);
    // A file to read must answer now: one that a silent camera cannot describe would read
    // as empty, and a copy of it would replace a good file with nothing. A camera that says
    // it has no such file to read is not asked again, nor read: the status poll looks for
    // files that not every camera has, a few times a second.
    bool readable = false;
    if (!(mode & kFileWrite) && (!UnderCameraLock(m_pOwner, [&] {
            return CamFileIsReadable(m_camera.c_str(), path.c_str(), readable);
        }) || !readable))
        return nullptr;
    return new FSCCameraFile(m_pOwner, m_camera, path, mode);
}

void FSCCameraFolder::priList(std::vector<FWideString>& names, bool folders)
{
    // Read now, and kept for the questions about its entries that follow. A listing asked for
    // (a refresh, the card's change shown) trusts nothing kept before it.
    m_pOwner->ListEntriesAnew(m_camera, Narrow(m_path), folders, names);
}

std::vector<CameraListingEntry> ParseCameraListingEntries(const std::string& text, const std::string& folder)
{
    const std::string prefix = folder + (!folder.empty() && folder.back() == '/' ? "" : "/");
    std::vector<CameraListingEntry> entries;
    size_t start = 0;
    // A last line without its "\n" was cut and is left out.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string entry = line.substr(0, tab);
        // Entries outside this folder, or with names that could reach elsewhere, are refused.
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        CameraListingEntry parsed;
        parsed.name = entry.substr(prefix.size());
        if (!SafeEntryName(parsed.name))
            continue;
        parsed.folder = line.find('D', tab) != std::string::npos;
        const size_t sizeEnd = line.find('\t', tab + 1);
        parsed.sized = ParseListedSize(
            line.substr(tab + 1, sizeEnd == std::string::npos ? std::string::npos : sizeEnd - tab - 1),
            parsed.size);
        entries.push_back(std::move(parsed));
    }
    return entries;
}

void ParseCameraListing(const std::string& text, const std::string& folder, bool folders,
                        std::vector<FWideString>& names)
{
    for (const CameraListingEntry& entry : ParseCameraListingEntries(text, folder)) {
        if (entry.folder == folders)
            names.push_back(WideFromUtf8(folders ? "/" + entry.name : entry.name));
    }
}

void FSCCameraFolder::ListFiles(std::vector<FWideString>& names)
{
    priList(names, false);
}

void FSCCameraFolder::ListFolders(std::vector<FWideString>& names)
{
    priList(names, true);
}

bool FSCCameraFolder::DeleteFile(const FWideString& name)
{
    const std::string path = name.IsEmpty() ? Narrow(m_path) : Narrow(m_path) + "/" + Narrow(name);
    // Noted before it is asked: the card's state may tell of it before the delete returns.
    m_pOwner->NoteOwnChange(m_camera, path, FSCCamera::Change::kAsked);
    bool deleted = CamFileDelete(m_camera.c_str(), path.c_str());
    // Work that no longer wants the delete (a cancelled download) stops the tries.
    for (int retry = 0; !deleted && retry < kCameraDeleteRetries && !IsStorageStopAsked(); ++retry) {
        DebugTrace(">***** CAM DEL FAILED...RETRYING IN 0.1s *****<\n");
        CamSleep(kCameraDeleteRetrySleepMs);
        deleted = CamFileDelete(m_camera.c_str(), path.c_str());
    }
    if (!deleted)
        DebugTrace(">******** !!! CAM DEL FAILED !!! ********<\n");
    m_pOwner->NoteOwnChange(m_camera, path,
                            deleted ? FSCCamera::Change::kDeleted : FSCCamera::Change::kFailed);
    return deleted;
}

FWideString FSCCameraFolder::GetURL()
{
    FWideString url = u"camera://";
    url += WideFromUtf8(m_camera);
    url += m_path;
    return url;
}

int64_t FSCCameraFolder::GetFreeSpace()
{
    uint8_t words[8];
    uint32_t got = 0;
    {
        CameraLock lock(m_pOwner);
        if (!lock.IsLocked())
            return -1;
        got = CamFileRead(m_camera.c_str(), kCardStatePath, 0, words, sizeof words);
    }
    if (got < sizeof words)
        return -1;
    m_pOwner->NoteCardState(m_camera, words);
    return static_cast<int64_t>(LoadLE32(words + 4)) * 1024;
}

bool FSCCameraFolder::IsReadOnly()
{
    uint32_t attributes = 0;
    return CamFileStat(m_camera.c_str(), Narrow(m_path).c_str(), nullptr, nullptr, &attributes) &&
           (attributes & 1);
}

bool FSCCameraFolder::GetAttributes(int& flags)
{
    flags &= ~kFileAttrHidden;
    uint32_t attributes = 0;
    if (!CamFileStat(m_camera.c_str(), Narrow(m_path).c_str(), nullptr, nullptr, &attributes))
        return false;
    flags = (attributes & 1) ? (flags | kFileAttrReadOnly) : (flags & ~kFileAttrReadOnly);
    return true;
}

FSCCameraFile::FSCCameraFile(FSCCamera* owner, const std::string& camera, const std::string& path, int mode)
    : m_pOwner(owner), m_camera(camera), m_path(path), m_iMode(mode)
{
}

void FSCCameraFile::Seek(uint64_t position)
{
    // Kept even beyond the end: reads there deliver nothing rather than the file's start.
    m_iPosition = position;
}

int FSCCameraFile::ReadSome(void* buffer, int n)
{
    if (!buffer || n <= 0)
        return 0;
    if (!m_pBuffer) {
        m_pBuffer = std::make_unique<uint8_t[]>(kCameraReadAheadBytes);
        m_iBufferLength = 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int delivered = 0;
    const auto inBuffer = [&] {
        return m_iBufferStart >= 0 && static_cast<int64_t>(m_iPosition) >= m_iBufferStart &&
               static_cast<int64_t>(m_iPosition) < m_iBufferStart + m_iBufferLength;
    };
    if (inBuffer()) {
        const int from = static_cast<int>(m_iPosition - m_iBufferStart);
        const int count = std::min(n, m_iBufferLength - from);
        std::memcpy(out, m_pBuffer.get() + from, count);
        m_iPosition += count;
        delivered += count;
        n -= count;
        if (n == 0)
            return delivered;
    }
    if (m_iPosition > UINT32_MAX)
        return delivered;
    CameraLock lock(m_pOwner);
    if (!lock.IsLocked())
        return delivered;
    const uint32_t position = static_cast<uint32_t>(m_iPosition);
    if (n > kCameraReadAheadBytes) {
        const uint32_t got = CamFileRead(m_camera.c_str(), m_path.c_str(), position, out + delivered, n);
        m_iPosition += got;
        return delivered + static_cast<int>(got);
    }
    const uint32_t got =
        CamFileRead(m_camera.c_str(), m_path.c_str(), position, m_pBuffer.get(), kCameraReadAheadBytes);
    m_iBufferStart = position;
    m_iBufferLength = static_cast<int>(got);
    // The camera status object's poll reads the card's state through here.
    if (position == 0 && got >= kCardStateBytes && m_path == kCardStatePath)
        m_pOwner->NoteCardState(m_camera, m_pBuffer.get());
    const int count = std::min(n, m_iBufferLength);
    std::memcpy(out + delivered, m_pBuffer.get(), count);
    m_iPosition += count;
    return delivered + count;
}

int FSCCameraFile::Read(void* buffer, int n)
{
    int calls = 0;
    int count = 0;
    const double giveUp = CamClockSeconds() + kCameraStallSeconds;
    while (calls < kCameraReadAttempts && (calls == 0 || CamClockSeconds() < giveUp)) {
        ++calls;
        count = ReadSome(buffer, n);
        if (count > 0)
            break;
    }
    if (count == n) {
        if (calls > 1)
            DebugTrace("FSCCameraFile::Read %d retries before success reading %d bytes.\n", calls - 1, count);
        return count;
    }
    DebugTrace("FSCCameraFile::Read failed after %d retries, reading only %d bytes of %d.\n",
               count > 0 ? calls - 1 : calls, count, n);
    throw FExceptionEOF();
}

void FSCCameraFile::Write(const void* data, int n)
{
    if (n <= 0)
        return;
    if (m_iPosition > UINT32_MAX)
        throw FExceptionFileWrite("FSCCameraFile::Write: position beyond what a camera file can hold.");
    bool written = false;
    m_pOwner->NoteOwnChange(m_camera, m_path, FSCCamera::Change::kAsked);
    {
        CameraLock lock(m_pOwner);
        if (lock.IsLocked())
            written =
                CamFileWrite(m_camera.c_str(), m_path.c_str(), static_cast<uint32_t>(m_iPosition), data, n);
    }
    // What was read ahead may now be stale.
    m_iBufferStart = -1;
    m_iBufferLength = 0;
    m_pOwner->NoteOwnChange(m_camera, m_path,
                            written ? FSCCamera::Change::kWritten : FSCCamera::Change::kFailed);
    if (!written)
        throw FExceptionFileWrite("FSCCameraFile::Write: the camera did not take the data.");
    m_iPosition += n;
}

uint64_t FSCCameraFile::GetSize()
{
    uint64_t size = 0;
    if (!QueryCopySize(size))
        throw FExceptionFileRead(
            FNarrowString("'%s': the camera did not tell the size", m_path.c_str()).GetCString());
    return size;
}

bool FSCCameraFile::GetListedSize(uint64_t& size, bool fresh)
{
    const size_t slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash);
    return m_pOwner->ListedSize(m_camera, folder, m_path.substr(slash + 1), fresh, size);
}

// What the camera cannot tell is an error: flags left as they were would show a locked image
// as unlocked, and a "delete all" would take it.
void FSCCameraFile::GetInfo(FFileInfo& info)
{
    uint32_t time = 0;
    uint32_t attributes = 0;
    if (!UnderCameraLock(m_pOwner, [&] {
            return CamFileStat(m_camera.c_str(), m_path.c_str(), nullptr, &time, &attributes);
        }))
        throw FExceptionFileRead(
            FNarrowString("'%s': the camera did not tell the attributes", m_path.c_str()).GetCString());
    info.m_iFlags = (info.m_iFlags & ~(kFileAttrReadOnly | kFileAttrHidden)) |
                    ((attributes & 1) ? kFileAttrReadOnly : 0) | ((attributes & 2) ? 0 : kFileAttrHidden);
    info.m_iModified = info.m_iCreated = info.m_iAccessed = time;
}

// A lock the camera did not take is an error, not a lock shown that the card does not keep.
void FSCCameraFile::SetAttributes(const FFileInfo& info)
{
    const bool set = UnderCameraLock(m_pOwner, [&] {
        uint32_t attributes = 0;
        if (!CamFileStat(m_camera.c_str(), m_path.c_str(), nullptr, nullptr, &attributes))
            return false;
        attributes = (attributes & ~3u) | ((info.m_iFlags & kFileAttrReadOnly) ? 1u : 0u) |
                     ((info.m_iFlags & kFileAttrHidden) ? 0u : 2u);
        return CamFileSetAttributes(m_camera.c_str(), m_path.c_str(), attributes);
    });
    if (!set)
        throw FExceptionFileWrite(
            FNarrowString("'%s': the camera did not take the attributes", m_path.c_str()).GetCString());
}

bool FSCCameraFile::QueryCopySize(uint64_t& size)
{
    // A busy or unreachable camera must fail the copy, not make it an empty one.
    uint32_t bytes = 0;
    if (!UnderCameraLock(m_pOwner, [&] {
            return CamFileStat(m_camera.c_str(), m_path.c_str(), &bytes, nullptr, nullptr);
        }))
        return false;
    size = bytes;
    return true;
}

int FSCCameraFile::CopyChunk(int n)
{
    if (!m_pDestFile)
        throw FException("Destination file not opened!");
    n = std::clamp(n, 0, m_iChunkSize);
    int got = 0;
    const double giveUp = CamClockSeconds() + kCameraStallSeconds;
    for (int attempt = 0; attempt < kCameraReadAttempts && got == 0 && n > 0 && m_iPosition < m_iCopySize &&
                          (attempt == 0 || CamClockSeconds() < giveUp);
         ++attempt)
        got = ReadSome(m_pChunkBuffer.get(), n);
    if (got == 0 && n > 0 && m_iPosition < m_iCopySize) {
        AbandonCopy();
        DebugTrace("FSCCameraFile::CopyChunk: %s stopped at %llu of %llu bytes.\n", m_path.c_str(),
                   static_cast<unsigned long long>(m_iPosition),
                   static_cast<unsigned long long>(m_iCopySize));
        throw FExceptionFileRead(
            "The camera stopped answering during the copy; the partial file was removed.");
    }
    try {
        if (got > 0) {
            m_pDestFile->Write(m_pChunkBuffer.get(), got);
            m_iCopied += static_cast<uint64_t>(got);
        }
    } catch (...) {
        AbandonCopy();
        throw;
    }
    return got;
}

void RegisterCameraStorageClass()
{
    RegisterStorageClass(u"camera", new FSCCamera(u"camera"));
}
