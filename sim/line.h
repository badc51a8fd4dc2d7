#pragma once
// The board's end of the serial line: the host's descriptor (a pseudo-
// terminal's master, or with --listen the host's connection), an output
// queue with hold-back times, pacing to a baud rate, and optionally a USB
// serial adapter's latency on the way to the host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/clock.h"

namespace sim {

bool line_open(std::string &device, std::string &error);
void line_close();
void line_pacing(int64_t baud);
// The rate the host set on the line: a pseudo-terminal's settings, which its
// master sees, or an rfc2217 host's SET-BAUDRATE; 0 where the line carries
// none (--listen tcp).
int64_t line_rate();
// A device's output rate as a number (line_rate.cpp); 0 when unknown.
int64_t device_rate(int fd);
// The descriptor the host's bytes come in on and go out on; -1 while no
// network host is connected. line_attach hands the line a host's
// connection, line_detach closes it.
int line_fd();
void line_attach(int fd);
void line_detach();
// Who has the line: the host that opens it or sends a byte has it, and the
// master's hang-up then means that it closed the line; line_hold keeps the
// line open for the next host (and is how line_open starts).
void line_host_arrived();
bool line_hold(std::string &error);
// Readable when someone opened the line's device (-1: not watched, as on a
// network line); line_opens_seen takes the news and lets go of our hold when
// an open was not our own.
int line_opens_fd();
void line_opens_seen();
// Drops every byte queued for the host, and once the host has gone, what it
// had not read.
void drop_output();
// Holds what goes to the host as a USB serial adapter does: until ms have
// passed since the first byte held, or 62 bytes wait (0: not at all).
void line_latency(int ms);
// Queues bytes for the host; none leaves before `not_before`, and every byte
// leaves after the ones queued before it.
void send(uint8_t byte, Nanos not_before = 0);
void send(const std::string &bytes, Nanos not_before = 0);
// The adapter (--latency) passes on what it holds once the byte queued last
// has crossed the wire, as when a USB packet ends there; what follows waits
// for the next packet.
void packet_end();
// Writes what is due; returns the time of the next due byte (0: nothing
// queued) and sets `blocked` when the host is not taking bytes.
Nanos pump_output(Nanos t, bool &blocked);
// Input pacing: with a baud rate, bytes are read from the host no faster
// than they would arrive on the wire, so the host's writes back up.
bool pacing();
bool input_idle();                 // paced: no burst in progress
void input_started(Nanos t);       // paced: poll saw input while idle
size_t input_allowance(Nanos t);   // bytes that may be read now
Nanos input_next();                // paced: when the next byte has arrived
void input_consumed(size_t count, size_t allowed);
// From here on nothing more is read from the host, not even at the end: its
// writes back up as behind a board that has stopped.
void line_deafen();
bool line_deaf();
// Bytes that crossed the line: read from the host, written to the host.
void line_count_in(size_t count);
// Writes "line in N out M" once, for a benchmark that computes the wire time.
void line_report();

} // namespace sim
