// The Telnet and COM-PORT-OPTION codec on byte streams, fed whole and cut at
// every point, as reads from a socket cut them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/telnet.h"
#include "support/rows.h"

using Bytes = std::vector<uint8_t>;
using namespace telnet;

namespace {

struct Fed {
    Bytes data, reply;
};

// Feeds the stream in pieces of `piece` bytes (0: whole), gathering the
// data and the answers as a caller would.
Fed feed(Client &c, const Bytes &stream, size_t piece = 0)
{
    Fed out;
    size_t step = piece == 0 ? stream.size() : piece;
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min(step, stream.size() - at);
        Bytes data(n);
        size_t got = 0;
        size_t taken = client_feed(c, stream.data() + at, n, data.data(), got);
        EXPECT_LE(got, n);
        out.data.insert(out.data.end(), data.begin(), data.begin() + static_cast<long>(got));
        out.reply.insert(out.reply.end(), c.reply, c.reply + c.reply_length);
        c.reply_length = 0;
        at += taken;
    }
    return out;
}

Client started()
{
    Client c;
    uint8_t out[32];
    client_start(c, out);
    return c;
}

TEST(Telnet, StartAsksForBinarySuppressGoAheadAndOffersComPort)
{
    Client c;
    uint8_t out[32];
    size_t n = client_start(c, out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{iac, will, binary, iac, do_, binary, iac, will,
                                          suppress_go_ahead, iac, do_, suppress_go_ahead, iac,
                                          will, com_port}));
    EXPECT_EQ(c.us[com_port], Option::asked);
}

TEST(Telnet, EscapeDoublesEveryIacAndNothingElse)
{
    Bytes in{0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xF0, 0x0D};
    Bytes out(2 * in.size());
    size_t n = escape(in.data(), in.size(), out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)),
              (Bytes{0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x0D}));
}

// Doubled IACs, a command and a com-port answer in the data, cut at every
// length of piece: the data and the answers come out the same.
TEST(Telnet, DecodingDoesNotDependOnWhereReadsCut)
{
    Bytes stream{0x41, iac, iac, iac, iac, 0x42, iac, 241 /* NOP */, iac, do_, binary, 0xFE,
                 iac, sb, com_port, 101, 0x00, 0x01, 0xC2, 0x00, iac, se, iac, iac, 0x43,
                 iac, sb, com_port, 105, iac, iac, iac, se, 0x44};
    Client whole = started();
    Fed expected = feed(whole, stream);
    EXPECT_EQ(expected.data, (Bytes{0x41, 0xFF, 0xFF, 0x42, 0xFE, 0xFF, 0x43, 0x44}));
    EXPECT_TRUE(whole.answers[set_baudrate].seen);
    EXPECT_EQ(whole.answers[set_baudrate].value, 115200u);
    EXPECT_TRUE(whole.answers[set_control].seen);
    EXPECT_EQ(whole.answers[set_control].value, 0xFFu);
    EXPECT_EQ(whole.us[binary], Option::on);
    for (size_t piece = 1; piece < stream.size(); piece++) {
        Client c = started();
        Fed got = feed(c, stream, piece);
        EXPECT_EQ(got.data, expected.data) << "pieces of " << piece;
        EXPECT_EQ(got.reply, expected.reply) << "pieces of " << piece;
        EXPECT_EQ(c.answers[set_baudrate].value, 115200u) << "pieces of " << piece;
        EXPECT_EQ(c.answers[set_control].value, 0xFFu) << "pieces of " << piece;
    }
}

TEST(Telnet, AnOverlongSubnegotiationIsDroppedAndTheDataAfterItKept)
{
    Bytes stream{iac, sb, com_port, 101};
    stream.insert(stream.end(), 5000, 0x7A);
    stream.insert(stream.end(), {iac, se, 0x31, iac, iac, 0x32});
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
        Client fresh = started();
        Fed got = feed(fresh, stream, piece);
        EXPECT_EQ(got.data, (Bytes{0x31, 0xFF, 0x32}));
        EXPECT_FALSE(fresh.answers[set_baudrate].seen);
        EXPECT_EQ(fresh.dropped_subnegotiations, 1u);
    }
}

// What the server asks for or offers, and what we answer: only what we want
// is agreed to, and an answer to our own request gets no answer back.
struct Request : NamedRow {
    Bytes in, reply;
};

const Request requests[] = {
    {{"AnOptionWeDoNotWantOfIt"}, {iac, will, 1 /* ECHO */}, {iac, dont, 1}},
    {{"AnOptionWeDoNotDo"}, {iac, do_, 24 /* TERMINAL-TYPE */}, {iac, wont, 24}},
    {{"TheAnswerToOurOffer"}, {iac, do_, com_port}, {}},
    {{"TheAnswerToOurRequest"}, {iac, will, binary}, {}},
    {{"ARefusalOfOurOffer"}, {iac, dont, com_port}, {}},
    {{"AnOptionTakenBack"}, {iac, do_, com_port, iac, dont, com_port}, {iac, wont, com_port}},
    {{"AnOptionOfferedAfterARefusal"}, {iac, wont, 3, iac, will, 3}, {iac, do_, 3}},
};

struct Answering : testing::TestWithParam<Request> {};

TEST_P(Answering, OnlyWhatWeWantIsAgreedToAndAnswersAreNotAnswered)
{
    Client c = started();
    EXPECT_EQ(feed(c, GetParam().in).reply, GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(TheServer, Answering, testing::ValuesIn(requests), row_name);

TEST(Telnet, RefusalsLeaveTheOptionRefused)
{
    Client c = started();
    feed(c, {iac, dont, com_port, iac, wont, binary});
    EXPECT_EQ(c.us[com_port], Option::refused);
    EXPECT_EQ(c.him[binary], Option::refused);
    EXPECT_EQ(c.us[binary], Option::asked);
}

// A server that sends nothing but requests cannot overrun the answers: the
// feed stops until they are sent, and nothing is lost.
TEST(Telnet, AFloodOfRequestsIsAnsweredInFullThroughTheBoundedReplyRoom)
{
    Bytes stream;
    for (int i = 0; i < 200; i++)
        stream.insert(stream.end(), {iac, do_, static_cast<uint8_t>(100 + i % 50)});
    Client c = started();
    Fed got = feed(c, stream);
    EXPECT_EQ(got.reply.size(), stream.size());
}

TEST(Telnet, ACommandValueWithIacIsDoubledAndItsAnswerCleared)
{
    Client c = started();
    c.answers[set_baudrate] = {true, 9600};
    uint8_t out[16];
    size_t n = client_command(c, set_baudrate, 0x0001FFFF, 4, out);
    EXPECT_EQ(Bytes(out, out + n),
              (Bytes{iac, sb, com_port, set_baudrate, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, iac, se}));
    EXPECT_FALSE(c.answers[set_baudrate].seen);
    n = client_command(c, purge_data, purge_receive, 1, out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{iac, sb, com_port, purge_data, 1, iac, se}));
}

// A subnegotiation that another command cuts short counts for nothing; the
// command does.
TEST(Telnet, ACommandInsideASubnegotiationEndsIt)
{
    Client c = started();
    Fed got = feed(c, {iac, sb, com_port, 105, 8, iac, will, 1, 0x55});
    EXPECT_FALSE(c.answers[set_control].seen);
    EXPECT_EQ(got.reply, (Bytes{iac, dont, 1}));
    EXPECT_EQ(got.data, (Bytes{0x55}));
}

// A feed ends right after each whole subnegotiation, so that the caller
// knows which data came before a com-port answer and which after it, also
// when one read holds them all.
TEST(Telnet, AFeedEndsAfterEachAnswerSoThatItsPlaceInTheDataIsKnown)
{
    Client c = started();
    Bytes stream{0x11, 0x22, iac, sb, com_port, 112, 1, iac, se, 0x33, iac, iac,
                 iac, sb, com_port, 105, 8, iac, se, 0x44};
    uint8_t data[32];
    size_t got = 0;
    size_t taken = client_feed(c, stream.data(), stream.size(), data, got);
    EXPECT_EQ(taken, 9u);
    EXPECT_EQ(Bytes(data, data + got), (Bytes{0x11, 0x22}));
    EXPECT_TRUE(c.answers[purge_data].seen);
    EXPECT_FALSE(c.answers[set_control].seen);
    size_t more = client_feed(c, stream.data() + taken, stream.size() - taken, data, got);
    EXPECT_EQ(taken + more, 19u);
    EXPECT_EQ(Bytes(data, data + got), (Bytes{0x33, 0xFF}));
    EXPECT_TRUE(c.answers[set_control].seen);
    EXPECT_EQ(client_feed(c, stream.data() + 19, 1, data, got), 1u);
    EXPECT_EQ(Bytes(data, data + got), (Bytes{0x44}));
}

} // namespace
