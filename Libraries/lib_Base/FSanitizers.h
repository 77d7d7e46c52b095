#pragma once

// Whether this build runs under AddressSanitizer: gcc defines the macro, clang 14 answers only
// the feature test.
#if defined(__SANITIZE_ADDRESS__)
#define RB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RB_UNDER_ASAN 1
#endif
#endif
#ifndef RB_UNDER_ASAN
#define RB_UNDER_ASAN 0
#endif
