#pragma once
// What the test support and the benchmark share to run a program as a user
// would: the environment it gets, the child's side of a start, its exit
// status as one number, and reading back what it left.
#include <string>
#include <vector>

// This process's environment with the changes made: "NAME=value" sets NAME,
// "NAME" alone unsets it.
std::vector<std::string> merged_environment(const std::vector<std::string> &changes);
// argv-style pointers into `strings`, ending with a null pointer.
std::vector<char *> pointers(std::vector<std::string> &strings);
// In a child just forked: standard input, output and error from the given
// descriptors, every other one closed (and those in `closed` too), the
// working directory changed when `cwd` is set, then the program. Never
// returns: 126 when the directory cannot be entered, 127 when the program
// cannot be run.
[[noreturn]] void exec_child(char *const argv[], char *const envp[], int in, int out, int err,
                             const std::vector<int> &closed = {}, const std::string &cwd = "");
// A wait status as one number: the exit status, or 128 + the signal.
int decode_status(int raw);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
std::vector<std::string> lines_of(const std::string &text);
