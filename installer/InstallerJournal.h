#pragma once

// The record of an installation while it is under way. Before the installation makes a
// file or a folder, the object that makes it notes it here, and the note goes at once into
// the record in the maker folder ("Uninstall.xml"), marked unfinished; the record written
// at the end of the installation replaces it. An installation cut off (killed, the power
// lost) so leaves a record of everything it made, which the next start offers to remove.
// Without an open journal (an object used on its own) notes go nowhere.

#include <functional>
#include <string>
#include <vector>

#include "FWideString.h"

class FPropList;

// Opens the journal of an installation into `rootUrl` with its id: the record's INSTALL_ROOT,
// and the folders it may make, as planned (their names only: they have no identity yet).
// Makes the maker folder and writes the record; false when the record cannot be written.
bool BeginInstallJournal(const FWideString& rootUrl, const FWideString& installId,
                         const std::vector<FWideString>& plannedFolders);
bool IsInstallJournalOpen();
// Notes copies of the nodes in the record's list `listName` (those it holds already, by
// their file, folder, entry or value, are not noted again) and writes the record.
void NoteInInstallJournal(const char* listName, const std::vector<const FPropList*>& nodes);
// Notes folders that are about to be made, as planned.
void NotePlannedFolders(const char* listName, const std::vector<FWideString>& folderUrls);
// Adds to the record `tree` what the journal noted and the tree lacks: files and entries
// with their digests, registry values, and planned folders that exist now, with their
// identity. Called before the record is written whole.
void AddInstallJournalTo(FPropList* tree);
// Closes the journal; the record it wrote stays until a later write replaces it.
void EndInstallJournal();
// Tests: called before each write of the record.
void SetInstallJournalWatch(std::function<void()> watch);

// The record's mark of an installation that did not come to its end.
void MarkRecordUnfinished(FPropList* record, bool unfinished);
bool IsUnfinishedRecord(const FPropList* record);
// The record's mark of a removal under way, written into the record before the removal takes
// anything: one cut off is found by the next start, which finishes it. The mark says whether
// the destination carried the installation's stamp then: only a removal of a stamped
// destination may go on there once the stamp is gone.
void MarkRecordRemoving(FPropList* record, bool stamped);
bool IsRemovingRecord(const FPropList* record);
bool IsRemovingStampedRecord(const FPropList* record);

// Writes the record as "Uninstall.xml" into the maker folder. When that folder is missing, the
// folders on its way are made under a name of the installer's own beside their place, with the
// record in them, and put in place in one rename: cut off, the installer leaves no folder
// without its record, only a staged folder that the next start clears.
bool WriteRecordMakingItsFolders(FPropList* record);
// Clears what a write or a removal of the record cut off left: staged folders of the record on
// the maker folder's way, and temporary files in the maker folder.
void ClearCutOffRecordWrites();
// The last step of a removal: takes the record away, and with it the maker folder and the
// application-data folder when the installation made them (as the record says) and they hold
// nothing else; those go under a staged name in one rename first.
void RemoveRecordAndItsFolders(const FPropList* record);
// A folder node of the record that names a folder the installation was about to make:
// no identity was recorded for it.
bool IsPlannedFolderNode(const FPropList* node);
// Whether the record's folder node may be removed: still the folder that was made (its
// identity), or, in the record of an installation that did not finish, one it planned.
bool IsRemovableFolderNode(const FPropList* record, const FPropList* node, const FWideString& url);
// The installer's temporary files in a folder (a copy, an entry or a preference file being
// written when the installation was cut off) go; other files stay.
void RemoveInstallerTemps(const FWideString& folderUrl);
