// Thread-local objects are destroyed when their thread ends, the last one
// constructed first, although the program registers them itself (see
// platform/memory.h): on other threads, on the main thread at exit(), and
// past the records a thread keeps, where the C library takes over.
#include "platform/memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Destructions as (thread tag, object index), in the order they happened.
std::mutex log_mutex;
std::vector<std::pair<int, int>> destroyed;
thread_local int thread_tag = 0;
int write_end = -1;  // in a child process: destructions are written here too

template <int I>
struct Tracked {
  int tag = 0;
  void use() { tag = thread_tag; }
  ~Tracked() {
    std::lock_guard<std::mutex> lock(log_mutex);
    destroyed.emplace_back(tag, I);
    if (write_end >= 0) {
      const char byte = static_cast<char>(I);
      if (write(write_end, &byte, 1) != 1) std::abort();
    }
  }
};

template <int I>
void use_object() {
  thread_local Tracked<I> object;
  object.use();
}

// Uses objects 0 ... count - 1 in that order.
template <int... I>
void use_objects(std::integer_sequence<int, I...>) {
  (use_object<I>(), ...);
}

// More objects than a thread keeps records for.
constexpr int kMany = kThreadExitRecords + 10;

std::vector<int> expected_reverse(int count) {
  std::vector<int> order;
  for (int i = count - 1; i >= 0; --i) order.push_back(i);
  return order;
}

TEST(ThreadExit, ObjectsOfEndingThreadsAreDestroyedLastFirst) {
  struct Case {
    const char* name;
    int threads;
    bool many;  // kMany objects, else three
  };
  const Case cases[] = {{"one thread, three objects", 1, false},
                        {"four threads at once, three objects each", 4, false},
                        {"more objects than the thread keeps records for", 1, true}};
  for (const Case& c : cases) {
    destroyed.clear();
    std::vector<std::thread> threads;
    for (int t = 1; t <= c.threads; ++t) {
      threads.emplace_back([t, many = c.many] {
        thread_tag = t;
        if (many) {
          use_objects(std::make_integer_sequence<int, kMany>());
        } else {
          use_objects(std::make_integer_sequence<int, 3>());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const int count = c.many ? kMany : 3;
    for (int t = 1; t <= c.threads; ++t) {
      std::vector<int> order;
      for (const auto& [tag, index] : destroyed) {
        if (tag == t) order.push_back(index);
      }
      EXPECT_EQ(order, expected_reverse(count)) << c.name << ", thread " << t;
    }
    EXPECT_EQ(destroyed.size(), static_cast<size_t>(c.threads * count)) << c.name;
  }
}

TEST(ThreadExit, ObjectsOfTheMainThreadAreDestroyedAtExit) {
  for (const bool many : {false, true}) {
    const std::string name = many ? "more objects than records" : "three objects";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      write_end = ends[1];
      // This process's main thread is the one that forked.
      if (many) {
        use_objects(std::make_integer_sequence<int, kMany>());
      } else {
        use_objects(std::make_integer_sequence<int, 3>());
      }
      std::exit(0);
    }
    close(ends[1]);
    std::vector<int> order;
    char byte;
    while (read(ends[0], &byte, 1) == 1) order.push_back(byte);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(order, expected_reverse(many ? kMany : 3)) << name;
  }
}

}  // namespace
