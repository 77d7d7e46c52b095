#pragma once

#include <cstdint>

class FWideString;

// "24.0 MP", or "0.31 MP" below a megapixel, with the language's decimal mark: the pixels of
// an image, each counted once whatever its colours.
FWideString MegapixelText(double pixels);

// "24.0 MP (6000 x 4000)": the megapixels of an image and its sides.
FWideString ResolutionText(int width, int height);

// " 24.0 MP" for a size menu's item, in the words of ResolutionText.
FWideString MegapixelSuffix(double pixels);

// "(3 images, 30.0 MB)": a count with its word (English when the script has none) and, for a
// count above 0, the bytes, with the language's decimal mark.
FWideString CountAndSizeText(int count, const FWideString* word, int64_t bytes);
