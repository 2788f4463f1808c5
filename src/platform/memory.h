// How much memory the program's matrices may take, and blocks of zero pages.
//
// Linux overcommits: a large malloc succeeds and the process is killed
// later, when the pages are touched. So the matrices keep a running total
// of their bytes and refuse any block that would take it past what the
// machine can really give: the memory the kernel reports available plus free
// swap, and no more than the process's control groups leave. A refusal
// gives the same orderly stop as a refused malloc.
#ifndef QUAVEL_PLATFORM_MEMORY_H_
#define QUAVEL_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The bytes the matrices may take in all, read once from the system: what
// /proc/meminfo gives as available plus free swap, capped by
// control_group_room for this process.
uint64_t memory_budget();

// The least room the process's control groups leave it, UINT64_MAX when
// none is limited. `cgroup_text` is the content of /proc/self/cgroup, one
// "hierarchy-ID:controllers:path" line per hierarchy; `root` is where the
// hierarchies are mounted (/sys/fs/cgroup): cgroup v2 (the "0::path" line) at
// root itself, read from memory.max, memory.current and memory.stat; the
// cgroup v1 memory controller (the line whose controllers include "memory")
// at root/memory, read from memory.limit_in_bytes, memory.usage_in_bytes and
// memory.stat. Every group from the process's own up to the hierarchy's root
// counts, so a limit set on a parent group holds too; a group's room is its
// limit less its use, without the inactive file cache that the kernel drops
// before it refuses memory. Group directories that are not there are
// skipped (a container's mount may show its own group as the root).
uint64_t control_group_room(std::string_view cgroup_text, const std::string& root);

// A zero-filled block of `bytes` bytes, or nullptr when it is refused.
// Blocks of 16 KiB and more are mapped straight from the kernel: their pages
// read 0 and take no memory until written, where the C library's calloc
// would clear (and so touch) every page of a block it takes from its heap.
void* allocate_zeroed(uint64_t bytes);

// Gives back a block from allocate_zeroed of the same size.
void release_zeroed(void* block, uint64_t bytes);

// A block of `bytes` bytes (contents undefined) for a large array, on a
// 64-byte boundary, or nullptr when it is refused. Blocks of 2 MiB and more
// are mapped from the kernel on a 2 MiB boundary and advised for huge pages,
// so that where the system gives transparent huge pages on advice, filling
// one costs a page fault per 2 MiB rather than per 4 KiB; the last partial
// 2 MiB stays in small pages, so a block takes no more memory than its
// bytes. Smaller blocks come from the C library.
void* allocate_large(uint64_t bytes);

// Gives back a block from allocate_large of the same size.
void release_large(void* block, uint64_t bytes);

// Storage from allocate_large for the network's arrays: they start on a
// cache line, so that a kernel's loads of a block never straddle two lines,
// and a large one is advised for huge pages, so that a large board is
// filled with few page faults. Throws std::bad_alloc when refused, as new
// does.
template <class T>
struct LineAllocator {
  using value_type = T;
  LineAllocator() = default;
  template <class U>
  explicit LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* block = n > SIZE_MAX / sizeof(T) ? nullptr : allocate_large(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept { release_large(p, n * sizeof(T)); }
  // Elements made without a value are left as they come (default
  // initialization): an array about to be filled is not cleared first,
  // which would cost a pass over it. Elements given a value get it.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept {
    return true;
  }
};
template <class T>
using LargeArray = std::vector<T, LineAllocator<T>>;

#endif  // QUAVEL_PLATFORM_MEMORY_H_
