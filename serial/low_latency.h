#pragma once
// The driver's low-latency flag. A USB serial adapter's driver may hold what
// the board sends for its latency timer before handing it on (16 ms on FTDI
// adapters unless asked otherwise), and every reply of a stop-and-wait load
// pays that. The device backend asks for the flag while a port is open and
// puts the driver's flags back wherever it puts the line settings back.
#include "serial/port.h"

namespace serial {

// Asks the driver of the open device port for low latency. A driver that
// cannot tell its flags or refuses leaves the port as it was; nothing is
// printed either way.
void RequestLowLatency(Port &p);
// Puts back the flags found by RequestLowLatency, when it changed them.
// Async-signal-safe.
void RestoreDriverFlags(Port &p);

} // namespace serial
