/*
 * Supplies the two ends of a serial download test: hooks around the host code and a simulated
 * loader on the far side of a pseudo-terminal. The host's port calls pass through a driver table
 * installed before main, which feeds a modelled output queue and notes when the host starts
 * waiting after each page frame. Meanwhile a Loader thread reads the bytes from the pty master,
 * undoes the escaping, collects frames and sends back scripted answers, some of them delayed. A
 * test reads the thread's record through finish(), which joins the thread first.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <poll.h>
#include <unistd.h>

#include "secondary/orvanta.h"
#include "serial/driver.h"
#include "serial/rs232.h"
#include "support/output_queue.h"

namespace {

std::string drain(FILE *file)
{
    std::string text;
    // The descriptor that wrote the text shares this file's offset, which now stands at the end.
    std::rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

} // namespace

Streams capture(const std::function<void()> &action)
{
    // Text still buffered from before must reach the real streams, or it would land in the
    // temporary files.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    int saved_out = dup(1);
    int saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    action();
    // Flush again before the descriptors are restored; otherwise buffered output of the action
    // would miss the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return {drain(out), drain(err)};
}

// Kept without a lock, unlike waits.
std::vector<int> pauses;

void clear_pauses()
{
    pauses.clear();
}

extern "C" void __real__Z6mdelayi(int milliseconds);
// Linking with the linker's wrap option for mdelay(int) brings its calls here; the pause is
// recorded and still takes place.
extern "C" void __wrap__Z6mdelayi(int milliseconds)
{
    pauses.push_back(milliseconds);
    __real__Z6mdelayi(milliseconds);
}

namespace {

// Guards waits; frame_waits() hands out a copy made under it.
std::mutex waits_lock;
std::vector<FrameWait> waits;

} // namespace

void model_output_queue(const std::string &device_path, int64_t bytes_per_second,
                        int64_t sends_at_most)
{
    std::lock_guard<std::mutex> hold(waits_lock);
    waits.clear();
    // What a USB adapter's driver holds.
    output_queue::start(device_path, bytes_per_second, 4096, sends_at_most);
}

int64_t output_queue_written()
{
    return output_queue::written();
}

void stop_output_queue()
{
    output_queue::stop();
}

std::vector<FrameWait> frame_waits()
{
    std::lock_guard<std::mutex> hold(waits_lock);
    return waits;
}

namespace {

// The port's device in front of the system: the writes feed the modelled
// output queue, TIOCOUTQ asks it, and the first wait for input after each
// frame is noted.
ssize_t queued_write(int fd, const void *data, size_t count)
{
    // The real write comes first because the queue model must be told how many bytes were
    // accepted.
    ssize_t result = system_comport_driver.write(fd, data, count);
    output_queue::wrote(fd, static_cast<long>(result));
    // An address long, a length long and 512 data bytes at the least.
    if (result >= 8 + page_size && output_queue::modelled(fd)) {
        std::lock_guard<std::mutex> hold(waits_lock);
        waits.push_back({output_queue::empty_at(), {}, false});
    }
    return result;
}

int queued_ioctl(int fd, unsigned long request, void *arg)
{
    if (output_queue::answer(fd, request, arg))
        return 0;
    return system_comport_driver.ioctl(fd, request, arg);
}

int noted_poll(struct pollfd *fds, nfds_t count, int timeout)
{
    for (nfds_t i = 0; i < count; i++) {
        if ((fds[i].events & POLLIN) && output_queue::modelled(fds[i].fd)) {
            std::lock_guard<std::mutex> hold(waits_lock);
            // Only the first poll after a frame sets the time; once waited is true, later polls
            // leave the entry alone.
            if (!waits.empty() && !waits.back().waited)
                waits.back() = {waits.back().sent, std::chrono::steady_clock::now(), true};
        }
    }
    return system_comport_driver.poll(fds, count, timeout);
}

const ComportDriver modelled = [] {
    ComportDriver d = system_comport_driver;
    d.write = queued_write;
    d.ioctl = queued_ioctl;
    d.poll = noted_poll;
    return d;
}();

// Every port of the tests is opened in front of it.
const bool installed = [] {
    // Runs during static initialisation, after modelled, which is defined above it in the same
    // file.
    SetComportDriver(&modelled);
    return true;
}();

} // namespace

std::vector<uint32_t> Received::addresses() const
{
    std::vector<uint32_t> result;
    // Keeps the low 24 bits, so 0x02000200 gives 0x000200.
    for (uint32_t a : address_longs)
        result.push_back(a & 0xFFFFFF);
    return result;
}

// The thread starts inside the initialiser list, so the members run() uses must be declared before
// thread_ in the class.
Loader::Loader(Pty &pty, int cpu, std::vector<Reply> script, std::vector<int> delays_ms)
    : pty_(pty), cpu_(cpu), script_(std::move(script)), delays_(std::move(delays_ms)),
      thread_([this] { run(); })
{
}

Loader::~Loader()
{
    stopping_ = true;
    // Already joined if finish() was called.
    if (thread_.joinable())
        thread_.join();
}

Received Loader::finish()
{
    stopping_ = true;
    // After the join nothing else writes got_, so it can be copied without a lock.
    if (thread_.joinable())
        thread_.join();
    return got_;
}

void Loader::run()
{
    // The host has written everything before finish() is called; what is in
    // flight arrives well within the quiet time.
    constexpr int quiet_ms = 30;
    unsigned char chunk[4096];
    for (;;) {
        int wait_ms = quiet_ms;
        if (!held_.empty()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout. An
            // overdue answer gives a negative count, clamped to 0.
            auto until = std::chrono::ceil<std::chrono::milliseconds>(held_.front().due -
                                                                      Clock::now());
            wait_ms = std::clamp(static_cast<int>(until.count()), 0, quiet_ms);
        }
        pollfd p{pty_.master, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        // Sent before reading, so steady input can't hold up an answer that is due.
        send_due();
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(pty_.master, chunk, sizeof chunk);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; i++)
                take(chunk[i]);
        } else if (stopping_ && (held_.empty() || wait_ms == quiet_ms)) {
            // The host is done: answers still held back find no one to take them.
            return;
        }
    }
}

void Loader::send_due()
{
    // Looking at the front is enough because hold() keeps the queue in order of due time.
    while (!held_.empty() && held_.front().due <= Clock::now()) {
        pty_.write(held_.front().bytes);
        held_.pop_front();
    }
}

// FF 00 stands for a data byte FF, and FF 03 is a sync for cpu 3. The state outlives the call, so
// a pair split across two reads still decodes.
void Loader::take(unsigned char byte)
{
    if (after_escape_) {
        after_escape_ = false;
        if (byte == 0x00)
            on_data(0xFF);
        else
            on_sync(byte);
    } else if (byte == 0xFF) {
        after_escape_ = true;
    } else {
        on_data(byte);
    }
}

void Loader::on_sync(unsigned char cpu_byte)
{
    // A sync is valid only for this cpu, between frames and before the end marker.
    if (cpu_byte != cpu_ || !frame_.empty() || got_.end_marker)
        got_.malformed = true;
    else if (got_.address_longs.empty())
        got_.syncs_before++;
    else
        got_.syncs_after++;
}

static uint32_t long_at(const Bytes &bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Collects an eight-byte header, address then length, both low byte first, and then the page. For
// cpu 2 the end marker is address long 0x02FFFFFE with length 0.
void Loader::on_data(unsigned char byte)
{
    if (got_.end_marker)
        got_.malformed = true;
    frame_.push_back(byte);
    if (frame_.size() < 8)
        return;
    uint32_t address_long = long_at(frame_, 0);
    uint32_t length = long_at(frame_, 4);
    uint32_t end_long = 0xFFFFFE | static_cast<uint32_t>(cpu_) << 24;
    if (frame_.size() == 8 && length == 0) {
        if (address_long == end_long)
            got_.end_marker = true;
        else
            got_.malformed = true;
        frame_.clear();
        return;
    }
    // After a bad length the header is dropped and the next data byte starts a new frame.
    if (length != page_size) {
        got_.malformed = true;
        frame_.clear();
        return;
    }
    if (frame_.size() < 8 + static_cast<size_t>(page_size))
        return;
    Bytes page(frame_.begin() + 8, frame_.end());
    got_.address_longs.push_back(address_long);
    got_.pages.push_back(page);
    frame_.clear();
    answer(page);
}

void Loader::answer(const Bytes &page)
{
    // Frames beyond the script are answered ok, and those beyond the delays at once.
    Reply reply = frames_ < script_.size() ? script_[frames_] : Reply::ok;
    int delay_ms = frames_ < delays_.size() ? delays_[frames_] : 0;
    frames_++;
    got_.answers.push_back(reply);
    unsigned char lrc = 0;
    for (unsigned char b : page)
        lrc ^= b;
    const unsigned char sync = static_cast<unsigned char>(cpu_);
    Bytes wire;
    switch (reply) {
    case Reply::silent:
        return;
    case Reply::sync_only:
        wire = {0xFF, sync};
        break;
    case Reply::sync_twice:
        wire = {0xFF, sync, 0xFF, sync};
        break;
    case Reply::wrong_lrc:
        // Flipped before the escape test below, since FE turns into FF and then needs its 00.
        lrc ^= 0x01;
        [[fallthrough]];
    case Reply::ok:
    case Reply::split:
        wire = {0xFF, sync, lrc};
        if (lrc == 0xFF)
            wire.push_back(0x00);
        break;
    case Reply::other_cpu:
        // Gives a different id within 1 to 255: 1 becomes 2, and 255 wraps to 1.
        wire = {0xFF, static_cast<unsigned char>(cpu_ % 255 + 1), lrc};
        if (lrc == 0xFF)
            wire.push_back(0x00);
        break;
    }
    Bytes rest;
    if (reply == Reply::split) {
        // The last byte is the checksum, or the 00 of its escape when the checksum is FF.
        rest.push_back(wire.back());
        wire.pop_back();
    }
    hold(delay_ms, wire);
    if (!rest.empty())
        hold(delay_ms + split_gap_ms, rest);
}

void Loader::hold(int delay_ms, const Bytes &bytes)
{
    if (delay_ms == 0 && held_.empty()) {
        pty_.write(bytes);
        return;
    }
    auto due = Clock::now() + std::chrono::milliseconds(delay_ms);
    // An answer never overtakes an earlier one: with one due in 50 ms, a new one without delay
    // also waits those 50 ms.
    if (!held_.empty() && held_.back().due > due)
        due = held_.back().due;
    held_.push_back({due, bytes});
}

std::string hex(const Bytes &bytes)
{
    std::string text;
    // Two digits, a space and the terminator; the result therefore ends in a space, as in "FF 02
    // ".
    char pair[4];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", b);
        text += pair;
    }
    return text;
}
