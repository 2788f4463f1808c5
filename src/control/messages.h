// Every text the program shows, in one place.
//
// The default build writes the Japanese texts in UTF-8, as Linux terminals
// expect; configured with QUAVEL_SHIFT_JIS=ON it writes the same texts as
// Shift_JIS (code page 932) bytes, for a terminal set to that encoding.
// All of them are printf formats.
#ifndef QUAVEL_CONTROL_MESSAGES_H_
#define QUAVEL_CONTROL_MESSAGES_H_

// Sweep counter, "%d回目\r": the carriage return lets the next count overwrite it.
extern const char* const message_sweep_counter;
// Cursor to row %d, column %d: "\x1b[%d;%dH".
extern const char* const message_cursor_position;
// On a terminal only: cursor home and the screen cleared, "\x1b[H\x1b[2J",
// so the counter on row 1 and the walk from row 2 land on an empty screen.
extern const char* const message_clear_screen;
// On a terminal only, after the key wait: a line end, "\n", so that what
// comes next (the shell's prompt) starts on a fresh line.
extern const char* const message_final_line_end;
// One square of the walk, "[%3d]->".
extern const char* const message_walk_entry;
// "\n解けました。": the walk went round one closed tour.
extern const char* const message_solved;
// "\n極小解に陥ったか、または解なしです。": settled, but the walk broke off.
extern const char* const message_local_minimum;
// "解がでませんでした。": the network never settled.
extern const char* const message_no_solution;
// "\nQuavel.cfgが見つかりません。終了します。": the default file is missing.
extern const char* const message_default_file_missing;
// "\n%sが見つかりません。終了します。" with the file name given.
extern const char* const message_file_missing;
// "領域の確保ができません。終了します。\n": an allocation was refused.
extern const char* const message_out_of_memory;

#endif  // QUAVEL_CONTROL_MESSAGES_H_
