#include "support/screen.h"

namespace {

void trim(std::string &line)
{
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

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}
