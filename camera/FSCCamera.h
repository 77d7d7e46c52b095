#pragma once

// The "camera" storage class: camera URLs ("camera://" camera name, then the
// camera's path) turned into calls of the camera file API, with a read-ahead
// buffer, retries, and a system-wide mutex around file transfers. When no
// camera answers at creation and a folder "MyCamera" exists in the working
// folder, every camera URL goes to that folder instead.

#include "FCopyableFile.h"
#include "FIStorageClass.h"
#include "FMutex.h"
#include "FNullFolder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* kCameraMutexName = "QuillCameraMutex";
constexpr int kCameraLockTimeoutMs = 5000;
// A folder's listing answers questions about its entries for as long as the card has not
// changed: the card's state ("/dev/CF": its size and free space) is the camera's sign of a
// change, read by the camera status object's poll or, when no one has read it for this long,
// by the class itself before it answers from a listing.
constexpr std::chrono::milliseconds kCardWatchAge{1000};
// Without a card state to watch, a listing is trusted this long, or for a few times as long as
// it took to read.
constexpr std::chrono::seconds kUnwatchedListingAge{2};
constexpr size_t kListingsKept = 16;
inline constexpr const char* kCardStatePath = "/dev/CF";
constexpr int kCardStateBytes = 8;
constexpr int kCameraReadAheadBytes = 65536;
constexpr int kCameraReadAttempts = 50;
// Reads are tried again only while a camera has answered within this long: one that
// stays busy fails the read or copy in seconds rather than after every attempt.
constexpr double kCameraStallSeconds = 5.0;
constexpr int kCameraDeleteRetries = 10;
constexpr int kCameraDeleteRetrySleepMs = 100;
// Listings are read a piece at a time; one larger than this is refused as a whole.
constexpr int kCameraListingPiece = 128000;
constexpr size_t kCameraListingCap = 64u << 20;

// Whether a camera's folder lists a file, or the camera did not answer.
enum class ECameraImage { kOnCard, kGone, kUnanswered };

struct CameraListingEntry {
    std::string name;
    bool folder = false;
    // The size field held a byte count a camera file can have.
    bool sized = false;
    uint64_t size = 0;
};

class FSCCamera : public FIStorageClass
{
public:
    // The mutex name and the folder that stands in for a missing camera are for tests to choose.
    explicit FSCCamera(const FWideString& name, const char* mutexName = kCameraMutexName,
                       const std::string& standInFolder = std::string());
    ~FSCCamera() override;

    FIFile* OpenFile(const FWideString& path, int mode) override;
    FIFolder* OpenFolder(const FWideString& path, FWideString& fileName, bool create) override;
    bool GetSpecialPath(int kind, FWideString& url) override;
    bool ToNativePath(const FWideString& path, FWideString& native) override;
    bool FromNativePath(const FWideString& native, FWideString& path) override;
    const char16_t* GetName() override { return m_name.GetBuffer(); }
    const char16_t* GetDescription() override;
    void Launch(const FWideString& path, const char16_t* parameters) override;
    bool Exists(const FWideString& path, bool& isFolder) override;
    // Throws FExceptionFileGone when the camera answers without the file.
    void MoveToTrash(const FWideString& path) override;
    // The disk's identity of the file a stand-in keeps (the redirect folder's, or the virtual
    // camera's); false for a real camera's file.
    bool GetIdentity(const FWideString& path, FFileIdentity& identity) override;

    // Threads of this process take the camera in the order they asked for it.
    bool Lock();
    void Unlock();
    void SetLockTimeout(int milliseconds) { m_iLockTimeoutMs = milliseconds; }
    // Threads of this process waiting for their turn.
    size_t WaitingForTurn();
    bool IsRedirected() const { return m_bRedirect; }
    const FWideString& GetRedirectURL() const { return m_redirectURL; }

    // The size the camera's listing of `folder` gives the file `name`: from the listing kept
    // while the card has not changed when it names the file, unless `fresh`; otherwise from
    // one read now.
    bool ListedSize(const std::string& camera, const std::string& folder, const std::string& name, bool fresh,
                    uint64_t& size);

    // Whether the camera's folder holds the entry `name`: from the listing kept while the card
    // has not changed, else from one read now. False when neither could be had.
    bool LookUpEntry(const std::string& camera, const std::string& folder, const std::string& name,
                     bool& found, bool& isFolder);
    // What the card's state file held when it was read through this class: any change, ours
    // or the camera's, makes every kept listing of the camera stale.
    void NoteCardState(const std::string& camera, const uint8_t* state);
    // Our own change of an entry, made (or tried) just now: the kept listing of its folder
    // follows it, so that a download that deletes image after image lists the card again only
    // when its state is next seen changed, not for each image.
    enum class Change { kAsked, kWritten, kDeleted, kFailed };
    void NoteOwnChange(const std::string& camera, const std::string& path, Change change);
    // Reads the folder's listing now and keeps it; false when the camera did not answer. A
    // listing `anew` (asked for as such) first drops every listing kept of the camera.
    bool ReadListing(const std::string& camera, const std::string& folder,
                     std::map<std::string, CameraListingEntry>& entries, bool anew = false);
    // The files of the folder at `path` (a path of this class), listed now as a listing asked
    // for as such; false when the camera did not answer, so that an empty card is told apart
    // from a silent camera.
    bool ListFilesAnew(const FWideString& path, std::vector<FWideString>& files);
    // Whether the folder at `folderPath` lists the file `name` (unescaped) in a listing asked
    // for as such: a camera answers about single files from a listing it keeps while its card
    // state stays the same, which a file taken off by other means does not change.
    ECameraImage LookForFileAnew(const FWideString& folderPath, const FWideString& name);
    // The names of the folder's files, or of its folders (as "/name"), from a listing read now
    // as ReadListing does `anew`; false when the camera did not answer.
    bool ListEntriesAnew(const std::string& camera, const std::string& folder, bool folders,
                         std::vector<FWideString>& names);
    // The camera no longer answers: nothing kept of it is trusted again.
    void ForgetCamera(const std::string& camera);

private:
    struct Card;
    // The disk URL a path of the stand-in folder names.
    FWideString priStandInURL(const FWideString& path) const;
    // Looks `name` up in the folder's kept listing, answering false when none is kept that
    // the card's state still vouches for; `kept` tells whether one was.
    bool priLookUpKept(const std::string& camera, const std::string& folder, const std::string& name,
                       bool& kept, CameraListingEntry& entry);
    Card& priCardLocked(const std::string& camera);
    // Whether the card's state was seen lately; when not, reads it here (its change then
    // makes the listings stale). False when the camera has no state to watch.
    bool priWatchCard(const std::string& camera);
    void priEndTurn();

    bool m_bRedirect = false;
    std::unique_ptr<FMutex> m_pMutex;
    // Turns at the camera for this process's threads: waiting tickets, first served first.
    std::mutex m_turnLock;
    std::condition_variable m_turnChanged;
    std::deque<uint64_t> m_turns;
    uint64_t m_nNextTurn = 0;
    bool m_bTurnTaken = false;
    std::thread::id m_turnHolder;
    // What is known of each camera's card: its state and the listings read since it last
    // changed.
    std::mutex m_cardLock;
    std::map<std::string, std::unique_ptr<Card>> m_cards;
    FWideString m_name;
    FWideString m_redirectURL;
    int m_iLockTimeoutMs = kCameraLockTimeoutMs;
};

// The top folder: the one camera offered.
class FSCVolEnumCameraFolder : public FNullFolder
{
public:
    FSCVolEnumCameraFolder(FSCCamera* owner, const FWideString& name);
    FIFolder* OpenSubFolder(const FWideString& name, bool create) override;
    void ListFolders(std::vector<FWideString>& names) override;
    FWideString GetURL() override { return m_name; }
    FWideString GetNote() override { return FWideString(); }
    int64_t GetFreeSpace() override { return -1; }
    bool IsReadOnly() override { return true; }
    bool GetAttributes(int& flags) override;
    int GetDriveType() override { return kDriveUnknown; }
    bool Exists(const FWideString&, bool*) override { return false; }

private:
    FSCCamera* m_pOwner;
    FWideString m_name;
};

// A folder on a camera: the camera's name and a camera path ("/cf/images"; empty for its top).
class FSCCameraFolder : public FIFolder
{
public:
    FSCCameraFolder(FSCCamera* owner, const std::string& camera, const FWideString& path);

    FIFolder* OpenSubFolder(const FWideString& name, bool create) override;
    FIFile* OpenFile(const FWideString& name, int mode) override;
    void ListFiles(std::vector<FWideString>& names) override;
    void ListFolders(std::vector<FWideString>& names) override;
    void Rename(const FWideString&, const FWideString&) override {}
    bool DeleteFile(const FWideString& name) override;
    void DeleteFolder(const FWideString&, int) override {}
    FWideString GetURL() override;
    FWideString GetNote() override { return FWideString(); }
    void SetTag(int tag) override { m_iTag = tag; }
    int64_t GetFreeSpace() override;
    bool IsReadOnly() override;
    bool GetAttributes(int& flags) override;
    int GetDriveType() override { return kDriveRemote; }
    bool Exists(const FWideString&, bool*) override { return false; }

private:
    // Entries of the listing: the names of files, or of folders as "/" and the name.
    void priList(std::vector<FWideString>& names, bool folders);
    std::string priChildPath(const FWideString& name) const;

    FSCCamera* m_pOwner;
    int m_iTag = 0;
    std::string m_camera;
    FWideString m_path;
};

class FSCCameraFile : public FCopyableFile
{
public:
    FSCCameraFile(FSCCamera* owner, const std::string& camera, const std::string& path, int mode);

    void Seek(uint64_t position) override;
    uint64_t Tell() override { return m_iPosition; }
    bool ReadLine(FWideString&) override { return false; }
    int Read(void* buffer, int n) override;
    int ReadSome(void* buffer, int n) override;
    void Write(const void* data, int n) override;
    void Flush() override {}
    void SetSize(uint64_t) override {}
    // What the camera does not tell, or does not take, is an error: never a size of 0, never
    // flags left as they were.
    uint64_t GetSize() override;
    bool GetListedSize(uint64_t& size, bool fresh) override;
    FWideString GetURL() override { return FWideString(); }
    void GetInfo(FFileInfo& info) override;
    void SetAttributes(const FFileInfo& info) override;

    // A camera that stops answering before the end is an error, and the partial copy is removed.
    int CopyChunk(int n) override;

protected:
    bool QueryCopySize(uint64_t& size) override;

private:
    FSCCamera* m_pOwner;
    std::string m_camera;
    std::string m_path;
    uint64_t m_iPosition = 0;
    int m_iMode = 0;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    int64_t m_iBufferStart = -1;
    int m_iBufferLength = 0;
};

// Entries of a camera's folder listing (lines of path, tab, size, tab, time, tab, flags).
// Lines outside the folder, cut lines and names that could reach outside it are left out.
std::vector<CameraListingEntry> ParseCameraListingEntries(const std::string& text, const std::string& folder);
// Their names: of files, or of folders as "/" and the name.
void ParseCameraListing(const std::string& text, const std::string& folder, bool folders,
                        std::vector<FWideString>& names);

// Creates the class "camera" and registers it.
void RegisterCameraStorageClass();
