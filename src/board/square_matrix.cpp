#include "board/square_matrix.h"

#include <atomic>
#include <new>

#include "platform/memory.h"

namespace {

// Bytes held by all matrices of all threads, against the memory budget.
std::atomic<uint64_t> matrix_bytes{0};

// A zero-filled block, counted against the budget; throws std::bad_alloc
// when refused. Large blocks come as untouched zero pages, so a large matrix
// costs resident memory only where it is written.
void* allocate_block(int64_t count, uint64_t entry_size) {
  if (count < 0 || static_cast<uint64_t>(count) > UINT64_MAX / 2 / entry_size) {
    throw std::bad_alloc();
  }
  uint64_t bytes = static_cast<uint64_t>(count) * entry_size;
  uint64_t before = matrix_bytes.fetch_add(bytes);
  void* block = nullptr;
  if (before + bytes <= memory_budget()) {
    block = allocate_zeroed(bytes);
  }
  if (block == nullptr) {
    matrix_bytes.fetch_sub(bytes);
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

uint64_t matrix_size(int32_t order) {
  const unsigned __int128 room = static_cast<unsigned __int128>(static_cast<int64_t>(order) + 2);
  const unsigned __int128 rows = order > 0 ? static_cast<unsigned __int128>(order) : 0;
  const unsigned __int128 bytes = room * sizeof(int32_t*) + rows * room * sizeof(int32_t);
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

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
  if (count > 0 && one > left / static_cast<uint64_t>(count)) throw std::bad_alloc();
}

namespace {

// Frees rows 1 ... `rows` and the table of a matrix whose blocks have room
// for `room` entries each.
void release_blocks(int32_t** table, int32_t rows, int64_t room) {
  const uint64_t entries = room > 0 ? static_cast<uint64_t>(room) : 0;
  for (int32_t row = 1; row <= rows; ++row) release_zeroed(table[row], entries * sizeof(int32_t));
  release_zeroed(table, entries * sizeof(int32_t*));
  matrix_bytes.fetch_sub(entries * sizeof(int32_t*) +
                         (rows > 0 ? static_cast<uint64_t>(rows) * entries * sizeof(int32_t) : 0));
}

}  // namespace

SquareMatrix allocate_matrix(int32_t order) {
  check_matrices_fit(order, 1);
  const int64_t room = static_cast<int64_t>(order) + 2;
  auto table = static_cast<int32_t**>(allocate_block(room, sizeof(int32_t*)));
  int32_t row = 1;
  // A refusal part way gives back what was had, so that a tool can go on.
  try {
    for (; row <= order; ++row) table[row] = static_cast<int32_t*>(allocate_block(room, sizeof(int32_t)));
  } catch (const std::bad_alloc&) {
    release_blocks(table, row - 1, room);
    throw;
  }
  return SquareMatrix{table, order};
}

void release_matrix(SquareMatrix& matrix) {
  if (matrix == nullptr) return;
  release_blocks(matrix.rows, matrix.order, static_cast<int64_t>(matrix.order) + 2);
  matrix = SquareMatrix{};
}
