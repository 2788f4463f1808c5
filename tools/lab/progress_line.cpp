#include "progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

ProgressLine::ProgressLine(int choice) {
  if (choice < 0) return;
  if (isatty(STDERR_FILENO) == 1) {
    mode_ = Mode::kTerminal;
    return;
  }
  struct stat info;
  const bool file = fstat(STDERR_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  if (file || choice > 0) mode_ = Mode::kLines;
  // Unasked, a log hears of work that lasts: its first line comes after
  // ten seconds, and a short batch's log stays as it was.
  if (choice == 0) {
    shown_at_ = 0;
    quiet_start_ = true;
  }
}

ProgressLine::~ProgressLine() { clear(); }

std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  char text[64];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

namespace {

// Runs per second of this process's runs (a resumed batch's earlier ones
// not counted).
double rate_of(uint64_t runs, double seconds) { return seconds > 0 ? static_cast<double>(runs) / seconds : 0; }

}  // namespace

void ProgressLine::show(const BatchProgress& p) {
  if (mode_ == Mode::kOff) return;
  const double rate = rate_of(p.done - p.resumed, p.seconds);
  const double percent = p.total > 0 ? 100.0 * static_cast<double>(p.done) / static_cast<double>(p.total) : 100;
  char text[256];
  std::snprintf(text, sizeof text, "quavel-lab: %llu of %llu runs, %.1f %%, %.0f runs/s",
                static_cast<unsigned long long>(p.done), static_cast<unsigned long long>(p.total), percent, rate);
  std::string line = text;
  if (p.done < p.total) {
    line += rate > 0 ? ", " + duration_text(static_cast<double>(p.total - p.done) / rate) + " left" : "";
  } else {
    line += ", done in " + duration_text(p.seconds);
  }
  put(line, p.seconds, p.done >= p.total);
}

void ProgressLine::show(const HuntProgress& p, uint64_t tours_wanted) {
  if (mode_ == Mode::kOff) return;
  char text[256];
  std::snprintf(text, sizeof text, "quavel-lab: %llu of %llu tours in %llu runs, %.0f runs/s",
                static_cast<unsigned long long>(p.tours), static_cast<unsigned long long>(tours_wanted),
                static_cast<unsigned long long>(p.runs), rate_of(p.runs, p.seconds));
  std::string line = text;
  // At the rate so far: the runs per tour, times the tours still to find.
  if (p.tours > 0 && p.tours < tours_wanted && p.seconds > 0) {
    const double per_tour = p.seconds / static_cast<double>(p.tours);
    line += ", about " + duration_text(per_tour * static_cast<double>(tours_wanted - p.tours)) + " left";
  }
  put(line, p.seconds, p.tours >= tours_wanted);
}

void ProgressLine::put(const std::string& text, double seconds, bool last) {
  if (mode_ == Mode::kTerminal) {
    if (shown_at_ >= 0 && seconds - shown_at_ < 0.5 && !last) return;
    shown_at_ = seconds;
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    on_screen_ = true;
  } else {
    if (shown_at_ >= 0 && seconds - shown_at_ < 10 && !last) return;
    if (last && quiet_start_ && !printed_) return;
    shown_at_ = seconds;
    printed_ = true;
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!on_screen_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  on_screen_ = false;
}
