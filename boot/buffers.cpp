// The buffers of the boot loader's side, which live for the whole run.
#include "boot/propeller.h"

unsigned char buffer[max_image_size + 1];
unsigned char lfsr_data[500];
unsigned char lfsr_chunk[prompt_block];
