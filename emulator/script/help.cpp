/*
 * Renders the grammar and help texts of the language's rows in two shapes: plain text in two
 * columns, and Markdown tables. Both walk the commands or conditions in the order the language
 * lists them, so the output follows the tables without a second list to maintain. The `not` prefix
 * is added by hand after the conditions.
 */
#include "emulator/script/help.h"

#include <vector>

namespace emulator {

namespace {

constexpr std::size_t kFormIndent = 2;
// Help starts at this column and may run to kWidth, which leaves 96 - 35 = 61 characters a line
// for it.
constexpr std::size_t kHelpColumn = 35;
constexpr std::size_t kWidth = 96;

// `not` leads any condition of an expect or a wait-until; it has no row.
constexpr std::string_view kNotGrammar = "not CONDITION";
constexpr std::string_view kNotHelp =
    "holds when CONDITION does not (in `expect` and `wait-until`; a query takes none)";

// The views point into `text`, which must outlive them. A final newline adds no empty line, and
// empty text gives none.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The help as lines of at most kWidth - kHelpColumn characters, broken at blanks.
std::vector<std::string> Wrapped(std::string_view help) {
    // Starting with one empty line means `back()` is valid at once, and empty help still yields
    // one line.
    std::vector<std::string> lines(1);
    while (!help.empty()) {
        std::size_t end = help.find(' ');
        std::string_view word = help.substr(0, end);
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        // The 1 is the blank between words: 57 characters plus a 3-letter word make 61 and fit, 58
        // make 62 and start a new line. A word longer than the limit stands uncut on its own line.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > kWidth - kHelpColumn) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
    }
    return lines;
}

// The forms, one a line, and the help beside them: beside each form that
// leaves its column free, and on lines of its own after them.
std::string Block(std::string_view grammar, std::string_view help) {
    std::vector<std::string> lines;
    for (std::string_view form : Lines(grammar)) lines.push_back(std::string(kFormIndent, ' ') + std::string(form));
    std::size_t at = 0;
    // `at` moves only forward. A form that reaches the help column, indent included, is passed
    // over, so the help can continue beside a shorter form below it or on added lines.
    for (const std::string& text : Wrapped(help)) {
        while (at < lines.size() && lines[at].size() >= kHelpColumn) ++at;
        if (at == lines.size()) lines.emplace_back();
        // The line is shorter than the column at this point, so this pads and cannot cut a form; a
        // form of 34 characters with its indent keeps one blank before the help.
        lines[at].resize(kHelpColumn, ' ');
        lines[at++] += text;
    }
    std::string block;
    for (const std::string& line : lines) block += line + "\n";
    return block;
}

// An unescaped bar would end the Markdown table cell, and grammars use it between alternatives:
// `a|b` becomes `a\|b`.
std::string Escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '|') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Each form gets its own code span, since a table row cannot hold a line break: forms `a` and `b`
// on two lines become "`a`, `b`".
std::string TableRow(std::string_view grammar, std::string_view help) {
    std::string forms;
    for (std::string_view form : Lines(grammar)) forms += (forms.empty() ? "`" : ", `") + Escaped(form) + "`";
    return "| " + forms + " | " + Escaped(help) + " |\n";
}

}  // namespace

std::string CommandManual(const Language& language) {
    std::string manual;
    for (const CommandRow* row : language.commands) manual += Block(row->grammar, row->help);
    return manual;
}

std::string ConditionManual(const Language& language) {
    std::string manual;
    for (const ConditionRow* row : language.conditions) manual += Block(row->grammar, row->help);
    // `not` has no row, so the loop cannot reach it; ConditionTable appends it in the same way,
    // and a change to one needs the other.
    return manual + Block(kNotGrammar, kNotHelp);
}

std::string CommandTable(const Language& language) {
    std::string table = "| command | does |\n|---|---|\n";
    for (const CommandRow* row : language.commands) table += TableRow(row->grammar, row->help);
    return table;
}

std::string ConditionTable(const Language& language) {
    std::string table = "| condition | looks at |\n|---|---|\n";
    for (const ConditionRow* row : language.conditions) table += TableRow(row->grammar, row->help);
    return table + TableRow(kNotGrammar, kNotHelp);
}

}  // namespace emulator
