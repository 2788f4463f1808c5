#include "lab_process.h"

#include <fstream>
#include <sstream>

ProcessResult run_lab(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUAVEL_LAB_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

std::string config_file(const Parameters& p) {
  std::ostringstream text;
  text << "NROW      = " << p.NROW << "\nNCOLUMN   = " << p.NCOLUMN << "\nA         = " << p.A
       << "\nUTP       = " << p.UTP << "\nLTP       = " << p.LTP << "\nUMAX      = " << p.UMAX
       << "\nUMIN      = " << p.UMIN << "\nCHECKER   = " << p.CHECKER << "\nCHECK_MAX = " << p.CHECK_MAX << "\n";
  const std::string path = make_temp_directory() + "/test.cfg";
  write_file(path, text.str());
  return path;
}

std::string temp_path(const std::string& name) { return make_temp_directory() + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::vector<std::string>> csv_fields(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

ProcessResult check_svg(const std::string& path) {
  const std::string python = QUAVEL_LAB_PYTHON;
  if (python.empty()) {
    ProcessResult none;
    none.status = -2;
    return none;
  }
  return run_process({python, QUAVEL_LAB_SVG_CHECK, path});
}
