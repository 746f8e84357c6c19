/*
 * Rewrites named :parameters as positional '?' marks and returns the new text with the names in
 * order of appearance. The statement's leading keywords decide whether all of it, only a block
 * header or nothing is rewritten; then one left-to-right pass copies literals, quoted identifiers
 * and comments untouched. Results are kept in a process-wide map behind a mutex and hold for one
 * LC_CTYPE locale, because that locale decides which characters form a name.
 */
#include "app/data/sql_params.h"

#include <array>
#include <cctype>
#include <clocale>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace talvane {

namespace {

// The cast is required: passing a negative char, such as a UTF-8 byte where char is signed, to
// isalpha is undefined.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Leading keywords of the statement, comments and blanks skipped, upper-cased.
std::vector<std::string> LeadingWords(std::string_view sql, size_t count) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            // An unclosed comment swallows the rest of the statement.
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (IsNameStart(c)) {
            size_t start = i;
            while (i < sql.size() && IsNameChar(sql[i])) ++i;
            words.push_back(Upper(sql.substr(start, i - start)));
        } else {
            // Other characters end the scan, so a text starting with '(' yields no words and
            // ModeFor picks All.
            break;
        }
    }
    return words;
}

enum class Mode { All, None, BlockHeader };

// Two words are needed because only EXECUTE BLOCK is special; EXECUTE PROCEDURE gets All.
// Definitions such as CREATE TRIGGER get None, since a colon in their bodies marks a PSQL
// variable, not a parameter.
Mode ModeFor(std::string_view sql) {
    auto w = LeadingWords(sql, 2);
    if (w.empty()) return Mode::All;
    if (w[0] == "EXECUTE" && w.size() > 1 && w[1] == "BLOCK") return Mode::BlockHeader;
    static const char* const ddl[] = {"CREATE", "ALTER", "RECREATE", "DROP", "DECLARE",
                                      "COMMENT", "GRANT", "REVOKE", "SET"};
    for (auto* k : ddl)
        if (w[0] == k) return Mode::None;
    return Mode::All;
}

// The characters that may start a literal, a comment or a parameter. Outside EXECUTE BLOCK nothing
// else is looked at, so the runs between them go as they are.
constexpr std::array<bool, 256> kEspeciais = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("'\"-/:")) t[c] = true;
    return t;
}();

// A repeated name is listed once per occurrence: "A = :id OR B = :Id" becomes "A = ? OR B = ?"
// with names ID, ID. Names[n] therefore always belongs to the nth '?'.
ParsedSql Analisar(std::string_view sql) {
    ParsedSql out;
    Mode mode = ModeFor(sql);
    if (mode == Mode::None) {
        out.Text = std::string(sql);
        return out;
    }
    // The output never outgrows the input, as a colon and at least one name character shrink to
    // one '?'.
    out.Text.reserve(sql.size());
    // For EXECUTE BLOCK: parameters are rewritten only until the keyword AS at depth 0.
    bool rewriting = true;
    int depth = 0;
    size_t i = 0;
    while (i < sql.size()) {
        // Block headers can't take this shortcut: their words and parentheses must be seen one by
        // one to find the closing AS.
        if (mode == Mode::All && !kEspeciais[static_cast<unsigned char>(sql[i])]) {
            size_t end = i + 1;
            while (end < sql.size() && !kEspeciais[static_cast<unsigned char>(sql[end])]) ++end;
            out.Text.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t start = i++;
            while (i < sql.size()) {
                if (sql[i] == c) {
                    // A doubled quote is an escaped one, so in 'a'':b' the literal goes on and :b
                    // stays text.
                    if (i + 1 < sql.size() && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.Text.append(sql.substr(start, i - start));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t start = i;
            while (i < sql.size() && sql[i] != '\n') ++i;
            out.Text.append(sql.substr(start, i - start));
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t start = i;
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
            out.Text.append(sql.substr(start, i - start));
        } else if (c == ':' && rewriting && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            // Steps over the colon, so the stored name lacks it. A colon with no name start after
            // it falls to the last branch and is copied.
            size_t start = ++i;
            while (i < sql.size() && IsNameChar(sql[i])) ++i;
            out.Names.push_back(Upper(sql.substr(start, i - start)));
            out.Text.push_back('?');
        } else if (IsNameStart(c)) {
            size_t start = i;
            while (i < sql.size() && IsNameChar(sql[i])) ++i;
            auto word = sql.substr(start, i - start);
            // Depth keeps the AS of a CAST inside the header's parentheses from ending it. In
            // "EXECUTE BLOCK (X INTEGER = :X) AS BEGIN ... :X" the first :X becomes '?', the
            // second stays a block variable.
            if (mode == Mode::BlockHeader && depth == 0 && Upper(word) == "AS") rewriting = false;
            out.Text.append(word);
        } else {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            out.Text.push_back(c);
            ++i;
        }
    }
    return out;
}

// The statements are the program's own texts, run again and again: each one's rewriting is kept, for
// the character classes (the C locale's) it was made under. Past a bound the kept ones are dropped.
struct Memoria {
    // With the transparent equal_to<>, this lets find take a string_view without building a string
    // for each lookup.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::mutex lock;
    std::string localidade;
    std::unordered_map<std::string, ParsedSql, Hash, std::equal_to<>> feitos;
};

// On reaching 512 entries the whole map is emptied before the next insertion, so no order of use
// is tracked.
constexpr std::size_t kMaximoGuardados = 512;

}  // namespace

ParsedSql ParseNamedParams(std::string_view sql) {
    // Never destroyed: a thread that outlives the exit may still run a statement.
    static Memoria& memoria = *new Memoria;
    // A null locale only queries the current setting.
    const char* const agora = std::setlocale(LC_CTYPE, nullptr);
    const std::string_view localidade = agora ? agora : "";
    {
        std::lock_guard<std::mutex> guard(memoria.lock);
        if (memoria.localidade != localidade) {
            memoria.feitos.clear();
            memoria.localidade = std::string(localidade);
        }
        // The result is copied out while the lock is held, since another thread may clear the map
        // right after.
        if (const auto it = memoria.feitos.find(sql); it != memoria.feitos.end()) return it->second;
    }
    // Parsed outside the lock so other threads don't wait. Two may parse the same text; emplace
    // then keeps the first result.
    ParsedSql feito = Analisar(sql);
    std::lock_guard<std::mutex> guard(memoria.lock);
    // If another thread moved the map to a different locale meanwhile, this result is returned but
    // not stored.
    if (memoria.localidade == localidade) {
        if (memoria.feitos.size() >= kMaximoGuardados) memoria.feitos.clear();
        memoria.feitos.emplace(std::string(sql), feito);
    }
    return feito;
}

}  // namespace talvane
