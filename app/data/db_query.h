#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/sql_params.h"
#include "platform/currency.h"
#include "platform/datetime.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace talvane {

class DbQuery;

// One named parameter. A value set here travels with its own type (Firebird converts it to the
// type the statement expects); a NULL keeps the statement's type.
class DbParam {
public:
    explicit DbParam(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }

    void Clear() { value_ = Null{}; }  // NULL
    void SetNull() { value_ = Null{}; }
    void SetInteger(std::int64_t v) { value_ = v; }
    void SetCurrency(Currency v) { value_ = v; }
    void SetDouble(double v) { value_ = v; }
    void SetString(std::string_view utf8) { value_ = Text{std::string(utf8)}; }
    void SetBoolean(bool v) { value_ = v; }
    void SetDate(TDateTime v) { value_ = Date{v}; }           // the date part only
    void SetDateTime(TDateTime v) { value_ = Stamp{v}; }      // date and time to the millisecond
    void SetTime(TDateTime v) { value_ = Time{v}; }           // the time of day only
    void SetBytes(std::string_view bytes) { value_ = Bytes{std::string(bytes)}; }
    void LoadFromStream(std::istream& in);                    // bytes, up to the end of the stream

    bool IsNull() const { return std::holds_alternative<Null>(value_); }

private:
    friend class DbQuery;
    struct Null {};
    struct Text { std::string v; };
    struct Bytes { std::string v; };
    struct Date { TDateTime v; };
    struct Stamp { TDateTime v; };
    struct Time { TDateTime v; };
    using Value = std::variant<Null, std::int64_t, Currency, double, bool, Text, Bytes, Date,
                               Stamp, Time>;

    std::string name_;
    Value value_;
};

// One column of the current row.
class DbField {
public:
    const std::string& Name() const { return name_; }
    bool IsNull() const;

    // Conversions in the manner of the usual data-access layers: a NULL reads as 0 / "" / false.
    std::string AsString() const;        // UTF-8; CHAR padding removed; text and binary blobs read
    std::int64_t AsInt64() const;
    int AsInteger() const;
    double AsDouble() const;
    Currency AsCurrency() const;         // exact for NUMERIC scales up to 4; beyond, rounded half away
    bool AsBoolean() const;
    TDateTime AsDateTime() const;        // DATE, TIME and TIMESTAMP
    std::string AsBytes() const;         // the raw bytes (binary blobs, OCTETS)

private:
    friend class DbQuery;
    DbField(DbQuery& q, unsigned index, std::string name) : query_(&q), index_(index), name_(std::move(name)) {}
    const unsigned char* Data() const;
    std::int64_t ScaledValue(int& scale) const;  // integral types with their scale
    std::string Text() const;                    // text types and blobs as stored bytes

    DbQuery* query_;
    unsigned index_;
    std::string name_;
};

// A statement with SQL text, ":NAME" parameters and, for a select, a forward-only result.
// Runs in the given transaction when it is active, otherwise in one of its own that commits
// when the statement ends (after the last row for a select). Closing the connection releases the
// query's statement; a query that outlives its connection raises when used.
class DbQuery {
public:
    explicit DbQuery(DbConnection& connection);
    DbQuery(DbConnection& connection, DbTransaction& transaction);
    ~DbQuery();
    DbQuery(const DbQuery&) = delete;
    DbQuery& operator=(const DbQuery&) = delete;

    // namedParams false sends the text exactly as given, with no parameters at all.
    void SetSQL(std::string_view sql, bool namedParams = true);
    const std::string& SQL() const { return sql_; }

    DbParam& Param(std::string_view name);  // ParamByName; raises for an unknown name
    size_t ParamCount() const { return params_.size(); }
    DbParam& Param(size_t index) { return *params_[index]; }

    // Runs a select and positions on the first row; also runs a statement with RETURNING, whose
    // single row is then the current one.
    void Open();
    // Runs any statement; the fields of a RETURNING statement hold its output afterwards.
    void ExecSQL();
    void Close();
    bool Active() const { return active_; }

    bool Eof() const { return eof_; }
    void Next();

    size_t FieldCount() const { return fields_.size(); }
    DbField& Field(size_t index) { return fields_[index]; }
    DbField& Field(std::string_view name);   // FieldByName; raises for an unknown name
    DbField* FindField(std::string_view name);

    // Rows inserted, updated or deleted by the last ExecSQL / Open.
    std::int64_t RowsAffected() const { return rowsAffected_; }

private:
    friend class DbField;
    friend class DbConnection;
    void Prepare(Firebird::ITransaction* tra);
    void Unprepare();          // also called when the connection closes
    // Hands the statement back to the connection for reuse, or frees it (`guardar` false: one that
    // failed to be described).
    void ReleaseStatement(bool guardar = true);
    void DescribeOutput();
    void Orphan();             // the connection is being destroyed
    DbConnection& Connection() const;
    void Execute();
    void BuildInput(Firebird::ITransaction* tra);
    void FinishAutoTransaction(bool commit);
    Firebird::ITransaction* Transaction() const;
    std::string ReadBlob(const unsigned char* id) const;

    DbConnection* connection_;    // null once the connection is gone
    DbTransaction* transaction_;
    std::string sql_;
    ParsedSql parsed_;
    std::vector<std::unique_ptr<DbParam>> params_;
    std::vector<unsigned> paramSlots_;  // for each "?" the index into params_

    Firebird::IStatement* statement_ = nullptr;
    Firebird::IMessageMetadata* inMeta_ = nullptr;   // as the statement describes it
    Firebird::IMessageMetadata* inMsg_ = nullptr;    // as we send it
    std::string inTypes_;                            // signature of inMsg_ to reuse it
    std::vector<unsigned char> inBuffer_;
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    std::vector<unsigned char> outBuffer_;
    struct Column {
        unsigned type, length, charSet, offset, nullOffset;
        int subType, scale;
    };
    std::vector<Column> columns_;
    std::vector<DbField> fields_;
    unsigned statementType_ = 0;

    Firebird::IResultSet* cursor_ = nullptr;
    Firebird::ITransaction* autoTransaction_ = nullptr;
    bool active_ = false;
    bool eof_ = true;
    std::int64_t rowsAffected_ = 0;
};

}  // namespace talvane
