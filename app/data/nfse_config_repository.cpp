/*
 * Loads, saves and checks the fiscal configuration for issuing NFS-e, and hands out its running
 * RPS and lot numbers. The configuration is one active row of NFSE_CONFIG shared by the stations,
 * joined on loading with the company's data and the DPS layout of its environment. Certificate
 * path, password, folders and CA file are also kept in a store of each station, whose values win
 * over the row's; loading fills that store from the row when it can, and saving writes the row
 * first and the store after it. The number counters lie in the same row but are moved only by the
 * reservation methods, not by a save. The free functions at the end form a facade that takes a
 * connection pointer, and hold the validation rules, which a save does not run by itself.
 */
#include "app/data/nfse_config_repository.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/data/certificado_estacao.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_helpers.h"
#include "platform/text.h"

namespace talvane {

namespace {

// The station's own certificate path and password over the shared row's, which hold the values of
// the station that saved last. What this station can open in the row and keeps nothing of its own
// for is copied into its store, so that a later save by another station does not take it away.
void CertificadoDaEstacao(const DbConnection& conexao, const std::string& caminhoLinha,
                          const std::string& senhaLinha, TNFSeConfig& c) {
    // The station's store is keyed by the database's identity, so a station that works with two
    // databases keeps a separate certificate for each.
    const std::string banco = IdentidadeBanco(conexao);
    TCertificadoEstacao proprio;
    // The result is not tested: a field left empty in proprio is what sends the lines below to the
    // row's value, field by field.
    LerCertificadoEstacao(banco, kCertificadoEmissao, proprio);
    c.CertificadoCaminho = proprio.Caminho.empty() ? caminhoLinha : proprio.Caminho;
    // True only while the path comes from the row. Salvar reads this flag so as not to record as
    // the station's own a path that it merely borrowed.
    c.CertificadoCaminhoCompartilhado = proprio.Caminho.empty() && !caminhoLinha.empty();
    c.CertificadoSenha = DesprotegerTexto(proprio.SenhaProtegida);
    // An own password that opens ends the work here, so the row's password is not even tried.
    if (!c.CertificadoSenha.empty()) return;
    c.CertificadoSenha = DesprotegerTexto(senhaLinha);
    // An empty result has two meanings, told apart by the row's text: if the row holds something,
    // this station could not open it and the flag is raised, which later makes Salvar keep the
    // row's password; if the row is empty too, there is simply no password.
    if (c.CertificadoSenha.empty()) {
        c.CertificadoSenhaDeOutraEstacao = !senhaLinha.empty();
        return;
    }
    // The row's password was saved along with the row's path. When this station has chosen a
    // different file, the password still serves in c, but the pair is not copied, as that would
    // replace the station's own path with the row's.
    if (!proprio.Caminho.empty() && proprio.Caminho != caminhoLinha) return;
    try {
        // The password is protected again on this station before it is stored, rather than copying
        // the row's protected text as it is.
        GravarCertificadoEstacao(banco, kCertificadoEmissao, {caminhoLinha, ProtegerTexto(c.CertificadoSenha)});
        // Reached only when the write succeeded: the path is now the station's own, so a later
        // save may keep it as such.
        c.CertificadoCaminhoCompartilhado = false;
    } catch (const std::exception&) {
        // Not kept this time: the row's values serve now, and the copy is tried on the next load.
    }
}

// The station's own folders and CA file over the shared row's. The row's are the first default,
// kept then as the station's own, so that a later save by another station does not move them.
void PastasDaEstacao(const DbConnection& conexao, TNFSeConfig& c) {
    // Expects c to hold the row's four values already: they are either replaced by the station's
    // or stored as its first default.
    const std::string banco = IdentidadeBanco(conexao);
    TPastasEstacao proprias;
    // The stored set wins as a whole. Unlike the certificate there is no fallback by field, so a
    // folder stored as empty stays empty even when the row names one.
    if (LerPastasEstacao(banco, proprias)) {
        c.DiretorioXml = proprias.DiretorioXml;
        c.DiretorioPdf = proprias.DiretorioPdf;
        c.DiretorioSchemas = proprias.DiretorioSchemas;
        c.ArquivoCA = proprias.ArquivoCA;
        return;
    }
    try {
        GravarPastasEstacao(banco, {c.DiretorioXml, c.DiretorioPdf, c.DiretorioSchemas, c.ArquivoCA});
    } catch (const std::exception&) {
        // Not kept this time: the row's values serve now, and the copy is tried on the next load.
    }
}

}  // namespace

// Environment 1 has one default layout and every other number shares the second, the same split
// into 1 and 2 used for the rows of NFSE_LEIAUTE_AMBIENTE.
std::string LeiautePadraoDoAmbiente(int ambiente) { return ambiente == 1 ? kLeiaute20260209 : kLeiaute20261020; }

// Accepts only the two known layouts, compared exactly, so callers trim first. Empty or unknown
// text gives the default: an empty text with environment 1 yields kLeiaute20260209, with
// environment 2 kLeiaute20261020.
std::string LeiauteValido(const std::string& leiaute, int ambiente) {
    return leiaute == kLeiaute20260209 || leiaute == kLeiaute20261020 ? leiaute : LeiautePadraoDoAmbiente(ambiente);
}

std::string TNFSeConfigRepository::CarregarLeiaute(int ambiente) {
    auto q = NovaConsulta();
    q->SetSQL("SELECT C_LEIAUTE FROM NFSE_LEIAUTE_AMBIENTE WHERE C_AMBIENTE = :AMBIENTE");
    // Any environment other than 1 is looked up as 2, as GravarLeiaute writes it and CarregarAtiva
    // joins it; the three have to change together.
    q->Param("AMBIENTE").SetInteger(ambiente == 1 ? 1 : 2);
    q->Open();
    // No row and a row with an unknown layout end alike, in the default, so the caller gets a
    // usable layout in either case.
    return LeiauteValido(q->Eof() ? std::string() : Trim(CampoTexto(*q, "C_LEIAUTE")), ambiente);
}

void TNFSeConfigRepository::GravarLeiaute(int ambiente, const std::string& leiaute, const std::string& origem) {
    // Reading forgives an unknown layout, writing does not: it is refused before any statement is
    // prepared, so what is stored here is one of the two known values.
    if (leiaute != kLeiaute20260209 && leiaute != kLeiaute20261020)
        throw std::invalid_argument("Leiaute da DPS desconhecido: " + leiaute);
    auto q = NovaConsulta();
    // MATCHING on the environment replaces its row if there is one and inserts it otherwise, so
    // each environment keeps a single current layout and no history.
    q->SetSQL(
        "UPDATE OR INSERT INTO NFSE_LEIAUTE_AMBIENTE (C_AMBIENTE, C_LEIAUTE, C_ORIGEM, C_DTHR_ALTERACAO) "
        "VALUES (:AMBIENTE, :LEIAUTE, :ORIGEM, CURRENT_TIMESTAMP) MATCHING (C_AMBIENTE)");
    q->Param("AMBIENTE").SetInteger(ambiente == 1 ? 1 : 2);
    q->Param("LEIAUTE").SetString(leiaute);
    // At most the first ten bytes go to the column; a shorter origin passes whole, since substr
    // from position 0 does not raise.
    q->Param("ORIGEM").SetString(origem.substr(0, 10));
    q->ExecSQL();
}

// Returns false with config left at Empty when no row is active. Besides reading, it may write to
// the station's store, through CertificadoDaEstacao and PastasDaEstacao.
bool TNFSeConfigRepository::CarregarAtiva(TNFSeConfigDB& config) {
    config = TNFSeConfigDB::Empty();
    auto q = NovaConsulta();
    // With several active rows the lowest ID_NFSE_CONFIG wins. EMPRESA is tied to a single record
    // through its RDB$DB_KEY, so more company records do not multiply the result, and the left
    // joins keep the configuration when the company or layout row is absent. The EMP_ aliases are
    // needed where both tables have a column of the same name, such as C_INSC_MUNICIPAL. The
    // certificate is reduced to 'S' or 'N' instead of being fetched.
    q->SetSQL(
        "SELECT FIRST 1 C.*, E.C_CNPJ, E.C_INSC_MUNICIPAL AS EMP_INSC_MUNICIPAL, E.C_RAZAOSOCIAL, "
        "E.C_FANTASIA, E.C_FONE, E.C_EMAIL, E.C_CID_IBGE, E.C_UF, E.C_CIDADE AS EMP_CIDADE, "
        "E.C_REGIME_TRIBUTARIO AS EMP_REGIME_TRIBUTARIO, "
        "CASE WHEN E.C_ARQUIVO_CERTIFICADO IS NULL THEN 'N' ELSE 'S' END AS EMP_TEM_CERTIFICADO, "
        "L.C_LEIAUTE AS LEIAUTE_DPS "
        "FROM NFSE_CONFIG C "
        "LEFT JOIN EMPRESA E ON E.RDB$DB_KEY = (SELECT FIRST 1 E1.RDB$DB_KEY FROM EMPRESA E1) "
        "LEFT JOIN NFSE_LEIAUTE_AMBIENTE L ON L.C_AMBIENTE = CASE WHEN C.C_AMBIENTE = 1 THEN 1 ELSE 2 END "
        "WHERE C.C_ATIVO = 'S' ORDER BY C.ID_NFSE_CONFIG");
    q->Open();
    if (q->Eof()) return false;
    DbQuery& r = *q;
    TNFSeConfigDB& c = config;
    c.IdNFSeConfig = CampoInteiro(r, "ID_NFSE_CONFIG");
    c.IdCaixa = CampoInteiro(r, "ID_CAIXA");
    c.Ativo = CampoBooleano(r, "C_ATIVO");
    c.Config.Ambiente = CampoInteiro(r, "C_AMBIENTE");
    // Must follow the reading of Ambiente, which decides the default when the joined layout is
    // null or unknown.
    c.Config.LeiauteDPS = LeiauteValido(Trim(CampoTexto(r, "LEIAUTE_DPS")), c.Config.Ambiente);
    c.Config.CNPJ = CampoTexto(r, "C_CNPJ");
    c.Config.RazaoSocial = CampoTexto(r, "C_RAZAOSOCIAL");
    c.Config.NomeFantasia = CampoTexto(r, "C_FANTASIA");
    c.Config.Fone = CampoTexto(r, "C_FONE");
    c.Config.Email = CampoTexto(r, "C_EMAIL");
    c.Config.IM = CampoTexto(r, "C_INSC_MUNICIPAL");
    // The registration typed in the fiscal configuration comes first; the company's is used only
    // when that one has no text.
    if (!TemTexto(c.Config.IM)) c.Config.IM = CampoTexto(r, "EMP_INSC_MUNICIPAL");
    c.Config.CodigoMunicipio = CampoTexto(r, "C_CID_IBGE");
    c.Config.UF = CampoTexto(r, "C_UF");
    CertificadoDaEstacao(FConnection, CampoTexto(r, "C_CERTIFICADO_CAMINHO"), CampoTexto(r, "C_CERTIFICADO_SENHA"),
                         c.Config);
    c.Config.CertificadoNumeroSerie = CampoTexto(r, "C_CERTIFICADO_NUMERO");
    c.CertificadoValidade = CampoDataHora(r, "C_CERTIFICADO_VALIDADE");
    c.Config.VersaoDF = CampoTexto(r, "C_VERSAO_DF");
    c.Config.SerieRPS = CampoTexto(r, "C_SERIE_RPS");
    // A forecast, not a reservation: with 41 as the last lot it shows 42, but the row still says
    // 41 and another station may take 42. ReservarProximoLote is what moves the counter.
    c.Config.NumeroLote = CampoInteiro(r, "C_ULTIMO_LOTE") + 1;
    c.Config.SalvarGerados = CampoBooleano(r, "C_SALVAR_GERADOS");
    c.Config.DiretorioXml = CampoTexto(r, "C_DIRETORIO_XML");
    c.Config.DiretorioPdf = CampoTexto(r, "C_DIRETORIO_PDF");
    c.Config.DiretorioSchemas = CampoTexto(r, "C_DIRETORIO_SCHEMAS");
    c.Config.ArquivoCA = CampoTexto(r, "C_ARQUIVO_CA");
    // Has to come after the four assignments above. Called earlier, it would store empty folders
    // as the station's own, or have its values overwritten by the row's.
    PastasDaEstacao(FConnection, c.Config);
    c.Config.Timeout = CampoInteiro(r, "C_TIMEOUT");
    c.NaturezaOperacao = CampoInteiro(r, "C_NATUREZA_OPERACAO");
    c.RegimeEspecialTributacao = CampoInteiro(r, "C_REGIME_ESPECIAL_TRIB");
    c.OptanteSimplesNacional = CampoBooleano(r, "C_OPTANTE_SIMPLES");
    c.RegimeApuracaoSN = CampoInteiro(r, "C_REGIME_APURACAO_SN");
    // An absent or odd value, such as 0 or 4, becomes 1, which keeps a loaded configuration inside
    // the 1 to 3 that ValidarConfigFiscal demands.
    if (c.RegimeApuracaoSN < 1 || c.RegimeApuracaoSN > 3) c.RegimeApuracaoSN = 1;
    c.IncentivadorCultural = CampoBooleano(r, "C_INCENTIVADOR_CULTURAL");
    c.CodigoServicoPadrao = CampoTexto(r, "C_CODIGO_SERVICO_PADRAO");
    c.ItemListaServico = CampoTexto(r, "C_ITEM_LISTA_SERVICO");
    c.CodigoCNAE = CampoTexto(r, "C_CNAE");
    c.CodigoTributacaoMunicipio = CampoTexto(r, "C_COD_TRIB_MUNICIPIO");
    c.AliquotaISS = CampoMoeda(r, "C_ALIQUOTA_ISS");
    c.ISSRetido = CampoBooleano(r, "C_ISS_RETIDO");
    c.AliquotaPIS = CampoMoeda(r, "C_ALIQUOTA_PIS");
    c.AliquotaCOFINS = CampoMoeda(r, "C_ALIQUOTA_COFINS");
    c.AliquotaCSLL = CampoMoeda(r, "C_ALIQUOTA_CSLL");
    c.AliquotaIR = CampoMoeda(r, "C_ALIQUOTA_IR");
    c.RetemFederais = CampoBooleano(r, "C_RETEM_FEDERAIS");
    c.AliquotaINSS = CampoMoeda(r, "C_ALIQUOTA_INSS");
    c.RetemINSS = CampoBooleano(r, "C_RETEM_INSS");
    c.SimplesHibrido = CampoBooleano(r, "C_SIMPLES_HIBRIDO");
    c.IBSCBSCST = CampoTexto(r, "C_IBSCBS_CST");
    c.IBSCBSClassTrib = CampoTexto(r, "C_IBSCBS_CLASS_TRIB");
    c.IBSCBSIndOp = CampoTexto(r, "C_IBSCBS_IND_OP");
    c.IBSCBSNBS = CampoTexto(r, "C_IBSCBS_NBS");
    c.SNRBT12 = CampoMoeda(r, "C_SN_RBT12");
    c.SNFolha12 = CampoMoeda(r, "C_SN_FOLHA12");
    c.SNAnexo = CampoInteiro(r, "C_SN_ANEXO");
    c.SNAliquotaEfetiva = CampoMoeda(r, "C_SN_ALIQUOTA_EFETIVA");
    // The column says whether to inform the registration and the field whether to omit it, so the
    // sense is turned round: only "N" gives true, while an empty column or "S" gives false. Salvar
    // turns it back.
    c.Config.OmitirIMNaDPS = SameText(Trim(CampoTexto(r, "C_INFORMAR_IM_DPS")), "N");
    c.CSTPisCofins = Trim(CampoTexto(r, "C_CST_PIS_COFINS"));
    // Zero is a valid kind here, so absence needs a value of its own outside 0 to 5; Salvar writes
    // null for such values.
    c.TipoImunidade = CampoInteiroOuMenosUm(r, "C_TIPO_IMUNIDADE");
    c.ExigibilidadeISS = CampoInteiro(r, "C_EXIGIBILIDADE_ISS");
    c.EmpresaCidadeNome = CampoTexto(r, "EMP_CIDADE");
    // Read for comparison only: ValidarCoerenciaRegime sets it against the regime fields of the
    // configuration, and Salvar does not write it.
    c.EmpresaRegimeTributario = CampoInteiro(r, "EMP_REGIME_TRIBUTARIO");
    c.EmpresaTemCertificadoProprio = CampoBooleano(r, "EMP_TEM_CERTIFICADO");
    return true;
}

// A lighter way to the folders than CarregarAtiva, with the same choice of row and the same
// precedence of the station's store. It touches only the four folder fields of pastas, and none of
// them when it returns false.
bool TNFSeConfigRepository::CarregarPastasAtiva(TNFSeConfig& pastas) {
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT FIRST 1 C_DIRETORIO_XML, C_DIRETORIO_PDF, C_DIRETORIO_SCHEMAS, C_ARQUIVO_CA FROM NFSE_CONFIG "
        "WHERE C_ATIVO = 'S' ORDER BY ID_NFSE_CONFIG");
    q->Open();
    if (q->Eof()) return false;
    pastas.DiretorioXml = CampoTexto(*q, "C_DIRETORIO_XML");
    pastas.DiretorioPdf = CampoTexto(*q, "C_DIRETORIO_PDF");
    pastas.DiretorioSchemas = CampoTexto(*q, "C_DIRETORIO_SCHEMAS");
    pastas.ArquivoCA = CampoTexto(*q, "C_ARQUIVO_CA");
    PastasDaEstacao(FConnection, pastas);
    return true;
}

bool TNFSeConfigRepository::CarregarServicoConfig(int idOSServicos, TNFSeServicoConfigDB& s) {
    // Reset before the query, so that a missing or inactive service returns false with default
    // values and not with those of a service loaded before.
    s = TNFSeServicoConfigDB();
    auto q = NovaConsulta();
    // A null C_NFSE_ATIVO counts as active, so a service on which nobody has set the flag can be
    // used; only a set value other than 'S' shuts it out. The C_NFSE columns come from the schema
    // migrations, which must have run first.
    q->SetSQL(
        "SELECT * FROM OS_SERVICOS WHERE ID_OS_SERVICOS = :ID "
        "AND (C_NFSE_ATIVO = 'S' OR C_NFSE_ATIVO IS NULL)");
    q->Param("ID").SetInteger(idOSServicos);
    q->Open();
    if (q->Eof()) return false;
    DbQuery& r = *q;
    s.IdNFSeServicoConfig = 0;
    s.IdOSServicos = CampoInteiro(r, "ID_OS_SERVICOS");
    s.Descricao = CampoTexto(r, "C_DESCRICAO");
    s.CodigoServico = CampoTexto(r, "C_NFSE_CODIGO_SERVICO");
    s.ItemListaServico = CampoTexto(r, "C_NFSE_ITEM_LISTA_SERVICO");
    s.CodigoCNAE = CampoTexto(r, "C_NFSE_CNAE");
    s.CodigoTributacaoMunicipio = CampoTexto(r, "C_NFSE_COD_TRIB_MUNICIPIO");
    s.AliquotaISS = CampoMoeda(r, "C_NFSE_ALIQUOTA_ISS");
    s.ISSRetido = CampoBooleano(r, "C_NFSE_ISS_RETIDO");
    s.AliquotaPIS = CampoMoeda(r, "C_NFSE_ALIQUOTA_PIS");
    s.AliquotaCOFINS = CampoMoeda(r, "C_NFSE_ALIQUOTA_COFINS");
    s.AliquotaCSLL = CampoMoeda(r, "C_NFSE_ALIQUOTA_CSLL");
    s.AliquotaIR = CampoMoeda(r, "C_NFSE_ALIQUOTA_IR");
    s.RetemFederais = CampoBooleano(r, "C_NFSE_RETEM_FEDERAIS");
    s.AliquotaINSS = CampoMoeda(r, "C_NFSE_ALIQUOTA_INSS");
    s.RetemINSS = CampoBooleano(r, "C_NFSE_RETEM_INSS");
    s.IBSCBSCST = CampoTexto(r, "C_NFSE_IBSCBS_CST");
    s.IBSCBSClassTrib = CampoTexto(r, "C_NFSE_IBSCBS_CLASS_TRIB");
    s.IBSCBSIndOp = CampoTexto(r, "C_NFSE_IBSCBS_IND_OP");
    s.IBSCBSNBS = CampoTexto(r, "C_NFSE_IBSCBS_NBS");
    // Repeats the rule of the query: without the null test, a service whose flag was never set
    // would be found and yet could be reported as inactive.
    s.Ativo = r.Field("C_NFSE_ATIVO").IsNull() || CampoBooleano(r, "C_NFSE_ATIVO");
    // Filled by position, so the order federal, state, municipal must match the order of the
    // members.
    s.TributosAproximados = {CampoMoeda(r, "C_NFSE_TRIB_APROX_FED"), CampoMoeda(r, "C_NFSE_TRIB_APROX_EST"),
                             CampoMoeda(r, "C_NFSE_TRIB_APROX_MUN")};
    return true;
}

// Adds one to the counter and reads the new value in one statement, so two stations cannot both
// take the same value from a separate read. A null counter gives 1, and 41 gives 42. Returns 0
// when no row has this id. The value is used up in the row as part of the current transaction.
int TNFSeConfigRepository::Reservar(const char* coluna, const char* descricao, int idNFSeConfig) {
    // A column name cannot be a bound parameter, so it is formatted into the text; it must remain
    // one of the program's constants, as in the two callers below. COALESCE is needed because null
    // + 1 is null.
    const std::string sql = fmt::format(
        "UPDATE NFSE_CONFIG SET {0} = COALESCE({0}, 0) + 1, C_DT_ALTERACAO = CURRENT_TIMESTAMP "
        "WHERE ID_NFSE_CONFIG = :ID RETURNING {0}",
        coluna);
    // The loop has no condition of its own: it ends by returning the number or by raising, at the
    // latest on attempt kTentativasReserva.
    for (int tentativa = 1;; ++tentativa) {
        // Taken anew for each attempt, since it measures one lock wait and not the time spent over
        // all the attempts.
        const auto inicio = std::chrono::steady_clock::now();
        try {
            auto q = NovaConsulta();
            q->SetSQL(sql);
            q->Param("ID").SetInteger(idNFSeConfig);
            q->ExecSQL();
            auto& f = q->Field(coluna);
            // COALESCE makes the counter of an existing row non-null, so a null here means that
            // the update matched no row.
            return f.IsNull() ? 0 : f.AsInteger();
        } catch (const EDatabaseError& e) {
            // Another transaction changed the row and committed: in read committed the statement
            // sees the new value when it runs again, so a retry hands out the next number. Firebird
            // reports the end of the lock wait with the same codes when the other transaction is
            // still open: a retry would only wait again, so an attempt that waited about that long
            // ends it (the engine ends its wait somewhat early or late; a reservation itself is short).
            const bool esperouBloqueio = std::chrono::steady_clock::now() - inicio >=
                                         std::chrono::milliseconds(kEsperaBloqueioSegundos * 500);
            // This test comes before the general conflict test, or a long lock wait would be
            // retried and wait again. The limit is half the configured wait: seconds times 500
            // gives milliseconds, so a wait of 10 s would put it at 5 s.
            if (EsperaDeBloqueioEsgotada(e) || (esperouBloqueio && ConflitoDeAtualizacao(e)))
                throw std::runtime_error(fmt::format(
                    "Nao foi possivel reservar o proximo numero de {}: outra estacao mantem a configuracao "
                    "fiscal bloqueada. Tente novamente.\r\nDetalhe: {}",
                    descricao, e.what()));
            // Errors that are not update conflicts go on unchanged, with their original type, and
            // are not retried.
            if (!ConflitoDeAtualizacao(e)) throw;
            if (tentativa >= kTentativasReserva)
                throw std::runtime_error(fmt::format(
                    "Nao foi possivel reservar o proximo numero de {} apos {} tentativas: outra estacao "
                    "esta reservando numeros ao mesmo tempo. Tente novamente.\r\nDetalhe: {}",
                    descricao, kTentativasReserva, e.what()));
            // The pause grows by 2 ms with each attempt (2, 4, 6 and so on), giving the other
            // station time to finish without making the user notice.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * tentativa));
        }
    }
}

int TNFSeConfigRepository::ReservarProximoRPS(int idNFSeConfig) {
    return Reservar("C_ULTIMO_RPS", "RPS", idNFSeConfig);
}

int TNFSeConfigRepository::ReservarProximoLote(int idNFSeConfig) {
    return Reservar("C_ULTIMO_LOTE", "lote", idNFSeConfig);
}

// Only looks: nothing is locked or counted, so the number shown may be taken by another station
// before it is reserved. Returns 0 when the row does not exist, while an existing row with a null
// counter gives 1.
int TNFSeConfigRepository::PreverProximoRPS(int idNFSeConfig) {
    auto q = NovaConsulta();
    q->SetSQL("SELECT COALESCE(C_ULTIMO_RPS, 0) + 1 AS PROXIMO FROM NFSE_CONFIG WHERE ID_NFSE_CONFIG = :ID");
    q->Param("ID").SetInteger(idNFSeConfig);
    q->Open();
    return q->Eof() ? 0 : CampoInteiro(*q, "PROXIMO");
}

bool TNFSeConfigRepository::CarregarCertificadoEmpresa(std::vector<std::uint8_t>& bytes, std::string& senha) {
    // Both are emptied first, so that nothing of a certificate the caller held before can be taken
    // for the company's.
    bytes.clear();
    senha.clear();
    return TEmpresaRepository(&FConnection).CarregarCertificado(bytes, senha);
}

// Updates the row when IdNFSeConfig is positive, inserts one otherwise, and returns the row's id.
// It checks nothing: ValidarConfigFiscal has to be called beforehand. The station's stores are
// written after the statement, so an error raised by them reaches the caller when the row's
// statement has already run.
int TNFSeConfigRepository::Salvar(const TNFSeConfigDB& c) {
    // A password this station could not open is left in the row as it is, for the stations (and
    // older versions) that read it there; protected first, so that a failure leaves the row as it was.
    const bool manterSenhaDaLinha = c.Config.CertificadoSenha.empty() && c.Config.CertificadoSenhaDeOutraEstacao;
    const std::string senhaProtegida = ProtegerTexto(c.Config.CertificadoSenha);
    auto q = NovaConsulta();
    // Both statements share their parameter names, apart from :ID, so that one block of
    // assignments serves both; a new column has to enter the update, both lists of the insert and
    // that block. C_ULTIMO_RPS and C_ULTIMO_LOTE are left out on purpose of the update: a form
    // loaded earlier would otherwise set back numbers reserved since. The layout is not saved here
    // either, but by GravarLeiaute.
    if (c.IdNFSeConfig > 0)
        q->SetSQL(
            "UPDATE NFSE_CONFIG SET ID_CAIXA = :ID_CAIXA, C_ATIVO = :ATIVO, C_AMBIENTE = :AMBIENTE, "
            "C_INSC_MUNICIPAL = :IM, C_VERSAO_DF = :VERSAO_DF, C_SERIE_RPS = :SERIE_RPS, C_TIMEOUT = :TIMEOUT, "
            "C_CERTIFICADO_CAMINHO = :CERT_CAMINHO, C_CERTIFICADO_NUMERO = :CERT_NUMERO, "
            "C_CERTIFICADO_SENHA = COALESCE(:CERT_SENHA, C_CERTIFICADO_SENHA), C_CERTIFICADO_VALIDADE = :CERT_VALIDADE, "
            "C_DIRETORIO_XML = :DIR_XML, C_DIRETORIO_PDF = :DIR_PDF, C_DIRETORIO_SCHEMAS = :DIR_SCHEMAS, "
            "C_ARQUIVO_CA = :ARQUIVO_CA, C_SALVAR_GERADOS = :SALVAR_GERADOS, C_NATUREZA_OPERACAO = :NATUREZA, "
            "C_REGIME_ESPECIAL_TRIB = :REGIME_ESPECIAL, C_OPTANTE_SIMPLES = :OPTANTE, C_REGIME_APURACAO_SN = :APURACAO_SN, "
            "C_INCENTIVADOR_CULTURAL = :INCENTIVADOR, C_CODIGO_SERVICO_PADRAO = :COD_SERVICO, "
            "C_ITEM_LISTA_SERVICO = :ITEM_LISTA, C_CNAE = :CNAE, C_COD_TRIB_MUNICIPIO = :COD_TRIB, "
            "C_ALIQUOTA_ISS = :ALIQ_ISS, C_ISS_RETIDO = :ISS_RETIDO, C_ALIQUOTA_PIS = :ALIQ_PIS, "
            "C_ALIQUOTA_COFINS = :ALIQ_COFINS, C_ALIQUOTA_CSLL = :ALIQ_CSLL, C_ALIQUOTA_IR = :ALIQ_IR, "
            "C_RETEM_FEDERAIS = :RETEM_FEDERAIS, C_ALIQUOTA_INSS = :ALIQ_INSS, C_RETEM_INSS = :RETEM_INSS, "
            "C_SIMPLES_HIBRIDO = :SIMPLES_HIBRIDO, C_IBSCBS_CST = :IBSCBS_CST, "
            "C_IBSCBS_CLASS_TRIB = :IBSCBS_CLASS, C_IBSCBS_IND_OP = :IBSCBS_INDOP, C_IBSCBS_NBS = :IBSCBS_NBS, "
            "C_SN_RBT12 = :SN_RBT12, C_SN_FOLHA12 = :SN_FOLHA12, C_SN_ANEXO = :SN_ANEXO, "
            "C_SN_ALIQUOTA_EFETIVA = :SN_ALIQUOTA_EFETIVA, C_INFORMAR_IM_DPS = :INFORMAR_IM, C_CST_PIS_COFINS = :CST_PIS_COFINS, "
            "C_TIPO_IMUNIDADE = :TIPO_IMUNIDADE, C_EXIGIBILIDADE_ISS = :EXIGIBILIDADE, "
            "C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE ID_NFSE_CONFIG = :ID RETURNING ID_NFSE_CONFIG");
    else
        q->SetSQL(
            "INSERT INTO NFSE_CONFIG (ID_CAIXA, C_ATIVO, C_AMBIENTE, C_INSC_MUNICIPAL, C_VERSAO_DF, "
            "C_SERIE_RPS, C_TIMEOUT, C_CERTIFICADO_CAMINHO, C_CERTIFICADO_NUMERO, C_CERTIFICADO_SENHA, "
            "C_CERTIFICADO_VALIDADE, C_DIRETORIO_XML, C_DIRETORIO_PDF, C_DIRETORIO_SCHEMAS, C_ARQUIVO_CA, C_SALVAR_GERADOS, "
            "C_NATUREZA_OPERACAO, C_REGIME_ESPECIAL_TRIB, C_OPTANTE_SIMPLES, C_INCENTIVADOR_CULTURAL, "
            "C_CODIGO_SERVICO_PADRAO, C_ITEM_LISTA_SERVICO, C_CNAE, C_COD_TRIB_MUNICIPIO, C_ALIQUOTA_ISS, "
            "C_ISS_RETIDO, C_ALIQUOTA_PIS, C_ALIQUOTA_COFINS, C_ALIQUOTA_CSLL, C_ALIQUOTA_IR, "
            "C_RETEM_FEDERAIS, C_ALIQUOTA_INSS, C_RETEM_INSS, C_SIMPLES_HIBRIDO, C_IBSCBS_CST, "
            "C_IBSCBS_CLASS_TRIB, C_IBSCBS_IND_OP, C_IBSCBS_NBS, C_SN_RBT12, C_SN_FOLHA12, C_SN_ANEXO, "
            "C_INFORMAR_IM_DPS, C_CST_PIS_COFINS, C_TIPO_IMUNIDADE, C_EXIGIBILIDADE_ISS, C_REGIME_APURACAO_SN, "
            "C_SN_ALIQUOTA_EFETIVA) VALUES "
            "(:ID_CAIXA, :ATIVO, :AMBIENTE, :IM, :VERSAO_DF, :SERIE_RPS, :TIMEOUT, :CERT_CAMINHO, "
            ":CERT_NUMERO, :CERT_SENHA, :CERT_VALIDADE, :DIR_XML, :DIR_PDF, :DIR_SCHEMAS, :ARQUIVO_CA, :SALVAR_GERADOS, "
            ":NATUREZA, :REGIME_ESPECIAL, :OPTANTE, :INCENTIVADOR, :COD_SERVICO, :ITEM_LISTA, :CNAE, "
            ":COD_TRIB, :ALIQ_ISS, :ISS_RETIDO, :ALIQ_PIS, :ALIQ_COFINS, :ALIQ_CSLL, :ALIQ_IR, "
            ":RETEM_FEDERAIS, :ALIQ_INSS, :RETEM_INSS, :SIMPLES_HIBRIDO, :IBSCBS_CST, :IBSCBS_CLASS, "
            ":IBSCBS_INDOP, :IBSCBS_NBS, :SN_RBT12, :SN_FOLHA12, :SN_ANEXO, :INFORMAR_IM, "
            ":CST_PIS_COFINS, :TIPO_IMUNIDADE, :EXIGIBILIDADE, :APURACAO_SN, :SN_ALIQUOTA_EFETIVA) RETURNING ID_NFSE_CONFIG");
    DbQuery& p = *q;
    // Set only for the update, as the insert has no :ID parameter.
    if (c.IdNFSeConfig > 0) p.Param("ID").SetInteger(c.IdNFSeConfig);
    p.Param("ID_CAIXA").SetInteger(c.IdCaixa);
    p.Param("ATIVO").SetString(BoolParaSN(c.Ativo));
    p.Param("AMBIENTE").SetInteger(c.Config.Ambiente);
    p.Param("IM").SetString(c.Config.IM);
    p.Param("VERSAO_DF").SetString(c.Config.VersaoDF);
    p.Param("SERIE_RPS").SetString(c.Config.SerieRPS);
    p.Param("TIMEOUT").SetInteger(c.Config.Timeout);
    p.Param("CERT_CAMINHO").SetString(c.Config.CertificadoCaminho);
    p.Param("CERT_NUMERO").SetString(c.Config.CertificadoNumeroSerie);
    // Null is the signal that COALESCE in the update understands as "keep the stored password".
    // Any other value replaces it, so a password that was merely unreadable here is not wiped for
    // the other stations.
    if (manterSenhaDaLinha)
        p.Param("CERT_SENHA").SetNull();
    else
        p.Param("CERT_SENHA").SetString(senhaProtegida);
    ParamDataOuNulo(p, "CERT_VALIDADE", c.CertificadoValidade);
    p.Param("DIR_XML").SetString(c.Config.DiretorioXml);
    p.Param("DIR_PDF").SetString(c.Config.DiretorioPdf);
    p.Param("DIR_SCHEMAS").SetString(c.Config.DiretorioSchemas);
    p.Param("ARQUIVO_CA").SetString(c.Config.ArquivoCA);
    p.Param("SALVAR_GERADOS").SetString(BoolParaSN(c.Config.SalvarGerados));
    p.Param("NATUREZA").SetInteger(c.NaturezaOperacao);
    p.Param("REGIME_ESPECIAL").SetInteger(c.RegimeEspecialTributacao);
    p.Param("OPTANTE").SetString(BoolParaSN(c.OptanteSimplesNacional));
    p.Param("APURACAO_SN").SetInteger(c.RegimeApuracaoSN);
    p.Param("INCENTIVADOR").SetString(BoolParaSN(c.IncentivadorCultural));
    p.Param("COD_SERVICO").SetString(c.CodigoServicoPadrao);
    p.Param("ITEM_LISTA").SetString(c.ItemListaServico);
    p.Param("CNAE").SetString(c.CodigoCNAE);
    p.Param("COD_TRIB").SetString(c.CodigoTributacaoMunicipio);
    p.Param("ALIQ_ISS").SetCurrency(c.AliquotaISS);
    p.Param("ISS_RETIDO").SetString(BoolParaSN(c.ISSRetido));
    p.Param("ALIQ_PIS").SetCurrency(c.AliquotaPIS);
    p.Param("ALIQ_COFINS").SetCurrency(c.AliquotaCOFINS);
    p.Param("ALIQ_CSLL").SetCurrency(c.AliquotaCSLL);
    p.Param("ALIQ_IR").SetCurrency(c.AliquotaIR);
    p.Param("RETEM_FEDERAIS").SetString(BoolParaSN(c.RetemFederais));
    p.Param("ALIQ_INSS").SetCurrency(c.AliquotaINSS);
    p.Param("RETEM_INSS").SetString(BoolParaSN(c.RetemINSS));
    p.Param("SIMPLES_HIBRIDO").SetString(BoolParaSN(c.SimplesHibrido));
    p.Param("IBSCBS_CST").SetString(Trim(c.IBSCBSCST));
    p.Param("IBSCBS_CLASS").SetString(Trim(c.IBSCBSClassTrib));
    p.Param("IBSCBS_INDOP").SetString(Trim(c.IBSCBSIndOp));
    p.Param("IBSCBS_NBS").SetString(Trim(c.IBSCBSNBS));
    p.Param("SN_RBT12").SetCurrency(c.SNRBT12);
    p.Param("SN_FOLHA12").SetCurrency(c.SNFolha12);
    p.Param("SN_ANEXO").SetInteger(c.SNAnexo);
    p.Param("SN_ALIQUOTA_EFETIVA").SetCurrency(c.SNAliquotaEfetiva);
    p.Param("INFORMAR_IM").SetString(c.Config.OmitirIMNaDPS ? "N" : "S");
    p.Param("CST_PIS_COFINS").SetString(Trim(c.CSTPisCofins));
    // Zero is stored as a real choice; a value outside 0 to 5, such as -1 for none, becomes null,
    // so the two remain distinct when loaded again.
    if (c.TipoImunidade >= 0 && c.TipoImunidade <= 5)
        p.Param("TIPO_IMUNIDADE").SetInteger(c.TipoImunidade);
    else
        p.Param("TIPO_IMUNIDADE").SetNull();
    p.Param("EXIGIBILIDADE").SetInteger(c.ExigibilidadeISS);
    p.ExecSQL();
    // RETURNING gives the id in both branches. The tests for id > 0 below keep the station's
    // stores untouched when no row came back.
    const int id = CampoInteiro(p, "ID_NFSE_CONFIG");
    // This station's own values, which the next save of another station leaves alone. A station that
    // could open nothing and chose no path of its own keeps nothing: it still reads the row.
    const std::string banco = IdentidadeBanco(FConnection);
    // Starts from the values on the form; the next lines take away what is not this station's own.
    TCertificadoEstacao guardado, proprio{c.Config.CertificadoCaminho, senhaProtegida};
    if (manterSenhaDaLinha) {
        // There was no password to protect, so whatever ProtegerTexto made of the empty text must
        // not pass for one of the station's own.
        proprio.SenhaProtegida.clear();
        if (c.Config.CertificadoCaminhoCompartilhado) proprio.Caminho.clear();
    }
    // Written when there is something to keep, or when an older record exists, which would
    // otherwise win over the row on the next load. The store is read only if path and password are
    // both empty. Example: a borrowed path and an unreadable password leave both empty, so a
    // station without a record stays without one and goes on reading the row.
    if (id > 0 && (!proprio.Caminho.empty() || !proprio.SenhaProtegida.empty() ||
                   LerCertificadoEstacao(banco, kCertificadoEmissao, guardado)))
        GravarCertificadoEstacao(banco, kCertificadoEmissao, proprio);
    if (id > 0) {
        // A store that cannot be written matters only when it keeps older folders, which would be
        // read in place of these; otherwise the row's serve this station.
        try {
            GravarPastasEstacao(banco, {c.Config.DiretorioXml, c.Config.DiretorioPdf, c.Config.DiretorioSchemas,
                                        c.Config.ArquivoCA});
        } catch (const std::exception&) {
            TPastasEstacao guardadas;
            // Raises again the error of the failed write, not one of its own, so the caller learns
            // why the folders were not kept.
            if (LerPastasEstacao(banco, guardadas)) throw;
        }
    }
    return id;
}

// ---- facade ----

bool LerConfigBanco(TNFSeDBConnectionConfig& config) { return CarregarConfigConexao(config); }

// Empty text means valid, as in the other Validar functions. Only the presence of the database
// path is checked; no connection is attempted.
std::string ValidarConfigBanco(const TNFSeDBConnectionConfig& config) {
    if (!TemTexto(config.Database)) return "Informe o caminho do banco de dados.";
    return {};
}

void GravarConfigBanco(const TNFSeDBConnectionConfig& config) { SalvarConfigConexao(config); }

bool LerConfigFiscalAtiva(DbConnection* conexao, TNFSeConfigDB& config) {
    // Without a connection config stays as the caller passed it, whereas with one it is reset even
    // when no active row is found.
    if (!conexao) return false;
    return TNFSeConfigRepository(conexao).CarregarAtiva(config);
}

// Prepares a configuration to start from, with only the company's data filled in over Empty.
// Nothing is written to the database. False leaves config at Empty, also when there is no
// connection.
bool NovaConfigFiscalDaEmpresa(DbConnection* conexao, TNFSeConfigDB& config) {
    config = TNFSeConfigDB::Empty();
    if (!conexao) return false;
    TEmpresaDB e;
    if (!TEmpresaRepository(conexao).Carregar(e)) return false;
    TNFSeConfig& c = config.Config;
    c.CNPJ = e.CNPJ;
    c.RazaoSocial = e.RazaoSocial;
    c.NomeFantasia = e.NomeFantasia;
    c.Fone = e.Fone;
    c.Email = e.Email;
    // The company's registration goes straight into the field, the same source that CarregarAtiva
    // falls back on when the configuration has none.
    c.IM = e.InscricaoMunicipal;
    c.CodigoMunicipio = e.CodigoMunicipio;
    c.UF = e.UF;
    config.EmpresaCidadeNome = e.Cidade;
    config.EmpresaRegimeTributario = e.RegimeTributario;
    config.EmpresaTemCertificadoProprio = e.TemCertificado;
    return true;
}

int GravarConfigFiscal(DbConnection* conexao, const TNFSeConfigDB& config) {
    // The readers in this facade turn a null pointer into false; a save has no such quiet answer
    // and goes through ConexaoObrigatoria before the repository is built.
    return TNFSeConfigRepository(&ConexaoObrigatoria(conexao)).Salvar(config);
}

// Returns the first problem found, or empty text when there is none, so the order of the tests
// decides which message the user sees. Company data come first, because they are corrected on
// another screen.
std::string ValidarConfigFiscal(const TNFSeConfigDB& c) {
    if (c.Config.Ambiente == 0) return "Informe o ambiente de emissão.";
    if (!TemTexto(c.Config.CNPJ))
        return "CNPJ do prestador não encontrado. Cadastre o CNPJ na Empresa antes de salvar a configuração fiscal.";
    if (!CNPJValido(c.Config.CNPJ))
        return "O CNPJ do prestador (cadastro da Empresa) é inválido. Corrija o cadastro da Empresa antes de continuar.";
    // Only digits are counted, so punctuation does no harm: "35.50308" has seven and passes.
    // Whether the municipality exists is not checked.
    if (!TemTexto(c.Config.CodigoMunicipio) || SomenteDigitos(c.Config.CodigoMunicipio).size() != 7)
        return "Código IBGE do município da Empresa está ausente ou inválido (deve ter 7 dígitos).";
    // Counts characters and not bytes, after trimming, so " SP " passes; the letters themselves
    // are not compared with a list of states.
    if (Utf8Length(Trim(c.Config.UF)) != 2) return "UF da Empresa não informada no cadastro da Empresa.";
    // The registration is required only when the DPS is to carry it; with OmitirIMNaDPS set, an
    // empty one is accepted.
    if (!c.Config.OmitirIMNaDPS && !TemTexto(c.Config.IM))
        return "Inscrição municipal não informada (nem na configuração fiscal, nem no cadastro da Empresa).";
    if (c.NaturezaOperacao < 1 || c.NaturezaOperacao > 6)
        return "Natureza da operação inválida (deve ser um valor de 1 a 6 do Padrão Nacional ABRASF).";
    if (c.RegimeEspecialTributacao < 0 || c.RegimeEspecialTributacao > 9)
        return "Regime especial de tributação inválido (deve ser um valor de 0 a 9 da lista da configuração fiscal).";
    if (c.RegimeApuracaoSN < 1 || c.RegimeApuracaoSN > 3)
        return "Regime de apuração do Simples Nacional inválido (deve ser 1, 2 ou 3).";
    // Currency() is zero, and both ends are allowed: 0 and 100 pass, while a negative rate or
    // 100.01 does not.
    if (c.SNAliquotaEfetiva < Currency() || c.SNAliquotaEfetiva > Currency::FromInteger(100))
        return "Alíquota efetiva do Simples Nacional inválida (deve ser de 0 a 100%).";
    if (c.RegimeEspecialTributacao == 6 && !c.OptanteSimplesNacional)
        return "Regime especial \"ME-EPP Simples Nacional\" (6) exige que \"Optante Simples Nacional\" esteja marcado.";
    // The NBS is tied to the cClassTrib: without the latter it may be empty or incomplete.
    // Punctuation is ignored, so "1.0101.11.00" counts as nine digits.
    if (TemTexto(c.IBSCBSClassTrib) && SomenteDigitos(c.IBSCBSNBS).size() != 9)
        return "Codigo NBS (9 digitos) nao informado ou invalido: obrigatorio sempre que o cClassTrib do IBS/CBS "
               "esta preenchido. Use \"Buscar tabela oficial...\" para preencher NBS/cClassTrib juntos.";
    // Comes last, when each field has passed its own range, since it compares fields with one
    // another.
    const std::string coerencia = ValidarCoerenciaRegime(c);
    if (!coerencia.empty())
        return "Incoerencia entre o regime tributario da Empresa (CRT) e a configuracao fiscal:\r\n" + coerencia +
               "\r\nCorrija o regime tributario na tela da Empresa ou os campos de regime especial/Simples "
               "Nacional nesta configuracao antes de salvar.";
    return {};
}

bool LerCertificadoEmpresa(DbConnection* conexao, std::vector<std::uint8_t>& bytes, std::string& senha) {
    if (!conexao) return false;
    return TNFSeConfigRepository(conexao).CarregarCertificadoEmpresa(bytes, senha);
}

// Compares the company's tax regime (CRT) with the configuration and, unlike ValidarConfigFiscal,
// gathers all the contradictions instead of stopping at the first. Empty text means none. A CRT
// outside 1 to 4, such as 0 for a company without one, matches no rule and so passes.
std::string ValidarCoerenciaRegime(const TNFSeConfigDB& c) {
    std::vector<std::string> msgs;
    const int crt = c.EmpresaRegimeTributario;
    if ((crt == 1 || crt == 2) && !c.OptanteSimplesNacional)
        AdicionarMensagem(fmt::format("Empresa e optante do Simples Nacional (CRT={}), mas a configuracao fiscal "
                                      "nao marca \"Simples\".",
                                      crt),
                          msgs);
    // Two independent tests: CRT 3 with Simples marked and special regime 6 gives two messages,
    // joined by a line break.
    if (crt == 3) {
        if (c.OptanteSimplesNacional)
            AdicionarMensagem("Empresa esta no Regime Normal (CRT=3), mas a configuracao fiscal marca \"Simples "
                              "Nacional\".",
                              msgs);
        if (c.RegimeEspecialTributacao == 5 || c.RegimeEspecialTributacao == 6)
            AdicionarMensagem("Empresa esta no Regime Normal (CRT=3), mas o regime especial de tributacao "
                              "configurado e de MEI/Simples Nacional.",
                              msgs);
    }
    // For CRT 4 only special regime 5 is accepted; whether Simples is marked is not examined in
    // this case.
    if (crt == 4 && c.RegimeEspecialTributacao != 5)
        AdicionarMensagem("Empresa e MEI (CRT=4), mas o regime especial de tributacao configurado nao e \"MEI\".",
                          msgs);
    return JuntarTextos(msgs, "\r\n");
}

// Payroll as a percentage of revenue, both over twelve months: 60,000 over 200,000 gives 30. Zero
// or negative revenue gives 0, which avoids the division by zero and leads AnexoPorFatorR to 5.
Currency CalcularFatorR(Currency rbt12, Currency folha12) {
    if (!(rbt12 > Currency())) return Currency();
    return (folha12 * 100) / rbt12;
}

// The limit itself belongs to the upper side: 28 gives 3, 27.99 gives 5. It expects a percentage
// as CalcularFatorR returns it, not a fraction such as 0.28.
int AnexoPorFatorR(Currency fatorR) { return fatorR >= Currency::FromInteger(28) ? 3 : 5; }

void AdicionarMensagem(const std::string& texto, std::vector<std::string>& lista) { lista.push_back(texto); }

}  // namespace talvane
