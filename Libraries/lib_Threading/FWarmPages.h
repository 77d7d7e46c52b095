#pragma once

// Large buffers that the display thread makes when a window is shown or resized (its pixels,
// a few hundred KiB to a few MiB) come from pages that a worker has already touched. The
// first touch of a page costs several microseconds on a virtual machine, and under load many
// times that: a dialog's first showing paid some 15 to 30 ms for its megabyte of fresh pages
// in the one tick that showed it. Blocks given back are kept for the next ones, up to a
// limit, instead of going back to the system; a worker tops the reserve up once it runs low.
// Smaller blocks come from the heap, whose free blocks are mostly in already.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

class FWarmPages
{
public:
    struct Sizes {
        // Blocks of this size and more come from the reserve; smaller ones from the heap.
        size_t from = size_t(128) << 10;
        // A worker adds a chunk of touched pages once the reserve holds less than this.
        size_t lowWater = size_t(4) << 20;
        size_t chunk = size_t(4) << 20;
        // Blocks given back beyond this much kept go back to the system.
        size_t keep = size_t(16) << 20;
    };

    explicit FWarmPages(Sizes sizes);
    FWarmPages() : FWarmPages(Sizes{}) {}
    // Gives the reserve back to the system; blocks still out are the takers' to give back
    // (they then go to the system).
    ~FWarmPages();
    FWarmPages(const FWarmPages&) = delete;
    FWarmPages& operator=(const FWarmPages&) = delete;

    // Any thread. A block of at least `bytes`, warm when the reserve has room for it, else
    // fresh pages backed in one call; throws std::bad_alloc when memory runs out.
    void* Take(size_t bytes);
    // Any thread: `block` as Take gave it, with the same `bytes`.
    void Give(void* block, size_t bytes) noexcept;

    // What the reserve holds now, and whether a worker is topping it up.
    size_t GetFreeBytes() const;
    bool IsRefilling() const;
    // Blocks taken that the reserve could not serve.
    int GetColdTakes() const;
    const Sizes& GetSizes() const { return m_sizes; }

private:
    size_t priRound(size_t bytes) const;
    void priRefillIfLow();
    void priAdd(uintptr_t address, size_t bytes);
    void priRefilled(void* chunk);

    const Sizes m_sizes;
    mutable std::mutex m_lock;
    // Free runs of pages by address, adjacent ones joined.
    std::map<uintptr_t, size_t> m_free;
    size_t m_freeBytes = 0;
    bool m_bRefilling = false;
    int m_nColdTakes = 0;
    // The worker's chunk goes through this record, which outlives the reserve when it goes
    // first.
    struct Refill;
    std::shared_ptr<Refill> m_pRefill;
};

// The process's reserve, made on first use and kept to the end.
FWarmPages& GetWarmPages();

// Under AddressSanitizer every block comes from the heap, so that its guards stay around a
// window's pixels too.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kWarmPagesServeAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kWarmPagesServeAllocator = false;
#else
inline constexpr bool kWarmPagesServeAllocator = true;
#endif
#else
inline constexpr bool kWarmPagesServeAllocator = true;
#endif

// An allocator over the process's reserve, for containers of a window's size.
template <class T>
struct FWarmAllocator {
    using value_type = T;
    FWarmAllocator() = default;
    template <class U>
    FWarmAllocator(const FWarmAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (kWarmPagesServeAllocator && bytes >= GetWarmPages().GetSizes().from)
            return static_cast<T*>(GetWarmPages().Take(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* block, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (kWarmPagesServeAllocator && bytes >= GetWarmPages().GetSizes().from)
            GetWarmPages().Give(block, bytes);
        else
            ::operator delete(block);
    }
    template <class U>
    bool operator==(const FWarmAllocator<U>&) const noexcept
    {
        return true;
    }
};
