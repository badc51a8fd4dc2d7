// Page replies that come late, that belong to another cpu, or that an adapter
// splits: brimsel -x against a board already running its loader. A reply
// names no page, so what must hold is that the run ends with status 0 only
// when the board stored every page, and that a failure names the page that
// was never acknowledged, with every page before it stored.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

struct Row : NamedRow {
    std::vector<std::string> board;   // boardsim options besides --start loader
    std::vector<std::string> options; // brimsel's besides -x -p
    unsigned char lrc;                // of every page
    uint32_t failed;                  // the page that is never acknowledged, or 0
};

std::vector<std::string> faults(std::initializer_list<const char *> list)
{
    std::vector<std::string> options;
    for (const char *fault : list)
        options.insert(options.end(), {"--fault", fault});
    return options;
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string> &more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// With the default read time-out a silent attempt waits 1.7 s, so a reply 2 s
// late is taken in the second attempt, and one 3 s late comes once the page
// is done. Frame N is the N-th page frame the board gets.
const Row rows[] = {
    {"LateRepliesTheNextPagesFirstFrameUnanswered",
     faults({"frame=0:slow=2000", "frame=1:slow=3000", "page=0x200:silent"}), {}, 0x5A, 0},
    {"LateRepliesTheNextPageNeverAnswered",
     faults({"frame=0:slow=2000", "frame=1:slow=3000", "page=0x200@*:silent"}), {}, 0x5A, 0x200},
    {"ThreeLateReplies",
     faults({"frame=0:slow=4000", "frame=1:slow=5000", "frame=2:slow=6000", "page=0x200@*:silent"}),
     {}, 0x5A, 0x200},
    // Reads that do not wait and 20 ms pauses: an attempt is over in 0.1 s;
    // the replies come 0.25 and 0.4 s late.
    {"ShortReadTimeOutTheNextPagesFirstTwoFramesUnanswered",
     faults({"frame=0:slow=250", "frame=1:slow=400", "page=0x200@0:silent", "page=0x200@1:silent"}),
     {"-t", "50", "-n", "20"}, 0x5A, 0},
    {"ShortReadTimeOutTheNextPageNeverAnswered",
     faults({"frame=0:slow=250", "frame=1:slow=400", "page=0x200@*:silent"}),
     {"-t", "50", "-n", "20"}, 0x5A, 0x200},
    // The first frame's sync mark alone and late, the second frame answered
    // for another cpu: FF 01, then FF 02 FF 00, whose escaped 0xFF is no LRC
    // for cpu 1.
    {"AnotherCpusReplyAfterALateSyncMark",
     faults({"frame=0:nolrc", "frame=0:slow=1000", "frame=1:othercpu"}),
     {"-t", "100", "-m", "3", "-n", "50"}, 0xFF, 0},
    // An adapter whose packet ends inside the first reply, FF 01 FF | 00: the
    // 00 comes after the reads gave up. The next page's first reply is wrong
    // (its LRC 0x00), which a 0xFF kept from before would have confirmed.
    {"AnEscapePairSplitByTheAdapter",
     with({"--latency", "100"}, faults({"frame=0:split=3", "frame=2:wrong"})),
     {"-t", "50", "-n", "50"}, 0xFF, 0},
};

class PageReplies : public testing::TestWithParam<Row> {
  protected:
    TempDir files;
    std::string app = files / "same.binary";

    // Six pages of one LRC, none of them zero, each its own bytes.
    void SetUp() override
    {
        std::string data(6 * 512, '\0');
        for (size_t n = 0; n < 6; n++) {
            data[512 * n] = data[512 * n + 1] = static_cast<char>(n + 1);
            data[512 * n + 2] = static_cast<char>(GetParam().lrc);
        }
        write_file(app, data);
    }
};

TEST_P(PageReplies, EndAsTheBoardStoredThem)
{
    const Row &row = GetParam();
    Board board(with({"--start", "loader"}, row.board));
    std::vector<std::string> args = with({"-x"}, row.options);
    args.insert(args.end(), {"-p", board.path, app});
    RunResult r = brimsel(args, with_timeout(90000));
    EXPECT_FALSE(r.timed_out);
    board.stop();
    std::map<uint32_t, std::string> expected = pages_of(app);
    Lines ends = lines_starting(board.events(), "end");
    if (row.failed == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
        EXPECT_EQ(ends, Lines{"end 1"});
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        char error[64];
        std::snprintf(error, sizeof error, "Error: too many retries for addr %08x\n", row.failed);
        EXPECT_TRUE(r.err.size() >= std::string(error).size() &&
                    r.err.substr(r.err.size() - std::string(error).size()) == error)
            << r.err;
        EXPECT_TRUE(ends.empty());
        expected.erase(expected.lower_bound(row.failed), expected.end());
    }
    EXPECT_TRUE(stored_pages(board) == expected)
        << "the board does not hold what the run took for acknowledged\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, PageReplies, testing::ValuesIn(rows),
                         row_name);

} // namespace
