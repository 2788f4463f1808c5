#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The first number in a one-line file, or 0 when it has none ("max").
uint64_t file_number(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  unsigned long long value = 0;
  if (std::fscanf(file, "%llu", &value) != 1) value = 0;
  std::fclose(file);
  return value;
}

constexpr uint64_t kMappedBlock = 16 * 1024;

uint64_t read_budget() {
  uint64_t budget = meminfo_bytes("MemAvailable");
  if (budget == 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) budget = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  budget += meminfo_bytes("SwapFree");
  uint64_t group_limit = file_number("/sys/fs/cgroup/memory.max");
  if (group_limit != 0) {
    uint64_t group_used = file_number("/sys/fs/cgroup/memory.current");
    uint64_t group_left = group_limit > group_used ? group_limit - group_used : 0;
    if (group_left < budget) budget = group_left;
  }
  return budget == 0 ? UINT64_MAX : budget;
}

}  // namespace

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
