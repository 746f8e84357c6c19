// Reads the program's database while the program runs, for the real-window road test: prints each
// row of one query on a line, its fields separated by '|' (NULL as "<null>", a line break as "\n"). The embedded engine
// shares the file with the program only in its classic mode, from the same root and lock folder
// (FIREBIRD, FIREBIRD_LOCK), which the test gives both.
//
//   talvane_leitor_banco <arquivo .fdb> <select>
#include <cstdio>
#include <exception>
#include <string>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"

int main(int argc, char** argv) {
    using namespace talvane;
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s <arquivo .fdb> <select>\n", argv[0]);
        return 2;
    }
    try {
        DbConnection db;
        db.Params().Set("DriverID", "FB");
        db.Params().Set("Database", argv[1]);
        db.Params().Set("User_Name", "SYSDBA");
        db.Params().Set("CharacterSet", "WIN1252");
        db.Open();
        {
            DbQuery q(db);
            q.SetSQL(argv[2], false);
            q.Open();
            for (; !q.Eof(); q.Next()) {
                std::string linha;
                for (std::size_t i = 0; i < q.FieldCount(); ++i) {
                    if (i > 0) linha += '|';
                    if (q.Field(i).IsNull()) {
                        linha += "<null>";
                        continue;
                    }
                    for (char c : q.Field(i).AsString()) {
                        if (c == '\n')
                            linha += "\\n";
                        else if (c != '\r')
                            linha += c;
                    }
                }
                std::printf("%s\n", linha.c_str());
            }
            q.Close();
        }
        if (db.Transaction().Active()) db.Transaction().Rollback();
        db.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "erro: %s\n", e.what());
        return 1;
    }
    return 0;
}
