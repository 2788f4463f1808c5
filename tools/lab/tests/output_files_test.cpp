// Output files never look complete when they are not: each is written
// beside its name and renamed into place when done, an interrupted batch
// leaves none, and a name that is empty or is the parameter file is refused.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

// The names in `folder`, without . and ..
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Starts quavel-lab with `arguments`, its output thrown away and the
// signals at their defaults (as from an interactive shell).
pid_t start_lab(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    alarm(300);  // a lab that does not stop is ended rather than waited for
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The raw wait status of `pid`.
int wait_lab(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(OutputFiles, EmptyNamesAndTheParameterFileAreRefused) {
  const std::string config = config_file(typical_parameters());
  const std::string before = read_file(config);
  // The same file by another name.
  const std::string link = temp_path("link.cfg");
  ASSERT_EQ(symlink(config.c_str(), link.c_str()), 0);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"batch", config, "--seeds", "0..9", "--csv", ""}, 2, "quavel-lab: --csv: the file name is empty"},
      {{"run", config, "--seed", "3", "--html", ""}, 2, "quavel-lab: --html: the file name is empty"},
      {{"run", config, "--seed", "3", "--svg", ""}, 2, "quavel-lab: --svg: the file name is empty"},
      {{"run", config, "--seed", "3", "--chosen-counts", ""}, 2,
       "quavel-lab: --chosen-counts: the file name is empty"},
      {{"solve", config, "--from-seed", "0", "--svg", ""}, 2, "quavel-lab: --svg: the file name is empty"},
      {{"batch", config, "--seeds", "0..9", "--csv", config}, 1,
       "quavel-lab: cannot write " + config + ": it is the parameter file"},
      {{"batch", config, "--seeds", "0..9", "--csv", link}, 1,
       "quavel-lab: cannot write " + link + ": it is the parameter file"},
      {{"run", config, "--seed", "3", "--html", config}, 1,
       "quavel-lab: cannot write " + config + ": it is the parameter file"},
      {{"run", config, "--seed", "3", "--chosen-counts", config}, 1,
       "quavel-lab: cannot write " + config + ": it is the parameter file"},
      {{"solve", config, "--from-seed", "0", "--svg", link}, 1,
       "quavel-lab: cannot write " + link + ": it is the parameter file"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += " '" + a + "'";
    const ProcessResult r = run_lab(c.arguments);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << shown << "\n" << r.err;
    EXPECT_EQ(read_file(config), before) << shown << ": the parameter file changed";
  }
}

// Two batches writing the same CSV at once: each writes a file of its own
// and renames it, so the file holds one of them whole, never rows of both.
TEST(OutputFiles, TwoBatchesWritingOneCsvLeaveOneWhole) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::string> ranges = {"0..19999", "20000..39999"};
  std::vector<std::string> expected;
  for (const std::string& seeds : ranges) {
    expected.push_back(run_lab({"batch", config, "--seeds", seeds, "--csv", "-"}).out);
    ASSERT_GT(expected.back().size(), 100000u);
  }
  const std::string folder = temp_path("");
  const std::string csv = folder + "/runs.csv";
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> writers;
    for (const std::string& seeds : ranges) writers.push_back(start_lab({"batch", config, "--seeds", seeds, "--csv", csv}));
    for (pid_t pid : writers) {
      const int status = wait_lab(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    const std::string written = read_file(csv);
    EXPECT_TRUE(written == expected[0] || written == expected[1])
        << "round " << round << ": " << written.size() << " bytes, neither batch's rows whole";
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"runs.csv"}) << "round " << round;
  }
}

// A batch ended by a signal leaves no file under the name it was given (and
// no temporary file either), whether the name was new or an older file's:
// only the partial file that a resume goes on from, under its own name.
TEST(OutputFiles, AnInterruptedBatchLeavesNoFileThatLooksFinished) {
  const std::string config = config_file(typical_parameters());
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool older : {false, true}) {
      const std::string name = std::string(strsignal(number)) + (older ? ", over an older file" : ", a new file");
      const std::string folder = temp_path("");
      const std::string csv = folder + "/runs.csv";
      if (older) write_file(csv, "older\n");
      const pid_t pid = start_lab({"batch", config, "--seeds", "0..4294967295", "--csv", csv});
      // Rows are being written once a file other than the older one has some.
      bool writing = false;
      for (int tries = 0; tries < 6000 && !writing; ++tries) {
        for (const std::string& entry : folder_entries(folder)) {
          struct stat info;
          const std::string path = folder + "/" + entry;
          if (stat(path.c_str(), &info) == 0 && info.st_size > 1000 && read_file(path) != "older\n") writing = true;
        }
        if (!writing) usleep(10000);
      }
      EXPECT_TRUE(writing) << name << ": the batch wrote nothing";
      kill(pid, number);
      const int status = wait_lab(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << name << ": status " << status;
      const std::vector<std::string> left = folder_entries(folder);
      if (older) {
        EXPECT_EQ(left, (std::vector<std::string>{"runs.csv", "runs.csv.partial"})) << name;
        EXPECT_EQ(read_file(csv), "older\n") << name;
      } else {
        EXPECT_EQ(left, std::vector<std::string>{"runs.csv.partial"}) << name;
      }
    }
  }
}

}  // namespace
