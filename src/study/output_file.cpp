#include "study/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <vector>

namespace {

// A refused allocation is out of memory, whichever call met it: it ends the
// program with its one message for that (quavel-lab: lab_main.cpp), not as a
// file problem.
std::string with_reason(const std::string& what, int error) {
  if (error == ENOMEM) throw std::bad_alloc();
  return error != 0 ? what + ": " + std::strerror(error) : what;
}

// The folder part of `path`: "." for a bare file name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The temporary files being written, where a signal handler can reach
// them: a slot is in use while its name holds a file to remove.
constexpr int kSlots = 8;
char unfinished_names[kSlots][PATH_MAX];
volatile sig_atomic_t unfinished_used[kSlots];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// stop_on_ending_signals: the first ending signal asks to stop (and is
// kept); any after it ends the process.
std::atomic<bool> stop_asked{false};
volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t stop_number = 0;

void on_ending_signal(int number) {
  if (stopping != 0 && stop_number == 0) {
    stop_number = number;
    stop_asked.store(true);
    return;
  }
  remove_unfinished_outputs();
  signal(number, SIG_DFL);
  raise(number);
}

// Ending signals remove the temporary files, then end the process as
// they would have. A signal ignored from the start (nohup) stays ignored.
bool signals_left_alone = false;

void handle_ending_signals() {
  static bool handled = false;
  if (handled || signals_left_alone) return;
  handled = true;
  for (int number : kEndingSignals) {
    struct sigaction now;
    if (sigaction(number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
}

// Blocks the ending signals while the list of temporary files changes.
struct EndingSignalsHeld {
  sigset_t before;
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int number : kEndingSignals) sigaddset(&held, number);
    pthread_sigmask(SIG_BLOCK, &held, &before);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// Writes to a descriptor and keeps the errno of the first write that
// failed: a stream's error state alone cannot say why.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(1 << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
      const ssize_t wrote = write(fd_, next, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        error_ = wrote < 0 ? errno : EIO;
        break;
      }
      next += wrote;
      left -= static_cast<size_t>(wrote);
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

// Forgets slot `slot` after its file was removed or renamed.
void release_slot(int slot) {
  EndingSignalsHeld held;
  unfinished_used[slot] = 0;
}

}  // namespace

struct OutputFile {
  std::string path;
  std::string temporary;  // "" when written in place
  int slot = -1;          // in unfinished_names, while the temporary file is there
  int fd = -1;
  std::unique_ptr<DescriptorBuffer> buffer;
  std::ostream stream{nullptr};
};

void OutputFileDeleter::operator()(OutputFile* file) const {
  if (file->fd >= 0) close(file->fd);
  if (file->slot >= 0) {
    unlink(file->temporary.c_str());
    release_slot(file->slot);
  }
  delete file;
}

void remove_unfinished_outputs() {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (unfinished_used[slot] != 0) unlink(unfinished_names[slot]);
  }
}

std::string open_output_file(const std::string& path, std::unique_ptr<OutputFile, OutputFileDeleter>* result) {
  const std::string problem = "cannot write " + path;
  std::unique_ptr<OutputFile, OutputFileDeleter> file(new OutputFile);
  file->path = path;
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe is written as it is: renaming a file onto it
    // would replace it.
    file->fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (file->fd < 0) return with_reason(problem, errno);
  } else {
    std::string name = path + ".partial-XXXXXX";
    if (name.size() >= PATH_MAX) return with_reason(problem, ENAMETOOLONG);
    handle_ending_signals();
    {
      EndingSignalsHeld held;
      int slot = 0;
      while (slot < kSlots && unfinished_used[slot] != 0) ++slot;
      if (slot == kSlots) return problem + ": too many files open at once";
      file->fd = mkostemp(name.data(), O_CLOEXEC);
      if (file->fd < 0) return with_reason(problem, errno);
      std::memcpy(unfinished_names[slot], name.c_str(), name.size() + 1);
      unfinished_used[slot] = 1;
      file->slot = slot;
      file->temporary = name;
    }
    // The file gets the mode it had, or that of a new file (mkostemp's is
    // private).
    mode_t mode = 0;
    if (exists) {
      mode = info.st_mode & 07777;
    } else {
      mode = umask(0);
      umask(mode);
      mode = 0666 & ~mode;
    }
    if (fchmod(file->fd, mode) != 0) return with_reason(problem, errno);
  }
  file->buffer = std::make_unique<DescriptorBuffer>(file->fd);
  file->stream.rdbuf(file->buffer.get());
  *result = std::move(file);
  return "";
}

std::ostream& output_stream(OutputFile& file) { return file.stream; }

std::string finish_output_file(OutputFile& file) {
  file.stream.flush();
  int error = file.buffer->error();
  if (error == 0 && !file.stream) error = EIO;
  const int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && file.slot >= 0 && rename(file.temporary.c_str(), file.path.c_str()) != 0) error = errno;
  if (file.slot >= 0) {
    if (error != 0) unlink(file.temporary.c_str());
    release_slot(file.slot);
    file.slot = -1;
  }
  return error == 0 ? "" : with_reason("cannot write " + file.path, error);
}

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd: 0 before 1 before 2.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  signal(SIGPIPE, SIG_IGN);
}

namespace {

int first_write_error = 0;  // of write_standard_output; 0: none failed

}  // namespace

void write_standard_output(const std::string& text) {
  std::cout.flush();
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && first_write_error == 0) {
    first_write_error = errno;
  }
}

std::string finish_standard_output() {
  // A failed write empties the buffer, so only a failure now tells why:
  // the text still held is written first, while errno is watched (the
  // flush of std::cout would do it too, since it writes through stdout).
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = flushed ? first_write_error : errno;
  std::cout.flush();
  if (flushed && !std::ferror(stdout) && std::cout) return "";
  return with_reason("cannot write standard output", error);
}

std::string check_output_path(const std::string& path, const std::string& config) {
  const std::string problem = "cannot write " + path;
  if (path.empty()) return "cannot write a file without a name: the name is empty";
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem + ": it is a folder";
    struct stat read_from;
    if (stat(config.c_str(), &read_from) == 0 && read_from.st_dev == info.st_dev && read_from.st_ino == info.st_ino) {
      return problem + ": it is the parameter file";
    }
    if (access(path.c_str(), W_OK) != 0) return with_reason(problem, errno);
    return "";
  }
  if (errno != ENOENT) return with_reason(problem, errno);
  const std::string folder = folder_of(path);
  if (stat(folder.c_str(), &info) != 0) {
    return errno == ENOENT ? problem + ": the folder " + folder + " does not exist" : with_reason(problem, errno);
  }
  if (!S_ISDIR(info.st_mode)) return problem + ": " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) return with_reason(problem, errno);
  return "";
}

std::string write_text_file(const std::string& path, const std::string& text) {
  std::unique_ptr<OutputFile, OutputFileDeleter> file;
  const std::string problem = open_output_file(path, &file);
  if (!problem.empty()) return problem;
  output_stream(*file).write(text.data(), static_cast<std::streamsize>(text.size()));
  return finish_output_file(*file);
}

void leave_ending_signals_alone() { signals_left_alone = true; }

const std::atomic<bool>* stop_on_ending_signals() {
  stopping = 1;
  handle_ending_signals();
  return &stop_asked;
}

int stopping_signal() { return stop_number; }

void end_by_stopping_signal() {
  const int number = stop_number;
  if (number == 0) return;
  remove_unfinished_outputs();
  std::fflush(stdout);
  std::fflush(stderr);
  signal(number, SIG_DFL);
  raise(number);
}

std::string finish_output_file_as(OutputFile& file, const std::string& path) {
  file.path = path;
  return finish_output_file(file);
}

uint64_t output_bytes(OutputFile& file) {
  file.stream.flush();
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}
