#pragma once

// What the progress window reads of its requests' URLs, in each of its files.

#include <vector>

#include "FFileJobs.h"
#include "FWideString.h"
#include "StorageClassRegistry.h"

// The name the user knows the file by: the URL's last part, unescaped.
inline FWideString RequestFileName(const FWideString& url)
{
    std::vector<FWideString> parts;
    FWideString name;
    if (SplitURL(url, parts) && !parts.empty())
        UnescapeURLChars(parts.back(), name);
    return name;
}

// The folder a file's URL names it in; empty when it names none.
inline FWideString RequestFolder(const FWideString& url)
{
    std::vector<FWideString> parts;
    FWideString folder;
    if (!SplitURL(url, parts) || parts.size() < 2)
        return folder;
    parts.pop_back();
    JoinURL(parts, folder, false);
    return folder;
}

// The root of the camera a file's URL names it on ("camera://" and the camera's name); empty
// for a file of another storage.
inline FWideString RequestCameraRoot(const FWideString& url)
{
    std::vector<FWideString> parts;
    FWideString root;
    if (!IsCameraURL(url) || !SplitURL(url, parts) || parts.size() < 2)
        return root;
    parts.resize(2);
    JoinURL(parts, root, false);
    return root;
}
