#pragma once
// One instruction's operands turned into its long, with the AUGS/AUGD
// longs that its ## operands put before it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "p2as/expr.h"
#include "p2as/lexer.h"
#include "p2as/table.h"

namespace p2as {

enum class Prefix : std::uint8_t { None, Imm, Aug, Abs };  // nothing, #, ##, #\ .

struct Operand {
  Prefix prefix = Prefix::None;
  std::span<const Token> tokens;  // the operand after its prefix
};

struct Instruction {
  const Op* op = nullptr;
  unsigned condition = 15;
  std::uint8_t flag = kNoFlag;  // the one effect written: kNoFlag, kWC, kWZ or kWCZ
  std::vector<Operand> operands;
};

// Where the instruction's own long sits (after its AUG longs).
struct Place {
  std::uint32_t addr;  // a cog register in cog/LUT code, a hub byte address in hub code
  bool hub;
  std::uint32_t hub_addr;  // in hub RAM, either way
};

using Evaluator = std::function<bool(std::span<const Token>, Value&, std::string&)>;

// How many AUG longs go before it: known from the text alone, so that the
// layout does not depend on values.
unsigned aug_count(const Instruction& in);

// The syntax the operands must have, checked before any value is known.
bool check_shape(const Instruction& in, std::string& error);

bool encode(const Instruction& in, const Place& at, const Evaluator& eval,
            std::vector<std::uint32_t>& words, std::string& error);

}  // namespace p2as
