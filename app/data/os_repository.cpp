#include "app/data/os_repository.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "app/data/busca_trigramas.h"
#include "app/data/nfse_helpers.h"
#include "platform/text.h"

namespace talvane {

namespace {

// The filter is compared with CONTAINING (letter case ignored, no wildcards), as a parameter cut
// to the width it is cast to.
constexpr std::size_t kLarguraFiltro = 100;

// What an integer written as text may hold.
constexpr const char* kGenCabecalho = "GEN_ID_OS_CABECALHO";
constexpr const char* kGenServicos = "GEN_ID_OS_CP_SERVICOS";

// The service line's columns, in its insert and update alike.
void ParamsLinha(DbQuery& q, const TOSGravacaoDB& r) {
    q.Param("PART").SetInteger(r.IdParticipante);
    q.Param("SERV").SetInteger(r.IdOSServicoCatalogo);
    q.Param("DESCR").SetString(r.ServicoDescricao);
    q.Param("VALOR").SetCurrency(r.ValorServico);
    q.Param("UNIT").SetCurrency(r.ValorServico);
}

// What the program itself once wrote as the observation of every order it created: no user typed
// it, so it never reaches a note (the orders keep it as stored).
constexpr std::string_view kObservacaoAntiga = "OS criada pelo modulo Talvane";

// The taker's columns, in the header's insert and update alike.
void ParamsTomador(DbQuery& q, const TOSGravacaoDB& r) {
    q.Param("PART").SetInteger(r.IdParticipante);
    for (const char* p : {"TOT_SERV", "LIQ_SERV", "SUBTOTAL", "TOTAL"}) q.Param(p).SetCurrency(r.ValorServico);
    q.Param("NOME").SetString(r.TomadorNome);
    q.Param("ENDER").SetString(r.TomadorEndereco);
    q.Param("NUM").SetString(r.TomadorNumero);
    q.Param("BAIRRO").SetString(r.TomadorBairro);
    q.Param("CIDADE").SetString(r.TomadorCidade);
    q.Param("IBGE").SetString(r.TomadorCodigoMunicipio);
    q.Param("UF").SetString(r.TomadorUF);
    q.Param("CEP").SetString(r.TomadorCEP);
    q.Param("FONE").SetString(r.TomadorFone);
    q.Param("INSC").SetString(Trim(r.TomadorInscricao));
    q.Param("DOC").SetString(r.TomadorCpfCnpj);
    q.Param("OBS").SetString(r.Observacao);
    ParamDataOuNulo(q, "COMPET", MesDeCompetencia(r.Competencia));
}

// What a list's row shows: the order's own columns, then what its documents say. A block gives
// them in this order, and the row is mapped by position.
constexpr std::array<std::string_view, 12> kColunasOS = {
    "ID_OS_CABECALHO", "C_NRO_OS", "C_SITUACAO", "C_DT_ABERTURA", "C_DT_FECHAMENTO", "ID_PARTICIPANTE",
    "C_NOME_PARTICIPANTE", "C_CNPJ_CPF", "C_CIDADE", "C_ESTADO", "C_LIQUIDO_SERVICOS", "C_TOTAL"};
// The newest document that is not cancelled (its status, number and error code), and the newest.
constexpr std::array<std::string_view, 5> kColunasDocumento = {"STATUS_NFSE", "NUMERO_NFSE", "CODIGO_NFSE",
                                                              "STATUS_ULTIMO", "CODIGO_ULTIMO"};

// The order's columns, then the documents' (the block's output, in order).
constexpr auto kColunasLista = [] {
    std::array<std::string_view, kColunasOS.size() + kColunasDocumento.size()> todas{};
    std::size_t i = 0;
    for (std::string_view c : kColunasOS) todas[i++] = c;
    for (std::string_view c : kColunasDocumento) todas[i++] = c;
    return todas;
}();

consteval std::size_t Coluna(std::string_view nome) { return PosicaoDaColuna(kColunasLista, nome); }

void MapearResumoOS(DbQuery& r, TOSResumoNFSe& o) {
    o.IdOSCabecalho = CampoInteiro(r.Field(Coluna("ID_OS_CABECALHO")));
    o.NumeroOS = CampoInteiro(r.Field(Coluna("C_NRO_OS")));
    o.Situacao = CampoTexto(r.Field(Coluna("C_SITUACAO")));
    o.DataAbertura = CampoDataHora(r.Field(Coluna("C_DT_ABERTURA")));
    o.DataFechamento = CampoDataHora(r.Field(Coluna("C_DT_FECHAMENTO")));
    o.IdParticipante = CampoInteiro(r.Field(Coluna("ID_PARTICIPANTE")));
    o.NomeTomador = CampoTexto(r.Field(Coluna("C_NOME_PARTICIPANTE")));
    o.CpfCnpjTomador = CampoTexto(r.Field(Coluna("C_CNPJ_CPF")));
    o.CidadeTomador = CampoTexto(r.Field(Coluna("C_CIDADE")));
    o.UFTomador = CampoTexto(r.Field(Coluna("C_ESTADO")));
    o.ValorServicos = CampoMoeda(r.Field(Coluna("C_LIQUIDO_SERVICOS")));
    o.ValorTotal = CampoMoeda(r.Field(Coluna("C_TOTAL")));
    o.StatusNFSe = CampoTexto(r.Field(Coluna("STATUS_NFSE")));
    o.NumeroNFSe = CampoTexto(r.Field(Coluna("NUMERO_NFSE")));
    o.CodigoErroNFSe = CampoTexto(r.Field(Coluna("CODIGO_NFSE")));
    o.StatusUltimoDocumento = CampoTexto(r.Field(Coluna("STATUS_ULTIMO")));
    o.CodigoErroUltimoDocumento = CampoTexto(r.Field(Coluna("CODIGO_ULTIMO")));
}

// The block that gives the rows `selecao` chooses (a SELECT of the order's columns, as O, in the
// list's order, up to its page) with what their documents say. The order's documents are read once,
// newest first, up to the newest one not cancelled: most orders' newest document is the one, so a
// row costs one look-up of its documents instead of one for each thing shown.
std::string BlocoDaLista(const std::string& entradas, std::string selecao) {
    std::string saida, colunas, destino;
    for (std::string_view c : kColunasOS) {
        saida += fmt::format("{} TYPE OF COLUMN OS_CABECALHO.{}, ", c, c);
        colunas += fmt::format("{}O.{}", colunas.empty() ? "" : ", ", c);
        destino += fmt::format("{}:{}", destino.empty() ? "" : ", ", c);
    }
    selecao.replace(selecao.find("{}"), 2, colunas);
    return "EXECUTE BLOCK " + entradas + "RETURNS (" + saida +
           "STATUS_NFSE TYPE OF COLUMN NFSE_DOCUMENTO.C_STATUS, NUMERO_NFSE TYPE OF COLUMN NFSE_DOCUMENTO.C_NUMERO_NFSE, "
           "CODIGO_NFSE TYPE OF COLUMN NFSE_DOCUMENTO.C_CODIGO_ERRO, STATUS_ULTIMO TYPE OF COLUMN NFSE_DOCUMENTO.C_STATUS, "
           "CODIGO_ULTIMO TYPE OF COLUMN NFSE_DOCUMENTO.C_CODIGO_ERRO) AS "
           "DECLARE VARIABLE ST TYPE OF COLUMN NFSE_DOCUMENTO.C_STATUS; "
           "DECLARE VARIABLE NUM TYPE OF COLUMN NFSE_DOCUMENTO.C_NUMERO_NFSE; "
           "DECLARE VARIABLE COD TYPE OF COLUMN NFSE_DOCUMENTO.C_CODIGO_ERRO; "
           "DECLARE VARIABLE PRIMEIRO SMALLINT; "
           "BEGIN FOR SELECT " + selecao + " INTO " + destino + " DO BEGIN "
           "STATUS_NFSE = NULL; NUMERO_NFSE = NULL; CODIGO_NFSE = NULL; STATUS_ULTIMO = NULL; CODIGO_ULTIMO = NULL; "
           "PRIMEIRO = 1; "
           "FOR SELECT D.C_STATUS, D.C_NUMERO_NFSE, D.C_CODIGO_ERRO FROM NFSE_DOCUMENTO D "
           "WHERE D.ID_OS_CABECALHO = :ID_OS_CABECALHO ORDER BY D.ID_OS_CABECALHO DESC, D.ID_NFSE_DOCUMENTO DESC "
           "INTO :ST, :NUM, :COD DO BEGIN "
           "IF (PRIMEIRO = 1) THEN BEGIN STATUS_ULTIMO = ST; CODIGO_ULTIMO = COD; PRIMEIRO = 0; END "
           "IF (ST <> 'CANCELADA') THEN BEGIN STATUS_NFSE = ST; NUMERO_NFSE = NUM; CODIGO_NFSE = COD; LEAVE; END "
           "END SUSPEND; END END";
}

}  // namespace

// The order's newest document is ordered by the order too, so that it is read from the order's own
// entries of the (order, document) index rather than by walking every document newest first; the
// list itself reads the orders through the index of its order and stops at the limit. The orders
// to issue are read from the rows of the orders that await a note, in the same order, so that a
// history of issued orders is never walked. A search reads instead the search index's rows of its
// rarest piece (of the orders to issue only, for that list) in the list's order, and stops as soon
// as its page is full.
std::vector<TOSResumoNFSe> TOSRepository::Listar(const std::string& filtro, int limite, int inicio,
                                                 const char* condicao, bool aEmitir) {
    const int n = limite > 0 ? limite : 200;
    const std::string primeiras = inicio > 0 ? fmt::format("first {} skip {} ", n, inicio) : fmt::format("first {} ", n);
    const std::string f = Utf8Left(Trim(filtro), kLarguraFiltro);
    const std::string indice = aEmitir ? "NFSE_BUSCA_ELEGIVEL" : "NFSE_BUSCA_TRIGRAMA";
    const std::optional<std::string> peca = f.empty() ? std::nullopt : PecaDaBusca(*NovaConsulta(), f, indice);
    const char* const ordem = " ORDER BY O.C_DT_ABERTURA DESC, O.C_NRO_OS DESC";
    // The order number, written as text, holds digits only, so a filter with anything else leaves
    // that test out.
    std::string condicoes;
    if (!f.empty())
        condicoes += std::string(
                         "(O.C_NOME_PARTICIPANTE CONTAINING CAST(:FILTRO AS VARCHAR(100)) "
                         "OR O.C_CNPJ_CPF CONTAINING CAST(:FILTRO AS VARCHAR(100))") +
                     (SoDigitosOuHifen(f) ? " OR CAST(O.C_NRO_OS AS VARCHAR(20)) CONTAINING CAST(:FILTRO AS VARCHAR(100))) AND "
                                   : ") AND ");
    condicoes += std::string("(") + condicao + ")";
    // The block's statement of the rows shown, with "{}" for the order's columns.
    std::string selecao;
    if (!peca && aEmitir) {
        // The outer join keeps the waiting orders' rows first, read in the list's order.
        selecao = primeiras +
                  "{} FROM NFSE_OS_PENDENCIA E LEFT JOIN OS_CABECALHO O ON O.ID_OS_CABECALHO = E.ID_OS_CABECALHO "
                  "WHERE E.C_ELEGIVEL = 'S' AND " + condicoes + " ORDER BY E.C_DT_ABERTURA DESC, E.C_NRO_OS DESC";
    } else if (!peca) {
        selecao = primeiras + "{} FROM OS_CABECALHO O WHERE " + condicoes + ordem;
    } else {
        // The outer join keeps the index's rows first, read in the list's order (the keys they
        // carry are their order's), and looks the orders up by their key.
        selecao = primeiras + "{} FROM " + indice + " B LEFT JOIN OS_CABECALHO O ON O.ID_OS_CABECALHO = B.ID_OS_CABECALHO WHERE " +
                  CondicaoPeca("B", "PECA") + " AND " + condicoes +
                  " ORDER BY B.C_TRIGRAMA DESC, B.C_DT_ABERTURA DESC, B.C_NRO_OS DESC";
    }
    std::string entradas;
    if (!f.empty()) entradas = fmt::format("FILTRO VARCHAR({}) = :FILTRO", kLarguraFiltro);
    if (peca) entradas += fmt::format("{}PECA VARCHAR({}) = :PECA", entradas.empty() ? "" : ", ", kBuscaPecaMaxima);
    auto q = NovaConsulta();
    q->SetSQL(BlocoDaLista(entradas.empty() ? std::string() : "(" + entradas + ") ", selecao));
    if (!f.empty()) q->Param("FILTRO").SetString(f);
    if (peca) q->Param("PECA").SetString(*peca);
    std::vector<TOSResumoNFSe> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        TOSResumoNFSe o;
        MapearResumoOS(*q, o);
        r.push_back(std::move(o));
    }
    return r;
}

// The waiting orders' rows that can be issued, and the eligible search index, hold exactly the
// orders with a value above zero and no document authorised, being sent or cancelled: the triggers
// keep them in the transaction that changes the order or its documents, so that they are not
// tested again on each row.
std::vector<TOSResumoNFSe> TOSRepository::ListarElegiveis(const std::string& filtro, int limite, int inicio) {
    return Listar(filtro, limite, inicio, "O.ID_OS_CABECALHO IS NOT NULL", true);
}

std::vector<TOSResumoNFSe> TOSRepository::ListarTodas(const std::string& filtro, int limite, int inicio) {
    return Listar(filtro, limite, inicio, "O.C_NOME_TIPO_OS = 'SERVICO'", false);
}

bool TOSRepository::CarregarCabecalho(int idOSCabecalho, TOSCabecalhoNFSe& os) {
    os = TOSCabecalhoNFSe();
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT O.ID_OS_CABECALHO, O.C_NRO_OS, O.ID_PARTICIPANTE, O.C_DT_ABERTURA, O.C_DT_FECHAMENTO, "
        "O.C_TOTAL_SERVICOS, O.C_DESC_SERVICOS, O.C_LIQUIDO_SERVICOS, O.C_TOTAL, O.C_OBS, O.C_NFSE_COMPETENCIA, "
        "O.C_NOME_PARTICIPANTE, O.C_CNPJ_CPF, O.C_INSC_RG, O.C_ENDERECO, O.C_NRO_ENDERECO, O.C_BAIRRO, "
        "O.C_CIDADE, O.C_COD_CID_IBGE, O.C_ESTADO, O.C_CEP, O.C_FONE, P.C_EMAIL AS P_EMAIL, "
        "P.C_NFSE_EXTERIOR AS P_EXTERIOR, P.C_NFSE_COD_PAIS AS P_COD_PAIS, P.C_NFSE_NIF AS P_NIF, "
        "P.C_NFSE_MOTIVO_NAO_NIF AS P_MOTIVO_NAO_NIF, P.C_NFSE_CIDADE_EXT AS P_CIDADE_EXT, "
        "P.C_NFSE_ESTADO_EXT AS P_ESTADO_EXT, P.C_NFSE_COD_POSTAL_EXT AS P_COD_POSTAL_EXT "
        "FROM OS_CABECALHO O LEFT JOIN PARTICIPANTE P ON P.ID_PARTICIPANTE = O.ID_PARTICIPANTE "
        "WHERE O.ID_OS_CABECALHO = :ID");
    q->Param("ID").SetInteger(idOSCabecalho);
    q->Open();
    if (q->Eof()) return false;
    DbQuery& r = *q;
    os.IdOSCabecalho = CampoInteiro(r, "ID_OS_CABECALHO");
    os.NumeroOS = CampoInteiro(r, "C_NRO_OS");
    os.IdParticipante = CampoInteiro(r, "ID_PARTICIPANTE");
    os.DataAbertura = CampoDataHora(r, "C_DT_ABERTURA");
    os.DataFechamento = CampoDataHora(r, "C_DT_FECHAMENTO");
    os.ValorServicos = CampoMoeda(r, "C_TOTAL_SERVICOS");
    os.DescontoServicos = CampoMoeda(r, "C_DESC_SERVICOS");
    os.LiquidoServicos = CampoMoeda(r, "C_LIQUIDO_SERVICOS");
    os.ValorTotal = CampoMoeda(r, "C_TOTAL");
    os.Observacao = CampoTexto(r, "C_OBS");
    if (Trim(os.Observacao) == kObservacaoAntiga) os.Observacao.clear();
    os.Competencia = CampoDataHora(r, "C_NFSE_COMPETENCIA");
    if (os.Competencia <= 0) os.Competencia = os.DataFechamento > 0 ? os.DataFechamento : os.DataAbertura;
    os.Competencia = MesDeCompetencia(os.Competencia);
    os.TomadorNome = CampoTexto(r, "C_NOME_PARTICIPANTE");
    os.TomadorCpfCnpj = CampoTexto(r, "C_CNPJ_CPF");
    os.TomadorInscricao = CampoTexto(r, "C_INSC_RG");
    os.TomadorEndereco = CampoTexto(r, "C_ENDERECO");
    os.TomadorNumero = CampoTexto(r, "C_NRO_ENDERECO");
    os.TomadorBairro = CampoTexto(r, "C_BAIRRO");
    os.TomadorCidade = CampoTexto(r, "C_CIDADE");
    os.TomadorCodigoMunicipio = CampoTexto(r, "C_COD_CID_IBGE");
    os.TomadorUF = CampoTexto(r, "C_ESTADO");
    os.TomadorCEP = CampoTexto(r, "C_CEP");
    os.TomadorFone = CampoTexto(r, "C_FONE");
    os.TomadorEmail = CampoTexto(r, "P_EMAIL");
    os.TomadorExterior = CampoBooleano(r, "P_EXTERIOR");
    os.TomadorCodigoPais = CampoInteiro(r, "P_COD_PAIS");
    os.TomadorNIF = CampoTexto(r, "P_NIF");
    os.TomadorMotivoNaoNIF = CampoInteiroOuMenosUm(r, "P_MOTIVO_NAO_NIF");
    os.TomadorCidadeExterior = CampoTexto(r, "P_CIDADE_EXT");
    os.TomadorEstadoExterior = CampoTexto(r, "P_ESTADO_EXT");
    os.TomadorCodigoPostalExterior = CampoTexto(r, "P_COD_POSTAL_EXT");
    return true;
}

std::vector<TOSServicoNFSe> TOSRepository::CarregarServicos(int idOSCabecalho) {
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT ID_OS_CP_SERVICOS, ID_OS_SERVICO, C_DESCRICAO, C_QUANTIDADE, C_UNITARIO, C_VALOR, C_VLR_DESCONTO "
        "FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = :ID ORDER BY ID_OS_CABECALHO, ID_OS_CP_SERVICOS");
    q->Param("ID").SetInteger(idOSCabecalho);
    std::vector<TOSServicoNFSe> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        TOSServicoNFSe s;
        s.IdOSServico = CampoInteiro(*q, "ID_OS_CP_SERVICOS");
        s.IdServicoCadastro = CampoInteiro(*q, "ID_OS_SERVICO");
        s.Descricao = CampoTexto(*q, "C_DESCRICAO");
        s.Quantidade = CampoMoeda(*q, "C_QUANTIDADE");
        s.Unitario = CampoMoeda(*q, "C_UNITARIO");
        s.Valor = CampoMoeda(*q, "C_VALOR");
        s.Desconto = CampoMoeda(*q, "C_VLR_DESCONTO");
        r.push_back(std::move(s));
    }
    return r;
}

bool TOSRepository::PossuiNFSeAutorizada(int idOSCabecalho) {
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT FIRST 1 1 AS TEM FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :ID AND C_STATUS = 'AUTORIZADA'");
    q->Param("ID").SetInteger(idOSCabecalho);
    q->Open();
    return !q->Eof();
}

std::string TOSRepository::UltimoFoneDoParticipante(int idParticipante) {
    if (idParticipante <= 0) return {};
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT FIRST 1 C_FONE FROM OS_CABECALHO WHERE ID_PARTICIPANTE = :ID AND TRIM(COALESCE(C_FONE, '')) <> '' "
        "ORDER BY ID_PARTICIPANTE DESC, ID_OS_CABECALHO DESC");  // the taker's own entries, newest first
    q->Param("ID").SetInteger(idParticipante);
    q->Open();
    return q->Eof() ? std::string() : CampoTexto(*q, "C_FONE");
}

int TOSRepository::ProximoId(const std::string& gerador) {
    if (gerador != kGenCabecalho && gerador != kGenServicos)
        throw std::invalid_argument("Gerador desconhecido: " + gerador);
    auto q = NovaConsulta();
    q->SetSQL(fmt::format("select gen_id({}, 1) as ID from rdb$database", gerador), false);
    q->Open();
    return static_cast<int>(q->Field("ID").AsInt64());
}

bool TOSRepository::ServicoCatalogoAtivo(int idOSServicos) {
    auto q = NovaConsulta();
    q->SetSQL(
        "select first 1 ID_OS_SERVICOS from OS_SERVICOS where ID_OS_SERVICOS = :ID and C_TIPO = 'SERVICO' "
        "and (C_NFSE_ATIVO is null or C_NFSE_ATIVO = 'S')");
    q->Param("ID").SetInteger(idOSServicos);
    q->Open();
    return !q->Eof();
}

bool TOSRepository::NumeroExiste(int numeroOS) {
    auto q = NovaConsulta();
    q->SetSQL("select first 1 ID_OS_CABECALHO from OS_CABECALHO where C_NRO_OS = :NRO");
    q->Param("NRO").SetInteger(numeroOS);
    q->Open();
    return !q->Eof();
}

void TOSRepository::InserirLinha(int idOSCabecalho, const TOSGravacaoDB& r) {
    const int idLinha = ProximoId(kGenServicos);
    auto q = NovaConsulta();
    q->SetSQL(
        "insert into OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_PARTICIPANTE, ID_OS_SERVICO, "
        "C_DT_ABERTURA, C_DT_FECHAMENTO, C_DESCRICAO, C_VALOR, C_ALT_PR_VENDA, C_VLR_DESCONTO, C_PORC_COMISSAO, "
        "C_VLR_COMISSAO, C_QUANTIDADE, C_UNITARIO) "
        "values (:ID, :CAB, :PART, :SERV, current_date, current_date, :DESCR, :VALOR, 'N', 0, 0, 0, 1, :UNIT)");
    q->Param("ID").SetInteger(idLinha);
    q->Param("CAB").SetInteger(idOSCabecalho);
    ParamsLinha(*q, r);
    q->ExecSQL();
}

int TOSRepository::Inserir(const TOSGravacaoDB& r) {
    const int id = ProximoId(kGenCabecalho);
    {
        auto q = NovaConsulta();
        q->SetSQL(
            "insert into OS_CABECALHO (ID_OS_CABECALHO, ID_PARTICIPANTE, C_NRO_OS, C_SITUACAO, C_DT_ABERTURA, "
            "C_DT_FECHAMENTO, C_TOTAL_PECAS, C_DESC_PECAS, C_LIQUIDO_PECAS, C_TOTAL_SERVICOS, C_DESC_SERVICOS, "
            "C_LIQUIDO_SERVICOS, C_TOTAL_OUTROS, C_DESC_OUTROS, C_LIQUIDO_OUTROS, C_SUBTOTAL, C_DESC_GERAL, "
            "C_TOTAL, C_OBS, C_NOME_PARTICIPANTE, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, C_CIDADE, "
            "C_COD_CID_IBGE, C_ESTADO, C_CEP, C_FONE, C_INSC_RG, C_CNPJ_CPF, C_NOME_TIPO_OS, C_HORA_ABERTURA, "
            "C_NFSE_COMPETENCIA) "
            "values (:ID, :PART, :NRO, 'A', current_date, current_date, 0, 0, 0, :TOT_SERV, 0, :LIQ_SERV, 0, "
            "0, 0, :SUBTOTAL, 0, :TOTAL, :OBS, :NOME, :ENDER, :NUM, :BAIRRO, "
            ":CIDADE, :IBGE, :UF, :CEP, :FONE, :INSC, :DOC, 'SERVICO', current_time, :COMPET)");
        q->Param("ID").SetInteger(id);
        q->Param("NRO").SetInteger(r.NumeroOS);
        ParamsTomador(*q, r);
        q->ExecSQL();
    }
    InserirLinha(id, r);
    return id;
}

bool TOSRepository::Atualizar(int idOSCabecalho, const TOSGravacaoDB& r) {
    {
        auto q = NovaConsulta();
        q->SetSQL(
            "update OS_CABECALHO set ID_PARTICIPANTE = :PART, C_TOTAL_SERVICOS = :TOT_SERV, "
            "C_LIQUIDO_SERVICOS = :LIQ_SERV, C_SUBTOTAL = :SUBTOTAL, C_TOTAL = :TOTAL, "
            "C_NOME_PARTICIPANTE = :NOME, C_ENDERECO = :ENDER, C_NRO_ENDERECO = :NUM, C_BAIRRO = :BAIRRO, "
            "C_CIDADE = :CIDADE, C_COD_CID_IBGE = :IBGE, C_ESTADO = :UF, C_CEP = :CEP, C_FONE = :FONE, "
            "C_CNPJ_CPF = :DOC, C_INSC_RG = :INSC, C_OBS = :OBS, C_NFSE_COMPETENCIA = :COMPET "
            "where ID_OS_CABECALHO = :ID");
        ParamsTomador(*q, r);
        q->Param("ID").SetInteger(idOSCabecalho);
        q->ExecSQL();
        if (q->RowsAffected() == 0) return false;
    }
    int idLinha = 0;
    {
        auto q = NovaConsulta();
        q->SetSQL(
            "select first 1 ID_OS_CP_SERVICOS from OS_CP_SERVICOS where ID_OS_CABECALHO = :ID "
            "order by ID_OS_CABECALHO, ID_OS_CP_SERVICOS");
        q->Param("ID").SetInteger(idOSCabecalho);
        q->Open();
        if (!q->Eof()) idLinha = static_cast<int>(q->Field(0).AsInt64());
    }
    if (idLinha == 0) {
        InserirLinha(idOSCabecalho, r);
        return true;
    }
    auto q = NovaConsulta();
    q->SetSQL(
        "update OS_CP_SERVICOS set ID_PARTICIPANTE = :PART, ID_OS_SERVICO = :SERV, C_DESCRICAO = :DESCR, "
        "C_VALOR = :VALOR, C_UNITARIO = :UNIT where ID_OS_CP_SERVICOS = :ID");
    ParamsLinha(*q, r);
    q->Param("ID").SetInteger(idLinha);
    q->ExecSQL();
    return true;
}

}  // namespace talvane
