#pragma once
// The secondary loader protocol: escaped bytes, sync marks, page frames, the
// LRC, the connect handshake and the paged program download.
#include <cstdint>

#include "common/progress_report.h"
#include "common/report.h"

constexpr int page_size = 512;
// A frame at its longest: address long, length long and a page, with every
// byte escaped.
constexpr int longest_frame_bytes = 2 * (4 + 4 + page_size);
// The longest any reply is waited for, whatever the options say: beyond any
// wait a person would sit through, it keeps the sums in range.
constexpr int64_t longest_reply_wait_ms = 24 * 3600 * 1000;
// The page address that closes a transfer.
constexpr uint32_t end_marker_address = 0xFFFFFE;

// What the link to the secondary loader is told by the settings of the same
// names (load/ builds it from them). The defaults are the built-in settings.
struct LoaderOptions {
    // verbose: the retries, and a dot a frame; diagnose 1: syncs, LRCs, page
    // addresses, the prologue; 2: every byte too.
    Report report;
    int max_attempts = 5;     // frames of a page; sync reads after the first
    int synctime = 100;       // ms between two sync reads
    int interpage_delay = 0;  // ms after each page frame
    bool operator==(const LoaderOptions &) const = default;
};

// The reply reader: what orv_ReadByte keeps between its calls. It belongs to
// the input it was read from, and starts afresh when that is discarded
// (orv_DiscardInput) or another port is read.
struct PacketReader {
    int port = -1;     // the port whose input it holds a piece of
    int save_data = 0; // 0, or 0x1FF while a 0xFF waits for its partner
};

// The host's end of the link to the secondary loader, which every operation
// below that says, waits or reads anything is given: its options, where its
// progress goes, and its reader. The follow-on phase keeps one for all its
// ports.
struct LoaderLink {
    LoaderOptions options;
    Progress progress;
    PacketReader reader;
};

void orv_WriteByte(const LoaderLink &link, int port, int byte);
void orv_WriteLong(const LoaderLink &link, int port, uint32_t value);
void orv_WriteSync(int port, int cpu);
void orv_WritePage(const LoaderLink &link, int port, const unsigned char *page, uint32_t address,
                   int cpu);
// The end marker: address long 0xFFFFFE with the cpu, length long 0, no data.
void orv_WriteEndMarker(const LoaderLink &link, int port, int cpu);
// A data byte 0..255, -2 for a sync mark (0xFF and any byte but 0: this
// cpu's or another's), -1 when nothing came.
[[nodiscard]] int orv_ReadByte(LoaderLink &link, int port, int cpu);
// 1 when a sync mark for the cpu was read, else 0.
[[nodiscard]] int orv_ReadSync(const LoaderLink &link, int port, int cpu);
// How long orv_ReadSync waits on a silent line: its reads and the pauses
// between them (milliseconds).
[[nodiscard]] int orv_SyncWaitMs(const LoaderLink &link, int port);
// Discards the port's input, and with it the reply reader's state.
void orv_DiscardInput(LoaderLink &link, int port);
// Reads and drops what the port delivers until `owed` replies for the cpu
// have come (each a sync mark; the last one's LRC too, if it comes within
// orv_ReadByte's wait) or wait_ms have passed; then discards the input as
// orv_DiscardInput does. Gives the replies still owed.
[[nodiscard]] int orv_DropReplies(LoaderLink &link, int port, int cpu, int owed, int wait_ms);
[[nodiscard]] unsigned char orv_LRC(const unsigned char *bytes, int count);
// 1 when a secondary loader for the cpu answered the test page, else 0.
[[nodiscard]] int orv_connect(LoaderLink &link, int port, int cpu);
// Checks a program file before any board is reset: its name, that it opens
// (a pipe or a device: that it may be read) and its size, as orv_download
// would, with orv_download's messages. False after the message.
[[nodiscard]] bool orv_check_file(const char *name, const Report &report = Report{});
// Sends one program file page by page: 0 on success, -1 after the failure's
// message; when the port stopped working (ComportFailure) nothing is said
// about it.
[[nodiscard]] int orv_download(LoaderLink &link, int port, const char *name, int cpu,
                               int connected);

// Where the pages of a program file go, page after page: the first 64 at
// their file offsets, then as the layout in the prologue page at 0x8000 says.
struct PageSequence {
    bool prologue_pending; // the file may still have a prologue to come
    int layout;            // 0 until a prologue names another
    struct Moves {         // layouts 3 and 4 only
        uint32_t rw_start; // the address of the page at file offset 0x8200
        uint32_t rw_stop;  // the address where the read-write part ends
        uint32_t ro_start; // the address the read-only part goes to instead
    } moves;
    uint32_t next;         // the next page's address before the moves
};
// A sequence for a file of the given size (-1 when it cannot be told).
[[nodiscard]] PageSequence start_page_sequence(int64_t file_size);
// The address of the next page of the file, whose 512 bytes are given; reads
// the prologue when its page comes (its fields on stdout with diagnose).
// False, after "Binary layout %d not supported", for a layout that is
// refused, and after its error for an address that does not fit in 24 bits.
[[nodiscard]] bool next_page_address(PageSequence *sequence, const unsigned char *page,
                                     uint32_t *address, const Report &report);
