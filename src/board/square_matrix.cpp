#include "board/square_matrix.h"

#include <atomic>

#include "control/console.h"
#include "control/messages.h"
#include "params/parameters.h"
#include "platform/memory.h"

namespace {

// Bytes held by all matrices of all threads, against the memory budget.
std::atomic<uint64_t> matrix_bytes{0};

// A zero-filled block, counted against the budget; ends the program when
// refused. Large blocks come as untouched zero pages, so a large matrix
// costs resident memory only where it is written.
void* allocate_block(int64_t count, uint64_t entry_size) {
  if (count < 0 || static_cast<uint64_t>(count) > UINT64_MAX / 2 / entry_size) {
    fail_and_exit("%s", message_out_of_memory);
  }
  uint64_t bytes = static_cast<uint64_t>(count) * entry_size;
  uint64_t before = matrix_bytes.fetch_add(bytes);
  void* block = nullptr;
  if (before + bytes <= memory_budget()) {
    block = allocate_zeroed(bytes);
  }
  if (block == nullptr) fail_and_exit("%s", message_out_of_memory);
  return block;
}

// Bytes of one matrix of the given order, its table and rows (order >= -2),
// saturated at UINT64_MAX.
uint64_t matrix_size(int32_t order) {
  const unsigned __int128 room = static_cast<unsigned __int128>(static_cast<int64_t>(order) + 2);
  const unsigned __int128 rows = order > 0 ? static_cast<unsigned __int128>(order) : 0;
  const unsigned __int128 bytes = room * sizeof(int32_t*) + rows * room * sizeof(int32_t);
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

}  // namespace

void check_matrices_fit(int32_t order, int count) {
  // Weighing matrices before their first block means a board too large for
  // the machine stops at once: allocating row after row until the budget
  // runs out costs a page or more of resident memory per row and seconds of
  // time (far more under the address sanitizer).
  if (order < -2) return;  // the table's own allocation refuses it
  const uint64_t budget = memory_budget();
  const uint64_t used = matrix_bytes.load();
  const uint64_t left = budget > used ? budget - used : 0;
  const uint64_t one = matrix_size(order);
  if (count > 0 && one > left / static_cast<uint64_t>(count)) fail_and_exit("%s", message_out_of_memory);
}

SquareMatrix allocate_matrix(int32_t order) {
  check_matrices_fit(order, 1);
  int64_t room = static_cast<int64_t>(order) + 2;
  auto matrix = static_cast<SquareMatrix>(allocate_block(room, sizeof(int32_t*)));
  for (int32_t row = 1; row <= order; ++row) {
    matrix[row] = static_cast<int32_t*>(allocate_block(room, sizeof(int32_t)));
  }
  return matrix;
}

void release_matrix(SquareMatrix& matrix) {
  if (matrix == nullptr) return;
  int32_t order = parameters.N;
  uint64_t room = order > -2 ? static_cast<uint64_t>(static_cast<int64_t>(order) + 2) : 0;
  for (int32_t row = 1; row <= order; ++row) release_zeroed(matrix[row], room * sizeof(int32_t));
  release_zeroed(matrix, room * sizeof(int32_t*));
  matrix_bytes.fetch_sub(room * sizeof(int32_t*) + (order > 0 ? static_cast<uint64_t>(order) * room * sizeof(int32_t) : 0));
  matrix = nullptr;
}
