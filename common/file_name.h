#pragma once
// The names of a run's files: the first file and the follow-on files are
// completed by the same extension rule before they are opened.

// The longest file name the readers take, without its terminator.
constexpr int name_limit = 1000;

// The extension rule: copies name into out (room for name_limit characters
// and a terminator) and appends ".binary" unless it contains ".binary", ".bin", ".eeprom"
// or ".elf". False when the completed name does not fit (nothing cut short
// is ever opened).
[[nodiscard]] bool complete_file_name(char out[name_limit + 1], const char *name);
