// XML Schema validation with a cache of compiled schemas, and the libxml2 error texts of the signature
// and the validation (libxml2's set-up and parse: platform/libxml2.h).
//
// Safety: a schema being compiled on the current thread may include and import files inside the
// folder of the schema that was asked for, and nothing outside it; every other external resource is
// refused by the program's one loader.
#pragma once

#include <string>

struct _xmlDoc;

namespace talvane {

// " --> " + code + " - " + message of the last libxml2 error (empty when none was recorded).
std::string TextoUltimoErroLibXml2();

// Silences libxml2's default error output on this thread for the lifetime of the object (errors are
// still recorded as the last error).
class TSilenciarErrosLibXml2 {
public:
    TSilenciarErrosLibXml2();
    ~TSilenciarErrosLibXml2();
    TSilenciarErrosLibXml2(const TSilenciarErrosLibXml2&) = delete;
    TSilenciarErrosLibXml2& operator=(const TSilenciarErrosLibXml2&) = delete;

private:
    void* FHandler;
    void* FContexto;
};

// The path when that file exists; else the file of its folder whose name differs only in letter case
// (the published package was made on a case-insensitive system); else empty.
std::string LocalizarArquivoSemCaixa(const std::string& caminho);

// Mends, in the text of a schema file, the published packages' known pattern defects: TSSerieDPS of
// 20260209 ("^0{0,4}\d{1,5}$": in XML Schema "^" and "$" are plain characters, so no real series would
// match) and TSChaveNFSe of 20261020 (letters where the key holds no registration).
std::string CorrigirSchemaPublicado(const std::string& textoSchema);

// Validates a parsed document against a schema file. The compiled schema is kept for reuse while the
// file's path, size and modification time stay the same. MsgErro as the facade reports it.
bool ValidarDocumentoComSchema(_xmlDoc* doc, const std::string& ArqSchema, std::string& MsgErro);

// Drops every compiled schema (tests and benchmarks measure the first compilation with it).
void LimparCacheSchemas();

}  // namespace talvane
