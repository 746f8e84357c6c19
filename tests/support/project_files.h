// Files the tests read from outside the code: the project's copy of the published schema package and
// the sample documents of the shared folder (TALVANE_SHARED_DIR, not kept in the repository).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace talvane::testsupport {

// The project's schema folder (holds "PadraoNacional/<version>/").
inline std::filesystem::path SchemasDir() { return std::filesystem::path(TALVANE_SCHEMAS_DIR); }

// A sample document of the shared folder; empty when the folder is not there.
inline std::string SharedSample(const std::string& name) {
    const std::string dir = TALVANE_SHARED_DIR;
    if (dir.empty()) return {};
    const std::filesystem::path p = std::filesystem::path(dir) / "samples" / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
}

}  // namespace talvane::testsupport

// Binds `var` to the path of the shared sample `name`, or skips the test saying what it needs.
#define TALVANE_SHARED_SAMPLE(var, name)                                                                  \
    const std::string var = ::talvane::testsupport::SharedSample(name);                                  \
    if (var.empty())                                                                                      \
    GTEST_SKIP() << "needs the shared sample samples/" << (name)                                         \
                 << ": configure with TALVANE_SHARED_DIR pointing at the shared folder"
