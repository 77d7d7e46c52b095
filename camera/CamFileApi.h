#pragma once

// The narrow file API under the "camera" storage class: the camera list, and
// stat, read, write, delete and attributes of a file by camera name and path.
// A camera that does not answer falls back to the virtual camera, a local
// folder that stands in for one.

#include "FIStorageClass.h"
#include "FWideString.h"

#include <cstdint>
#include <string>

inline constexpr const char* kVirtualCameraName = "<<<VirtualCamera>>>";
inline constexpr const char* kConsolePath = "/debug/console";
// A listing of the virtual camera larger than this fails rather than grow without bound.
constexpr size_t kVirtualListingCap = 16u << 20;

// Device names joined by "\n" with a NUL, written only when they fit; length
// becomes the size needed. Answers the number of devices.
int CamProtoListCameras(char* buffer, uint32_t& length);
// As above, plus the virtual camera when it is on. Only whole names are written.
int CamListCameras(char* buffer, uint32_t& length);
FWideString CamListNameAt(int n);
FWideString CamFirstConnected();
bool CamIsAvailable(const char* name);
bool CamIsVirtual(const char* name);

bool CamFileStat(const char* camera, const char* path, uint32_t* size, uint32_t* time, uint32_t* attributes);
// Asks a connected camera about one path: false when it does not answer; otherwise `readable`
// tells whether the path is a file that can be read. A missing file is an answer.
bool CamFileIsReadable(const char* camera, const char* path, bool& readable);
uint32_t CamFileRead(const char* camera, const char* path, uint32_t offset, void* buffer, uint32_t length);
bool CamFileWrite(const char* camera, const char* path, uint32_t offset, const void* data, uint32_t length);
bool CamFileDelete(const char* camera, const char* path);
bool CamFileSetAttributes(const char* camera, const char* path, uint32_t attributes);
// The file of this computer that `path` is: only the virtual camera's files are, so a real
// camera is never asked. False for a missing file or a real camera.
bool CamFileIdentity(const char* camera, const char* path, FFileIdentity& identity);

// The virtual camera: a folder, on while it holds a file "Connected". Its card is the folder
// "cf", there unless the capacity word of "dev/CF" is 0, as a camera says when no card is in.
bool VirtualCamIsEnabled();
// The folder; empty restores "VirtualCamera" in the current working folder.
void VirtualCamSetRoot(const std::string& folder);
// From now on tells CamNoteDevicesChanged when the camera is switched on or off (its folder
// or its "Connected" file comes or goes); false when the system gives no such notices.
bool VirtualCamWatch();
std::string VirtualCamGetRoot();
// Local path of a camera path; false for "." or ".." components, which would leave the folder.
bool VirtualCamLocalPath(const char* path, std::string& local);
bool VirtualCamStat(const char* path, uint32_t* size, uint32_t* time, uint32_t* attributes);
// False when the folder could not tell (a fault other than a missing path).
bool VirtualCamIsReadable(const char* path, bool& readable);
uint32_t VirtualCamRead(const char* path, uint32_t offset, void* buffer, uint32_t length);
bool VirtualCamWrite(const char* path, uint32_t offset, const void* data, uint32_t length);
bool VirtualCamDelete(const char* path);
bool VirtualCamSetAttributes(const char* path, uint32_t attributes);
// The local file's device and node (its settled flag stays false: nothing vouches for it).
bool VirtualCamIdentity(const char* path, FFileIdentity& identity);
// The listing text of a pattern path ("*" or "?" in it); false for other paths or an over-long listing.
bool VirtualCamListing(const char* path, std::string& text);
// How many listings the virtual camera has made since the process began, and how many entries
// it looked at for them: the work a camera does for each listing it is asked for.
uint64_t VirtualCamListingsMade();
uint64_t VirtualCamEntriesExamined();
bool CamIsPatternPath(const char* path);
