#pragma once
// The serial port layer: a table of device paths numbered 0 to 21, and raw
// eight-bit port I/O on them. Every operation names the port by its index.

// ---- port table ----
int ComportCount();
// Full device path of an entry; prints "illegal comport number" on stdout and
// gives null for an index outside the table.
const char *ComportName(int index);
// The path as shown in messages (a leading \\.\ is dropped).
const char *ShortportName(int index);
// Stores a device path in the entry of a named slot (0: the last entry,
// 1: the one before it) and returns that entry's 1-based port number.
// Returns -1, storing nothing, for a slot outside the table or a path that
// does not fit an entry (PATH_MAX - 1 characters).
int SetComportName(const char *name, int slot);
// Puts the default paths back (for tests and fuzzing).
void ResetComportNames();

// ---- port I/O ----
// Opens a port raw at the given rate with a read time-out of timeout_ms / 100
// tenths of a second. 0 on success, 1 on any failure (reasons on stdout when
// report is set; "invalid baudrate" always).
int OpenComport(int index, int baudrate, int timeout_ms, int report);
// Restores the settings saved at open and closes; no effect on a port that is
// not open.
void CloseComport(int index);
int ComportIsOpen(int index);
// 1 when the entry's path names the very device that the open port
// open_index holds (another name for it, such as a by-id link), else 0.
int ComportSameDevice(int index, int open_index);
int SendByte(int index, unsigned char byte);
int SendBuf(int index, const unsigned char *data, int count);
int ReceiveByte(int index);
int ByteReady(int index);
void ClearInput(int index);
// Waits until everything written has left the host (tcdrain).
void DrainOutput(int index);
void SetDTR(int index);
void ClrDTR(int index);
int PollComport(int index, unsigned char *data, int size);
int IsCTSEnabled(int index);
void cprintf(int index, const char *text);

// Puts back the saved settings of every open port, from a signal handler:
// only async-signal-safe calls are made.
void RestoreAllComports();
