// The control groups' limit on the process, read from a tree of files laid
// out as the kernel lays out /sys/fs/cgroup: cgroup v2 at the root, the v1
// memory controller under memory/.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

struct File {
  std::string path;  // under the tree's root
  std::string text;
};

// A fresh tree holding the files.
std::string make_tree(const std::vector<File>& files) {
  // Each call gets a directory of its own, so files of an earlier case cannot add a limit to a
  // later one.
  const std::string root = make_temp_directory();
  for (const File& f : files) {
    const std::filesystem::path path = root + "/" + f.path;
    // Creates the group directories, such as a/b, before the file is written; ones made for an
    // earlier file of the same tree are accepted.
    std::filesystem::create_directories(path.parent_path());
    write_file(path.string(), f.text);
  }
  return root;
}

// The answer when no limit applies. As the largest 64-bit value it loses to any real room when the
// smallest is taken.
constexpr uint64_t kNone = UINT64_MAX;
// What cgroup v1 shows for a group without a limit.
const std::string kV1Unlimited = "9223372036854771712\n";

// Room is a group's limit less its use, where inactive file cache is not counted as use, and the
// result is the smallest room from the process's group up to the root. In the case of the smaller
// room, a/b has 3000 - 100 = 2900 and a has 2000 - 1500 = 500, so 500 is expected.
TEST(ControlGroup, RoomIsTheLeastAlongTheProcessPath) {
  struct Case {
    const char* name;
    // Each line reads id:controllers:path; the v2 line has id 0 and an empty controller list.
    std::string cgroup;  // the text of /proc/self/cgroup
    std::vector<File> files;
    uint64_t room;
  };
  // More numbers: with 600 of 1000 used bytes inactive, 400 count and 600 remain. Use of 1200
  // against 1000 must give 0, where a plain unsigned subtraction would wrap to a huge room. In v1,
  // total_inactive_file is the figure that counts: 3000 - (3000 - 1000) = 1000, while the 5 beside
  // it is ignored. A limit with no usage file counts as wholly free, and a group path absent from
  // the tree, like /docker/abc, still leaves the root's limit in force.
  const Case cases[] = {
      {"v2: no group has a limit", "0::/user.slice/session\n",
       {{"user.slice/session/memory.max", "max\n"}, {"user.slice/memory.max", "max\n"}}, kNone},
      {"v2: the process's own group", "0::/a/b\n",
       {{"a/b/memory.max", "1000\n"}, {"a/b/memory.current", "300\n"}, {"a/memory.max", "max\n"}}, 700},
      {"v2: a parent's limit holds for its children", "0::/a/b\n",
       {{"a/b/memory.max", "max\n"}, {"a/b/memory.current", "300\n"}, {"a/memory.max", "5000\n"},
        {"a/memory.current", "4000\n"}},
       1000},
      {"v2: the smaller room wins, not the smaller limit", "0::/a/b\n",
       {{"a/b/memory.max", "3000\n"}, {"a/b/memory.current", "100\n"}, {"a/memory.max", "2000\n"},
        {"a/memory.current", "1500\n"}},
       500},
      {"v2: the limit at the root, as inside a cgroup namespace", "0::/\n",
       {{"memory.max", "8000\n"}, {"memory.current", "1000\n"}}, 7000},
      {"v2: inactive file cache does not count as used", "0::/a\n",
       {{"a/memory.max", "1000\n"}, {"a/memory.current", "1000\n"},
        {"a/memory.stat", "anon 300\nfile 700\nactive_file 100\ninactive_file 600\n"}},
       600},
      {"v2: use above the limit leaves nothing", "0::/a\n",
       {{"a/memory.max", "1000\n"}, {"a/memory.current", "1200\n"}}, 0},
      {"v2: the hierarchy's root counts, a sibling group does not", "0::/a\n",
       {{"a/memory.max", "max\n"}, {"memory.max", "4000\n"}, {"b/memory.max", "10\n"}}, 4000},
      {"v2: a sibling group's limit does not count", "0::/a\n",
       {{"a/memory.max", "max\n"}, {"b/memory.max", "10\n"}}, kNone},
      {"v1: the memory controller's group and its parents", "5:cpu:/other\n4:memory:/x/y\n0::/\n",
       {{"memory/x/y/memory.limit_in_bytes", kV1Unlimited},
        {"memory/x/y/memory.usage_in_bytes", "100\n"},
        {"memory/x/memory.limit_in_bytes", "3000\n"},
        {"memory/x/memory.usage_in_bytes", "1000\n"},
        {"memory/memory.limit_in_bytes", kV1Unlimited}},
       2000},
      {"v1: inactive file cache as total_inactive_file", "4:memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "3000\n"},
        {"memory/x/memory.usage_in_bytes", "3000\n"},
        {"memory/x/memory.stat", "cache 2000\ninactive_file 5\ntotal_inactive_file 1000\n"}},
       1000},
      {"v1: memory shares a hierarchy with other controllers", "3:cpu,memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "3000\n"}}, 3000},
      {"v1: a controller whose name only contains memory's", "3:memoryx:/x\n",
       {{"memory/x/memory.limit_in_bytes", "3000\n"}}, kNone},
      {"v1: other controllers' groups do not count", "3:cpu:/x\n",
       {{"memory/x/memory.limit_in_bytes", "3000\n"}}, kNone},
      {"v1: the container's group mounted as the root", "4:memory:/docker/abc\n",
       {{"memory/memory.limit_in_bytes", "6000\n"}, {"memory/memory.usage_in_bytes", "2000\n"}}, 4000},
      {"v1 and v2 both limited: the smaller", "4:memory:/x\n0::/x\n",
       {{"memory/x/memory.limit_in_bytes", "3000\n"}, {"x/memory.max", "2500\n"}}, 2500},
      {"a path that climbs out of the namespace reads only the root", "0::/../../a\n",
       {{"memory.max", "4000\n"}}, 4000},
      {"no /proc/self/cgroup text", "", {{"memory.max", "4000\n"}}, kNone},
      {"a line without its fields", "garbage\n0:\n", {{"memory.max", "4000\n"}}, kNone},
      {"the last line without a line end", "0::/a", {{"a/memory.max", "1234"}}, 1234},
  };
  for (const Case& c : cases) {
    // The tree's root stands in for /sys/fs/cgroup, so the result depends on the case alone and
    // not on the limits of the machine running the test.
    const std::string root = make_tree(c.files);
    EXPECT_EQ(control_group_room(c.cgroup, root), c.room) << c.name;
  }
}

// Names a directory that is never created, with both a v1 and a v2 line, so either lookup must
// take missing files as no limit and not as an error or a room of 0.
TEST(ControlGroup, NoTreeMeansNoLimit) {
  EXPECT_EQ(control_group_room("4:memory:/x\n0::/x\n", make_temp_directory() + "/absent"), kNone);
}

}  // namespace
