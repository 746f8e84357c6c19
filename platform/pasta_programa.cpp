/*
 * Lets a stored folder take precedence over ExecutableFolder; one mutex guards the stored text.
 */
#include "platform/pasta_programa.h"

#include <mutex>

#include "platform/files.h"

namespace talvane {

namespace {

std::mutex& PastaMutex() {
    static std::mutex m;
    return m;
}

std::string& PastaDefinida() {
    static std::string pasta;
    return pasta;
}

}  // namespace

std::string PastaExecutavel() {
    {
        // Returning by value copies the text while the lock is held, so a later change cannot
        // touch it.
        std::lock_guard lock(PastaMutex());
        if (!PastaDefinida().empty()) return PastaDefinida();
    }
    return ExecutableFolder();
}

void DefinirPastaExecutavel(const std::string& pasta) {
    std::lock_guard lock(PastaMutex());
    PastaDefinida() = pasta.empty() ? std::string() : IncludeTrailingPathDelimiter(pasta);
}

}  // namespace talvane
