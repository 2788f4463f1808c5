#include "study/parameter_file.h"

#include <cstring>
#include <iterator>

std::string check_parameter_bytes(const std::string& bytes, const std::string& name, bool as_read,
                                  const std::string& accept, Parameters* p) {
  const Parameters read = parse_parameters(bytes);
  if (!as_read) {
    const ParameterCheck check = check_parameter_file(bytes);
    if (!check.findings.empty()) {
      std::string message = name + " does not follow the parameter file's format:\n";
      for (const ParameterFinding& finding : check.findings) {
        message += "  " + name + ":" + std::to_string(finding.line) + ": " + finding.problem + "\n";
      }
      if (check.more > 0) message += "  and " + std::to_string(check.more) + " more\n";
      message += "The program reads it as";
      for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
        message += std::string(k == 0 ? " " : ", ") + kParameterKeys[k].name + " " +
                   std::to_string(read.*kParameterKeys[k].field);
      }
      return message + "; " + accept + " runs with that reading.";
    }
  }
  *p = read;
  return "";
}

std::string read_parameters_checked(const std::string& name, bool as_read, const std::string& accept, Parameters* p,
                                    bool* unreadable) {
  std::string bytes;
  const int error = read_parameter_bytes(name.c_str(), &bytes);
  *unreadable = error != 0;
  if (error != 0) return "cannot read the parameter file '" + name + "': " + std::strerror(error);
  return check_parameter_bytes(bytes, name, as_read, accept, p);
}

std::string bundled_differences(const Parameters& p, const std::vector<bool>& shown_elsewhere) {
  std::string text;
  for (size_t k = 0; k < std::size(kParameterKeys); ++k) {
    if (k < shown_elsewhere.size() && shown_elsewhere[k]) continue;
    const int32_t value = p.*kParameterKeys[k].field;
    if (value == kBundledValues[k]) continue;
    text += std::string(text.empty() ? "" : ", ") + kParameterKeys[k].name + " " + std::to_string(value) +
            " (Quavel.cfg: " + std::to_string(kBundledValues[k]) + ")";
  }
  return text;
}
