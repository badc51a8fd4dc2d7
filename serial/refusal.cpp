// What a server that turns a connection away sent before it closed, judged:
// text is its refusal, shown safely as its words.
#include "serial/refusal.h"
#include "serial/tcp.h"

#include <cerrno>
#include <cstring>
#include <tuple>

#include <poll.h>
#include <unistd.h>

namespace serial {

namespace {

// How long socket:// waits for a server to turn the connection away, beyond
// two round trips: ser2net does it in the same turn as the accept, and a
// machine under load may take a while to give it that turn. Every socket://
// open waits this once, when the board is still silent.
constexpr int64_t refusal_window_ms = 50;
// A round trip as long as the connect took, at most: a connect that took
// long was waiting for something else (a lost SYN).
constexpr int64_t longest_round_trip_ms = 500;

// A server's refusal is a line of text; a board's output or a protocol's
// bytes are not taken for one.
[[nodiscard]] bool is_text(const unsigned char *data, size_t count)
{
    bool printable = false;
    for (size_t i = 0; i < count; i++) {
        unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7F)
            printable = true;
        else if (c != '\r' && c != '\n' && c != '\t')
            return false;
    }
    return printable;
}

[[nodiscard]] bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// The words as a message shows them: the blanks around them left off, every
// character that is not printable as ?, cut short with "..." when they do
// not fit.
void show_words(const unsigned char *data, size_t count, char *words, size_t room)
{
    size_t first = 0, last = count;
    while (first < last && is_blank(data[first]))
        first++;
    while (last > first && is_blank(data[last - 1]))
        last--;
    size_t n = last - first;
    size_t shown = n < room ? n : room - 4;
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = data[first + i];
        words[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    words[shown] = '\0';
    if (shown < n)
        std::memcpy(words + shown, "...", 4);
}

} // namespace

bool ended_at_once(Port &p)
{
    Connection &c = p.net;
    int64_t round_trip = c.connect_ms < longest_round_trip_ms ? c.connect_ms
                                                              : longest_round_trip_ms;
    int64_t deadline = now_ms() + refusal_window_ms + 2 * round_trip;
    // The window, not the input's room, bounds the look: a refusal longer
    // than the input keeps its first words there, and the rest is read and
    // let go until the close behind it.
    while (!c.ended) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            break;
        if (c.start > 0 || c.end < input_room) {
            if (take_in(p, left) != PortFailure::working)
                return true;
            continue;
        }
        pollfd in{p.fd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left)) <= 0)
            continue;
        unsigned char rest[4096];
        ssize_t n = read(p.fd, rest, sizeof rest);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            c.ended = true;
    }
    return c.ended;
}

OpenFailure turned_away(Port &p)
{
    Connection &c = p.net;
    // A write of ours that failed on the closed connection ends the
    // negotiation before the server's last bytes are read: they are still
    // on the socket. (An answer to them that cannot go changes nothing.)
    for (int i = 0; i < 16 && !c.ended; i++) {
        size_t before = c.end - c.start;
        std::ignore = take_in(p, 0);
        if (c.end - c.start == before)
            break;
    }
    close(p.fd);
    p.fd = -1;
    const unsigned char *said = c.input + c.start;
    size_t count = c.end - c.start;
    if (!is_text(said, count))
        return OpenFailure{OpenStep::connect, ECONNRESET, "the server closed the connection"};
    OpenFailure why{OpenStep::turned_away, ECONNREFUSED, "the server turned the connection away"};
    show_words(said, count, why.words, sizeof why.words);
    if (strcasestr(why.words, "in use") != nullptr) {
        why.error = EBUSY;
        why.reason = "the port is busy on the server";
    }
    return why;
}

} // namespace serial
