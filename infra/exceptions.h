// Exceptions of the fiscal engine. what() is the Portuguese message, UTF-8, exactly as raised.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/comunicacao.h"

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

// A request of the transport that got no answer, saying whether anything of it left. It keeps its
// base's class name, the error code results carry.
class ENorqFalhaComunicacao : public ENorqDFeException {
public:
    ENorqFalhaComunicacao(const std::string& msg, TComunicacao comunicacao)
        : ENorqDFeException(msg), FComunicacao(comunicacao) {}
    TComunicacao Comunicacao() const noexcept { return FComunicacao; }

private:
    TComunicacao FComunicacao;
};

// The same failure, or a plain engine exception, with another message: a transport failure keeps
// what it says of the request.
[[noreturn]] inline void LancarComOutraMensagem(const std::exception& causa, const std::string& msg) {
    if (const auto* f = dynamic_cast<const ENorqFalhaComunicacao*>(&causa))
        throw ENorqFalhaComunicacao(msg, f->Comunicacao());
    throw ENorqDFeException(msg);
}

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
