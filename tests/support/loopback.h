#pragma once
// TCP on the loopback address, for the tests of network ports: nothing here
// reaches past 127.0.0.1.

// A socket bound to a free port on 127.0.0.1, listening with the backlog
// unless it is below 0 (bound only). Its port goes to *port.
// -1 (and a test failure) when that cannot be done.
int loopback_socket(int backlog, int *port);

// A port on 127.0.0.1 that was free a moment ago and that nothing listens
// on now (0 when none could be had).
int free_loopback_port();
