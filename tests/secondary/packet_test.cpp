// The packet layer on a real pseudo-terminal: the test reads the exact wire
// bytes and plays the secondary loader's side of the replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "harness.h"
#include "secondary/orvanta.h"
#include "serial/rs232.h"
#include "support/rows.h"

namespace {

// ReadingAnotherPort also uses P - 1 as a port that this test has not opened, so a read there has
// to come back with -1.
constexpr int P = test_port;

// Read time-outs: one tenth of a second where the test answers, none (reads
// return at once) where silence is the point.
constexpr int answering_ms = 100;
constexpr int silent_ms = 0;

// GoogleTest builds a new fixture for each test, so the options and the half-read pair kept in
// link cannot leak from one test into the next.
struct PacketTest : ::testing::Test {
    LoaderLink link; // the defaults unless a test says

    void SetUp() override
    {
        // Without pauses the retries follow one another at once. The tests that look at pauses set
        // their own synctime after this.
        link.options.synctime = 0;
        clear_pauses();
    }
};

Bytes zeros(size_t n)
{
    return Bytes(n, 0x00);
}

// Lets a table row join literal bytes with a long run from zeros(), which one braced list cannot
// express.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const unsigned char zero_page[page_size] = {};

// One call that sends, with the exact bytes it must put on the wire and the exact text it must
// write to standard error at the given diagnose level.
struct WireCase : NamedRow {
    int diagnose;
    std::function<void(LoaderLink &)> send;
    Bytes wire;
    std::string reports;
};

// A data byte 0xFF travels as 0xFF 0x00, which keeps it apart from a sync mark, 0xFF and the cpu
// number sent raw. Longs go low byte first, so 0x01FFFFFE becomes FE, FF 00, FF 00, 01. A page
// frame is the address long with the cpu in its top byte, the length long 0x200 and 512 data
// bytes. In the last row the address's own top byte 0x80 and cpu 1 combine to 0x81.
const WireCase wire_cases[] = {
    {{"EscapedFF"}, 2, [](LoaderLink &link) { orv_WriteByte(link, P, 0xFF); }, {0xFF, 0x00},
     "Sending byte 0xff\n"},
    {{"PlainFE"}, 2, [](LoaderLink &link) { orv_WriteByte(link, P, 0xFE); }, {0xFE}, "Sending byte 0xfe\n"},
    {{"NoReportBelowLevel2"}, 1, [](LoaderLink &link) { orv_WriteByte(link, P, 0x41); }, {0x41}, ""},
    {{"Long0x200"}, 2, [](LoaderLink &link) { orv_WriteLong(link, P, 0x200); }, {0x00, 0x02, 0x00, 0x00},
     "Sending byte 0x00\nSending byte 0x02\nSending byte 0x00\nSending byte 0x00\n"},
    {{"EndMarkerAddressLong"}, 0, [](LoaderLink &link) { orv_WriteLong(link, P, 0x01FFFFFE); },
     {0xFE, 0xFF, 0x00, 0xFF, 0x00, 0x01}, ""},
    {{"SyncMarkCpu1RawAndUnreported"}, 2, [](LoaderLink &) { orv_WriteSync(P, 1); }, {0xFF, 0x01}, ""},
    {{"SyncMarkCpu255"}, 2, [](LoaderLink &) { orv_WriteSync(P, 255); }, {0xFF, 0xFF}, ""},
    {{"EndMarkerCpu1"}, 0, [](LoaderLink &link) { orv_WriteEndMarker(link, P, 1); },
     {0xFE, 0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, ""},
    {{"EndMarkerCpu255"}, 0, [](LoaderLink &link) { orv_WriteEndMarker(link, P, 255); },
     {0xFE, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, ""},
    {{"PageFrame0x200Cpu1"}, 1, [](LoaderLink &link) { orv_WritePage(link, P, zero_page, 0x200, 1); },
     concat({{0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}, zeros(512)}),
     "Sending page 00000200\n"},
    {{"PageFrameCpu255TopByteEscaped"}, 0,
     [](LoaderLink &link) { orv_WritePage(link, P, zero_page, 0x200, 255); },
     concat({{0x00, 0x02, 0x00, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00}, zeros(512)}), ""},
    {{"PageAddressBitsAbove23MixWithTheCpu"}, 1,
     [](LoaderLink &link) { orv_WritePage(link, P, zero_page, 0x80008008, 1); },
     concat({{0x08, 0x80, 0x00, 0x81, 0x00, 0x02, 0x00, 0x00}, zeros(512)}),
     "Sending page 80008008\n"},
};

struct Wire : PacketTest, testing::WithParamInterface<WireCase> {};

TEST_P(Wire, BytesAndSendReports)
{
    const WireCase &c = GetParam();
    PtyPort host(answering_ms);
    link.options.report.diagnose = c.diagnose;
    // The send has returned before the device end is read, so the bytes wait in the
    // pseudo-terminal meanwhile. Standard error is captured around the send alone.
    Streams s = capture([&] { c.send(link); });
    EXPECT_EQ(hex(host.pty.read_all(30)), hex(c.wire));
    EXPECT_EQ(s.err, c.reports);
    EXPECT_EQ(s.out, "");
}

INSTANTIATE_TEST_SUITE_P(Packets, Wire, testing::ValuesIn(wire_cases), row_name);

TEST_F(PacketTest, PageFrameEscapesEveryDataByteAndReportsEachOnce)
{
    PtyPort host(answering_ms);
    unsigned char page[page_size] = {};
    // The bytes to escape sit at both ends of the page, so an escape left out at the first or the
    // last position shows up.
    page[0] = 0xFF;
    page[511] = 0xFF;
    page[1] = 0x5A;
    link.options.report.diagnose = 2;
    Streams s = capture([&] { orv_WritePage(link, P, page, 0, 1); });
    // Eight header bytes come first: address 0 with cpu 1 on top, then the length 512. Of the
    // data, 0xFF, 0x5A, 509 zeros (page[2] to page[510]) and 0xFF make up 512 bytes, and the two
    // escapes add a 0x00 each.
    Bytes expected = concat({{0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00, 0x5A},
                             zeros(509), {0xFF, 0x00}});
    EXPECT_EQ(hex(host.pty.read_all(30)), hex(expected));

    std::string reports = "Sending page 00000000\n";
    // The header longs are reported byte by byte as well, low byte first. With the data that makes
    // 4 + 4 + 512 lines after the page line; the 0x00 that follows an escaped 0xFF gets no line of
    // its own.
    for (uint32_t v : {0x01000000u, 512u}) {
        for (int shift = 0; shift < 32; shift += 8) {
            char line[32];
            std::snprintf(line, sizeof line, "Sending byte 0x%02x\n", (v >> shift) & 0xFF);
            reports += line;
        }
    }
    for (unsigned char b : page) {
        char line[32];
        std::snprintf(line, sizeof line, "Sending byte 0x%02x\n", b);
        reports += line;
    }
    EXPECT_EQ(s.err, reports);
}

// Results of 0 to 255 are data bytes, -2 is a sync mark and -1 means that no complete byte came in
// time.
struct ReadCase : NamedRow {
    int cpu;
    Bytes input;
    std::vector<int> results; // of consecutive orv_ReadByte calls
    // 0 when no pair is open, 0x1FF when a 0xFF has been read and its partner has not.
    int save_data_after;
};

// The bytes after a foreign mark show where the pair ended. In FF FF 00 read for cpu 1, the second
// FF belongs to the mark, so the 00 is a plain byte and not the partner that would make a data
// 0xFF.
const ReadCase read_cases[] = {
    {{"EscapedFF"}, 1, {0xFF, 0x00}, {0xFF}, 0},
    {{"SyncMark"}, 1, {0xFF, 0x01}, {-2}, 0},
    {{"SyncMarkOfCpu255"}, 255, {0xFF, 0xFF}, {-2}, 0},
    // 0xFF and anything but 0 is a sync mark, as the loader reads it: a
    // reply of another cpu's is none of ours.
    {{"AnotherCpusSyncMark"}, 1, {0xFF, 0x05, 0x07}, {-2, 0x07}, 0},
    {{"Cpu255sSyncMark"}, 1, {0xFF, 0xFF, 0x00}, {-2, 0x00}, 0},
    {{"Cpu255sSyncMarkThenAByte"}, 1, {0xFF, 0xFF, 0x01}, {-2, 0x01}, 0},
    {{"AnotherCpusReplyWithTheLrcFF"}, 1, {0xFF, 0x02, 0xFF, 0x00}, {-2, 0xFF}, 0},
    {{"PlainBytes"}, 1, {0x00, 0x41, 0xFE}, {0x00, 0x41, 0xFE}, 0},
    {{"AnFFWaitsForItsPartner"}, 1, {0xFF}, {-1}, 0x1FF},
};

struct ReadByte : PacketTest, testing::WithParamInterface<ReadCase> {};

TEST_P(ReadByte, UndoesTheEscapeAndFindsSyncMarks)
{
    const ReadCase &c = GetParam();
    PtyPort host(answering_ms);
    link.reader.save_data = 0;
    host.pty.write(c.input);
    std::vector<int> results;
    for (size_t i = 0; i < c.results.size(); i++)
        results.push_back(orv_ReadByte(link, P, c.cpu));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(link.reader.save_data, c.save_data_after);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadByte, testing::ValuesIn(read_cases), row_name);

// The call that runs out of reads returns -1 but leaves the 0xFF in link.reader. The next call
// therefore pairs it with the 0x01 and returns -2 instead of a data byte 1.
TEST_F(PacketTest, ReadByteKeepsAHalfPairAcrossSilence)
{
    PtyPort host(answering_ms);
    host.pty.write({0xFF});
    EXPECT_EQ(orv_ReadByte(link, P, 1), -1);
    host.pty.write({0x01});
    EXPECT_EQ(orv_ReadByte(link, P, 1), -2) << "the 0x01 completes the sync mark begun before";
    EXPECT_EQ(link.reader.save_data, 0);
}

TEST_F(PacketTest, ReadByteGivesUpAfterFiveEmptyReads)
{
    PtyPort host(silent_ms);
    link.options.report.diagnose = 2;
    int result = 0;
    Streams s = capture([&] { result = orv_ReadByte(link, P, 1); });
    EXPECT_EQ(result, -1);
    std::string six;
    for (int i = 0; i < 6; i++)
        six += "Read result -1\n";
    EXPECT_EQ(s.err, six) << "five reads, then the result once more";
}

// Each raw byte is reported in decimal as it is read, then the decoded result in its own line. A
// sync mark is reported with the cpu number found on the wire, so asking for cpu 1 still prints
// cpu 7. The four calls use up all seven bytes: 1 + 2 + 2 + 2.
TEST_F(PacketTest, ReadByteReportsAtLevelTwo)
{
    PtyPort host(answering_ms);
    link.options.report.diagnose = 2;
    host.pty.write({0x41, 0xFF, 0x00, 0xFF, 0x01, 0xFF, 0x07});
    Streams s = capture([&] {
        for (int i = 0; i < 4; i++)
            std::ignore = orv_ReadByte(link, P, 1); // the reports are what is looked at
    });
    EXPECT_EQ(s.err, "Read result 65\nRead byte 0x41\n"
                     "Read result 255\nRead result 0\nRead byte 0xff\n"
                     "Read result 255\nRead result 1\nRead sync for cpu 1\n"
                     "Read result 255\nRead result 7\nRead sync for cpu 7\n");
}

struct StepCase : NamedRow {
    std::function<void(LoaderLink &)> step;
};

// Each step must drop a half pair. Dropping replies does so even with nothing owed and no time to
// wait, and a read from another port does so because the reader remembers which port its state
// came from.
const StepCase steps[] = {
    {{"DiscardingTheInput"}, [](LoaderLink &link) { orv_DiscardInput(link, P); }},
    {{"DroppingTheRepliesOwed"},
     [](LoaderLink &link) { EXPECT_EQ(orv_DropReplies(link, P, 1, 0, 0), 0); }},
    {{"ReadingAnotherPort"}, [](LoaderLink &link) { EXPECT_EQ(orv_ReadByte(link, P - 1, 1), -1); }},
};

struct HalfPair : PacketTest, testing::WithParamInterface<StepCase> {};

// The reader's state belongs to the input it was read from.
TEST_P(HalfPair, GoesWithTheInput)
{
    PtyPort host(answering_ms);
    host.pty.write({0xFF});
    EXPECT_EQ(orv_ReadByte(link, P, 1), -1);
    // Makes sure that there is a half pair to lose; otherwise the checks after the step would
    // prove nothing.
    EXPECT_EQ(link.reader.save_data, 0x1FF);
    GetParam().step(link);
    EXPECT_EQ(link.reader.save_data, 0);
    // The byte after the step is read for what it is, not as the
    // partner of the 0xFF before it.
    host.pty.write({0x00});
    // Had the 0xFF survived the step, this 0x00 would complete the pair and the result would be
    // 0xFF.
    EXPECT_EQ(orv_ReadByte(link, P, 1), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Steps, HalfPair, testing::ValuesIn(steps), row_name);

// The search's handshake starts the reader afresh too: a half pair left from
// before would turn its LRC 0x00 into a 0xFF.
TEST_F(PacketTest, ConnectStartsTheReaderAfresh)
{
    PtyPort host(answering_ms);
    link.options.max_attempts = 2;
    // The port has to be P. With another one, the change of port alone would drop the half pair,
    // and the test would pass without the handshake doing it. The sync read does not help either,
    // as it leaves the reader's state alone.
    link.reader = PacketReader{P, 0x1FF}; // a half pair from this port's input
    Loader loader(host.pty, 1);
    EXPECT_EQ(orv_connect(link, P, 1), 1);
    loader.finish();
}

// still_owed is the value the call must return: the replies owed less those it found. The cpu
// comes last so that rows for cpu 1 can leave it out.
struct DropCase : NamedRow {
    Bytes now;       // waiting before the call
    Bytes later;     // written while it waits
    int owed;
    int wait_ms;
    int still_owed;
    int cpu = 1;
};

// In FF 01 FF 01 the second mark takes the place of the first one's LRC and is not counted, so one
// of two replies stays owed. Replies beyond those owed do not push the count below 0. Rows that
// end with a reply still owed have short waits, since a reply that does not come would use up the
// whole time.
const DropCase drop_cases[] = {
    {{"TwoRepliesWaiting"}, {0xFF, 0x01, 0x5A, 0xFF, 0x01, 0x5A}, {}, 2, 2000, 0},
    {{"AnEscapedLrc"}, {0xFF, 0x01, 0xFF, 0x00}, {}, 1, 2000, 0},
    {{"AnotherCpusReplyAndStrayBytes"}, {0x55, 0xFF, 0x02, 0xFF, 0x00, 0x55}, {}, 1, 300, 1},
    {{"ADataFFIsNoSyncMark"}, {0x33, 0xFF, 0x00, 0x01}, {}, 1, 300, 1},
    {{"AReplyThatComesWhileItWaits"}, {}, {0xFF, 0x01, 0x5A}, 1, 5000, 0},
    {{"OurSyncMarkWhereTheLrcBelongs"}, {0xFF, 0x01, 0xFF, 0x01}, {}, 2, 300, 1},
    {{"NoWaitOnlyWhatIsThere"}, {0xFF, 0x01, 0x5A}, {}, 2, 0, 1},
    {{"MoreRepliesThanOwed"}, {0xFF, 0x01, 0x5A, 0xFF, 0x01, 0x5A}, {}, 1, 2000, 0},
    // The last one's LRC split from its sync mark: taken too.
    {{"TheLrcAfterTheSyncMark"}, {0xFF, 0x01, 0xFF}, {0x00}, 1, 5000, 0},
    // Cpu 255's sync mark is 0xFF 0xFF.
    {{"Cpu255sReplies"}, {0xFF, 0xFF, 0x5A, 0xFF, 0xFF, 0xFF, 0x00}, {}, 2, 2000, 0, 255},
    {{"Cpu1sReplyIsNotCpu255s"}, {0xFF, 0x01, 0x5A}, {}, 1, 300, 1, 255},
};

struct DropReplies : PacketTest, testing::WithParamInterface<DropCase> {};

// The replies owed are read and dropped as they come: a sync mark for our
// cpu is one, with the LRC after it; other bytes and other cpus' replies are
// not; what is left on the line when the call ends goes with it.
TEST_P(DropReplies, CountsOurSyncMarks)
{
    const DropCase &c = GetParam();
    PtyPort host(answering_ms);
    host.pty.write(c.now);
    // Waits up to about 200 ms for the first input to reach the port. The row with no wait would
    // otherwise depend on how quickly the bytes cross the pseudo-terminal.
    for (int i = 0; i < 200 && !c.now.empty() && !ByteReady(P); i++)
        usleep(1000);
    std::thread writer([&] {
        if (c.later.empty())
            return;
        // Gives the call under test time to start waiting, so that these bytes arrive in the
        // middle of it.
        usleep(100000);
        host.pty.write(c.later);
    });
    EXPECT_EQ(orv_DropReplies(link, P, c.cpu, c.owed, c.wait_ms), c.still_owed);
    // The thread uses host and c by reference and must end before they do. The check above is an
    // EXPECT for the same reason: an early return past a joinable thread would end the program.
    writer.join();
    EXPECT_EQ(link.reader.save_data, 0);
    EXPECT_EQ(ReceiveByte(P), -1) << "nothing is left on the line";
}

INSTANTIATE_TEST_SUITE_P(Lines, DropReplies, testing::ValuesIn(drop_cases), row_name);

struct WaitCase : NamedRow {
    int timeout_ms, max_attempts, synctime, wait_ms;
};

// There is one read more than max_attempts and a pause between reads. With 5 attempts, 250 ms and
// pauses of 100 ms, that is six reads of 200 ms and five pauses, 1700 ms. In the last row the four
// reads cost nothing and three pauses of 20 ms remain.
const WaitCase wait_cases[] = {
    {{"ReadsOfATenth"}, 100, 5, 0, 6 * 100},
    {{"ReadsOfTwoTenthsAndPauses"}, 250, 5, 100, 6 * 200 + 5 * 100}, // VTIME holds tenths
    {{"ReadsThatDoNotWait"}, 0, 3, 20, 3 * 20},
};

struct SyncWait : PacketTest, testing::WithParamInterface<WaitCase> {};

TEST_P(SyncWait, IsWhatReadSyncSpendsOnASilentLine)
{
    const WaitCase &c = GetParam();
    // The time-out is given to the port and not to link, so orv_SyncWaitMs has to find it through
    // P. Its result is checked as a number; nothing is timed here.
    PtyPort host(c.timeout_ms);
    link.options.max_attempts = c.max_attempts;
    link.options.synctime = c.synctime;
    EXPECT_EQ(orv_SyncWaitMs(link, P), c.wait_ms);
}

INSTANTIATE_TEST_SUITE_P(Settings, SyncWait, testing::ValuesIn(wait_cases), row_name);

struct SyncCase : NamedRow {
    int timeout_ms;
    Bytes input;
    int max_attempts;
    int synctime;
    int result;
    std::vector<int> pauses;
    int next_byte; // what is left on the line afterwards (-1: nothing)
};

// These two must stay above sync_cases: objects in one file that are initialised at run time are
// set up in the order of their definitions, and the table copies from them.
const Bytes five = {1, 2, 3, 4, 5};
const Bytes six = {1, 2, 3, 4, 5, 6};

// A stray byte costs one attempt, and so does a whole mark of another cpu. With max_attempts 5
// there are six attempts: five stray bytes leave one for the mark, while six leave none, and the
// mark's 0xFF is then still on the line. A pause lies between attempts, so none follows the last.
const SyncCase sync_cases[] = {
    {{"Silence6Attempts5Pauses"}, silent_ms, {}, 5, 3, 0, {3, 3, 3, 3, 3}, -1},
    {{"SilenceWithoutPauses"}, silent_ms, {}, 5, 0, 0, {}, -1},
    {{"MaxAttempts1TwoAttempts"}, silent_ms, {}, 1, 2, 0, {2}, -1},
    {{"AtOnce"}, answering_ms, {0xFF, 0x01}, 5, 1, 1, {}, -1},
    {{"After5StrayBytes"}, answering_ms, concat({five, {0xFF, 0x01}}), 5, 1, 1, {1, 1, 1, 1, 1}, -1},
    {{"SixStrayBytesAreTooMany"}, answering_ms, concat({six, {0xFF, 0x01}}), 5, 1, 0,
     {1, 1, 1, 1, 1}, 0xFF},
    {{"AnotherCpusMarkCostsOneAttempt"}, answering_ms, {0xFF, 0x02, 0xFF, 0x01}, 1, 0, 1, {}, -1},
};

struct ReadSync : PacketTest, testing::WithParamInterface<SyncCase> {};

TEST_P(ReadSync, AttemptsAndPauses)
{
    const SyncCase &c = GetParam();
    PtyPort host(c.timeout_ms);
    link.options.max_attempts = c.max_attempts;
    link.options.synctime = c.synctime;
    // A value other than the starting 0 lets the check below notice a reset as well as a change.
    link.reader.save_data = 0x1FF;
    host.pty.write(c.input);
    clear_pauses();
    EXPECT_EQ(orv_ReadSync(link, P, 1), c.result);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(link.reader.save_data, 0x1FF) << "the reader's state is not touched";
    // Comes last because it takes a byte off the line.
    EXPECT_EQ(ReceiveByte(P), c.next_byte);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadSync, testing::ValuesIn(sync_cases), row_name);

TEST_F(PacketTest, LRC)
{
    unsigned char test_page[page_size];
    for (int i = 0; i < page_size; i++)
        test_page[i] = static_cast<unsigned char>(i);
    unsigned char one[page_size] = {};
    one[300] = 0x5A;
    const unsigned char bits[] = {0x01, 0x02, 0x04, 0x80};
    const unsigned char ff[] = {0xFF};

    // The expected values agree with an exclusive or of the bytes. In the test page each value
    // from 0 to 255 occurs twice and cancels out, and 01, 02, 04 and 80 give 87. A length of 0
    // gives 0x00.
    EXPECT_EQ(orv_LRC(test_page, page_size), 0x00);
    EXPECT_EQ(orv_LRC(zero_page, page_size), 0x00);
    EXPECT_EQ(orv_LRC(one, page_size), 0x5A);
    EXPECT_EQ(orv_LRC(bits, 4), 0x87);
    EXPECT_EQ(orv_LRC(ff, 1), 0xFF);
    EXPECT_EQ(orv_LRC(ff, 0), 0x00);
}

struct ConnectCase : NamedRow {
    Reply reply;
    int diagnose;
    int result;
    std::string reports;
};

// The test page's LRC is 0x00, so the wrong one, with its low bit flipped, is 0x01. A read that
// fails is printed as the hex form of its negative result: -1 as 0xffffffff when nothing came, -2
// as 0xfffffffe for a sync mark.
const ConnectCase connect_cases[] = {
    {{"LoaderAnswers"}, Reply::ok, 1, 1, "Sending page 00000000\nSync received\nLRC received - 0x00\n"},
    {{"LoaderAnswersQuietly"}, Reply::ok, 0, 1, ""},
    {{"NoLoader"}, Reply::silent, 1, 0, "Sending page 00000000\nWarning: no sync received\n"},
    {{"NoLoaderFailsSilentlyWithoutDiagnose"}, Reply::silent, 0, 0, ""},
    {{"NoLrc"}, Reply::sync_only, 1, 0,
     "Sending page 00000000\nSync received\n"
     "Warning: incorrect LRC - expected 0x00, received 0xffffffff\n"},
    {{"ASyncMarkForTheLrc"}, Reply::sync_twice, 1, 0,
     "Sending page 00000000\nSync received\n"
     "Warning: incorrect LRC - expected 0x00, received 0xfffffffe\n"},
    {{"WrongLrc"}, Reply::wrong_lrc, 1, 0,
     "Sending page 00000000\nSync received\n"
     "Warning: incorrect LRC - expected 0x00, received 0x01\n"},
};

struct Connect : PacketTest, testing::WithParamInterface<ConnectCase> {};

TEST_P(Connect, SendsTheTestPageAndReadsItsReply)
{
    const ConnectCase &c = GetParam();
    PtyPort host(answering_ms);
    // Allows three attempts, which keeps the rows without an answer short and is fewer than the
    // eight stale bytes written below.
    link.options.max_attempts = 2;
    link.options.report.diagnose = c.diagnose;
    // Stale input from before, more than the sync wait would skip:
    // the handshake must discard it.
    host.pty.write(Bytes(8, 0x55));
    // The stale bytes must have arrived before the handshake starts, or they could come in after
    // it has discarded its input.
    for (int i = 0; i < 200 && !ByteReady(P); i++)
        usleep(1000);
    Loader loader(host.pty, 1, {c.reply});
    // Neither of the expected results, so a value left unset cannot pass.
    int result = -1;
    Streams s = capture([&] { result = orv_connect(link, P, 1); });
    Received got = loader.finish();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s.err, c.reports);
    EXPECT_EQ(got.syncs_before, 1);
    // An ASSERT, because the checks below index the first frame.
    ASSERT_EQ(got.pages.size(), 1u);
    // Page address 0 with cpu 1 in the top byte.
    EXPECT_EQ(got.address_longs[0], 0x01000000u);
    for (int i = 0; i < page_size; i++)
        ASSERT_EQ(got.pages[0][i], i % 256) << "test page byte " << i;
    EXPECT_FALSE(got.end_marker) << "the handshake sends no end marker";
    EXPECT_FALSE(got.malformed);
}

INSTANTIATE_TEST_SUITE_P(Replies, Connect, testing::ValuesIn(connect_cases), row_name);

// On a device that reports what it still holds, the reply to the test page
// is waited for once the page has left.
TEST_F(PacketTest, ConnectWaitsForItsFrameToLeave)
{
    PtyPort host(answering_ms);
    // The frame is 8 header bytes, 512 data bytes and 2 escapes, since 0xFF occurs twice in the
    // page. At 11520 bytes a second its 522 bytes need about 45 ms, so a host that waited for
    // input right after writing would be clearly too early.
    model_output_queue(host.pty.path, 11520);
    Loader loader(host.pty, 1);
    EXPECT_EQ(orv_connect(link, P, 1), 1);
    std::vector<FrameWait> waits = frame_waits();
    stop_output_queue();
    loader.finish();
    ASSERT_EQ(waits.size(), 1u);
    // first_wait means something only if the host did wait after the frame.
    ASSERT_TRUE(waits[0].waited);
    EXPECT_GE(waits[0].first_wait, waits[0].sent - std::chrono::milliseconds(1));
}

// The hardest cpu number for the wire: its sync mark is 0xFF 0xFF, and the top byte of the address
// long is a 0xFF that has to be escaped. Decoded again, the long must be 0xFF000000.
TEST_F(PacketTest, ConnectForCpu255)
{
    PtyPort host(answering_ms);
    Loader loader(host.pty, 255);
    EXPECT_EQ(orv_connect(link, P, 255), 1);
    Received got = loader.finish();
    EXPECT_EQ(got.syncs_before, 1);
    ASSERT_EQ(got.address_longs.size(), 1u);
    EXPECT_EQ(got.address_longs[0], 0xFF000000u);
}

} // namespace
