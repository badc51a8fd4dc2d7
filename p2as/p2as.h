#pragma once
// p2as: our assembler for Propeller 2 code, in the chip's usual syntax
// (CON constants, DAT code and data). It takes the whole source at once
// and gives hub RAM's image from $00000, a listing and the errors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2as/lexer.h"

namespace p2as {

struct Result {
  std::vector<std::uint8_t> image;  // hub RAM from $00000 to the last byte placed
  std::string listing;              // line, hub address, cog address, data, source
  std::vector<Message> errors;      // by line; empty when the source assembled
};

Result assemble(std::string_view source);

}  // namespace p2as
