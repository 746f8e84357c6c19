#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/data/db_connection.h"

namespace talvane::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("talvane-db-" + std::to_string(rd()) + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Creates an embedded WIN1252 database with the WIN_PTBR default collation and leaves it open.
inline void CreateTestDatabase(DbConnection& c, const std::string& file) {
    c.Params().Clear();
    c.Params().Set("Database", file);
    c.Params().Set("User_Name", "SYSDBA");
    c.Params().Set("CharacterSet", "WIN1252");
    c.Params().Set("CreateDatabase", "Yes");
    c.Params().Set("PageSize", "16384");
    c.Open();
    c.Params().Remove("CreateDatabase");
    c.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
}

}  // namespace talvane::testing
