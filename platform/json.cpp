/*
 * Parses, reads, builds and serialises JSON trees behind a value class that holds its tree by
 * pointer. Readers go through Ref(), which stands in a shared null for a missing tree, and then
 * through converters (TextOf, IntegerOf, AmountOf, the date readers) that named members and whole
 * values have in common. The Add and Append methods go through Node(), which creates a missing
 * tree, and then AsObject or AsArray, which turn null into the wanted container or throw. Text is
 * brought to UTF-8 on its way in, both when parsing and when building.
 */
#include "platform/json.h"

#include <nlohmann/json.hpp>

#include "platform/json_object_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

using Json = JsonTree;

namespace {

// Deeper trees are refused: copying, comparing and dumping them recurse.
constexpr int kMaxDepth = 512;

const Json& NullJson() {
    static const Json null;
    return null;
}

// The choice is made for the whole text: one invalid sequence sends every byte through CP1252, so
// a valid two-byte "é" beside it comes out as two characters.
std::string ValidText(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

// Without a format or precision, to_chars writes the shortest text that reads back as the same
// double, whatever the locale: 12.0 gives "12". Such a text has at most 24 characters, so the
// buffer cannot run out.
std::string NumberText(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Dump(const Json& j, int indent) {
    // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler
    // would throw.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
    text = TrimView(text);
    // from_chars accepts a leading minus but no plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check refuses partly numeric text: "12.0" or "12abc" stops before the end and is no
    // integer.
    return ec == std::errc() && p == text.data() + text.size();
}

std::string TextOf(const Json& j) {
    switch (j.type()) {
        case Json::value_t::string: return j.get<std::string>();
        case Json::value_t::number_integer: return std::to_string(j.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(j.get<std::uint64_t>());
        case Json::value_t::number_float: return NumberText(j.get<double>());
        case Json::value_t::boolean: return j.get<bool>() ? "true" : "false";
        case Json::value_t::object:
        case Json::value_t::array: return Dump(j, -1);
        // Null lands here; its empty text is what the date readers turn into 0.
        default: return {};
    }
}

std::int64_t IntegerOf(const Json& j, std::int64_t def) {
    switch (j.type()) {
        case Json::value_t::number_integer: return j.get<std::int64_t>();
        // The parser stores integers without a minus sign as unsigned, so a plain 12 comes this
        // way. 9223372036854775808 gives def instead of wrapping to a negative number.
        case Json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? def
                                                                                           : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12. The range must be
            // checked before the cast, which is undefined for a double that does not fit; NaN
            // passes both comparisons, so isfinite has to catch it.
            const double d = std::trunc(j.get<double>());
            // 2^63 is exact as a double; anything at or beyond it does not fit.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return def;
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::string: {
            std::int64_t v = 0;
            return ParseInt64(j.get_ref<const std::string&>(), v) ? v : def;
        }
        default: return def;
    }
}

double AmountOf(const Json& j) {
    double v = 0;
    if (j.is_number()) {
        v = j.get<double>();
    } else if (j.is_string()) {
        std::string t(TrimView(j.get_ref<const std::string&>()));
        // A comma counts as the decimal mark only when there is no point: "12,5" becomes "12.5",
        // and "1,234" is read as 1.234, not as a thousand. A text with both marks goes on
        // unchanged.
        if (t.find('.') == std::string::npos) {
            const auto comma = t.find(',');
            if (comma != std::string::npos) t[comma] = '.';
        }
        const auto parsed = TryStrToFloatInvariant(t);
        if (!parsed) return 0.0;
        v = *parsed;
    } else {
        return 0.0;
    }
    if (!std::isfinite(v)) return 0.0;
    // Ties go to the even digit: 0.03125 gives 0.0312.
    return RoundHalfEven(v, 4);
}

// Date readers over a member's text: empty is the empty date, anything else must be well formed.
TDateTime ReadIsoDateTime(std::string_view text) {
    text = TrimView(text);
    return text.empty() ? 0.0 : Iso8601ToLocal(text);
}

TDateTime ReadIsoDate(std::string_view text) {
    text = TrimView(text);
    if (text.empty()) return 0.0;
    // Only a "T" or a blank right after the ten date characters starts a time to cut. Other longer
    // texts reach the date reader whole, so that it judges the extra characters too.
    if (text.size() > 10 && (text[10] == 'T' || text[10] == ' ')) text = text.substr(0, 10);
    return IsoDateToDate(text);
}

TDateTime ReadDayFirst(std::string_view text) {
    text = TrimView(text);
    return text.empty() ? 0.0 : DayFirstToDateTime(text);
}

// The deepest nesting of arrays and objects, brackets inside strings not counted. Malformed text
// is left to the parser.
int MaxNesting(std::string_view text) {
    // Counts in one pass without recursion, so the depth of the text cannot exhaust the stack
    // here. For [{"a":[1]}] the depth goes 1, 2, 3 and the result is 3.
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

JsonValue::JsonValue() : value_(std::make_unique<Json>()) {}
JsonValue::JsonValue(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(std::make_unique<Json>(other.value_ ? *other.value_ : NullJson())) {}
// The source is left without a tree. Ref() reads that state as null and Node() gives it a new tree
// on the next write, so every access has to go through one of the two.
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
    // The copy is complete before the old tree is released, so a failed allocation leaves this
    // value as it was.
    if (this != &other) value_ = std::make_unique<Json>(other.value_ ? *other.value_ : NullJson());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
// Defined here because the header only declares the tree type, and unique_ptr needs the complete
// type to delete it.
JsonValue::~JsonValue() = default;

Json& JsonValue::Node() {
    if (!value_) value_ = std::make_unique<Json>();
    return *value_;
}

const Json& JsonValue::Ref() const { return value_ ? *value_ : NullJson(); }

JsonValue JsonValue::Parse(std::string_view text) {
    // Conversion comes before the depth scan: in UTF-8 no byte of a multi-byte character can be
    // mistaken for a quote, a backslash or a bracket.
    const std::string utf8 = EnsureUtf8(text);
    // The depth is bounded by a scan of its own: a parser callback would put the parser on its
    // callback road, which walks each object's parent again after every member (quadratic).
    if (MaxNesting(utf8) > kMaxDepth)
        throw JsonError("JSON inválido: mais de " + std::to_string(kMaxDepth) + " níveis");
    try {
        return JsonValue(Json::parse(utf8.begin(), utf8.end()));
    } catch (const Json::exception& e) {
        // Library exceptions are turned into JsonError, so a caller handles one type for bad
        // syntax and for excessive depth.
        throw JsonError(std::string("JSON inválido: ") + e.what());
    }
}

JsonValue JsonValue::NewObject() { return JsonValue(Json::object()); }
JsonValue JsonValue::NewArray() { return JsonValue(Json::array()); }
JsonValue JsonValue::String(std::string_view text) { return JsonValue(Json(ValidText(text))); }

bool JsonValue::IsNull() const { return Ref().is_null(); }
bool JsonValue::IsObject() const { return Ref().is_object(); }
bool JsonValue::IsArray() const { return Ref().is_array(); }
bool JsonValue::IsString() const { return Ref().is_string(); }
bool JsonValue::IsNumber() const { return Ref().is_number(); }
bool JsonValue::IsBool() const { return Ref().is_boolean(); }

namespace {

// The pointer leads into the tree itself and holds only until the tree changes; the public readers
// copy or convert before returning.
const Json* FindMember(const Json& j, std::string_view name) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

// Tells a member that holds null (true) from an absent one (false); Get gives null for both.
bool JsonValue::Has(std::string_view name) const { return FindMember(Ref(), name) != nullptr; }

JsonValue JsonValue::Get(std::string_view name) const {
    const Json* m = FindMember(Ref(), name);
    // The parentheses in Json(*m) matter: with braces, nlohmann can take the value as a
    // one-element list and build an array around it.
    return m ? JsonValue(Json(*m)) : JsonValue();
}

JsonValue JsonValue::GetIgnoreCase(std::string_view name) const {
    const Json& j = Ref();
    if (!j.is_object()) return {};
    // The hash index knows exact names only, so this walks the members in order and costs time in
    // proportion to their number.
    for (const auto& [key, value] : j.items()) {
        if (SameText(key, name)) return JsonValue(Json(value));
    }
    return {};
}

std::vector<std::string> JsonValue::Names() const {
    std::vector<std::string> out;
    const Json& j = Ref();
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) out.push_back(key);
    }
    return out;
}

std::vector<std::pair<std::string, JsonValue>> JsonValue::Pairs() const {
    std::vector<std::pair<std::string, JsonValue>> out;
    const Json& j = Ref();
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) out.emplace_back(key, JsonValue(Json(value)));
    }
    return out;
}

std::string JsonValue::Text(std::string_view name) const {
    const Json* m = FindMember(Ref(), name);
    if (!m) return {};
    return TextOf(*m);
}

std::int64_t JsonValue::Integer(std::string_view name, std::int64_t def) const {
    const Json* m = FindMember(Ref(), name);
    return m ? IntegerOf(*m, def) : def;
}

double JsonValue::Amount(std::string_view name) const {
    const Json* m = FindMember(Ref(), name);
    return m ? AmountOf(*m) : 0.0;
}

// The temporary string from Text lives until the end of the full expression, so the view passed to
// the reader stays valid throughout the call.
TDateTime JsonValue::DateTimeIso(std::string_view name) const { return ReadIsoDateTime(Text(name)); }
TDateTime JsonValue::DateIso(std::string_view name) const { return ReadIsoDate(Text(name)); }
TDateTime JsonValue::DateTimeDayFirst(std::string_view name) const { return ReadDayFirst(Text(name)); }

std::size_t JsonValue::Count() const {
    const Json& j = Ref();
    // The kind is tested because nlohmann gives size 1 for a string, number or boolean.
    return j.is_array() || j.is_object() ? j.size() : 0;
}

JsonValue JsonValue::Item(std::size_t index) const {
    const Json& j = Ref();
    if (j.is_array()) return index < j.size() ? JsonValue(Json(j[index])) : JsonValue();
    // Object iterators of nlohmann take no offset, so std::next steps member by member. Walking a
    // large object by index is therefore quadratic; Items() or Pairs() does it in one pass.
    if (j.is_object() && index < j.size()) return JsonValue(Json(std::next(j.begin(), static_cast<std::ptrdiff_t>(index)).value()));
    return {};
}

std::vector<JsonValue> JsonValue::Items() const {
    std::vector<JsonValue> out;
    const Json& j = Ref();
    if (j.is_array() || j.is_object()) {
        out.reserve(j.size());
        for (const auto& v : j) out.push_back(JsonValue(Json(v)));
    }
    return out;
}

std::string JsonValue::AsText() const { return TextOf(Ref()); }
std::int64_t JsonValue::AsInteger(std::int64_t def) const { return IntegerOf(Ref(), def); }
double JsonValue::AsAmount() const { return AmountOf(Ref()); }
TDateTime JsonValue::AsDateTimeIso() const { return ReadIsoDateTime(AsText()); }
TDateTime JsonValue::AsDateIso() const { return ReadIsoDate(AsText()); }
TDateTime JsonValue::AsDateTimeDayFirst() const { return ReadDayFirst(AsText()); }

namespace {

Json& AsObject(Json& j) {
    // Only null is converted. A string, number or array is left untouched and the call throws, so
    // building never discards a value silently.
    if (j.is_null()) j = Json::object();
    if (!j.is_object()) throw JsonError("Valor JSON não é um objeto");
    return j;
}

Json& AsArray(Json& j) {
    if (j.is_null()) j = Json::array();
    if (!j.is_array()) throw JsonError("Valor JSON não é uma lista");
    return j;
}

}  // namespace

JsonValue& JsonValue::AddPair(std::string_view name, std::string_view value) {
    AsObject(Node())[ValidText(name)] = ValidText(value);
    return *this;
}

JsonValue& JsonValue::AddPair(std::string_view name, const char* value) {
    // A null pointer is stored as empty text; making a string_view from it would be undefined.
    return AddPair(name, std::string_view(value ? value : ""));
}

JsonValue& JsonValue::AddPair(std::string_view name, const JsonValue& value) {
    // Copied before AsObject touches this tree, because value may be this very object. A null v
    // after v.AddPair("x", v) is {"x":null}; a later copy would already see the new empty object.
    Json copy = value.value_ ? *value.value_ : NullJson();
    AsObject(Node())[ValidText(name)] = std::move(copy);
    return *this;
}

JsonValue& JsonValue::AddInteger(std::string_view name, std::int64_t value) {
    AsObject(Node())[ValidText(name)] = value;
    return *this;
}

JsonValue& JsonValue::AddNumber(std::string_view name, double value) {
    Json& o = AsObject(Node());
    // JSON has no form for NaN or infinity. Storing null at once makes the tree agree with what
    // its serialised text reads back as.
    if (std::isfinite(value)) {
        o[ValidText(name)] = value;
    } else {
        o[ValidText(name)] = nullptr;
    }
    return *this;
}

JsonValue& JsonValue::AddBool(std::string_view name, bool value) {
    AsObject(Node())[ValidText(name)] = value;
    return *this;
}

JsonValue& JsonValue::AddNull(std::string_view name) {
    AsObject(Node())[ValidText(name)] = nullptr;
    return *this;
}

bool JsonValue::Remove(std::string_view name) {
    Json& j = Node();
    // The kind is tested first because nlohmann's erase by name throws on anything but an object.
    // Unlike the Add methods, this leaves a null value null.
    return j.is_object() && j.erase(std::string(name)) > 0;
}

JsonValue& JsonValue::Append(const JsonValue& value) {
    // Copied first for the same reason as in AddPair: [1] appended to itself gives [1,[1]].
    Json copy = value.value_ ? *value.value_ : NullJson();
    AsArray(Node()).push_back(std::move(copy));
    return *this;
}

JsonValue& JsonValue::AppendText(std::string_view value) {
    AsArray(Node()).push_back(ValidText(value));
    return *this;
}

std::string JsonValue::ToJson() const { return Dump(Ref(), -1); }
// Every negative indent means compact, while 0 still breaks lines but adds no leading blanks.
std::string JsonValue::ToJson(int indent) const { return Dump(Ref(), indent < 0 ? -1 : indent); }

}  // namespace talvane
