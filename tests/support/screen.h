#pragma once
// The lines a terminal shows once the bytes written to it are played: a
// carriage return goes back to the start of the line (so a line drawn over,
// or wiped with spaces, leaves only what was written last), a line feed ends
// the line. Trailing spaces are dropped.
#include <string>
#include <vector>

std::vector<std::string> shown_lines(const std::string &bytes);
