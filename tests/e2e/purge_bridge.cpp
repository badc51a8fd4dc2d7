/*
 * Relays one Telnet connection between a host and the board on a thread of its own, and delays,
 * drops or reorders the purge answers on the way. The constructor opens the listening socket
 * before it starts the thread. serve() then takes one host, connects to the board and loops: it
 * waits, passes the host's bytes to the board, reads the board, and writes to the host once per
 * turn. Each direction has its own Cutter, so decisions fall on whole Telnet pieces even when a
 * read splits one.
 */
#include "purge_bridge.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/loopback.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254, COM_PORT = 44,
                        PURGE = 12, PURGE_ANSWER = 112,
                        RATE_ANSWER = 101;

// Cuts a Telnet stream into pieces: a data byte (a doubled IAC is one), a
// command, a whole subnegotiation. Reads may cut it anywhere.
struct Cutter {
    enum class In { data, command, option, sub, sub_iac } in = In::data;
    std::string piece;

    // Takes a byte: true when it ends a piece, which is then in `piece`.
    bool take(unsigned char b)
    {
        // Bytes pile up here across calls, so the caller must empty the piece after each true, or
        // the next one would begin with the old bytes.
        piece += static_cast<char>(b);
        switch (in) {
        case In::data:
            if (b != IAC)
                return true;
            in = In::command;
            return false;
        // A second IAC takes the last case and ends the piece as FF FF, as a two-byte command
        // does; WILL to DONT (251 to 254) still need their option byte.
        case In::command:
            in = b == SB ? In::sub : b >= WILL && b <= DONT ? In::option : In::data;
            return in == In::data;
        case In::option:
            in = In::data;
            return true;
        case In::sub:
            if (b == IAC)
                in = In::sub_iac;
            return false;
        // Only IAC SE ends a subnegotiation. A doubled IAC inside one goes back to it, so a value
        // byte of 255 does not cut the piece short.
        case In::sub_iac:
            in = b == SE ? In::data : In::sub;
            return b == SE;
        }
        return false;
    }
};

bool is_data(const std::string &piece)
{
    return piece.size() == 1 || piece == "\xFF\xFF";
}

bool is_com_port(const std::string &piece, unsigned char command)
{
    // Six bytes is the shortest match: IAC SB, COM_PORT, the command, IAC SE. Testing the length
    // first keeps the indexing in range.
    return piece.size() >= 6 && static_cast<unsigned char>(piece[1]) == SB &&
           static_cast<unsigned char>(piece[2]) == COM_PORT &&
           static_cast<unsigned char>(piece[3]) == command;
}

bool write_all(int fd, const std::string &bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
        // would end the test process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int connect_to(int port)
{
    int fd = connect_loopback(port);
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One host's connection through the bridge.
struct Link {
    int host = -1, board = -1;
    Cutter from_host, from_board;
    // The host's purges whose answers have not reached it, oldest first:
    // whether the host has sent data since each.
    std::deque<bool> owed;
    // Answers held back, and what of the board's came behind them.
    std::string held, behind;
    int held_answers = 0, answers = 0;
    Clock::time_point held_since;
    Clock::time_point next_read; // a paced bridge reads the host from then on
};

} // namespace

PurgeBridge::PurgeBridge(const std::string &board_url, Answers answers, int die_at_purge)
    : answers_(answers), die_at_(die_at_purge)
{
    board_port_ = std::stoi(board_url.substr(board_url.rfind(':') + 1));
    listen_fd_ = loopback_socket(4, &port_);
    if (answers == Answers::behind_stale_data) {
        // Accepted sockets inherit this size from the listening one, so it is set before the
        // thread starts accepting.
        int small = 4096;
        setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    thread_ = std::thread([this] { serve(); });
}

PurgeBridge::~PurgeBridge()
{
    stop_ = true;
    // The thread polls listen_fd_, so it must end before the descriptor is closed.
    thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

std::string PurgeBridge::address() const
{
    return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

void PurgeBridge::serve()
{
    Link k;
    while (!stop_ && k.host < 0) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0)
            k.host = accept(listen_fd_, nullptr, nullptr);
    }
    if (k.host < 0)
        return;
    k.board = connect_to(board_port_);
    if (k.board < 0) {
        ADD_FAILURE() << "the bridge cannot reach the board on port " << board_port_;
        close(k.host);
        return;
    }
    // The held answers go to the host, each counted as the host's purge it
    // answers.
    auto release = [&](std::string &out) {
        out += k.held;
        for (; k.held_answers > 0 && !k.owed.empty(); k.held_answers--)
            k.owed.pop_front();
        k.held_answers = 0;
        k.held.clear();
        out += k.behind;
        k.behind.clear();
    };
    // The 150 ms serve inside_reply; none and behind_stale_data hold nothing.
    auto hold = std::chrono::milliseconds(answers_ == Answers::with_reply     ? 400
                                          : answers_ == Answers::behind_reply ? 200
                                                                              : 150);
    bool open = true;
    while (!stop_ && open) {
        int wait = 20;
        if (!k.held.empty()) {
            // An answer held for 40 of its 150 ms lets poll sleep up to 110 ms, so it leaves on
            // time.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                k.held_since + hold - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd fds[2] = {{k.host, POLLIN, 0}, {k.board, POLLIN, 0}};
        poll(fds, 2, wait);
        std::string to_board, to_host;
        char buffer[65536];
        bool paced = answers_ == Answers::behind_stale_data;
        // Bytes not yet read stay in the kernel's buffer; once that is full, the host's writes
        // have to wait.
        if (paced && Clock::now() < k.next_read)
            fds[0].revents = 0;
        // A hang-up or an error counts too: the read then returns 0 or -1, which ends the loop.
        if (fds[0].revents != 0) {
            ssize_t n = read(k.host, buffer, paced ? 4096 : sizeof buffer);
            k.next_read = Clock::now() + std::chrono::milliseconds(20);
            open = n > 0;
            for (ssize_t i = 0; i < n && open; i++) {
                if (!k.from_host.take(static_cast<unsigned char>(buffer[i])))
                    continue;
                std::string piece;
                piece.swap(k.from_host.piece);
                if (is_com_port(piece, PURGE)) {
                    // The count is 1 at the first purge, so a die_at_ of 0 never matches.
                    if (++purges == die_at_) {
                        // Dead before it reads on: what comes next (the
                        // frame) is let in by the kernel and left there, so
                        // the host's writes are taken and the close resets.
                        pollfd next{k.host, POLLIN, 0};
                        if (i + 1 == n)
                            poll(&next, 1, 2000);
                        open = false;
                        break;
                    }
                    k.owed.push_back(false);
                } else if (is_data(piece)) {
                    // Each purge counts once: with two owed, the first data byte adds 2 to
                    // sent_ahead and the next adds 0.
                    for (auto &&ahead : k.owed) {
                        sent_ahead += ahead ? 0 : 1;
                        ahead = true;
                    }
                }
                to_board += piece;
            }
            if (open && !write_all(k.board, to_board))
                open = false;
        }
        if (open && fds[1].revents != 0) {
            ssize_t n = read(k.board, buffer, sizeof buffer);
            open = n > 0;
            for (ssize_t i = 0; i < n; i++) {
                if (!k.from_board.take(static_cast<unsigned char>(buffer[i])))
                    continue;
                std::string piece;
                piece.swap(k.from_board.piece);
                // Ten bytes are four of header, four of rate and IAC SE; the rate is overwritten
                // in place, so the length stays.
                if (rates_as_zero && is_com_port(piece, RATE_ANSWER) && piece.size() == 10)
                    piece.replace(4, 4, 4, '\0');
                if (is_com_port(piece, PURGE_ANSWER) && answers_ == Answers::behind_stale_data) {
                    if (!k.owed.empty())
                        k.owed.pop_front();
                    to_host += ".\x55." + piece;
                } else if (is_com_port(piece, PURGE_ANSWER)) {
                    bool first = k.answers++ == 0;
                    if (answers_ == Answers::none || (first && k.held.empty())) {
                        if (!k.owed.empty())
                            k.owed.pop_front();
                        if (answers_ != Answers::none)
                            to_host += piece;
                        continue;
                    }
                    // The clock runs from the first held answer; later ones join it without
                    // extending the wait.
                    if (k.held.empty())
                        k.held_since = Clock::now();
                    k.held += piece;
                    k.held_answers++;
                } else if (k.held.empty() || answers_ == Answers::behind_reply) {
                    to_host += piece;
                } else if (!is_data(piece)) {
                    // Commands wait behind the held answers, so they do not overtake them.
                    k.behind += piece;
                } else if (answers_ == Answers::with_reply) {
                    // Counted before release() sets held_answers back to 0.
                    with_data += k.held_answers;
                    release(to_host);
                    to_host += piece;
                } else {
                    // For an answer A followed by "xyz" the host gets x, A, yz; with_reply gives
                    // A, xyz.
                    to_host += piece;
                    release(to_host);
                }
            }
        }
        // This is the only way out for behind_reply, and for the other holding modes when no data
        // comes.
        if (!k.held.empty() && Clock::now() - k.held_since >= hold)
            release(to_host);
        // One write: what the board sent together reaches the host together.
        if (open && !to_host.empty() && !write_all(k.host, to_host))
            open = false;
    }
    close(k.host);
    close(k.board);
}
