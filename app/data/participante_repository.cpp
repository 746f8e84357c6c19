/*
 * Finds participants in the register, checks them and saves them together with the district and
 * city rows they point to. The public lookups only prepare a condition and one value;
 * BuscarPorCondicao holds the shared SELECT and the mapping. Salvar validates first, then makes
 * sure that the city and the district exist, and writes the participant last because that row
 * carries their ids. City names for new rows may come from a lookup function, given to the
 * repository or taken from a process-wide default guarded by a mutex.
 */
#include "app/data/participante_repository.h"

#include <mutex>
#include <stdexcept>

#include "app/data/nfse_helpers.h"
#include "platform/text.h"

namespace talvane {

namespace {

// A static inside a function is built on first use, and safely so across threads, which lets
// start-up code in other units set the default without depending on initialisation order.
std::mutex& ConsultaMutex() {
    static std::mutex m;
    return m;
}

// Use only with ConsultaMutex held: assigning a std::function while another thread copies it is a
// data race.
TConsultaMunicipio& ConsultaGlobal() {
    static TConsultaMunicipio consulta;
    return consulta;
}

// A missing flag counts as active. The parentheses matter because this is joined after an AND:
// without them the OR would accept every participant with a null flag, whatever the search value.
constexpr const char* kAtivo = "(P.C_ATIVO = 'S' OR P.C_ATIVO IS NULL)";
constexpr const char* kExterior = "P.C_NFSE_EXTERIOR = 'S'";
// Width of the lookup tables' name columns (C_NOMECIDADE, C_NOMEBAIRRO).
constexpr std::size_t kLarguraNome = 30;

}  // namespace

// Reaches only repositories built afterwards, since each one takes its copy in the constructor. An
// empty function removes the default.
void DefinirConsultaMunicipioPadrao(TConsultaMunicipio consulta) {
    std::lock_guard<std::mutex> lock(ConsultaMutex());
    ConsultaGlobal() = std::move(consulta);
}

// Returns a copy, so the lock is released before the lookup is called and a slow lookup does not
// block other threads.
TConsultaMunicipio ConsultaMunicipioPadrao() {
    std::lock_guard<std::mutex> lock(ConsultaMutex());
    return ConsultaGlobal();
}

// An empty argument means the default as it stands now. That may be empty too, and GarantirCidade
// then works with the typed names.
TNFSeParticipanteRepository::TNFSeParticipanteRepository(DbConnection* conexao, TConsultaMunicipio consulta)
    : TNFSeRepositoryBase(conexao), consulta_(consulta ? std::move(consulta) : ConsultaMunicipioPadrao()) {}

// The condition goes into the SQL as it is, so it must be built from fixed text, use the alias P
// and contain exactly the parameter named in parametro. The value is bound as text, and conditions
// on other types have to cast it. Among several matches the lowest id wins. On a miss p is left
// untouched, which is why the callers reset it first.
bool TNFSeParticipanteRepository::BuscarPorCondicao(const char* condicao, const char* parametro,
                                                    const std::string& valor, TNFSeParticipanteDB& p) {
    auto q = NovaConsulta();
    // LEFT JOIN keeps participants that have no district or city; inner joins would make them
    // impossible to find.
    q->SetSQL(std::string(
                  "SELECT FIRST 1 P.ID_PARTICIPANTE, P.C_NOMEPARTICIPANTE, P.C_CNPJ_CPF, P.C_INSCRICAO_RG, "
                  "P.C_ENDERECO, P.C_NRO_END_PARTICIPANTE, B.C_NOMEBAIRRO, C.C_NOMECIDADE, P.ID_CIDADE, "
                  "P.C_ESTADO, P.C_CEP, P.C_EMAIL, P.C_NFSE_EXTERIOR, P.C_NFSE_COD_PAIS, P.C_NFSE_NIF, "
                  "P.C_NFSE_MOTIVO_NAO_NIF, P.C_NFSE_CIDADE_EXT, P.C_NFSE_ESTADO_EXT, P.C_NFSE_COD_POSTAL_EXT "
                  "FROM PARTICIPANTE P LEFT JOIN BAIRROS B ON B.ID_BAIRRO = P.ID_BAIRRO "
                  "LEFT JOIN CIDADES C ON C.ID_CIDADE = P.ID_CIDADE WHERE ") +
              condicao + " ORDER BY P.ID_PARTICIPANTE");
    q->Param(parametro).SetString(valor);
    q->Open();
    if (q->Eof()) return false;
    DbQuery& r = *q;
    p.IdParticipante = CampoInteiro(r, "ID_PARTICIPANTE");
    p.Nome = CampoTexto(r, "C_NOMEPARTICIPANTE");
    p.CnpjCpf = CampoTexto(r, "C_CNPJ_CPF");
    p.InscricaoRG = CampoTexto(r, "C_INSCRICAO_RG");
    p.Endereco = CampoTexto(r, "C_ENDERECO");
    p.Numero = CampoTexto(r, "C_NRO_END_PARTICIPANTE");
    p.Bairro = CampoTexto(r, "C_NOMEBAIRRO");
    p.Cidade = CampoTexto(r, "C_NOMECIDADE");
    // Taken from the participant's own column and not from the joined table, so the code survives
    // even when CIDADES has no row for it.
    p.CodigoMunicipio = CampoTexto(r, "ID_CIDADE");
    p.UF = CampoTexto(r, "C_ESTADO");
    p.CEP = CampoTexto(r, "C_CEP");
    p.Email = CampoTexto(r, "C_EMAIL");
    p.Exterior = CampoBooleano(r, "C_NFSE_EXTERIOR");
    p.CodigoPais = CampoInteiro(r, "C_NFSE_COD_PAIS");
    p.NIF = CampoTexto(r, "C_NFSE_NIF");
    // 0 is a valid reason, as Validar accepts 0 to 2, so a missing one needs -1 to stay distinct.
    p.MotivoNaoNIF = CampoInteiroOuMenosUm(r, "C_NFSE_MOTIVO_NAO_NIF");
    p.CidadeExterior = CampoTexto(r, "C_NFSE_CIDADE_EXT");
    p.EstadoExterior = CampoTexto(r, "C_NFSE_ESTADO_EXT");
    p.CodigoPostalExterior = CampoTexto(r, "C_NFSE_COD_POSTAL_EXT");
    return true;
}

// Matches active participants only, with the punctuation taken out of the stored column and its
// letters in upper case: '12.abc.345/01de-35' is compared as '12ABC34501DE35'.
bool TNFSeParticipanteRepository::BuscarPorDocumento(const std::string& documento, TNFSeParticipanteDB& p) {
    p = TNFSeParticipanteDB::Empty();
    // The register keeps the document as typed (masks, letters of an alphanumeric CNPJ).
    const std::string doc = NormalizarCPFCNPJ(documento);
    // COALESCE turns a missing document into an empty text, so an empty search would match the
    // first participant without a document. The upper limit is the width of the cast below.
    if (doc.empty() || doc.size() > 100) return false;
    static const std::string cond =
        std::string("UPPER(REPLACE(REPLACE(REPLACE(COALESCE(P.C_CNPJ_CPF, ''), '.', ''), '/', ''), '-', '')) = "
                    "CAST(:DOC AS VARCHAR(100)) AND ") +
        kAtivo;
    return BuscarPorCondicao(cond.c_str(), "DOC", doc, p);
}

// Unlike the other lookups this one does not ask for an active participant, so an order can still
// reach one that was deactivated.
bool TNFSeParticipanteRepository::BuscarPorId(int idParticipante, TNFSeParticipanteDB& p) {
    p = TNFSeParticipanteDB::Empty();
    if (idParticipante <= 0) return false;
    // The number travels as text because BuscarPorCondicao binds only strings; the cast restores
    // the type.
    return BuscarPorCondicao("P.ID_PARTICIPANTE = CAST(:ID AS INTEGER)", "ID", std::to_string(idParticipante), p);
}

// Looks only among active participants marked as foreign, ignoring letter case and outer blanks. A
// blank NIF is refused before any query.
bool TNFSeParticipanteRepository::BuscarPorNIF(const std::string& nif, TNFSeParticipanteDB& p) {
    p = TNFSeParticipanteDB::Empty();
    const std::string n = UpperCase(Trim(nif));
    if (n.empty()) return false;
    static const std::string cond = std::string("UPPER(TRIM(P.C_NFSE_NIF)) = CAST(:NIF AS VARCHAR(100)) AND ") +
                                    kExterior + " AND " + kAtivo;
    return BuscarPorCondicao(cond.c_str(), "NIF", Utf8Left(n, 100), p);
}

// Name and country must both match, again among active foreign participants. Two with the same
// name and country cannot be told apart here, and the lower id is returned.
bool TNFSeParticipanteRepository::BuscarExteriorPorNomePais(const std::string& nome, int codigoPais,
                                                            TNFSeParticipanteDB& p) {
    p = TNFSeParticipanteDB::Empty();
    const std::string n = UpperCase(Trim(nome));
    if (n.empty() || codigoPais <= 0) return false;
    // BuscarPorCondicao takes a single parameter, so the country is joined in as text, which is
    // possible because an int yields digits only. As the text changes with the country, this
    // condition cannot be static like those above.
    const std::string cond = std::string("UPPER(TRIM(P.C_NOMEPARTICIPANTE)) = CAST(:NOME AS VARCHAR(100)) AND ") +
                             kExterior + " AND P.C_NFSE_COD_PAIS = " + std::to_string(codigoPais) + " AND " + kAtivo;
    return BuscarPorCondicao(cond.c_str(), "NOME", Utf8Left(n, 100), p);
}

// Returns the message of the first rule broken, or an empty string when the record may be saved. A
// foreign participant may lack a CPF/CNPJ, but one that is given still has to be valid.
std::string TNFSeParticipanteRepository::Validar(const TNFSeParticipanteDB& p) {
    if (!TemTexto(p.Nome)) return "Nome do participante nao informado.";
    if (p.Exterior) {
        if (p.CodigoPais <= 0 || p.CodigoPais == 1058)
            return "Tomador do exterior: informe o pais (codigo IBGE, diferente de 1058 - Brasil).";
        // With a NIF present the reason is not checked, so a value outside 0 to 2 can get through;
        // Salvar stores it as NULL.
        if (!TemTexto(p.NIF) && (p.MotivoNaoNIF < 0 || p.MotivoNaoNIF > 2))
            return "Tomador do exterior: informe o NIF ou o motivo de nao informa-lo.";
        if (TemTexto(p.CnpjCpf) && !CPFCNPJValido(p.CnpjCpf))
            return "CPF/CNPJ invalido (digito verificador nao confere).";
        return {};
    }
    if (!TemTexto(p.CnpjCpf)) return "CPF/CNPJ do participante nao informado.";
    if (!CPFCNPJValido(p.CnpjCpf)) return "CPF/CNPJ invalido (digito verificador nao confere).";
    return {};
}

// Recognises a duplicate by words in the database's message and returns any other message
// unchanged. The original text is kept after "Detalhe:" so that the cause is not lost.
std::string TNFSeParticipanteRepository::TraduzirErroGravacao(const std::string& mensagem,
                                                              const TNFSeParticipanteDB& p) {
    const std::string m = UpperCase(mensagem);
    if (m.find("UNIQUE") == std::string::npos && m.find("PRIMARY") == std::string::npos &&
        m.find("DUPLICATE") == std::string::npos)
        return mensagem;
    // Without a document the clash is not over a repeated number, so the general message below
    // would mislead the user.
    if (p.Exterior && !TemTexto(p.CnpjCpf))
        return "Nao foi possivel gravar o tomador do exterior sem CPF/CNPJ: o banco do ERP exige documento unico "
               "por participante (ja existe outro participante sem documento). Informe um documento ou ajuste o "
               "cadastro no ERP.\r\nDetalhe: " +
               mensagem;
    return "CPF/CNPJ ja cadastrado em outro participante.\r\nDetalhe: " + mensagem;
}

// Returns 0 for a blank name, which Salvar writes as NULL. The search ignores letter case, so
// "Centro" and "CENTRO" share one row, and among duplicates the oldest id is used.
int TNFSeParticipanteRepository::ObterOuCriarBairro(const std::string& nome) {
    const std::string n = Trim(nome);
    if (n.empty()) return 0;
    {
        auto q = NovaConsulta();
        q->SetSQL(
            "SELECT FIRST 1 ID_BAIRRO FROM BAIRROS WHERE UPPER(C_NOMEBAIRRO) = UPPER(CAST(:NOME AS VARCHAR(200))) "
            "ORDER BY ID_BAIRRO");
        q->Param("NOME").SetString(Utf8Left(n, 200));
        q->Open();
        if (!q->Eof()) return CampoInteiro(*q, "ID_BAIRRO");
    }
    auto q = NovaConsulta();
    q->SetSQL("INSERT INTO BAIRROS (C_NOMEBAIRRO) VALUES (:NOME) RETURNING ID_BAIRRO");
    q->Param("NOME").SetString(n);
    q->ExecSQL();
    return CampoInteiro(*q, "ID_BAIRRO");
}

// An existing city is left as it is, even when its name or state differs from the one given. The
// lookup is therefore consulted only for codes not yet registered.
void TNFSeParticipanteRepository::GarantirCidade(const std::string& codigo, const std::string& nome,
                                                 const std::string& uf) {
    const std::string c = Trim(codigo);
    if (c.empty()) return;
    {
        auto q = NovaConsulta();
        q->SetSQL("SELECT FIRST 1 1 AS TEM FROM CIDADES WHERE ID_CIDADE = CAST(:ID AS VARCHAR(100))");
        q->Param("ID").SetString(Utf8Left(c, 100));
        q->Open();
        if (!q->Eof()) return;
    }
    std::string n = Trim(nome);
    std::string u = UpperCase(Trim(uf));
    // An empty std::function tests false here; calling it would throw.
    if (consulta_) {
        try {
            std::string oficial, ufOficial;
            // The answer goes into separate strings, so a lookup that fails halfway or returns
            // false leaves the typed name and state intact.
            if (consulta_(c, oficial, ufOficial)) {
                // The official name may be longer than the column; the code is the key, so a cut
                // name is better than a taker who cannot be saved.
                n = Utf8Left(oficial, kLarguraNome);
                if (!ufOficial.empty()) u = ufOficial;
            }
        } catch (const std::exception&) {
            // Without the directory the row is made from the names that were typed.
        }
    }
    auto q = NovaConsulta();
    q->SetSQL("INSERT INTO CIDADES (ID_CIDADE, C_NOMECIDADE, C_ESTADO) VALUES (:ID, :NOME, :UF)");
    q->Param("ID").SetString(c);
    q->Param("NOME").SetString(n);
    q->Param("UF").SetString(u);
    q->ExecSQL();
}

// Updates when IdParticipante is positive, otherwise inserts, and returns the id. Broken rules
// raise std::runtime_error and database failures EDatabaseError. The city and district are written
// in the same transaction, so after a failure it is for the caller to roll them back.
int TNFSeParticipanteRepository::Salvar(const TNFSeParticipanteDB& p) {
    const std::string erro = Validar(p);
    if (!erro.empty()) throw std::runtime_error(erro);
    // A foreign participant is saved with a null ID_CIDADE, so there is no city row to prepare.
    if (!p.Exterior) GarantirCidade(p.CodigoMunicipio, p.Cidade, p.UF);
    const int idBairro = ObterOuCriarBairro(p.Bairro);

    auto q = NovaConsulta();
    // Only the INSERT sets the type 'C' and the active flag 'S'; an update leaves both alone and
    // so does not reactivate anyone. Both statements return the id, which lets the last line serve
    // either case.
    if (p.IdParticipante > 0)
        q->SetSQL(
            "UPDATE PARTICIPANTE SET C_NOMEPARTICIPANTE = :NOME, C_CNPJ_CPF = :DOC, C_INSCRICAO_RG = :RG, "
            "C_ENDERECO = :ENDERECO, C_NRO_END_PARTICIPANTE = :NUMERO, C_CEP = :CEP, C_EMAIL = :EMAIL, "
            "ID_BAIRRO = :ID_BAIRRO, ID_CIDADE = :ID_CIDADE, C_ESTADO = :UF, C_NFSE_EXTERIOR = :EXTERIOR, "
            "C_NFSE_COD_PAIS = :PAIS, C_NFSE_NIF = :NIF, C_NFSE_MOTIVO_NAO_NIF = :MOTIVO, "
            "C_NFSE_CIDADE_EXT = :CIDADE_EXT, C_NFSE_ESTADO_EXT = :ESTADO_EXT, C_NFSE_COD_POSTAL_EXT = :POSTAL_EXT "
            "WHERE ID_PARTICIPANTE = :ID RETURNING ID_PARTICIPANTE");
    else
        q->SetSQL(
            "INSERT INTO PARTICIPANTE (C_TIPOPARTICIPANTE, C_ATIVO, C_NOMEPARTICIPANTE, C_CNPJ_CPF, "
            "C_INSCRICAO_RG, C_ENDERECO, C_NRO_END_PARTICIPANTE, C_CEP, C_EMAIL, ID_BAIRRO, ID_CIDADE, C_ESTADO, "
            "C_NFSE_EXTERIOR, C_NFSE_COD_PAIS, C_NFSE_NIF, C_NFSE_MOTIVO_NAO_NIF, C_NFSE_CIDADE_EXT, "
            "C_NFSE_ESTADO_EXT, C_NFSE_COD_POSTAL_EXT) VALUES ('C', 'S', :NOME, :DOC, :RG, :ENDERECO, :NUMERO, "
            ":CEP, :EMAIL, :ID_BAIRRO, :ID_CIDADE, :UF, :EXTERIOR, :PAIS, :NIF, :MOTIVO, :CIDADE_EXT, "
            ":ESTADO_EXT, :POSTAL_EXT) RETURNING ID_PARTICIPANTE");
    DbQuery& s = *q;
    // The parameter ID exists only in the UPDATE text.
    if (p.IdParticipante > 0) s.Param("ID").SetInteger(p.IdParticipante);
    s.Param("NOME").SetString(Trim(p.Nome));
    s.Param("DOC").SetString(Trim(p.CnpjCpf));
    s.Param("RG").SetString(Trim(p.InscricaoRG));
    s.Param("ENDERECO").SetString(Trim(p.Endereco));
    s.Param("NUMERO").SetString(Trim(p.Numero));
    s.Param("CEP").SetString(Trim(p.CEP));
    s.Param("EMAIL").SetString(Trim(p.Email));
    if (idBairro > 0)
        s.Param("ID_BAIRRO").SetInteger(idBairro);
    else
        s.Param("ID_BAIRRO").SetNull();
    // A municipal code left in a foreign participant's record is ignored.
    if (!p.Exterior && TemTexto(p.CodigoMunicipio))
        s.Param("ID_CIDADE").SetString(Trim(p.CodigoMunicipio));
    else
        s.Param("ID_CIDADE").SetNull();
    s.Param("UF").SetString(UpperCase(Trim(p.UF)));
    s.Param("EXTERIOR").SetString(BoolParaSN(p.Exterior));
    if (p.Exterior) {
        ParamInteiroOuNulo(s, "PAIS", p.CodigoPais);
        ParamTextoOuNulo(s, "NIF", p.NIF);
        // -1 becomes NULL, which BuscarPorCondicao reads back as -1, while 0 is stored as a real
        // reason.
        if (p.MotivoNaoNIF >= 0 && p.MotivoNaoNIF <= 2)
            s.Param("MOTIVO").SetInteger(p.MotivoNaoNIF);
        else
            s.Param("MOTIVO").SetNull();
        ParamTextoOuNulo(s, "CIDADE_EXT", p.CidadeExterior);
        ParamTextoOuNulo(s, "ESTADO_EXT", p.EstadoExterior);
        ParamTextoOuNulo(s, "POSTAL_EXT", p.CodigoPostalExterior);
    } else {
        // Cleared explicitly so that a participant changed from foreign to domestic keeps none of
        // the old foreign data.
        for (const char* nome : {"PAIS", "NIF", "MOTIVO", "CIDADE_EXT", "ESTADO_EXT", "POSTAL_EXT"})
            s.Param(nome).SetNull();
    }
    try {
        s.ExecSQL();
    } catch (const EDatabaseError& e) {
        const std::string msg = TraduzirErroGravacao(e.what(), p);
        // Thrown again with the same type and codes, so callers that test the codes still work and
        // only the text differs.
        throw EDatabaseError(msg, e.Codes());
    }
    return CampoInteiro(s, "ID_PARTICIPANTE");
}

}  // namespace talvane
