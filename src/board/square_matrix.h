// The N x N tables of the program, one row and one column per square.
//
// A SquareMatrix is a table of row pointers with room for N + 2 entries,
// and one separately allocated row of N + 2 signed 32-bit entries for each
// square 1 ... N. Entries are addressed m[row][column] with both indices
// from 1 to N; index 0 and N + 1 are never used (table entries 0 and N + 1
// are null). Every block is tested as it is allocated; the first refusal
// ends the program with the allocation message and status 1.
#ifndef QUAVEL_BOARD_SQUARE_MATRIX_H_
#define QUAVEL_BOARD_SQUARE_MATRIX_H_

#include <cstdint>

using SquareMatrix = int32_t**;

// Allocates a matrix of the given order: the table, then rows 1 to N in
// order. Its entries [1..N][1..N] read 0. N = 0, -1 and -2 give a table with
// no rows; a smaller N, a block whose size does not fit the machine's size
// type, or matrices beyond the memory budget (platform/memory.h) end the
// program with the allocation message; a matrix that would not fit in the
// budget whole ends it before its first block is allocated.
SquareMatrix allocate_matrix(int32_t order);

// Ends the program with the allocation message when `count` matrices of
// the given order would take the matrices past the memory budget; returns
// otherwise. A whole run's tables are weighed this way before the first.
// Orders below -2 are left to allocate_matrix, which refuses them.
void check_matrices_fit(int32_t order, int count);

// Frees rows 1 ... N (N from the parameters) and the table, and sets the
// matrix to null. A null matrix is left alone.
void release_matrix(SquareMatrix& matrix);

#endif  // QUAVEL_BOARD_SQUARE_MATRIX_H_
