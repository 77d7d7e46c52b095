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

// Whether this build runs under AddressSanitizer, where the journeys through thousands of
// images take a smaller folder (clang 14 has only the feature test, gcc only the macro).
#if defined(__SANITIZE_ADDRESS__)
#define RB_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RB_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef RB_TEST_UNDER_ASAN
#define RB_TEST_UNDER_ASAN 0
#endif
