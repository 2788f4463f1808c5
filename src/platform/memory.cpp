#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A "Name:   1234 kB" line of /proc/meminfo, in bytes; 0 when absent.
uint64_t meminfo_bytes(const char* name) {
  FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return 0;
  char line[256];
  uint64_t bytes = 0;
  size_t name_length = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib;
    if (std::strncmp(line, name, name_length) == 0 && line[name_length] == ':' &&
        std::sscanf(line + name_length + 1, "%llu", &kib) == 1) {
      bytes = kib * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

// The whole of a small text file (a few KiB at most); empty when it cannot
// be read.
std::string read_text(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// The number a one-line file starts with; false when there is no such file
// or it holds no number ("max": no limit).
bool file_number(const std::string& path, uint64_t* value) {
  const std::string text = read_text(path);
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  char* end;
  *value = std::strtoull(p, &end, 10);
  return true;
}

// The value of a "key value" line of a memory.stat file, 0 when absent.
uint64_t stat_value(const std::string& path, std::string_view key) {
  const std::string text = read_text(path);
  for (size_t line = 0; line < text.size();) {
    size_t next = text.find('\n', line);
    if (next == std::string::npos) next = text.size();
    const std::string_view entry(text.data() + line, next - line);
    if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == ' ') {
      return std::strtoull(text.c_str() + line + key.size() + 1, nullptr, 10);
    }
    line = next + 1;
  }
  return 0;
}

// The files that tell a group's limit and use, in one hierarchy.
struct GroupFiles {
  const char* limit;          // bytes the group may take; "max" or absent: no limit
  const char* usage;          // bytes it takes now, file cache included
  const char* stat;           // counters, among them the file cache the kernel can drop
  std::string_view reclaimable;  // that counter's key
};
constexpr GroupFiles kVersion2 = {"memory.max", "memory.current", "memory.stat", "inactive_file"};
constexpr GroupFiles kVersion1 = {"memory.limit_in_bytes", "memory.usage_in_bytes", "memory.stat",
                                  "total_inactive_file"};

// The least room any group leaves, from the group at `path` (as
// /proc/self/cgroup gives it, "/" being the hierarchy's root) up to the root
// of the hierarchy mounted at `mount`. A group's room is its limit less what
// it uses, not counting inactive file cache, which the kernel drops before
// it refuses memory. Groups whose directory is not there are skipped: inside
// a container the mount may show its own group as the root.
uint64_t room_along_path(const std::string& mount, std::string_view path, const GroupFiles& files) {
  // A path that climbs out of the hierarchy (a group outside this cgroup
  // namespace) cannot be followed: only the mount's root is read.
  if (path.empty() || path[0] != '/' || path.find("/..") != std::string_view::npos) path = "/";
  uint64_t room = UINT64_MAX;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string directory = mount + std::string(path == "/" ? std::string_view() : path) + "/";
    uint64_t limit;
    if (file_number(directory + files.limit, &limit)) {
      uint64_t usage = 0;
      file_number(directory + files.usage, &usage);
      const uint64_t cache = stat_value(directory + files.stat, files.reclaimable);
      const uint64_t used = usage > cache ? usage - cache : 0;
      const uint64_t left = limit > used ? limit - used : 0;
      if (left < room) room = left;
    }
    if (path == "/") return room;
    path = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  }
}

constexpr uint64_t kMappedBlock = 16 * 1024;

uint64_t read_budget() {
  uint64_t budget = meminfo_bytes("MemAvailable");
  if (budget == 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) budget = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  // Nothing known of the machine: only the control groups limit the tables.
  budget = budget == 0 ? UINT64_MAX : budget + meminfo_bytes("SwapFree");
  const uint64_t group_room = control_group_room(read_text("/proc/self/cgroup"), "/sys/fs/cgroup");
  return group_room < budget ? group_room : budget;
}

}  // namespace

uint64_t control_group_room(std::string_view cgroup_text, const std::string& root) {
  uint64_t room = UINT64_MAX;
  for (size_t line = 0; line < cgroup_text.size();) {
    size_t next = cgroup_text.find('\n', line);
    if (next == std::string_view::npos) next = cgroup_text.size();
    // "hierarchy-ID:controllers:path"; the path may hold colons itself.
    const std::string_view entry = cgroup_text.substr(line, next - line);
    line = next + 1;
    const size_t first = entry.find(':');
    const size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = entry.substr(0, first);
    const std::string_view controllers = entry.substr(first + 1, second - first - 1);
    const std::string_view path = entry.substr(second + 1);
    uint64_t left = UINT64_MAX;
    if (id == "0" && controllers.empty()) {
      left = room_along_path(root, path, kVersion2);
    } else {
      for (size_t at = 0; at <= controllers.size();) {
        size_t comma = controllers.find(',', at);
        if (comma == std::string_view::npos) comma = controllers.size();
        if (controllers.substr(at, comma - at) == "memory") {
          left = room_along_path(root + "/memory", path, kVersion1);
          break;
        }
        at = comma + 1;
      }
    }
    if (left < room) room = left;
  }
  return room;
}

uint64_t memory_budget() {
  static const uint64_t budget = read_budget();
  return budget;
}

void* allocate_zeroed(uint64_t bytes) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  if (bytes < kMappedBlock) return std::calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
  void* block = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void release_zeroed(void* block, uint64_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMappedBlock) {
    std::free(block);
  } else {
    munmap(block, static_cast<size_t>(bytes));
  }
}

namespace {

constexpr uint64_t kHugePage = uint64_t{2} << 20;

// Where the system takes advice for huge pages (Linux); elsewhere, as in
// WebAssembly, whose mappings cannot be given back in part, a large block
// comes from the C library like a small one.
#if defined(MADV_HUGEPAGE) && !defined(__EMSCRIPTEN__)
constexpr bool kHugePagesOnAdvice = true;
#else
constexpr bool kHugePagesOnAdvice = false;
#endif
constexpr uint64_t kLineBytes = 64;

uint64_t round_up(uint64_t bytes, uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

uint64_t mapped_bytes(uint64_t bytes) { return round_up(bytes, static_cast<uint64_t>(sysconf(_SC_PAGESIZE))); }

}  // namespace

void* allocate_large(uint64_t bytes) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  if (bytes < kHugePage || !kHugePagesOnAdvice) {
    return std::aligned_alloc(kLineBytes, static_cast<size_t>(round_up(bytes == 0 ? 1 : bytes, kLineBytes)));
  }
  // A mapping one huge page longer than the block, of which the part before
  // the first 2 MiB boundary and the part after the block go back at once.
  const uint64_t length = mapped_bytes(bytes);
  void* mapped = mmap(nullptr, static_cast<size_t>(length + kHugePage), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(block, static_cast<size_t>(length), MADV_HUGEPAGE);  // advice: no matter if not taken
#endif
  return block;
}

void release_large(void* block, uint64_t bytes) {
  if (block == nullptr) return;
  if (bytes < kHugePage || !kHugePagesOnAdvice) {
    std::free(block);
  } else {
    munmap(block, static_cast<size_t>(mapped_bytes(bytes)));
  }
}
