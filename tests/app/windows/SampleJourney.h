#pragma once

// What the journeys through the real program share: the sample folder, made once per test
// program, copies of its files (whole or cut short) in a folder of the test's own, and the
// browser's way of opening one of them in the review window.

#include <cstdint>
#include <functional>
#include <string>

#include "FWideString.h"

class FAppHarness;
class FTempDiskFolder;
class FUiThumbnails;
struct FUiScrollListItem;

namespace journey
{

// The sample folder; null, with the reason, when it could not be made.
const FTempDiskFolder* Samples(std::string& error);

// Fills `folder` with the sample set: a copy of the set CTest made once for the whole run
// (named by RB_JOURNEY_SAMPLES), else made here. Making it is most of a journey's time
// under the sanitizers.
bool MakeSampleFolder(const std::string& folder, std::string& error);

// Writes `count` small raws that develop quickly, IMG_1.q7f and on, each made from its own seed.
bool WriteSmallRaws(const FTempDiskFolder& to, int count, uint32_t seed);

// Opens a pull-down that holds a list and clicks the first item `wanted` takes, as the user
// does; answers the item's text, "<no list>" or "<no item>".
std::string PickFromList(FAppHarness& app, const std::string& pulldown,
                         const std::function<bool(const FUiScrollListItem& item)>& wanted);

// Writes the first `keep` (0 to 1) of a sample's bytes into `to` under `name`.
bool CopySample(const FTempDiskFolder& to, const std::string& sample, const std::string& name,
                double keep = 1.0);

// Shows a folder in the browser and waits until it lists `count` images and, if any, offers
// File > Save Images for them, as a user sees before acting on them.
FUiThumbnails* ShowFolder(FAppHarness& app, const FWideString& url, int count);

// Whether File > Save Images is offered: the browser offers it once its images' thumbnails
// have come, a little after their cells.
bool SaveOffered(FAppHarness& app);

// Makes the image the browser's only selection.
bool SelectOnly(FAppHarness& app, const FWideString& url);

// Selects the image in the browser and reviews it with the E key, as a user does.
bool ReviewThroughBrowser(FAppHarness& app, const FWideString& url);

// The name of the image the review window holds, or "<none>".
std::string Reviewing(FAppHarness& app);

} // namespace journey

class FUiObject;

namespace journey
{

// Reviews the image through the browser and waits until its processed picture is shown and
// nothing else waits; false when that does not happen.
bool ReviewAndWait(FAppHarness& app, const FWideString& url);

// Waits until the review window shows a picture made after this call began: the count of
// processed pictures shown grows (the harness watches them from the first call on).
bool WaitForNewPicture(FAppHarness& app);

// Presses, drags by (dx, dy) in `steps` moves and releases the left button on an object,
// from the middle of `from` (window coordinates); `during` runs after each move.
bool Drag(FAppHarness& app, const std::string& window, int x, int y, int dx, int dy, int steps,
          const std::function<void()>& during = {});

} // namespace journey
