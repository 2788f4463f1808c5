// The manual page quavel-lab(1) (doc/man/quavel-lab.1) keeps up with the
// program: it has a section for every subcommand that `quavel-lab --help`
// lists, an entry in that section for every option that `quavel-lab SUB
// --help` lists, and no entry for an option the subcommand does not have.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab_process.h"

namespace {

// The subcommands that `quavel-lab --help` lists.
std::vector<std::string> help_subcommands() {
  const ProcessResult help = run_lab({"--help"});
  EXPECT_EQ(help.status, 0);
  std::vector<std::string> names;
  std::istringstream lines(help.out.substr(help.out.find("\nSubcommands:\n") + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  static const std::regex entry("^  ([a-z]+) .*");
  std::smatch match;
  while (std::getline(lines, line) && std::regex_match(line, match, entry)) names.push_back(match[1]);
  return names;
}

// The option names (-h, --help, --seed...) that `quavel-lab ARGUMENTS`
// lists: each line of the help that starts with an option.
std::set<std::string> help_options(const std::vector<std::string>& arguments) {
  const ProcessResult help = run_lab(arguments);
  EXPECT_EQ(help.status, 0) << help.err;
  std::set<std::string> names;
  std::istringstream lines(help.out);
  std::string line;
  static const std::regex entry("^ +(-[-A-Za-z0-9,]+)( .*)?");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, match, entry)) continue;
    std::istringstream each(match[1].str());
    std::string name;
    while (std::getline(each, name, ',')) names.insert(name);
  }
  return names;
}

// The page's sections: the text under each .SH and .SS heading, by heading.
std::map<std::string, std::vector<std::string>> page_sections() {
  std::map<std::string, std::vector<std::string>> sections;
  std::istringstream lines(read_file(QUAVEL_LAB_MANUAL));
  std::string line, heading;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      heading = line.substr(4);
      sections[heading];
    } else if (!heading.empty()) {
      sections[heading].push_back(line);
    }
  }
  return sections;
}

// The options that a section's entries (.TP and the line after it) name:
// the words of that line that begin with a dash, the roff escapes read.
std::set<std::string> entry_options(const std::vector<std::string>& section) {
  std::set<std::string> names;
  static const std::regex option("(^|[ ,\"])(--?[A-Za-z][-A-Za-z0-9]*)");
  for (size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    std::string line = std::regex_replace(section[i + 1], std::regex("\\\\-"), "-");
    line = std::regex_replace(line, std::regex("\\\\f[BIRP]"), "");
    line = line.substr(line.find(' ') + 1);  // after the macro
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) names.insert((*it)[2]);
  }
  return names;
}

std::string listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

TEST(Manual, NamesEverySubcommandAndOptionOfTheHelp) {
  const std::map<std::string, std::vector<std::string>> sections = page_sections();
  // The lab's own options, under OPTIONS.
  ASSERT_EQ(sections.count("OPTIONS"), 1u);
  EXPECT_EQ(entry_options(sections.at("OPTIONS")), help_options({"--help"})) << "OPTIONS";

  const std::vector<std::string> subcommands = help_subcommands();
  EXPECT_GE(subcommands.size(), 3u);
  for (const std::string& name : subcommands) {
    ASSERT_EQ(sections.count(name), 1u) << "no section .SS " << name << " for the subcommand " << name;
    // Every subcommand has -h and --help, which OPTIONS describes.
    std::set<std::string> options = help_options({name, "--help"});
    options.erase("-h");
    options.erase("--help");
    const std::set<std::string> entries = entry_options(sections.at(name));
    std::set<std::string> missing, extra;
    for (const std::string& option : options) {
      if (entries.count(option) == 0) missing.insert(option);
    }
    for (const std::string& entry : entries) {
      if (options.count(entry) == 0) extra.insert(entry);
    }
    EXPECT_EQ(listed(missing), "") << "options of '" << name << " --help' without an entry in the page's " << name;
    EXPECT_EQ(listed(extra), "") << "entries in the page's " << name << " that '" << name << " --help' does not list";
    // The synopsis names the subcommand.
    EXPECT_NE(read_file(QUAVEL_LAB_MANUAL).find(".B quavel\\-lab " + name + "\n"), std::string::npos) << name;
  }
}

}  // namespace
