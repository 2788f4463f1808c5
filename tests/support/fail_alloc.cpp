// A fault injector, loaded with LD_PRELOAD into a program under test: it
// makes the K-th memory allocation fail, so that a test can walk K over every
// allocation of a run and see what the program does with each one refused.
//
// Environment:
//   QUAVEL_FAIL_ALLOC=K        K >= 1: the K-th allocation returns null (only
//                              that one; later ones succeed again). Unset, 0
//                              or not a number: none fails.
//   QUAVEL_ALLOC_REPORT=PATH   when the process exits through exit() (a
//                              return from main included), the number of
//                              allocations counted is written to PATH as a
//                              decimal line. _exit and _Exit skip it.
//   QUAVEL_FAIL_ALLOC_TRACE=1  the failed allocation is described on
//                              standard error with a backtrace, to find it.
//   QUAVEL_FIXED_TIME=T        time() returns T: a program that seeds itself
//                              from the clock then runs the same every time.
//
// Counted, from the moment main is called (the C and C++ runtimes' own set-up
// before main is not): malloc, calloc, realloc, reallocarray, memalign,
// aligned_alloc, posix_memalign, valloc, pvalloc and mmap of anonymous memory
// with no fixed address. operator new and the C library's own allocations
// (stdio buffers, fopen, thread-local destructor records) go through malloc
// and calloc and so are counted too; the C library's internal mmap calls
// (large malloc blocks, thread stacks) are not. A count of threads is shared.
//
// Built as a shared library by tests/CMakeLists.txt; it uses nothing of the
// C++ library, so that it stays usable before that library is set up.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

extern "C" {
// The C library's allocator under its own names, so that the wrappers below
// reach it without dlsym (which allocates itself).
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

unsigned long fail_at = 0;       // K, 0: none fails
const char* report_path = nullptr;
bool trace = false;
bool counting = false;           // set when main is entered
unsigned long counted = 0;       // allocations so far, updated atomically
bool time_fixed = false;
time_t fixed_time = 0;

unsigned long parse_number(const char* text, bool* ok) {
  *ok = false;
  if (text == nullptr || *text == '\0') return 0;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  *ok = true;
  return value;
}

void write_text(int fd, const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    ssize_t wrote = write(fd, text, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    length -= static_cast<size_t>(wrote);
  }
}

// Decimal digits of `value` into `text` (room for 21 bytes).
void format_number(unsigned long value, char* text) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
}

// Counts one allocation; true iff it is the one to refuse.
bool refuse(const char* kind) {
  if (!__atomic_load_n(&counting, __ATOMIC_ACQUIRE)) return false;
  const unsigned long number = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
  if (number != fail_at) return false;
  if (trace) {
    char text[21];
    format_number(number, text);
    write_text(2, "fail_alloc: refusing allocation ");
    write_text(2, text);
    write_text(2, " (");
    write_text(2, kind);
    write_text(2, ")\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  }
  return true;
}

void write_report() {
  if (report_path == nullptr) return;
  const int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[22];
  format_number(__atomic_load_n(&counted, __ATOMIC_RELAXED), text);
  write_text(fd, text);
  write_text(fd, "\n");
  close(fd);
}

__attribute__((constructor)) void read_settings() {
  bool ok;
  fail_at = parse_number(getenv("QUAVEL_FAIL_ALLOC"), &ok);
  report_path = getenv("QUAVEL_ALLOC_REPORT");
  const char* trace_setting = getenv("QUAVEL_FAIL_ALLOC_TRACE");
  trace = trace_setting != nullptr && *trace_setting != '\0' && *trace_setting != '0';
  fixed_time = static_cast<time_t>(parse_number(getenv("QUAVEL_FIXED_TIME"), &time_fixed));
  if (trace) {
    void* frame;
    backtrace(&frame, 1);  // loads what backtrace needs now, not when failing
  }
}

__attribute__((destructor)) void at_exit() { write_report(); }

using MainFunction = int (*)(int, char**, char**);
MainFunction real_main = nullptr;

int counting_main(int argc, char** argv, char** envp) {
  __atomic_store_n(&counting, true, __ATOMIC_RELEASE);
  return real_main(argc, argv, envp);
}

// The next definition of `name` (the C library's), looked up on first use
// and kept in *slot. No function-local static: its guard is the C++
// library's.
template <typename Function>
Function next_symbol(Function* slot, const char* name) {
  Function found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == nullptr) {
    found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  return found;
}

}  // namespace

extern "C" {

// The C library calls main from here: the program's main is swapped for one
// that turns counting on first.
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  using StartMain = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
  static StartMain slot = nullptr;
  StartMain real = next_symbol(&slot, "__libc_start_main");
  real_main = main;
  return real(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(size_t size) {
  if (refuse("malloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (refuse("calloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  // realloc(p, 0) frees; it allocates nothing and so is not counted.
  if ((block == nullptr || size != 0) && refuse("realloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

void* memalign(size_t alignment, size_t size) {
  if (refuse("memalign")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  using Function = void* (*)(size_t, size_t);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "aligned_alloc");
  if (refuse("aligned_alloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  using Function = int (*)(void**, size_t, size_t);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "posix_memalign");
  if (refuse("posix_memalign")) return ENOMEM;
  return real(result, alignment, size);
}

void* valloc(size_t size) {
  using Function = void* (*)(size_t);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "valloc");
  if (refuse("valloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(size);
}

void* pvalloc(size_t size) {
  using Function = void* (*)(size_t);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "pvalloc");
  if (refuse("pvalloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(size);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using Function = void* (*)(void*, size_t, int, int, int, off_t);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "mmap");
  if ((flags & MAP_ANONYMOUS) != 0 && (flags & MAP_FIXED) == 0 && refuse("mmap")) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(address, length, protection, flags, fd, offset);
}

time_t time(time_t* result) {
  using Function = time_t (*)(time_t*);
  static Function slot = nullptr;
  Function real = next_symbol(&slot, "time");
  if (!time_fixed) return real(result);
  if (result != nullptr) *result = fixed_time;
  return fixed_time;
}

}  // extern "C"
