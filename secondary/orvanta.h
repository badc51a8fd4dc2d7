#pragma once
// The secondary loader protocol: escaped bytes, sync marks, page frames, the
// LRC, the connect handshake and the paged program download.
#include <cstdint>

constexpr int page_size = 512;
// The page address that closes a transfer.
constexpr uint32_t end_marker_address = 0xFFFFFE;

// Receive state of orv_ReadByte, kept between calls: 0, or 0x1FF while a
// 0xFF waits for its partner. It belongs to the input it was read from, and
// starts afresh when that is discarded or another port is read.
extern int save_data;

void orv_WriteByte(int port, int byte);
void orv_WriteLong(int port, uint32_t value);
void orv_WriteSync(int port, int cpu);
void orv_WritePage(int port, const unsigned char *page, uint32_t address, int cpu);
// The end marker: address long 0xFFFFFE with the cpu, length long 0, no data.
void orv_WriteEndMarker(int port, int cpu);
// A data byte 0..255, -2 for a sync mark (0xFF and any byte but 0: this
// cpu's or another's), -1 when nothing came.
int orv_ReadByte(int port, int cpu);
// 1 when a sync mark for the cpu was read, else 0.
int orv_ReadSync(int port, int cpu);
// How long orv_ReadSync waits on a silent line: its reads and the pauses
// between them (milliseconds).
int orv_SyncWaitMs(int port);
// Discards the port's input, and with it the reply reader's state.
void orv_DiscardInput(int port);
// Reads and drops what the port delivers until `owed` replies for the cpu
// have come (each a sync mark; the last one's LRC too, if it comes within
// orv_ReadByte's wait) or wait_ms have passed; then discards the input as
// orv_DiscardInput does. Gives the replies still owed.
int orv_DropReplies(int port, int cpu, int owed, int wait_ms);
unsigned char orv_LRC(const unsigned char *bytes, int count);
// 1 when a secondary loader for the cpu answered the test page, else 0.
int orv_connect(int port, int cpu);
// Sends one program file page by page: 0 on success, -1 on failure; when the
// port stopped working (ComportFailure) nothing is said about it.
int orv_download(int port, const char *name, int cpu, int connected);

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
PageSequence start_page_sequence(int64_t file_size);
// The address of the next page of the file, whose 512 bytes are given; reads
// the prologue when its page comes (its diagnostics on stdout). False, after
// "Binary layout %d not supported", for a layout that is refused, and after
// its error for an address that does not fit in 24 bits.
bool next_page_address(PageSequence *sequence, const unsigned char *page, uint32_t *address);
