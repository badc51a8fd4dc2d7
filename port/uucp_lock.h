#pragma once
// UUCP lock files, the convention of ser2net, minicom and picocom for a
// device in use: /var/lock/LCK..NAME, NAME the device's own name after
// links, holding the pid of its program. Ours lives while we have the port:
// prop_close and restore_all_ports remove it.
#include <cstddef>

// Another program's live lock on the device of that table index: its pid.
// Else 0, after a stale lock (its pid gone) was removed and, unless
// `shared`, ours taken where the lock folder lets us write.
[[nodiscard]] long take_uucp_lock(int port, bool shared);
// The lock file's path for the device of that index ("" for none).
void uucp_lock_path(int port, char *path, size_t room);
// Removes our lock of that index, if we took one.
void release_uucp_lock(int port);
// Removes every lock we took. Async-signal-safe.
void release_uucp_locks();
