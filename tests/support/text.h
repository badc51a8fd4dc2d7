#pragma once
// Expected texts of whole runs: placeholders filled in, and the times that
// closing lines tell left open.
#include <map>
#include <string>
#include <vector>

// Every placeholder (a key, such as "%P") replaced by its value.
std::string fill(std::string text, const std::map<std::string, std::string> &names);
// The same for the port alone, "%P".
std::string fill(std::string text, const std::string &port);
// A closing line's " in 1.2 s" as " in T s", in every line.
std::vector<std::string> untimed(std::vector<std::string> lines);
