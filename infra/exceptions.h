// Exceptions of the fiscal engine. what() is the Portuguese message, UTF-8, exactly as raised.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace talvane {

// Root of the engine's component pack; code conversions raise it directly.
class ENorqException : public std::runtime_error {
public:
    explicit ENorqException(const std::string& msg) : std::runtime_error(msg) {}
    // The class name travels as an error code in results of the engine contract.
    virtual const char* ClassName() const noexcept { return "ENorqException"; }
};

// Fiscal-document layers: component base, transport, provider steps that are not offered.
class ENorqDFeException : public ENorqException {
public:
    explicit ENorqDFeException(const std::string& msg) : ENorqException(msg) {}
    // Kept for callers that pick the overload that never converts the text; the message is unchanged.
    ENorqDFeException(const std::string& msg, int /*dummy*/) : ENorqException(msg) {}
    const char* ClassName() const noexcept override { return "ENorqDFeException"; }
};

// NFS-e configuration, document list and a component without provider.
class ENorqNFSeException : public ENorqDFeException {
public:
    explicit ENorqNFSeException(const std::string& msg) : ENorqDFeException(msg) {}
    const char* ClassName() const noexcept override { return "ENorqNFSeException"; }
};

// XML document tree. Deliberately outside ENorqException: the tree stands on its own.
class ENorqXmlException : public std::runtime_error {
public:
    explicit ENorqXmlException(const std::string& msg) : std::runtime_error(msg) {}
    virtual const char* ClassName() const noexcept { return "ENorqXmlException"; }
};

// The class name of an exception as the engine contract reports it; "Exception" for any other kind.
inline std::string NomeClasseExcecao(const std::exception& e) {
    if (auto* n = dynamic_cast<const ENorqException*>(&e)) return n->ClassName();
    if (auto* x = dynamic_cast<const ENorqXmlException*>(&e)) return x->ClassName();
    return "Exception";
}

}  // namespace talvane
