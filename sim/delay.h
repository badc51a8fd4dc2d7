#pragma once
// --net-delay: a network link with latency between the host and the board's
// line, as a board across a building or a continent has.

namespace sim {

// Puts a one-way delay of ms between the host's connection and the board:
// the board's end of a new connection (a socket pair) is returned, and each
// chunk that either side sends reaches the other ms after it was read, in
// order, with no limit on the rate (only on what is on its way at once). An
// end of either side reaches the other as late. A thread of its own carries
// the bytes and owns host_fd from here on. -1 when it cannot start (host_fd is
// closed then).
int delay_link(int host_fd, int ms);

} // namespace sim
