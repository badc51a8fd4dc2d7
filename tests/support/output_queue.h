#pragma once
// A serial driver's output queue, for a device that keeps none a test can
// see (a pseudo-terminal reports nothing queued): the bytes written to the
// device wait there, up to its capacity, and leave at a steady rate, as on a
// USB serial adapter. A test's wrappers of write and ioctl feed the model and
// let it answer TIOCOUTQ; the bytes themselves still go to the device at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace output_queue {

using Clock = std::chrono::steady_clock;

// Models the queue of the device at the path (bytes_per_second 0: a device
// that never sends); the model starts empty. A device that stops (an adapter
// pulled) sends sends_at_most bytes and then none; -1: no end.
void start(const std::string &device_path, int64_t bytes_per_second, int64_t capacity,
           int64_t sends_at_most = -1);
void stop();
// True when fd is the modelled device.
bool modelled(int fd);
// A write of `written` bytes to fd (a result below 1 changes nothing).
void wrote(int fd, long written);
// Answers TIOCOUTQ for the modelled device: true when it did, with *queued set.
bool answer(int fd, unsigned long request, void *arg);
// When the bytes queued so far have all left (far in the future when the
// device never sends).
Clock::time_point empty_at();
// The bytes written to the device since start.
int64_t written();

} // namespace output_queue
