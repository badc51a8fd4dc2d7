#pragma once
// A serial-to-network bridge of the test's own, on the loopback address, in
// front of boardsim's listener: it takes one host, connects to the board and
// passes the bytes both ways as they are (Telnet included), keeps what the
// host sent, and plays the ways a bridge or the program behind it can meet
// the end of a connection. A thread of the test runs it.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

struct BridgeFault {
    // Once the board has sent this text: the bridge reads the host's bytes
    // only every 300 ms, and before each read it writes the host a byte
    // twice, 5 ms apart (a chatty program behind a bridge that takes its
    // time). A bridge whose write fails gives the connection up, with what it
    // had not read yet, as bridges do.
    std::string slow_after;
    // After passing on this many of the host's bytes, the bridge stops
    // reading the host, with a small receive buffer, so that what the host
    // sends next stays unacknowledged; once nothing more arrives it resets
    // the connection. 0: never.
    size_t reset_after = 0;
    // After passing on this many of the host's bytes, the bridge writes the
    // host cut_says once, reads nothing for 300 ms with a small receive
    // buffer (so that what the host sends next stays unacknowledged), and
    // then drops the rest as it reads it: a link that broke toward the
    // board, and noise from its side while the host still sends. 0: never.
    size_t cut_after = 0;
    std::string cut_says = "";
    // When the host ends its side, the bridge passes on what it read and
    // keeps the connection open: a server that never closes.
    bool never_closes = false;
};

struct Bridge {
    // In front of boardsim's address (socket://... or rfc2217://...).
    Bridge(const std::string &board_url, BridgeFault fault = {});
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    // The bridge's own address, with the board's scheme.
    std::string url;
    // Everything the host has sent so far that the bridge read.
    std::string host_bytes();
    // Bounded waits: the host's end of stream came; the bridge reset the
    // connection; the bridge has let go of both connections.
    bool wait_host_ended(int timeout_ms);
    bool wait_reset(int timeout_ms);
    bool wait_finished(int timeout_ms);
    // The host's connection was reset (or failed) before the host ended its
    // side: what the bridge had not read was lost.
    bool host_reset() const { return lost; }

  private:
    void run();
    void serve(int &host, int board);

    BridgeFault fault;
    int listener = -1, board_port = 0;
    std::atomic<bool> stop{false}, ended{false}, reset{false}, finished{false}, lost{false};
    std::mutex lock;
    std::string received;
    std::thread thread;
};
