#pragma once
// The port wrappers that the load steps and the terminal share: opening with
// the diagnostics, closing, and saying why a port stopped working.
#include "common/report.h"

// Opens a port through the serial layer (the arguments, as OpenComport takes
// them); with the messages' diagnose (the -d level) it reports the result on
// stderr, and a network port says what its server refused. 0 when the port
// is open, else OpenComport's non-zero result.
[[nodiscard]] int prop_open(int port, int baudrate, int timeout, int report,
                            const Report &messages);
// Closes a port; no effect on a port that is not open.
void prop_close(int port);
// From a signal handler: every open port's settings back, and the reset
// line let go. Async-signal-safe.
void restore_all_ports();
// After a step failed on a port: when the port itself stopped working (it
// went away, or stopped taking bytes), says so on stderr; otherwise nothing.
void report_port_failure(int port, const Report &report);
