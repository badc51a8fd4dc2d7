// The byte-level link to the secondary loader: escaped data bytes, raw sync
// marks, little-endian longs, page frames, the LRC, the reply reader and the
// connect handshake.
#include "secondary/orvanta.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <tuple>

#include "common/clock.h"
#include "serial/rs232.h"

namespace {

constexpr int escape_byte = 0xFF;
// Consecutive empty receives after which orv_ReadByte gives up.
constexpr int read_tries = 5;
// save_data: a 0xFF has been read, its partner not yet.
constexpr int after_escape = 0x1FF;
// The receive state belongs to the input it was read from: whatever discards
// that input, or reads another port, starts it afresh.
void reset_reader(PacketReader &reader, int port)
{
    reader = PacketReader{port, 0};
}

// The escaped bytes of one frame. Building a frame first and writing it in
// one go keeps a 512-byte page from costing a thousand system calls; the wire
// bytes are the same.
struct Wire {
    // Where each data byte is told as it is put in (-d -d); null for nowhere.
    const Report *report = nullptr;
    unsigned char bytes[longest_frame_bytes];
    int count = 0;
};

Wire wire_for(const LoaderLink &link)
{
    Wire wire;
    if (link.options.report.diagnose >= 2)
        wire.report = &link.options.report;
    return wire;
}

void put_byte(Wire &wire, int byte)
{
    byte &= 0xFF;
    if (wire.report != nullptr)
        say(*wire.report, "Sending byte 0x%02x\n", byte);
    wire.bytes[wire.count++] = static_cast<unsigned char>(byte);
    // The loader tells an escaped 0xFF from a sync mark by the zero after it.
    if (byte == escape_byte)
        wire.bytes[wire.count++] = 0x00;
}

void put_long(Wire &wire, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        put_byte(wire, static_cast<int>((value >> shift) & 0xFF));
}

// A port that takes nothing shows up as a missing reply, or as a port that
// stopped working.
void send_wire(int port, const Wire &wire)
{
    std::ignore = SendBuf(port, wire.bytes, wire.count);
}

uint32_t address_long(uint32_t address, int cpu)
{
    return address | ((static_cast<uint32_t>(cpu) & 0xFF) << 24);
}

} // namespace

void orv_WriteByte(const LoaderLink &link, int port, int byte)
{
    Wire wire = wire_for(link);
    put_byte(wire, byte);
    send_wire(port, wire);
}

void orv_WriteLong(const LoaderLink &link, int port, uint32_t value)
{
    Wire wire = wire_for(link);
    put_long(wire, value);
    send_wire(port, wire);
}

void orv_WriteSync(int port, int cpu)
{
    const unsigned char mark[2] = {escape_byte, static_cast<unsigned char>(cpu & 0xFF)};
    std::ignore = SendBuf(port, mark, 2); // as send_wire
}

void orv_WritePage(const LoaderLink &link, int port, const unsigned char *page, uint32_t address,
                   int cpu)
{
    if (link.options.report.diagnose)
        say(link.options.report, "Sending page %08lX\n", static_cast<unsigned long>(address));
    Wire wire = wire_for(link);
    put_long(wire, address_long(address, cpu));
    put_long(wire, page_size);
    for (int i = 0; i < page_size; i++)
        put_byte(wire, page[i]);
    send_wire(port, wire);
}

void orv_WriteEndMarker(const LoaderLink &link, int port, int cpu)
{
    Wire wire = wire_for(link);
    put_long(wire, address_long(end_marker_address, cpu));
    put_long(wire, 0);
    send_wire(port, wire);
}

// Every sync mark, whichever cpu's, stands where a data byte was wanted: the
// cpu number changes nothing here.
int orv_ReadByte(LoaderLink &link, int port, int /*cpu*/)
{
    bool report = link.options.report.diagnose >= 2;
    PacketReader &reader = link.reader;
    if (port != reader.port)
        reset_reader(reader, port);
    for (;;) {
        int result = -1;
        for (int i = 0;
             i < read_tries && result == -1 && ComportFailure(port) == PortFailure::working; i++) {
            result = ReceiveByte(port);
            if (report)
                say(link.options.report, "Read result %d\n", result);
        }
        if (result < 0) {
            // A 0xFF read before the silence keeps waiting for its partner.
            if (report)
                say(link.options.report, "Read result %d\n", result);
            return result;
        }
        if (reader.save_data == after_escape) {
            reader.save_data = 0;
            if (result == 0) {
                if (report)
                    say(link.options.report, "Read byte 0x%02x\n", escape_byte);
                return escape_byte;
            }
            // 0xFF and anything but 0 is a sync mark, as the loaders read it.
            // On a line shared by several cpus another cpu's mark opens its
            // own reply: read as data, its 0xFF could confirm a page that no
            // one acknowledged.
            if (report)
                say(link.options.report, "Read sync for cpu %d\n", result);
            return -2;
        }
        if (result == escape_byte) {
            reader.save_data = after_escape;
            continue;
        }
        if (report)
            say(link.options.report, "Read byte 0x%02x\n", result);
        return result;
    }
}

int orv_ReadSync(const LoaderLink &link, int port, int cpu)
{
    int failures = 0;
    for (;;) {
        if (ReceiveByte(port) == escape_byte && ReceiveByte(port) == cpu)
            return 1;
        failures++;
        // A port that went away has nothing more to say: no pauses for it.
        if (failures > link.options.max_attempts || ComportFailure(port) != PortFailure::working)
            return 0;
        if (link.options.synctime > 0)
            mdelay(link.options.synctime);
    }
}

int orv_SyncWaitMs(const LoaderLink &link, int port)
{
    int64_t read_ms = ComportReadTimeout(port);
    int64_t attempts = link.options.max_attempts;
    int64_t pauses = link.options.synctime > 0 ? link.options.synctime : 0;
    // max_attempts + 1 reads with a pause between each two.
    int64_t wait = (attempts + 1) * read_ms + attempts * pauses;
    return static_cast<int>(std::min<int64_t>(wait, longest_reply_wait_ms));
}

void orv_DiscardInput(LoaderLink &link, int port)
{
    ClearInput(port);
    reset_reader(link.reader, port);
}

namespace {

// Where a stream of discarded bytes stands, read as the loader's replies are
// written: a sync mark for the cpu, then the LRC as an escaped byte.
enum class Reply { between, escape, lrc, lrc_escape };

// Takes one byte; true when it completes the sync mark of a reply for the cpu.
bool reply_begins(Reply &at, int byte, int cpu)
{
    switch (at) {
    case Reply::between:
        if (byte == escape_byte)
            at = Reply::escape;
        return false;
    case Reply::escape:
        // A data 0xFF, or another cpu's sync mark: nothing of ours.
        at = byte == cpu ? Reply::lrc : Reply::between;
        return byte == cpu;
    case Reply::lrc:
        at = byte == escape_byte ? Reply::lrc_escape : Reply::between;
        return false;
    case Reply::lrc_escape:
        // Our sync mark where the LRC belongs is read as orv_ReadByte reads
        // it, as part of the same reply: a loader that sent two for one frame
        // must not close the wait for another reply early.
        at = byte == cpu ? Reply::lrc : Reply::between;
        return false;
    }
    return false;
}

} // namespace

int orv_DropReplies(LoaderLink &link, int port, int cpu, int owed, int wait_ms)
{
    // The wait may be long: the progress line's clock goes on meanwhile.
    constexpr int64_t tick_ms = 100;
    int64_t deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
    Reply at = Reply::between;
    while (owed > 0 || at == Reply::lrc || at == Reply::lrc_escape) {
        int64_t left = std::max<int64_t>(deadline - now_ms(), 0);
        unsigned char bytes[4096];
        std::optional<int> received = ReceiveWithin(port, bytes, static_cast<int>(sizeof bytes),
                                                    static_cast<int>(std::min(left, tick_ms)));
        if (!received)
            break;
        int count = *received;
        for (int i = 0; i < count; i++) {
            if (reply_begins(at, bytes[i], cpu) && owed > 0 && --owed == 0) {
                // The last reply's LRC is waited for as long as orv_ReadByte
                // would; it need not come (a loader may send no LRC).
                int64_t lrc_by = now_ms() + int64_t{read_tries} * ComportReadTimeout(port);
                deadline = std::min(deadline, lrc_by);
            }
        }
        link.progress.tick();
        // Nothing more came in the time that was left, or the time is up.
        if ((count == 0 && left <= tick_ms) || left == 0)
            break;
    }
    orv_DiscardInput(link, port);
    return owed;
}

unsigned char orv_LRC(const unsigned char *bytes, int count)
{
    unsigned char lrc = 0;
    for (int i = 0; i < count; i++)
        lrc ^= bytes[i];
    return lrc;
}

int orv_connect(LoaderLink &link, int port, int cpu)
{
    orv_DiscardInput(link, port);
    orv_WriteSync(port, cpu);
    unsigned char page[page_size];
    for (int i = 0; i < page_size; i++)
        page[i] = static_cast<unsigned char>(i & 0xFF);
    unsigned char lrc = orv_LRC(page, page_size);
    orv_WritePage(link, port, page, 0, cpu);
    // As after every page frame, the reply wait starts once the frame has
    // left (a port that cannot send it shows in the reads).
    std::ignore = DrainOutput(port);
    if (!orv_ReadSync(link, port, cpu)) {
        if (link.options.report.diagnose)
            say(link.options.report, "Warning: no sync received\n");
        return 0;
    }
    if (link.options.report.diagnose)
        say(link.options.report, "Sync received\n");
    int value = orv_ReadByte(link, port, cpu);
    if (value == lrc) {
        if (link.options.report.diagnose)
            say(link.options.report, "LRC received - 0x%02x\n", lrc);
        return 1;
    }
    // The value is shown as the integer it is: nothing received reads as
    // ffffffff, a sync mark in its place as fffffffe.
    if (link.options.report.diagnose)
        say(link.options.report, "Warning: incorrect LRC - expected 0x%02x, received 0x%02x\n",
            lrc, static_cast<unsigned>(value));
    return 0;
}
