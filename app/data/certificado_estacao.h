// What each station keeps for itself about the company's certificate, per database: the file's path
// on its own disk and the password protected with its user's key; and the folders and files it uses. The shared rows (NFSE_CONFIG,
// EMPRESA) hold one station's values only, which another station cannot use (its disk differs, its
// key cannot open the password); each station therefore reads its own values from here first.
//
// The store is "estacao.ini" beside the data-protection key (the user's config folder, mode 0600):
// station-local and tied to the user whose key protects the passwords it holds. One section per
// database, found by its "Banco" value (compared exactly).
#pragma once

#include <string>

namespace talvane {

class DbConnection;

// What the store keeps of one certificate of one database.
struct TCertificadoEstacao {
    std::string Caminho;         // empty: none kept
    std::string SenhaProtegida;  // as ProtegerTexto makes it, never plain; empty: none kept
};

// Keys of the certificates kept per database.
inline constexpr const char* kCertificadoEmissao = "Emissao";  // the fiscal configuration's
inline constexpr const char* kCertificadoEmpresa = "Empresa";  // the company's (EMPRESA)

// The folders and files this station uses for a database: its own disk's, whatever another station
// saved in the shared row.
struct TPastasEstacao {
    std::string DiretorioXml;
    std::string DiretorioPdf;
    std::string DiretorioSchemas;
    std::string ArquivoCA;
};

// "server:port:database" as this station reaches it ("local" and 0 for the embedded engine; the
// server's default port when none is set).
std::string IdentidadeBanco(const DbConnection& conexao);

// <DataProtectionFolder()>/estacao.ini
std::string ArquivoCertificadosEstacao();

// False when the store holds nothing for that certificate of that database. A store that cannot be
// read reads as empty.
bool LerCertificadoEstacao(const std::string& banco, const char* certificado, TCertificadoEstacao& valor);
// Replaces what is kept for that certificate of that database; other databases and certificates stay.
// Raises (a message for the user) when the store cannot be written.
void GravarCertificadoEstacao(const std::string& banco, const char* certificado, const TCertificadoEstacao& valor);

// False when the store keeps no folders for that database (an empty folder kept is a value: the
// program's default place). A store that cannot be read reads as empty.
bool LerPastasEstacao(const std::string& banco, TPastasEstacao& valor);
// Replaces the folders kept for that database. Raises (a message for the user) when the store
// cannot be written.
void GravarPastasEstacao(const std::string& banco, const TPastasEstacao& valor);

}  // namespace talvane
