// Test entry point: the process takes its locale from the environment, so that the same tests run
// under the C locale and under pt_BR.UTF-8 (ctest sets LC_ALL for the second run).
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// The embedded Firebird engine keeps its lock tables and shared mutexes in one folder that every
// process of the machine shares (/tmp/firebird). A process killed while it holds one of them (a
// test over its time-out) leaves it held, and every later database open on the machine waits for
// ever. Each test process gets a folder of its own; its children inherit it. Test databases are
// never shared between test processes.
std::string PastaDeTravasPropria() {
    if (std::getenv("FIREBIRD_LOCK")) return {};
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvane-fblock-XXXXXX";
    if (!mkdtemp(modelo.data())) return {};
    setenv("FIREBIRD_LOCK", modelo.c_str(), 1);
    return modelo;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::string travas = PastaDeTravasPropria();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!travas.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(travas, ec);
    }
    return rc;
}
