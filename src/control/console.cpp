/*
 * Formats text for the current run, then drops it, appends it to the run's capture string or
 * prints it to standard output. The setters store that choice in the run record, so unlike
 * printing they need a current run.
 */
#include "control/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/terminal.h"

namespace {

void console_vwrite(const char* format, va_list args) {
  const Run* run = current_run;
  std::string* capture = run != nullptr ? run->console_capture : nullptr;
  // Silence wins over a capture that is also set.
  if (run != nullptr && run->console_silent) return;
  if (capture != nullptr) {
    va_list again;
    // The first vsnprintf uses up args, so a text too long for small needs this copy for its
    // second pass.
    va_copy(again, args);
    char small[256];
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
      capture->append(small, static_cast<size_t>(length));
    } else if (length >= 0) {
      size_t old = capture->size();
      // One byte extra for vsnprintf's terminating zero, cut off again below: 300 characters grow
      // the string by 301, then back to 300.
      capture->resize(old + static_cast<size_t>(length) + 1);
      std::vsnprintf(capture->data() + old, static_cast<size_t>(length) + 1, format, again);
      capture->resize(old + static_cast<size_t>(length));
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

void console_capture(std::string* capture) { this_run().console_capture = capture; }

void console_silence(bool on) { this_run().console_silent = on; }

void console_flush() { std::fflush(stdout); }
