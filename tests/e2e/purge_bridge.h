#pragma once
// A bridge of the test's own between brimsel and boardsim's RFC 2217
// listener on the loopback address: it passes every byte both ways and plays
// the ways a server can answer PURGE-DATA, or die after one. It reads the
// Telnet of both streams to find the purges and their answers.
#include <atomic>
#include <string>
#include <thread>

struct PurgeBridge {
    // The answer to the connection's first purge passes at once (nothing
    // follows it: the host waits for it); each later one:
    enum class Answers {
        // Held until the board's next data, then written with it in one
        // write, ahead of it: the host finds the answer and the reply in
        // one read. Alone after 400 ms when no data comes.
        with_reply,
        // Held until the board's next data, and written after its first
        // byte: a server that answers late, after a reply has begun. Alone
        // after 150 ms, within the half second a host that waits gives it.
        inside_reply,
        // Held 200 ms while the board's data passes on ahead of it: a server
        // that answers late, after the reply.
        behind_reply,
        // Never passed on, the first one's neither: a server that answers
        // no purge.
        none,
        // Every one, the first too, passed on at once behind ".\x55.": what
        // the server had sent before it purged, still on its way. The host's
        // bytes are taken 4 KB each 20 ms, with a small receive buffer, as
        // by a server that passes them on at the line's pace: a long text
        // takes the host a long write.
        behind_stale_data,
    };

    // Connects each host that comes to the board at board_url
    // (rfc2217://127.0.0.1:PORT). With die_at_purge n > 0 the bridge closes
    // both ends as soon as it has read the host's n-th purge, passing on
    // nothing of it nor of what came with it.
    PurgeBridge(const std::string &board_url, Answers answers, int die_at_purge = 0);
    ~PurgeBridge();
    PurgeBridge(const PurgeBridge &) = delete;
    PurgeBridge &operator=(const PurgeBridge &) = delete;

    // Set before the host connects: every SET-BAUDRATE answer reaches the
    // host with the rate 0, as from a server that reports no rate.
    std::atomic<bool> rates_as_zero{false};

    // What the host names the board by.
    std::string address() const;

    // Read once the host has gone: the purges the host sent, and how many of
    // them it followed with data of its own before their answer had reached
    // it (a host that waits for each answer follows none).
    std::atomic<int> purges{0}, sent_ahead{0};
    // The answers that went to the host in the same write as the board's
    // data after them.
    std::atomic<int> with_data{0};

  private:
    void serve();
    Answers answers_;
    int die_at_;
    int listen_fd_ = -1, port_ = 0, board_port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
