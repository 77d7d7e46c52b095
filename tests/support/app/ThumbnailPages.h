#pragma once

// The browser's thumbnails paged through as a user scrolls a large folder, for the journeys.

class FAppHarness;

struct FPagedThumbnails {
    // Cells that showed their thumbnail, page by page from the first; the count stops at the
    // first page whose thumbnails did not all come.
    int shown = 0;
    // The most thumbnails the browser's list, or its view, held at once on the way.
    int mostHeld = 0;
};

// Pages through the main window's view as its scroll bar does, waiting on each page until
// every cell on it shows its thumbnail.
FPagedThumbnails PageThroughThumbnails(FAppHarness& app);
