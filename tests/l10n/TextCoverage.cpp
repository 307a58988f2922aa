/*
 * Scans C++ source text for calls to three lookup names and compares the texts they pass with the
 * rows of a translation table. A small lexer steps over comments, strings, characters and numbers,
 * so a name counts only where it stands as code. Each call found goes one of two ways: an argument
 * made only of string literals is decoded into a fixed text, and anything else is kept as source.
 * The tree functions run the same scan over sorted files and join the results. The check then
 * takes the fixed texts, lists those without a row, and separately tests every row against its own
 * key.
 */
#include "TextCoverage.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name stays in one piece. The cast is needed
// because plain char may be signed, and such bytes would then compare as negative.
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The -1 for a non-digit is what ends the escape loops below, including at the end of the text,
// where peek() gives '\0'.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one to four bytes by the size of the code point. For example 0x4E2D takes the three-byte
// branch: 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0x2D give E4 B8 AD.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A cursor over one source text that knows C++'s comments and literals.
class Lexer {
public:
    // Only a view is kept, so the source text must outlive the lexer and every view that
    // identifier() returns.
    explicit Lexer(std::string_view src) : src_(src) {}

    bool atEnd() const { return pos_ >= src_.size(); }
    // Past the end this gives '\0', so lookahead needs no bounds check. A NUL byte in the text
    // looks the same, which is why loops that run to the end also ask atEnd().
    char peek(size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }
    int line() const { return line_; }
    size_t pos() const { return pos_; }

    // Moves one byte at a time to count the newlines it passes, and stops at the end however large
    // `n` is. Move the cursor through here, or line() drifts from pos().
    void advance(size_t n = 1) {
        for (size_t i = 0; i < n && pos_ < src_.size(); ++i) {
            if (src_[pos_] == '\n') ++line_;
            ++pos_;
        }
    }

    // Skips one comment at the cursor; false when there is none.
    bool skipComment() {
        if (peek() == '/' && peek(1) == '/') {
            while (!atEnd() && peek() != '\n') advance();
            return true;
        }
        if (peek() == '/' && peek(1) == '*') {
            advance(2);
            while (!atEnd() && !(peek() == '*' && peek(1) == '/')) advance();
            advance(2);
            return true;
        }
        return false;
    }

    void skipSpaceAndComments() {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                // A backslash before a line break joins two lines in C++, so below it counts as
                // space too: two bytes with \n, three with \r\n.
                advance();
            } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                advance(peek(1) == '\n' ? 2 : 3);
            } else if (!skipComment()) {
                return;
            }
        }
    }

    std::string_view identifier() {
        const size_t start = pos_;
        while (!atEnd() && isIdentifierChar(peek())) advance();
        return src_.substr(start, pos_ - start);
    }

    // A string literal at the cursor, prefix included, decoded; the cursor moves past it. No
    // value (and the cursor unmoved) when the cursor is not at a string literal.
    std::optional<std::string> stringLiteral() {
        const size_t start = pos_;
        const int startLine = line_;
        // Looks at no more than three characters, the length of the longest prefix, u8R. An
        // ordinary name such as LMText stops at "LMT", which matches no prefix.
        size_t prefix = 0;
        while (prefix < 3 && isIdentifierChar(peek(prefix)) && peek(prefix) != '"') ++prefix;
        const std::string_view head = src_.substr(pos_, prefix);
        static constexpr std::string_view kPrefixes[] = {"", "u8", "u", "U", "L"};
        bool raw = false;
        bool known = false;
        for (std::string_view p : kPrefixes) {
            if (head == p) known = true;
            // A raw literal is a known prefix plus one R: "R" matches the empty prefix and "u8R"
            // matches "u8".
            if (head.size() == p.size() + 1 && head.starts_with(p) && head.back() == 'R') {
                known = raw = true;
            }
        }
        if (!known || peek(prefix) != '"') return std::nullopt;
        advance(prefix + 1);
        auto text = raw ? rawBody() : escapedBody();
        if (!text) {
            // The body reader may have passed line splices before it failed, so the line count
            // goes back together with the position.
            pos_ = start;
            line_ = startLine;
        }
        return text;
    }

    // Moves past one call argument, up to the `,` or `)` that ends it at its own depth, and
    // gives its source with whitespace runs folded into one space.
    std::string argument() {
        std::string out;
        // Counts open brackets, so the commas in `choose(flag, "a", "b")` belong to the argument
        // and only a comma or `)` at depth 0 ends it.
        int depth = 0;
        while (!atEnd()) {
            const char c = peek();
            if (depth == 0 && (c == ',' || c == ')')) break;
            const size_t start = pos_;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                skipSpaceAndComments();
                if (!out.empty()) out.push_back(' ');
                continue;
            }
            if (skipComment()) continue;
            if (c == '"' || isIdentifierStart(c)) {
                // The literal is tried first because a prefix such as u8 also reads as a name. A
                // failed try leaves the cursor in place for identifier().
                if (!stringLiteral()) identifier();
            } else if (c >= '0' && c <= '9') {
                skipNumber();
            } else if (c == '\'') {
                skipCharLiteral();
            }
            if (pos_ > start) {
                // Copies the token as written, not decoded, so quotes, escapes and spaces inside a
                // literal survive.
                out += src_.substr(start, pos_ - start);
                continue;
            }
            // Reached when no token was consumed: punctuation, or a quote whose literal never
            // closes. Copying one character keeps the loop moving.
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            out.push_back(c);
            advance();
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    // Skips a character literal at the cursor.
    void skipCharLiteral() {
        advance();
        while (!atEnd() && peek() != '\'' && peek() != '\n') advance(peek() == '\\' ? 2 : 1);
        advance();
    }

    // Skips a number, digit separators included, so that 1'000 opens no character literal.
    void skipNumber() {
        while (!atEnd()) {
            const char c = peek();
            // A sign belongs to the number only right after an exponent letter: `1e+5` is read
            // whole, while `1+5` stops before the plus.
            if ((c == '+' || c == '-') && pos_ > 0) {
                const char e = src_[pos_ - 1];
                if (e != 'e' && e != 'E' && e != 'p' && e != 'P') return;
            } else if (!isIdentifierChar(c) && c != '.' && !(c == '\'' && isIdentifierChar(peek(1)))) {
                return;
            }
            advance();
        }
    }

private:
    // Expects the cursor just past the opening quote. The characters before `(` are the delimiter,
    // 16 at most as in C++, and they must come back in the closing mark: for R"x(a)x" the search
    // is for `)x"` and the text is `a`. Nothing inside is decoded.
    std::optional<std::string> rawBody() {
        const size_t open = src_.find('(', pos_);
        if (open == std::string_view::npos || open - pos_ > 16) return std::nullopt;
        const std::string close = ")" + std::string(src_.substr(pos_, open - pos_)) + "\"";
        const size_t end = src_.find(close, open + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string text(src_.substr(open + 1, end - open - 1));
        // Goes through advance() instead of setting pos_, because a raw string may span lines that
        // must be counted.
        advance(end + close.size() - pos_);
        return text;
    }

    // Expects the cursor just past the opening quote. A bare line break or the end of the text
    // before the closing quote gives no value, and stringLiteral() then restores the cursor.
    std::optional<std::string> escapedBody() {
        std::string out;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (c == '\n') return std::nullopt;
            if (c != '\\') {
                out.push_back(c);
                advance();
                continue;
            }
            advance();
            const char e = peek();
            advance();
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'a':
                    out.push_back('\a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'v':
                    out.push_back('\v');
                    break;
                case '\n':
                    break;  // line splice
                case 'x': {
                    uint32_t value = 0;
                    // Takes as many hex digits as follow, as C++ does, and keeps the low byte:
                    // \x41 gives 'A'.
                    while (hexValue(peek()) >= 0) {
                        value = (value << 4) | static_cast<uint32_t>(hexValue(peek()));
                        advance();
                    }
                    out.push_back(static_cast<char>(value & 0xFF));
                    break;
                }
                case 'u':
                case 'U': {
                    uint32_t cp = 0;
                    for (int i = 0; i < (e == 'u' ? 4 : 8) && hexValue(peek()) >= 0; ++i) {
                        cp = (cp << 4) | static_cast<uint32_t>(hexValue(peek()));
                        advance();
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        uint32_t value = static_cast<uint32_t>(e - '0');
                        // Up to two more octal digits join the first: \101 goes 1, 8, 65 and gives
                        // 'A'. A fourth digit would be text of its own.
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
                            value = value * 8 + static_cast<uint32_t>(peek() - '0');
                            advance();
                        }
                        out.push_back(static_cast<char>(value & 0xFF));
                    } else {
                        out.push_back(e);  // \" \' \\ \?
                    }
            }
        }
        return std::nullopt;
    }

    // Not owned; see the constructor.
    std::string_view src_;
    size_t pos_ = 0;
    // Counts from 1 at the start of this lexer's text, so a lexer opened on a part of a file does
    // not know the file's line.
    int line_ = 1;
};

// The extension is compared with its dot and in exact case, so `.H` is not matched.
bool isSourceFile(const std::filesystem::path& path) {
    static const std::set<std::string> kExtensions = {".h",   ".hh",  ".hpp", ".hxx", ".c", ".cc",
                                                      ".cpp", ".cxx", ".ipp", ".inl", ".mm"};
    return kExtensions.count(path.extension().string()) > 0;
}

size_t lineBreaks(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// One pass over a source text: the literal argument of each lookup or LMShown mark goes to
// `literal`, the source of any other argument to `indirect`.
void scan(std::string_view source, const std::string& file, std::vector<TextCoverage::ShownText>* literal,
          std::vector<TextCoverage::ShownText>* indirect) {
    Lexer lex(source);
    while (!lex.atEnd()) {
        // Comments and literals are consumed whole before names are looked at, so LMText( inside
        // any of them is not taken for a call.
        if (lex.skipComment()) continue;
        const char c = lex.peek();
        if (c == '"' || isIdentifierStart(c)) {
            // Must come before identifier(), which would otherwise split u8"..." into a name and
            // an unprefixed literal.
            if (lex.stringLiteral()) continue;
            if (c == '"') {
                lex.advance();  // an unterminated literal; the compiler reports it
                continue;
            }
        }
        if (c == '\'') {
            lex.skipCharLiteral();
            continue;
        }
        if (c >= '0' && c <= '9') {
            lex.skipNumber();
            continue;
        }
        if (!isIdentifierStart(c)) {
            lex.advance();
            continue;
        }
        // Reads the whole name, so one that merely contains LMText does not match.
        const std::string_view name = lex.identifier();
        if (name != "LMText" && name != "LMFormat" && name != "LMShown") continue;
        lex.skipSpaceAndComments();
        // A mention without a parenthesis, such as taking the function's address, is no call.
        if (lex.peek() != '(') continue;
        lex.advance();
        lex.skipSpaceAndComments();
        // Taken after the spaces, so the reported line is where the argument begins, which may be
        // below the name.
        const int line = lex.line();
        const size_t start = lex.pos();
        std::string text;
        bool any = false;
        // Adjacent literals are one string in C++, so their pieces are joined, across comments and
        // line breaks too.
        while (auto piece = lex.stringLiteral()) {
            text += *piece;
            any = true;
            lex.skipSpaceAndComments();
        }
        // Only a comma or `)` here proves that the argument was nothing but literals. With `"a" +
        // name` the next character is `+`, so the call counts as indirect.
        if (any && (lex.peek() == ',' || lex.peek() == ')')) {
            if (literal) literal->push_back({std::move(text), file, line});
            continue;
        }
        // Read the argument again from its start, so a literal that opens an expression is kept.
        Lexer again(source.substr(start));
        // Uses a second lexer so that `lex` stays near the start of the argument, and calls nested
        // inside the expression are still found by the main loop.
        std::string expression = again.argument();
        // The line comes from the outer lexer, since `again` counts from 1. An empty argument is
        // not recorded.
        if (indirect && !expression.empty()) indirect->push_back({std::move(expression), file, line});
    }
}

using Scanner = std::vector<TextCoverage::ShownText> (*)(std::string_view, const std::string&);

std::vector<TextCoverage::ShownText> scanTree(const std::filesystem::path& root, Scanner scanner) {
    std::vector<std::filesystem::path> files;
    // Folders that deny access are skipped, but a root that does not exist throws.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file() && isSourceFile(entry.path())) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the result the same on every run.
    std::sort(files.begin(), files.end());
    std::vector<TextCoverage::ShownText> found;
    for (const auto& path : files) {
        // Binary mode keeps the bytes as they are on disk, with no line-ending translation.
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        auto texts = scanner(content.str(), path.lexically_relative(root).generic_string());
        found.insert(found.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    }
    return found;
}

}  // namespace

// Runs the whole scan but gives it no `indirect` list, so calls with an expression argument are
// dropped. findIndirectInSource does the reverse, and both fit the Scanner signature that scanTree
// expects.
std::vector<TextCoverage::ShownText> TextCoverage::findInSource(std::string_view source, const std::string& file) {
    std::vector<ShownText> found;
    scan(source, file, &found, nullptr);
    return found;
}

std::vector<TextCoverage::ShownText> TextCoverage::findInTree(const std::filesystem::path& root) {
    return scanTree(root, &TextCoverage::findInSource);
}

std::vector<TextCoverage::ShownText> TextCoverage::findIndirectInSource(std::string_view source,
                                                                        const std::string& file) {
    std::vector<ShownText> found;
    scan(source, file, nullptr, &found);
    return found;
}

std::vector<TextCoverage::ShownText> TextCoverage::findIndirectInTree(const std::filesystem::path& root) {
    return scanTree(root, &TextCoverage::findIndirectInSource);
}

std::vector<std::string> TextCoverage::placeholders(std::string_view text) {
    // No entry is the start of another, so their order does not affect which one matches.
    static constexpr std::string_view kPlaceholders[] = {"%%", "%@", "%d", "%lld", "%.0f", "%.1f", "%.2f"};
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        for (std::string_view p : kPlaceholders) {
            if (text.substr(i).starts_with(p)) {
                found.emplace_back(p);
                // Jumps over the match so its characters are not read again: "%%d" yields only
                // "%%", not "%d" as well. A percent sign that starts no listed entry is passed
                // over.
                i += p.size() - 1;
                break;
            }
        }
    }
    return found;
}

const std::set<std::string, std::less<>>& TextCoverage::reorderedKeys() {
    // A key must match its row's key byte for byte; if the wording changes there, it must change
    // here too.
    static const std::set<std::string, std::less<>> keys = {"快捷指令中心：test 跑完「%@」（kind=%@）耗时 %.2fs"};
    return keys;
}

TextCoverage::Report TextCoverage::check(const std::vector<ShownText>& texts,
                                         std::span<const LMEnglishTable::Row> rows) {
    Report report;
    // Holds views into the rows' keys, so `rows` must stay alive and unchanged while this runs.
    std::set<std::string_view> keys;
    for (const auto& row : rows) keys.insert(row.key);

    std::map<std::string, std::vector<std::string>> missing;
    // The map sorts by text, so this list remembers the order in which missing texts were first
    // seen, for the report.
    std::vector<std::string> order;
    for (const auto& shown : texts) {
        if (keys.count(shown.text)) continue;
        auto& places = missing[shown.text];
        // An empty list means operator[] has just created it, so this test has to come before the
        // push below.
        if (places.empty()) order.push_back(shown.text);
        places.push_back(shown.file + ":" + std::to_string(shown.line));
    }
    for (const auto& text : order) report.missing.emplace_back(text, missing[text]);

    // Every row is tested, whether or not a scanned text uses it, and one row can add two lines:
    // placeholders and line breaks.
    for (const auto& row : rows) {
        const std::string where = "\"" + quoted(row.key) + "\" → \"" + quoted(row.english) + "\": ";
        if (row.english.empty()) {
            report.badRows.push_back(where + "empty English text");
            continue;
        }
        auto want = placeholders(row.key);
        auto have = placeholders(row.english);
        if (reorderedKeys().count(row.key)) {
            // Sorting both sides ignores order but not number: %@ %@ %.2f against %.2f %@ %@
            // becomes %.2f %@ %@ on both sides and passes, while a dropped %@ still differs.
            std::sort(want.begin(), want.end());
            std::sort(have.begin(), have.end());
        }
        if (want != have) report.badRows.push_back(where + "placeholders differ from the key's");
        // Compares only how many line breaks there are, not where they stand.
        if (lineBreaks(row.key) != lineBreaks(row.english)) {
            report.badRows.push_back(where + "line breaks differ from the key's");
        }
    }
    return report;
}

// Works byte by byte, so UTF-8 text passes through unchanged. Backslashes and quotes are escaped
// so that the pasted literal decodes back to the same text.
std::string TextCoverage::quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Gives an empty string when there is nothing to report. The count is of distinct texts, not of
// places.
std::string TextCoverage::Report::describe() const {
    std::string out;
    if (!missing.empty()) {
        out += std::to_string(missing.size()) + " shown text(s) without an English row:\n";
        for (const auto& [text, places] : missing) {
            // The places go behind `//`, so the line is still a valid row when pasted. Its empty
            // English text is then reported by check() until someone fills it in.
            out += "    {\"" + quoted(text) + "\", \"\"},  //";
            for (const auto& place : places) out += " " + place;
            out += "\n";
        }
    }
    for (const auto& bad : badRows) out += bad + "\n";
    return out;
}
