/*
 * Builds size labels: MegapixelText formats the number, two others add sides or a leading space to
 * it, and the count label takes its bytes from LocalByteSize.
 */
#include "SizeTexts.h"

#include "FUiLocalText.h"
#include "FWideString.h"

FWideString MegapixelText(double pixels)
{
    const double megapixels = pixels * 1e-6;
    FWideString text;
    // 960000 pixels read "1.0 MP", 640 x 480 reads "0.31 MP".
    text.Format(megapixels > 0.95 ? "%3.1f MP" : "%04.2f MP", megapixels);
    UseLocalDecimalMark(text);
    return text;
}

FWideString ResolutionText(int width, int height)
{
    // Widened before multiplying, so large sides cannot overflow an int.
    FWideString text = MegapixelText(double(width) * height);
    FWideString sides;
    sides.Format(" (%i x %i)", width, height);
    text += sides;
    return text;
}

FWideString MegapixelSuffix(double pixels)
{
    FWideString text(" ");
    text += MegapixelText(pixels);
    return text;
}

FWideString CountAndSizeText(int count, const FWideString* word, int64_t bytes)
{
    FWideString label;
    label.Format("(%i ", count);
    label += word ? *word : FWideString(count == 1 ? "image" : "images");
    if (count != 0) {
        label += ", ";
        label += LocalByteSize(bytes);
    }
    label += ")";
    return label;
}
