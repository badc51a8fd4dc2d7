#pragma once
// A server that turns a connection away: ser2net, while another connection
// has the port (or its device), sends a line such as "Port already in use"
// and closes. The network backends judge it from what arrived before the
// end, so that the open fails and says so in the server's own words instead
// of the handshake reading those words as a board's.
#include "serial/port.h"

namespace serial {

// socket://: waits a moment after the connect for the server to end the
// connection (it turns one away at once, before a word from us; one that
// serves says nothing). True when it did: the open has failed. What arrived
// meanwhile stays in the input either way.
[[nodiscard]] bool ended_at_once(Port &p);
// The open's failure for a connection that the server ended before the port
// was set up: what the socket still holds is read first, then text (and no
// more than text) is the server's refusal in its own words, anything else or
// nothing a close. Closes the socket.
[[nodiscard]] OpenFailure turned_away(Port &p);

} // namespace serial
