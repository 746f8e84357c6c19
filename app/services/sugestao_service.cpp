/*
 * Works out the suggested taxation of a service note, with alerts on what is missing or
 * inconsistent. Sugerir passes one TNFSeSugestaoEstado through the steps: a step writes its
 * suggestion and origin into R and, where the user can decide, keeps the effective value in the
 * state for later steps. The order is fixed by these dependencies: the rule searches need service
 * and taker, the withholdings need the deductions, and the totals need them all. A problem becomes
 * an alert and the run goes on; the list of errors decides at the end whether the note can be
 * sent.
 */
#include "app/services/sugestao_service.h"

#include <charconv>
#include <utility>
#include <vector>

#include "app/data/db_error.h"
#include "app/data/db_query.h"
#include "app/data/nfse_helpers.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/data/participante_repository.h"
#include "app/data/repository_base.h"
#include "app/data/servico_repository.h"
#include "app/services/os_nfse_mapper.h"
#include "app/services/regras_repository.h"
#include "app/services/retencao_iss.h"
#include "app/services/sugestao_etapas.h"
#include "app/services/validacoes_fiscais.h"
#include "platform/currency.h"
#include "platform/text.h"

namespace talvane {
namespace {

using N = TNFSeAlertaNivel;
using RF = TNFSeRetencaoFederal;

// The units differ: kCem, kCinco and kDois are percentages, where 5 means 5%, while kDez is an
// amount in reais.
const Currency kZero;
const Currency kCem = Currency::FromInteger(100);
const Currency kDez = Currency::FromInteger(10);
const Currency kCinco = Currency::FromInteger(5);
const Currency kDois = Currency::FromInteger(2);
// The smallest step Currency holds. Rates are taken as different when they are further apart than
// this: 2.0000 and 2.0001 count as equal, 2.0002 does not.
const Currency kTolerancia = Currency::FromRaw(1);  // 0.0001

std::string Dois(Currency v) { return FormatCurr("0.00", v); }
// A tie goes to the even cent: 0.125 gives 0.12 and 0.135 gives 0.14.
Currency Centavos(Currency v) { return RoundHalfEven(v, 2); }
Currency MaxZero(Currency v) { return v < kZero ? kZero : v; }

// Parses the digits left after the rest is dropped. Text without digits gives 0, because
// from_chars fails on an empty range, and so does a number too large for int; callers read 0 as
// not informed.
int InteiroDosDigitos(const std::string& texto) {
    const std::string d = ApenasDigitos(texto);
    int v = 0;
    const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// Compares by range instead of calling isdigit, which is undefined for negative char values such
// as accented letters may have.
bool TemDigito(const std::string& s) {
    for (char c : s)
        if (c >= '0' && c <= '9') return true;
    return false;
}


// Brings an order's taker to the same shape DoParticipante gives a registered one, so the later
// steps need not know the source. A field added to one converter needs its counterpart in the
// other.
TNFSeSugestaoTomador DaOS(const TOSCabecalhoNFSe& os) {
    TNFSeSugestaoTomador t;
    t.Nome = Trim(os.TomadorNome);
    t.Documento = NormalizarCPFCNPJ(os.TomadorCpfCnpj);
    t.Email = Trim(os.TomadorEmail);
    t.CodigoMunicipio = InteiroDosDigitos(os.TomadorCodigoMunicipio);
    t.UF = UpperCase(Trim(os.TomadorUF));
    t.Inscricao = Trim(os.TomadorInscricao);
    t.Exterior = os.TomadorExterior;
    t.CodigoPais = os.TomadorCodigoPais;
    t.NIF = Trim(os.TomadorNIF);
    t.MotivoNaoNIF = os.TomadorMotivoNaoNIF;
    t.CidadeExterior = Trim(os.TomadorCidadeExterior);
    t.EstadoExterior = Trim(os.TomadorEstadoExterior);
    t.CodigoPostalExterior = Trim(os.TomadorCodigoPostalExterior);
    return t;
}

// A municipality code that cannot be read becomes 0, as in DaOS, and the taker step reports it for
// an identified taker in Brazil.
TNFSeSugestaoTomador DoParticipante(const TNFSeParticipanteDB& p) {
    TNFSeSugestaoTomador t;
    t.Nome = Trim(p.Nome);
    t.Documento = NormalizarCPFCNPJ(p.CnpjCpf);
    t.Email = Trim(p.Email);
    t.CodigoMunicipio = InteiroDosDigitos(p.CodigoMunicipio);
    t.UF = UpperCase(Trim(p.UF));
    t.Inscricao = Trim(p.InscricaoRG);
    t.Exterior = p.Exterior;
    t.CodigoPais = p.CodigoPais;
    t.NIF = Trim(p.NIF);
    t.MotivoNaoNIF = p.MotivoNaoNIF;
    t.CidadeExterior = Trim(p.CidadeExterior);
    t.EstadoExterior = Trim(p.EstadoExterior);
    t.CodigoPostalExterior = Trim(p.CodigoPostalExterior);
    return t;
}

// The first non-empty of the service's and the configuration's code, with its origin.
void DoServicoOuConfig(TNFSeCampoTexto& campo, const std::string& doServico, const std::string& daConfig,
                       const std::string& descricao) {
    // A service value of blanks counts as empty. When both sources are empty the field is still
    // set, to an empty text with origin "config", so test the value and not the origin to know
    // whether a code was found.
    const std::string s = Trim(doServico);
    if (!s.empty())
        campo.Definir(s, "servico", false, descricao);
    else
        campo.Definir(Trim(daConfig), "config", false, descricao);
}

// A failed query counts as not imported, which covers a database without this table: the IBS/CBS
// step then does without the official table instead of losing the whole suggestion.
bool TabelasImportadas(DbConnection& c) {
    try {
        DbQuery q(c);
        q.SetSQL("SELECT COUNT(*) FROM NFSE_TAB_CORRELACAO_META");
        q.Open();
        return !q.Eof() && q.Field(0).AsInt64() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Rows of the official table for the item: its digits, or the first four digits of the national code.
constexpr const char* kFiltroItem =
    " FROM NFSE_TAB_CLASSTRIB WHERE (REPLACE(C_ITEM_LC116, '.', '') = :ITEM OR REPLACE(C_ITEM_LC116, '.', '') = :ITEM4)";

// Without a national code the item's own digits stand for both forms.
std::string Item4(const std::string& item, const std::string& nacional) {
    // A national code "010701" gives "0107", while item "1.07" gives "107". Searching for both
    // finds the row whether or not the table pads the item with a zero.
    return nacional.empty() ? ApenasDigitos(item) : nacional.substr(0, 4);
}

struct Combinacao {
    std::string NBS, CIndOp, CClassTrib;
};

std::vector<Combinacao> CombinacoesDoItem(DbConnection& c, const std::string& item, const std::string& nacional) {
    DbQuery q(c);
    // Two rows are enough to tell none, one and several apart. DISTINCT is applied before FIRST,
    // so repeated rows of one combination do not make it look ambiguous.
    q.SetSQL(std::string("SELECT FIRST 2 DISTINCT C_NBS, C_CINDOP, C_CCLASSTRIB") + kFiltroItem);
    q.Param("ITEM").SetString(ApenasDigitos(item));
    q.Param("ITEM4").SetString(Item4(item, nacional));
    std::vector<Combinacao> r;
    for (q.Open(); !q.Eof(); q.Next())
        r.push_back({ApenasDigitos(CampoTexto(q, "C_NBS")), ApenasDigitos(CampoTexto(q, "C_CINDOP")),
                     ApenasDigitos(CampoTexto(q, "C_CCLASSTRIB"))});
    return r;
}

// The codes are bound as given, while the table's side has its dots removed, so they must be
// passed without dots to match.
bool CombinacaoExiste(DbConnection& c, const std::string& item, const std::string& nacional, const std::string& nbs,
                      const std::string& indOp, const std::string& classTrib) {
    DbQuery q(c);
    // Existence is the whole question, so one constant row is fetched.
    q.SetSQL(std::string("SELECT FIRST 1 1") + kFiltroItem +
             " AND REPLACE(C_NBS, '.', '') = :NBS AND REPLACE(C_CINDOP, '.', '') = :INDOP"
             " AND REPLACE(C_CCLASSTRIB, '.', '') = :CLASS");
    q.Param("ITEM").SetString(ApenasDigitos(item));
    q.Param("ITEM4").SetString(Item4(item, nacional));
    q.Param("NBS").SetString(nbs);
    q.Param("INDOP").SetString(indOp);
    q.Param("CLASS").SetString(classTrib);
    q.Open();
    return !q.Eof();
}

}  // namespace

// The first two of the seven digits give the state: "3550308" gives "SP". Another length or an
// unlisted prefix gives an empty text, which the callers take as unknown and not as a mismatch.
std::string UFDoCodigoIBGE(const std::string& codigo) {
    if (codigo.size() != 7) return {};
    static const std::pair<const char*, const char*> ufs[] = {
        {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"}, {"17", "TO"},
        {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"}, {"26", "PE"}, {"27", "AL"},
        {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"}, {"33", "RJ"}, {"35", "SP"}, {"41", "PR"},
        {"42", "SC"}, {"43", "RS"}, {"50", "MS"}, {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
    for (const auto& [prefixo, uf] : ufs)
        if (codigo.compare(0, 2, prefixo) == 0) return uf;
    return {};
}

namespace sugestao {

// 2. Configuration.
void Configuracao(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    TNFSeConfigDB& cfg = s.Cfg;
    cfg = TNFSeConfigDB();
    r.TemConfig = TNFSeConfigRepository(&c).CarregarAtiva(cfg);
    // Without an active configuration the run continues on an empty record, because later steps
    // read cfg without asking TemConfig again.
    if (!r.TemConfig) {
        cfg = TNFSeConfigDB::Empty();
        r.AdicionarAlerta(N::anErro, "", "Configuracao de NFS-e ativa nao encontrada.");
    }
    r.OptanteSimples = cfg.OptanteSimplesNacional;
    // Regime 5 makes the issuer an MEI for the whole run: it selects the regime keys of both rule
    // searches and clears the calculated withholdings.
    r.Mei = cfg.RegimeEspecialTributacao == 5;
    // Kept as digits for the state lookup, which needs exactly seven characters, and as a number
    // for comparison with other municipalities.
    const std::string digitosMunEmitente = ApenasDigitos(cfg.Config.CodigoMunicipio);
    r.CodigoMunicipioEmitente = InteiroDosDigitos(cfg.Config.CodigoMunicipio);
    r.UFEmitente = UpperCase(Trim(cfg.Config.UF));
    // Either a path or a serial number will do. This looks at the settings alone and does not open
    // the certificate; AliquotaPublicada makes no consultation without it.
    s.TemCertificado = !Trim(cfg.Config.CertificadoCaminho).empty() || !Trim(cfg.Config.CertificadoNumeroSerie).empty();
    // Skipped when there is no configuration, since the alert above already explains why
    // certificate and municipality are absent.
    if (r.TemConfig) {
        // The dates are compared by day, so a certificate raises no alert on its last day, and a
        // validity of 0 counts as unknown and raises none either.
        if (!s.TemCertificado)
            r.AdicionarAlerta(N::anErro, "", "Certificado digital nao configurado na configuracao fiscal.");
        else if (cfg.CertificadoValidade > 0 && DateOf(cfg.CertificadoValidade) < Today())
            r.AdicionarAlerta(N::anErro, "",
                              "O certificado digital venceu em " + DateToStr(cfg.CertificadoValidade) +
                                  ": atualize-o na configuracao.");
        if (r.CodigoMunicipioEmitente <= 0) {
            r.AdicionarAlerta(N::anErro, "", "Municipio (codigo IBGE) da empresa nao informado.");
        } else if (!r.UFEmitente.empty()) {
            // Municipality "3550308" with state "RJ" is reported, because the lookup gives "SP"; a
            // code whose state cannot be told is let through.
            const std::string uf = UFDoCodigoIBGE(digitosMunEmitente);
            if (!uf.empty() && uf != r.UFEmitente)
                r.AdicionarAlerta(N::anAviso, "",
                                  "No cadastro da empresa a UF (" + r.UFEmitente + ") nao corresponde ao municipio IBGE " +
                                      digitosMunEmitente + " (" + uf + ").");
        }
    }
}

// 3. The order, or the participant.
void OrdemOuParticipante(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeSugestaoEntrada& AEntrada = s.Entrada;
    int& idServico = s.IdServico;
    Currency& valor = s.Valor;
    Currency& desconto = s.Desconto;
    // These are starting values. An order that is found replaces service, value and discount,
    // while a participant supplies the taker and leaves them alone.
    idServico = AEntrada.IdOSServicos;
    valor = AEntrada.ValorServicos;
    desconto = AEntrada.DescontoIncondicionado;
    s.TemTomador = false;
    // An order goes before a participant. When the order is not found there is no fallback to the
    // participant: the error stands and no taker is set.
    if (AEntrada.IdOSCabecalho > 0) {
        TOSRepository osRepo(&c);
        TOSCabecalhoNFSe os;
        if (!osRepo.CarregarCabecalho(AEntrada.IdOSCabecalho, os)) {
            r.AdicionarAlerta(N::anErro, "", "OS " + std::to_string(AEntrada.IdOSCabecalho) + " nao encontrada.");
        } else {
            const std::vector<TOSServicoNFSe> linhas = osRepo.CarregarServicos(AEntrada.IdOSCabecalho);
            // Drops the service id that came with the entry, so an order without services is not
            // taxed by a service that is not on it.
            idServico = 0;
            if (linhas.empty()) {
                r.AdicionarAlerta(N::anErro, "servico_id",
                                  "OS " + std::to_string(os.NumeroOS) + " nao possui servicos para emissao de NFS-e.");
            } else {
                // The first line's service drives rules and rates. With more lines the suggestion
                // is still computed, under an error that asks for one note per service.
                idServico = linhas.front().IdServicoCadastro;
                if (linhas.size() > 1)
                    r.AdicionarAlerta(N::anErro, "servico_id",
                                      "OS " + std::to_string(os.NumeroOS) + " possui " + std::to_string(linhas.size()) +
                                          " servicos vinculados: emita uma NFS-e por servico.");
            }
            // Both amounts are references into the state, so what is computed here is what the
            // later steps read.
            CalcularValoresOS(os, linhas, valor, desconto);
            // The rules and rates are those of the month the note declares.
            if (AEntrada.DataEmissao <= 0) s.Competencia = DataDeCompetencia(os.Competencia, s.Competencia);
            s.Tomador = DaOS(os);
            s.TemTomador = true;
        }
    } else if (AEntrada.IdParticipante > 0) {
        // A participant not found raises no alert here: TemTomador stays false and the taker step
        // asks for a taker.
        TNFSeParticipanteDB p;
        if (TNFSeParticipanteRepository(&c).BuscarPorId(AEntrada.IdParticipante, p)) {
            s.Tomador = DoParticipante(p);
            s.TemTomador = true;
        }
    }
    // Copied after both branches, so the result shows the values in use and not those of the
    // entry.
    r.ValorServicos = valor;
    r.DescontoIncondicionado = desconto;
    r.IdOSServicos = idServico;
}

// 4. The service.
void Servico(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeConfigDB& cfg = s.Cfg;
    TNFSeServicoCatalogoDB& serv = s.Serv;
    std::string& item = s.Item;
    serv = TNFSeServicoCatalogoDB();
    // An id of 0 or less is not looked up. The steps after this one ask ServicoEncontrado before
    // they use the service's data.
    r.ServicoEncontrado = s.IdServico > 0 && TNFSeServicoRepository(&c).BuscarPorId(s.IdServico, serv);
    // Zero means no rate of its own, and AliquotaISS then goes on to the configuration's.
    s.AliqServico = Currency();
    item.clear();
    if (!r.ServicoEncontrado) {
        r.AdicionarAlerta(N::anErro, "servico_id", "Selecione o servico.");
    } else {
        if (!serv.Ativo) r.AdicionarAlerta(N::anAviso, "servico_id", "Servico inativo para NFS-e.");
        // The codes fall back to the configuration one by one: a service with its own item can
        // still take the municipal code from the configuration.
        DoServicoOuConfig(r.ItemLC116, serv.ItemListaServico, cfg.ItemListaServico, "Item da lista LC 116");
        // Taken after the fallback, so the alert on a missing item below means that service and
        // configuration are both blank.
        item = r.ItemLC116.Valor;
        DoServicoOuConfig(r.CodigoCNAE, serv.CodigoCNAE, cfg.CodigoCNAE, "");
        DoServicoOuConfig(r.CodigoTributacaoMunicipio, serv.CodigoTributacaoMunicipio, cfg.CodigoTributacaoMunicipio,
                          "Codigo de tributacao municipal");
        DoServicoOuConfig(r.CodigoServico, serv.CodigoServico, cfg.CodigoServicoPadrao, "");
        s.AliqServico = NormalizarAliquotaPercentual(serv.AliquotaISS);
        if (item.empty())
            r.AdicionarAlerta(N::anErro, "item_lc116", "Servico sem item da LC 116 (informe no cadastro do servico).");
    }
    // Comes from the item in use, whichever source gave it. The published rate, the official
    // IBS/CBS table and the event check all depend on this code.
    r.CodigoTributacaoNacional = NormalizarCodigoTributacaoNacional(item);
    s.AliqConfig = NormalizarAliquotaPercentual(cfg.AliquotaISS);
}

// 5. The taker.
void Tomador(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeSugestaoTomador& tom = s.Tomador;
    r.TomadorEncontrado = s.TemTomador;
    // Type 2 is set beforehand so that the later steps have a valid key even without a taker.
    r.TomadorTipo.Definir(2, "cliente", false, "");
    if (!s.TemTomador) {
        r.AdicionarAlerta(N::anErro, "cliente_id", "Selecione o tomador (participante).");
    } else {
        r.TomadorNome = tom.Nome;
        r.TomadorDocumento = tom.Documento;
        r.TomadorCodigoMunicipio = tom.CodigoMunicipio;
        r.TomadorExterior = tom.Exterior;
        r.TomadorCodigoPais = tom.CodigoPais;
        // An order for a consumer not identified: a person, and a note without taker.
        const bool semTomador = !tom.Exterior && tom.Documento.empty() && Trim(tom.Nome).empty();
        // A taker abroad is 4 whatever the document; a CPF or an unidentified consumer is 1; the
        // rest, an invalid document included, is 2. The type also indexes NomesTipoTomador, so a
        // new one needs an entry there.
        const int tipo = tom.Exterior ? 4 : (EhCPF(tom.Documento) || semTomador ? 1 : 2);
        r.TomadorTipo.Definir(tipo, "cliente", false, NomesTipoTomador[static_cast<std::size_t>(tipo)]);
        if (tom.Exterior) {
            // Code 1058 counts as no country here, just as 0 does.
            if (tom.CodigoPais <= 0 || tom.CodigoPais == 1058)
                r.AdicionarAlerta(N::anErro, "cliente_id", "Tomador no exterior sem pais no cadastro do participante.");
            // A reason of 0 is an answer; a negative one means that none was given.
            if (tom.NIF.empty() && tom.MotivoNaoNIF < 0)
                r.AdicionarAlerta(N::anErro, "cliente_id",
                                  "Tomador no exterior: informe o NIF ou o motivo de nao informa-lo no cadastro do "
                                  "participante.");
            if (tom.CidadeExterior.empty() || tom.EstadoExterior.empty() || tom.CodigoPostalExterior.empty())
                r.AdicionarAlerta(N::anErro, "cliente_id",
                                  "Tomador no exterior: informe cidade, estado/provincia e codigo postal no cadastro "
                                  "do participante.");
        } else if (semTomador) {
            r.AdicionarAlerta(N::anAviso, "cliente_id",
                              "OS sem tomador (consumidor nao identificado): a NFS-e sai sem tomador. Com ISS ou "
                              "tributo federal retido ela e' recusada: informe o cliente na OS.");
        } else {
            // A taker with a name but no document comes here and gets the error, because an
            // unidentified consumer must have both blank.
            if (!EhCPF(tom.Documento) && !EhCNPJ(tom.Documento))
                r.AdicionarAlerta(N::anErro, "cliente_doc", "CPF/CNPJ do tomador invalido.");
            if (tom.CodigoMunicipio <= 0) {
                r.AdicionarAlerta(N::anAviso, "cliente_cod_mun", "Tomador sem municipio (codigo IBGE) no cadastro.");
            } else if (!tom.UF.empty()) {
                // Turned back into text for the lookup, which accepts seven digits; a shorter code
                // gives no state and therefore no warning.
                const std::string uf = UFDoCodigoIBGE(std::to_string(tom.CodigoMunicipio));
                if (!uf.empty() && uf != tom.UF)
                    r.AdicionarAlerta(N::anAviso, "cliente_uf",
                                      "No cadastro do tomador a UF (" + tom.UF + ") nao corresponde ao municipio IBGE " +
                                          std::to_string(tom.CodigoMunicipio) + " (" + uf + ").");
            }
        }
        // The inscription must have a digit to go in the DPS: "ISENTO" becomes empty and is
        // reported as information, "123-4" is kept as written. A taker abroad has none sent, and
        // without a notice.
        std::string im = TemDigito(tom.Inscricao) ? tom.Inscricao : std::string();
        if (tom.Exterior) im.clear();
        r.TomadorInscricaoMunicipal.Definir(im, "cliente", false, "Inscricao municipal do tomador na DPS");
        if (!tom.Exterior && !tom.Inscricao.empty() && im.empty())
            r.AdicionarAlerta(N::anInfo, "tomador_im",
                              "Inscricao municipal do tomador \"" + tom.Inscricao + "\" sem digitos: nao vai na DPS.");
    }
    s.TipoTomador = r.TomadorTipo.Valor;
}

// 6. Place of provision.
void LocalPrestacao(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    r.CodigoMunicipioPrestacao.Definir(r.CodigoMunicipioEmitente, "empresa", true,
                                       "Municipio onde o servico e' prestado (padrao: municipio do emitente)");
    // A decision of 0 or less means none. The user's choice changes this effective value alone;
    // the suggestion shown stays the issuer's municipality.
    s.LocalPrestacao = d.CodigoMunicipioPrestacao > 0 ? d.CodigoMunicipioPrestacao : r.CodigoMunicipioEmitente;
    if (s.LocalPrestacao > 0 && s.LocalPrestacao != r.CodigoMunicipioEmitente)
        r.AdicionarAlerta(N::anInfo, "cod_mun_prestacao",
                          "Servico prestado fora do municipio do emitente: confira o municipio de incidencia do ISS "
                          "(LC 116, art. 3o), apurado pelo Ambiente Nacional.");
}

// 7. Applicable ISS rule.
void RegraISS(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    // Regimes and MunTomador stay in the state because RegraRetencao searches with the same keys.
    s.Regimes = ListaCandidatosPorIndicadores(r.OptanteSimples, r.Mei);
    s.MunTomador = s.TemTomador ? s.Tomador.CodigoMunicipio : 0;
    // Emptied before the search; the later steps go by TemRegraISS before they use a field of the
    // rule.
    r.RegraISS = TNFSeRegraISSDB::Empty();
    // The issuer's municipality is the key without a wildcard, so no rule can apply without it.
    // The search date is the competence, not today, so an order of a past month gets the rule
    // valid then.
    if (r.CodigoMunicipioEmitente > 0 && r.ServicoEncontrado)
        r.TemRegraISS = TNFSeRegraISSRepository(&c).ObterAplicavel(
            r.CodigoMunicipioEmitente, s.IdServico, s.MunTomador, s.TipoTomador, s.Regimes, s.Competencia, r.RegraISS);
}

// 8. Exigibility, country and foreign trade.
void Exigibilidade(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeRegraISSDB& regra = r.RegraISS;
    const TNFSeSugestaoTomador& tom = s.Tomador;
    // The sources come in rising strength: configuration, a rule that decides (0 or more), a taker
    // abroad. With 0 configured, 2 in the rule and a foreign taker the suggestion is 3, origin
    // "cliente".
    int exig = s.Cfg.ExigibilidadeISS;
    std::string exigOrigem = "config";
    if (r.TemRegraISS && regra.ExigibilidadeISS >= 0) {
        exig = regra.ExigibilidadeISS;
        exigOrigem = "regra_iss";
    }
    if (s.TemTomador && tom.Exterior) {
        exig = 3;
        exigOrigem = "cliente";
    }
    r.ExigibilidadeISS.Definir(exig, exigOrigem, true, DescricaoExigibilidade(exig));
    // A decision counts from 0 to 7. Outside that range, as with -1, the suggestion stands.
    const int exigEfetiva = d.ExigibilidadeISS >= 0 && d.ExigibilidadeISS <= 7 ? d.ExigibilidadeISS : exig;
    s.ExigEfetiva = exigEfetiva;
    const bool exterior = s.TemTomador && tom.Exterior;
    s.Exterior = exterior;
    // Tests the effective value, so the notice goes away once the user picks another exigibility.
    if (exterior && exigEfetiva == 3)
        r.AdicionarAlerta(N::anInfo, "exigibilidade_iss",
                          "Exportacao so' se o resultado do servico se verifica no exterior (LC 116, art. 2o, paragrafo "
                          "unico); se o resultado ocorre no Brasil, escolha \"Exigivel\".");
    const char* descPais = "Pais onde o resultado do servico se verifica (codigo IBGE)";
    if (exterior)
        r.PaisResultado.Definir(tom.CodigoPais, "cliente", true, descPais);
    else
        r.PaisResultado.Definir(0, "padrao", true, descPais);
    // The user's country goes first, then the foreign taker's; 0 remains when neither gives one.
    s.PaisEfetivo = d.PaisResultado > 0 ? d.PaisResultado : r.PaisResultado.Valor;
    // A foreign taker is enough, even when the user makes the ISS due in Brazil. The defaults
    // below are set in any case, but Tributacao copies them only when this is true.
    r.ComExtInformar = exterior || exigEfetiva == 3;
    r.ComExtModo.Definir(1, "padrao", true, "1 = Transfronteirico");
    r.ComExtVinculo.Definir(0, "padrao", true, "0 = Sem vinculo com o tomador");
    r.ComExtMoeda.Definir(220, "padrao", true, "Moeda (codigo BACEN): 220 = Dolar dos EUA");
    r.ComExtMecPrestador.Definir(1, "padrao", true, "01 = Nenhum");
    r.ComExtMecTomador.Definir(1, "padrao", true, "01 = Nenhum");
    r.ComExtMovBens.Definir(1, "padrao", true, "1 = Nao");
    r.ComExtMDIC.Definir(0, "padrao", true, "0 = Nao enviar ao MDIC");
    // There is no source to suggest this amount from, so its absence is an error and not a
    // default.
    if (r.ComExtInformar && d.ComExtValorMoeda <= kZero)
        r.AdicionarAlerta(N::anErro, "comext_valor_moeda",
                          "Comercio exterior: informe o valor do servico na moeda estrangeira.");
    // With any other exigibility BaseISSLiquido gives an ISS of zero and AliquotaNaDPS does not
    // send the rate.
    s.Tributavel = exigEfetiva == 0 || exigEfetiva == 7;
}

// 9. Immunity and municipal benefit.
void ImunidadeEBeneficio(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeRegraISSDB& regra = r.RegraISS;
    const int imunidade = s.Cfg.TipoImunidade > 0 ? s.Cfg.TipoImunidade : 0;
    r.TipoImunidade.Definir(imunidade, "config", true, DescricaoImunidade(imunidade));
    // Zero is a decision too: it replaces a configured 3, for example. Values outside 0 to 5 leave
    // the configuration's.
    s.ImunidadeEfetiva = d.TipoImunidade >= 0 && d.TipoImunidade <= 5 ? d.TipoImunidade : imunidade;
    // The rule's reduction is taken together with its benefit number or not at all;
    // ConferirRestante warns about a rule that has the percentage alone.
    const bool beneficioDaRegra = r.TemRegraISS && !regra.NumBeneficio.empty();
    const std::string origemBeneficio = beneficioDaRegra ? "regra_iss" : "padrao";
    r.NumBeneficio.Definir(beneficioDaRegra ? regra.NumBeneficio : std::string(), origemBeneficio, true,
                           "Beneficio municipal (nBM, 14 digitos)");
    r.BMReducaoBCPercentual.Definir(beneficioDaRegra ? regra.BaseReducaoPercentual : kZero, origemBeneficio, true,
                                    "Reducao da base de calculo (%) do beneficio");
    // The flags tell a field the user emptied from one left undecided: with the flag set, an empty
    // number removes the rule's benefit.
    s.BeneficioEfetivo = d.TemNumBeneficio ? ApenasDigitos(d.NumBeneficio) : r.NumBeneficio.Valor;
    s.ReducaoPercEfetiva = d.TemBMReducaoBCPercentual ? d.BMReducaoBCPercentual : r.BMReducaoBCPercentual.Valor;
    s.ReducaoValorEfetiva = d.TemBMReducaoBCValor ? d.BMReducaoBCValor : kZero;
    // Has to follow the decisions, so that it covers a reduction typed by the user as well as the
    // rule's. A 30% reduction without a number becomes zero and the base stays whole.
    if (s.BeneficioEfetivo.empty()) {
        s.ReducaoPercEfetiva = kZero;
        s.ReducaoValorEfetiva = kZero;
    }
    s.ProcessoEfetivo = ApenasDigitos(d.NumProcessoSuspensao);
}

// 10. Place of incidence and the municipality's published rate.
void AliquotaPublicada(TNFSeSugestaoEstado& s, const TNFSeFonteAliquotaMunicipal& fonte) {
    TNFSeSugestaoResultado& r = s.R;
    const std::string& item = s.Item;
    const std::string& nacional = r.CodigoTributacaoNacional;
    // Stays zero on the paths that obtain no rate, which AliquotaISS reads as nothing published.
    s.AliqPublicada = Currency();
    // The place of incidence is worked out under these same conditions, so the later check of the
    // benefit's municipality depends on them too.
    if (r.ServicoEncontrado && !nacional.empty() && r.TemConfig && s.TemCertificado) {
        r.MunicipioIncidencia = DeterminarLocalIncidencia(item, r.CodigoMunicipioEmitente, s.LocalPrestacao,
                                                          s.MunTomador, r.MotivoIncidencia);
        // An empty source is accepted: the rate then comes from the rule, the service or the
        // configuration.
        if (r.MunicipioIncidencia > 0 && fonte) {
            r.ParametroMunicipal = fonte(r.MunicipioIncidencia, nacional, s.Competencia, s.Entrada.ConsultarMunicipio);
            const TNFSeParamMunConsulta& pm = r.ParametroMunicipal;
            // A municipality without a published rate is a warning, since the note would probably
            // be rejected. A failed consultation is information, because it tells nothing about
            // the rate. Other statuses raise no alert and leave the rate at zero.
            if (pm.Status == "ok") {
                s.AliqPublicada = pm.Aliquota;
            } else if (pm.Status == "sem_aliquota") {
                r.AdicionarAlerta(N::anAviso, "item_lc116",
                                  "O municipio " + std::to_string(r.MunicipioIncidencia) +
                                      " nao publicou no Sistema Nacional NFS-e aliquota para o servico " + item +
                                      " (cTribNac " + nacional + ") em " + FormatDateTime("dd/mm/yyyy", s.Competencia) +
                                      ": a transmissao deve ser rejeitada (E0312). " + pm.Mensagem);
            } else if (pm.Status == "erro") {
                r.AdicionarAlerta(N::anInfo, "aliq_iss",
                                  "Nao foi possivel consultar a parametrizacao do municipio no Sistema Nacional: " +
                                      pm.Mensagem);
            }
        }
    }
}

// 11. ISS rate.
void AliquotaISS(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeRegraISSDB& regra = r.RegraISS;
    const Currency aliqPublicada = s.AliqPublicada;
    const Currency aliqServico = s.AliqServico;
    Currency& aliq = s.Aliq;
    std::string& aliqOrigem = s.AliqOrigem;
    // The first source above zero wins. With no rule, 3% published and 2% in the service, the rate
    // is 3% from "municipio". A rule with a rate of 0 does not decide, and the configuration's
    // rate is taken even when it is zero.
    if (r.TemRegraISS && regra.AliquotaISS > kZero) {
        aliq = regra.AliquotaISS;
        aliqOrigem = "regra_iss";
    } else if (aliqPublicada > kZero) {
        aliq = aliqPublicada;
        aliqOrigem = "municipio";
    } else if (aliqServico > kZero) {
        aliq = aliqServico;
        aliqOrigem = "servico";
    } else {
        aliq = s.AliqConfig;
        aliqOrigem = "config";
    }
    // Subtracts the smaller from the larger, so the order of the arguments does not matter.
    auto difere = [](Currency a, Currency b) { return (a > b ? a - b : b - a) > kTolerancia; };
    // A rule's 2% against a published 3% gives the warning. When the suggestion agrees with the
    // published rate, the service's own rate is compared instead, as advice to update the record.
    if (aliqPublicada > kZero && aliq > kZero && difere(aliqPublicada, aliq))
        r.AdicionarAlerta(N::anAviso, "aliq_iss",
                          "A aliquota sugerida (" + Dois(aliq) + "%, " +
                              (aliqOrigem == "regra_iss" ? "regra de ISS" : "cadastro") +
                              ") difere da publicada pelo municipio no Sistema Nacional (" + Dois(aliqPublicada) + "%).");
    else if (aliqPublicada > kZero && aliqServico > kZero && difere(aliqPublicada, aliqServico))
        r.AdicionarAlerta(N::anInfo, "aliq_iss",
                          "O cadastro do servico tem " + Dois(aliqServico) + "%, mas o municipio publicou " +
                              Dois(aliqPublicada) + "%: considere atualizar o servico.");
    r.AliquotaISS.Definir(aliq, aliqOrigem, true, "Aliquota do ISS em percentual");
    // The checks in this step judge the suggested rate, that is, the registered data. The rate in
    // effect, typed or suggested, is judged in AliquotaNaDPS.
    s.AliqEfetiva = d.TemAliquotaISS ? NormalizarAliquotaPercentual(d.AliquotaISS) : aliq;
    std::string m;
    // The validator's own message in m is not shown: the alerts here name the record that has to
    // be corrected.
    if (!ValidarAliquotaISS("aliq_iss", aliq.ToDouble(), m)) {
        if (aliqOrigem == "regra_iss")
            r.AdicionarAlerta(N::anAviso, "aliq_iss",
                              "A regra de ISS sugere " + Dois(aliq) + "%, acima do maximo de 5%: corrija a aliquota da regra.");
        else
            r.AdicionarAlerta(N::anAviso, "aliq_iss",
                              std::string("O cadastro (") + (aliqOrigem == "servico" ? "servico" : "configuracao fiscal") +
                                  ") tem aliquota de " + Dois(aliq) +
                                  "%, acima do maximo de 5%: corrija-o (informe em percentual, ex.: 2,00 para 2%).");
    }
}

// 12. ISS withholding.
void RetencaoISS(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeRegraISSDB& regra = r.RegraISS;
    // No rule is passed as -1. A service not found counts as not withholding, which leaves the
    // decision to the configuration.
    const TRetencaoISSSugerida sugerida = SugerirRetencaoISS(r.TemRegraISS ? regra.ISSRetido : -1,
                                                             r.ServicoEncontrado && s.Serv.ISSRetido, s.Cfg.ISSRetido);
    const int retido = sugerida.Retido ? 1 : 0;
    r.ISSRetido.Definir(retido, sugerida.Origem, true, "1 = ISS retido pelo tomador");
    // Can differ from the suggestion, so the responsible party is settled twice below: once for
    // the suggestion and once for what is in effect.
    s.RetidoEfetivo = RetencaoISSEfetiva(d.ISSRetido, sugerida.Retido);
    int responsavel = 1;
    std::string responsavelOrigem = "padrao";
    // Nothing withheld gives 0. A rule gives the intermediary for exactly 2, and another value
    // from 0 up counts as the taker.
    if (retido == 0) {
        responsavel = 0;
    } else if (r.TemRegraISS && regra.ResponsavelRetencao >= 0) {
        responsavel = regra.ResponsavelRetencao == 2 ? 2 : 1;
        responsavelOrigem = "regra_iss";
    }
    r.ResponsavelRetencao.Definir(responsavel, responsavelOrigem, true, "1 = tomador, 2 = intermediario");
    s.ResponsavelEfetivo = responsavel;
    // A decision is taken as it comes, and ConferirRestante checks its range. When the user turns
    // on a withholding that was not suggested, the taker is filled in, because the suggestion's 0
    // names nobody.
    if (d.ResponsavelRetencao >= 0)
        s.ResponsavelEfetivo = d.ResponsavelRetencao;
    else if (s.RetidoEfetivo && responsavel == 0)
        s.ResponsavelEfetivo = 1;
}

// 13. Deductions.
void Deducoes(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeRegraISSDB& regra = r.RegraISS;
    Currency deducoes;
    std::string deducoesOrigem = "padrao";
    if (r.TemRegraISS && (regra.DeducaoValor > kZero || regra.DeducaoPercentual > kZero)) {
        // The percentage applies after the discount and adds to the fixed amount: 1000.00 less a
        // discount of 100.00, with a rule of 50.00 plus 10%, gives 50.00 + 90.00 = 140.00.
        deducoes = Centavos(regra.DeducaoValor + CentavosDePercentual(s.Valor - s.Desconto, regra.DeducaoPercentual));
        deducoesOrigem = "regra_iss";
    }
    r.ValorDeducoes.Definir(deducoes, deducoesOrigem, true, "");
    // The flag allows a decision of zero deductions against a rule that suggests some.
    s.DeducoesEfetivas = d.TemValorDeducoes ? d.ValorDeducoes : deducoes;
}

// 14a. The applicable withholding rule.
void RegraRetencao(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    r.RegraRetencao = TNFSeRegraRetencaoDB::Empty();
    // This search also needs a taker, unlike the one for the ISS rule. Without one,
    // RetencoesFederais goes by the service and the configuration.
    if (r.CodigoMunicipioEmitente > 0 && r.ServicoEncontrado && s.TemTomador)
        r.TemRegraRetencao = TNFSeRegraRetencaoRepository(&c).ObterAplicavel(
            r.CodigoMunicipioEmitente, s.IdServico, s.MunTomador, s.TipoTomador, s.Regimes, s.Competencia,
            r.RegraRetencao);
}

// 14b. Federal withholdings.
void RetencoesFederais(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const TNFSeConfigDB& cfg = s.Cfg;
    const TNFSeServicoCatalogoDB& serv = s.Serv;
    const int tipoTomador = s.TipoTomador;
    TNFSeValoresRetencao& aliquotas = s.Aliquotas;
    TNFSeValoresRetencao valores;
    aliquotas = TNFSeValoresRetencao();
    std::string origemFederais = "padrao", origemINSS = "padrao";
    const TNFSeRegraRetencaoDB& rr = r.RegraRetencao;
    // A rule replaces service and configuration for all five taxes: one it does not withhold is
    // zero here, even if the service has a rate for it.
    if (r.TemRegraRetencao) {
        origemFederais = origemINSS = "regra_retencao";
        aliquotas[RF::rfIRRF] = rr.ReterIRRF ? rr.AliquotaIRRF : kZero;
        aliquotas[RF::rfCSLL] = rr.ReterCSLL ? rr.AliquotaCSLL : kZero;
        aliquotas[RF::rfPIS] = rr.ReterPIS ? rr.AliquotaPIS : kZero;
        aliquotas[RF::rfCOFINS] = rr.ReterCOFINS ? rr.AliquotaCOFINS : kZero;
        aliquotas[RF::rfINSS] = rr.ReterINSS ? rr.AliquotaINSS : kZero;
    } else if (r.ServicoEncontrado) {
        // The flag and the rate are chosen apart: when the configuration alone asks for
        // withholding, a rate above zero in the service is still preferred, tax by tax.
        auto escolher = [](Currency a, Currency b) { return a > kZero ? a : b; };
        if (serv.RetemFederais || cfg.RetemFederais) {
            origemFederais = serv.RetemFederais ? "servico" : "config";
            aliquotas[RF::rfIRRF] = escolher(serv.AliquotaIR, cfg.AliquotaIR);
            aliquotas[RF::rfCSLL] = escolher(serv.AliquotaCSLL, cfg.AliquotaCSLL);
            aliquotas[RF::rfPIS] = escolher(serv.AliquotaPIS, cfg.AliquotaPIS);
            aliquotas[RF::rfCOFINS] = escolher(serv.AliquotaCOFINS, cfg.AliquotaCOFINS);
        }
        // INSS has its own flag and origin, so it can be withheld by the service while the other
        // four follow the configuration or are not withheld.
        if (serv.RetemINSS || cfg.RetemINSS) {
            origemINSS = serv.RetemINSS ? "servico" : "config";
            aliquotas[RF::rfINSS] = escolher(serv.AliquotaINSS, cfg.AliquotaINSS);
        }
    }
    // Uses the effective deductions, so Deducoes must have run. A value of 1000.00 less 140.00 of
    // deductions and 100.00 of discount gives 760.00, on which IRRF at 1.5% is 11.40.
    const Currency baseRetencao = MaxZero(s.Valor - s.DeducoesEfetivas - s.Desconto);
    bool algum = false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (aliquotas.Valores[i] > kZero) valores.Valores[i] = CentavosDePercentual(baseRetencao, aliquotas.Valores[i]);
        if (valores.Valores[i] > kZero) algum = true;
    }
    // Without an amount above zero there is nothing to exempt, and no alert should say that a
    // withholding was ignored.
    if (algum) {
        const std::string prefixo = r.TemRegraRetencao
                                        ? "Regra de retencao #" + std::to_string(rr.IdNFSeRegraRetencoes) + " ignorada"
                                        : std::string("Retencao do cadastro ignorada");
        const bool federais = valores[RF::rfIRRF] > kZero || valores[RF::rfCSLL] > kZero ||
                              valores[RF::rfPIS] > kZero || valores[RF::rfCOFINS] > kZero;
        // From the widest exemption to the narrowest, with one message at most: an individual
        // taker or an MEI issuer clears all five, while another Simples issuer loses four and
        // keeps INSS.
        if (tipoTomador == 1) {
            valores = TNFSeValoresRetencao();
            r.AdicionarAlerta(N::anInfo, "valor_pis", prefixo + ": tomador pessoa fisica nao retem tributos federais.");
        } else if (r.Mei) {
            valores = TNFSeValoresRetencao();
            r.AdicionarAlerta(N::anInfo, "valor_pis", prefixo + ": MEI nao sofre retencoes federais.");
        } else if (r.OptanteSimples && federais) {
            valores[RF::rfIRRF] = valores[RF::rfCSLL] = valores[RF::rfPIS] = valores[RF::rfCOFINS] = kZero;
            r.AdicionarAlerta(N::anInfo, "valor_pis",
                              "Optante do Simples Nacional: IRRF e PIS/COFINS/CSLL nao sao retidos (so' o INSS, quando "
                              "houver).");
        }
        // The limit is inclusive: 10.00 is dispensed and 10.01 is withheld. Being after the
        // exemptions, this raises no second alert for an amount already cleared.
        if (valores[RF::rfIRRF] > kZero && valores[RF::rfIRRF] <= kDez) {
            r.AdicionarAlerta(N::anInfo, "valor_ir",
                              "IRRF de R$ " + Dois(valores[RF::rfIRRF]) +
                                  " dispensado (ate R$ 10,00, Lei 9.430/96, art. 67).");
            valores[RF::rfIRRF] = kZero;
        }
        // The three are judged by their sum and dropped together. On 200.00, with rates of 0.65%,
        // 3% and 1%, they are 1.30 + 6.00 + 2.00 = 9.30 and none is withheld; on 760.00 they come
        // to 35.34 and all stay.
        const Currency pcc = valores[RF::rfPIS] + valores[RF::rfCOFINS] + valores[RF::rfCSLL];
        if (pcc > kZero && pcc <= kDez) {
            r.AdicionarAlerta(N::anInfo, "valor_pis",
                              "PIS/COFINS/CSLL de R$ " + Dois(pcc) + " dispensados (ate R$ 10,00, Lei 10.833/03, art. 31).");
            valores[RF::rfPIS] = valores[RF::rfCOFINS] = valores[RF::rfCSLL] = kZero;
        }
        // The limit is exclusive, unlike the two above: INSS of exactly 10.00 is withheld and 9.99
        // is not.
        if (valores[RF::rfINSS] > kZero && valores[RF::rfINSS] < kDez) {
            r.AdicionarAlerta(N::anInfo, "valor_inss",
                              "INSS de R$ " + Dois(valores[RF::rfINSS]) +
                                  " dispensado (abaixo do minimo de recolhimento de R$ 10,00).");
            valores[RF::rfINSS] = kZero;
        }
    }
    // The order must match the indexes of Valores, Retencoes and TemRetencao. Index 4 is INSS, the
    // one with its own origin.
    static const char* const kNomes[] = {"IRRF", "CSLL", "PIS", "COFINS", "INSS"};
    TNFSeValoresRetencao efetivos;
    // Other withholdings have no suggestion, so the total starts from the user's figure.
    Currency totalRetido = d.OutrasRetencoes;
    for (std::size_t i = 0; i < 5; ++i) {
        r.Retencoes[i].Definir(valores.Valores[i], i == 4 ? origemINSS : origemFederais, true,
                               std::string(kNomes[i]) + " retido");
        // The user's amount replaces the suggestion tax by tax and does not go through the
        // exemptions or minimums above: a typed 5.00 stays in the total, zero included as a
        // decision.
        efetivos.Valores[i] = d.TemRetencao[i] ? d.Retencao.Valores[i] : valores.Valores[i];
        totalRetido += efetivos.Valores[i];
    }
    // Asked again on the amounts in effect, since the earlier test looked at the calculated ones
    // before dispensation and decisions.
    const bool federaisEfetivos = efetivos[RF::rfIRRF] > kZero || efetivos[RF::rfCSLL] > kZero ||
                                  efetivos[RF::rfPIS] > kZero || efetivos[RF::rfCOFINS] > kZero;
    // An MEI is left out because ConferirRestante has its own alert for it.
    if (r.OptanteSimples && !r.Mei && federaisEfetivos)
        r.AdicionarAlerta(N::anAviso, "valor_pis",
                          "Optante do Simples Nacional normalmente nao sofre retencao de IRRF e PIS/COFINS/CSLL; confira "
                          "os valores.");
    // The rates in s.Aliquotas are not cleared along with the amounts, so a dispensed tax has a
    // rate above zero and an amount of zero.
    s.Efetivos = efetivos;
    s.TotalRetido = totalRetido;
    s.FederaisEfetivos = federaisEfetivos;
}

// 15. PIS/COFINS situation.
void CSTPisCofins(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeConfigDB& cfg = s.Cfg;
    // Depends on the amounts in effect, so this step must follow RetencoesFederais: a Simples
    // issuer with nothing federal withheld gets no code, but the same issuer with IRRF withheld
    // gets "01".
    const bool federaisEfetivos = s.FederaisEfetivos;
    const std::string cstConfig = Trim(cfg.CSTPisCofins);
    if (!cstConfig.empty())
        r.CSTPisCofins.Definir(cstConfig, "config", false, "CST PIS/COFINS");
    else
        r.CSTPisCofins.Definir(r.OptanteSimples && !federaisEfetivos ? std::string() : std::string("01"), "padrao",
                               false, "CST PIS/COFINS automatico (Simples sem retencao: sem grupo; demais 01)");
}

// 16. IBS/CBS classification.
void IBSCBS(TNFSeSugestaoEstado& s, DbConnection& c) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeServicoCatalogoDB& serv = s.Serv;
    const TNFSeConfigDB& cfg = s.Cfg;
    const std::string& item = s.Item;
    const std::string& nacional = s.R.CodigoTributacaoNacional;
    std::string nbs, cst, classTrib, indOp, ibsOrigem = "servico";
    if (r.ServicoEncontrado) {
        nbs = Trim(serv.IBSCBSNBS);
        cst = Trim(serv.IBSCBSCST);
        classTrib = Trim(serv.IBSCBSClassTrib);
        indOp = Trim(serv.IBSCBSIndOp);
    }
    // The four codes are one set. A single code in the service keeps the configuration and the
    // table out, so codes from different sources are not mixed.
    auto vazios = [&] { return nbs.empty() && cst.empty() && classTrib.empty() && indOp.empty(); };
    if (vazios()) {
        nbs = Trim(cfg.IBSCBSNBS);
        cst = Trim(cfg.IBSCBSCST);
        classTrib = Trim(cfg.IBSCBSClassTrib);
        indOp = Trim(cfg.IBSCBSIndOp);
        ibsOrigem = "config";
    }
    // Asked even when the codes are known, because the check of the combination below needs the
    // answer too.
    const bool importadas = TabelasImportadas(c);
    if (vazios() && !item.empty() && importadas) {
        const std::vector<Combinacao> comb = CombinacoesDoItem(c, item, nacional);
        // Remains the origin when the table gives no row or more than one.
        ibsOrigem = "padrao";
        // A single combination is taken whole. Its CST is not read from the table but cut from the
        // cClassTrib: "000001" gives "000".
        if (comb.size() == 1) {
            nbs = comb[0].NBS;
            indOp = comb[0].CIndOp;
            classTrib = comb[0].CClassTrib;
            cst = classTrib.substr(0, 3);
            ibsOrigem = "tabela_oficial";
        } else if (comb.size() > 1) {
            r.AdicionarAlerta(N::anInfo, "ibscbs_class_trib",
                              "O item LC116 " + item +
                                  " tem mais de uma classificacao IBS/CBS na tabela oficial: defina NBS/cClassTrib/cIndOp "
                                  "no cadastro do servico.");
        }
    }
    // Asked again, since the sources above may have filled the codes. Having none is information,
    // because the group is simply left out, while an incomplete set is a warning.
    if (vazios()) {
        r.AdicionarAlerta(N::anInfo, "ibscbs_class_trib",
                          "Sem classificacao IBS/CBS: o grupo IBSCBS nao sera' gerado na DPS.");
    } else {
        std::string m;
        if (!ValidarIBSCBS(nbs, cst, classTrib, indOp, m)) r.AdicionarAlerta(N::anErro, "ibscbs_class_trib", m);
        // With either code empty there is nothing to compare; the list below reports what is
        // missing.
        if (!cst.empty() && !classTrib.empty() && classTrib.substr(0, 3) != cst)
            r.AdicionarAlerta(N::anErro, "ibscbs_cst",
                              "CST " + cst + " incompativel com o cClassTrib " + classTrib +
                                  " (os 3 primeiros digitos do cClassTrib indicam o CST).");
        // Names only what is missing: a code the user filled in is never reported as absent.
        std::vector<std::string> faltam;
        if (nbs.empty()) faltam.push_back("NBS");
        if (cst.empty()) faltam.push_back("CST");
        if (classTrib.empty()) faltam.push_back("cClassTrib");
        if (indOp.empty()) faltam.push_back("cIndOp");
        if (!faltam.empty()) {
            std::string lista = faltam.front();
            // Starts at the second name and puts " e " before the last: three missing codes read
            // "NBS, CST e cIndOp", and a single one stands alone.
            for (std::size_t i = 1; i < faltam.size(); ++i) lista += (i + 1 == faltam.size() ? " e " : ", ") + faltam[i];
            r.AdicionarAlerta(N::anAviso, "ibscbs_class_trib",
                              "Classificacao IBS/CBS incompleta: falta(m) " + lista +
                                  (ibsOrigem == "config"
                                       ? std::string(" na configuracao da reforma tributaria.")
                                       : std::string(" no cadastro do servico (\"Buscar tabela oficial...\" "
                                                     "preenche os codigos juntos).")));
        }
        // The search needs the item and these three codes; an incomplete set has had its warning.
        // The CST is not part of it, since the cClassTrib begins with it. Tables not imported mean
        // unchecked and not wrong, hence information.
        if (!item.empty() && !nbs.empty() && !classTrib.empty() && !indOp.empty()) {
            if (!importadas)
                r.AdicionarAlerta(N::anInfo, "ibscbs_class_trib",
                                  "Tabelas oficiais IBS/CBS nao importadas: a classificacao nao foi conferida.");
            else if (!CombinacaoExiste(c, item, nacional, nbs, indOp, classTrib))
                r.AdicionarAlerta(N::anAviso, "ibscbs_class_trib",
                                  "A combinacao item " + item + " / NBS " + nbs + " / cIndOp " + indOp + " / cClassTrib " +
                                      classTrib + " nao existe na tabela oficial (Anexo VIII).");
        }
    }
    // R takes the codes with their origin and the state takes them plain for Tributacao. This step
    // reads no decision of the user, so both hold the same values.
    r.IBSCBSNBS.Definir(nbs, ibsOrigem, false, "");
    r.IBSCBSCST.Definir(cst, ibsOrigem, false, "");
    r.IBSCBSClassTrib.Definir(classTrib, ibsOrigem, false, "");
    r.IBSCBSIndOp.Definir(indOp, ibsOrigem, false, "");
    s.NBS = nbs;
    s.CST = cst;
    s.ClassTrib = classTrib;
    s.IndOp = indOp;
}

// 17. Values.
void ConferirValores(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const Currency valor = s.Valor;
    const Currency desconto = s.Desconto;
    const Currency deducoesEfetivas = s.DeducoesEfetivas;
    // The discount is judged against a positive value, so a form without a value gets one message
    // and not two.
    if (valor <= kZero)
        r.AdicionarAlerta(N::anErro, "valor_servicos", "Informe o valor dos servicos.");
    else if (desconto < kZero || desconto > valor)
        r.AdicionarAlerta(N::anErro, "valor_servicos", "Desconto invalido (negativo ou maior que o valor dos servicos).");
    // The limit is what remains after the discount: 1000.00 less 100.00 allows 900.00.
    // BaseISSLiquido stops the base at zero, so without this check the excess would go unnoticed.
    if (deducoesEfetivas < kZero)
        r.AdicionarAlerta(N::anErro, "valor_deducoes", "Deducoes nao podem ser negativas.");
    else if (valor > kZero && deducoesEfetivas > valor - desconto)
        r.AdicionarAlerta(N::anErro, "valor_deducoes", "Deducoes maiores que o valor dos servicos.");
}

// 18. Event, exigibility and benefit.
void ConferirEventoExigibilidadeBeneficio(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const std::string& item = s.Item;
    const std::string& nacional = s.R.CodigoTributacaoNacional;
    const int exigEfetiva = s.ExigEfetiva;
    const bool retidoEfetivo = s.RetidoEfetivo;
    const std::string& beneficioEfetivo = s.BeneficioEfetivo;
    const std::string& processoEfetivo = s.ProcessoEfetivo;
    const int imunidadeEfetiva = s.ImunidadeEfetiva;
    const int paisEfetivo = s.PaisEfetivo;
    const Currency reducaoPercEfetiva = s.ReducaoPercEfetiva;
    const Currency reducaoValorEfetiva = s.ReducaoValorEfetiva;
    // An empty code compares as different and does not throw, so an order without a service asks
    // for no event.
    r.ExigeEvento = nacional.compare(0, 2, "12") == 0;
    if (r.ExigeEvento) {
        std::string m;
        if (!ValidarEventoItem12(item, d.EventoNome, d.EventoId, d.EventoDtIni, d.EventoDtFim, d.EventoCEP,
                                 d.EventoLogradouro, d.EventoNumero, d.EventoBairro, m))
            r.AdicionarAlerta(N::anErro, "evento_nome", m);
    }
    {
        std::string m;
        // Receives the values in effect and not the suggestions, so a contradiction brought in by
        // the user's choices is found as well.
        if (!ValidarExigibilidade(exigEfetiva, retidoEfetivo, beneficioEfetivo, processoEfetivo, imunidadeEfetiva,
                                  paisEfetivo, m))
            r.AdicionarAlerta(N::anErro, "exigibilidade_iss", m);
    }
    // Compared as text, so a number with fewer than seven digits does not match either. Skipped
    // while the place of incidence is unknown.
    if (!beneficioEfetivo.empty() && r.MunicipioIncidencia > 0 &&
        beneficioEfetivo.substr(0, 7) != std::to_string(r.MunicipioIncidencia))
        r.AdicionarAlerta(N::anAviso, "num_beneficio",
                          "O beneficio " + beneficioEfetivo + " e' do municipio " + beneficioEfetivo.substr(0, 7) +
                              ", mas o ISS incide em " + std::to_string(r.MunicipioIncidencia) +
                              " (os 7 primeiros digitos do nBM sao o IBGE do municipio).");
    // From 0 to 100 the percentage is accepted, limits included. A reduction without a benefit
    // number was already zeroed in ImunidadeEBeneficio and passes.
    if (reducaoPercEfetiva < kZero || reducaoPercEfetiva > kCem || reducaoValorEfetiva < kZero)
        r.AdicionarAlerta(N::anErro, "bm_red_bc_perc", "Reducao da base de calculo invalida.");
}

// 19. The rate in the DPS.
void AliquotaNaDPS(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const bool tributavel = s.Tributavel;
    const bool retidoEfetivo = s.RetidoEfetivo;
    const Currency aliqEfetiva = s.AliqEfetiva;
    // All three must hold: the ISS is due, the issuer is in the Simples and the taker withholds.
    // The alerts below tell the user when the rate stays out of the DPS.
    r.AliquotaEnviadaNaDPS = tributavel && r.OptanteSimples && retidoEfetivo;
    if (tributavel && !r.OptanteSimples)
        r.AdicionarAlerta(N::anInfo, "aliq_iss",
                          "Prestador nao optante do Simples: a aliquota nao vai na DPS; o Sistema Nacional aplica a "
                          "aliquota publicada pelo municipio. O valor do ISS na tela e' uma estimativa.");
    const std::string acimaMaximo = "Aliquota de " + Dois(aliqEfetiva) + "% acima do maximo de 5% (LC 116, art. 8o).";
    // When the rate is sent, its absence is an error, but a low one is a warning, since the law
    // has exceptions: 1.50% warns, 2.00% and 5.00% pass, 5.01% is an error.
    if (r.AliquotaEnviadaNaDPS) {
        if (aliqEfetiva <= kZero)
            r.AdicionarAlerta(N::anErro, "aliq_iss", "Informe a aliquota do ISS.");
        else if (aliqEfetiva > kCinco)
            r.AdicionarAlerta(N::anErro, "aliq_iss", acimaMaximo);
        else if (aliqEfetiva < kDois)
            r.AdicionarAlerta(N::anAviso, "aliq_iss",
                              "Aliquota de " + Dois(aliqEfetiva) +
                                  "% abaixo do minimo de 2% (LC 116, art. 8o-A); confirme se o servico tem excecao legal.");
    } else if (aliqEfetiva > kCinco) {
        // Above the maximum is an error even for a rate that is not sent, because it still goes
        // into the resulting taxation.
        r.AdicionarAlerta(N::anErro, "aliq_iss", acimaMaximo);
    } else if (tributavel && r.OptanteSimples && aliqEfetiva > kZero) {
        r.AdicionarAlerta(N::anInfo, "aliq_iss",
                          "Emitente do Simples Nacional sem retencao: a aliquota nao e' enviada na DPS (o ISS e' "
                          "recolhido no DAS).");
    }
}

// 20. Remaining checks.
void ConferirRestante(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeRegraISSDB& regra = s.R.RegraISS;
    const int tipoTomador = s.TipoTomador;
    const bool retidoEfetivo = s.RetidoEfetivo;
    const int responsavelEfetivo = s.ResponsavelEfetivo;
    const Currency totalRetido = s.TotalRetido;
    if (retidoEfetivo && tipoTomador == 1)
        r.AdicionarAlerta(N::anAviso, "iss_retido", "Retencao de ISS por tomador pessoa fisica e' incomum; confirme.");
    if (retidoEfetivo && (responsavelEfetivo < 0 || responsavelEfetivo > 2))
        r.AdicionarAlerta(N::anErro, "iss_resp_retencao", "Responsavel pela retencao invalido.");
    // The code may come from service or configuration, so this alert means that both are blank.
    if (r.TemRegraISS && regra.ExigeCodigoTributacao && r.CodigoTributacaoMunicipio.Valor.empty())
        r.AdicionarAlerta(N::anErro, "cod_tribut_mun",
                          "A regra de ISS aplicada exige o codigo de tributacao municipal no servico.");
    // Looks at the rule itself and not at the benefit in effect, so the warning remains even when
    // the user typed a number for this note.
    if (r.TemRegraISS && regra.BaseReducaoPercentual > kZero && regra.NumBeneficio.empty())
        r.AdicionarAlerta(N::anAviso, "num_beneficio",
                          "A regra de ISS preve reducao de " + Dois(regra.BaseReducaoPercentual) +
                              "% da base de calculo, mas nao informa o beneficio municipal (nBM): sem ele a reducao nao "
                              "vai na DPS. Cadastre o nBM na regra.");
    // For an MEI issuer or an individual taker the calculated amounts were already cleared, so a
    // total above zero here comes from the user's own figures.
    if (r.Mei && totalRetido > kZero)
        r.AdicionarAlerta(N::anAviso, "valor_pis", "MEI normalmente nao sofre retencoes federais; confira os valores.");
    if (tipoTomador == 1 && totalRetido > kZero)
        r.AdicionarAlerta(N::anAviso, "valor_pis", "Tomador pessoa fisica normalmente nao retem tributos federais.");
}

// 21. Base, ISS and net value.
void BaseISSLiquido(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const Currency valor = s.Valor;
    const Currency desconto = s.Desconto;
    const Currency deducoesEfetivas = s.DeducoesEfetivas;
    const Currency reducaoPercEfetiva = s.ReducaoPercEfetiva;
    const Currency reducaoValorEfetiva = s.ReducaoValorEfetiva;
    const bool tributavel = s.Tributavel;
    const Currency aliqEfetiva = s.AliqEfetiva;
    const Currency totalRetido = s.TotalRetido;
    const bool retidoEfetivo = s.RetidoEfetivo;
    // Deductions above the value give a base of zero, not a negative one.
    Currency base = MaxZero(valor - desconto - deducoesEfetivas);
    // A reduction by value goes before one by percentage, and the two are not combined. With a
    // base of 760.00, a 40% reduction keeps 60%, that is 456.00, and ISS at 3% is 13.68.
    if (reducaoValorEfetiva > kZero)
        base = MaxZero(base - reducaoValorEfetiva);
    else if (reducaoPercEfetiva > kZero)
        base = CentavosDePercentual(base, kCem - reducaoPercEfetiva);
    const Currency iss = tributavel ? CentavosDePercentual(base, aliqEfetiva) : kZero;
    // The deductions lower the tax base, not what the taker pays, so they are not subtracted here.
    // With 11.40 of federal tax and 13.68 of ISS withheld: 1000.00 - 100.00 - 11.40 - 13.68 =
    // 874.92.
    Currency liquido = valor - desconto - totalRetido;
    if (retidoEfetivo) liquido -= iss;
    r.BaseCalculo = Centavos(base);
    r.ValorISS = iss;
    // Withholdings larger than the value show a net of zero.
    r.ValorLiquido = MaxZero(Centavos(liquido));
}

// 22. The resulting taxation.
void Tributacao(TNFSeSugestaoEstado& s) {
    TNFSeSugestaoResultado& r = s.R;
    const TNFSeNotaDecisoes& d = s.D();
    const int exigEfetiva = s.ExigEfetiva;
    const int imunidadeEfetiva = s.ImunidadeEfetiva;
    const std::string& processoEfetivo = s.ProcessoEfetivo;
    const std::string& beneficioEfetivo = s.BeneficioEfetivo;
    const Currency reducaoPercEfetiva = s.ReducaoPercEfetiva;
    const Currency reducaoValorEfetiva = s.ReducaoValorEfetiva;
    const int paisEfetivo = s.PaisEfetivo;
    const Currency aliqEfetiva = s.AliqEfetiva;
    const bool retidoEfetivo = s.RetidoEfetivo;
    const int responsavelEfetivo = s.ResponsavelEfetivo;
    const Currency deducoesEfetivas = s.DeducoesEfetivas;
    const TNFSeValoresRetencao& efetivos = s.Efetivos;
    const TNFSeValoresRetencao& aliquotas = s.Aliquotas;
    const std::string& nbs = s.NBS;
    const std::string& cst = s.CST;
    const std::string& classTrib = s.ClassTrib;
    const std::string& indOp = s.IndOp;
    TNFSeTributacaoNota& t = r.Tributacao;
    // Started afresh and filled with the values in effect, so what goes on from here already has
    // the decisions applied.
    t = TNFSeTributacaoNota();
    // Takes the decision as given and not s.LocalPrestacao, so the absence of a choice is passed
    // on as such.
    t.CodigoMunicipioPrestacao = d.CodigoMunicipioPrestacao;
    t.ExigibilidadeISS = exigEfetiva;
    t.TipoImunidade = imunidadeEfetiva;
    t.NumProcessoSuspensao = processoEfetivo;
    t.NumBeneficioMunicipal = beneficioEfetivo;
    t.BMReducaoBCPercentual = reducaoPercEfetiva;
    t.BMReducaoBCValor = reducaoValorEfetiva;
    // The taker's country is used as a fallback with exigibility 3 alone. Otherwise just an
    // explicit choice counts: a foreign taker with ISS due in Brazil gives 0.
    t.PaisResultado = exigEfetiva == 3 ? paisEfetivo : (d.PaisResultado > 0 ? d.PaisResultado : 0);
    t.AliquotaISS = aliqEfetiva;
    t.ISSRetido = retidoEfetivo;
    // Cleared when nothing is withheld, even if a decision names somebody.
    t.ResponsavelRetencao = retidoEfetivo ? responsavelEfetivo : 0;
    t.ValorDeducoes = deducoesEfetivas;
    t.Retencoes = efetivos;
    t.AliquotasRetencao = aliquotas;
    t.OutrasRetencoes = d.OutrasRetencoes;
    t.CSTPisCofins = r.CSTPisCofins.Valor;
    t.IBSCBSNBS = nbs;
    t.IBSCBSCST = cst;
    t.IBSCBSClassTrib = classTrib;
    t.IBSCBSIndOp = indOp;
    t.ComExtInformar = r.ComExtInformar;
    // When the group is not informed its fields keep their defaults, so decisions left over from
    // another choice do not get through.
    if (r.ComExtInformar) {
        // Zero is a valid choice for these codes, so only a negative one falls back to the
        // suggestion. The currency below is different: 0 there also means not chosen.
        auto ou = [](int decidido, const TNFSeCampoInteiro& sugerido) { return decidido >= 0 ? decidido : sugerido.Valor; };
        t.ComExtModo = ou(d.ComExtModo, r.ComExtModo);
        t.ComExtVinculo = ou(d.ComExtVinculo, r.ComExtVinculo);
        t.ComExtMecPrestador = ou(d.ComExtMecPrestador, r.ComExtMecPrestador);
        t.ComExtMecTomador = ou(d.ComExtMecTomador, r.ComExtMecTomador);
        t.ComExtMovBens = ou(d.ComExtMovBens, r.ComExtMovBens);
        t.ComExtMDIC = ou(d.ComExtMDIC, r.ComExtMDIC);
        t.ComExtMoeda = d.ComExtMoeda > 0 ? d.ComExtMoeda : r.ComExtMoeda.Valor;
        t.ComExtValorMoeda = d.ComExtValorMoeda;
        t.ComExtNumDI = d.ComExtNumDI;
        t.ComExtNumRE = d.ComExtNumRE;
    }
    // Copies just the TNFSeCamposEvento part of the decisions; a field added to that type is
    // carried over without a change here.
    static_cast<TNFSeCamposEvento&>(t) = d;
}

}  // namespace sugestao

TNFSeSugestaoService::TNFSeSugestaoService(DbConnection* AConnection, TNFSeFonteAliquotaMunicipal AFonteAliquota)
    : FConnection(ConexaoObrigatoria(AConnection)), FFonteAliquota(std::move(AFonteAliquota)) {}

TNFSeSugestaoResultado TNFSeSugestaoService::SugerirParaOS(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes,
                                                           bool AConsultarMunicipio) {
    // Starts from Empty() and sets no date, service or amounts, so these come from the order.
    TNFSeSugestaoEntrada e = TNFSeSugestaoEntrada::Empty();
    e.IdOSCabecalho = AIdOSCabecalho;
    e.ConsultarMunicipio = AConsultarMunicipio;
    e.Decisoes = ADecisoes;
    return Sugerir(e);
}

TNFSeSugestaoResultado TNFSeSugestaoService::Sugerir(const TNFSeSugestaoEntrada& AEntrada) {
    // One state per call: nothing is carried from one suggestion to the next. An alert does not
    // interrupt the sequence, but an exception from a query does.
    TNFSeSugestaoEstado s;
    s.Entrada = AEntrada;
    // Today is provisional: without an emission date, OrdemOuParticipante can replace it with the
    // order's competence before the first rule is searched.
    s.Competencia = AEntrada.DataEmissao > 0 ? AEntrada.DataEmissao : Today();
    DbConnection& c = FConnection;
    sugestao::Configuracao(s, c);
    sugestao::OrdemOuParticipante(s, c);
    sugestao::Servico(s, c);
    sugestao::Tomador(s);
    sugestao::LocalPrestacao(s);
    // Leaves the regime and municipality keys that AliquotaPublicada and RegraRetencao use further
    // down.
    sugestao::RegraISS(s, c);
    sugestao::Exigibilidade(s);
    sugestao::ImunidadeEBeneficio(s);
    sugestao::AliquotaPublicada(s, FFonteAliquota);
    sugestao::AliquotaISS(s);
    sugestao::RetencaoISS(s);
    sugestao::Deducoes(s);
    sugestao::RegraRetencao(s, c);
    sugestao::RetencoesFederais(s);
    sugestao::CSTPisCofins(s);
    sugestao::IBSCBS(s, c);
    // From here to the end the effective values in the state no longer change: the checks judge
    // them, and the last two steps turn them into totals and taxation.
    sugestao::ConferirValores(s);
    sugestao::ConferirEventoExigibilidadeBeneficio(s);
    sugestao::AliquotaNaDPS(s);
    sugestao::ConferirRestante(s);
    sugestao::BaseISSLiquido(s);
    sugestao::Tributacao(s);
    // 23. The verdict.
    s.R.PodeTransmitir = s.R.Erros().empty();
    // A member of a local is not moved implicitly on return, so without std::move the whole result
    // would be copied.
    return std::move(s.R);
}

}  // namespace talvane
