#include "hint/facts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    std::string list;
    for (size_t i = 0; i < names.size() && i < listed_at_most; i++)
        list += (i > 0 ? ", " : "") + names[i];
    if (names.size() > listed_at_most)
        list += ", and " + std::to_string(names.size() - listed_at_most) + " more";
    std::snprintf(text, room, "%s", list.c_str());
    return static_cast<int>(names.size());
}
