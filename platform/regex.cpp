/*
 * Compiles a pattern once in the constructor and runs it against subjects through PCRE2. A search
 * allocates its own match data, so the const methods share only the compiled code; Search turns
 * PCRE2's return codes into a bool or a RegexError, and Collect copies the offsets and texts out
 * before the match data is freed. Replacement leaves the whole loop to pcre2_substitute, and the
 * static forms compile a temporary Regex on each call.
 */
#include "platform/regex.h"

// Has to precede pcre2.h, which uses it to map the generic names such as pcre2_match to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/text.h"

namespace talvane {

namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    // A negative result means PCRE2 gave no complete message, so the number is shown instead.
    return n < 0 ? "erro " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf));
}

PCRE2_SPTR Sptr(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

// Group returns a reference, so the empty text must outlive the call.
const std::string kEmpty;

struct MatchData {
    // Sized from the pattern, so there is an offset pair for the whole match and one for each
    // capture group.
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw std::bad_alloc();
    }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    // The pointer is still null when compilation failed and the constructor throws;
    // pcre2_code_free accepts that.
    ~Code() { pcre2_code_free(code); }
};

const std::string& RegexMatch::Group(std::size_t index) const { return index < groups.size() ? groups[index] : kEmpty; }

Regex::Regex(std::string_view pattern, bool ignoreCase) : code_(std::make_unique<Code>()), pattern_(pattern) {
    // With PCRE2_UTF alone an invalid subject would make the match fail with an error; the second
    // option lets the search go on around the bad bytes.
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (ignoreCase) options |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(Sptr(pattern), pattern.size(), options, &err, &offset, nullptr);
    if (!code_->code) {
        throw RegexError("Expressão regular inválida \"" + pattern_ + "\" na posição " + std::to_string(offset) +
                         ": " + ErrorText(err));
    }
}

// The moves and the destructor are defaulted here, where Code is complete, because unique_ptr
// needs the full type to delete it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::size_t Regex::GroupCount() const {
    std::uint32_t n = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

namespace {

// One search; false when nothing matched. Other failures raise.
bool Search(const pcre2_code* code, const std::string& pattern, std::string_view subject, std::size_t start,
            std::uint32_t options, pcre2_match_data* md) {
    const int rc = pcre2_match(code, Sptr(subject), subject.size(), start, options, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError("Erro na expressão regular \"" + pattern + "\": " + ErrorText(rc));
    return true;
}

RegexMatch Collect(std::string_view subject, pcre2_match_data* md) {
    RegexMatch m;
    m.success = true;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t pairs = pcre2_get_ovector_count(md);
    m.position = ov[0];
    // A \K inside a lookahead can put the start after the end; the length is then 0 instead of
    // wrapping around.
    m.length = ov[1] > ov[0] ? ov[1] - ov[0] : 0;
    m.groups.reserve(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE b = ov[2 * i];
        const PCRE2_SIZE e = ov[2 * i + 1];
        // An unset group becomes an empty text but keeps its place, so the later group numbers do
        // not shift.
        if (b == PCRE2_UNSET || e < b) {
            m.groups.emplace_back();
        } else {
            m.groups.emplace_back(subject.substr(b, e - b));
        }
    }
    return m;
}

}  // namespace

bool Regex::IsMatch(std::string_view subject) const {
    MatchData md(code_->code);
    return Search(code_->code, pattern_, subject, 0, 0, md.data);
}

RegexMatch Regex::Match(std::string_view subject, std::size_t start) const {
    if (start > subject.size()) return {};
    MatchData md(code_->code);
    // The whole subject is passed with an offset, not a cut one, so lookbehinds and ^ see the text
    // before `start` and positions count from the subject's beginning.
    if (!Search(code_->code, pattern_, subject, start, 0, md.data)) return {};
    return Collect(subject, md.data);
}

std::vector<RegexMatch> Regex::Matches(std::string_view subject) const {
    std::vector<RegexMatch> out;
    MatchData md(code_->code);
    std::size_t start = 0;
    std::uint32_t options = 0;
    // The end itself is searched, since an empty match may lie there. For "a*" on "baac" the
    // matches are empty at 0, "aa" at 1, empty at 3 and empty at 4.
    while (start <= subject.size()) {
        if (!Search(code_->code, pattern_, subject, start, options, md.data)) {
            if (options == 0) break;
            // No non-empty match right at the empty one: step over one character and go on.
            options = 0;
            start += std::max<std::size_t>(1, Utf8DecodeAt(subject, start).length);
            continue;
        }
        RegexMatch m = Collect(subject, md.data);
        const std::size_t end = m.position + m.length;
        const bool empty = m.length == 0;
        out.push_back(std::move(m));
        start = end;
        // After an empty match the same position is tried again for a non-empty one only; a plain
        // retry would find the same empty match forever.
        options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return out;
}

std::string Regex::Replace(std::string_view subject, std::string_view replacement) const {
    const std::uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    // A first guess that often avoids a second pass: 100 bytes of subject give room for 214.
    std::string out(subject.size() + subject.size() / 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE len = out.size();
        // The overflow option makes a short buffer report the full size in `len`, terminating zero
        // included; on success `len` excludes that zero.
        const int rc = pcre2_substitute(code_->code, Sptr(subject), subject.size(), 0, options, nullptr, nullptr,
                                        Sptr(replacement), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
        if (rc >= 0) {
            out.resize(len);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) {
            throw RegexError("Erro ao substituir com a expressão regular \"" + pattern_ + "\": " + ErrorText(rc));
        }
        out.assign(len, '\0');  // len now holds the size needed
    }
    throw RegexError("Erro ao substituir com a expressão regular \"" + pattern_ + "\"");
}

bool Regex::IsMatch(std::string_view subject, std::string_view pattern, bool ignoreCase) {
    return Regex(pattern, ignoreCase).IsMatch(subject);
}

std::string Regex::Replace(std::string_view subject, std::string_view pattern, std::string_view replacement,
                           bool ignoreCase) {
    return Regex(pattern, ignoreCase).Replace(subject, replacement);
}

}  // namespace talvane
