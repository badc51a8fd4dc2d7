#pragma once
// A request and its answer, on any kind of port: nothing that arrived before
// the request had left can answer it, whatever it looks like. A chip answers
// once it has the request's last byte; what came while the request was still
// going out is noise, a program's output or a stale answer, and taking it
// for the answer would report a load that never happened.
#include <optional>
#include <string_view>

// What had come in by the time the request left.
struct EarlyInput {
    int count = 0;            // bytes taken and dropped
    bool answer_like = false; // one of them could be read as the answer
};

// Call once the request is written: waits until it has left the host
// (DrainOutput: the driver's queue, an adapter's, a network server's line
// as far as its rate tells), then takes every byte that had arrived by then.
// answer_like is set when one of them is in `answers`, or when the port
// would not stop bringing bytes, so that the caller does not take what
// follows for a clean answer. Nothing when the request did not leave in its
// time or the port stopped working.
[[nodiscard]] std::optional<EarlyInput> RequestLeft(int index, std::string_view answers);
