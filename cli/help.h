#pragma once
// What brimsel says about itself, on stderr.

// The usage text, and with verbose the numbered port list.
void help(const char *program_name);
// The program's name and version.
void print_banner();
