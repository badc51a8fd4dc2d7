#pragma once
// TCP on the loopback address, for the tests and the benchmark: nothing here
// reaches past 127.0.0.1.

// A socket bound to a free port on 127.0.0.1, listening with the backlog
// unless it is below 0 (bound only); its port goes to *port. -1 with errno
// when that cannot be done.
int bind_loopback(int backlog, int *port);

// A connection to that port on 127.0.0.1; -1 with errno when it cannot be
// made.
int connect_loopback(int port);
