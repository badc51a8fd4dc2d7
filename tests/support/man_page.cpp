/*
 * Reads the roff source of docs/brimsel.1 and extracts its switches with their descriptions, the
 * rates listed under -b, and the whole printed text. Each source line goes through printed(),
 * which drops requests and hands text to plain() or macro_words(). man_page_rates() searches the
 * text that man_page_switches() has joined. The file is read again at every call, and a missing
 * page or rate list throws.
 */
#include "support/man_page.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace {

std::vector<std::string> source_lines()
{
    std::string page = read_file(std::string(BRIMSEL_SOURCE_DIR) + "/docs/brimsel.1");
    if (page.empty())
        throw std::runtime_error("docs/brimsel.1 is missing or empty");
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The words of a line as printed: the font changes, the hyphens, the quotes.
std::string plain(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 'f' && i + 1 < text.size()) {
            i++; // \fB, \fI, \fR, \fP
        } else if (next == '(' && i + 2 < text.size()) {
            std::string name = text.substr(i + 1, 2);
            i += 2;
            // The name aq gives an apostrophe; any other two-letter name gives a double quote.
            out += name == "aq" ? "'" : "\"";
        } else {
            out += next; // \- and \\ alike
        }
    }
    return out;
}

// A macro's arguments as printed: .B, .BR, .BI, .I, .IR, .RB join theirs,
// quoted ones with their spaces.
std::string macro_words(const std::string &line)
{
    std::string words;
    // Starting at the first space skips the macro's name; a line without a space gives no words.
    // For .BI "\-b " baud the pieces "\-b " and "baud" join without a space between them, and
    // plain() makes that "-b baud".
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            i++;
        if (i == line.size())
            break;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            // An unclosed quote takes the rest of the line, and i becomes npos, which ends the
            // loop.
            words += line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? end : end + 1;
        } else {
            size_t end = line.find(' ', i);
            words += line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end;
        }
    }
    return plain(words);
}

bool is_text_macro(const std::string &line)
{
    // The space in each entry keeps ".B " from matching ".BR", and leaves out a macro that has no
    // arguments on its line.
    for (const char *m : {".B ", ".BR ", ".BI ", ".I ", ".IR ", ".RB ", ".RI ", ".IB "})
        if (line.rfind(m, 0) == 0)
            return true;
    return false;
}

// The line as a reader sees it, or nothing for a request that prints none.
bool printed(const std::string &line, std::string &text)
{
    // An empty line counts as printed, with empty text. When the result is false, text is left
    // untouched.
    if (line.empty() || line[0] != '.') {
        text = plain(line);
        return true;
    }
    if (is_text_macro(line)) {
        text = macro_words(line);
        return true;
    }
    return false;
}

} // namespace

std::vector<ManPageSwitch> man_page_switches()
{
    std::vector<std::string> lines = source_lines();
    std::vector<ManPageSwitch> switches;
    bool in_options = false;
    size_t first_of_entry = 0; // the entry's first switch in `switches`
    bool in_entry = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.rfind(".SH", 0) == 0) {
            // Only the exact heading opens the section; any other .SH closes it and the current
            // entry.
            in_options = line == ".SH OPTIONS";
            in_entry = false;
            continue;
        }
        if (!in_options)
            continue;
        if (line == ".TP" && i + 1 < lines.size()) {
            // The tag: "-b baud", "-e", "-?, -h".
            std::string tag = macro_words(lines[++i]);
            first_of_entry = switches.size();
            // A tag may name several switches. "-?, -h" gives '?' with no value, skips the comma
            // and space, then gives 'h'. In "-b baud" the space after the letter starts a value
            // that runs to the next comma or the end.
            for (size_t at = 0; at + 1 < tag.size() && tag[at] == '-';) {
                ManPageSwitch sw{tag[at + 1], "", ""};
                at += 2;
                if (at < tag.size() && tag[at] == ' ') {
                    size_t end = tag.find(',', at);
                    sw.value = tag.substr(at + 1, end == std::string::npos ? end : end - at - 1);
                    at = end == std::string::npos ? tag.size() : end;
                }
                while (at < tag.size() && (tag[at] == ',' || tag[at] == ' '))
                    at++;
                switches.push_back(sw);
            }
            in_entry = true;
            continue;
        }
        // A .PP ends the entry, so the paragraphs after it are not added to the last switch.
        if (line == ".PP") {
            in_entry = false;
            continue;
        }
        std::string text;
        if (in_entry && printed(line, text)) {
            // Switches that share a tag each get the full text. A tag without switches leaves
            // first_of_entry at the end, and its text goes nowhere.
            for (size_t s = first_of_entry; s < switches.size(); s++) {
                // Lines join with a space, as the page is filled.
                std::string &joined = switches[s].text;
                joined += (joined.empty() ? "" : " ") + text;
            }
        }
    }
    return switches;
}

std::vector<int> man_page_rates()
{
    for (const ManPageSwitch &sw : man_page_switches()) {
        if (sw.letter != 'b')
            continue;
        const std::string from = "rate the serial layer knows:";
        // The phrase may be split over source lines, as the entry's text is already joined with
        // spaces. The list runs to the first semicolon after it.
        size_t start = sw.text.find(from);
        size_t end = sw.text.find(';', start);
        if (start == std::string::npos || end == std::string::npos)
            break;
        std::vector<int> rates;
        const char *p = sw.text.c_str() + start + from.size();
        const char *stop = sw.text.c_str() + end;
        while (p < stop) {
            if (std::isdigit(static_cast<unsigned char>(*p))) {
                char *after = nullptr;
                // strtol moves p past the whole number and stops at the semicolon at the latest.
                // "9600, 19200" gives two rates, but so would "115,200", read as 115 and 200.
                rates.push_back(static_cast<int>(std::strtol(p, &after, 10)));
                p = after;
            } else {
                p++;
            }
        }
        return rates;
    }
    throw std::runtime_error("docs/brimsel.1: -b lists no rates");
}

std::string man_page_text()
{
    std::string text;
    for (const std::string &line : source_lines()) {
        std::string words;
        // Source lines keep their own line breaks here, so a phrase that spans two of them
        // contains a newline, unlike in a switch's text.
        if (printed(line, words))
            text += words + "\n";
    }
    return text;
}
