#include "platform/memory.h"

#include <pthread.h>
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

// ---------------------------------------------------------------------------
// Thread-local destructors

namespace {

struct ThreadExitRecord {
  void (*destructor)(void*);
  void* object;
};

// Trivial types in static thread storage: reaching them allocates nothing.
thread_local ThreadExitRecord thread_exit_records[kThreadExitRecords];
thread_local int thread_exit_record_count = 0;
thread_local bool thread_exit_hooked = false;  // something runs the records when the thread ends

pthread_key_t thread_exit_key;
pthread_once_t thread_exit_key_once = PTHREAD_ONCE_INIT;
bool thread_exit_key_made = false;

// Destroys the calling thread's objects, the last registered first; a
// destructor may register further objects, which are destroyed as well.
void run_thread_exit_records() {
  while (thread_exit_record_count > 0) {
    const ThreadExitRecord record = thread_exit_records[--thread_exit_record_count];
    record.destructor(record.object);
  }
}

void run_main_thread_records() {
  run_thread_exit_records();
  thread_exit_hooked = false;  // an object first used after this registers again
}

void run_records_of_ending_thread(void*) { run_thread_exit_records(); }

void make_thread_exit_key() {
  thread_exit_key_made = pthread_key_create(&thread_exit_key, run_records_of_ending_thread) == 0;
}

// Arranges for the calling thread's records to run when it ends; false when
// that cannot be done. Neither way allocates in the usual case: atexit has
// room for 32 handlers of its own, and a thread keeps the values of the first
// 32 keys in its own descriptor.
bool hook_thread_exit() {
  if (thread_exit_hooked) return true;
  if (gettid() == getpid()) {
    // The main thread ends through exit(), which runs no key destructors.
    thread_exit_hooked = std::atexit(run_main_thread_records) == 0;
  } else {
    pthread_once(&thread_exit_key_once, make_thread_exit_key);
    static int marker;  // any non-null value makes the key's destructor run
    thread_exit_hooked = thread_exit_key_made && pthread_setspecific(thread_exit_key, &marker) == 0;
  }
  return thread_exit_hooked;
}

}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso_handle);

int at_thread_exit(void (*destructor)(void*), void* object) {
  if (thread_exit_record_count >= kThreadExitRecords || !hook_thread_exit()) return -1;
  thread_exit_records[thread_exit_record_count++] = {destructor, object};
  return 0;
}

// Called by the code the compiler generates for the first use of a
// thread-local object with a destructor. The program never unloads code, so
// `dso_handle` (which keeps a shared library loaded while its objects live)
// is needed only on the C library's own path.
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle) noexcept {
  if (at_thread_exit(destructor, object) == 0) return 0;
  return __cxa_thread_atexit_impl(destructor, object, dso_handle);
}
