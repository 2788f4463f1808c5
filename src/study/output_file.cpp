#include "study/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Where writing `path` goes: `path` itself, or the name its chain of
// symbolic links ends at (for a link that points nowhere yet, the name it
// points to), so that the link stays a link, as with `sort -o`. A link in
// /proc names an open file, not a name: it is not followed. Among those,
// /proc/self/fd/N (where /dev/stdout and /dev/fd/N lead) is this process's
// descriptor N, written through a copy of it.
struct LinkTarget {
  std::string path;          // "" when the chain cannot be followed (`error`)
  bool in_proc = false;      // `path` is a link in /proc
  int own_descriptor = -1;   // N of /proc/self/fd/N; -1 for any other path
  int error = 0;
};

LinkTarget link_target(const std::string& path) {
  LinkTarget target{path};
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(target.path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    const std::string folder = folder_of(target.path);
    struct statfs system;
    if (statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
      target.in_proc = true;
      struct stat descriptors, own;
      const std::string name = target.path.substr(target.path.find_last_of('/') + 1);
      if (stat(folder.c_str(), &descriptors) == 0 && stat("/proc/self/fd", &own) == 0 &&
          descriptors.st_dev == own.st_dev && descriptors.st_ino == own.st_ino && !name.empty() && name.size() < 10 &&
          name.find_first_not_of("0123456789") == std::string::npos) {
        target.own_descriptor = std::stoi(name);
      }
      return target;
    }
    if (links == 40) return LinkTarget{"", false, -1, ELOOP};  // as many as the system follows
    char next[PATH_MAX];
    const ssize_t size = readlink(target.path.c_str(), next, sizeof next);
    if (size < 0 || static_cast<size_t>(size) == sizeof next) {
      return LinkTarget{"", false, -1, size < 0 ? errno : ENAMETOOLONG};
    }
    const std::string pointed(next, static_cast<size_t>(size));
    const bool relative = pointed[0] != '/' && target.path.find('/') != std::string::npos;
    target.path = relative ? folder + "/" + pointed : pointed;
  }
}

// 0 when descriptor `number` is open for writing, else the errno that
// writing it would meet.
int writable_descriptor(int number) {
  const int flags = fcntl(number, F_GETFL);
  if (flags < 0) return errno;
  return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

// Whether `a` and `b` are one file that writing one of them would change
// under the reading of the other. A terminal or /dev/null that is both
// read and written is no such file.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && !S_ISCHR(a.st_mode);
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
  std::string path;       // as given, for messages
  std::string target;     // where the links of `path` end: the file replaced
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
  const LinkTarget target = link_target(path);
  if (target.path.empty()) return with_reason(problem, target.error);
  file->target = target.path;
  struct stat info;
  const bool exists = stat(file->target.c_str(), &info) == 0;
  if (!exists && target.in_proc) return with_reason(problem, errno);
  if (target.own_descriptor >= 0) {
    // The descriptor itself, shared: the text lands where its redirection
    // put it (after what a shell's `>> FILE` holds; after standard
    // output's text when it is standard output, at the offset they share).
    const int error = writable_descriptor(target.own_descriptor);
    if (error != 0) return with_reason(problem, error);
    file->fd = fcntl(target.own_descriptor, F_DUPFD_CLOEXEC, 0);
    if (file->fd < 0) return with_reason(problem, errno);
  } else if (exists && (!S_ISREG(info.st_mode) || target.in_proc)) {
    // A device or a pipe is written as it is: renaming a file onto it
    // would replace it. A file open in another process is added to.
    const int append = S_ISREG(info.st_mode) ? O_APPEND : O_TRUNC;
    file->fd = open(path.c_str(), O_WRONLY | append | O_CLOEXEC);
    if (file->fd < 0) return with_reason(problem, errno);
  } else {
    // Beside the file the links end at: the rename replaces that one.
    std::string name = file->target + ".partial-XXXXXX";
    if (name.size() >= PATH_MAX) return with_reason(problem, ENAMETOOLONG);
    handle_ending_signals();
    {
      EndingSignalsHeld held;
      int slot = 0;
      while (slot < kSlots && unfinished_used[slot] != 0) ++slot;
      if (slot == kSlots) return problem + ": too many files open at once";
      file->fd = mkostemp(name.data(), O_CLOEXEC);
      if (file->fd < 0) return with_reason(problem + ": cannot create a file in " + folder_of(file->target), errno);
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
  if (error == 0 && file.slot >= 0 && rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
  if (file.slot >= 0) {
    if (error != 0) unlink(file.temporary.c_str());
    release_slot(file.slot);
    file.slot = -1;
  }
  return error == 0 ? "" : with_reason("cannot write " + file.path, error);
}

namespace {

// Standard output goes through a stream of the lab's own, with a writer
// that keeps the errno of the first write that failed: C's stdout forgets
// it (a failed write empties the buffer, and the next flush succeeds), and
// the core prints through stdout, std::cout through the core's C calls.
int standard_output_error = 0;  // 0: no write failed

ssize_t write_standard_output_bytes(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(STDOUT_FILENO, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (standard_output_error == 0) standard_output_error = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  return static_cast<ssize_t>(done);
}

// std::cout's text, handed to C's stdout as it comes (unbuffered, as
// std::cout is while it is synchronised with C's streams), so that the
// two keep their order.
class StandardOutputBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(traits_type::to_char_type(c), stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<size_t>(size), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

// Buffered as the C library buffers its own stdout: by lines on a
// terminal, otherwise in blocks of the descriptor's size, BUFSIZ at most.
char standard_output_buffer[BUFSIZ];

}  // namespace

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd: 0 before 1 before 2.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  signal(SIGPIPE, SIG_IGN);

  cookie_io_functions_t writer{};
  writer.write = write_standard_output_bytes;
  FILE* stream = fopencookie(nullptr, "w", writer);
  if (stream == nullptr) throw std::bad_alloc();
  size_t size = BUFSIZ;
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) == 0 && info.st_blksize > 0 && static_cast<size_t>(info.st_blksize) < size) {
    size = static_cast<size_t>(info.st_blksize);
  }
  setvbuf(stream, standard_output_buffer, isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, size);
  stdout = stream;
  // Never destroyed: std::cout is flushed after static objects are gone,
  // as the process ends.
  static StandardOutputBuffer* const buffer = new StandardOutputBuffer;
  std::cout.rdbuf(buffer);
}

void write_standard_output(const std::string& text) {
  std::cout.flush();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string finish_standard_output() {
  const bool flushed = std::fflush(stdout) == 0;
  std::cout.flush();
  if (flushed && !std::ferror(stdout) && std::cout) return "";
  return with_reason("cannot write standard output", standard_output_error);
}

std::string check_standard_output(const std::string& config) {
  struct stat written, read_from;
  if (fstat(STDOUT_FILENO, &written) == 0 && stat(config.c_str(), &read_from) == 0 && same_file(read_from, written)) {
    return "cannot write standard output: it is the parameter file";
  }
  return "";
}

std::string check_output_path(const std::string& path, const std::string& config) {
  const std::string problem = "cannot write " + path;
  if (path.empty()) return "cannot write a file without a name: the name is empty";
  const LinkTarget link = link_target(path);
  if (link.path.empty()) return with_reason(problem, link.error);
  const std::string& target = link.path;
  struct stat info;
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem + ": it is a folder";
    struct stat read_from;
    if (stat(config.c_str(), &read_from) == 0 && same_file(read_from, info)) return problem + ": it is the parameter file";
    if (link.own_descriptor >= 0) {
      const int error = writable_descriptor(link.own_descriptor);
      return error == 0 ? "" : with_reason(problem, error);
    }
    if (access(target.c_str(), W_OK) != 0) return with_reason(problem, errno);
    if (!S_ISREG(info.st_mode) || link.in_proc) return "";  // written in place
  } else {
    if (errno != ENOENT || link.in_proc) return with_reason(problem, errno);
    const std::string folder = folder_of(target);
    if (stat(folder.c_str(), &info) != 0) {
      return errno == ENOENT ? problem + ": the folder " + folder + " does not exist" : with_reason(problem, errno);
    }
    if (!S_ISDIR(info.st_mode)) return problem + ": " + folder + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return with_reason(problem, errno);
  }
  // The file is written beside its name and renamed onto it: making that
  // file now is the one sure test (a folder such as /proc passes every
  // permission check and still takes no new file). It is removed at once.
  std::unique_ptr<OutputFile, OutputFileDeleter> trial;
  return open_output_file(path, &trial);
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
  const LinkTarget target = link_target(path);
  file.target = target.path.empty() ? path : target.path;
  return finish_output_file(file);
}

bool written_in_place(const OutputFile& file) { return file.temporary.empty(); }

uint64_t output_bytes(OutputFile& file) {
  file.stream.flush();
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}
