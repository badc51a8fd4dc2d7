#pragma once
// A device that another program uses is not reset under it. ser2net,
// minicom, picocom and ModemManager take no flock, so before the reset of a
// device port: the UUCP lock file (/var/lock/LCK..NAME, their convention)
// is honoured, a stale one (its pid gone) removed, and one of our own taken
// while the run has the port; and a device that another process has open is
// refused too. BRIMSEL_SHARED_PORT=1 shares the port on purpose: nothing is
// refused, and the lock of another is left alone.

// BRIMSEL_SHARED_PORT's value: null, empty or 0 is not shared, 1 is.
// Nothing for any other value. Read once, before any port opens.
#include <optional>
[[nodiscard]] std::optional<bool> parse_shared_port(const char *value);
void share_ports(bool shared);

// For the open port of that table index (a network port always passes):
// true when the board may be reset; false when another program has the
// device (after "Error: ..." naming it when `say` is set, else after -d's
// line). Takes our UUCP lock where the lock folder lets us (port/uucp_lock.h).
[[nodiscard]] bool guard_port(int port, bool say, bool diagnose);
