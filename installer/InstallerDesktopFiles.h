#pragma once

// The icon and the raw files' type in the user's own data folder, so that the menu
// shows Rawbench's icon and file managers offer Rawbench for its files, and the
// desktop's caches of both; and at uninstallation their removal.

#include "FWideString.h"

class FIFolder;
class FPropList;

// What the install list's DESKTOP_FILES asks for, as members of the installer's archive.
struct DesktopFilesPlan {
    // The archive folder of the icon theme ("hicolor"): its "<size>/apps/<icon>.png" go
    // to the theme of that name in the user's icons folder.
    FWideString iconTheme;
    FWideString iconName;
    // The type package, and its name in the user's type database.
    FWideString typesMember;
    FWideString typesName;

    bool IsEmpty() const { return iconTheme.IsEmpty() && typesMember.IsEmpty(); }
};

// Folders the desktop files go to, for the uninstall record's folders on the way.
FWideString UserIconThemeUrl();
FWideString UserTypePackagesUrl();

// Writes the plan's files from the archive where none of the same name is (another
// install's stays) and brings the caches up to date. Answers the record
// "UNINSTALL_DESKTOP_FILES" (files with their digests, folders and cache entries made),
// owned by the caller.
FPropList* InstallDesktopFiles(FIFolder* archive, const DesktopFilesPlan& plan);

// Removes the record's desktop files that are still as written, brings the caches up
// to date, removes the cache entries the installation made when nothing is left to
// cache, then the folders it made once they are empty.
void RemoveDesktopFiles(const FPropList* record);

// A place the desktop files or their caches may lie in: the icon theme, the type database
// or the menu's type cache, reached without links.
bool IsDesktopFilePlace(const FWideString& url);

// Brings the type database and the menu's type cache of the user's data folder up to date.
void UpdateUserDesktopCaches();
