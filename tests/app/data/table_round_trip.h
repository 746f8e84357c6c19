#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/data/db_query.h"
#include "app/data/schema.h"

namespace talvane::testing {

// Writes one row into every table of the schema, with a value of its type in every column, and
// reads each value back through the access layer.
inline void RoundTripEveryTable(DbConnection& c) {
    const std::string text = "Ação Çé€ ";
    const std::string binary("\x00\x01\x7f\x80\xff", 5);
    for (const auto& table : TabelasSchema()) {
        SCOPED_TRACE(table.Nome);
        std::string cols, params;
        for (const auto& col : table.Colunas) {
            cols += std::string(cols.empty() ? "" : ", ") + col.Nome;
            params += std::string(params.empty() ? ":" : ", :") + col.Nome;
        }
        // The row that the database's triggers keep for the rows written before (the orders awaiting
        // a note) gives way to the one written here.
        if (std::string_view(table.Nome) == "NFSE_OS_PENDENCIA") {
            DbQuery del(c);
            del.SetSQL("DELETE FROM NFSE_OS_PENDENCIA WHERE ID_OS_CABECALHO = 1000");
            del.ExecSQL();
        }
        DbQuery ins(c);
        ins.SetSQL(std::string("INSERT INTO ") + table.Nome + " (" + cols + ") VALUES (" + params + ")");
        auto kind = [](const TColunaDef& col) { return std::string(col.Tipo); };
        // The text written to a text column of type t, and looked for in a text key.
        auto textFor = [](const std::string& t) -> std::string {
            if (t.rfind("CHAR(", 0) == 0 || t == "VARCHAR(1)") return "Ç";
            if (t == "VARCHAR(2)") return "SP";
            if (t == "VARCHAR(3)") return "Çé€";
            // Not a piece of the longer texts, which the search index already holds.
            if (t == "VARCHAR(4)") return "Çé€x";
            return "Açãx";
        };
        for (const auto& col : table.Colunas) {
            auto t = kind(col);
            auto& p = ins.Param(col.Nome);
            // Every integer column holds the same number, so that keys and references agree.
            if (t == "INTEGER" || t == "SMALLINT") p.SetInteger(1000);
            else if (t.rfind("NUMERIC(15,1)", 0) == 0) p.SetCurrency(Currency::FromRaw(15000));
            else if (t.rfind("NUMERIC", 0) == 0) p.SetCurrency(Currency::FromRaw(12345));
            else if (t == "DATE") p.SetDate(45658.0);
            else if (t == "TIMESTAMP") p.SetDateTime(45658.5);
            else if (t == "TIME") p.SetTime(0.25);
            else if (t.find("SUB_TYPE TEXT") != std::string::npos) p.SetString(text + "longo");
            else if (t.rfind("BLOB", 0) == 0) p.SetBytes(binary);
            else p.SetString(textFor(t));
        }
        ins.ExecSQL();
        EXPECT_EQ(ins.RowsAffected(), 1);

        DbQuery q(c);
        q.SetSQL(std::string("SELECT * FROM ") + table.Nome + " WHERE " + table.Colunas[0].Nome + " = :K");
        if (std::string(table.Colunas[0].Tipo) == "INTEGER") q.Param("K").SetInteger(1000);
        else q.Param("K").SetString(textFor(table.Colunas[0].Tipo));
        q.Open();
        ASSERT_FALSE(q.Eof());
        for (const auto& col : table.Colunas) {
            SCOPED_TRACE(col.Nome);
            auto t = kind(col);
            auto& f = q.Field(col.Nome);
            if (std::string(col.Nome) == "C_HORA_ABERTURA") continue;  // set by its trigger
            if (t == "INTEGER" || t == "SMALLINT") EXPECT_EQ(f.AsInteger(), 1000);
            else if (t.rfind("NUMERIC(15,1)", 0) == 0) EXPECT_EQ(f.AsCurrency().Raw(), 15000);
            else if (t.rfind("NUMERIC", 0) == 0 && t.find(",2)") != std::string::npos)
                EXPECT_EQ(f.AsCurrency().Raw(), 12300);  // 1.2345 at 2 places
            else if (t.rfind("NUMERIC", 0) == 0) EXPECT_EQ(f.AsCurrency().Raw(), 12345);
            else if (t == "DATE") EXPECT_EQ(f.AsDateTime(), 45658.0);
            else if (t == "TIMESTAMP") EXPECT_EQ(f.AsDateTime(), 45658.5);
            else if (t == "TIME") EXPECT_EQ(f.AsDateTime(), 0.25);
            else if (t.find("SUB_TYPE TEXT") != std::string::npos) EXPECT_EQ(f.AsString(), text + "longo");
            else if (t.rfind("BLOB", 0) == 0) EXPECT_EQ(f.AsBytes(), binary);
            else EXPECT_EQ(f.AsString(), textFor(t));
        }
    }
}

}  // namespace talvane::testing
