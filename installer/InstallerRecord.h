#pragma once

// What the uninstall record needs besides paths: the identity of every file and
// folder an installation made, and the stamp that ties a record to the folder it
// installed into. The record is a file in the user's own folders and may have
// been edited; removal trusts a path only with these.

#include <cstdint>
#include <string>
#include <vector>

#include "FWideString.h"

class FIFolder;
class FPropList;

// The stamp file in an installation's destination.
inline constexpr const char* kInstallStampName = ".rawbench-install";
// A copy in progress, beside the file it becomes; and an earlier file the copy replaces,
// set aside until the installation is complete (".rbkeep-" and the file's name).
inline constexpr const char* kCopyTempPrefix = ".rbinst-";
inline constexpr const char* kAsidePrefix = ".rbkeep-";
// A whole file (an entry, an icon, a preference file) being written, beside its place.
inline constexpr const char* kEntryTempPrefix = ".rbentry-";
// The folders of the record made, or taken away, under a name of this prefix beside their
// place, and put in place, or taken, in one rename.
inline constexpr const char* kStagePrefix = ".rbstage-";

// A temporary file the installer makes (a copy, a whole file or a save being written): never
// the user's, and of no use once the write that made it was cut off. An earlier file set
// aside (".rbkeep-") is none: it goes back to its place.
bool IsInstallerTempName(const FWideString& name);

// Writes bytes as a whole file: a temporary file in the folder, then put in place.
bool WriteWholeFile(FIFolder* folder, const FWideString& name, const std::string& bytes, bool executable);

// Size and SHA-256 of a file's bytes; false when it does not read.
bool DigestFileAt(const FWideString& url, uint64_t& size, std::string& sha);
// Records the file's size and digest on the node ("Size", "Sha256").
void AddDigest(FPropList* node, uint64_t size, const std::string& sha);
bool AddDigestOfFile(FPropList* node, const FWideString& url);
// True when the node records a digest and the file at url still has it.
bool MatchesRecordedDigest(const FPropList* node, const FWideString& url);

// Records the folder's identity on the node ("Identity"); false for no real folder.
bool AddFolderIdentity(FPropList* node, const FWideString& url);
// True when the node records an identity and the folder at url still has it.
bool MatchesRecordedIdentity(const FPropList* node, const FWideString& url);

// A fresh random installation id.
FWideString NewInstallId();
// Writes the stamp of the installation into its destination, which must exist.
bool WriteInstallStamp(const FWideString& rootUrl, const FWideString& installId);
// The record's destination (INSTALL_ROOT) when the folder holds the stamp of the
// same installation, is no protected folder and is reached without links; else empty.
FWideString TrustedInstallRoot(const FPropList* record);
// Removes the stamp of a trusted destination.
void RemoveInstallStamp(const FWideString& rootUrl);
// The destination the record names (INSTALL_ROOT), whether trusted or not; empty when none.
FWideString RecordedInstallRoot(const FPropList* record);
// The destination an uninstallation may remove from: the trusted one. Or, without the stamp,
// for an installation cut off before it stamped its destination: one it was about to make,
// while it is missing or holds nothing but the installer's temporary files, or one that was
// there already (nothing of the installation's is in it yet); and for a removal cut off after
// it took the stamp away (its record marked so), the destination. From a destination without
// the stamp only the installer's temporary files and empty folders it made are taken. Empty
// otherwise (the record was edited or damaged): then nothing may be removed.
FWideString RemovalRoot(const FPropList* record);
// Puts back what a copy that was cut off (killed, or the power lost) left in a
// destination: every earlier file set aside returns to its place, and the copies in
// progress go. Folders reached through links are not entered.
void ClearInterruptedCopy(const FWideString& rootUrl);
// What the record names that is still there after a removal: files, entries and
// desktop files (not the application's state file), then the destination itself.
std::vector<FWideString> RecordedLeftovers(const FPropList* record, const FWideString& rootUrl);

// Why something the record names is still there after a removal.
enum class EKeptReason {
    // Its bytes are no longer those installed, or a folder holds files: the user's now.
    kChanged,
    // An entry the installation did not write, though the record names it.
    kNotWritten,
    // As installed, yet it could not be deleted.
    kNotDeleted,
    // As installed, but the way to it passes through a link, which the removal never follows.
    kThroughLink,
    // As installed, in a destination that does not carry the installation's stamp.
    kUnmarked,
};
struct FKeptEntry {
    FWideString url;
    EKeptReason reason;
};
// What the record names that is still there after a removal from `rootUrl`, with the reason
// each stayed (not the application's state file nor the record): files, entries and desktop
// files, then the destination itself when nothing in it is still the installation's.
std::vector<FKeptEntry> KeptAfterRemoval(const FPropList* record, const FWideString& rootUrl);
// Whether something kept for that reason is still the installation's: the installation is then
// not gone, and its record stays.
bool IsStillInstalled(EKeptReason reason);

// What the record names for removal where the installation never puts anything: files,
// entries and desktop files outside the places it writes them (the destination `rootUrl`,
// the shortcut folders, the icon theme and type packages), or whole folders. Only what is
// there as the record describes it counts (a file with its recorded bytes, a folder): the
// record was edited, and a removal by it would take the wrong files or leave the right ones.
// `wholeFolders` receives the whole folders, the answer the rest.
std::vector<FWideString> NamedWhereTheInstallationPutsNothing(const FPropList* record,
                                                              const FWideString& rootUrl,
                                                              std::vector<FWideString>& wholeFolders);

// The places an installation writes to outside its destination: the
// application-data and maker folders, the icon theme and type packages folders of
// the user's data folder, and the three shortcut folders.
std::vector<FWideString> InstallPlaces();
// The folders on the way to each place (its volume's root excluded) that do not exist.
std::vector<FWideString> MissingFoldersOnTheWay(const std::vector<FWideString>& places);

// Removes the record's folders (UNINSTALL_FOLDERS) that are empty, still the
// folders the installation made, and lie in the trusted destination or on the way
// to it or to one of the install places. Innermost first.
void RemoveRecordedFolders(const FPropList* record, const FWideString& trustedRoot);
// Removes the record's files (UNINSTALL_FILES) that lie in the destination the stamp vouches
// for and still have their recorded digest.
void RemoveRecordedFiles(const FPropList* record);
// Removes the application's state file when the record names it and it still has its recorded
// digest (it holds no more than the installation wrote). Only once nothing of the installation
// stays: the next start of a removal to finish reads its language there.
void RemoveRecordedStateFile(const FPropList* record);
