// The live page's module run natively: the same entry points (web/live.cpp)
// over the same runs that scripts/bench-live times in headless Chromium, so
// that the two speeds compare the compilers and nothing else.
//
//   live_speed NROW NCOLUMN CHECK_MAX FIRST_SEED SEEDS
//
// Prints the sweeps run and the seconds they took (the starts not counted).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
void live_set(int k, int32_t value);
int live_start(uint32_t seed);
int live_step(int steps);
double live_sweeps();
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: live_speed NROW NCOLUMN CHECK_MAX FIRST_SEED SEEDS\n");
    return 2;
  }
  const auto nrow = static_cast<int32_t>(std::atoi(argv[1]));
  const auto ncolumn = static_cast<int32_t>(std::atoi(argv[2]));
  const auto check_max = static_cast<int32_t>(std::atoi(argv[3]));
  const auto first = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const int seeds = std::atoi(argv[5]);
  double sweeps = 0;
  double seconds = 0;
  // The values in the parameter file's order.
  const int32_t values[] = {nrow, ncolumn, 1, 3, -3, 10, -10, 10, check_max};
  for (int k = 0; k < 9; ++k) live_set(k, values[k]);
  for (int k = 0; k < seeds; ++k) {
    if (live_start(first + static_cast<uint32_t>(k)) != 0) return 1;
    const auto begin = std::chrono::steady_clock::now();
    while (live_step(1 << 20) == 0) {
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    sweeps += live_sweeps();
  }
  std::printf("%.0f %.6f\n", sweeps, seconds);
  return 0;
}
