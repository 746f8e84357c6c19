/*
 * Gives each repository test an open connection to its own copy of a migrated database. The
 * template is built on first use, copied into the test's temporary folder and opened there. Tests
 * derive from RepoTest and use its small SQL helpers to prepare or inspect data past the
 * repositories.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/migrations.h"
#include "platform/data_protection.h"
#include "tests/app/data/db_fixture.h"

namespace talvane::testing {

// A migrated database per test: the migrations run once per process on a template file, which
// each test then copies, so that every test starts from the fresh schema quickly.
class MigratedDatabase {
public:
    // If building fails with an exception, call_once leaves the flag unset and the next test tries
    // again. The static folder keeps the file until the process ends.
    static const std::string& Template() {
        static TempFolder folder;
        static std::string file;
        static std::once_flag once;
        std::call_once(once, [] {
            file = folder.File("template.fdb");
            DbConnection c;
            CreateTestDatabase(c, file);
            ExecutarMigracoes(&c);
            // The connection is closed before anyone copies the file, so a copy never starts from
            // a database still in use here.
            c.Close();
        });
        return file;
    }
};

inline void OpenCopyOfTemplate(DbConnection& c, const std::string& file) {
    std::filesystem::copy_file(MigratedDatabase::Template(), file,
                               std::filesystem::copy_options::overwrite_existing);
    c.Params().Clear();
    c.Params().Set("Database", file);
    c.Params().Set("User_Name", "SYSDBA");
    c.Params().Set("CharacterSet", "WIN1252");
    c.Open();
}

class RepoTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDataProtectionFolder(tmp.File("key"));
        OpenCopyOfTemplate(db, DatabaseFile());
    }
    void TearDown() override {
        db.Close();
        SetDataProtectionFolder("");
    }

    std::string DatabaseFile() const { return tmp.File("test.fdb"); }

    void Exec(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // Returns -999 both for no row and for null, so it suits counts, which are never negative.
    std::int64_t Scalar(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.Open();
        return q.Eof() || q.Field(0).IsNull() ? -999 : q.Field(0).AsInt64();
    }
    // Unlike Scalar, tells a missing row from a null, and a null from an empty string.
    std::string Text(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.Open();
        if (q.Eof()) return "<no row>";
        return q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
    }

    // Declared before the connection, so it is destroyed after it and the file outlives its user.
    TempFolder tmp;
    DbConnection db;
};

}  // namespace talvane::testing
