// Bash completion of quavel-lab (tools/lab/completion.bash), in a real bash
// with the script sourced: alone, and after the bash-completion package's
// helpers when they are installed. Its lists of options are the help's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab_process.h"

namespace {

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// What completing the last of `words` (the command line split into words
// as the shell splits it, the last one being completed, "" for a new word)
// offers, sorted, in `directory` ("" for any); with the package's helpers
// loaded first when `helpers`.
std::vector<std::string> complete(const std::vector<std::string>& words, bool helpers,
                                  const std::string& directory = "") {
  const std::string script =
      std::string(helpers ? "source \"$1\"; " : "") +
      "source \"$2\"; shift 2; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
      "COMP_POINT=${#COMP_LINE}; _quavel_lab quavel-lab \"${COMP_WORDS[COMP_CWORD]}\" "
      "\"${COMP_WORDS[COMP_CWORD - 1]}\"; printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile", "-c", script, "bash", kBashCompletion,
                                   QUAVEL_LAB_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  ProcessOptions options;
  options.directory = directory;
  const ProcessResult r = run_process(argv, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> offered;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) offered.insert(line);
  }
  return {offered.begin(), offered.end()};
}

std::vector<bool> variants() {
  if (access(kBashCompletion, R_OK) == 0) return {false, true};
  std::cerr << "completion_test: " << kBashCompletion
            << " is missing (Debian package bash-completion): the script is tested alone\n";
  return {false};
}

std::string shown(const std::vector<std::string>& words, bool helpers) {
  std::string text = helpers ? "with bash-completion:" : "alone:";
  for (const std::string& w : words) text += " '" + w + "'";
  return text;
}

using Words = std::vector<std::string>;

TEST(Completion, OffersSubcommandsOptionsAndValues) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"quavel-lab", "b"}, {"batch"}},
      {{"quavel-lab", ""}, {"batch", "hunt", "run", "solve"}},
      {{"quavel-lab", "-"}, {"--help", "--version", "-V", "-h"}},
      {{"quavel-lab", "batch", "--se"}, {"--seeds", "--set"}},
      {{"quavel-lab", "batch", "q.cfg", "--seeds", "0..9", "--j"}, {"--join", "--json"}},
      {{"quavel-lab", "solve", "q.cfg", "--m"}, {"--max-runs"}},
      {{"quavel-lab", "run", "x", "--dump", ""}, {"U", "V", "adjacency"}},
      {{"quavel-lab", "run", "x", "--dump", "a"}, {"adjacency"}},
      {{"quavel-lab", "run", "x", "--dump", "=", ""}, {"U", "V", "adjacency"}},
      // Values of the user's own: nothing to offer.
      {{"quavel-lab", "batch", "x", "--seeds", ""}, {}},
      {{"quavel-lab", "run", "x", "--seed", ""}, {}},
      {{"quavel-lab", "frob", ""}, {}},
  };
  for (bool helpers : variants()) {
    for (const Case& c : cases) {
      EXPECT_EQ(complete(c.words, helpers), c.offered) << shown(c.words, helpers);
    }
  }
}

TEST(Completion, OffersFileNamesWhereAFileGoes) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  const std::string folder = temp_path("");
  write_file(folder + "/q.cfg", "");
  write_file(folder + "/quick.svg", "");
  write_file(folder + "/other", "");
  ASSERT_EQ(mkdir((folder + "/qdir").c_str(), 0700), 0);
  const Words all_q = {"q.cfg", "qdir", "quick.svg"};
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"quavel-lab", "run", "q"}, all_q},  // CONFIG
      {{"quavel-lab", "batch", "--seeds", "0..9", "q"}, all_q},
      {{"quavel-lab", "run", "q.cfg", "--svg", "q"}, all_q},
      {{"quavel-lab", "run", "q.cfg", "--html", "q"}, all_q},
      {{"quavel-lab", "run", "q.cfg", "--trace", "q"}, all_q},
      {{"quavel-lab", "run", "q.cfg", "--chosen-counts", "q"}, all_q},
      {{"quavel-lab", "batch", "q.cfg", "--csv", "q"}, all_q},
      {{"quavel-lab", "solve", "q.cfg", "--svg", "=", "q"}, all_q},
      {{"quavel-lab", "run", "q.cfg", "--seed", "3", "--svg", "o"}, {"other"}},
      // After CONFIG, a word that is no option's value takes no file.
      {{"quavel-lab", "run", "q.cfg", "q"}, {}},
      {{"quavel-lab", "batch", "q.cfg", "--seeds", "0..9", "q"}, {}},
  };
  for (bool helpers : variants()) {
    for (const Case& c : cases) {
      EXPECT_EQ(complete(c.words, helpers, folder), c.offered) << shown(c.words, helpers);
    }
  }
}

// The options offered for each subcommand are those its --help lists, the
// options that take a value are known as such (the word after one is not
// the parameter file), and the values of --dump are those the help names.
TEST(Completion, OffersWhatTheHelpLists) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  const ProcessResult top = run_lab({"--help"});
  std::vector<std::string> commands;
  static const std::regex subcommand("^  ([a-z]+) .*");
  std::istringstream lines(top.out.substr(top.out.find("\nSubcommands:\n") + 14));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line) && std::regex_match(line, match, subcommand)) commands.push_back(match[1]);
  std::vector<std::string> sorted = commands;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(complete({"quavel-lab", ""}, false), sorted);

  const std::string folder = temp_path("");
  write_file(folder + "/q.cfg", "");
  // An option's names, then one space and its value's name, or two spaces
  // and what it does.
  static const std::regex option("^ +(-[-A-Za-z0-9,]+)(( [^ ].*)|( {2,}.*))?");
  commands.insert(commands.begin(), "");
  for (const std::string& command : commands) {
    const ProcessResult help = command.empty() ? top : run_lab({command, "--help"});
    std::set<std::string> listed;
    std::istringstream help_lines(help.out);
    while (std::getline(help_lines, line)) {
      if (!std::regex_match(line, match, option)) continue;
      const bool takes_value = match[3].matched;
      std::istringstream names(match[1].str());
      std::string name;
      while (std::getline(names, name, ',')) {
        listed.insert(name);
        if (command.empty() || name == "-h" || name == "--help") continue;
        Words words = {"quavel-lab", command, name};
        if (takes_value) words.push_back("1");
        words.push_back("q");
        EXPECT_EQ(complete(words, false, folder), Words{"q.cfg"}) << shown(words, false);
      }
    }
    const Words words = command.empty() ? Words{"quavel-lab", "-"} : Words{"quavel-lab", command, "-"};
    EXPECT_EQ(complete(words, false), Words(listed.begin(), listed.end())) << "quavel-lab " << command;
  }
  const ProcessResult run_help = run_lab({"run", "--help"});
  EXPECT_NE(run_help.out.find("--dump MATRIX:{adjacency,U,V}"), std::string::npos) << run_help.out;
}

}  // namespace
