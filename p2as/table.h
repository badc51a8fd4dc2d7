#pragma once
// The instruction set: each mnemonic's fixed bits 27..0, the shape of its
// operands and the flag effects it takes.
#include <cstdint>
#include <span>
#include <string_view>

namespace p2as {

enum class Form : std::uint8_t {
  Nop,       // no operands, all 32 bits zero
  DS,        // D, {#}S
  DSOpt,     // D {, {#}S}: alone, D goes into S too
  DSN,       // D, {#}S, #N with N in bits 19 up (extra = its width)
  LDS,       // {#}D, {#}S with L in bit 19
  DHub,      // D, hub address (register, #byte, ##, PTRx expression)
  LDHub,     // {#}D, hub address
  DBranch,   // D, {#}S with #S relative to the next instruction
  LDBranch,  // {#}D, {#}S likewise
  Rep,       // {#}D or @end, {#}S
  LD,        // {#}D with L in bit 18
  D,         // D, a register
  S,         // {#}S with D fixed in the bits
  Fixed,     // no operands
  ModCZ,     // c, z condition codes into D
  Jump,      // #{\}A (extra = its 20-bit opcode bits) or a register D
  Reg20,     // PA/PB/PTRA/PTRB, #{\}A
  Aug,       // #value: its upper 23 bits
};

// Which effects an instruction accepts, one bit for each choice.
enum : std::uint8_t { kNoFlag = 1, kWC = 2, kWZ = 4, kWCZ = 8 };
inline constexpr std::uint8_t any_flags = kNoFlag | kWC | kWZ | kWCZ;
inline constexpr std::uint8_t no_flags = kNoFlag;
inline constexpr std::uint8_t wc_only = kNoFlag | kWC;
inline constexpr std::uint8_t wz_only = kNoFlag | kWZ;
inline constexpr std::uint8_t one_flag = kWC | kWZ;      // exactly one: the decoder tells by it
inline constexpr std::uint8_t wcz_only = kNoFlag | kWCZ;  // none or both, likewise

inline constexpr std::uint32_t bit_c = 1u << 20;
inline constexpr std::uint32_t bit_z = 1u << 19;
inline constexpr std::uint32_t bit_l = 1u << 19;  // D immediate, where D may be one
inline constexpr std::uint32_t bit_i = 1u << 18;  // S immediate; D immediate in the D-only group

struct Op {
  std::string_view name;
  std::uint32_t bits;
  Form form;
  std::uint8_t flags;
  std::uint32_t extra = 0;
};

// nullptr for a name that is no instruction. Names are lower case.
const Op* find_op(std::string_view name);
std::span<const Op> all_ops();

// The condition code of if_... or _ret_, or -1.
int find_condition(std::string_view name);

// The condition code that a MODCZ operand names (_clr, _set, _nc_and_nz
// ...), or -1.
int find_modcz(std::string_view name);

}  // namespace p2as
