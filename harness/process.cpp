/*
 * Pieces for running a program: strings become the null-ended arrays that execve needs, exec_child
 * turns the child into the program, and the rest read its status and files.
 */
#include "harness/process.h"

#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

std::vector<std::string> merged_environment(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        env.emplace_back(*e);
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
        for (auto it = env.begin(); it != env.end();) {
            // The '=' is part of the match, so changing PATH leaves PATH_X=1 alone; duplicates of
            // the name go too.
            if (it->compare(0, name.size() + 1, name + "=") == 0)
                it = env.erase(it);
            else
                ++it;
        }
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    // These point into the strings themselves, so the vector must outlive them unchanged.
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

void exec_child(char *const argv[], char *const envp[], int in, int out, int err,
                const std::vector<int> &closed, const std::string &cwd)
{
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    // 3 to 1023 are closed by now; the list matters for descriptors outside that range.
    for (int fd : closed)
        close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    // No PATH search: argv[0] must be a path, and a relative one is resolved after the chdir.
    execve(argv[0], argv, envp);
    _exit(127);
}

int decode_status(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    // Signal 9 gives 137.
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
