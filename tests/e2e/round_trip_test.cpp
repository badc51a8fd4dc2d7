// A page at one round trip over RFC 2217: the purge before each frame goes
// out with the frame, not a round trip ahead of it. brimsel against
// boardsim's listener with a delay on the link (--net-delay), through a
// bridge of the test's own that plays how a server answers purges: with the
// reply in the same read, late (inside the reply), never, or not at all
// because it dies between the purge and the frame.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "purge_bridge.h"
#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;
using Answers = PurgeBridge::Answers;

long count_of(const std::string &text, const std::string &what)
{
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class OneRoundTrip : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
    // A board across a link of 20 ms each way.
    Board board{{"--listen", "rfc2217:127.0.0.1:0", "--net-delay", "20"}};

    std::string loaded(const std::string &port) const
    {
        return "Using Propeller (version 1) on port " + port +
               " for first download\nUsing Secondary Loader on port " + port +
               " for subsequent download\n";
    }
    // Everything reached the board as today: the image, the pages (the
    // first one twice when it was sent again) with their bytes, the end
    // marker, and a purge for every discard of the input (the handshake's,
    // the one before the loader's sync, one before each frame and one before
    // the end marker).
    void expect_the_whole_load(bool first_page_again = false)
    {
        board.stop();
        Lines events = board.events();
        Lines pages = plain_page_lines(app);
        if (first_page_again)
            pages.insert(pages.begin(), pages.front());
        EXPECT_EQ(board.record("ram.bin"), read_file(image));
        EXPECT_EQ(lines_starting(events, "page"), pages);
        EXPECT_EQ(stored_pages(board), pages_of(app));
        EXPECT_EQ(lines_starting(events, "end"), Lines{"end 1"});
        EXPECT_EQ(lines_starting(events, "purge").size(), 3 + pages.size());
    }
};

// The host does not wait for a purge's answer before the frame behind it,
// and takes the reply that comes in the same read as the answer: no retry.
TEST_F(OneRoundTrip, EveryPageGoesWithItsPurgeAndIsStoredWithoutARetry)
{
    PurgeBridge bridge(board.path, Answers::with_reply);
    RunResult r = brimsel({"-p", bridge.address(), image, app}, with_timeout(60000));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, loaded(bridge.address()));
    expect_the_whole_load();
    // The connection's first purge is waited for, to learn whether the
    // server answers; every later one is followed at once.
    EXPECT_EQ(bridge.purges, 3 + static_cast<int>(plain_page_lines(app).size()));
    EXPECT_EQ(bridge.sent_ahead, bridge.purges - 1);
    // The answers before the loader's sync and before each frame reached it
    // in one read with the reply.
    EXPECT_GE(bridge.with_data, 1 + static_cast<int>(plain_page_lines(app).size()));
}

// A server that answers no purge: the first waits its half second, and no
// other purge is sent on that connection; the load goes on as it did.
TEST_F(OneRoundTrip, AServerThatAnswersNoPurgeIsSentNoMore)
{
    PurgeBridge bridge(board.path, Answers::none);
    RunResult r = brimsel({"-d", "-p", bridge.address(), image, app}, with_timeout(60000));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, bridge.address() + ": no answer from the server to PURGE-DATA\n"),
              1)
        << r.err;
    EXPECT_EQ(count_of(r.err, "(will retry)"), 0) << r.err;
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "page"), plain_page_lines(app));
    EXPECT_EQ(lines_starting(board.events(), "purge"), Lines{"purge 1"});
    EXPECT_EQ(bridge.purges, 1);
}

// A server that answers late, after the reply has begun: what came before
// the answer is dropped, so that page's reply is lost and the page is sent
// again, and from then on the connection's purges are waited for. Nothing
// is taken for a reply that was not one.
TEST_F(OneRoundTrip, AServerThatAnswersLateCostsOneRetryAndIsWaitedForFromThenOn)
{
    PurgeBridge bridge(board.path, Answers::inside_reply);
    RunResult r = brimsel({"-t", "100", "-n", "0", "-m", "3", "-p", bridge.address(), image, app},
                          with_timeout(60000));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Warning: no sync received for addr "), 1) << r.err;
    expect_the_whole_load(true);
    // The one before the loader's sync and the first frame's went ahead.
    EXPECT_EQ(bridge.sent_ahead, 2);
}

// A server that dies between a page's purge and its frame: the run ends with
// the lost connection, and the end marker never reached the board.
TEST_F(OneRoundTrip, AServerThatDiesBetweenThePurgeAndTheFrameEndsTheRun)
{
    // The purges: the handshake's, the loader's sync, the first page, the
    // second page.
    PurgeBridge bridge(board.path, Answers::with_reply, 4);
    RunResult r = brimsel({"-p", bridge.address(), image, app}, with_timeout(60000));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("\nError: lost connection to port " + bridge.address() + "\n"))
        << r.err;
    board.stop();
    Lines first = plain_page_lines(app);
    first.resize(1);
    EXPECT_EQ(lines_starting(board.events(), "page"), first);
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

// A server that answers each purge late, after the board's reply, on a line
// at its rate: what comes once the line has carried the whole request is
// the reply, kept however late the answer. A Propeller 2's answer to the
// text, and a Propeller 1's every page reply without a retry.
TEST(PurgeAnsweredLate, LosesNoPropeller2Answer)
{
    TempDir files;
    Board board({"--propeller", "2", "--listen", "rfc2217:127.0.0.1:0", "--baud", "2000000"});
    PurgeBridge bridge(board.path, Answers::behind_reply);
    std::string image = make_raw_image(files / "prog.bin", 60000);
    // The answer to the ROM's own text is what this is about.
    RunResult r = brimsel({"-p", bridge.address(), image},
                          with_env({"BRIMSEL_CHIP=p2", "BRIMSEL_P2_LOADER=rom"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using Propeller 2 (version G) on port " + bridge.address() +
                         " for download\n");
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

TEST(PurgeAnsweredLate, LosesNoPageReply)
{
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
    Board board({"--listen", "rfc2217:127.0.0.1:0", "--baud", "115200"});
    PurgeBridge bridge(board.path, Answers::behind_reply);
    RunResult r = brimsel({"-p", bridge.address(), image, app}, with_timeout(60000));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Warning:"), 0) << r.err;
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "page"), plain_page_lines(app));
    EXPECT_EQ(stored_pages(board), pages_of(app));
}

// A Propeller 2 behind a server whose purge answers come behind data it had
// sent before it purged ('.', 'U', '.'): what precedes an answer is dropped
// however long the text took to write, so the chip's own answer decides the
// run, and the purge counts as answered.
struct StaleCase : NamedRow {
    std::vector<std::string> board; // boardsim's faults
    int status;
    std::string err_end;
};

class StaleBeforeThePurgeAnswer
    : public testing::TestWithParam<std::tuple<StaleCase, size_t>> {};

TEST_P(StaleBeforeThePurgeAnswer, IsDroppedAfterAWriteOfAnyLength)
{
    const auto &[c, size] = GetParam();
    TempDir files;
    std::vector<std::string> options{"--propeller", "2", "--listen", "rfc2217:127.0.0.1:0",
                                     "--baud", "2000000"};
    options.insert(options.end(), c.board.begin(), c.board.end());
    Board board(options);
    PurgeBridge bridge(board.path, Answers::behind_stale_data);
    std::string image = make_raw_image(files / "prog.bin", size);
    RunResult r = brimsel({"-d", "-p", bridge.address(), image}, with_env({"BRIMSEL_CHIP=p2", "BRIMSEL_P2_LOADER=rom"}));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
    EXPECT_EQ(count_of(r.err, "no answer from the server to PURGE-DATA"), 0) << r.err;
}

const StaleCase stale_cases[] = {
    {{"refused"},
     {"--fault", "load@*:wrong"},
     1,
     "\nError: the Propeller 2 refused the image: its check did not add up\n"},
    {{"confirmed"}, {}, 0, "\nResponse = 0x2e\n"},
};

INSTANTIATE_TEST_SUITE_P(Text, StaleBeforeThePurgeAnswer,
                         testing::Combine(testing::ValuesIn(stale_cases),
                                          testing::Values(2000, 200000)),
                         [](const auto &row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::to_string(std::get<1>(row.param));
                         });

// A server that answers every SET-BAUDRATE with 0 still runs its line at
// the rate asked: a Propeller 2 loads at the ROM stage's rate, and -d says
// what the server answered.
TEST(RateAnsweredWithZero, StillLoadsAPropeller2)
{
    TempDir files;
    Board board({"--propeller", "2", "--listen", "rfc2217:127.0.0.1:0"});
    PurgeBridge bridge(board.path, Answers::with_reply);
    bridge.rates_as_zero = true;
    std::string image = make_raw_image(files / "prog.bin", 4000);
    RunResult r = brimsel({"-d", "-p", bridge.address(), image}, with_env({"BRIMSEL_CHIP=p2", "BRIMSEL_P2_LOADER=rom"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(bridge.address() + ": the server answered the baud rate 2000000 with 0\n"),
              std::string::npos)
        << r.err;
    board.stop();
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

} // namespace
