// Output files never look complete when they are not: each is written
// beside its name and renamed into place when done, an interrupted batch
// leaves none, and a name that is empty or is the parameter file is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab_process.h"
#include "support/network_fixture.h"

namespace {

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

// Standard output opened on the parameter file by the shell, to append to
// it or to write over it in place, is refused before anything is written,
// for every command (all of them write standard output).
TEST(OutputFiles, StandardOutputThatIsTheParameterFileIsRefused) {
  const std::string config = config_file(typical_parameters());
  const std::string before = read_file(config);
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "3"},
      {"batch", config, "--seeds", "0..3"},
      {"batch", config, "--seeds", "0..3", "--json"},
      {"batch", config, "--seeds", "0..3", "--csv", "-"},
      {"solve", config, "--from-seed", "0"},
      {"solve", config, "--from-seed", "3", "--join"},
  };
  for (const std::string redirection : {">>", "1<>"}) {
    for (const std::vector<std::string>& command : commands) {
      write_file(config, before);  // as it was, whatever an earlier case did
      std::string shown = "quavel-lab";
      for (const std::string& a : command) shown += " " + a;
      shown += " " + redirection + " " + config;
      std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection + " \"$CONFIG\"",
                                       QUAVEL_LAB_BINARY};
      argv.insert(argv.end(), command.begin(), command.end());
      ProcessOptions options;
      options.environment = {"CONFIG=" + config};
      const ProcessResult r = run_process(argv, options);
      EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
      EXPECT_EQ(r.err, "quavel-lab: cannot write standard output: it is the parameter file\n") << shown;
      EXPECT_EQ(read_file(config), before) << shown << ": the parameter file changed";
    }
  }
}

// An output named by a symbolic link is written through it, as `sort -o`
// writes: the link stays, the file it ends at gets the content (made when
// the link points to a name that is not there yet), and no temporary file
// is left in either folder.
TEST(OutputFiles, ALinkIsWrittenThroughAndStays) {
  const std::string config = config_file(typical_parameters());
  const std::string expected_csv = run_lab({"batch", config, "--seeds", "0..9", "--csv", "-"}).out;
  const std::string expected_counts = read_file([&] {
    const std::string path = temp_path("counts.txt");
    run_lab({"run", config, "--seed", "3", "--chosen-counts", path});
    return path;
  }());
  ASSERT_NE(expected_csv, "");
  ASSERT_NE(expected_counts, "");
  struct Case {
    const char* name;
    bool target_exists;
    bool chained;  // a link to a link to the file, in another folder
  };
  const Case cases[] = {{"a link to a file beside it", true, false},
                        {"a link to a name not there yet", false, false},
                        {"a link to a link to a file elsewhere", true, true}};
  for (const Case& c : cases) {
    for (bool csv : {true, false}) {
      const std::string links = temp_path("");
      const std::string files = c.chained ? temp_path("") : links;
      const std::string target = files + "target";
      if (c.target_exists) write_file(target, "older\n");
      const std::string link = links + "link";
      if (c.chained) {
        ASSERT_EQ(symlink(target.c_str(), (links + "middle").c_str()), 0);
        ASSERT_EQ(symlink("middle", link.c_str()), 0);
      } else {
        ASSERT_EQ(symlink("target", link.c_str()), 0);
      }
      const ProcessResult r = csv ? run_lab({"batch", config, "--seeds", "0..9", "--csv", link})
                                  : run_lab({"run", config, "--seed", "3", "--chosen-counts", link});
      const std::string shown = std::string(c.name) + (csv ? ", --csv" : ", --chosen-counts");
      EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
      struct stat info;
      ASSERT_EQ(lstat(link.c_str(), &info), 0) << shown;
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << shown << ": the link was replaced";
      EXPECT_EQ(read_file(target), csv ? expected_csv : expected_counts) << shown;
      const std::vector<std::string> in_links =
          c.chained ? std::vector<std::string>{"link", "middle"} : std::vector<std::string>{"link", "target"};
      EXPECT_EQ(folder_entries(links), in_links) << shown;
      if (c.chained) {
        EXPECT_EQ(folder_entries(files), std::vector<std::string>{"target"}) << shown;
      }
    }
  }
}

// /dev/stdout and /dev/fd/N name a descriptor: a file the shell opened
// there gets the output through that descriptor, after what `>>` keeps and
// in order with standard output's own text, and /dev/stdout stays a link.
TEST(OutputFiles, ADescriptorNamedAsAFileIsWrittenThrough) {
  const std::string config = config_file(typical_parameters());
  const ProcessResult alone = run_lab({"batch", config, "--seeds", "0..9", "--csv", "-"});
  ASSERT_EQ(alone.status, 0);
  const std::string rows = alone.out;
  const std::string summary = run_lab({"batch", config, "--seeds", "0..9"}).out;
  struct Case {
    std::string shell;     // how the shell opens the file
    std::string csv;       // the --csv name
    std::string expected;  // the file afterwards
  };
  const std::string older = "older\n";
  const Case cases[] = {
      {"> \"$OUT\"", "/dev/stdout", rows + summary},
      {">> \"$OUT\"", "/dev/stdout", older + rows + summary},
      {"3>> \"$OUT\"", "/dev/fd/3", older + rows},
  };
  for (const Case& c : cases) {
    const std::string out = temp_path("out.csv");
    write_file(out, older);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.shell + (c.csv == "/dev/fd/3" ? " >/dev/null" : ""),
                                     QUAVEL_LAB_BINARY, "batch", config, "--seeds", "0..9", "--csv", c.csv};
    ProcessOptions options;
    options.environment = {"OUT=" + out};
    const ProcessResult r = run_process(argv, options);
    EXPECT_EQ(r.status, 0) << c.shell << "\n" << r.err;
    // The summary's timing differs from run to run.
    static const std::regex timing("[0-9.]+ s, [0-9.]+ runs/s");
    EXPECT_EQ(std::regex_replace(read_file(out), timing, "T"), std::regex_replace(c.expected, timing, "T")) << c.shell;
  }
  struct stat info;
  ASSERT_EQ(lstat("/dev/stdout", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "/dev/stdout was replaced";
}

// Every output is tried before the run: a file in a folder that takes no
// new file (/proc passes the permission checks for root) is refused at
// once, not after the run.
TEST(OutputFiles, AFileThatCannotBeReplacedIsRefusedBeforeTheRun) {
  const std::string config = config_file(typical_parameters());
  const std::vector<std::vector<std::string>> commands = {
      {"run", config, "--seed", "3", "--html", "/proc/version"},
      {"run", config, "--seed", "3", "--svg", "/proc/quavel-test.svg"},
      {"run", config, "--seed", "3", "--trace", "/proc/version"},
      {"run", config, "--seed", "3", "--chosen-counts", "/proc/version"},
      {"solve", config, "--from-seed", "0", "--svg", "/proc/version"},
      {"batch", config, "--seeds", "0..9", "--csv", "/proc/version"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& a : command) shown += " " + a;
    const ProcessResult r = run_lab(command);
    EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("quavel-lab: cannot write " + command.back() + ": ", 0), 0u) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.find("seed"), std::string::npos) << shown << ": the run started\n" << r.err;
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
