// Files the tests read from outside the code: the project's copy of the published schema package and
// the sample documents (the project's copy in tests/samples/, else the shared folder's).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace talvane::testsupport {

// The project's schema folder (holds "PadraoNacional/<version>/").
inline std::filesystem::path SchemasDir() { return std::filesystem::path(TALVANE_SCHEMAS_DIR); }

// A sample document; empty when neither the project nor the shared folder has it.
inline std::string SharedSample(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path proprio = std::filesystem::path(TALVANE_SOURCE_DIR) / "tests" / "samples" / name;
    if (std::filesystem::is_regular_file(proprio, ec)) return proprio.string();
    const std::string dir = TALVANE_SHARED_DIR;
    if (dir.empty()) return {};
    const std::filesystem::path p = std::filesystem::path(dir) / "samples" / name;
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
}

}  // namespace talvane::testsupport

// Binds `var` to the path of the shared sample `name`, or skips the test saying what it needs.
#define TALVANE_SHARED_SAMPLE(var, name)                                                                  \
    const std::string var = ::talvane::testsupport::SharedSample(name);                                  \
    if (var.empty())                                                                                      \
    GTEST_SKIP() << "needs the sample samples/" << (name)                                                \
                 << ": put it in tests/samples/ or point TALVANE_SHARED_DIR at the shared folder"
