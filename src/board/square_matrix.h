// The N x N tables of the program, one row and one column per square.
//
// A SquareMatrix is a table of row pointers with room for N + 2 entries,
// and one separately allocated row of N + 2 signed 32-bit entries for each
// square 1 ... N. Entries are addressed m[row][column] with both indices
// from 1 to N; index 0 and N + 1 are never used (table entries 0 and N + 1
// are null). A matrix knows the order it was allocated with, so it is
// released the same way whatever N is by then. Every block is tested as it
// is allocated; a refusal throws std::bad_alloc, which the program's entry
// turns into the allocation message and status 1.
#ifndef QUAVEL_BOARD_SQUARE_MATRIX_H_
#define QUAVEL_BOARD_SQUARE_MATRIX_H_

#include <cstddef>
#include <cstdint>

struct SquareMatrix {
  int32_t** rows = nullptr;  // the table; nullptr: not allocated
  int32_t order = 0;         // N the matrix was allocated with

  int32_t* operator[](int64_t row) const { return rows[row]; }
  bool operator==(std::nullptr_t) const { return rows == nullptr; }
};

// Allocates a matrix of the given order: the table, then rows 1 to N in
// order. Its entries [1..N][1..N] read 0. N = 0, -1 and -2 give a table with
// no rows. A smaller N, a block whose size does not fit the machine's size
// type, or matrices beyond the memory budget (platform/memory.h) throw
// std::bad_alloc; a matrix that would not fit in the budget whole throws
// before its first block is allocated. Blocks allocated before a refusal
// stay allocated.
SquareMatrix allocate_matrix(int32_t order);

// Bytes of one matrix of the given order, its table and rows (order >= -2),
// saturated at UINT64_MAX: what check_matrices_fit weighs.
uint64_t matrix_size(int32_t order);

// Throws std::bad_alloc when `count` matrices of the given order would take
// the matrices past the memory budget; returns otherwise. A whole run's
// tables are weighed this way before the first. Orders below -2 are left to
// allocate_matrix, which refuses them.
void check_matrices_fit(int32_t order, int count);

// Frees the rows and the table, and sets the matrix to null. A null matrix
// is left alone.
void release_matrix(SquareMatrix& matrix);

#endif  // QUAVEL_BOARD_SQUARE_MATRIX_H_
