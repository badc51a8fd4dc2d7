#pragma once
// The command line: decode_arguments fills the settings once, at start-up.

// 1 when the run is to go on (no option error, at least one file); -1 after
// help, an option error or a command line without files, each having said
// so. option_failed tells an error from help.
[[nodiscard]] int decode_arguments(int argc, char *argv[]);
// Set by decode_arguments when an option error (not help) ended the scan.
extern bool option_failed;
// The usage text, and with verbose the numbered port list, on stderr.
void help(const char *program_name);
// The program's name and version, on stderr.
void print_banner();
// 1 when every character is a decimal digit (also for ""), else 0.
[[nodiscard]] int alldigits(const char *text);
// The path of a port table entry as the command line leaves the table: the
// name -p or -s gave the entry's slot, else the table's own path (null, after
// "illegal comport number", for an index outside it). Its messages name the
// entries by these paths.
[[nodiscard]] const char *decoded_port_path(int index);
// The entry as messages name it (ShortPathName of that path).
[[nodiscard]] const char *shown_port(int index);
