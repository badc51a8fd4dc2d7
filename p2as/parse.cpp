/*
 * Reads tokenized lines into constants and statements in a single walk, without working out any
 * value. parse() runs one Parser, whose run() follows the CON and DAT words and hands each line to
 * constants() or dat(). A faulty line adds an error and the walk goes on, so one run can report
 * several. The section, the last global label and the set of defined names carry over between
 * lines. Constant values are spans into the tokens of Program::lines, so those tokens must stay in
 * place while the spans are used.
 */
#include "p2as/program.h"

#include <array>
#include <set>

namespace p2as {
namespace {

struct Named {
  std::string_view name;
  std::uint32_t value;
};

constexpr Named registers[] = {
    {"ijmp3", 0x1F0}, {"iret3", 0x1F1}, {"ijmp2", 0x1F2}, {"iret2", 0x1F3}, {"ijmp1", 0x1F4},
    {"iret1", 0x1F5}, {"pa", 0x1F6},    {"pb", 0x1F7},    {"ptra", 0x1F8},  {"ptrb", 0x1F9},
    {"dira", 0x1FA},  {"dirb", 0x1FB},  {"outa", 0x1FC},  {"outb", 0x1FD},  {"ina", 0x1FE},
    {"inb", 0x1FF},
};

// Paired by index with directive_kinds, so a new directive goes at the same position in both:
// "alignl" is entry 7 here and AlignL is entry 7 there.
constexpr Named directives[] = {
    {"org", 0}, {"orgh", 0}, {"fit", 0}, {"res", 0}, {"byte", 0}, {"word", 0}, {"long", 0},
    {"alignl", 0}, {"alignw", 0},
};

constexpr std::array<Directive, 9> directive_kinds = {
    Directive::Org,  Directive::Orgh, Directive::Fit,    Directive::Res,   Directive::Byte,
    Directive::Word, Directive::Long, Directive::AlignL, Directive::AlignW,
};

constexpr std::string_view other_words[] = {"wc", "wz", "wcz", "addpins", "con", "dat",
                                            "var", "obj", "pub", "pri"};

Directive find_directive(std::string_view name) {
  for (std::size_t i = 0; i < std::size(directives); ++i)
    if (directives[i].name == name) return directive_kinds[i];
  return Directive::None;
}

bool is_punct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// Spans between the commas that are not inside ( ) or [ ].
std::vector<std::span<const Token>> split_commas(std::span<const Token> t) {
  std::vector<std::span<const Token>> parts;
  // No tokens give no parts, but a trailing comma gives an empty last part, which lets a caller
  // report a missing value. "a, (b, c)" gives two parts, since its second comma lies at depth 1.
  if (t.empty()) return parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_punct(t[i], "(") || is_punct(t[i], "[")) ++depth;
    if (is_punct(t[i], ")") || is_punct(t[i], "]")) --depth;
    if (depth == 0 && is_punct(t[i], ",")) {
      parts.push_back(t.subspan(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(t.subspan(start));
  return parts;
}

Operand operand(std::span<const Token> t) {
  Operand o;
  if (!t.empty() && t[0].kind == Tok::Punct) {
    const std::string& p = t[0].text;
    o.prefix = p == "#" ? Prefix::Imm : p == "##" ? Prefix::Aug : p == "#\\" ? Prefix::Abs : Prefix::None;
    if (o.prefix != Prefix::None) t = t.subspan(1);
    // The absolute prefix may arrive as one token or as "#" and a backslash apart; both end as
    // Prefix::Abs with the prefix cut off.
    if (o.prefix == Prefix::Imm && !t.empty() && is_punct(t[0], "\\")) {
      o.prefix = Prefix::Abs;
      t = t.subspan(1);
    }
  }
  o.tokens = t;
  return o;
}

struct Parser {
  Program& program;
  std::vector<Message>& errors;
  // Constants and labels share this one set, so neither can reuse the other's name.
  std::set<std::string> defined;
  std::string scope;  // the last global label, for .local names
  enum class Section { Con, Dat, Other } section = Section::Con;

  void error(std::size_t line, std::string text) {
    errors.push_back({program.lines[line].number, std::move(text)});
  }

  bool define(std::size_t line, const std::string& name) {
    if (!defined.insert(name).second) {
      // A local is stored as "main.loop" but reported as ".loop", the way the source spells it.
      std::size_t dot = name.find('.', 1);
      error(line, "'" + (dot == std::string::npos ? name : name.substr(dot)) + "' is already defined");
      return false;
    }
    return true;
  }

  // .name becomes global.name, so that each global label has its own.
  bool scope_locals(std::size_t line, std::vector<Token>& tokens) {
    // The tokens are changed in place and none is added or removed, so spans already taken over
    // the line stay valid and see the new names.
    for (Token& t : tokens)
      if (t.kind == Tok::Ident && t.text[0] == '.') {
        if (scope.empty()) {
          error(line, "local label '" + t.text + "' has no global label before it");
          return false;
        }
        t.text = scope + t.text;
      }
    return true;
  }

  void constants(std::size_t line, std::span<const Token> t) {
    for (std::span<const Token> part : split_commas(t)) {
      if (part.size() < 3 || part[0].kind != Tok::Ident || !is_punct(part[1], "=")) {
        error(line, "a CON line is name = value");
        return;
      }
      const std::string& name = part[0].text;
      if (reserved(name) || name[0] == '.') {
        error(line, "'" + name + "' cannot be a constant's name");
        return;
      }
      // "a = 1, a = 2, b = 3" keeps the first a, reports the second and still takes b; a malformed
      // part instead ends the line.
      if (define(line, name)) program.constants.push_back({line, name, part.subspan(2)});
    }
  }

  // Narrower than reserved(): registers and effects such as wc cannot begin an instruction, so
  // they do not count here.
  static bool keyword(const Token& t) {
    return t.kind == Tok::Ident &&
           (find_op(t.text) || find_condition(t.text) >= 0 || find_directive(t.text) != Directive::None);
  }

  // A label starts in the line's first column; an indented word that is no
  // instruction is a mistyped one, never a label.
  void dat(std::size_t line, std::span<const Token> t, bool label_column) {
    // Pushed only at the end, so a line that fails adds no statement, though its label, once
    // defined, stays taken.
    Statement s{line, {}, Directive::None, {}, {}};
    std::size_t i = 0, n = t.size();
    if (t[0].kind == Tok::Ident && !reserved(t[0].text) && !label_column)
      return error(line, "unknown instruction '" + t[0].text + "'");
    if (t[0].kind == Tok::Ident && !reserved(t[0].text)) {
      if (n > 1 && !keyword(t[1])) {
        // Picks the word to blame. In "foo mvo x, y" the third token is no comma, so foo passes
        // for a label and mvo is reported; in "mvo x, y" it is a comma, so the first word is.
        bool second = t[1].kind == Tok::Ident && n >= 3 && !is_punct(t[2], ",");
        error(line, "unknown instruction '" + t[second ? 1 : 0].text + "'");
        return;
      }
      std::string name = t[0].text;
      // The scope moves before the line's locals are expanded, so in "main jmp #.loop" the operand
      // becomes main.loop.
      if (name[0] != '.') scope = name;
      if (!scope_locals(line, program.lines[line].tokens)) return;
      s.label = t[0].text;  // scoped by now
      if (!define(line, s.label)) return;
      i = 1;
    } else if (!scope_locals(line, program.lines[line].tokens)) {
      return;
    }
    if (i < n && t[i].kind == Tok::Ident && find_condition(t[i].text) >= 0) {
      s.instruction.condition = static_cast<unsigned>(find_condition(t[i].text));
      if (++i == n) return error(line, "a condition needs an instruction after it");
    }
    if (i < n) {
      if (t[i].kind != Tok::Ident || !keyword(t[i]) || find_condition(t[i].text) >= 0)
        return error(line, "unknown instruction '" + t[i].text + "'");
      std::string_view word = t[i].text;
      std::uint8_t flag = kNoFlag;
      // The effect follows the last operand without a comma, so it is cut off before the split:
      // "mov a, b wc" has five tokens and n drops to 4. Testing n > i + 1 keeps the mnemonic
      // itself out.
      if (n > i + 1 && t[n - 1].kind == Tok::Ident) {
        const std::string& f = t[n - 1].text;
        flag = f == "wc" ? kWC : f == "wz" ? kWZ : f == "wcz" ? kWCZ : kNoFlag;
        if (flag != kNoFlag) --n;
      }
      std::vector<Operand> operands;
      for (std::span<const Token> part : split_commas(t.subspan(i + 1, n - i - 1)))
        operands.push_back(operand(part));
      if (const Op* op = find_op(word)) {
        s.instruction.op = op;
        s.instruction.flag = flag;
        s.instruction.operands = std::move(operands);
        std::string problem;
        if (!check_shape(s.instruction, problem)) return error(line, problem);
      } else {
        s.directive = find_directive(word);
        // 15 is the code for always, so if_always before a directive passes.
        if (s.instruction.condition != 15) return error(line, std::string(word) + " takes no condition");
        if (flag != kNoFlag) return error(line, std::string(word) + " takes no wc, wz or wcz");
        for (const Operand& o : operands)
          if (o.prefix != Prefix::None || o.tokens.empty())
            return error(line, std::string(word) + ": " +
                                   (o.tokens.empty() ? "a value is missing" : "values here take no #"));
        s.args = std::move(operands);
      }
    }
    program.statements.push_back(std::move(s));
  }

  void run() {
    for (std::size_t line = 0; line < program.lines.size(); ++line) {
      std::span<const Token> t = program.lines[line].tokens;
      if (t.empty()) continue;
      const std::string& text = program.lines[line].text;
      bool label_column = !text.empty() && text[0] != ' ' && text[0] != '\t';
      if (t[0].kind == Tok::Ident) {
        const std::string& w = t[0].text;
        if (w == "con" || w == "dat") {
          section = w == "con" ? Section::Con : Section::Dat;
          t = t.subspan(1);
          label_column = true;  // "DAT name long 0": the word after it is a label
        } else if (w == "var" || w == "obj" || w == "pub" || w == "pri") {
          error(line, "only CON and DAT sections are assembled; " + w + " is Spin");
          // Lines are then skipped until the next CON or DAT, so a Spin block gives one error, at
          // its heading.
          section = Section::Other;
          continue;
        }
      }
      // A bare "DAT" leaves no tokens, and dat() reads t[0] without a check.
      if (t.empty() || section == Section::Other) continue;
      if (section == Section::Con)
        constants(line, t);
      else
        dat(line, t, label_column);
    }
  }
};

}  // namespace

bool reserved(std::string_view name) {
  std::uint32_t value;
  if (find_op(name) || find_condition(name) >= 0 || find_directive(name) != Directive::None ||
      predefined(name, value))
    return true;
  for (std::string_view w : other_words)
    if (w == name) return true;
  return false;
}

bool predefined(std::string_view name, std::uint32_t& value) {
  for (const Named& r : registers)
    if (r.name == name) {
      value = r.value;
      return true;
    }
  // MODCZ names give their 4-bit code, so "_set" yields 15. An unknown name leaves value
  // untouched.
  int code = find_modcz(name);
  if (code < 0) return false;
  value = static_cast<std::uint32_t>(code);
  return true;
}

void parse(Program& program, std::vector<Message>& errors) { Parser{program, errors, {}, {}, Parser::Section::Con}.run(); }

}  // namespace p2as
