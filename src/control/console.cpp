#include "control/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/terminal.h"

thread_local constinit bool console_silenced = false;

namespace {

thread_local std::string* capture_to = nullptr;  // nullptr: standard output

void console_vwrite(const char* format, va_list args) {
  if (console_silenced) return;
  if (capture_to != nullptr) {
    va_list again;
    va_copy(again, args);
    char small[256];
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
      capture_to->append(small, static_cast<size_t>(length));
    } else if (length >= 0) {
      size_t old = capture_to->size();
      capture_to->resize(old + static_cast<size_t>(length) + 1);
      std::vsnprintf(capture_to->data() + old, static_cast<size_t>(length) + 1, format, again);
      capture_to->resize(old + static_cast<size_t>(length));
    }
    va_end(again);
  } else {
    std::vfprintf(stdout, format, args);
    if (output_is_terminal()) std::fflush(stdout);
  }
}

}  // namespace

void console_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vwrite(format, args);
  va_end(args);
}

#if !(defined(__GNUC__) && !defined(__clang__))
void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vwrite(format, args);
  va_end(args);
}
#endif

void fail_and_exit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
  // _Exit: nothing else runs, not even other threads' cleanup.
  std::_Exit(1);
}

void console_capture(std::string* capture) { capture_to = capture; }

void console_silence(bool on) { console_silenced = on; }

void console_flush() { std::fflush(stdout); }
