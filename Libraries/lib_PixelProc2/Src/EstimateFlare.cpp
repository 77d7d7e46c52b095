/*
 * Averages a subsample of pixels into a local, so `flare` keeps its value if averaging throws.
 */
#include "EstimateFlare.h"

#include "SubsampledColorAverage.h"

void EstimateFlare(FDoubleRGB& flare, const FPixmap& image, const FDoubleRGB& factor, int threads)
{
    FDoubleRGB mean;
    SubsampledColorAverage(mean, image, 4, threads);
    mean.Multiply(factor);
    flare = mean;
}
