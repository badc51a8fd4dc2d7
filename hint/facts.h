#pragma once
// What the hints say about this machine and this user, looked up when a hint
// is written: who owns a device, whether the user is in its group, which
// serial devices are present, which programs have a device open.
#include <cstddef>

// The group that owns the file at path, by name (its number when it has
// none), and whether its mode lets that group read and write; false when the
// file cannot be looked at.
[[nodiscard]] bool owning_group(const char *path, char *name, size_t room, unsigned *gid,
                                bool *group_may);

enum class Membership {
    in_force,    // this process has the group
    not_yet,     // the group database lists the user, this session lacks it
    not_member,
};
[[nodiscard]] Membership membership(unsigned gid);

// The user's login name (the uid's number when it has none).
void user_name(char *name, size_t room);

// The USB serial devices present: the names under /dev/serial/by-id, then
// the /dev/ttyUSB* and /dev/ttyACM* nodes, comma-separated (the first few,
// then how many more). Returns how many there are.
[[nodiscard]] int present_serial_ports(char *text, size_t room);

// The other programs that have the device at path open: "COMMAND (pid N)"
// (with ", user NAME" for another user's, which root sees; what a terminal
// would act on in a name shown as '?') for each process but this one with a descriptor on that device (by the
// device it names, so that another name for it, a /dev/serial/by-id link,
// counts), in the order of their pids, comma-separated (the first few, then
// how many more). A process this user may not look at is passed over.
// Returns how many there are (0 when path names no device); modem_manager
// tells whether one of them is ModemManager.
[[nodiscard]] int device_holders(const char *path, char *text, size_t room, bool *modem_manager);

// A process as device_holders names one: "COMMAND (pid N)", with ", user
// NAME" when it is another user's.
void process_name(long pid, char *text, size_t room);
