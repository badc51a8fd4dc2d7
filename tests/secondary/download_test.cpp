// The paged program download against a secondary loader played on a real
// pseudo-terminal: what reaches the loader, frame by frame, and what the
// user reads on each stream.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "secondary/orvanta.h"
#include "serial/rs232.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/text.h"

namespace {

constexpr int P = test_port;
constexpr int answering_ms = 100;

struct Outcome {
    int result = 0;
    Streams streams;
    Received got;
};

struct DownloadTest : ::testing::Test {
    TempDir dir;
    PtyPort host{answering_ms};
    LoaderLink link; // the defaults unless a test says

    void SetUp() override
    {
        link.options.synctime = 0;
        link.options.max_attempts = 2;
        clear_pauses();
    }

    // Writes the program file <dir>/prog.binary.
    std::string program(const Bytes &content)
    {
        std::string path = dir / "prog.binary";
        write_file(path, std::string(content.begin(), content.end()));
        return path;
    }

    Outcome download(const std::string &name, std::vector<Reply> script = {}, int cpu = 1,
                     int connected = 0, std::vector<int> delays_ms = {})
    {
        Loader loader(host.pty, cpu, std::move(script), std::move(delays_ms));
        Outcome o;
        o.streams =
            capture([&] { o.result = orv_download(link, P, name.c_str(), cpu, connected); });
        o.got = loader.finish();
        return o;
    }
};

void put32(Bytes &file, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        file[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A file whose pages are told apart by their first byte; the rest is zero.
Bytes marked(size_t size)
{
    Bytes file(size, 0);
    for (size_t offset = 0; offset < size; offset += page_size)
        file[offset] = static_cast<unsigned char>(0x10 + offset / page_size);
    return file;
}

// Zero pages below 0x8000, a prologue with the given fields (seglayout,
// code_addr .. ends_addr, ro_base, rw_base, ro_ends, rw_ends), then marked pages.
Bytes with_prologue(std::array<uint32_t, 10> fields, size_t size)
{
    Bytes file = marked(size);
    for (size_t offset = 0; offset < 0x8000; offset += page_size)
        file[offset] = 0;
    for (int i = 0; i < 10; i++)
        put32(file, 0x8000 + 32 + 4 * i, fields[i]);
    return file;
}

std::string field_lines(std::array<uint32_t, 10> f)
{
    static const char *labels[] = {"seglayout", "code_addr", "cnst_addr", "init_addr",
                                   "data_addr", "ends_addr", "ro_base  ", "rw_base  ",
                                   "ro_ends  ", "rw_ends  "};
    std::string text = "Descriphering prologue\n";
    char line[64];
    for (int i = 0; i < 10; i++) {
        std::snprintf(line, sizeof line, "%s = %08X\n", labels[i], f[i]);
        text += line;
    }
    return text;
}

// The page the loader must have got for the file offset: the file's bytes
// there, filled up with zeros.
Bytes page_at(const Bytes &file, size_t offset)
{
    Bytes page(page_size, 0);
    for (size_t i = 0; i < page_size && offset + i < file.size(); i++)
        page[i] = file[offset + i];
    return page;
}

void expect_pages(const Received &got, const Bytes &file, const std::vector<uint32_t> &addresses,
                  const std::vector<size_t> &offsets, int cpu = 1)
{
    std::vector<uint32_t> longs;
    for (uint32_t a : addresses)
        longs.push_back(a | static_cast<uint32_t>(cpu) << 24);
    EXPECT_EQ(got.address_longs, longs);
    ASSERT_EQ(got.pages.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); i++)
        EXPECT_EQ(got.pages[i], page_at(file, offsets[i])) << "page from file offset " << offsets[i];
}

std::vector<uint32_t> steps(uint32_t from, int count)
{
    std::vector<uint32_t> v;
    for (int i = 0; i < count; i++)
        v.push_back(from + static_cast<uint32_t>(i) * page_size);
    return v;
}

std::vector<size_t> offsets_of(const std::vector<uint32_t> &a)
{
    return {a.begin(), a.end()};
}

const std::array<uint32_t, 10> zero_fields{};
const std::array<uint32_t, 10> example3 = {3,     0x11,  0x22,  0x33,  0x44,
                                           0x55,  0x1F0, 0x7F0, 0x3F0, 0x9F0};
std::array<uint32_t, 10> example_layout(uint32_t layout)
{
    std::array<uint32_t, 10> f = example3;
    f[0] = layout;
    return f;
}
const char example_derived[] = "ro_beg    = 00000200\nro_end    = 00000400\n"
                               "rw_beg    = 00000800\nrw_end    = 00000A00\n";

struct Shape : NamedRow {
    Bytes file;
    std::vector<uint32_t> addresses;
    std::vector<size_t> offsets;
    std::string out; // at diagnose 1
};

Bytes hundred_bytes()
{
    Bytes hundred(100);
    for (int i = 0; i < 100; i++)
        hundred[static_cast<size_t>(i)] = static_cast<unsigned char>(i + 1);
    return hundred;
}

Bytes one_more_than_32k()
{
    Bytes one_more = marked(32769);
    one_more[32768] = 0x77;
    return one_more;
}

std::array<uint32_t, 10> without_rw_end()
{
    std::array<uint32_t, 10> f = example3;
    f[9] = static_cast<uint32_t>(-16);
    return f;
}

std::array<uint32_t, 10> with_empty_rw()
{
    std::array<uint32_t, 10> f = example3;
    f[7] = 0x9F0; // rw_beg 0xA00 = rw_end
    return f;
}

const Shape shapes[] = {
    {{"Empty"}, {}, {}, {}, "file = 0 bytes\n"},
    {{"HundredBytes"}, hundred_bytes(), {0}, {0}, "file = 100 bytes\n"},
    {{"HundredZeroBytes"}, Bytes(100, 0), {}, {}, "file = 100 bytes\n"},
    {{"OnlyTheNonZeroLowPages"}, [] { Bytes f(0x1000, 0); f[0x600] = 1; f[0xFFF] = 2; return f; }(),
     {0x600, 0xE00}, {0x600, 0xE00}, "file = 4096 bytes\n"},
    {{"Exactly32768NoPrologue"}, marked(32768), steps(0, 64), offsets_of(steps(0, 64)),
     "file = 32768 bytes\n"},
    {{"OneMoreAPrologueOfLayout0"}, one_more_than_32k(), steps(0, 65), offsets_of(steps(0, 65)),
     "file = 32769 bytes\n" + field_lines(zero_fields)},
    {{"ZeroPagesFrom0x8000OnAreSent"}, Bytes(0x8400, 0), {0x8000, 0x8200}, {0x8000, 0x8200},
     "file = 33792 bytes\n" + field_lines(zero_fields)},
    {{"Layout3Moves"}, with_prologue(example3, 0x8A00), {0x8000, 0x8800, 0x8200, 0x8400, 0x8600},
     {0x8000, 0x8200, 0x8400, 0x8600, 0x8800},
     "file = 35328 bytes\n" + field_lines(example3) + example_derived},
    {{"Layout4Moves"}, with_prologue(example_layout(4), 0x8A00),
     {0x8000, 0x8800, 0x8200, 0x8400, 0x8600}, {0x8000, 0x8200, 0x8400, 0x8600, 0x8800},
     "file = 35328 bytes\n" + field_lines(example_layout(4)) + example_derived},
    {{"Layout5Stays"}, with_prologue(example_layout(5), 0x8A00), steps(0x8000, 5),
     offsets_of(steps(0x8000, 5)), "file = 35328 bytes\n" + field_lines(example_layout(5))},
    {{"Layout3WithRwEnd0MovesThePrologue"}, with_prologue(without_rw_end(), 0x8600),
     {0x8200, 0x8400, 0x8600}, {0x8000, 0x8200, 0x8400},
     "file = 34304 bytes\n" + field_lines(without_rw_end()) +
         "ro_beg    = 00000200\nro_end    = 00000400\n"
         "rw_beg    = 00000800\nrw_end    = 00000000\n"},
    {{"Layout3WithAnEmptyReadWritePart"}, with_prologue(with_empty_rw(), 0x8600),
     {0x8000, 0x8200, 0x8400}, {0x8000, 0x8200, 0x8400},
     "file = 34304 bytes\n" + field_lines(with_empty_rw()) +
         "ro_beg    = 00000200\nro_end    = 00000400\n"
         "rw_beg    = 00000A00\nrw_end    = 00000A00\n"},
};

struct PagesGo : DownloadTest, testing::WithParamInterface<Shape> {};

TEST_P(PagesGo, ToTheirAddresses)
{
    const Shape &s = GetParam();
    link.options.report.diagnose = 1;
    Outcome o = download(program(s.file));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.out, s.out);
    EXPECT_EQ(o.got.syncs_before, 1);
    expect_pages(o.got, s.file, s.addresses, s.offsets);
    EXPECT_TRUE(o.got.end_marker);
    EXPECT_EQ(o.got.syncs_after, 0);
    EXPECT_FALSE(o.got.malformed);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PagesGo, testing::ValuesIn(shapes), row_name);

struct Past24Bits : NamedRow {
    std::array<uint32_t, 10> fields;
    std::string err;
};

// Fields at the very ends of the signed range: the moves wrap modulo 2^32.
const std::array<uint32_t, 10> extreme = {3, 0, 0, 0, 0, 0, 0x7FFFFFFF, 0x7FFFFFF8, 0x7FFFFFFF,
                                          0x80000000};
std::array<uint32_t, 10> read_write_at_16mb()
{
    std::array<uint32_t, 10> high = example3;
    high[7] = 0x00FFFFF0; // rw_beg 0x01000000
    high[9] = 0x01000400;
    return high;
}

const Past24Bits past_24_bits[] = {
    {{"ExtremeFields"}, extreme, "Error: page address 80008008 does not fit in 24 bits\n"},
    {{"ReadWritePartAt16MB"}, read_write_at_16mb(), "Error: page address 01008000 does not fit in 24 bits\n"},
};

struct AddressesPast24Bits : DownloadTest, testing::WithParamInterface<Past24Bits> {};

// A page address has 24 bits, the byte above them is the cpu number: a move
// past them is refused before its page is sent, and the transfer ends there.
TEST_P(AddressesPast24Bits, AreRefused)
{
    const Past24Bits &c = GetParam();
    Bytes file = with_prologue(c.fields, 0x8600);
    Outcome o = download(program(file));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.streams.err, c.err);
    expect_pages(o.got, file, {0x8000}, {0x8000});
    EXPECT_FALSE(o.got.end_marker);
    EXPECT_FALSE(o.got.malformed);
}

INSTANTIATE_TEST_SUITE_P(Prologues, AddressesPast24Bits, testing::ValuesIn(past_24_bits), row_name);

struct SyncCase : NamedRow {
    int cpu, connected, syncs;
};
const SyncCase sync_cases[] = {{{"Cpu1"}, 1, 0, 1},
                               {{"Cpu1Connected"}, 1, 1, 0},
                               {{"Cpu255"}, 255, 0, 1},
                               {{"Cpu7Connected"}, 7, 1, 0}};

struct SyncMark : DownloadTest, testing::WithParamInterface<SyncCase> {};

TEST_P(SyncMark, AndCpuNumber)
{
    const SyncCase &c = GetParam();
    Bytes file = marked(0x400);
    if (!c.connected) {
        // Stale input, more than the sync wait would skip: a download of
        // its own discards it first.
        host.pty.write(Bytes(8, 0x55));
        for (int i = 0; i < 200 && !ByteReady(P); i++)
            usleep(1000);
    }
    Outcome o = download(program(file), {}, c.cpu, c.connected);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.got.syncs_before, c.syncs);
    expect_pages(o.got, file, {0, 0x200}, {0, 0x200}, c.cpu);
    EXPECT_TRUE(o.got.end_marker);
    EXPECT_FALSE(o.got.malformed);
    EXPECT_EQ(o.streams.err, "");
    EXPECT_EQ(o.streams.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cpus, SyncMark, testing::ValuesIn(sync_cases), row_name);

struct LayoutCase : NamedRow {
    uint32_t layout;
};
const LayoutCase refused_layouts[] = {{{"Layout6"}, 6}, {{"Layout10"}, 10}};

struct RefusedLayout : DownloadTest, testing::WithParamInterface<LayoutCase> {};

TEST_P(RefusedLayout, EndsWithoutEndMarker)
{
    uint32_t layout = GetParam().layout;
    Bytes file = with_prologue(example_layout(layout), 0x8A00);
    file[0x200] = 0x42;
    Outcome o = download(program(file));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.streams.out, "Binary layout " + std::to_string(layout) + " not supported\n");
    EXPECT_EQ(o.streams.err, "");
    expect_pages(o.got, file, {0x200}, {0x200});
    EXPECT_FALSE(o.got.end_marker);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RefusedLayout, testing::ValuesIn(refused_layouts), row_name);

TEST_F(DownloadTest, EachFailedAttemptIsWarnedAndRetried)
{
    link.options.report.verbose = 1;
    link.options.max_attempts = 5;
    Bytes file(0x200, 0);
    file[3] = 0x5A; // LRC 0x5A
    std::string name = program(file);
    Outcome o = download(name, {Reply::silent, Reply::sync_only, Reply::sync_twice, Reply::wrong_lrc});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.err,
              "Loading Propeller binary " + name + "\n"
              ".Warning: no sync received for addr 00000000 (will retry)\n"
              "Retry 1\n"
              ".Warning: no LRC received for addr 00000000 (will retry)\n"
              "Retry 2\n"
              ".Warning: no LRC received for addr 00000000 (will retry)\n"
              "Retry 3\n"
              ".Warning: incorrect LRC for addr 00000000 - expected 0x5a, received 0x5b (will retry)\n"
              "Retry 4\n"
              ".\n");
    expect_pages(o.got, file, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
    EXPECT_TRUE(o.got.end_marker);
}

struct RetryCase : NamedRow {
    int max_attempts;
    Reply reply;
    std::string err;
};

const RetryCase retry_cases[] = {
    {{"MaxAttempts1"}, 1, Reply::silent,
     "Warning: no sync received for addr 00000200 (will retry)\n"
     "Error: too many retries for addr 00000200\n"},
    {{"AllAttemptsSpent"}, 3, Reply::wrong_lrc,
     "Warning: incorrect LRC for addr 00000200 - expected 0x01, received 0x00 (will retry)\n"
     "Warning: incorrect LRC for addr 00000200 - expected 0x01, received 0x00 (will retry)\n"
     "Warning: incorrect LRC for addr 00000200 - expected 0x01, received 0x00 (will retry)\n"
     "Error: too many retries for addr 00000200\n"},
};

struct TooManyRetries : DownloadTest, testing::WithParamInterface<RetryCase> {};

TEST_P(TooManyRetries, FailTheDownload)
{
    const RetryCase &c = GetParam();
    Bytes file(0x600, 0);
    file[0] = 0x80;
    file[0x200] = 0x01;
    file[0x400] = 0x02;
    link.options.max_attempts = c.max_attempts;
    // The first page goes through; the second gets the reply every time.
    std::vector<Reply> script{Reply::ok};
    script.insert(script.end(), static_cast<size_t>(c.max_attempts), c.reply);
    Outcome o = download(program(file), script);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.streams.err, c.err);
    std::vector<uint32_t> sent{0};
    sent.insert(sent.end(), static_cast<size_t>(c.max_attempts), 0x200);
    EXPECT_EQ(o.got.addresses(), sent) << "the page after the failed one is never sent";
    EXPECT_FALSE(o.got.end_marker);
}

INSTANTIATE_TEST_SUITE_P(Replies, TooManyRetries, testing::ValuesIn(retry_cases), row_name);

// The reply names no page, so one that comes after the host gave up on its
// frame must not be counted for a later page: with pages of one LRC a stale
// reply would confirm any of them. The reply to the first frame is late by
// each delay (in time, during the first retry, during the second); the third
// frame is answered with a wrong LRC, and whichever page it was meant for must
// still get to the loader.
struct LateCase : NamedRow {
    int delay_ms;
};
// In time, during the first retry, during the second.
const LateCase late_cases[] = {{{"By200ms"}, 200}, {{"By600ms"}, 600}, {{"By1000ms"}, 1000}};

struct LateReply : DownloadTest, testing::WithParamInterface<LateCase> {};

TEST_P(LateReply, CountsOnlyForItsOwnPage)
{
    link.options.max_attempts = 3; // a silent attempt waits 4 reads of 100 ms
    Bytes file(6 * page_size, 0);
    for (size_t n = 0; n < 6; n++) {
        file[n * page_size] = static_cast<unsigned char>(n + 1);
        file[n * page_size + 1] = static_cast<unsigned char>(n + 1);
        file[n * page_size + 2] = 0x5A; // the LRC of every page
    }
    std::string name = program(file);
    int delay = GetParam().delay_ms;
    Outcome o = download(name, {Reply::ok, Reply::ok, Reply::wrong_lrc}, 1, 0, {delay});
    EXPECT_EQ(o.result, 0) << o.streams.err;
    EXPECT_TRUE(o.got.end_marker);
    // Each page reached the loader whole in a frame that it acknowledged.
    for (uint32_t address = 0; address < file.size(); address += page_size) {
        bool acknowledged = false;
        for (size_t i = 0; i < o.got.pages.size(); i++)
            acknowledged |= (o.got.address_longs[i] & 0xFFFFFF) == address &&
                            o.got.answers[i] == Reply::ok &&
                            o.got.pages[i] == page_at(file, address);
        EXPECT_TRUE(acknowledged) << "page " << address;
    }
    // The only warnings: the first page waiting for its reply, and the
    // wrong LRC once.
    // wrong LRC once (unless the frame it answered was a retry of the
    // first page, already acknowledged by the late reply).
    std::string err = o.streams.err;
    std::string wrong = "Warning: incorrect LRC for addr ";
    size_t at = err.find(wrong);
    if (at != std::string::npos) {
        EXPECT_EQ(err.find(wrong, at + 1), std::string::npos) << err;
    }
    std::string rest = err.substr(0, at == std::string::npos ? err.size() : at);
    std::string waited = "Warning: no sync received for addr 00000000 (will retry)\n";
    while (rest.rfind(waited, 0) == 0)
        rest.erase(0, waited.size());
    EXPECT_EQ(rest, "") << err;
}

INSTANTIATE_TEST_SUITE_P(Delays, LateReply, testing::ValuesIn(late_cases), row_name);

// Every frame sent is a reply owed until one is read; before the next page
// each owed reply is read and dropped, or its window closes. Pages of one
// LRC, so that a reply counted for the wrong page would confirm it.
struct OwedCase : NamedRow {
    int read_timeout_ms; // the port's
    int synctime;
    int max_attempts;
    std::vector<unsigned char> lrcs; // of each page, in order
    std::vector<Reply> script;
    std::vector<int> delays_ms;
    int result;
    std::string error; // the last line of a failure
    std::string not_said; // a warning that must not appear
};

bool acknowledges(Reply reply)
{
    return reply == Reply::ok || reply == Reply::split;
}

std::vector<Reply> script(std::vector<Reply> first, const std::vector<Reply> &more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const std::vector<Reply> none_for_b(3, Reply::silent);

const OwedCase owed_cases[] = {
    // A silent attempt waits four reads of 100 ms: the first reply comes
    // in the second attempt, the second one long after the page is done.
    {{"TwoLateRepliesTheNextPagesFirstFrameUnanswered"}, answering_ms, 0, 3,
     {0x5A, 0x5A, 0x5A}, {Reply::ok, Reply::ok, Reply::silent}, {500, 700}, 0, "", ""},
    {{"TwoLateRepliesTheNextPageNeverAnswered"}, answering_ms, 0, 3, {0x5A, 0x5A, 0x5A},
     script({Reply::ok, Reply::ok}, none_for_b), {500, 700}, -1,
     "Error: too many retries for addr 00000200\n", ""},
    // Reads that do not wait, 20 ms pauses: an attempt is over in 100 ms,
    // the window is its floor of a second.
    {{"ReadsThatDoNotWait"}, 0, 20, 5, {0x5A, 0x5A, 0x5A},
     script({Reply::ok, Reply::ok}, std::vector<Reply>(5, Reply::silent)), {150, 400}, -1,
     "Error: too many retries for addr 00000200\n", ""},
    // The first frame's sync mark comes late and alone; the second frame
    // is answered by another cpu, whose escaped LRC 0xFF is no LRC of ours.
    {{"AnotherCpusReplyAfterALateSyncMark"}, answering_ms, 0, 3, {0xFF, 0xFF},
     {Reply::sync_only, Reply::other_cpu, Reply::ok}, {500}, 0, "", ""},
    // The LRC 0xFF of the first frame's reply split across two packets,
    // its 0x00 after the reads gave up: the half pair must not outlive
    // the input it came from and turn the next reply into a 0xFF.
    {{"ASplitEscapePairThenAWrongLrcOfTheNextPage"}, 0, 100, 3, {0xFF, 0xFF},
     {Reply::split, Reply::ok, Reply::wrong_lrc}, {}, 0, "", ""},
    {{"ASplitEscapePairThenTheNextPage"}, 0, 100, 3, {0xFF, 0x5A},
     {Reply::split, Reply::ok, Reply::ok}, {}, 0, "", "addr 00000200"},
};
struct OwedReplies : DownloadTest, testing::WithParamInterface<OwedCase> {};

TEST_P(OwedReplies, NeverConfirmAnotherPage)
{
    const OwedCase &c = GetParam();
    CloseComport(P);
    ASSERT_EQ(OpenComport(P, 115200, c.read_timeout_ms, 1), 0);
    link.options.synctime = c.synctime;
    link.options.max_attempts = c.max_attempts;
    Bytes file(c.lrcs.size() * page_size, 0);
    for (size_t n = 0; n < c.lrcs.size(); n++) {
        file[n * page_size] = file[n * page_size + 1] = static_cast<unsigned char>(n + 1);
        file[n * page_size + 2] = c.lrcs[n];
    }
    Outcome o = download(program(file), c.script, 1, 0, c.delays_ms);
    EXPECT_EQ(o.result, c.result) << o.streams.err;
    EXPECT_EQ(o.got.end_marker, c.result == 0);
    if (!c.not_said.empty()) {
        EXPECT_EQ(o.streams.err.find(c.not_said), std::string::npos) << o.streams.err;
    }
    // Each page the host took for done reached the loader whole in a
    // frame that the loader acknowledged.
    uint32_t done = c.result == 0 ? static_cast<uint32_t>(file.size()) : 0x200;
    for (uint32_t address = 0; address < done; address += page_size) {
        bool acknowledged = false;
        for (size_t i = 0; i < o.got.pages.size(); i++)
            acknowledged |= (o.got.address_longs[i] & 0xFFFFFF) == address &&
                            acknowledges(o.got.answers[i]) &&
                            o.got.pages[i] == page_at(file, address);
        EXPECT_TRUE(acknowledged) << "page " << address << "\n" << o.streams.err;
    }
    if (c.result != 0) {
        EXPECT_TRUE(o.streams.err.ends_with(c.error)) << o.streams.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, OwedReplies, testing::ValuesIn(owed_cases), row_name);

// A device that reports what it still holds: each frame's reply wait starts
// once the frame has left, and a device that never sends it fails the page
// at once, as a port that stopped, without the warnings of a retry.
struct Sender : NamedRow {
    int64_t bytes_per_second;
    int result;
    size_t frames;
};
const Sender senders[] = {
    {{"AnAdapterAt115200Bd"}, 11520, 0, 3},
    {{"ADeviceThatNeverSends"}, 0, -1, 1},
};

struct ReplyWait : DownloadTest, testing::WithParamInterface<Sender> {};

TEST_P(ReplyWait, StartsOnceTheFrameHasLeft)
{
    Bytes file = marked(3 * page_size);
    std::string name = program(file);
    const Sender &c = GetParam();
    CloseComport(P);
    ASSERT_EQ(OpenComport(P, 115200, answering_ms, 1), 0);
    model_output_queue(host.pty.path, c.bytes_per_second);
    Outcome o = download(name);
    std::vector<FrameWait> waits = frame_waits();
    stop_output_queue();
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.streams.err, "");
    ASSERT_EQ(waits.size(), c.frames);
    if (c.result != 0) {
        EXPECT_EQ(ComportFailure(P), PortFailure::stalled);
        EXPECT_FALSE(waits[0].waited) << "no reply is waited for on a port that stopped";
        return;
    }
    expect_pages(o.got, file, {0, 0x200, 0x400}, {0, 0x200, 0x400});
    for (const FrameWait &w : waits) {
        ASSERT_TRUE(w.waited);
        EXPECT_GE(w.first_wait, w.sent - std::chrono::milliseconds(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ReplyWait, testing::ValuesIn(senders), row_name);

// An adapter that stops sending (pulled out) while the end marker is still in
// its driver: the load is not done, though every page was acknowledged. The
// same load is run first on an adapter that keeps sending, for its bytes.
TEST_F(DownloadTest, AnEndMarkerThatNeverLeavesFailsTheLoad)
{
    Bytes file = marked(2 * page_size);
    std::string name = program(file);
    model_output_queue(host.pty.path, 11520);
    Outcome whole = download(name);
    int64_t all = output_queue_written();
    stop_output_queue();
    ASSERT_EQ(whole.result, 0);

    CloseComport(P);
    ASSERT_EQ(OpenComport(P, 115200, answering_ms, 1), 0);
    // Everything but the end marker's last byte leaves.
    model_output_queue(host.pty.path, 11520, all - 1);
    Outcome cut = download(name);
    stop_output_queue();
    EXPECT_EQ(cut.result, -1);
    EXPECT_EQ(ComportFailure(P), PortFailure::stalled);
    expect_pages(cut.got, file, {0, 0x200}, {0, 0x200});
}

TEST_F(DownloadTest, EscapedLrcOfFFIsAccepted)
{
    Bytes file(0x200, 0);
    file[10] = 0xFF;
    file[11] = 0x0F;
    file[12] = 0xF0; // LRC 0xFF
    Outcome o = download(program(file));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.err, "");
    expect_pages(o.got, file, {0}, {0});
    EXPECT_TRUE(o.got.end_marker);
}

TEST_F(DownloadTest, DotsPerFrameWithVerboseOnly)
{
    Bytes file = marked(0x400);
    std::string name = program(file);
    link.options.report.verbose = 1;
    link.options.interpage_delay = 3;
    Outcome o = download(name, {Reply::wrong_lrc});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.err, "Loading Propeller binary " + name + "\n"
                             ".Warning: incorrect LRC for addr 00000000 - expected 0x10, "
                             "received 0x11 (will retry)\nRetry 1\n..\n");
    EXPECT_EQ(pauses, (std::vector<int>{3, 3, 3})) << "a pause after every frame sent";

    link.options.report.diagnose = 1;
    o = download(name);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.err, "Loading Propeller binary " + name + "\n"
                             "Sending page 00000000\nSending page 00000200\n\n");
}

TEST_F(DownloadTest, NullPagesAreSkippedWithAReport)
{
    Bytes file(0x600, 0);
    file[0x200] = 1;
    link.options.report.diagnose = 1;
    Outcome o = download(program(file));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.err, "Skipping null 00000000\nSending page 00000200\n"
                             "Skipping null 00000400\n");
}

TEST_F(DownloadTest, ReadErrorIsNoEndOfFile)
{
    // A directory opens, but every read of it fails.
    std::string name = dir / "prog.binary";
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    Outcome o = download(name);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.streams.err, "Error: Unable to read file " + name + "\n");
    EXPECT_TRUE(o.got.address_longs.empty());
    EXPECT_FALSE(o.got.end_marker);
}

struct NameCase : NamedRow {
    std::string file; // %D: the folder
    int result;
    std::string err;
    unsigned char first; // of the page sent, 0 for none
};

const std::string long_name(1000, 'x');

const NameCase name_cases[] = {
    {{"ExtensionAdded"}, "%D/a", 0, "Loading Propeller binary %D/a.binary\n\n", 'A'},
    {{"Bin"}, "%D/b.bin", 0, "Loading Propeller binary %D/b.bin\n\n", 'B'},
    {{"Eeprom"}, "%D/c.eeprom", 0, "Loading Propeller binary %D/c.eeprom\n\n", 'C'},
    {{"OnlyWithoutTheExtension"}, "%D/d", -1,
     "Loading Propeller binary %D/d.binary\nError: Unable to open file %D/d.binary\n", 0},
    {{"TooLong"}, long_name, -1, "Error: file name too long: " + long_name + "\n", 0},
};

struct FileName : DownloadTest, testing::WithParamInterface<NameCase> {};

TEST_P(FileName, IsCompletedOrRefused)
{
    const NameCase &c = GetParam();
    write_file(dir / "a.binary", "A");
    write_file(dir / "b.bin", "B");
    write_file(dir / "c.eeprom", "C");
    write_file(dir / "d", "D");
    link.options.report.verbose = 1;
    link.options.report.diagnose = 1; // no dots
    Outcome o = download(fill(c.file, {{"%D", dir.path}}));
    EXPECT_EQ(o.result, c.result);
    std::string err = o.streams.err;
    // Keep only the lines about the file itself.
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end - at + 1);
        if (line.rfind("Sending page", 0) != 0)
            kept += line;
        at = end + 1;
    }
    EXPECT_EQ(kept, fill(c.err, {{"%D", dir.path}}));
    if (c.first) {
        ASSERT_EQ(o.got.pages.size(), 1u);
        EXPECT_EQ(o.got.pages[0][0], c.first);
    } else {
        EXPECT_EQ(o.got.syncs_before, 0) << "nothing is sent for a file that cannot be opened";
        EXPECT_TRUE(o.got.address_longs.empty());
        EXPECT_FALSE(o.got.end_marker);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FileName, testing::ValuesIn(name_cases), row_name);

TEST_F(DownloadTest, FileOfUnknownSizeIsSentWithItsPrologue)
{
    std::string name = dir / "pipe.binary";
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    Bytes file = with_prologue(example3, 0x8A00);
    // The writer waits (a bounded while) for the download to open the pipe.
    std::thread writer([&] {
        int fd = -1;
        for (int i = 0; i < 5000 && fd < 0; i++) {
            fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                usleep(1000);
        }
        if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0)
            return;
        size_t done = 0;
        while (done < file.size()) {
            ssize_t n = write(fd, file.data() + done, file.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    link.options.report.diagnose = 1;
    Outcome o = download(name);
    writer.join();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.streams.out, field_lines(example3) + example_derived) << "no size is printed";
    expect_pages(o.got, file, {0x8000, 0x8800, 0x8200, 0x8400, 0x8600},
                 {0x8000, 0x8200, 0x8400, 0x8600, 0x8800});
    EXPECT_TRUE(o.got.end_marker);
}

} // namespace
