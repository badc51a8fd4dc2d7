#pragma once
// The send side of the terminal: one key from curses goes to the port `term`.

// Cursor and key-pad keys go as three-byte ESC O sequences, a window resize
// sends nothing, every other key its low eight bits. CTRL+D (4) is sent and
// then clears `interactive`, which ends the terminal.
void send_key(int term, int key, bool &interactive);
