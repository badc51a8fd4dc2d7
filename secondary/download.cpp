// The paged download of one Orvanta program file to the secondary loader:
// acknowledged 512-byte pages, the layout prologue and its address moves,
// retries, and the end marker.
#include "secondary/orvanta.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/file.h"
#include "common/file_name.h"
#include "common/clock.h"
#include "serial/rs232.h"

namespace {

// Where the first 32 KB end and the prologue page of a larger file sits.
constexpr uint32_t prologue_offset = 0x8000;
// A page address has 24 bits; the byte above them is the cpu number.
constexpr uint32_t address_space = 0x1000000;

// The prologue page's fields: ten longs from byte 32 on, in the order that
// the diagnostics print them.
constexpr int first_field = 32;
enum PrologueField {
    seglayout_field = 0,
    ro_base_field = 6,
    rw_base_field = 7,
    ro_ends_field = 8,
    rw_ends_field = 9,
    field_count = 10,
};
// A segment's pages begin this far past its base.
constexpr int segment_header = 16;

int32_t long_at(const unsigned char *page, int offset)
{
    uint32_t value = static_cast<uint32_t>(page[offset]) |
                     static_cast<uint32_t>(page[offset + 1]) << 8 |
                     static_cast<uint32_t>(page[offset + 2]) << 16 |
                     static_cast<uint32_t>(page[offset + 3]) << 24;
    return static_cast<int32_t>(value);
}

int32_t field(const unsigned char *page, int index)
{
    return long_at(page, first_field + 4 * index);
}

// The fields are signed and come from the file: widen before adding, then
// take the address modulo 2^32 like the 32-bit loader does.
uint32_t begin_of(int32_t base)
{
    return static_cast<uint32_t>(static_cast<int64_t>(base) + segment_header);
}

uint32_t end_of(int32_t ends)
{
    // Up to the page boundary after the segment's last byte.
    constexpr int64_t round_up = segment_header + page_size - 1;
    return static_cast<uint32_t>((static_cast<int64_t>(ends) + round_up) / page_size * page_size);
}

uint32_t moved(uint32_t value)
{
    return value + prologue_offset;
}

using Moves = PageSequence::Moves;

// Reads the prologue page into the layout number and, for layouts 3 and 4,
// the address moves; false for a layout that is refused.
[[nodiscard]] bool read_prologue(const unsigned char *page, int *layout, Moves *moves,
                                 const Report &report)
{
    if (report.diagnose)
        say_out(report, "Descriphering prologue\n");
    int32_t seglayout = field(page, seglayout_field);
    if (seglayout == 6 || seglayout == 10) {
        say_out(report, "Binary layout %d not supported\n", static_cast<int>(seglayout));
        return false;
    }
    static constexpr const char *labels[field_count] = {
        "seglayout", "code_addr", "cnst_addr", "init_addr", "data_addr",
        "ends_addr", "ro_base  ", "rw_base  ", "ro_ends  ", "rw_ends  ",
    };
    if (report.diagnose) {
        for (int i = 0; i < field_count; i++)
            say_out(report, "%s = %08X\n", labels[i], static_cast<uint32_t>(field(page, i)));
    }
    if (seglayout == 3 || seglayout == 4) {
        uint32_t ro_beg = begin_of(field(page, ro_base_field));
        uint32_t ro_end = end_of(field(page, ro_ends_field));
        if (report.diagnose)
            say_out(report, "ro_beg    = %08X\nro_end    = %08X\n", ro_beg, ro_end);
        uint32_t rw_beg = begin_of(field(page, rw_base_field));
        uint32_t rw_end = end_of(field(page, rw_ends_field));
        if (report.diagnose)
            say_out(report, "rw_beg    = %08X\nrw_end    = %08X\n", rw_beg, rw_end);
        *moves = {moved(rw_beg), moved(rw_end), moved(ro_beg)};
    }
    *layout = seglayout;
    return true;
}

bool all_zero(const unsigned char *page)
{
    for (int i = 0; i < page_size; i++) {
        if (page[i] != 0)
            return false;
    }
    return true;
}

// The file's size, or -1 when it cannot be found (a pipe): such a file is
// sent all the same, its prologue looked for when the page at 0x8000 comes.
int64_t size_of(FILE *file)
{
    if (fseeko(file, 0, SEEK_END) != 0) {
        // A failed probe must not read as a failed read later.
        clearerr(file);
        return -1;
    }
    int64_t size = ftello(file);
    std::rewind(file);
    return size < 0 ? -1 : size;
}

// The reply to a page frame names no page, and a reply counted for a later
// page's frame would confirm a page that the loader never stored. So every
// frame sent is a reply owed until a sync mark for it is read; within one
// page any reply with the page's LRC acknowledges it, whichever of its frames
// it answers (they all carry the same bytes). Before the frame of another
// page, or the end marker, each reply still owed is read and dropped, or has
// had its window: as long as the host would have gone on taking a reply for
// the page, from the last of its frames. A reply later than that is the one
// case left; shorter would not do, as the host itself takes a reply that
// late as the page's acknowledgement.
struct Line {
    int owed = 0; // frames of the page in hand whose reply was not read
    int64_t window_end_ms = 0; // of the monotonic clock
};

// The frame's reply window: the latest the host would take a page's reply
// for an acknowledgement, which is the reply to its first frame after every
// attempt waited its whole time for a sync mark (the frame on the wire, the
// pause after it, the sync reads); max_attempts of them, and at least a
// second, so that reads that do not wait (-t below 100) still leave a reply
// in flight its time. (An attempt that reads a sync mark and then waits for
// the LRC has read a reply, and replies come in the order of their frames:
// one that is late has only silent attempts before it.)
int64_t reply_window_ms(const LoaderLink &link, int port)
{
    const LoaderOptions &o = link.options;
    int64_t attempt = (o.interpage_delay > 0 ? o.interpage_delay : 0) +
                      wire_ms(longest_frame_bytes, ComportRateNow(port)) +
                      orv_SyncWaitMs(link, port);
    constexpr int64_t most = longest_reply_wait_ms;
    int64_t attempts = o.max_attempts > 0 ? o.max_attempts : 1;
    int64_t window = attempt < most / attempts ? attempt * attempts : most;
    return window > 1000 ? window : 1000;
}

// Before a frame. Another page's, or the end marker: the replies owed are
// waited for until their window closes; what has not come by then is not
// taken to come. A retry of the same page: what has come is counted. Either
// way the input goes.
void before_frame(LoaderLink &link, int port, int cpu, Line &line, bool same_page)
{
    if (line.owed == 0) {
        orv_DiscardInput(link, port);
        return;
    }
    int64_t wait_ms = 0;
    if (!same_page)
        wait_ms = std::max<int64_t>(line.window_end_ms - now_ms(), 0);
    line.owed = orv_DropReplies(link, port, cpu, line.owed, static_cast<int>(wait_ms));
    if (!same_page)
        line.owed = 0;
}

enum class PageResult { done, failed };

// Sends one page until the loader acknowledges it, or skips it when it is a
// null page in the first 32 KB. A port that stopped working fails the page
// at once, without the warnings of a retry that will not come.
[[nodiscard]] PageResult send_page(LoaderLink &link, int port, const unsigned char *page,
                                   uint32_t address, int cpu, Line &line)
{
    const LoaderOptions &o = link.options;
    unsigned char lrc = orv_LRC(page, page_size);
    for (int attempt = 0; attempt < o.max_attempts; attempt++) {
        if (attempt > 0 && o.report.verbose)
            say(o.report, "Retry %d\n", attempt);
        if (address < prologue_offset && all_zero(page)) {
            if (o.report.diagnose)
                say(o.report, "Skipping null %08X\n", address);
            return PageResult::done;
        }
        before_frame(link, port, cpu, line, attempt > 0);
        orv_WritePage(link, port, page, address, cpu);
        mdelay(o.interpage_delay);
        // An adapter may still hold the frame: the reply wait starts once it
        // has left (a stopped port shows in the reads below).
        std::ignore = DrainOutput(port);
        line.owed++;
        line.window_end_ms = now_ms() + reply_window_ms(link, port);
        // On a terminal the progress line tells the pages instead.
        if (o.report.verbose && o.report.diagnose == 0 && !link.progress.shown())
            say(o.report, ".");
        bool synced = orv_ReadSync(link, port, cpu);
        if (synced)
            line.owed--;
        int reply = synced ? orv_ReadByte(link, port, cpu) : -1;
        if (ComportFailure(port) != PortFailure::working)
            return PageResult::failed;
        if (!synced) {
            say(o.report, "Warning: no sync received for addr %08x (will retry)\n", address);
            continue;
        }
        if (reply < 0) {
            say(o.report, "Warning: no LRC received for addr %08x (will retry)\n", address);
            continue;
        }
        if (reply == lrc)
            return PageResult::done;
        say(o.report,
            "Warning: incorrect LRC for addr %08x - expected 0x%02x, received 0x%02x "
            "(will retry)\n",
            address, lrc, static_cast<unsigned>(reply));
    }
    say(o.report, "Error: too many retries for addr %08x\n", address);
    return PageResult::failed;
}

} // namespace

PageSequence start_page_sequence(int64_t file_size)
{
    PageSequence sequence{};
    // Only a file longer than 32 KB (or one of unknown size) has a prologue.
    sequence.prologue_pending = file_size < 0 || file_size > prologue_offset;
    return sequence;
}

bool next_page_address(PageSequence *sequence, const unsigned char *page, uint32_t *address,
                       const Report &report)
{
    uint32_t next = sequence->next;
    if (sequence->prologue_pending && next == prologue_offset) {
        sequence->prologue_pending = false;
        if (!read_prologue(page, &sequence->layout, &sequence->moves, report))
            return false;
    }
    if (sequence->layout == 3 || sequence->layout == 4) {
        if (next == prologue_offset + page_size)
            next = sequence->moves.rw_start;
        if (next == sequence->moves.rw_stop)
            next = sequence->moves.ro_start;
    }
    // An address past 24 bits would run into the cpu number: the page would
    // be stored somewhere else, or by another cpu.
    if (next > address_space - page_size) {
        say(report, "Error: page address %08X does not fit in 24 bits\n", next);
        return false;
    }
    *address = next;
    // A page that is neither acknowledged nor skipped ends the download, so
    // the next one always follows this one.
    sequence->next = next + page_size;
    return true;
}

namespace {

// The name the extension rule makes of the one typed; false after the
// message when it does not fit.
[[nodiscard]] bool completed_name(char file_name[name_limit + 1], const char *name,
                                  const Report &report)
{
    if (complete_file_name(file_name, name))
        return true;
    say(report, "Error: file name too long: %s\n", name);
    return false;
}

// True after the message when a plain file is more than the page addresses
// reach. (A file without an end is stopped by the page that would not fit.)
[[nodiscard]] bool refused_as_too_large(FILE *file, const char *file_name, int64_t size,
                                        const Report &report)
{
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || size <= address_space)
        return false;
    say(report,
        "Error: %s is larger than %ld bytes, more than 24-bit page addresses reach\n",
        file_name, static_cast<long>(address_space));
    return true;
}

} // namespace

bool orv_check_file(const char *name, const Report &report)
{
    char file_name[name_limit + 1];
    if (!completed_name(file_name, name, report))
        return false;
    struct stat status {};
    if (stat(file_name, &status) == 0 && S_ISDIR(status.st_mode)) {
        say(report, "Error: Unable to read file %s\n", file_name);
        return false;
    }
    // A pipe is not opened until its turn: its writer would see the reader
    // go and lose what it wrote.
    if (stat(file_name, &status) == 0 && !S_ISREG(status.st_mode)) {
        if (access(file_name, R_OK) == 0)
            return true;
        say(report, "Error: Unable to open file %s\n", file_name);
        return false;
    }
    FileHandle file = open_file(file_name, "rb");
    if (!file) {
        say(report, "Error: Unable to open file %s\n", file_name);
        return false;
    }
    return !refused_as_too_large(file.get(), file_name, size_of(file.get()), report);
}

int orv_download(LoaderLink &link, int port, const char *name, int cpu, int connected)
{
    const LoaderOptions &o = link.options;
    char file_name[name_limit + 1];
    if (!completed_name(file_name, name, o.report))
        return -1;
    if (o.report.verbose)
        say(o.report, "Loading Propeller binary %s\n", file_name);
    FileHandle file = open_file(file_name, "rb");
    if (!file) {
        say(o.report, "Error: Unable to open file %s\n", file_name);
        return -1;
    }
    link.progress.renamed(file_name);
    int64_t size = size_of(file.get());
    if (size >= 0 && o.report.diagnose)
        say_out(o.report, "file = %ld bytes\n", static_cast<long>(size));
    // Refused before anything is sent.
    if (refused_as_too_large(file.get(), file_name, size, o.report))
        return -1;
    if (!connected) {
        orv_DiscardInput(link, port);
        orv_WriteSync(port, cpu);
    }
    PageSequence sequence = start_page_sequence(size);
    Line line;

    unsigned char page[page_size];
    // What the progress line counts: pages and bytes done of the file's.
    long long pages = 0, bytes = 0;
    // (A directory reports a size near the largest there is.)
    long long all_pages = size < 0 ? -1 : size / page_size + (size % page_size != 0);
    for (;;) {
        std::memset(page, 0, sizeof page);
        size_t got = std::fread(page, 1, sizeof page, file.get());
        // A read error is no end of file: the loader must not take a cut
        // program for a whole one.
        if (std::ferror(file.get())) {
            say(o.report, "Error: Unable to read file %s\n", file_name);
            return -1;
        }
        if (got == 0)
            break;
        uint32_t address;
        if (!next_page_address(&sequence, page, &address, o.report))
            return -1;
        if (send_page(link, port, page, address, cpu, line) == PageResult::failed)
            return -1;
        bytes += static_cast<long long>(got);
        link.progress.pages(++pages, all_pages, bytes, size);
    }

    // A reply still owed must not meet the next transfer.
    before_frame(link, port, cpu, line, false);
    orv_WriteEndMarker(link, port, cpu);
    // An end marker that did not go out ends nothing, nor does one that a
    // driver still holds: it would be dropped at the close if it could not
    // leave then, and the load reported done.
    if (!DrainOutput(port) || ComportFailure(port) != PortFailure::working)
        return -1;
    if (o.report.verbose && !link.progress.shown())
        say(o.report, "\n");
    return 0;
}
