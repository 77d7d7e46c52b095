#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BribFileBuilder.h"

class FTempDiskFolder;

namespace bench
{

// A JPEG of packed 8-bit RGB rows, as a camera embeds its preview.
rawtest::Bytes JpegOf(const std::vector<uint8_t>& rgb, int cols, int rows);

// Raws as a camera writes them for browsing, named IMG_00000.q7f on: a header of a 2640 x 1760
// capture and an embedded JPEG preview of a photograph (the sensor data, which browsing never
// reads, is left out to keep the folder small).
bool WriteBrowsingRaws(FTempDiskFolder& folder, int count, std::string& why);
// A folder of `count` of them, written once a run; null (and why) when it could not be.
const FTempDiskFolder* BrowsingRawsFolder(int count, std::string& why);

} // namespace bench
