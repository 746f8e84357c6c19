#pragma once

#include <string>
#include <string_view>

#include "platform/pasta_programa.h"

namespace talvane {

// How to reach the database: the only setting kept outside it, in "database.ini" beside the
// executable (section "Database").
struct TNFSeDBConnectionConfig {
    std::string Database;      // file path (on the server when Server is set)
    std::string UserName;
    std::string Password;      // plain text in memory only; protected on disk
    std::string Server;        // empty: the embedded engine on a local file
    int Port = 0;              // 0 or less: the client's default
    std::string CharacterSet;

    // User "SYSDBA", the installation's default password, character set "WIN1252".
    static TNFSeDBConnectionConfig Empty();
    // Empty with the default local database beside the executable.
    static TNFSeDBConnectionConfig Padrao();
};

// The default administrator password of the installation: the "DefaultPassword" key of section
// "Database" of "instalacao.ini" beside the executable, else the value the build was configured
// with.
std::string SenhaAdministradorPadrao();

std::string CaminhoArquivoConexao();  // <folder>/database.ini
std::string CaminhoBancoPadrao();     // <folder>/dados/dorvale.fdb

// False, with the defaults of Empty, when there is no settings file. Keys that are missing take
// their defaults; a key present with an empty value reads as empty.
bool CarregarConfigConexao(TNFSeDBConnectionConfig& config);
// Writes the six keys, the password always protected; other sections and keys stay.
void SalvarConfigConexao(const TNFSeDBConnectionConfig& config);

// Protected storage of secrets for the current user: "DPAPI1:" + Base64 of the protected bytes.
std::string ProtegerBytes(std::string_view texto);     // empty text: empty result
std::string DesprotegerBytes(std::string_view bytes);  // failure: empty text
std::string ProtegerTexto(std::string_view texto);
// Empty stays empty; "DPAPI1:" (exact case) is unprotected; anything else is plain text.
std::string DesprotegerTexto(std::string_view texto);

}  // namespace talvane
