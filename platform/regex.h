// Regular expressions over PCRE2 (8-bit, UTF mode). Patterns and subjects are UTF-8; a subject
// that is not valid UTF-8 is still searched, its invalid bytes matching nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// A pattern that does not compile, a replacement text that is not valid, or a search that PCRE2
// abandons (match limit) raises RegexError with the pattern and PCRE2's reason.
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexMatch {
    bool success = false;
    std::size_t position = 0;  // byte offset of the whole match
    std::size_t length = 0;    // bytes
    // groups[0] is the whole match, then the numbered groups; a group that took no part is empty.
    std::vector<std::string> groups;

    const std::string& Value() const { return Group(0); }
    // An index beyond the pattern's groups gives an empty text.
    const std::string& Group(std::size_t index) const;
};

class Regex {
public:
    explicit Regex(std::string_view pattern, bool ignoreCase = false);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    const std::string& Pattern() const { return pattern_; }
    std::size_t GroupCount() const;

    bool IsMatch(std::string_view subject) const;
    // First match at or after byte `start`; `success` false when none.
    RegexMatch Match(std::string_view subject, std::size_t start = 0) const;
    // Every match, left to right, not overlapping; an empty match advances by one character.
    std::vector<RegexMatch> Matches(std::string_view subject) const;
    // Replaces every match. In the replacement "$1" or "${1}" inserts a group, "$0" the whole match,
    // "$$" a "$"; groups that took no part insert nothing.
    std::string Replace(std::string_view subject, std::string_view replacement) const;

    static bool IsMatch(std::string_view subject, std::string_view pattern, bool ignoreCase = false);
    static std::string Replace(std::string_view subject, std::string_view pattern, std::string_view replacement,
                               bool ignoreCase = false);

private:
    struct Code;
    std::unique_ptr<Code> code_;
    std::string pattern_;
};

}  // namespace talvane
