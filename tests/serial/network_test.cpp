// Network ports through the port layer, against a server on the loopback
// address that this test plays: a thread answers the Telnet negotiation (or
// does not), the test reads and writes the connection itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "support/loopback.h"
#include "support/pty_port.h" // test_port
#include "support/rows.h"
#include "support/wait.h"

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

namespace {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253,
                        DONT = 254;

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog = 4)
    {
        fd = loopback_socket(backlog, &port);
    }
    ~Listener() { close(fd); }
    std::string address(const char *scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }
};

// The server's end: a thread that takes the connection and, when answering,
// agrees to every option and confirms every com-port command, as a friendly
// RFC 2217 server does. Everything the client sent is kept, raw.
struct Server {
    // turning_away: sends `farewell` at once and closes, reading nothing, as
    // ser2net does while another connection has the port.
    enum Mode { answering, silent, not_reading, turning_away };
    Listener listener;
    Mode mode;
    Bytes farewell;
    // When set, the rate that the server answers every SET-BAUDRATE with:
    // the rate of a line that did not take the one asked for.
    std::atomic<uint32_t> rate_answer{0};
    // When set, every SET-BAUDRATE is answered with 0.
    std::atomic<bool> rate_zero{false};
    // When set, SET-BAUDRATE goes unanswered.
    std::atomic<bool> rate_unanswered{false};
    // From 0 on, the state every SET-CONTROL is answered with (a line that
    // does not move); below -1, SET-CONTROL goes unanswered.
    std::atomic<int> control_answer{-1};
    std::atomic<int> conn{-1};
    std::atomic<bool> stop{false};
    std::mutex lock;
    Bytes raw;
    std::thread thread;

    explicit Server(Mode m = answering, Bytes last_words = {}) : mode(m), farewell(last_words)
    {
        thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        stop = true;
        thread.join();
        if (conn >= 0)
            close(conn);
    }
    std::string address(const char *scheme = "rfc2217") const
    {
        return listener.address(scheme);
    }

    void serve()
    {
        pollfd p{listener.fd, POLLIN, 0};
        while (!stop && poll(&p, 1, 20) <= 0) {
        }
        if (stop)
            return;
        conn = accept(listener.fd, nullptr, nullptr);
        if (mode == turning_away) {
            if (write(conn, farewell.data(), farewell.size()) != static_cast<ssize_t>(farewell.size()))
                ADD_FAILURE() << "the farewell did not go out";
            close(conn.exchange(-1));
            return;
        }
        size_t parsed = 0;
        while (!stop && mode != not_reading) {
            pollfd q{conn, POLLIN, 0};
            if (poll(&q, 1, 20) <= 0)
                continue;
            unsigned char buffer[4096];
            ssize_t n = read(conn, buffer, sizeof buffer);
            if (n <= 0)
                return;
            std::lock_guard<std::mutex> hold(lock);
            raw.insert(raw.end(), buffer, buffer + n);
            if (mode == answering)
                parsed = answer(parsed);
        }
    }

    // Answers every whole request from `from` on; returns where it stopped.
    size_t answer(size_t from)
    {
        Bytes out;
        size_t i = from;
        while (i < raw.size()) {
            if (raw[i] != IAC) {
                i++;
                continue;
            }
            if (i + 1 >= raw.size())
                break;
            unsigned char verb = raw[i + 1];
            if (verb == IAC) {
                i += 2;
            } else if (verb >= WILL && verb <= DONT) {
                if (i + 2 >= raw.size())
                    break;
                unsigned char yes = verb == WILL ? DO : verb == DO ? WILL : 0;
                if (yes != 0)
                    out.insert(out.end(), {IAC, yes, raw[i + 2]});
                i += 3;
            } else if (verb == SB) {
                size_t end = i + 2;
                while (end + 1 < raw.size() && !(raw[end] == IAC && raw[end + 1] == SE))
                    end += raw[end] == IAC ? 2 : 1;
                if (end + 1 >= raw.size())
                    break;
                Bytes sub(raw.begin() + static_cast<long>(i) + 2, raw.begin() + static_cast<long>(end));
                bool control = sub.size() == 3 && sub[0] == 44 && sub[1] == 5;
                if ((rate_unanswered && sub.size() > 1 && sub[0] == 44 && sub[1] == 1) ||
                    (control && control_answer < -1)) {
                    i = end + 2;
                    continue;
                }
                if (control && control_answer >= 0)
                    sub[2] = static_cast<unsigned char>(control_answer);
                sub[1] = static_cast<unsigned char>(sub[1] + 100);
                out.insert(out.end(), {IAC, SB});
                out.insert(out.end(), sub.begin(), sub.end());
                // The rate's four bytes (none of them IAC in these tests).
                if (uint32_t r = rate_answer; (r != 0 || rate_zero) && sub.size() == 6 &&
                                              sub[1] == 101) {
                    for (int k = 0; k < 4; k++)
                        out[out.size() - 4 + static_cast<size_t>(k)] =
                            static_cast<unsigned char>(r >> (24 - 8 * k));
                }
                out.insert(out.end(), {IAC, SE});
                i = end + 2;
            } else {
                i += 2;
            }
        }
        if (!out.empty() && write(conn, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            ADD_FAILURE() << "the answers did not go out";
        return i;
    }

    Bytes received()
    {
        std::lock_guard<std::mutex> hold(lock);
        return raw;
    }
    // Waits until the client has sent at least n bytes in all.
    Bytes received_at_least(size_t n)
    {
        for (int i = 0; i < 200 && received().size() < n; i++)
            std::this_thread::sleep_for(10ms);
        return received();
    }
    void send(const Bytes &bytes)
    {
        ASSERT_EQ(write(conn, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

bool contains(const Bytes &hay, const Bytes &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct NetworkPort : testing::Test {
    void TearDown() override
    {
        CloseComport(test_port);
        ResetComportNames();
    }
    // diagnose: the -d level the port says its server's refusals at.
    int open_port(const std::string &name, int report = 0, int diagnose = 0)
    {
        std::ignore = SetComportName(name.c_str(), 0);
        return OpenComport(test_port, 115200, 250, report, Report{0, diagnose});
    }
};

TEST_F(NetworkPort, Rfc2217OpenNegotiatesAndSetsTheLine)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    EXPECT_TRUE(ComportIsNetwork(test_port));
    EXPECT_EQ(ComportHasControlLines(test_port), 1);
    Bytes got = server.received_at_least(50);
    for (const Bytes &request : std::vector<Bytes>{
             {IAC, WILL, 0}, {IAC, DO, 0}, {IAC, WILL, 3}, {IAC, DO, 3}, {IAC, WILL, 44},
             {IAC, SB, 44, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE},  // 115200
             {IAC, SB, 44, 2, 8, IAC, SE}, {IAC, SB, 44, 3, 1, IAC, SE},
             {IAC, SB, 44, 4, 1, IAC, SE},
             {IAC, SB, 44, 5, 9, IAC, SE}})  // DTR off once open
        EXPECT_TRUE(contains(got, request)) << "request " << testing::PrintToString(request);
}

// Data FF is doubled on the way out and undone on the way in, also when the
// pair is cut between two reads, and a command among the data is taken out.
TEST_F(NetworkPort, Rfc2217DoublesIacOutAndUndoesItInAcrossReads)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    size_t before = server.received_at_least(50).size();
    Bytes data{0xFF, 0x00, 0xFF, 0xFF, 0xF9};
    ASSERT_EQ(SendBuf(test_port, data.data(), 5), 5);
    Bytes got = server.received_at_least(before + 8);
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(before), got.end()),
              (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9}));

    server.send({0x41, IAC});
    std::this_thread::sleep_for(50ms);
    server.send({IAC, IAC, SB, 44});
    std::this_thread::sleep_for(50ms);
    server.send({107, 0x30, IAC, SE, 0x42});
    EXPECT_EQ(ReceiveByte(test_port), 0x41);
    EXPECT_EQ(ReceiveByte(test_port), 0xFF);
    EXPECT_EQ(ReceiveByte(test_port), 0x42);
    EXPECT_EQ(ReceiveByte(test_port), -1);
}

TEST_F(NetworkPort, ControlLinesGoAsSetControl)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    size_t before = server.received_at_least(50).size();
    SetDTR(test_port);
    ClrDTR(test_port);
    SetRTS(test_port);
    ClrRTS(test_port);
    Bytes got = server.received_at_least(before + 28);
    Bytes expected;
    for (unsigned char v : Bytes{8, 9, 11, 12})
        expected.insert(expected.end(), {IAC, SB, 44, 5, v, IAC, SE});
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(before), got.end()), expected);
}

// The control moves go without a wait; their answers are matched to them in
// order, and -d names a line that the server answered with another state,
// or left unanswered, once the purge after them has been answered.
TEST_F(NetworkPort, ControlMovesGoWithoutAWaitAndDiagnosticsMatchTheirAnswers)
{
    struct Row {
        int answer;
        const char *note;
    } rows[] = {
        {-1, nullptr},
        {9, "the server refused DTR control"},
        {-2, "no answer from the server to DTR control"},
    };
    for (const Row &row : rows) {
        Server server;
        server.control_answer = row.answer;
        ASSERT_EQ(open_port(server.address(), 0, 1), 0);
        testing::internal::CaptureStderr();
        SetDTR(test_port);
        ClrDTR(test_port);
        ClearInput(test_port);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, row.note ? server.address() + ": " + row.note + "\n" : "") << row.answer;
        CloseComport(test_port);
    }
}

// A rate change asks the server and waits for its answer: the request is
// out by the time it returns.
TEST_F(NetworkPort, Rfc2217RateChangeIsSetBaudrate)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    size_t before = server.received_at_least(50).size();
    EXPECT_TRUE(SetComportRate(test_port, 2000000));
    Bytes got = server.received();
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(before), got.end()),
              (Bytes{IAC, SB, 44, 1, 0x00, 0x1E, 0x84, 0x80, IAC, SE}));
}

// A server that answers with another rate, or with 0, reports what it has;
// that is no refusal: whether the rate works is for the chip's answer at it
// to tell. -d says what the server reported.
TEST_F(NetworkPort, Rfc2217RateAnsweredWithAnotherIsTakenAndSaid)
{
    const struct {
        uint32_t answer;
        const char *note;
    } rows[] = {
        {115200, ": the server set the baud rate 115200 instead of 2000000\n"},
        {0, ": the server answered the baud rate 2000000 with 0\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.answer);
        Server server;
        ASSERT_EQ(open_port(server.address(), 0, 1), 0);
        server.received_at_least(50);
        server.rate_answer = row.answer;
        server.rate_zero = row.answer == 0;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(SetComportRate(test_port, 2000000));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), server.address() + row.note);
        EXPECT_EQ(ComportFailure(test_port), PortFailure::working);
        CloseComport(test_port);
    }
}

// A server that leaves the rate unanswered is not waited for long: the rate
// counts as taken, as at open, and -d says so.
TEST_F(NetworkPort, Rfc2217RateLeftUnansweredIsTakenAndSaid)
{
    Server server;
    ASSERT_EQ(open_port(server.address(), 0, 1), 0);
    server.received_at_least(50);
    server.rate_unanswered = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SetComportRate(test_port, 230400));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              server.address() + ": no answer from the server to the baud rate\n");
    unsigned char b = 0x21;
    EXPECT_EQ(SendBuf(test_port, &b, 1), 1);
}

// socket:// has no one to ask: the rate is the host's alone, and nothing
// goes out for it.
TEST_F(NetworkPort, SocketRateChangeIsTheHostsAlone)
{
    Server server(Server::silent);
    ASSERT_EQ(open_port(server.address("socket")), 0);
    EXPECT_TRUE(SetComportRate(test_port, 2000000));
    unsigned char b = 0x5A;
    ASSERT_EQ(SendBuf(test_port, &b, 1), 1);
    EXPECT_EQ(server.received_at_least(1), Bytes{0x5A});
}

// The server purges its own buffer and answers; what came before the answer
// is gone, what comes after it is read.
TEST_F(NetworkPort, ClearInputPurgesTheServerAndDropsWhatCameBefore)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    size_t before = server.received_at_least(50).size();
    server.send({0x11, 0x22, 0x33});
    std::this_thread::sleep_for(50ms);
    ClearInput(test_port);
    Bytes got = server.received_at_least(before + 7);
    EXPECT_TRUE(contains(Bytes(got.begin() + static_cast<long>(before), got.end()),
                         {IAC, SB, 44, 12, 1, IAC, SE}));
    server.send({0x44});
    EXPECT_EQ(ReceiveByte(test_port), 0x44);
    EXPECT_EQ(ReceiveByte(test_port), -1);
}

// socket:// carries every byte as it is and has no control line.
TEST_F(NetworkPort, SocketPortPassesBytesAsTheyAreAndHasNoControlLines)
{
    Server server(Server::silent);
    ASSERT_EQ(open_port(server.address("socket")), 0);
    EXPECT_EQ(ComportHasControlLines(test_port), 0);
    SetDTR(test_port);
    ClrRTS(test_port);
    Bytes data{0xFF, IAC, SB, 0x00, 0x0D, 0x0A, 0x11, 0x13};
    ASSERT_EQ(SendBuf(test_port, data.data(), static_cast<int>(data.size())), 8);
    EXPECT_EQ(server.received_at_least(8), data);
    server.send({IAC, IAC, 0x00, IAC, WILL, 1});
    unsigned char in[16];
    std::vector<unsigned char> read;
    for (int i = 0; i < 10 && read.size() < 6; i++) {
        int n = PollComport(test_port, in, sizeof in);
        if (n > 0)
            read.insert(read.end(), in, in + n);
    }
    EXPECT_EQ(read, (Bytes{IAC, IAC, 0x00, IAC, WILL, 1}));
}

// What the server sent before it closed is read; then the port has hung up
// and every later call fails at once.
TEST_F(NetworkPort, AClosedConnectionIsAHangUpAfterTheLastBytes)
{
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    server.received_at_least(50);
    server.send({0x61, 0x62});
    shutdown(server.conn, SHUT_RDWR);
    EXPECT_EQ(ReceiveByte(test_port), 0x61);
    EXPECT_EQ(ReceiveByte(test_port), 0x62);
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendByte(test_port, 0x55), 0);
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

// The terminal's wait: bytes decoded and not yet read are there to read
// though the socket is empty; a socket that brought a Telnet command alone
// is not.
TEST_F(NetworkPort, WaitComportSeesDecodedBytesAndNotTelnetCommandsAlone)
{
    constexpr unsigned char NOP = 241;
    Server server;
    ASSERT_EQ(open_port(server.address()), 0);
    server.received_at_least(50);
    server.send({IAC, NOP});
    EXPECT_EQ(WaitComport(test_port, -1, 300, nullptr), 0);
    server.send({0x61, IAC, NOP, 0x62});
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), comport_wait_port);
    // Both bytes are read off the socket; one is taken, one still waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ByteReady(test_port), 1);
    EXPECT_EQ(ReceiveByte(test_port), 0x61);
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), comport_wait_port);
    EXPECT_EQ(ReceiveByte(test_port), 0x62);
    EXPECT_EQ(WaitComport(test_port, -1, 50, nullptr), 0);
    shutdown(server.conn, SHUT_RDWR);
    EXPECT_EQ(WaitComport(test_port, -1, 5000, nullptr), comport_wait_port);
    EXPECT_EQ(ReceiveByte(test_port), -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
}

// Writing on after the server has gone fails the port as hung up; it does
// not raise SIGPIPE, which ends a process that has not set it aside.
TEST_F(NetworkPort, AWriteAfterTheServerClosedFailsWithoutSigpipe)
{
    Server server(Server::silent);
    ASSERT_EQ(open_port(server.address("socket")), 0);
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    for (int i = 0; i < 100 && server.conn < 0; i++)
        std::this_thread::sleep_for(10ms);
    server.stop = true;
    server.thread.join();
    server.thread = std::thread([] {});
    close(server.conn.exchange(-1));
    unsigned char b = 0x55;
    int result = 0;
    for (int i = 0; i < 50 && result >= 0; i++) {
        result = SendBuf(test_port, &b, 1);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::hung_up);
}

// A server that takes nothing more: the write ends as stalled, within the
// wire time of what the socket holds, not never.
TEST_F(NetworkPort, AServerThatStopsReadingStallsTheWrite)
{
    Server server(Server::not_reading);
    ASSERT_EQ(open_port(server.address("socket")), 0);
    Bytes block(4096, 0x55);
    int result = 0;
    for (int i = 0; i < 4096 && result >= 0; i++)
        result = SendBuf(test_port, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ComportFailure(test_port), PortFailure::stalled);
}

// A server that answers nothing of the negotiation is used all the same,
// after a short wait, and claims no control line.
TEST_F(NetworkPort, AServerThatNeverNegotiatesIsUsedAnyway)
{
    Server server(Server::silent);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(open_port(server.address()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(ComportHasControlLines(test_port), 0);
    unsigned char b = 0x7E;
    EXPECT_EQ(SendBuf(test_port, &b, 1), 1);
}

// Each way a connection cannot be made: status 1, and with the report flag
// one line on standard output naming the address and the reason.
struct Unconnectable : NamedRow {
    const char *address; // null: a port on the loopback address that no one listens on
    const char *reason;
};

const Unconnectable unconnectable[] = {
    {{"Refused"}, nullptr, "Connection refused"},
    {{"NoPort"}, "socket://127.0.0.1", "not an address of the form HOST:PORT"},
    {{"PortZero"}, "rfc2217://127.0.0.1:0", "not an address of the form HOST:PORT"},
    {{"PortTooHigh"}, "rfc2217://127.0.0.1:65536", "not an address of the form HOST:PORT"},
    {{"Ipv6WithoutBrackets"}, "rfc2217://::1:7000", "not an address of the form HOST:PORT"},
    {{"NoHost"}, "socket://:7000", "not an address of the form HOST:PORT"},
};

struct FailedConnection : NetworkPort, testing::WithParamInterface<Unconnectable> {};

TEST_P(FailedConnection, SaysWhereAndWhy)
{
    std::string name;
    if (GetParam().address != nullptr) {
        name = GetParam().address;
    } else {
        Listener closed_port;
        name = "rfc2217://127.0.0.1:" + std::to_string(closed_port.port);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_port(name, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unable to connect to " + name + " : " + GetParam().reason + "\n");
    EXPECT_FALSE(ComportIsOpen(test_port));
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_port(name, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(AnAddress, FailedConnection, testing::ValuesIn(unconnectable), row_name);

// A server that takes the connection and ends it before the port is set up
// turned it away: the open fails, in the server's words when it sent text
// (shown safely: what is not printable as ?, the line's end left off, cut
// short), and says the port is busy when they say it is in use. What arrived
// is never read as a board's.
struct Farewell : NamedRow {
    const char *scheme;
    Bytes sent;
    OpenStep step;
    std::string reason; // after "unable to connect to ADDRESS : "
};

// What ser2net's RFC 2217 accepter sends first, on every connection.
const Bytes negotiation{IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1,
                        IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44};

Bytes text(const Bytes &before, const std::string &words)
{
    Bytes b = before;
    b.insert(b.end(), words.begin(), words.end());
    return b;
}

std::string repeated(const std::string &words, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += words;
    return all;
}

const Farewell farewells[] = {
    {{"Rfc2217PortInUse"}, "rfc2217", text(negotiation, "Port already in use\r\n"),
     OpenStep::turned_away, "the port is busy on the server (\"Port already in use\")"},
    {{"SocketDeviceInUse"}, "socket", text({}, "Port's device already in use\r\n"),
     OpenStep::turned_away, "the port is busy on the server (\"Port's device already in use\")"},
    {{"Rfc2217Disabled"}, "rfc2217", text(negotiation, "Port disabled\r\n"),
     OpenStep::turned_away, "the server turned the connection away (\"Port disabled\")"},
    {{"SocketTextCutShortAndMadeSafe"}, "socket",
     text({}, "\r\nNo\tentry:\r\n" + std::string(80, 'x') + "\r\n"), OpenStep::turned_away,
     "the server turned the connection away (\"No?entry:??" + std::string(49, 'x') + "...\")"},
    {{"SocketBytesThatAreNoText"}, "socket", Bytes{0xFE, 0xFF, 0x41, 0x0A},
     OpenStep::connect, "the server closed the connection"},
    {{"Rfc2217NegotiationAlone"}, "rfc2217", negotiation, OpenStep::connect,
     "the server closed the connection"},
    {{"SocketNothing"}, "socket", Bytes{}, OpenStep::connect, "the server closed the connection"},
    // More than the input holds: the close behind it is still read.
    {{"SocketLongRefusal"}, "socket", text({}, repeated("busy ", 5000)), OpenStep::turned_away,
     "the server turned the connection away (\"" + repeated("busy ", 12) + "...\")"},
    {{"Rfc2217LongRefusal"}, "rfc2217", text(negotiation, repeated("busy ", 5000)),
     OpenStep::turned_away,
     "the server turned the connection away (\"" + repeated("busy ", 12) + "...\")"},
};

struct TurnedAway : NetworkPort, testing::WithParamInterface<Farewell> {};

TEST_P(TurnedAway, IsAnOpenThatFailedInTheServersWords)
{
    const Farewell &f = GetParam();
    Server server(Server::turning_away, f.sent);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_port(server.address(f.scheme), 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unable to connect to " + server.address(f.scheme) + " : " + f.reason + "\n");
    EXPECT_FALSE(ComportIsOpen(test_port));
    EXPECT_EQ(ComportOpenFailure(test_port).step, f.step);
}

INSTANTIATE_TEST_SUITE_P(AServer, TurnedAway, testing::ValuesIn(farewells), row_name);

// A board's text that comes at once, on a connection that stays, is the
// board's: the port opens and the text is read.
TEST_F(NetworkPort, TextOnAConnectionThatStaysIsTheBoards)
{
    for (const char *scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        Server server;
        std::thread talk([&] {
            for (int i = 0; i < 200 && server.conn < 0; i++)
                std::this_thread::sleep_for(1ms);
            server.send(text({}, "Port already in use\r\n"));
        });
        int opened = open_port(server.address(scheme));
        talk.join();
        ASSERT_EQ(opened, 0);
        unsigned char in[64];
        std::string got;
        for (int i = 0; i < 20 && got.size() < 21; i++) {
            int n = PollComport(test_port, in, sizeof in);
            if (n > 0)
                got.append(reinterpret_cast<char *>(in), static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "Port already in use\r\n");
        CloseComport(test_port);
    }
}

TEST_F(NetworkPort, Ipv6InBracketsConnects)
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(listen(fd, 1), 0);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    EXPECT_EQ(open_port("socket://[::1]:" + std::to_string(ntohs(a.sin6_port))), 0);
    close(fd);
}

// A server whose queue of connections is full lets the connect hang: the
// open gives up within its bound.
TEST_F(NetworkPort, AConnectThatHangsTimesOut)
{
    Listener full(0);
    std::vector<int> fillers;
    // Fill the backlog with connections nobody accepts.
    for (int i = 0; i < 8; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(full.port));
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    int result = open_port(full.address("socket"), 1);
    auto took = std::chrono::steady_clock::now() - start;
    std::string out = testing::internal::GetCapturedStdout();
    for (int fd : fillers)
        close(fd);
    if (result == 0)
        GTEST_SKIP() << "this kernel took the connection into a full backlog";
    EXPECT_EQ(out, "unable to connect to " + full.address("socket") + " : Connection timed out\n");
    EXPECT_LT(took, 10s);
}

} // namespace
