// p2_fast_download against a chip that the test plays on a real
// pseudo-terminal: the ROM's text of our loader, then our loader's side of
// the raw stage (the sync, the frames, the image and its CRC-32), with the
// faults a line or a chip can have. The CRC here is computed bit by bit from
// its definition, not from the loader's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <termios.h>

#include "p2/propeller2.h"
#include "rom.h"
#include "serial/rs232.h"
#include "support/pty_port.h"
#include "support/rows.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

uint32_t crc_by_bits(const Bytes &data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data)
        for (int bit = 0; bit < 8; bit++) {
            bool out = ((crc ^ (byte >> bit)) & 1) != 0;
            crc = out ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    return ~crc;
}

TEST(P2Crc32, TheCheckValueAndHandWorkedVectors)
{
    auto crc = [](const std::string &s) {
        return p2_crc32(reinterpret_cast<const unsigned char *>(s.data()), s.size());
    };
    EXPECT_EQ(crc("123456789"), 0xCBF43926u); // the standard check value
    EXPECT_EQ(crc(""), 0u);                    // all ones in, inverted out
    // Four bytes $FF cancel the register's all ones: zero, inverted.
    EXPECT_EQ(crc(std::string(4, '\xFF')), 0xFFFFFFFFu);
    // A CRC-32 appended little-endian leaves the constant residue.
    Bytes data{'b', 'r', 'i', 'm', 's', 'e', 'l'};
    uint32_t c = crc_by_bits(data);
    EXPECT_EQ(p2_crc32(data.data(), data.size()), c);
    for (int i = 0; i < 4; i++)
        data.push_back(static_cast<unsigned char>(c >> (8 * i)));
    EXPECT_EQ(p2_crc32(data.data(), data.size()), 0x2144DF1Cu);
}

TEST(P2Crc32, SeesWhatASumCannot)
{
    Bytes image(4096);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 13 + (i >> 8));
    uint32_t whole = p2_crc32(image.data(), image.size());
    Bytes swapped = image; // two longs swapped: the same sum
    std::swap_ranges(swapped.begin() + 8, swapped.begin() + 12, swapped.begin() + 400);
    Bytes moved = image; // a block moved
    std::rotate(moved.begin() + 100, moved.begin() + 164, moved.begin() + 1000);
    EXPECT_NE(p2_crc32(swapped.data(), swapped.size()), whole);
    EXPECT_NE(p2_crc32(moved.data(), moved.size()), whole);
    EXPECT_EQ(crc_by_bits(image), whole);
}

// How the played chip goes wrong.
struct Faults {
    char text_answer = '.';       // to our loader's text; 0: none
    speed_t hears = 0;            // the only rate the loader answers at (0: any)
    bool wrong_version = false;
    long flip_bit = -1;           // a bit of the image stored flipped
    long drop_byte = -1;          // a byte lost on the line
    long double_byte = -1;        // a byte that came twice
    bool never_done = false;      // no answer after the image
    bool noise_in_image = false;  // a byte sent while the image comes
};

std::string frame(char letter, uint32_t a, uint32_t b)
{
    std::string f = "brs";
    f += letter;
    for (uint32_t v : {a, b})
        for (int i = 0; i < 4; i++)
            f += static_cast<char>(v >> (8 * i));
    return f;
}

uint32_t long_at(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

speed_t line_speed(const Pty &pty)
{
    termios t{};
    tcgetattr(pty.master, &t);
    return cfgetospeed(&t);
}

// The chip: the ROM takes the text up to '?', then the loader takes syncs
// and commands, storing the image as the faults say.
struct Chip {
    Pty &pty;
    Faults faults;
    std::vector<speed_t> syncs; // the rate of each sync
    Bytes stored;
    bool started = false;
    std::atomic<bool> done{false};
    std::thread thread;

    Chip(Pty &p, Faults f) : pty(p), faults(f) { thread = std::thread([this] { run(); }); }
    ~Chip() { finish(); }
    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    void send(const std::string &s) { pty.write(Bytes(s.begin(), s.end())); }

    void run()
    {
        Bytes in;
        auto more = [&] {
            Bytes got = read_bytes(pty.master, 65536, 5);
            in.insert(in.end(), got.begin(), got.end());
            return !got.empty();
        };
        // The ROM: the loader's text.
        std::string text;
        while (!done && text.find('?') == std::string::npos) {
            more();
            text.assign(in.begin(), in.end());
        }
        in.clear();
        if (faults.text_answer != 0)
            send(std::string(1, faults.text_answer));
        if (faults.text_answer != '.')
            return;
        bool hello = false;
        while (!done) {
            if (in.empty() && !more())
                continue;
            if (!hello) {
                unsigned char b = in.front();
                in.erase(in.begin());
                if (b != 0x80)
                    continue;
                speed_t s = line_speed(pty);
                syncs.push_back(s);
                if (faults.hears != 0 && s != faults.hears)
                    continue;
                send(frame('H', faults.wrong_version ? 2 : 1, 64));
                hello = true;
                continue;
            }
            while (!done && in.size() < 12)
                more();
            if (done)
                return;
            ASSERT_EQ(std::string(in.begin(), in.begin() + 3), "brs");
            char letter = static_cast<char>(in[3]);
            uint32_t arg = long_at(in, 4);
            EXPECT_EQ(long_at(in, 8), ~arg);
            in.erase(in.begin(), in.begin() + 12);
            if (letter == 'L') {
                take_image(in, arg, more);
            } else if (letter == 'G') {
                bool whole = crc_by_bits(stored) == arg;
                send(frame(whole ? 'S' : 'N', crc_by_bits(stored),
                           static_cast<uint32_t>(stored.size())));
                started = whole;
                return;
            }
        }
    }

    template <typename More> void take_image(Bytes &in, uint32_t size, More more)
    {
        stored.clear();
        long at = 0; // bytes of the line so far
        auto quiet_since = std::chrono::steady_clock::now();
        while (!done && stored.size() < size) {
            if (in.empty()) {
                if (more()) {
                    quiet_since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - quiet_since > 300ms) {
                    break; // the loader's gap: the load ended short
                }
                continue;
            }
            unsigned char b = in.front();
            in.erase(in.begin());
            if (at++ == faults.drop_byte)
                continue;
            if (at - 1 == faults.double_byte)
                stored.push_back(b);
            if (stored.size() < size)
                stored.push_back(b);
            if (at == 1000 && faults.noise_in_image)
                send("\xFF");
        }
        if (faults.flip_bit >= 0)
            stored[static_cast<size_t>(faults.flip_bit / 8)] ^=
                static_cast<unsigned char>(1 << (faults.flip_bit % 8));
        if (!faults.never_done)
            send(frame('D', static_cast<uint32_t>(stored.size()), crc_by_bits(stored)));
    }
};

const Bytes loader_program{1, 2, 3, 4, 5, 6, 7, 8};

struct FastCase : NamedRow {
    Faults faults;
    FastLoad result;
    std::string err;
    std::vector<speed_t> syncs;
};

class P2Fast : public testing::TestWithParam<FastCase> {};

TEST_P(P2Fast, LoadsTheImageOrSaysWhy)
{
    const FastCase &c = GetParam();
    PtyPort port(250);
    P2Options options; // raw bytes at 3,000,000 Bd, the ROM stage at 2,000,000, -b 115200
    ASSERT_TRUE(SetComportRate(test_port, p2_rom_stage_rate(options)));
    Bytes image(5001);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 7 + 3);
    Bytes padded = image;
    padded.resize(5004, 0);
    Chip chip(port.pty, c.faults);
    testing::internal::CaptureStderr();
    FastLoad result = p2_fast_download(test_port, loader_program, padded.data(), image.size(),
                                       options);
    std::string err = testing::internal::GetCapturedStderr();
    chip.finish();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(chip.syncs, c.syncs);
    EXPECT_EQ(chip.started, c.result == FastLoad::started);
    if (c.result == FastLoad::started) {
        EXPECT_EQ(chip.stored, padded);
    }
    EXPECT_EQ(line_speed(port.pty), B115200);
    CloseComport(test_port);
}

const std::string damaged = "Error: the Propeller 2 did not receive the image intact\n";
const speed_t raw = B3000000, rom = B2000000, own = B115200;

const FastCase fast_cases[] = {
    {{"loaded"}, {}, FastLoad::started, "", {raw}},
    {{"a_flipped_bit"}, {.flip_bit = 8 * 2500 + 3}, FastLoad::damaged, damaged, {raw}},
    {{"a_byte_lost"}, {.drop_byte = 3000}, FastLoad::damaged, damaged, {raw}},
    {{"a_byte_twice"}, {.double_byte = 3000}, FastLoad::damaged, damaged, {raw}},
    {{"noise_while_the_image_goes"}, {.noise_in_image = true}, FastLoad::damaged, damaged,
     {raw}},
    {{"no_answer_to_the_image"},
     {.never_done = true},
     FastLoad::unanswered,
     "Error: No response received\n",
     {raw}},
    // The loader hears only a lower rate: each step tries it twice.
    {{"steps_down_to_2000000"}, {.hears = rom}, FastLoad::started, "", {raw, raw, rom}},
    {{"steps_down_to_b"}, {.hears = own}, FastLoad::started, "", {raw, raw, rom, rom, own}},
    {{"a_loader_that_never_answers"},
     {.hears = B50},
     FastLoad::fall_back,
     "",
     {raw, raw, rom, rom, own, own}},
    {{"a_loader_of_another_version"}, {.wrong_version = true}, FastLoad::fall_back, "", {raw}},
    {{"the_rom_refuses_the_text"}, {.text_answer = '!'}, FastLoad::fall_back, "", {}},
    {{"the_rom_never_answers"}, {.text_answer = 0}, FastLoad::fall_back, "", {}},
};
INSTANTIATE_TEST_SUITE_P(Chips, P2Fast, testing::ValuesIn(fast_cases), row_name);

} // namespace
