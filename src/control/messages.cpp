/*
 * Defines the texts shown on the console: terminal controls and the walk entry are shared, the
 * Japanese messages come in one of two encodings chosen at build time. Callers pass the same
 * arguments in either build, so a text's conversions must match in both branches.
 */
#include "control/messages.h"

// Row first, then column: 2 and 1 give "\x1b[2;1H".
const char* const message_cursor_position = "\x1b[%d;%dH";
// Squares up to 999 are padded to equal width: 7 prints as "[  7]->".
const char* const message_walk_entry = "[%3d]->";
// Home comes as a separate sequence because erasing the screen does not move the cursor.
const char* const message_clear_screen = "\x1b[H\x1b[2J";
const char* const message_final_line_end = "\n";

#if QUAVEL_SHIFT_JIS
// Shift_JIS (code page 932) bytes of the texts below.
const char* const message_sweep_counter = "%d" "\x89\xf1\x96\xda" "\r";
const char* const message_solved = "\n" "\x89\xf0\x82\xaf\x82\xdc\x82\xb5\x82\xbd\x81\x42";
const char* const message_local_minimum =
    "\n" "\x8b\xc9\x8f\xac\x89\xf0\x82\xc9\x8a\xd7\x82\xc1\x82\xbd\x82\xa9\x81\x41\x82\xdc"
    "\x82\xbd\x82\xcd\x89\xf0\x82\xc8\x82\xb5\x82\xc5\x82\xb7\x81\x42";
const char* const message_no_solution =
    "\x89\xf0\x82\xaa\x82\xc5\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";
const char* const message_default_file_missing =
    "\nQuavel.cfg" "\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42"
    "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x42";
const char* const message_file_missing =
    "\n%s" "\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42"
    "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x42";
const char* const message_out_of_memory =
    "\x97\xcc\x88\xe6\x82\xcc\x8a\x6d\x95\xdb\x82\xaa\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
    "\x81\x42\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x42" "\n";
#else
const char* const message_sweep_counter = "%d回目\r";
const char* const message_solved = "\n解けました。";
const char* const message_local_minimum = "\n極小解に陥ったか、または解なしです。";
// No leading line end, unlike the two above: report_unsettled prints it with no walk before it,
// straight after moving the cursor to row 2.
const char* const message_no_solution = "解がでませんでした。";
const char* const message_default_file_missing = "\nQuavel.cfgが見つかりません。終了します。";
const char* const message_file_missing = "\n%sが見つかりません。終了します。";
const char* const message_out_of_memory = "領域の確保ができません。終了します。\n";
#endif
