// The engine's JSON values over nlohmann-json: parse, typed member readers, building, serialising.
//
// A JsonValue owns its tree; copies are deep, and a member or item read from a value is a copy of
// that part. Objects keep their members in the order written or added. Member names are matched
// exactly (GetIgnoreCase for the lenient lookup). Reading never fails on a missing member or a
// value of another kind: it gives the documented empty result (null value, "", 0, 0.0). Only
// malformed JSON and malformed date texts raise.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/datetime.h"

namespace talvane {

namespace json_detail {
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedOrderedMap;
}  // namespace json_detail
// Members in the order written, found through a hash index (platform/json_object_map.h).
using JsonTree = nlohmann::basic_json<json_detail::IndexedOrderedMap>;

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonValue {
public:
    JsonValue();  // null
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // Text that is not valid UTF-8 is read as CP1252 first; a leading BOM is ignored. Malformed
    // JSON, trailing garbage and nesting deeper than 512 levels raise JsonError.
    static JsonValue Parse(std::string_view text);
    static JsonValue NewObject();
    static JsonValue NewArray();
    static JsonValue String(std::string_view text);

    bool IsNull() const;
    bool IsObject() const;
    bool IsArray() const;
    bool IsString() const;
    bool IsNumber() const;
    bool IsBool() const;

    // ---- objects: members by exact name ----
    bool Has(std::string_view name) const;
    // The member; a null value when absent or when this is no object.
    JsonValue Get(std::string_view name) const;
    // The first member whose name equals `name` with letter case ignored.
    JsonValue GetIgnoreCase(std::string_view name) const;
    std::vector<std::string> Names() const;
    std::vector<std::pair<std::string, JsonValue>> Pairs() const;

    // Member readers (see the value readers below); an absent member reads as null.
    std::string Text(std::string_view name) const;
    std::int64_t Integer(std::string_view name, std::int64_t def = 0) const;
    double Amount(std::string_view name) const;
    TDateTime DateTimeIso(std::string_view name) const;
    TDateTime DateIso(std::string_view name) const;
    TDateTime DateTimeDayFirst(std::string_view name) const;

    // ---- arrays (and objects: their members in order) ----
    std::size_t Count() const;  // 0 for a value that is neither array nor object
    JsonValue Item(std::size_t index) const;  // null beyond the end
    std::vector<JsonValue> Items() const;

    // ---- the value itself ----
    // Text: a string as it is; a number as its shortest text ("12", "0.1", "-3.5"); true / false;
    // null as ""; an object or array as its compact JSON.
    std::string AsText() const;
    // A number (its integer part when fractional, `def` when out of range) or a string holding a
    // decimal integer; `def` otherwise.
    std::int64_t AsInteger(std::int64_t def = 0) const;
    // A number, or a string holding a decimal number with "." or "," as the mark, rounded to four
    // decimals with ties to even; 0 otherwise.
    double AsAmount() const;
    // Empty text (or null) gives 0. A text in another form raises EConvertError.
    TDateTime AsDateTimeIso() const;     // ISO 8601, as local time
    TDateTime AsDateIso() const;         // "yyyy-MM-dd" (a time after "T" or a blank is ignored)
    TDateTime AsDateTimeDayFirst() const;  // "dd/MM/yyyy hh:nn:ss" or "dd-MM-yyyy..."

    // ---- building ----
    // Adding to a null value first turns it into an object (or an array for Append). A name already
    // present has its value replaced in place. Texts are stored as given, empty ones included;
    // bytes that are not valid UTF-8 are read as CP1252.
    JsonValue& AddPair(std::string_view name, std::string_view value);
    JsonValue& AddPair(std::string_view name, const char* value);
    JsonValue& AddPair(std::string_view name, const JsonValue& value);
    JsonValue& AddInteger(std::string_view name, std::int64_t value);
    JsonValue& AddNumber(std::string_view name, double value);  // not finite: null
    JsonValue& AddBool(std::string_view name, bool value);
    JsonValue& AddNull(std::string_view name);
    bool Remove(std::string_view name);
    JsonValue& Append(const JsonValue& value);
    JsonValue& AppendText(std::string_view value);

    // Compact (no blank, no line break) unless an indent is given.
    std::string ToJson() const;
    std::string ToJson(int indent) const;

private:
    explicit JsonValue(JsonTree&& value);
    JsonTree& Node();
    const JsonTree& Ref() const;
    std::unique_ptr<JsonTree> value_;
};

}  // namespace talvane
