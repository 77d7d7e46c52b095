#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of physical memory of the machine; 0 when the system does not say.
uint64_t OsPhysicalMemoryBytes();

// Asks the system to back the whole 2 MiB pages inside the block with large pages, which
// cuts the page faults of its first touch; a no-op where the system has none.
void OsAdviseLargePages(void* block, size_t bytes);

// The large page size that mapped blocks start on and are multiples of.
inline constexpr size_t kOsLargePageBytes = size_t(2) << 20;
// Fresh read-write pages of `bytes` (a multiple of kOsLargePageBytes) starting on a large
// page, asked to be backed by large pages; null when the system refuses.
void* OsMapPages(size_t bytes);
// Gives mapped pages back to the system.
void OsUnmapPages(void* block, size_t bytes);
// Moves the pages of [from, from + bytes), which lie in one mapping, to `to`, replacing
// what was mapped there: their contents come along without being copied or faulted in
// again. All three are multiples of kOsLargePageBytes. False when the system refuses.
bool OsMovePages(void* from, size_t bytes, void* to);

// The size of the system's pages, which mapped blocks start on.
size_t OsPageBytes();

// Fresh read-write pages for at least `bytes`, every one of them backed already: the system
// backs them all in one call, where the first touch of each would fault it in alone, at many
// times the cost on a virtual machine. Null when the system refuses. Given back with
// OsUnmapPages.
void* OsMapBackedPages(size_t bytes);

// Lets the heap keep freed blocks of a few MiB and its freed top, instead of handing
// them back to the system at once: work that allocates the same buffers again then finds
// their pages in rather than faulting each in afresh. The settings are made once per
// process; each call also asks for large pages on the heaps' room not faulted in yet
// (heaps grown since the last call included), as a small page faulted in costs about as
// much as a large one.
void OsKeepHeapPages();

// Lets threads started from now on share two heaps instead of each making one of its own:
// working rows that one thread frees then serve the next thread's, so that a first large
// job faults in one set of heap pages rather than one per thread. Heaps then grow by
// 64 MiB of address room at a time, asked to be backed by large pages. The settings are
// made once per process; each call advises the heaps there are.
void OsShareThreadHeaps();

// The process's resident bytes now and at their peak since the start or the last reset;
// 0 when the system does not say.
uint64_t OsResidentBytes();
uint64_t OsPeakResidentBytes();
// Starts the peak over from the current resident bytes; false when the system cannot.
bool OsResetPeakResident();
