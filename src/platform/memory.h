// How much memory the program's matrices may take.
//
// Linux overcommits: a large malloc succeeds and the process is killed
// later, when the pages are touched. So the matrices keep a running total
// of their bytes and refuse any block that would take it past what the
// machine can really give: the memory the kernel reports available plus free
// swap, and no more than the control group's limit leaves. A refusal gives
// the same orderly stop as a refused malloc.
#ifndef QUAVEL_PLATFORM_MEMORY_H_
#define QUAVEL_PLATFORM_MEMORY_H_

#include <cstdint>

// The bytes the matrices may take in all, read once from the system.
uint64_t memory_budget();

// A zero-filled block of `bytes` bytes, or nullptr when it is refused.
// Blocks of 16 KiB and more are mapped straight from the kernel: their pages
// read 0 and take no memory until written, where the C library's calloc
// would clear (and so touch) every page of a block it takes from its heap.
void* allocate_zeroed(uint64_t bytes);

// Gives back a block from allocate_zeroed of the same size.
void release_zeroed(void* block, uint64_t bytes);

#endif  // QUAVEL_PLATFORM_MEMORY_H_
