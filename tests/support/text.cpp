/*
 * Rewrites expected and actual texts so that they can be compared.
 */
#include "support/text.h"

#include <regex>

std::string fill(std::string text, const std::map<std::string, std::string> &names)
{
    for (const auto &[key, value] : names)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

std::string fill(std::string text, const std::string &port)
{
    return fill(std::move(text), {{"%P", port}});
}

std::vector<std::string> untimed(std::vector<std::string> lines)
{
    static const std::regex seconds(" in [0-9]+\\.[0-9] s");
    for (std::string &line : lines)
        line = std::regex_replace(line, seconds, " in T s");
    return lines;
}
