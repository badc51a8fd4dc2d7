#include "hint/facts.h"

#include "common/util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How many device names one line of a hint lists before it counts the rest.
constexpr size_t listed_at_most = 6;

void add_matches(const char *pattern, std::vector<std::string> &names)
{
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; i++)
            names.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
}

// A list of names for a hint: the first few, then how many more.
std::string listed(const std::vector<std::string> &names)
{
    std::string list;
    for (size_t i = 0; i < names.size() && i < listed_at_most; i++)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > listed_at_most)
        list += ", and " + std::to_string(names.size() - listed_at_most) + " more";
    return list;
}

// True when one of the process's descriptors is on the device. Only the
// descriptors whose link names something under /dev are looked at: no file
// on a network file system that may not answer is asked for its status.
bool has_open(const std::string &fd_folder, dev_t device)
{
    DIR *fds = opendir(fd_folder.c_str());
    if (fds == nullptr)
        return false; // another user's process, or one that has just ended
    bool found = false;
    while (!found) {
        const dirent *entry = readdir(fds);
        if (entry == nullptr)
            break;
        std::string fd = fd_folder + "/" + entry->d_name;
        char target[64];
        ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        struct stat st {};
        found = std::strncmp(target, "/dev/", 5) == 0 && stat(fd.c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == device;
    }
    closedir(fds);
    return found;
}

// The command of a process, as the kernel names it, shown as the
// environment's values are: any user may name a process with what would set
// the title or clear the screen of whoever reads the hint. Root sees every
// user's programs, so one that is not this user's is named with its owner.
std::string command_of(long pid)
{
    char comm[64] = "";
    std::string file = "/proc/" + std::to_string(pid) + "/comm";
    if (FILE *f = std::fopen(file.c_str(), "r")) {
        if (std::fgets(comm, sizeof comm, f) == nullptr)
            comm[0] = '\0';
        std::fclose(f);
    }
    comm[std::strcspn(comm, "\n")] = '\0';
    return comm[0] != '\0' ? shown_value(comm) : "?";
}

// ", user NAME" for a process that is not this user's, else "".
std::string owner_of(long pid)
{
    struct stat st {};
    std::string folder = "/proc/" + std::to_string(pid);
    if (stat(folder.c_str(), &st) != 0 || st.st_uid == getuid())
        return "";
    const passwd *owner = getpwuid(st.st_uid);
    return ", user " + (owner != nullptr ? shown_value(owner->pw_name)
                                         : std::to_string(static_cast<unsigned>(st.st_uid)));
}

} // namespace

bool owning_group(const char *path, char *name, size_t room, unsigned *gid, bool *group_may)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    *gid = st.st_gid;
    *group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    const group *g = getgrgid(st.st_gid);
    if (g != nullptr)
        std::snprintf(name, room, "%s", g->gr_name);
    else
        std::snprintf(name, room, "%u", static_cast<unsigned>(st.st_gid));
    return true;
}

Membership membership(unsigned gid)
{
    if (getegid() == gid)
        return Membership::in_force;
    int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        count = getgroups(count, groups.data());
        for (int i = 0; i < count; i++)
            if (groups[static_cast<size_t>(i)] == gid)
                return Membership::in_force;
    }
    // Added to the group since this session began: the database says so.
    const passwd *user = getpwuid(getuid());
    const group *g = getgrgid(gid);
    if (user != nullptr && g != nullptr) {
        if (user->pw_gid == gid)
            return Membership::not_yet;
        for (char **member = g->gr_mem; member != nullptr && *member != nullptr; member++)
            if (std::strcmp(*member, user->pw_name) == 0)
                return Membership::not_yet;
    }
    return Membership::not_member;
}

void user_name(char *name, size_t room)
{
    const passwd *user = getpwuid(getuid());
    if (user != nullptr)
        std::snprintf(name, room, "%s", user->pw_name);
    else
        std::snprintf(name, room, "%u", static_cast<unsigned>(getuid()));
}

int present_serial_ports(char *text, size_t room)
{
    std::vector<std::string> names;
    add_matches("/dev/serial/by-id/*", names);
    add_matches("/dev/ttyUSB*", names);
    add_matches("/dev/ttyACM*", names);
    std::snprintf(text, room, "%s", listed(names).c_str());
    return static_cast<int>(names.size());
}

void process_name(long pid, char *text, size_t room)
{
    std::snprintf(text, room, "%s (pid %ld%s)", command_of(pid).c_str(), pid,
                  owner_of(pid).c_str());
}

int device_holders(const char *path, char *text, size_t room, bool *modem_manager)
{
    *modem_manager = false;
    text[0] = '\0';
    struct stat device {};
    if (stat(path, &device) != 0 || !S_ISCHR(device.st_mode))
        return 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    struct Holder {
        long pid;
        std::string command, owner;
        bool operator<(const Holder &o) const { return pid < o.pid; }
    };
    std::vector<Holder> holders;
    long self = getpid();
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        if (has_open("/proc/" + std::string(entry->d_name) + "/fd", device.st_rdev))
            holders.push_back({pid, command_of(pid), owner_of(pid)});
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end());
    std::vector<std::string> names;
    for (const Holder &h : holders) {
        names.push_back(h.command + " (pid " + std::to_string(h.pid) + h.owner + ")");
        *modem_manager = *modem_manager || h.command == "ModemManager";
    }
    std::snprintf(text, room, "%s", listed(names).c_str());
    return static_cast<int>(names.size());
}
