#pragma once
// What p2/'s loads share: the ROM's text sent and its one-character answer,
// and the port's way back to -b.
#include "p2/propeller2.h"

// noisy: a '.', but bytes that could be an answer came while the text was
// still going out, so it cannot be told from noise.
enum class TextAnswer { confirmed, refused, none, noisy, port_stopped };

// Sends the image as Prop_Txt (the progress counting its bytes) and waits
// up to my_timeout after the last byte has left for '.' or '!'. Says
// nothing but -d's bytes; the port stays at its rate.
[[nodiscard]] TextAnswer p2_send_text(int port, const unsigned char *image, size_t size,
                                      const P2Options &options, const Progress &progress);

// The port back at its own rate (-b) once what it holds has gone, if it still
// works (-d says when it did not go back).
void p2_back_to_own_rate(int port, const P2Options &options);
