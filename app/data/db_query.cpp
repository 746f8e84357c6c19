/*
 * Runs SQL on Firebird and converts values between its raw message buffers and C++ types. SetSQL
 * turns named parameters into slots, Execute prepares the statement if needed, BuildInput writes
 * the parameter values into inBuffer_, and a fetch fills outBuffer_, from which a DbField decodes
 * its column on demand. A field therefore shows the current row only, and the next fetch
 * overwrites it. When the given transaction is not active, the query starts one of its own and
 * ends it once the rows are exhausted or the query is closed. SetSQL has to come before Param, and
 * fields exist only after a prepare.
 */
#include "app/data/db_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>

#include "app/data/fb_api.h"

namespace talvane {

using fbapi::Call;
using fbapi::Status;

namespace {

constexpr unsigned kCharsetNone = 0;
// Character set ids as Firebird numbers them. Octets marks raw bytes, whose trailing spaces Text()
// must keep.
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetUtf8 = 4;
// Together with its two-byte length prefix such a value takes 32767 bytes.
constexpr unsigned kMaxVarying = 32765;
// Firebird counts dates from 1858-11-17, TDateTime from 1899-12-30.
constexpr int kDateOffset = 15018;
constexpr std::int64_t kMsPerDay = 86400000;

// The value types of the platform, seen as plain numbers.
std::int64_t RawOf(Currency c) { return c.Raw(); }
Currency CurrencyOf(std::int64_t raw) { return Currency::FromRaw(raw); }
double DaysOf(TDateTime t) { return t; }
TDateTime DateTimeOf(double days) { return days; }

// Splits a TDateTime into its day number and milliseconds of the day.
void SplitDays(double v, std::int64_t& day, std::int64_t& ms) {
    // The fraction of a TDateTime is a time of day even below zero, so the sign belongs to the day
    // alone: -1.25 is day -1 at 06:00, giving 21600000 ms.
    double whole = std::trunc(v);
    day = static_cast<std::int64_t>(whole);
    ms = std::llround(std::fabs(v - whole) * kMsPerDay);
    // Rounding can reach a full day: 0.9999999999 gives 86400000 ms, which becomes midnight of the
    // next day instead of an invalid time.
    if (ms >= kMsPerDay) {
        ++day;
        ms = 0;
    }
}

// The inverse of SplitDays. Below zero the time is subtracted, so day -1 with 21600000 ms gives
// -1.25 and not -0.75.
double JoinDays(std::int64_t day, std::int64_t ms) {
    double t = static_cast<double>(ms) / kMsPerDay;
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

// Day 0 becomes 15018. The date and the time of a stamp are taken by separate calls, but both go
// through SplitDays, so a carry at midnight shows in both.
ISC_DATE ToIscDate(double v) {
    std::int64_t day, ms;
    SplitDays(v, day, ms);
    return static_cast<ISC_DATE>(day + kDateOffset);
}

ISC_TIME ToIscTime(double v) {
    std::int64_t day, ms;
    SplitDays(v, day, ms);
    // Firebird counts time in tenths of a millisecond: 06:00 is 216000000.
    return static_cast<ISC_TIME>(ms * 10);
}

// Gives 1 for zero or a negative n. The largest power that fits 64 bits is 10^18.
std::int64_t Pow10(int n) {
    std::int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Divides rounding half away from zero, as Firebird does when it reduces a scale.
std::int64_t DivRound(std::int64_t v, std::int64_t d) {
    std::int64_t q = v / d, r = v % d;
    // The remainder has the sign of v, hence the absolute value; d must be positive. For -25 / 10,
    // q is -2 and r is -5, and 10 >= 10 moves q to -3; for 24 / 10, 8 < 10 leaves 2.
    if (2 * (r < 0 ? -r : r) >= d) q += v < 0 ? -1 : 1;
    return q;
}

// Fixed-width decimal digits into a buffer (texts built by hand: GCC 12 warns falsely about
// concatenations of short strings at -O2).
char* PutDigits(char* p, unsigned long long v, int width) {
    char tmp[24];
    auto [e, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    // The width is a minimum: 7 in width 2 gives "07", while a longer number is written whole. No
    // terminator is added; callers use the returned end pointer.
    for (int pad = width - static_cast<int>(e - tmp); pad > 0; --pad) *p++ = '0';
    for (char* q = tmp; q < e; ++q) *p++ = *q;
    return p;
}

// Works on integers throughout, so no decimal is lost. With v = -5 and scale -2, mag is 5 and div
// 100, which gives "-", "0", "." and "05", that is "-0.05".
std::string ScaledToText(std::int64_t v, int scale) {
    if (scale >= 0) return std::to_string(v * Pow10(scale));
    // Negating as unsigned also covers the smallest 64-bit value, whose magnitude has no signed
    // counterpart.
    unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    unsigned long long div = static_cast<unsigned long long>(Pow10(-scale));
    char buf[48];
    char* p = buf;
    if (v < 0) *p++ = '-';
    p = PutDigits(p, mag / div, 1);
    *p++ = '.';
    p = PutDigits(p, mag % div, -scale);
    return std::string(buf, p);
}

std::string TrimmedCopy(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

char* PutDate(char* p, ISC_DATE d) {
    unsigned y, m, day;
    fbapi::Util()->decodeDate(d, &y, &m, &day);
    p = PutDigits(p, y, 4);
    *p++ = '-';
    p = PutDigits(p, m, 2);
    *p++ = '-';
    return PutDigits(p, day, 2);
}

char* PutTime(char* p, ISC_TIME t) {
    unsigned h, mi, s, frac;
    fbapi::Util()->decodeTime(t, &h, &mi, &s, &frac);
    p = PutDigits(p, h, 2);
    *p++ = ':';
    p = PutDigits(p, mi, 2);
    *p++ = ':';
    p = PutDigits(p, s, 2);
    // The fraction comes in ten-thousandths of a second and is shown as milliseconds, so 1230
    // gives ".123". It is left out when it holds no whole millisecond.
    if (frac / 10) {
        *p++ = '.';
        p = PutDigits(p, frac / 10, 3);
    }
    return p;
}

std::string DateText(ISC_DATE d) {
    char buf[32];
    return std::string(buf, PutDate(buf, d));
}

std::string TimeText(ISC_TIME t) {
    char buf[32];
    return std::string(buf, PutTime(buf, t));
}

std::string StampText(ISC_TIMESTAMP ts) {
    char buf[64];
    char* p = PutDate(buf, ts.timestamp_date);
    *p++ = ' ';
    return std::string(buf, PutTime(p, ts.timestamp_time));
}

// Copies the bytes because the message is a plain byte buffer: reading it through a cast pointer
// would break the aliasing rules and could be misaligned.
template <typename T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes exactly sizeof(T) bytes, so T must match the type and length that the message declares at
// that place.
template <typename T>
void Store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

int AsIntChecked(std::int64_t v, const std::string& name) {
    if (v < INT32_MIN || v > INT32_MAX) throw EDatabaseError("Valor fora da faixa no campo " + name);
    return static_cast<int>(v);
}

}  // namespace

// ---- parameters ----

void DbParam::LoadFromStream(std::istream& in) {
    // Takes everything from the stream's current position to its end. An empty stream gives an
    // empty value, not a null one.
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    value_ = Bytes{std::move(bytes)};
}

// ---- fields ----

const unsigned char* DbField::Data() const {
    // Points into outBuffer_, so what it refers to changes with the next fetch.
    return query_->outBuffer_.data() + query_->columns_[index_].offset;
}

bool DbField::IsNull() const {
    if (query_->eof_) return true;  // no current row
    const auto& c = query_->columns_[index_];
    // The null flag is a short stored apart from the value; 0 means that a value is present.
    return Load<short>(query_->outBuffer_.data() + c.nullOffset) != 0;
}

// Returns the stored integer and its decimal scale separately: 12.34 in a NUMERIC column comes
// back as 1234 with scale -2. Nulls are not checked here, so callers test IsNull() first.
std::int64_t DbField::ScaledValue(int& scale) const {
    const auto& c = query_->columns_[index_];
    scale = c.scale;
    switch (c.type) {
        case SQL_SHORT: return Load<std::int16_t>(Data());
        case SQL_LONG: return Load<std::int32_t>(Data());
        case SQL_INT64: return Load<std::int64_t>(Data());
        case SQL_BOOLEAN: scale = 0; return *Data() ? 1 : 0;
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e numerico.");
}

std::string DbField::Text() const {
    const auto& c = query_->columns_[index_];
    const auto* d = Data();
    switch (c.type) {
        case SQL_VARYING: {
            // A VARCHAR starts with a two-byte length and the characters follow it.
            auto len = Load<std::uint16_t>(d);
            return std::string(reinterpret_cast<const char*>(d + 2), len);
        }
        case SQL_TEXT: {
            std::string s(reinterpret_cast<const char*>(d), c.length);
            // A CHAR column arrives padded with spaces to its full length. They are removed,
            // except for octets, where a space is a byte of data.
            if (c.charSet != kCharsetOctets)
                while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        }
        // The row holds only the blob's id; the content is read from the server now, which needs
        // an active transaction.
        case SQL_BLOB: return query_->ReadBlob(d);
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e texto.");
}

std::string DbField::AsString() const {
    if (IsNull()) return {};
    const auto& c = query_->columns_[index_];
    const auto* d = Data();
    switch (c.type) {
        case SQL_VARYING:
        case SQL_TEXT:
        case SQL_BLOB: return Text();
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            int scale;
            auto v = ScaledValue(scale);
            return ScaledToText(v, scale);
        }
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double v = c.type == SQL_FLOAT ? Load<float>(d) : Load<double>(d);
            char buf[64];
            // Writes the shortest text that reads back as the same double, with a point as the
            // decimal separator whatever the locale.
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
            return std::string(buf, p);
        }
        case SQL_BOOLEAN: return *d ? "True" : "False";
        case SQL_TYPE_DATE: return DateText(Load<ISC_DATE>(d));
        case SQL_TYPE_TIME: return TimeText(Load<ISC_TIME>(d));
        case SQL_TIMESTAMP: {
            return StampText(Load<ISC_TIMESTAMP>(d));
        }
        default: break;
    }
    throw EDatabaseError("Tipo de campo nao suportado: " + name_);
}

std::int64_t DbField::AsInt64() const {
    if (IsNull()) return 0;
    const auto& c = query_->columns_[index_];
    switch (c.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_BOOLEAN: {
            int scale;
            auto v = ScaledValue(scale);
            // Decimals are rounded, not cut: 12.50 is stored as 1250 with scale -2, and
            // DivRound(1250, 100) gives 13.
            return scale >= 0 ? v * Pow10(scale) : DivRound(v, Pow10(-scale));
        }
        case SQL_FLOAT:
        // llround also rounds halves away from zero, so floating-point columns follow the same
        // rule as scaled integers.
        case SQL_DOUBLE: return std::llround(AsDouble());
        case SQL_VARYING:
        case SQL_TEXT: {
            auto s = TrimmedCopy(Text());
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // The whole trimmed text must be a number within range: "12a", "12.5" and an empty
            // text all raise the error, while a null field has already returned 0.
            if (ec != std::errc() || p != s.data() + s.size())
                throw EDatabaseError("Valor nao numerico no campo " + name_ + ": " + s);
            return v;
        }
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e numerico.");
}

int DbField::AsInteger() const { return AsIntChecked(AsInt64(), name_); }

double DbField::AsDouble() const {
    if (IsNull()) return 0;
    const auto& c = query_->columns_[index_];
    switch (c.type) {
        case SQL_FLOAT: return Load<float>(Data());
        case SQL_DOUBLE: return Load<double>(Data());
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_BOOLEAN: {
            int scale;
            auto v = static_cast<double>(ScaledValue(scale));
            // Divides by a power of ten instead of multiplying by a fraction, because 100 is exact
            // in a double and 0.01 is not.
            return scale >= 0 ? v * static_cast<double>(Pow10(scale))
                              : v / static_cast<double>(Pow10(-scale));
        }
        case SQL_VARYING:
        case SQL_TEXT: {
            auto s = TrimmedCopy(Text());
            double v = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (ec != std::errc() || p != s.data() + s.size())
                throw EDatabaseError("Valor nao numerico no campo " + name_ + ": " + s);
            return v;
        }
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e numerico.");
}

Currency DbField::AsCurrency() const {
    if (IsNull()) return CurrencyOf(0);
    const auto& c = query_->columns_[index_];
    switch (c.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            int scale;
            auto v = ScaledValue(scale);
            // Currency keeps four decimals. A scale of -2 gives shift 2, so 1234 becomes 123400
            // (12.3400); a scale of -6 gives shift -2, so 1234567 is rounded to 12346 (1.2346).
            // Neither case passes through floating point.
            int shift = scale + 4;  // to four decimals
            return CurrencyOf(shift >= 0 ? v * Pow10(shift) : DivRound(v, Pow10(-shift)));
        }
        case SQL_FLOAT:
        case SQL_DOUBLE: return Currency::FromDouble(AsDouble());
        case SQL_VARYING:
        case SQL_TEXT: return StrToCurrInvariant(Text());
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e numerico.");
}

bool DbField::AsBoolean() const {
    if (IsNull()) return false;
    const auto& c = query_->columns_[index_];
    if (c.type == SQL_VARYING || c.type == SQL_TEXT) {
        auto s = TrimmedCopy(Text());
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Any other text, an empty one included, reads as false and raises no error.
        return s == "S" || s == "1" || s == "T" || s == "TRUE" || s == "Y";
    }
    // Numbers are rounded first, so 0.4 reads as false and 0.5 as true.
    return AsInt64() != 0;
}

TDateTime DbField::AsDateTime() const {
    if (IsNull()) return DateTimeOf(0);
    const auto& c = query_->columns_[index_];
    const auto* d = Data();
    switch (c.type) {
        case SQL_TYPE_DATE: return DateTimeOf(static_cast<double>(Load<ISC_DATE>(d) - kDateOffset));
        // A time without a date lies on day 0, so 06:00 gives 0.25.
        case SQL_TYPE_TIME: return DateTimeOf(JoinDays(0, Load<ISC_TIME>(d) / 10));
        case SQL_TIMESTAMP: {
            auto ts = Load<ISC_TIMESTAMP>(d);
            // JoinDays handles stamps before day 0: Firebird day 15017 at 06:00 becomes -1.25.
            return DateTimeOf(JoinDays(static_cast<std::int64_t>(ts.timestamp_date) - kDateOffset,
                                       ts.timestamp_time / 10));
        }
        default: break;
    }
    throw EDatabaseError("Campo " + name_ + " nao e data.");
}

std::string DbField::AsBytes() const {
    if (IsNull()) return {};
    // Works for text and blob columns only; the others raise the error of Text(). Null and empty
    // both come back empty, so IsNull() is needed to tell them apart.
    return Text();
}

// ---- query ----

DbQuery::DbQuery(DbConnection& connection) : DbQuery(connection, connection.Transaction()) {}

DbQuery::DbQuery(DbConnection& connection, DbTransaction& transaction)
    : connection_(&connection), transaction_(&transaction) {
    connection_->Register(this);
}

DbQuery::~DbQuery() {
    // Must run while the query is still registered: it may hand the statement back to the
    // connection and roll back an open transaction.
    Unprepare();
    if (connection_) connection_->Unregister(this);
}

void DbQuery::SetSQL(std::string_view sql, bool namedParams) {
    // Comes before parsed_ is replaced, because ReleaseStatement files a kept statement under
    // parsed_.Text; the other order would store it under the new SQL.
    Unprepare();
    sql_ = std::string(sql);
    if (namedParams) {
        parsed_ = ParseNamedParams(sql);
    } else {
        // The text goes to Firebird as it is and no parameters exist, so preparing a statement
        // that contains markers fails on the parameter count.
        parsed_ = ParsedSql{sql_, {}};
    }
    params_.clear();
    paramSlots_.clear();
    for (const auto& name : parsed_.Names) {
        // A name used twice shares one DbParam but takes two slots: A, B, A gives two parameters
        // and the slots 0, 1, 0, so one assignment fills both places.
        size_t idx = 0;
        while (idx < params_.size() && params_[idx]->Name() != name) ++idx;
        if (idx == params_.size()) params_.push_back(std::make_unique<DbParam>(name));
        paramSlots_.push_back(static_cast<unsigned>(idx));
    }
}

DbParam& DbQuery::Param(std::string_view name) {
    std::string upper(name);
    // Only the requested name is raised to upper case; the stored names must already be so to be
    // found.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (auto& p : params_)
        if (p->Name() == upper) return *p;
    throw EDatabaseError("Parametro nao encontrado: " + std::string(name));
}

// Returns the first match when columns share a name, and nullptr before anything is prepared. The
// pointer stops being valid when fields_ is rebuilt or cleared, as by SetSQL.
DbField* DbQuery::FindField(std::string_view name) {
    for (auto& f : fields_)
        if (f.Name().size() == name.size() &&
            std::equal(name.begin(), name.end(), f.Name().begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            }))
            return &f;
    return nullptr;
}

DbField& DbQuery::Field(std::string_view name) {
    if (auto* f = FindField(name)) return *f;
    throw EDatabaseError("Campo nao encontrado: " + std::string(name));
}

DbConnection& DbQuery::Connection() const {
    if (!connection_) throw EDatabaseError("Conexao com o banco de dados nao esta aberta.");
    return *connection_;
}

// Detaches the query from its connection. Unprepare goes first since it still needs connection_;
// afterwards Execute stops at Connection(), before it would reach the null transaction_.
void DbQuery::Orphan() {
    Unprepare();
    connection_ = nullptr;
    transaction_ = nullptr;
}

// The given transaction wins while it is active. Otherwise this is the query's own one, which is
// null when none is open.
Firebird::ITransaction* DbQuery::Transaction() const {
    if (transaction_ && transaction_->Active()) return transaction_->Handle();
    return autoTransaction_;
}

void DbQuery::Prepare(Firebird::ITransaction* tra) {
    auto& connection = Connection();
    auto* att = connection.Attachment();
    struct Undo {  // a statement that failed to prepare must not be reused half-described
        DbQuery* q;
        bool done = false;
        ~Undo() {
            // Passing false frees the statement instead of offering it to the connection for
            // reuse.
            if (!done) q->ReleaseStatement(false);
        }
    } undo{this};
    DbConnection::ComandoGuardado guardado;
    // A kept statement with the same text skips the server's prepare; its handles now belong to
    // this query.
    if (connection.TomarComando(parsed_.Text, guardado)) {
        statement_ = guardado.statement;
        inMeta_ = guardado.inMeta;
        outMeta_ = guardado.outMeta;
        inMsg_ = guardado.inMsg;
        inTypes_ = std::move(guardado.inTypes);
        statementType_ = guardado.type;
        Call([&] {
            if (inMsg_) {
                Status st;
                // Only the layout of the input message is kept, not its buffer, so a zeroed one is
                // made here. inTypes_ came along too, which lets BuildInput reuse the layout when
                // the values have the same shape.
                inBuffer_.assign(inMsg_->getMessageLength(st.get()), 0);
            }
            DescribeOutput();
        });
        undo.done = true;
        return;
    }
    Call([&] {
        Status st;
        // Length 0 tells Firebird that the text ends at its null character, and 3 is the SQL
        // dialect.
        statement_ = att->prepare(st.get(), tra, 0, parsed_.Text.c_str(), 3,
                                  Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        ++connection.preparados_;
        statementType_ = statement_->getType(st.get());
        // Runs only for a fresh prepare: a statement taken from the kept ones has returned above
        // and is not reported again.
        if (const auto& observer = Connection().planObserver_) {
            const char* plan = statement_->getPlan(st.get(), false);
            observer(parsed_.Text, plan ? plan : "");
        }
        inMeta_ = statement_->getInputMetadata(st.get());
        outMeta_ = statement_->getOutputMetadata(st.get());
        DescribeOutput();
        unsigned inCount = inMeta_->getCount(st.get());
        // Firebird counts markers, not names, so the comparison is with the slots: A, B, A must
        // give 3.
        if (inCount != paramSlots_.size())
            throw EDatabaseError("Quantidade de parametros diferente da esperada pelo comando.");
    });
    undo.done = true;
}

void DbQuery::DescribeOutput() {
    Status st;
    unsigned n = outMeta_->getCount(st.get());
    // Sized for one row. Each column's offset and null offset below are positions in this buffer.
    outBuffer_.assign(outMeta_->getMessageLength(st.get()), 0);
    columns_.clear();
    fields_.clear();
    for (unsigned i = 0; i < n; ++i) {
        columns_.push_back(Column{outMeta_->getType(st.get(), i), outMeta_->getLength(st.get(), i),
                                  outMeta_->getCharSet(st.get(), i), outMeta_->getOffset(st.get(), i),
                                  outMeta_->getNullOffset(st.get(), i), outMeta_->getSubType(st.get(), i),
                                  outMeta_->getScale(st.get(), i)});
        // Uses the alias, so a column selected as "X AS Y" is found under Y.
        fields_.push_back(DbField(*this, i, outMeta_->getAlias(st.get(), i)));
    }
}

namespace {
// The statements worth keeping: those that run again with other values. Schema statements are not.
bool Reutilizavel(unsigned type) {
    switch (type) {
        case isc_info_sql_stmt_select:
        case isc_info_sql_stmt_select_for_upd:
        case isc_info_sql_stmt_insert:
        case isc_info_sql_stmt_update:
        case isc_info_sql_stmt_delete:
        case isc_info_sql_stmt_exec_procedure: return true;
        default: return false;
    }
}
}  // namespace

void DbQuery::ReleaseStatement(bool guardar) {
    // Keeping needs a live connection, since the handle belongs to it. Once handed over, the
    // exchanged members are null and the releases below skip them, so each handle has one owner.
    if (statement_ && guardar && connection_ && connection_->Connected() && Reutilizavel(statementType_)) {
        DbConnection::ComandoGuardado c;
        c.sql = parsed_.Text;
        c.statement = std::exchange(statement_, nullptr);
        c.inMeta = std::exchange(inMeta_, nullptr);
        c.outMeta = std::exchange(outMeta_, nullptr);
        c.inMsg = std::exchange(inMsg_, nullptr);
        c.inTypes = std::move(inTypes_);
        c.type = statementType_;
        connection_->GuardarComando(std::move(c));
    }
    if (inMsg_) std::exchange(inMsg_, nullptr)->release();
    if (inMeta_) std::exchange(inMeta_, nullptr)->release();
    if (outMeta_) std::exchange(outMeta_, nullptr)->release();
    if (statement_) {
        try {
            Status st;
            statement_->free(st.get());
        } catch (const Firebird::FbException&) {
            // A successful free already gives up the handle; after a failure it is still held and
            // has to be released.
            statement_->release();
        }
        statement_ = nullptr;
    }
    inTypes_.clear();
    columns_.clear();
    fields_.clear();
}

// Leaves the query as before its first prepare, though with its SQL and parameters intact. The
// cursor goes first because it depends on both the transaction and the statement.
void DbQuery::Unprepare() {
    if (cursor_) {
        cursor_->release();
        cursor_ = nullptr;
    }
    // Rolls back, whereas Close() commits: a caller who wants the work of an open automatic
    // transaction kept must close the query first.
    FinishAutoTransaction(false);
    ReleaseStatement();
    active_ = false;
    eof_ = true;
}

void DbQuery::FinishAutoTransaction(bool commit) {
    if (!autoTransaction_) return;
    // Cleared before anything can fail, so a later call, such as the one in Execute's error path,
    // finds nothing left to end.
    auto* t = std::exchange(autoTransaction_, nullptr);
    try {
        if (commit && connection_) connection_->FalharSeProgramado(TOperacaoBanco::Commit, "COMMIT", false);
        Status st;
        if (commit) t->commit(st.get());
        else t->rollback(st.get());
        t = nullptr;  // released by the commit or the rollback
        if (connection_)
            connection_->FalharSeProgramado(commit ? TOperacaoBanco::Commit : TOperacaoBanco::Rollback,
                                            commit ? "COMMIT" : "ROLLBACK", true);
    } catch (const Firebird::FbException& e) {
        // A transaction still held here was not ended. After a failed commit it is rolled back,
        // and released if that fails too.
        if (t && commit) {
            try {
                Status st2;
                t->rollback(st2.get());
            } catch (const Firebird::FbException&) {
                t->release();
            }
        } else if (t) {
            t->release();
        }
        // Only a failed commit is reported, since it means lost work. A failed rollback stays
        // silent because it happens during cleanup, where it would hide the first error or escape
        // a destructor.
        if (commit) throw fbapi::ToError(e.getStatus());
    }
}

void DbQuery::BuildInput(Firebird::ITransaction* tra) {
    Status st;
    unsigned n = static_cast<unsigned>(paramSlots_.size());
    if (n == 0) return;
    // The message is described anew only when the kinds or sizes of the values change.
    std::string sig;
    std::vector<unsigned> textLen(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        const auto& v = params_[paramSlots_[i]]->value_;
        // One letter for each kind of value, with the buffer size added for texts and bytes. It is
        // compared with inTypes_ to decide whether the current layout still fits.
        sig.push_back(static_cast<char>('a' + v.index()));
        const std::string* s = nullptr;
        if (auto* t = std::get_if<DbParam::Text>(&v)) s = &t->v;
        if (auto* b = std::get_if<DbParam::Bytes>(&v)) s = &b->v;
        if (s) {
            // Sizes double from 32 up to the limit, so texts of similar length share a layout: 100
            // bytes take 128, and so do 70. A value of 40000 bytes is capped at 32765.
            unsigned len = 32;
            while (len < s->size() && len < kMaxVarying) len *= 2;
            textLen[i] = std::min(len, kMaxVarying);
            sig += std::to_string(textLen[i]) + ",";
        }
    }
    if (!inMsg_ || sig != inTypes_) {
        if (inMsg_) std::exchange(inMsg_, nullptr)->release();
        // The builder starts from the types Firebird described. A null parameter matches no branch
        // below and keeps its described type.
        auto* b = inMeta_->getBuilder(st.get());
        struct Guard {
            Firebird::IMetadataBuilder* b;
            ~Guard() { b->release(); }
        } guard{b};
        // Declares the type the program holds rather than the column's, leaving the conversion to
        // Firebird. Currency goes as a 64-bit integer of scale -4: 12.34 is sent as 123400.
        auto retype = [&](unsigned i, unsigned type, unsigned len, int scale) {
            b->setType(st.get(), i, type);
            b->setSubType(st.get(), i, 0);
            b->setLength(st.get(), i, len);
            b->setScale(st.get(), i, scale);
        };
        for (unsigned i = 0; i < n; ++i) {
            const auto& v = params_[paramSlots_[i]]->value_;
            unsigned described = inMeta_->getType(st.get(), i);
            unsigned charset = inMeta_->getCharSet(st.get(), i);
            std::visit(
                [&](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<T, std::int64_t>) retype(i, SQL_INT64, 8, 0);
                    else if constexpr (std::is_same_v<T, Currency>) retype(i, SQL_INT64, 8, -4);
                    else if constexpr (std::is_same_v<T, double>) retype(i, SQL_DOUBLE, 8, 0);
                    else if constexpr (std::is_same_v<T, bool>) retype(i, SQL_BOOLEAN, 1, 0);
                    else if constexpr (std::is_same_v<T, DbParam::Date>) retype(i, SQL_TYPE_DATE, 4, 0);
                    else if constexpr (std::is_same_v<T, DbParam::Time>) retype(i, SQL_TYPE_TIME, 4, 0);
                    else if constexpr (std::is_same_v<T, DbParam::Stamp>) retype(i, SQL_TIMESTAMP, 8, 0);
                    else if constexpr (std::is_same_v<T, DbParam::Text> || std::is_same_v<T, DbParam::Bytes>) {
                        if (described == SQL_BLOB) return;  // sent as a blob created below
                        retype(i, SQL_VARYING, textLen[i], 0);
                        bool binary = std::is_same_v<T, DbParam::Bytes> || charset == kCharsetOctets;
                        b->setCharSet(st.get(), i, binary ? kCharsetOctets : kCharsetUtf8);
                    }
                },
                v);
        }
        inMsg_ = b->getMetadata(st.get());
        inTypes_ = sig;
        // A new layout moves the offsets, so the old buffer cannot be reused.
        inBuffer_.assign(inMsg_->getMessageLength(st.get()), 0);
    }
    auto* att = Connection().Attachment();
    for (unsigned i = 0; i < n; ++i) {
        const auto& v = params_[paramSlots_[i]]->value_;
        // Offsets must come from inMsg_, not inMeta_, because the retyping may have moved them.
        unsigned char* p = inBuffer_.data() + inMsg_->getOffset(st.get(), i);
        // -1 marks a null. The value's bytes may still be those of an earlier run, which Firebird
        // ignores under that flag.
        Store<short>(inBuffer_.data() + inMsg_->getNullOffset(st.get(), i),
                     std::holds_alternative<DbParam::Null>(v) ? -1 : 0);
        unsigned type = inMsg_->getType(st.get(), i);
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::int64_t>) Store(p, x);
                else if constexpr (std::is_same_v<T, Currency>) Store(p, RawOf(x));
                else if constexpr (std::is_same_v<T, double>) Store(p, x);
                else if constexpr (std::is_same_v<T, bool>) *p = x ? 1 : 0;
                else if constexpr (std::is_same_v<T, DbParam::Date>) Store(p, ToIscDate(DaysOf(x.v)));
                else if constexpr (std::is_same_v<T, DbParam::Time>) Store(p, ToIscTime(DaysOf(x.v)));
                else if constexpr (std::is_same_v<T, DbParam::Stamp>) {
                    ISC_TIMESTAMP ts{ToIscDate(DaysOf(x.v)), ToIscTime(DaysOf(x.v))};
                    Store(p, ts);
                } else if constexpr (std::is_same_v<T, DbParam::Text> || std::is_same_v<T, DbParam::Bytes>) {
                    if (type == SQL_BLOB) {
                        // createBlob fills in this id, and only the id travels in the message. The
                        // blob is created in the transaction that runs the statement.
                        ISC_QUAD id{};
                        auto* blob = att->createBlob(st.get(), tra, &id, 0, nullptr);
                        try {
                            for (size_t off = 0; off < x.v.size(); off += 32768) {
                                // 70000 bytes go as segments of 32768, 32768 and 4464. An empty
                                // value writes no segment and gives an empty blob, not a null.
                                auto len = static_cast<unsigned>(std::min<size_t>(32768, x.v.size() - off));
                                blob->putSegment(st.get(), len, x.v.data() + off);
                            }
                            blob->close(st.get());
                        } catch (...) {
                            // A successful close already releases the blob, so this is needed only
                            // when something failed.
                            blob->release();
                            throw;
                        }
                        Store(p, id);
                    } else {
                        // Within the limit textLen is at least the value's size, so the copy fits
                        // its place in the buffer and the size fits the two-byte prefix.
                        if (x.v.size() > kMaxVarying)
                            throw EDatabaseError("Texto longo demais para o parametro " +
                                                 params_[paramSlots_[i]]->Name() + ".");
                        Store(p, static_cast<std::uint16_t>(x.v.size()));
                        std::memcpy(p + 2, x.v.data(), x.v.size());
                    }
                }
            },
            v);
    }
}

void DbQuery::Execute() {
    // Ends the previous run first, committing its automatic transaction if one is still open.
    Close();
    auto& connection = Connection();
    connection.AntesDe(sql_);
    if (!transaction_->Active()) autoTransaction_ = connection.StartRawTransaction();
    auto* tra = Transaction();
    try {
        // Close() leaves the statement prepared, so running it again with other values comes
        // straight here without another prepare.
        if (!statement_) Prepare(tra);
        // A schema statement may change what the kept ones were prepared against, and they would
        // hold the objects it changes.
        if (statementType_ == isc_info_sql_stmt_ddl) connection.LiberarComandosGuardados();
        Call([&] {
            Status st;
            BuildInput(tra);
            // Without parameters BuildInput returns before it creates a message, so none is
            // passed.
            auto* inMsg = paramSlots_.empty() ? nullptr : inMsg_;
            auto* inBuf = paramSlots_.empty() ? nullptr : inBuffer_.data();
            bool select = statementType_ == isc_info_sql_stmt_select ||
                          statementType_ == isc_info_sql_stmt_select_for_upd;
            connection.FalharSeProgramado(TOperacaoBanco::Comando, sql_, false);
            if (select) {
                cursor_ = statement_->openCursor(st.get(), tra, inMsg, inBuf, outMeta_, 0);
                active_ = true;
                // The first row is fetched at once, so an empty result is known right after Open()
                // and the fields are readable without a call to Next().
                eof_ = cursor_->fetchNext(st.get(), outBuffer_.data()) != Firebird::IStatus::RESULT_OK;
                rowsAffected_ = 0;
            } else {
                bool hasOutput = !columns_.empty();
                statement_->execute(st.get(), tra, inMsg, inBuf, hasOutput ? outMeta_ : nullptr,
                                    hasOutput ? outBuffer_.data() : nullptr);
                rowsAffected_ = static_cast<std::int64_t>(statement_->getAffectedRecords(st.get()));
                // RETURNING gives one row: the output message itself.
                active_ = hasOutput;
                eof_ = !hasOutput;
            }
        });
        // With no further rows on the server, an automatic transaction is committed now. A
        // RETURNING row stays readable in outBuffer_, but its blobs need a transaction, so they
        // can be read only if the given one is active.
        if (!cursor_ || eof_) {
            if (cursor_) {
                Status st;
                cursor_->close(st.get());
                cursor_ = nullptr;
            }
            FinishAutoTransaction(true);
        }
    } catch (...) {
        if (cursor_) {
            cursor_->release();
            cursor_ = nullptr;
        }
        active_ = false;
        eof_ = true;
        // The cursor is already gone at this point. This does nothing if the error came from the
        // commit itself, which cleared autoTransaction_, or if the given transaction is in use;
        // that one is left to its owner.
        FinishAutoTransaction(false);
        throw;
    }
}

void DbQuery::Open() { Execute(); }

void DbQuery::ExecSQL() { Execute(); }

void DbQuery::Next() {
    // A RETURNING row has no cursor, so the first Next() after it simply reaches the end.
    if (!cursor_ || eof_) {
        eof_ = true;
        return;
    }
    Connection().ConferirThread(sql_);
    try {
        Call([&] {
            Status st;
            if (cursor_->fetchNext(st.get(), outBuffer_.data()) != Firebird::IStatus::RESULT_OK) {
                eof_ = true;
                cursor_->close(st.get());
                cursor_ = nullptr;
            }
        });
        // Reading the last row ends an automatic transaction without waiting for Close(). Until
        // then it stays open between calls.
        if (eof_) FinishAutoTransaction(true);
    } catch (...) {
        Close();
        throw;
    }
}

// Keeps the prepared statement and its fields; only the cursor and the automatic transaction end.
// Fields read as null afterwards because eof_ is set.
void DbQuery::Close() {
    if (cursor_) {
        try {
            Status st;
            cursor_->close(st.get());
        } catch (const Firebird::FbException&) {
            cursor_->release();
        }
        cursor_ = nullptr;
    }
    FinishAutoTransaction(true);
    active_ = false;
    eof_ = true;
}

std::string DbQuery::ReadBlob(const unsigned char* id) const {
    auto* tra = Transaction();
    // Happens when the blob is read after the automatic transaction has ended, for instance on a
    // RETURNING row.
    if (!tra) throw EDatabaseError("Blob lido fora de uma transacao ativa.");
    Connection().ConferirThread("(leitura de blob) " + sql_);
    auto* att = Connection().Attachment();
    return Call([&] {
        Status st;
        auto quad = Load<ISC_QUAD>(id);
        auto* blob = att->openBlob(st.get(), tra, &quad, 0, nullptr);
        std::string out;
        try {
            char buf[32768];
            for (;;) {
                unsigned got = 0;
                int r = blob->getSegment(st.get(), sizeof buf, buf, &got);
                // A segment longer than the buffer arrives in parts under another result code, and
                // those parts are appended like whole segments; only this code ends the loop.
                if (r == Firebird::IStatus::RESULT_NO_DATA) break;
                out.append(buf, got);
            }
            blob->close(st.get());
        } catch (...) {
            blob->release();
            throw;
        }
        return out;
    });
}

}  // namespace talvane
