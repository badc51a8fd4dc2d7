#pragma once
// What the secondary loader tests share: the captured standard streams, the
// recorded pauses, and a secondary loader played on the device end of a
// pseudo-terminal opened as a port (support/pty_port.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_port.h"

using Bytes = std::vector<unsigned char>;

struct Streams {
    std::string out, err;
};
// Runs the action with standard output and standard error collected.
Streams capture(const std::function<void()> &action);

// Every mdelay argument since the last clear_pauses().
extern std::vector<int> pauses;
void clear_pauses();

// The port's device with a driver's output queue (support/output_queue.h):
// for each page frame written to it, when the queue had sent it, and when
// the host first waited for input after it.
struct FrameWait {
    std::chrono::steady_clock::time_point sent;
    std::chrono::steady_clock::time_point first_wait;
    bool waited = false;
};
void model_output_queue(const std::string &device_path, int64_t bytes_per_second,
                        int64_t sends_at_most = -1);
// The bytes written to the modelled device since it was set up.
int64_t output_queue_written();
void stop_output_queue();
std::vector<FrameWait> frame_waits();

// How the played loader answers one page frame.
enum class Reply {
    ok,         // sync mark and the page's LRC
    silent,     // nothing
    sync_only,  // the sync mark and no LRC after it
    sync_twice, // a second sync mark where the LRC belongs
    wrong_lrc,  // the sync mark and the LRC with its low bit flipped
    other_cpu,  // the reply for the next cpu number
    split,      // the reply without its last byte, that byte split_gap_ms later
                // (an escape pair across two of an adapter's packets)
};
constexpr int split_gap_ms = 200;

// What the played loader received, decoded from the wire.
struct Received {
    int syncs_before = 0;                // sync marks before the first frame
    int syncs_after = 0;                 // sync marks anywhere later
    std::vector<uint32_t> address_longs; // of each page frame, in order
    std::vector<Bytes> pages;            // the data of each page frame
    std::vector<Reply> answers;          // how each page frame was answered
    bool end_marker = false;
    bool malformed = false; // a frame of another length, a foreign sync, bytes after the end
    // The page addresses (bits 0 to 23) of the frames.
    std::vector<uint32_t> addresses() const;
};

// Plays the secondary loader for one cpu on the device end of a port: decodes
// what the host sends and answers frame n with script[n] (ok beyond it),
// delays_ms[n] after the frame is in (at once beyond it). Answers leave in
// the order of their frames, so one held back holds back those after it.
struct Loader {
    Loader(Pty &pty, int cpu, std::vector<Reply> script = {}, std::vector<int> delays_ms = {});
    ~Loader();
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;
    // Reads what is left once the host is done, and ends the loader.
    Received finish();

  private:
    void run();
    void take(unsigned char byte);
    void on_data(unsigned char byte);
    void on_sync(unsigned char cpu_byte);
    void answer(const Bytes &page);
    // Sends the bytes after delay_ms, and never before what was held before.
    void hold(int delay_ms, const Bytes &bytes);
    void send_due();

    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        Bytes bytes;
    };

    Pty &pty_;
    int cpu_;
    std::vector<Reply> script_;
    std::vector<int> delays_;
    std::deque<Held> held_;
    Received got_;
    bool after_escape_ = false;
    Bytes frame_;
    size_t frames_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The bytes as a string of hex pairs, for readable failures.
std::string hex(const Bytes &bytes);
