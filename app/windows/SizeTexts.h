#pragma once

#include <cstdint>

class FWideString;

// "10.3 MP (2268 x 1512 x 3)": the megabytes of an image's three channels and its sides, with
// the language's decimal mark.
FWideString ResolutionText(int width, int height);

// " 10.3 MP" for a size menu's item: the megapixels of `pixels`, with the language's mark.
FWideString MegapixelSuffix(double pixels);

// "(3 images, 30.0 MB)": a count with its word (English when the script has none) and, for a
// count above 0, the bytes, with the language's decimal mark.
FWideString CountAndSizeText(int count, const FWideString* word, int64_t bytes);
