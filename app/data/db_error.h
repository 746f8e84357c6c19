#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvane {

// A failure reported by Firebird (or by the access layer around it). what() is Firebird's own
// formatted status text, so that the user sees the database's message unchanged; the error codes
// (isc_* / gds numbers) let callers tell, say, a unique-key violation from a lost connection.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const std::string& message, std::vector<std::intptr_t> codes = {})
        : std::runtime_error(message), codes_(std::move(codes)) {}

    const std::vector<std::intptr_t>& Codes() const { return codes_; }
    bool HasCode(std::intptr_t code) const {
        for (auto c : codes_)
            if (c == code) return true;
        return false;
    }

private:
    std::vector<std::intptr_t> codes_;
};

}  // namespace talvane
