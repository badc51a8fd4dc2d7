// The secondary loader that a boot starts, and the user's program that the
// loader starts after the end marker. The loader undoes the packet escape
// (FF 00 is a data FF, FF followed by anything else is a sync mark), takes
// page frames for its cpu and answers each with a sync mark and the page's
// LRC.
#include <map>
#include <vector>

#include "sim/board.h"
#include "sim/fault.h"
#include "sim/line.h"
#include "sim/loader.h"
#include "sim/options.h"
#include "sim/record.h"

namespace sim {

namespace {

constexpr uint32_t end_address = 0xFFFFFE;
constexpr size_t page_size = 512;

struct Loader {
    bool selected = false;  // a sync mark for our cpu opened the current transfer
    bool escape = false;    // an FF was read, its partner not yet
    int field = 0;          // 0: address long, 1: length long, 2: page data
    int field_bytes = 0;
    uint32_t address = 0, length = 0;
    std::vector<uint8_t> data;
    // How many of each there have been, for the faults that pick one.
    int64_t frames = 0, connects = 0, ends = 0, programs = 0;
    std::map<uint32_t, int64_t> page_counts;
};
Loader loader;

void frame_reset()
{
    loader.field = 0;
    loader.field_bytes = 0;
    loader.address = loader.length = 0;
    loader.data.clear();
}

void merge(Effect &into, const Effect &e)
{
    into.silent |= e.silent;
    into.wrong |= e.wrong;
    into.hangup |= e.hangup;
    into.nolrc |= e.nolrc;
    into.othercpu |= e.othercpu;
    into.deaf |= e.deaf;
    into.stray += e.stray;
    into.slow_ms += e.slow_ms;
    if (e.split > 0)
        into.split = e.split;
}

bool is_connect_page(uint32_t where, const std::vector<uint8_t> &page)
{
    if (where != 0)
        return false;
    for (size_t i = 0; i < page.size(); i++)
        if (page[i] != static_cast<uint8_t>(i))
            return false;
    return true;
}

void end_marker()
{
    event("end %d", opt.cpu);
    Effect e = faults_for(Stage::end, loader.ends++);
    if (e.hangup)
        hangup();
    if (e.silent)
        return;  // the loader never starts the program
    program_enter(e.slow_ms);
}

void page_frame(uint32_t where, const std::vector<uint8_t> &page)
{
    int64_t index = loader.frames++;
    bool connect = page.size() == page_size && is_connect_page(where, page);
    Effect e = connect ? faults_for(Stage::connect, loader.connects++)
                       : faults_for(Stage::page, loader.page_counts[where]++, where);
    merge(e, faults_for(Stage::frame, 0, 0, index));
    uint8_t lrc = 0;
    for (uint8_t b : page)
        lrc ^= b;
    if (e.hangup)
        hangup();
    if (e.deaf) {
        event("deaf");
        line_deafen();
        return;
    }
    if (!e.silent) {
        Nanos hold = e.slow_ms ? now() + millis(e.slow_ms) : 0;
        for (int i = 0; i < e.stray; i++)
            send(0x55, hold);
        std::vector<uint8_t> reply{0xFF,
                                   static_cast<uint8_t>(e.othercpu ? opt.cpu % 255 + 1 : opt.cpu)};
        if (!e.nolrc) {
            reply.push_back(static_cast<uint8_t>(e.wrong ? lrc + 1 : lrc));
            if (reply.back() == 0xFF)
                reply.push_back(0x00);
        }
        for (size_t i = 0; i < reply.size(); i++) {
            send(reply[i], hold);
            if (static_cast<int>(i) + 1 == e.split)
                packet_end();
        }
    }
    // Only a page whose reply acknowledged it counts as loaded.
    if (e.silent || e.wrong || e.nolrc || e.othercpu)
        return;
    if (connect) {
        event("connect %d %02X", opt.cpu, lrc);
    } else {
        event("page %d %08X %02X", opt.cpu, static_cast<unsigned>(where), lrc);
        record_page(page.data());
    }
}

void frame_done()
{
    uint32_t cpu = loader.address >> 24, where = loader.address & 0xFFFFFF, size = loader.length;
    std::vector<uint8_t> page;
    page.swap(loader.data);
    frame_reset();
    if (cpu != static_cast<uint32_t>(opt.cpu)) {
        note("frame for cpu %u ignored", static_cast<unsigned>(cpu));
        return;
    }
    if (size == 0) {
        if (where == end_address)
            end_marker();
        else
            note("empty frame for %06X ignored", static_cast<unsigned>(where));
        return;
    }
    page_frame(where, page);
}

void data_byte(uint8_t b)
{
    if (!loader.selected)
        return;
    switch (loader.field) {
    case 0:
    case 1: {
        uint32_t &value = loader.field == 0 ? loader.address : loader.length;
        value |= static_cast<uint32_t>(b) << (8 * loader.field_bytes);
        if (++loader.field_bytes < 4)
            return;
        loader.field_bytes = 0;
        if (loader.field == 0) {
            loader.field = 1;
        } else if (loader.length == 0) {
            frame_done();
        } else if (loader.length == page_size) {
            loader.field = 2;
        } else {
            // Not a frame this loader knows: wait for the next sync mark.
            note("frame of %u bytes refused", static_cast<unsigned>(loader.length));
            frame_reset();
            loader.selected = false;
        }
        return;
    }
    default:
        loader.data.push_back(b);
        if (loader.data.size() == page_size)
            frame_done();
        return;
    }
}

void sync_mark(uint8_t cpu)
{
    event("sync %d", cpu);
    loader.selected = cpu == static_cast<uint8_t>(opt.cpu);
    frame_reset();
}

} // namespace

void loader_enter(bool sync_seen)
{
    board_enter(State::loader);
    loader.selected = sync_seen;
    loader.escape = false;
    frame_reset();
}

void loader_byte(uint8_t byte)
{
    if (loader.escape) {
        loader.escape = false;
        if (byte == 0x00)
            data_byte(0xFF);
        else
            sync_mark(byte);
    } else if (byte == 0xFF) {
        loader.escape = true;
    } else {
        data_byte(byte);
    }
}

void program_enter(int delay_ms)
{
    board_enter(State::program);
    event("program");
    Effect e = faults_for(Stage::program, loader.programs++);
    if (e.hangup)
        hangup();
    if (e.silent)
        return;
    Nanos hold = delay_ms + e.slow_ms > 0 ? now() + millis(delay_ms + e.slow_ms) : 0;
    send(opt.greeting, hold);
    for (const std::string &text : opt.says)
        send(text, hold);
}

void program_byte(uint8_t byte)
{
    record_keys(&byte, 1);
    if (opt.echo)
        send(byte);
}

} // namespace sim
