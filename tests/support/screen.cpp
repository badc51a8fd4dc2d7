/*
 * Replays bytes into one line buffer with a cursor column and collects the finished lines.
 */
#include "support/screen.h"

namespace {

void trim(std::string &line)
{
    // For a line of spaces only, npos + 1 wraps to 0 and everything is erased.
    line.erase(line.find_last_not_of(' ') + 1);
}

} // namespace

std::vector<std::string> shown_lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            trim(line);
            lines.push_back(line);
            line.clear();
            column = 0;
        } else {
            // "abc\rX" overwrites the first column and gives "Xbc".
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            column++;
        }
    }
    trim(line);
    if (!line.empty())
        lines.push_back(line);
    return lines;
}
