// Reading the squares back out of the console text of a run.
#ifndef QUAVEL_TOOLS_LAB_WALK_TEXT_H_
#define QUAVEL_TOOLS_LAB_WALK_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

// The squares of the walk's "[%3d]->" entries in `console_text`, in order.
// The sweep counters and messages around them contain no such entry.
std::vector<int32_t> walk_entries(const std::string& console_text);

#endif  // QUAVEL_TOOLS_LAB_WALK_TEXT_H_
