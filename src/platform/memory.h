// How much memory the program's matrices may take, and the one allocation
// of the C and C++ runtimes that would abort the program when refused.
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

// Thread-local objects with destructors: the compiler registers each one at
// its first use on a thread through __cxa_thread_atexit, which the C library
// serves with a small calloc and, when that is refused, ends the process
// with "failed to register TLS destructor" and SIGABRT. This module defines
// __cxa_thread_atexit for the program instead: it keeps up to
// kThreadExitRecords registrations per thread in static thread storage, which
// takes no allocation, and runs them in reverse order when the thread ends
// (the main thread's from exit(), through an atexit handler set at its
// first registration: they run before the static objects constructed
// before that are destroyed). Only past that many does it hand on to the C
// library. So a refused allocation surfaces as std::bad_alloc or a null
// pointer that the program reports, never as an abort.
constexpr int kThreadExitRecords = 64;

// Registers `destructor(object)` to run when the calling thread ends.
// Returns 0, or -1 when it could not be registered.
int at_thread_exit(void (*destructor)(void*), void* object);

#endif  // QUAVEL_PLATFORM_MEMORY_H_
