/*
 * Loads and saves the connection settings and converts secrets between plain and stored text.
 * Loading starts from the values of Empty and lays the file's keys over them, passing the password
 * through DesprotegerTexto; saving sends it through ProtegerTexto. The text functions add the
 * prefix and Base64 around the byte functions, which call the platform's data protection.
 */
#include "app/data/connection_settings.h"

#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini.h"

#ifndef TALVANE_DB_DEFAULT_PASSWORD
#error "TALVANE_DB_DEFAULT_PASSWORD comes from the build configuration"
#endif

namespace talvane {

namespace {

constexpr std::string_view kPrefixo = "DPAPI1:";
constexpr const char* kSecao = "Database";

}  // namespace

std::string SenhaAdministradorPadrao() {
    std::string instalacao = PathJoin(PastaExecutavel(), "instalacao.ini");
    if (FileExists(instalacao)) {
        IniFile ini(instalacao);
        // The test is for the key's presence, so an empty "DefaultPassword" still wins over the
        // built-in value.
        if (ini.ValueExists(kSecao, "DefaultPassword")) return ini.ReadString(kSecao, "DefaultPassword");
    }
    return TALVANE_DB_DEFAULT_PASSWORD;
}

TNFSeDBConnectionConfig TNFSeDBConnectionConfig::Empty() {
    TNFSeDBConnectionConfig c;
    c.UserName = "SYSDBA";
    c.Password = SenhaAdministradorPadrao();
    c.CharacterSet = "WIN1252";
    return c;
}

TNFSeDBConnectionConfig TNFSeDBConnectionConfig::Padrao() {
    auto c = Empty();
    c.Database = CaminhoBancoPadrao();
    return c;
}

std::string CaminhoArquivoConexao() { return PathJoin(PastaExecutavel(), "database.ini"); }

std::string CaminhoBancoPadrao() { return PathJoin(PastaExecutavel(), "dados/dorvale.fdb"); }

bool CarregarConfigConexao(TNFSeDBConnectionConfig& config) {
    // Set before the file is looked for, so that a false return also leaves usable defaults and
    // nothing of the caller's old values.
    config = TNFSeDBConnectionConfig::Empty();
    std::string arquivo = CaminhoArquivoConexao();
    if (!FileExists(arquivo)) return false;
    IniFile ini(arquivo);
    auto texto = [&](const char* chave, const std::string& padrao) {
        return ini.ValueExists(kSecao, chave) ? ini.ReadString(kSecao, chave) : padrao;
    };
    config.Database = texto("Database", "");
    config.UserName = texto("UserName", config.UserName);
    // The default password takes this path too: without the prefix, it comes back unchanged.
    config.Password = DesprotegerTexto(texto("Password", config.Password));
    config.Server = texto("Server", "");
    config.Port = ini.ReadInteger(kSecao, "Port", 0);
    config.CharacterSet = texto("CharacterSet", config.CharacterSet);
    return true;
}

void SalvarConfigConexao(const TNFSeDBConnectionConfig& config) {
    // Protect first: a failure must leave the file as it was.
    std::string senha = ProtegerTexto(config.Password);
    IniFile ini(CaminhoArquivoConexao());
    ini.WriteString(kSecao, "Database", config.Database);
    ini.WriteString(kSecao, "UserName", config.UserName);
    ini.WriteString(kSecao, "Password", senha);
    ini.WriteString(kSecao, "Server", config.Server);
    ini.WriteInteger(kSecao, "Port", config.Port);
    ini.WriteString(kSecao, "CharacterSet", config.CharacterSet);
    ini.UpdateFile();
}

std::string ProtegerBytes(std::string_view texto) {
    if (texto.empty()) return {};
    try {
        return ProtectData(texto);
    } catch (const std::exception&) {
        throw EDataProtectionError("Falha ao proteger dado sensivel (DPAPI CryptProtectData).");
    }
}

std::string DesprotegerBytes(std::string_view bytes) {
    if (bytes.empty()) return {};
    // A caller cannot tell a failure from an empty secret, since both give empty text.
    return TryUnprotectData(bytes).value_or(std::string());
}

std::string ProtegerTexto(std::string_view texto) {
    // Without this return, an empty secret would be stored as a bare prefix.
    if (texto.empty()) return {};
    return std::string(kPrefixo) + Base64Encode(ProtegerBytes(texto));
}

std::string DesprotegerTexto(std::string_view texto) {
    if (texto.empty()) return {};
    if (texto.substr(0, kPrefixo.size()) != kPrefixo) return std::string(texto);
    // Drops the seven characters of the prefix: "DPAPI1:QUJD" leaves "QUJD", which decodes to
    // three bytes to unprotect.
    return DesprotegerBytes(Base64Decode(texto.substr(kPrefixo.size())));
}

}  // namespace talvane
