#include "SizeTexts.h"

#include "FUiLocalText.h"
#include "FWideString.h"

FWideString ResolutionText(int width, int height)
{
    FWideString text;
    text.Format("%03.1f MP (%i%s%i%s3)", double(width) * height * 3 * 1e-6, width, " x ", height, " x ");
    UseLocalDecimalMark(text);
    return text;
}

FWideString MegapixelSuffix(double pixels)
{
    FWideString text;
    text.Format(" %03.1f MP", pixels * 1e-6);
    UseLocalDecimalMark(text);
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
