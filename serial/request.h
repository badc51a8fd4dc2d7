#pragma once
// A request and its answer, on any kind of port: nothing that arrived before
// the request had left can answer it, whatever it looks like. A chip answers
// once it has the request's last byte; what came while the request was still
// going out is noise, a program's output or a stale answer, and taking it
// for the answer would report a load that never happened.
#include <cstddef>
#include <optional>
#include <string_view>

// What had come in by the time the request left.
struct EarlyInput {
    int count = 0;            // bytes taken and dropped
    bool answer_like = false; // one of them could be read as the answer
    // Notes count more bytes taken.
    void add(const unsigned char *data, size_t count, std::string_view answers);
};

// Call once the request is written: takes off what had arrived by then,
// and what arrives while the request has not yet left the host (a device:
// its driver still holds some of it; a network port: the server has not
// acknowledged it all), then waits until it has left (DrainOutput). Nothing
// that arrives later is taken: a native UART's drain is seen some
// milliseconds late, and a network port's waits out the far line's wire
// time as far as the rate tells, and the chip's answer can beat either.
// answer_like is set when one of the bytes taken is in `answers`, or when
// the port would not stop bringing bytes, so that the caller does not take
// what follows for a clean answer. Nothing when the request did not leave
// in its time or the port stopped working.
[[nodiscard]] std::optional<EarlyInput> RequestLeft(int index, std::string_view answers);
