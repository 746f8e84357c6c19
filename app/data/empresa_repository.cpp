/*
 * Reads and writes the single company row that stands for the issuer, with its certificate handled
 * apart from its other data. EMPRESA has no key, so updates find their row through Firebird's
 * RDB$DB_KEY, taken from the same kind of unordered first-row read that the loads use. The
 * certificate's bytes live only in the row, while its password is kept both there and in a store
 * of this station, looked up by the database's identity. Company data must be saved before a
 * certificate can be, since the certificate is written by an update alone.
 */
#include "app/data/empresa_repository.h"

#include <stdexcept>

#include "app/data/certificado_estacao.h"
#include "app/data/connection_settings.h"
#include "app/data/db_query.h"
#include "app/data/repository_base.h"

namespace talvane {

namespace {

// The row that an unordered "first" read returns.
constexpr const char* kLinhaEmpresa = "RDB$DB_KEY = (SELECT FIRST 1 E1.RDB$DB_KEY FROM EMPRESA E1)";

// Both statements of Salvar use exactly these sixteen parameter names, so one binder serves
// either; a column added to one statement must be added to the other and here.
void ParametrosEmpresa(DbQuery& q, const TEmpresaDB& e) {
    q.Param("RAZAOSOCIAL").SetString(e.RazaoSocial);
    q.Param("FANTASIA").SetString(e.NomeFantasia);
    q.Param("CNPJ").SetString(e.CNPJ);
    q.Param("INSC_ESTADUAL").SetString(e.InscricaoEstadual);
    q.Param("INSC_MUNICIPAL").SetString(e.InscricaoMunicipal);
    q.Param("ENDERECO").SetString(e.Endereco);
    q.Param("NRO_END").SetString(e.NumeroEndereco);
    q.Param("COMPLEMENTO").SetString(e.Complemento);
    q.Param("BAIRRO").SetString(e.Bairro);
    q.Param("CEP").SetString(e.CEP);
    q.Param("CIDADE").SetString(e.Cidade);
    q.Param("CID_IBGE").SetString(e.CodigoMunicipio);
    q.Param("UF").SetString(e.UF);
    q.Param("FONE").SetString(e.Fone);
    q.Param("EMAIL").SetString(e.Email);
    q.Param("REGIME").SetInteger(e.RegimeTributario);
}

}  // namespace

// Only a reference is kept, so the connection must outlive the repository.
TEmpresaRepository::TEmpresaRepository(DbConnection* conexao) : FConnection(ConexaoObrigatoria(conexao)) {}

bool TEmpresaRepository::Existe() {
    DbQuery q(FConnection);
    q.SetSQL("SELECT FIRST 1 1 AS TEM FROM EMPRESA");
    q.Open();
    return !q.Eof();
}

// The record is reset first, so without a row the caller gets false and an empty record, not its
// earlier values.
bool TEmpresaRepository::Carregar(TEmpresaDB& empresa) {
    empresa = TEmpresaDB::Empty();
    DbQuery q(FConnection);
    q.SetSQL(
        "SELECT FIRST 1 C_RAZAOSOCIAL, C_FANTASIA, C_CNPJ, C_INSC_ESATDUAL, C_INSC_MUNICIPAL, "
        "C_ENDERECO, C_NRO_END, C_COMPLEMENTO, C_BAIRRO, C_CEP, C_CIDADE, C_CID_IBGE, C_UF, C_FONE, "
        "C_EMAIL, C_REGIME_TRIBUTARIO, "
        "CASE WHEN C_ARQUIVO_CERTIFICADO IS NULL THEN 'N' ELSE 'S' END AS TEM_CERTIFICADO "
        "FROM EMPRESA");
    q.Open();
    if (q.Eof()) return false;
    empresa.RazaoSocial = CampoTexto(q, "C_RAZAOSOCIAL");
    empresa.NomeFantasia = CampoTexto(q, "C_FANTASIA");
    empresa.CNPJ = CampoTexto(q, "C_CNPJ");
    // The column is spelled this way in the SELECT, the UPDATE and the INSERT, unlike the
    // parameter INSC_ESTADUAL; the name asked for here has to match the SELECT.
    empresa.InscricaoEstadual = CampoTexto(q, "C_INSC_ESATDUAL");
    empresa.InscricaoMunicipal = CampoTexto(q, "C_INSC_MUNICIPAL");
    empresa.Endereco = CampoTexto(q, "C_ENDERECO");
    empresa.NumeroEndereco = CampoTexto(q, "C_NRO_END");
    empresa.Complemento = CampoTexto(q, "C_COMPLEMENTO");
    empresa.Bairro = CampoTexto(q, "C_BAIRRO");
    empresa.CEP = CampoTexto(q, "C_CEP");
    empresa.Cidade = CampoTexto(q, "C_CIDADE");
    empresa.CodigoMunicipio = CampoTexto(q, "C_CID_IBGE");
    empresa.UF = CampoTexto(q, "C_UF");
    empresa.Fone = CampoTexto(q, "C_FONE");
    empresa.Email = CampoTexto(q, "C_EMAIL");
    empresa.RegimeTributario = CampoInteiro(q, "C_REGIME_TRIBUTARIO");
    // The query tests the column only for NULL, which answers the question without fetching the
    // certificate itself.
    empresa.TemCertificado = CampoTexto(q, "TEM_CERTIFICADO") == "S";
    return true;
}

// Neither statement names the certificate columns, so saving company data leaves a stored
// certificate and password as they were, and TemCertificado is not written.
void TEmpresaRepository::Salvar(const TEmpresaDB& empresa) {
    const bool existe = Existe();
    DbQuery q(FConnection);
    if (existe)
        q.SetSQL(std::string(
                     "UPDATE EMPRESA SET C_RAZAOSOCIAL = :RAZAOSOCIAL, C_FANTASIA = :FANTASIA, "
                     "C_CNPJ = :CNPJ, C_INSC_ESATDUAL = :INSC_ESTADUAL, C_INSC_MUNICIPAL = :INSC_MUNICIPAL, "
                     "C_ENDERECO = :ENDERECO, C_NRO_END = :NRO_END, C_COMPLEMENTO = :COMPLEMENTO, "
                     "C_BAIRRO = :BAIRRO, C_CEP = :CEP, C_CIDADE = :CIDADE, C_CID_IBGE = :CID_IBGE, "
                     "C_UF = :UF, C_FONE = :FONE, C_EMAIL = :EMAIL, C_REGIME_TRIBUTARIO = :REGIME WHERE ") +
                 kLinhaEmpresa);
    else
        q.SetSQL(
            "INSERT INTO EMPRESA (C_RAZAOSOCIAL, C_FANTASIA, C_CNPJ, C_INSC_ESATDUAL, C_INSC_MUNICIPAL, "
            "C_ENDERECO, C_NRO_END, C_COMPLEMENTO, C_BAIRRO, C_CEP, C_CIDADE, C_CID_IBGE, C_UF, C_FONE, "
            "C_EMAIL, C_REGIME_TRIBUTARIO) VALUES (:RAZAOSOCIAL, :FANTASIA, :CNPJ, :INSC_ESTADUAL, "
            ":INSC_MUNICIPAL, :ENDERECO, :NRO_END, :COMPLEMENTO, :BAIRRO, :CEP, :CIDADE, :CID_IBGE, :UF, "
            ":FONE, :EMAIL, :REGIME)");
    ParametrosEmpresa(q, empresa);
    q.ExecSQL();
}

void TEmpresaRepository::SalvarCertificado(const std::vector<std::uint8_t>& bytes, const std::string& senha) {
    // Without a row the UPDATE below would match nothing and lose the certificate silently, hence
    // the exception.
    if (!Existe())
        throw std::runtime_error(
            "Cadastro da Empresa nao encontrado. Salve os dados da Empresa antes de cadastrar o certificado.");
    DbQuery q(FConnection);
    q.SetSQL(std::string("UPDATE EMPRESA SET C_ARQUIVO_CERTIFICADO = :ARQ, C_SENHA_CERTIFICADO = :SENHA WHERE ") +
             kLinhaEmpresa);
    if (bytes.empty())
        q.Param("ARQ").SetNull();
    else
        q.Param("ARQ").SetBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Protected once, so the row and this station's store receive the same text.
    const std::string protegida = ProtegerTexto(senha);
    q.Param("SENHA").SetString(protegida);
    q.ExecSQL();
    // Kept for this station too: the row's password opens only with the key of the station that saved it.
    GravarCertificadoEstacao(IdentidadeBanco(FConnection), kCertificadoEmpresa, {{}, bytes.empty() ? std::string() : protegida});
}

// Both outputs are cleared first, and without a row the station's store is not consulted.
bool TEmpresaRepository::CarregarCertificado(std::vector<std::uint8_t>& bytes, std::string& senha) {
    bytes.clear();
    senha.clear();
    DbQuery q(FConnection);
    q.SetSQL("SELECT FIRST 1 C_ARQUIVO_CERTIFICADO, C_SENHA_CERTIFICADO FROM EMPRESA");
    q.Open();
    if (q.Eof()) return false;
    auto& arq = q.Field("C_ARQUIVO_CERTIFICADO");
    if (!arq.IsNull()) {
        const std::string b = arq.AsBytes();
        bytes.assign(b.begin(), b.end());
    }
    auto& s = q.Field("C_SENHA_CERTIFICADO");
    const std::string daLinha = s.IsNull() ? std::string() : s.AsString();
    // The row's password when this station can open it (it goes with the bytes the row holds); else
    // the one this station kept for itself.
    senha = DesprotegerTexto(daLinha);
    const std::string banco = IdentidadeBanco(FConnection);
    TCertificadoEstacao proprio;
    LerCertificadoEstacao(banco, kCertificadoEmpresa, proprio);
    const std::string guardada = DesprotegerTexto(proprio.SenhaProtegida);
    // An empty result counts as a password this station could not open, so its own copy is used.
    if (senha.empty()) {
        // Plain texts are compared: if the row opens to "abc" and the station holds "xyz", the
        // station's copy becomes "abc", and the next read finds them equal and writes nothing.
        senha = guardada;
    } else if (senha != guardada && !bytes.empty()) {
        try {
            GravarCertificadoEstacao(banco, kCertificadoEmpresa, {{}, ProtegerTexto(senha)});
        } catch (const std::exception&) {
            // Not kept this time; tried again on the next read.
        }
    }
    // The result speaks of the bytes only: with a NULL certificate it is false even if a password
    // was filled in.
    return !bytes.empty();
}

}  // namespace talvane
