/*
 * Keeps the emission attempts of service notes in NFSE_DOCUMENTO, their history in NFSE_EVENTO and
 * the signed DPS texts in NFSE_DPS_ENVIADA. An attempt starts as PENDENTE, or directly as
 * EMITINDO, and SalvarResultadoEmissao records its outcome; a consultation or cancellation may
 * change the row later. The error code beside an ERRO status tells whether a note may still exist,
 * so the methods that write it, SituacaoDaTentativa and the SQL of ListarOrdensASeConciliar must
 * agree on the codes. Answers of the national environment pass helpers that fit them to WIN1252
 * and the column widths. Listar pages through the documents, with a trigram index for searches
 * that yield a piece to look up.
 */
#include "app/data/documento_repository.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "app/data/busca_trigramas.h"
#include "app/data/nfse_helpers.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// What an integer written as text may hold.
// What comes back from the national environment is stored even when a text is longer than its
// column: an authorised result must never be lost because of one long code or file name.
std::string Cortar(std::string_view texto, std::size_t largura);

// An empty text becomes NULL, so the column does not mix "" and NULL for "not given". Width is not
// checked here: callers cut the value first. A text of blanks is not empty and is sent as it
// stands.
void TextoOuNulo(DbQuery& q, std::string_view nome, const std::string& valor) {
    if (valor.empty())
        q.Param(nome).SetNull();
    else
        q.Param(nome).SetString(valor);
}

// The database keeps text in WIN1252 and refuses a character outside it, which would lose an
// answer of the national environment that has already been given. Such characters become numeric
// character references in XML (the document means the same, and its canonical form, hence its
// signature, is unchanged) and "?" in plain texts.
bool CabeEmCp1252(char32_t cp) {
    // ASCII needs no conversion. This early answer also covers U+0000, which matters below, where
    // a zero byte is the mark for "does not fit".
    if (cp < 0x80) return true;
    std::string u;
    AppendUtf8(u, cp);
    // The character is converted alone with a zero byte as its replacement, so a result of exactly
    // one zero byte means it has no place in the code page. The euro sign has one and passes;
    // U+2192, an arrow, has none.
    return Utf8ToCp1252(u, '\0') != std::string(1, '\0');
}

// Both forms share this loop: xml chooses between a character reference, which loses nothing, and
// "?", which keeps one character for one. The XML form can make the text longer, so it is not
// meant for a column with a tight width.
std::string ParaBanco(std::string_view texto, bool xml) {
    // One conversion of the whole text settles the usual case: without the mark \x01 in the result
    // everything fits and the text goes back unchanged. A text that itself holds \x01 merely takes
    // the slower loop, which copies that character as ASCII.
    if (Utf8ToCp1252(texto, '\x01').find('\x01') == std::string::npos) return std::string(texto);
    std::string r;
    r.reserve(texto.size() + 16);
    for (std::size_t i = 0; i < texto.size();) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        // With U+2192 in the text, the XML form gets "&#x2192;" and the plain form "?". Bytes that
        // do not decode have no code point to refer to, so they become "?" in both forms.
        if (u.valid && CabeEmCp1252(u.codePoint))
            r.append(texto.substr(i, u.length));
        else if (xml && u.valid)
            r += fmt::format("&#x{:X};", static_cast<std::uint32_t>(u.codePoint));
        else
            r += '?';
        // Progress depends on the decoded unit reporting a length of at least 1, for an invalid
        // one too; a length of 0 would repeat the same position forever.
        i += u.length;
    }
    return r;
}

std::string TextoParaBanco(std::string_view texto) { return ParaBanco(texto, false); }
std::string XmlParaBanco(std::string_view texto) { return ParaBanco(texto, true); }

// The replacement comes before the cut, so the width is applied to the text that is really stored.
// It uses the plain form, where a cut cannot fall inside a character reference; XML goes through
// XmlParaBanco without a cut.
std::string Cortar(std::string_view texto, std::size_t largura) { return Utf8Left(TextoParaBanco(texto), largura); }

// Punctuation goes first and the cut counts digits, so a postal code typed as "01310-100" fills
// its 8 places with "01310100". A shorter value comes back whole, and one without digits comes
// back empty, which TextoOuNulo turns into NULL.
std::string DigitosCortados(std::string_view texto, std::size_t n) { return SomenteDigitos(texto).substr(0, n); }

// The view carries its own length, so zero bytes inside a PDF do not end it. No bytes means NULL,
// which CarregarPDF and the TEM_PDF test in Listar take as "no PDF stored".
void BytesOuNulo(DbQuery& q, std::string_view nome, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty())
        q.Param(nome).SetNull();
    else
        q.Param(nome).SetBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Joins two bytes at a time into a UTF-16 unit and rewrites it as UTF-8. The byte-order mark must
// already be removed by the caller, who also says which byte of a unit comes first.
void AppendUtf16(std::string& out, std::string_view bytes, bool bigEndian) {
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // The bound asks for a whole unit, so a single byte left at the end of a damaged file is
    // ignored instead of being read past the text.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate is joined to the next unit when four bytes are left and that unit is a
        // low surrogate. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                // The pair used two units: this skips the second one and the loop's own step the
                // first.
                i += 2;
            }
        }
        AppendUtf8(out, cp);
    }
}

// A stored XML file as UTF-8 text: UTF-16 when its byte-order mark says so, otherwise UTF-8 (or
// CP1252 when the bytes are not UTF-8).
std::string LerArquivoTexto(const std::string& caminho) {
    const std::string bytes = ReadFileString(caminho);
    // FF FE announces little-endian units and FE FF, tested further down, big-endian ones. Both
    // branches drop these two bytes, otherwise the text would begin with an invisible U+FEFF in
    // front of the XML.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string r;
        AppendUtf16(r, std::string_view(bytes).substr(2), false);
        return r;
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        std::string r;
        AppendUtf16(r, std::string_view(bytes).substr(2), true);
        return r;
    }
    return EnsureUtf8(bytes);
}

// A search in the text, not a verification: it tells that a signature element seems present, with
// or without a namespace prefix ("<Signature" or "<ds:Signature"), and says nothing about whether
// the signature holds.
bool Assinado(const std::string& xml) {
    return !TrimView(xml).empty() &&
           (xml.find("<Signature") != std::string::npos || xml.find(":Signature") != std::string::npos);
}

// Looks for the note's own element, infNFSe, whatever its case or prefix. A signed DPS by itself
// has infDPS instead, which is how CarregarXMLNFSe tells the issued note from the request for it.
bool TemNFSe(const std::string& xml) { return UpperCase(xml).find("INFNFSE") != std::string::npos; }

// Binds the parameters shared by the INSERT of CriarPendente and by kSnapshotSet. Param raises for
// a name the statement lacks, so a name added here must enter both texts. The row's key is left to
// the caller, because the two statements call it differently (:ID_OS and :ID). The customer's
// registration and city come from the order, while the rest of the customer data comes from the
// note.
void ParametrosSnapshot(DbQuery& q, const TOSCabecalhoNFSe& os, const TNFSeConfigDB& config,
                        const TNFSeNota& nota, int numeroRPS, int numeroLote) {
    const auto& t = nota.Tomador;
    const auto& s = nota.Servico;
    q.Param("ID_PARTICIPANTE").SetInteger(os.IdParticipante);
    q.Param("AMBIENTE").SetInteger(config.Config.Ambiente);
    q.Param("SERIE_RPS").SetString(config.Config.SerieRPS);
    q.Param("NUMERO_RPS").SetInteger(numeroRPS);
    q.Param("NUMERO_LOTE").SetInteger(numeroLote);
    ParamDataOuNulo(q, "DT_COMPETENCIA", nota.Competencia);
    // A date of zero or less stands for "not set" and is stored as NULL instead of as a real, very
    // old date.
    if (nota.DataEmissao > 0)
        q.Param("DTHR_EMISSAO").SetDateTime(nota.DataEmissao);
    else
        q.Param("DTHR_EMISSAO").SetNull();
    q.Param("TOMADOR_NOME").SetString(t.RazaoSocial);
    q.Param("TOMADOR_CNPJ_CPF").SetString(t.CPFCNPJ);
    q.Param("TOMADOR_IM_RG").SetString(os.TomadorInscricao);
    q.Param("TOMADOR_EMAIL").SetString(t.Email);
    q.Param("TOMADOR_FONE").SetString(t.Telefone);
    q.Param("TOMADOR_ENDERECO").SetString(t.Endereco.Logradouro);
    q.Param("TOMADOR_NUMERO").SetString(t.Endereco.Numero);
    q.Param("TOMADOR_BAIRRO").SetString(t.Endereco.Bairro);
    q.Param("TOMADOR_CIDADE").SetString(os.TomadorCidade);
    q.Param("TOMADOR_COD_MUN").SetString(t.Endereco.CodigoMunicipio);
    q.Param("TOMADOR_UF").SetString(t.Endereco.UF);
    q.Param("TOMADOR_CEP").SetString(t.Endereco.CEP);
    q.Param("DISCRIMINACAO").SetString(s.Discriminacao);
    q.Param("CODIGO_SERVICO").SetString(s.CodigoServico);
    q.Param("ITEM_LISTA").SetString(s.ItemListaServico);
    q.Param("CNAE").SetString(s.CodigoCNAE);
    q.Param("COD_TRIB").SetString(s.CodigoTributacaoMunicipio);
    q.Param("VALOR_SERVICOS").SetCurrency(s.ValorServicos);
    q.Param("VALOR_DEDUCOES").SetCurrency(s.ValorDeducoes);
    q.Param("DESCONTO_INCOND").SetCurrency(s.DescontoIncondicionado);
    q.Param("DESCONTO_COND").SetCurrency(s.DescontoCondicionado);
    q.Param("ALIQUOTA_ISS").SetCurrency(s.Aliquota);
    q.Param("ISS_RETIDO").SetString(BoolParaSN(s.ISSRetido));
    q.Param("VALOR_PIS").SetCurrency(s.ValorPis);
    q.Param("VALOR_COFINS").SetCurrency(s.ValorCofins);
    q.Param("VALOR_INSS").SetCurrency(s.ValorInss);
    q.Param("VALOR_IR").SetCurrency(s.ValorIr);
    q.Param("VALOR_CSLL").SetCurrency(s.ValorCsll);
    q.Param("OUTRAS_RETENCOES").SetCurrency(s.OutrasRetencoes);
}

// The SET list of a row reused for a new DPS. The status is part of it, so the fresh snapshot and
// the return to PENDENTE happen in one statement. It has no comma at either end: AtualizarPendente
// adds what joins it to the next assignments. A new snapshot column has to be added here, to both
// lists of the INSERT in CriarPendente and to ParametrosSnapshot.
constexpr const char* kSnapshotSet =
    "ID_PARTICIPANTE = :ID_PARTICIPANTE, C_STATUS = 'PENDENTE', C_AMBIENTE = :AMBIENTE, "
    "C_SERIE_RPS = :SERIE_RPS, C_NUMERO_RPS = :NUMERO_RPS, C_NUMERO_LOTE = :NUMERO_LOTE, "
    "C_DT_COMPETENCIA = :DT_COMPETENCIA, C_DTHR_EMISSAO = :DTHR_EMISSAO, C_TOMADOR_NOME = :TOMADOR_NOME, "
    "C_TOMADOR_CNPJ_CPF = :TOMADOR_CNPJ_CPF, C_TOMADOR_IM_RG = :TOMADOR_IM_RG, "
    "C_TOMADOR_EMAIL = :TOMADOR_EMAIL, C_TOMADOR_FONE = :TOMADOR_FONE, "
    "C_TOMADOR_ENDERECO = :TOMADOR_ENDERECO, C_TOMADOR_NUMERO = :TOMADOR_NUMERO, "
    "C_TOMADOR_BAIRRO = :TOMADOR_BAIRRO, C_TOMADOR_CIDADE = :TOMADOR_CIDADE, "
    "C_TOMADOR_COD_MUN_IBGE = :TOMADOR_COD_MUN, C_TOMADOR_UF = :TOMADOR_UF, C_TOMADOR_CEP = :TOMADOR_CEP, "
    "C_DISCRIMINACAO = :DISCRIMINACAO, C_CODIGO_SERVICO = :CODIGO_SERVICO, "
    "C_ITEM_LISTA_SERVICO = :ITEM_LISTA, C_CNAE = :CNAE, C_COD_TRIB_MUNICIPIO = :COD_TRIB, "
    "C_VALOR_SERVICOS = :VALOR_SERVICOS, C_VALOR_DEDUCOES = :VALOR_DEDUCOES, "
    "C_DESCONTO_INCOND = :DESCONTO_INCOND, C_DESCONTO_COND = :DESCONTO_COND, "
    "C_ALIQUOTA_ISS = :ALIQUOTA_ISS, C_ISS_RETIDO = :ISS_RETIDO, C_VALOR_PIS = :VALOR_PIS, "
    "C_VALOR_COFINS = :VALOR_COFINS, C_VALOR_INSS = :VALOR_INSS, C_VALOR_IR = :VALOR_IR, "
    "C_VALOR_CSLL = :VALOR_CSLL, C_OUTRAS_RETENCOES = :OUTRAS_RETENCOES";

// Columns are found by name, so this works on a SELECT * whatever the order of the table's
// columns. The XML texts, the PDF and the file names are left out on purpose of the structure:
// CarregarXML, CarregarXMLNFSe, CarregarXMLEnvio and CarregarPDF fetch them by key.
void MapearDocumento(DbQuery& r, TNFSeDocumentoDB& d) {
    d.IdNFSeDocumento = CampoInteiro(r, "ID_NFSE_DOCUMENTO");
    d.IdOSCabecalho = CampoInteiro(r, "ID_OS_CABECALHO");
    d.IdParticipante = CampoInteiro(r, "ID_PARTICIPANTE");
    d.Status = CampoTexto(r, "C_STATUS");
    d.Ambiente = CampoInteiro(r, "C_AMBIENTE");
    d.SerieRPS = CampoTexto(r, "C_SERIE_RPS");
    d.NumeroRPS = CampoInteiro(r, "C_NUMERO_RPS");
    d.NumeroLote = CampoInteiro(r, "C_NUMERO_LOTE");
    d.NumeroNFSe = CampoTexto(r, "C_NUMERO_NFSE");
    d.CodigoVerificacao = CampoTexto(r, "C_CODIGO_VERIFICACAO");
    d.ChaveNFSe = CampoTexto(r, "C_CHAVE_NFSE");
    d.Protocolo = CampoTexto(r, "C_PROTOCOLO");
    d.LinkVisualizacao = CampoTexto(r, "C_LINK_VISUALIZACAO");
    d.DataCompetencia = CampoDataHora(r, "C_DT_COMPETENCIA");
    d.DataHoraEmissao = CampoDataHora(r, "C_DTHR_EMISSAO");
    d.ValorServicos = CampoMoeda(r, "C_VALOR_SERVICOS");
    d.CodigoErro = CampoTexto(r, "C_CODIGO_ERRO");
    d.MensagemErro = CampoTexto(r, "C_MENSAGEM_ERRO");
    d.ValorDeducoes = CampoMoeda(r, "C_VALOR_DEDUCOES");
    d.DescontoIncondicionado = CampoMoeda(r, "C_DESCONTO_INCOND");
    d.DescontoCondicionado = CampoMoeda(r, "C_DESCONTO_COND");
    d.AliquotaISS = CampoMoeda(r, "C_ALIQUOTA_ISS");
    d.ISSRetido = CampoBooleano(r, "C_ISS_RETIDO");
    d.ValorPis = CampoMoeda(r, "C_VALOR_PIS");
    d.ValorCofins = CampoMoeda(r, "C_VALOR_COFINS");
    d.ValorInss = CampoMoeda(r, "C_VALOR_INSS");
    d.ValorIr = CampoMoeda(r, "C_VALOR_IR");
    d.ValorCsll = CampoMoeda(r, "C_VALOR_CSLL");
    d.OutrasRetencoes = CampoMoeda(r, "C_OUTRAS_RETENCOES");
    d.ExigibilidadeISS = CampoInteiroOuMenosUm(r, "C_EXIGIBILIDADE_ISS");
    d.ResponsavelRetencao = CampoInteiroOuMenosUm(r, "C_ISS_RESP_RETENCAO");
    d.CodigoMunicipioPrestacao = CampoTexto(r, "C_COD_MUN_PRESTACAO");
    d.CSTPisCofins = CampoTexto(r, "C_CST_PIS_COFINS");
    d.TipoImunidade = CampoInteiroOuMenosUm(r, "C_TIPO_IMUNIDADE");
    d.NumProcessoSuspensao = CampoTexto(r, "C_NUM_PROCESSO_SUSP");
    d.NumBeneficioMunicipal = CampoTexto(r, "C_NUM_BENEFICIO");
    d.BMReducaoBCPercentual = CampoMoeda(r, "C_BM_RED_BC_PERC");
    d.BMReducaoBCValor = CampoMoeda(r, "C_BM_RED_BC_VALOR");
    d.PaisResultado = CampoInteiro(r, "C_PAIS_RESULTADO");
    d.ComExtModo = CampoInteiroOuMenosUm(r, "C_COMEXT_MODO");
    d.ComExtVinculo = CampoInteiroOuMenosUm(r, "C_COMEXT_VINCULO");
    d.ComExtMoeda = CampoInteiro(r, "C_COMEXT_MOEDA");
    d.ComExtValorMoeda = CampoMoeda(r, "C_COMEXT_VALOR_MOEDA");
    d.ComExtMecPrestador = CampoInteiroOuMenosUm(r, "C_COMEXT_MEC_PREST");
    d.ComExtMecTomador = CampoInteiroOuMenosUm(r, "C_COMEXT_MEC_TOMA");
    d.ComExtMovBens = CampoInteiroOuMenosUm(r, "C_COMEXT_MOV_BENS");
    d.ComExtNumDI = CampoTexto(r, "C_COMEXT_NUM_DI");
    d.ComExtNumRE = CampoTexto(r, "C_COMEXT_NUM_RE");
    d.ComExtMDIC = CampoInteiro(r, "C_COMEXT_MDIC");
    d.EventoNome = CampoTexto(r, "C_EVENTO_NOME");
    d.EventoDtIni = CampoDataHora(r, "C_EVENTO_DT_INI");
    d.EventoDtFim = CampoDataHora(r, "C_EVENTO_DT_FIM");
    d.EventoId = CampoTexto(r, "C_EVENTO_ID");
    d.EventoCEP = CampoTexto(r, "C_EVENTO_CEP");
    d.EventoLogradouro = CampoTexto(r, "C_EVENTO_LOGRADOURO");
    d.EventoNumero = CampoTexto(r, "C_EVENTO_NUMERO");
    d.EventoComplemento = CampoTexto(r, "C_EVENTO_COMPLEMENTO");
    d.EventoBairro = CampoTexto(r, "C_EVENTO_BAIRRO");
    d.TomadorExterior = CampoBooleano(r, "C_TOMADOR_EXTERIOR");
    d.TomadorCodigoPais = CampoInteiro(r, "C_TOMADOR_COD_PAIS");
    d.TomadorNIF = CampoTexto(r, "C_TOMADOR_NIF");
    d.TomadorMotivoNaoNIF = CampoInteiroOuMenosUm(r, "C_TOMADOR_MOTIVO_NAO_NIF");
    d.TomadorCidadeExterior = CampoTexto(r, "C_TOMADOR_CIDADE_EXT");
    d.TomadorEstadoExterior = CampoTexto(r, "C_TOMADOR_ESTADO_EXT");
    d.TomadorCodigoPostalExterior = CampoTexto(r, "C_TOMADOR_COD_POSTAL_EXT");
}

// The note's tax decisions, written with the row's other columns (insert or update): their columns
// and parameters, one table for both statements.
constexpr std::pair<const char*, const char*> kTributacao[] = {
    {"C_EXIGIBILIDADE_ISS", "EXIGIBILIDADE"}, {"C_ISS_RESP_RETENCAO", "RESP"}, {"C_COD_MUN_PRESTACAO", "COD_MUN"},
    {"C_CST_PIS_COFINS", "CST"}, {"C_TIPO_IMUNIDADE", "IMUNIDADE"}, {"C_NUM_PROCESSO_SUSP", "PROCESSO"},
    {"C_NUM_BENEFICIO", "BENEFICIO"}, {"C_BM_RED_BC_PERC", "BM_PERC"}, {"C_BM_RED_BC_VALOR", "BM_VALOR"},
    {"C_PAIS_RESULTADO", "PAIS"}, {"C_COMEXT_MODO", "CE_MODO"}, {"C_COMEXT_VINCULO", "CE_VINCULO"},
    {"C_COMEXT_MOEDA", "CE_MOEDA"}, {"C_COMEXT_VALOR_MOEDA", "CE_VALOR"}, {"C_COMEXT_MEC_PREST", "CE_MEC_PREST"},
    {"C_COMEXT_MEC_TOMA", "CE_MEC_TOMA"}, {"C_COMEXT_MOV_BENS", "CE_MOV"}, {"C_COMEXT_NUM_DI", "CE_DI"},
    {"C_COMEXT_NUM_RE", "CE_RE"}, {"C_COMEXT_MDIC", "CE_MDIC"}, {"C_EVENTO_NOME", "EV_NOME"},
    {"C_EVENTO_DT_INI", "EV_INI"}, {"C_EVENTO_DT_FIM", "EV_FIM"}, {"C_EVENTO_ID", "EV_ID"},
    {"C_EVENTO_CEP", "EV_CEP"}, {"C_EVENTO_LOGRADOURO", "EV_LOGRADOURO"}, {"C_EVENTO_NUMERO", "EV_NUMERO"},
    {"C_EVENTO_COMPLEMENTO", "EV_COMPLEMENTO"}, {"C_EVENTO_BAIRRO", "EV_BAIRRO"},
    {"C_TOMADOR_EXTERIOR", "EXTERIOR"}, {"C_TOMADOR_COD_PAIS", "TOM_PAIS"}, {"C_TOMADOR_NIF", "TOM_NIF"},
    {"C_TOMADOR_MOTIVO_NAO_NIF", "TOM_MOTIVO"}, {"C_TOMADOR_CIDADE_EXT", "TOM_CIDADE"},
    {"C_TOMADOR_ESTADO_EXT", "TOM_ESTADO"}, {"C_TOMADOR_COD_POSTAL_EXT", "TOM_POSTAL"},
};

// ", C_A, C_B" and ", :A, :B" for an insert.
std::string TributacaoColunas(bool parametros) {
    // Called twice for one INSERT, once for the columns and once for the parameters. Both passes
    // walk the same table, so the n-th column meets the n-th value. The comma in front of each
    // name lets the result follow the fixed list directly.
    std::string s;
    for (const auto& [coluna, param] : kTributacao) s += parametros ? std::string(", :") + param : std::string(", ") + coluna;
    return s;
}

// ", C_A = :A, C_B = :B" for an update.
std::string TributacaoSet() {
    // The leading comma attaches the list to the last fixed assignment, C_DT_ALTERACAO in
    // AtualizarPendente. The callers use the result right before WHERE, so nothing has to be
    // trimmed at the end.
    std::string s;
    for (const auto& [coluna, param] : kTributacao) s += std::string(", ") + coluna + " = :" + param;
    return s;
}

// Gives a value or NULL to each parameter named in kTributacao. What does not apply to the note is
// set to NULL explicitly, so that an update of a reused row removes the decisions of the earlier
// attempt. A pair added to the table needs a binding here as well.
void ParametrosTributacao(DbQuery& p, const TNFSeNota& nota) {
    const auto& s = nota.Servico;
    const auto& t = nota.Tomador;
    ParamInteiroOuNulo(p, "EXIGIBILIDADE", s.ExigibilidadeISS);
    ParamInteiroOuNulo(p, "RESP", s.ResponsavelRetencao);
    TextoOuNulo(p, "COD_MUN", DigitosCortados(s.CodigoMunicipioPrestacao, 8));
    TextoOuNulo(p, "CST", DigitosCortados(s.CSTPisCofins, 2));
    // The immunity type has a meaning for code 4 alone; with another code, a value still held by
    // the note is dropped.
    if (s.ExigibilidadeISS == 4)
        ParamInteiroOuNulo(p, "IMUNIDADE", s.TipoImunidade);
    else
        p.Param("IMUNIDADE").SetNull();
    TextoOuNulo(p, "PROCESSO", DigitosCortados(s.NumProcessoSuspensao, 30));
    TextoOuNulo(p, "BENEFICIO", DigitosCortados(s.NumBeneficioMunicipal, 14));
    p.Param("BM_PERC").SetCurrency(s.BMReducaoBCPercentual);
    p.Param("BM_VALOR").SetCurrency(s.BMReducaoBCValor);
    // A country code of zero or less counts as not chosen.
    if (s.PaisResultado > 0)
        p.Param("PAIS").SetInteger(s.PaisResultado);
    else
        p.Param("PAIS").SetNull();
    const std::pair<const char*, int> comExt[] = {
        {"CE_MODO", s.ComExtModo},           {"CE_VINCULO", s.ComExtVinculo},     {"CE_MOEDA", s.ComExtMoeda},
        {"CE_MEC_PREST", s.ComExtMecPrestador}, {"CE_MEC_TOMA", s.ComExtMecTomador}, {"CE_MOV", s.ComExtMovBens},
        {"CE_MDIC", s.ComExtMDIC},
    };
    // ComExtInformar governs the whole foreign-trade group: when it is false the values are
    // ignored, even if the note still carries some, and NULL is stored. The table above holds the
    // integers, so that they share one rule.
    for (const auto& [nome, valor] : comExt) {
        if (s.ComExtInformar)
            ParamInteiroOuNulo(p, nome, valor);
        else
            p.Param(nome).SetNull();
    }
    // The amount and the two document numbers follow the same switch, but need their own setters.
    // The numbers keep digits only, up to 12.
    if (s.ComExtInformar) {
        p.Param("CE_VALOR").SetCurrency(s.ComExtValorMoeda);
        TextoOuNulo(p, "CE_DI", DigitosCortados(s.ComExtNumDI, 12));
        TextoOuNulo(p, "CE_RE", DigitosCortados(s.ComExtNumRE, 12));
    } else {
        p.Param("CE_VALOR").SetNull();
        p.Param("CE_DI").SetNull();
        p.Param("CE_RE").SetNull();
    }
    TextoOuNulo(p, "EV_NOME", TextoNaColuna(s.EventoNome, 255));
    ParamDataOuNulo(p, "EV_INI", s.EventoDtIni);
    ParamDataOuNulo(p, "EV_FIM", s.EventoDtFim);
    TextoOuNulo(p, "EV_ID", TextoNaColuna(s.EventoId, 30));
    TextoOuNulo(p, "EV_CEP", DigitosCortados(s.EventoCEP, 8));
    TextoOuNulo(p, "EV_LOGRADOURO", TextoNaColuna(s.EventoLogradouro, 255));
    TextoOuNulo(p, "EV_NUMERO", TextoNaColuna(s.EventoNumero, 60));
    TextoOuNulo(p, "EV_COMPLEMENTO", TextoNaColuna(s.EventoComplemento, 156));
    TextoOuNulo(p, "EV_BAIRRO", TextoNaColuna(s.EventoBairro, 60));
    p.Param("EXTERIOR").SetString(BoolParaSN(t.Exterior));
    // The foreign customer's data is stored only under EXTERIOR "S"; the other branch clears the
    // same six parameters, so a row reused for a domestic customer does not keep a foreign
    // address.
    if (t.Exterior) {
        ParamInteiroOuNulo(p, "TOM_PAIS", t.CodigoPais);
        TextoOuNulo(p, "TOM_NIF", TextoNaColuna(t.NIF, 40));
        // The foreign tax number and the reason for not having one exclude each other: when the
        // number is filled in, the reason is stored as NULL whatever the note says.
        if (TemTexto(t.NIF))
            p.Param("TOM_MOTIVO").SetNull();
        else
            ParamInteiroOuNulo(p, "TOM_MOTIVO", t.MotivoNaoNIF);
        TextoOuNulo(p, "TOM_CIDADE", TextoNaColuna(t.CidadeExterior, 60));
        TextoOuNulo(p, "TOM_ESTADO", TextoNaColuna(t.EstadoExterior, 60));
        TextoOuNulo(p, "TOM_POSTAL", TextoNaColuna(t.CodigoPostalExterior, 11));
    } else {
        for (const char* nome : {"TOM_PAIS", "TOM_NIF", "TOM_MOTIVO", "TOM_CIDADE", "TOM_ESTADO", "TOM_POSTAL"})
            p.Param(nome).SetNull();
    }
}

}  // namespace

// Inserts the attempt with a snapshot of the order and the note, and returns the key the database
// gave it. With emitindo true the row is born EMITINDO with its sending time, which leaves nothing
// for MarcarEmitindo to add. It does not look for an earlier attempt of the same order; that is
// for the caller to do first.
int TNFSeDocumentoRepository::CriarPendente(const TOSCabecalhoNFSe& os, const TNFSeConfigDB& config,
                                            const TNFSeNota& nota, int numeroRPS, int numeroLote,
                                            bool emitindo) {
    // Columns and values are two separate lists that must keep the same order. The optional pair
    // C_DTHR_ENVIO and C_DT_ALTERACAO stands last in the first list, matching the two
    // CURRENT_TIMESTAMP at the end of the second.
    const auto texto = [](bool jaEmitindo) {
        return std::string(
        "INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, ID_PARTICIPANTE, C_STATUS, C_AMBIENTE, C_SERIE_RPS, "
        "C_NUMERO_RPS, C_NUMERO_LOTE, C_DT_COMPETENCIA, C_DTHR_EMISSAO, C_TOMADOR_NOME, C_TOMADOR_CNPJ_CPF, "
        "C_TOMADOR_IM_RG, C_TOMADOR_EMAIL, C_TOMADOR_FONE, C_TOMADOR_ENDERECO, C_TOMADOR_NUMERO, "
        "C_TOMADOR_BAIRRO, C_TOMADOR_CIDADE, C_TOMADOR_COD_MUN_IBGE, C_TOMADOR_UF, C_TOMADOR_CEP, "
        "C_DISCRIMINACAO, C_CODIGO_SERVICO, C_ITEM_LISTA_SERVICO, C_CNAE, C_COD_TRIB_MUNICIPIO, "
        "C_VALOR_SERVICOS, C_VALOR_DEDUCOES, C_DESCONTO_INCOND, C_DESCONTO_COND, C_ALIQUOTA_ISS, "
        "C_ISS_RETIDO, C_VALOR_PIS, C_VALOR_COFINS, C_VALOR_INSS, C_VALOR_IR, C_VALOR_CSLL, "
        "C_OUTRAS_RETENCOES") +
        TributacaoColunas(false) + (jaEmitindo ? ", C_DTHR_ENVIO, C_DT_ALTERACAO" : "") +
        ") VALUES (:ID_OS, :ID_PARTICIPANTE, " + (jaEmitindo ? "'EMITINDO'" : "'PENDENTE'") +
        ", :AMBIENTE, :SERIE_RPS, "
        ":NUMERO_RPS, :NUMERO_LOTE, :DT_COMPETENCIA, :DTHR_EMISSAO, :TOMADOR_NOME, :TOMADOR_CNPJ_CPF, "
        ":TOMADOR_IM_RG, :TOMADOR_EMAIL, :TOMADOR_FONE, :TOMADOR_ENDERECO, :TOMADOR_NUMERO, "
        ":TOMADOR_BAIRRO, :TOMADOR_CIDADE, :TOMADOR_COD_MUN, :TOMADOR_UF, :TOMADOR_CEP, :DISCRIMINACAO, "
        ":CODIGO_SERVICO, :ITEM_LISTA, :CNAE, :COD_TRIB, :VALOR_SERVICOS, :VALOR_DEDUCOES, "
        ":DESCONTO_INCOND, :DESCONTO_COND, :ALIQUOTA_ISS, :ISS_RETIDO, :VALOR_PIS, :VALOR_COFINS, "
        ":VALOR_INSS, :VALOR_IR, :VALOR_CSLL, :OUTRAS_RETENCOES" +
        TributacaoColunas(true) + (jaEmitindo ? ", CURRENT_TIMESTAMP, CURRENT_TIMESTAMP" : "") +
        ") RETURNING ID_NFSE_DOCUMENTO";
    };
    // The two texts are put together on the first call and kept for the life of the program; later
    // calls merely choose one.
    static const std::string sqlPendente = texto(false), sqlEmitindo = texto(true);
    auto q = NovaConsulta();
    q->SetSQL(emitindo ? sqlEmitindo : sqlPendente);
    q->Param("ID_OS").SetInteger(os.IdOSCabecalho);
    ParametrosSnapshot(*q, os, config, nota, numeroRPS, numeroLote);
    ParametrosTributacao(*q, nota);
    q->ExecSQL();
    // ExecSQL leaves the output of RETURNING in the query's fields, so the new key is read without
    // a second statement.
    return CampoInteiro(*q, "ID_NFSE_DOCUMENTO");
}

// Prepares an existing row for another attempt: it goes back to PENDENTE and loses the earlier
// answer, from number and key to files and error. When the note already brings a signed DPS, the
// order, the configuration and the RPS numbers passed in are not used.
void TNFSeDocumentoRepository::AtualizarPendente(int idNFSeDocumento, const TOSCabecalhoNFSe& os,
                                                 const TNFSeConfigDB& config, const TNFSeNota& nota,
                                                 int numeroRPS, int numeroLote) {
    // A DPS that is sent again keeps its first signed text (and when it went out), and the row keeps
    // the snapshot and the taxation of that DPS: what is reviewed now does not go out with it.
    const bool mesmaDps = TemTexto(nota.XmlDpsAssinada);
    auto q = NovaConsulta();
    // The WHERE tests the key alone, so the number and key of whatever row is named here are
    // erased. The caller must have picked one without an issued note, which is what
    // CarregarUltimaTentativaReutilizavel selects.
    q->SetSQL(std::string("UPDATE NFSE_DOCUMENTO SET ") +
              (mesmaDps ? std::string("C_STATUS = 'PENDENTE', ")
                        : std::string(kSnapshotSet) + ", C_DTHR_ENVIO = NULL, C_XML_ENVIO = NULL, ") +
              "C_DTHR_AUTORIZACAO = NULL, C_NUMERO_NFSE = NULL, "
              "C_CODIGO_VERIFICACAO = NULL, C_CHAVE_NFSE = NULL, C_PROTOCOLO = NULL, "
              "C_LINK_VISUALIZACAO = NULL, C_XML_RETORNO = NULL, C_ARQUIVO_XML = NULL, "
              "C_ARQUIVO_PDF = NULL, C_PDF = NULL, C_CODIGO_ERRO = NULL, C_MENSAGEM_ERRO = NULL, "
              "C_DT_ALTERACAO = CURRENT_TIMESTAMP" + (mesmaDps ? std::string() : TributacaoSet()) +
              " WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    // These parameters exist only in the long form of the statement. Binding them in the short one
    // would raise for an unknown name.
    if (!mesmaDps) {
        ParametrosSnapshot(*q, os, config, nota, numeroRPS, numeroLote);
        ParametrosTributacao(*q, nota);
    }
    q->ExecSQL();
}

// Records a signed DPS in two places: in the row, as its current text with the sending time, and
// in NFSE_DPS_ENVIADA, which accumulates the distinct texts sent for the row. With primeira true
// the caller states that nothing is stored there yet, and the search for an equal text is skipped.
void TNFSeDocumentoRepository::RegistrarDpsAssinada(int idNFSeDocumento, const std::string& xmlDps, bool primeira) {
    // The DPS's date and time as written (the issuer's wall clock, as a note's emission date is
    // given), to the second; the text with its offset stays in the XML.
    std::optional<TDateTime> dhEmi;
    // The 7 is the length of "<dhEmi>": with the tag at 100 and its end tag at 132, the value is
    // the 25 characters from 107. Without the tag, or when the value cannot be parsed, dhEmi stays
    // empty and the statement leaves C_DTHR_EMISSAO as it was.
    if (const auto a = xmlDps.find("<dhEmi>"), b = xmlDps.find("</dhEmi>"); a != std::string::npos && b > a) {
        try {
            dhEmi = ParseIso8601(std::string_view(xmlDps).substr(a + 7, b - a - 7)).WallTime;
        } catch (const std::exception&) {
            // Kept without it: the signed text is what counts.
        }
    }
    auto q = NovaConsulta();
    q->SetSQL(std::string("UPDATE NFSE_DOCUMENTO SET C_XML_ENVIO = :XML, ") +
              (dhEmi ? "C_DTHR_EMISSAO = :DTHR, " : "") +
              "C_DTHR_ENVIO = CURRENT_TIMESTAMP, C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Param("XML").SetString(XmlParaBanco(xmlDps));
    if (dhEmi) q->Param("DTHR").SetDateTime(*dhEmi);
    q->ExecSQL();

    // Every DPS sent stays, once: a reused row may sign another under the same Id.
    const std::string guardado = XmlParaBanco(xmlDps);
    // The comparison uses the converted text, because that is the form in which earlier ones were
    // stored. With the raw text, a DPS holding a character outside WIN1252 would look new at each
    // call and be inserted again. An equal text ends the method here, after the row itself has
    // been updated.
    if (!primeira) {
        auto lidas = NovaConsulta();
        lidas->SetSQL("SELECT C_XML FROM NFSE_DPS_ENVIADA WHERE ID_NFSE_DOCUMENTO = :ID");
        lidas->Param("ID").SetInteger(idNFSeDocumento);
        for (lidas->Open(); !lidas->Eof(); lidas->Next())
            if (CampoTexto(*lidas, "C_XML") == guardado) return;
    }
    std::string idDps;
    // The Id is accepted only inside the opening tag of infDPS, before its ">", so the Id of a
    // later element is not taken for it. In <infDPS Id="DPS123"> the attribute is at 8, the value
    // starts at 12 and the closing quote is at 18: 18 - 8 - 4 = 6 characters. When none is found,
    // NULL is stored.
    if (const auto a = xmlDps.find("<infDPS"); a != std::string::npos)
        if (const auto i = xmlDps.find("Id=\"", a); i != std::string::npos && i < xmlDps.find('>', a))
            idDps = xmlDps.substr(i + 4, xmlDps.find('"', i + 4) - i - 4);
    auto ins = NovaConsulta();
    ins->SetSQL("INSERT INTO NFSE_DPS_ENVIADA (ID_NFSE_DOCUMENTO, C_ID_DPS, C_XML) VALUES (:ID, :ID_DPS, :XML)");
    ins->Param("ID").SetInteger(idNFSeDocumento);
    TextoOuNulo(*ins, "ID_DPS", Cortar(idDps, 50));
    ins->Param("XML").SetString(guardado);
    ins->ExecSQL();
}

// From here on the attempt may have reached the national environment. If the program stops before
// a result is saved, the row stays EMITINDO, which SituacaoDaTentativa reports as SemDesfecho
// instead of as an attempt that can simply be repeated.
void TNFSeDocumentoRepository::MarcarEmitindo(int idNFSeDocumento) {
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE NFSE_DOCUMENTO SET C_STATUS = 'EMITINDO', C_DTHR_ENVIO = CURRENT_TIMESTAMP, "
        "C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->ExecSQL();
}

// The conditions on the row are part of the UPDATE, so there is no gap between testing and
// writing. A row that has meanwhile become AUTORIZADA, or has a number or key, is left alone
// without an error. COALESCE is needed because a failed emission stores empty texts there, while a
// reset row has NULL.
void TNFSeDocumentoRepository::MarcarDpsNaoEncontrada(int idNFSeDocumento) {
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE NFSE_DOCUMENTO SET C_CODIGO_ERRO = 'DPS_NAO_ENCONTRADA', C_DT_ALTERACAO = CURRENT_TIMESTAMP "
        "WHERE ID_NFSE_DOCUMENTO = :ID AND C_STATUS = 'ERRO' AND COALESCE(C_NUMERO_NFSE, '') = '' "
        "AND COALESCE(C_CHAVE_NFSE, '') = ''");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->ExecSQL();
}

namespace {

// Kept apart from the list below because SituacaoDaTentativa gives it an answer of its own.
// MarcarDpsNaoEncontrada and ListarOrdensASeConciliar write the same code literally in their SQL,
// so a change must reach them too.
constexpr const char* kDpsNaoEncontrada = "DPS_NAO_ENCONTRADA";
// An "ERRO" row with one of these issued nothing (the same list is in the pending-order triggers
// and ListarOrdensASeConciliar).
constexpr const char* kNadaEmitido[] = {"EMISSAO_NAO_CONFIRMADA", "VALIDACAO", "DPS_NAO_GUARDADA"};

// Answers whether a code proves that no note came out of the attempt. An empty or unknown code
// does not, and is therefore treated as doubt by the callers.
bool CodigoDeNadaEmitido(const std::string& codigo) {
    const std::string c = Trim(codigo);
    if (SameText(c, kDpsNaoEncontrada)) return true;
    return std::any_of(std::begin(kNadaEmitido), std::end(kNadaEmitido), [&](const char* k) { return SameText(c, k); });
}

}  // namespace

// Reads the stored status and code as the state of the attempt. Doubt falls on the careful side:
// an ERRO with an empty or unlisted code is SemDesfecho, just like EMITINDO, because a note may
// exist. A status other than PENDENTE, EMITINDO and ERRO, such as AUTORIZADA or CANCELADA, means
// the attempt is closed.
TTentativaGravada SituacaoDaTentativa(const std::string& status, const std::string& codigoErro) {
    const std::string s = Trim(status);
    if (SameText(s, "PENDENTE")) return TTentativaGravada::Preparada;
    if (SameText(s, "EMITINDO")) return TTentativaGravada::SemDesfecho;
    if (!SameText(s, "ERRO")) return TTentativaGravada::Encerrada;
    // This has to come before CodigoDeNadaEmitido, which accepts the same code and would turn the
    // answer into NadaEmitido.
    if (SameText(Trim(codigoErro), kDpsNaoEncontrada)) return TTentativaGravada::SemNotaParaDps;
    return CodigoDeNadaEmitido(codigoErro) ? TTentativaGravada::NadaEmitido : TTentativaGravada::SemDesfecho;
}

// Chooses the code that makes the stored row tell the same story as the outcome, since
// SituacaoDaTentativa will later see the row and not the result object.
std::string CodigoGravadoDaEmissao(const TNFSeResultadoEmissao& r) {
    switch (r.Desfecho) {
        case TNFSeDesfecho::Autorizada:
            return r.CodigoErro;
        case TNFSeDesfecho::NaoEnviada:
        case TNFSeDesfecho::Recusada:
            // A refused or unsent DPS issued nothing, so its code must be a listed one.
            // "VALIDACAO" is kept; a code of the service that is not in the list is stored as the
            // first entry, EMISSAO_NAO_CONFIRMADA. That entry is the fallback, so the order of
            // kNadaEmitido matters.
            return CodigoDeNadaEmitido(r.CodigoErro) ? Trim(r.CodigoErro) : std::string(kNadaEmitido[0]);
        case TNFSeDesfecho::Desconhecido:
        case TNFSeDesfecho::EmAndamento:
            break;
    }
    // The opposite care: with the outcome unknown, a listed code such as "VALIDACAO" would make
    // the row claim that nothing was issued, so it is replaced. An unlisted code already reads as
    // doubt and stays.
    return CodigoDeNadaEmitido(r.CodigoErro) ? std::string("EMISSAO_RESULTADO_DESCONHECIDO") : r.CodigoErro;
}

// Writes the result of an emission to the row and then adds an EMISSAO event. The row receives a
// code adjusted to the outcome, while the event keeps the original code, so the detail given by
// the service is not lost.
void TNFSeDocumentoRepository::SalvarResultadoEmissao(int idNFSeDocumento, const TNFSeResultadoEmissao& r) {
    std::string status;
    // An unknown outcome stays EMITINDO only when the result says the note is still awaited. The
    // other failures become ERRO, where the code from CodigoGravadoDaEmissao separates "nothing
    // issued" from "not known".
    if (r.Sucesso)
        status = "AUTORIZADA";
    else if (r.Desfecho == TNFSeDesfecho::Desconhecido && r.AguardaNota)
        status = "EMITINDO";
    else
        status = "ERRO";
    auto q = NovaConsulta();
    // C_XML_ENVIO has three forms: left out when the result has no sent text, replaced on success,
    // and filled only if still NULL on failure. The parameter :XML_ENVIO exists just in the last
    // two, so its binding below repeats the same test.
    q->SetSQL(
        "UPDATE NFSE_DOCUMENTO SET C_STATUS = :STATUS, C_DTHR_AUTORIZACAO = :DTHR_AUTORIZACAO, "
        "C_NUMERO_NFSE = :NUMERO_NFSE, C_CODIGO_VERIFICACAO = :CODIGO_VERIFICACAO, C_CHAVE_NFSE = :CHAVE, "
        "C_PROTOCOLO = :PROTOCOLO, C_LINK_VISUALIZACAO = :LINK, " +
        std::string(!TemTexto(r.XmlEnvio) ? ""
                    : r.Sucesso   ? "C_XML_ENVIO = :XML_ENVIO, "
                                  : "C_XML_ENVIO = COALESCE(C_XML_ENVIO, :XML_ENVIO), ") +
        "C_XML_RETORNO = :XML_RETORNO, C_ARQUIVO_XML = :ARQUIVO_XML, C_ARQUIVO_PDF = :ARQUIVO_PDF, "
        "C_PDF = :PDF, C_CODIGO_ERRO = :CODIGO_ERRO, C_MENSAGEM_ERRO = :MENSAGEM_ERRO, "
        "C_DT_ALTERACAO = CURRENT_TIMESTAMP WHERE ID_NFSE_DOCUMENTO = :ID");
    DbQuery& p = *q;
    p.Param("ID").SetInteger(idNFSeDocumento);
    p.Param("STATUS").SetString(status);
    if (r.Sucesso)
        p.Param("DTHR_AUTORIZACAO").SetDateTime(Now());
    else
        p.Param("DTHR_AUTORIZACAO").SetNull();
    // Only an authorised note has a number and a key: a failed row never shows what the
    // environment did not give (and stays reusable by the next attempt).
    auto seAutorizada = [&](const std::string& v) { return r.Sucesso ? v : std::string(); };
    // A failure writes empty texts here, not NULL. That is why the searches for open attempts
    // compare COALESCE(C_NUMERO_NFSE, '') with ''.
    p.Param("NUMERO_NFSE").SetString(Cortar(seAutorizada(r.NumeroNFSe), 30));
    p.Param("CODIGO_VERIFICACAO").SetString(Cortar(seAutorizada(r.CodigoVerificacao), 80));
    p.Param("CHAVE").SetString(Cortar(seAutorizada(r.ChaveNFSe), 100));
    p.Param("PROTOCOLO").SetString(Cortar(r.Protocolo, 80));
    p.Param("LINK").SetString(Cortar(seAutorizada(r.LinkVisualizacao), 500));
    // The first signed DPS sent stays; an answer that does not carry it keeps it too. An authorised
    // one names the DPS its note holds (one of those sent).
    if (TemTexto(r.XmlEnvio)) p.Param("XML_ENVIO").SetString(XmlParaBanco(r.XmlEnvio));
    p.Param("XML_RETORNO").SetString(XmlParaBanco(r.XmlRetorno));
    p.Param("ARQUIVO_XML").SetString(Cortar(r.NomeArquivoXml, 300));
    p.Param("ARQUIVO_PDF").SetString(Cortar(r.NomeArquivoPdf, 300));
    BytesOuNulo(p, "PDF", r.PdfBinario);
    p.Param("CODIGO_ERRO").SetString(Cortar(r.Sucesso ? r.CodigoErro : CodigoGravadoDaEmissao(r), 80));
    p.Param("MENSAGEM_ERRO").SetString(TextoParaBanco(r.Mensagem));
    p.ExecSQL();
    RegistrarEvento(idNFSeDocumento, "EMISSAO", status, r.CodigoErro, r.Mensagem, r.XmlRetorno);
}

// Merges what a consultation found into the row. The row is loaded first because its status and
// stored values take part in the result, both when the note is found and when it is not.
void TNFSeDocumentoRepository::SalvarResultadoConsulta(int idNFSeDocumento, const TNFSeResultadoConsulta& r) {
    TNFSeDocumentoDB atual;
    Carregar(idNFSeDocumento, atual);
    // A consultation that did not find the note proves nothing: the row keeps its status and the
    // emission's error, and only the event tells what was asked.
    if (!r.Sucesso) {
        RegistrarEvento(idNFSeDocumento, "CONSULTA", atual.Status, r.CodigoErro, r.Mensagem, r.XmlRetorno);
        return;
    }
    // Finding the note confirms that it was issued, not that a cancellation was undone: a
    // cancelled row stays cancelled. The other statuses become AUTORIZADA.
    const std::string status = SameText(atual.Status, "CANCELADA") ? "CANCELADA" : "AUTORIZADA";
    // An answer may bring just part of the data. If it has the key but no link, for instance, the
    // link already stored is written back instead of being blanked.
    auto manter = [](const std::string& novo, const std::string& guardado) {
        return TemTexto(novo) ? novo : guardado;
    };
    const bool comXml = TemTexto(r.XmlRetorno);
    const bool comPdf = !r.PdfBinario.empty();
    std::string sql =
        "UPDATE NFSE_DOCUMENTO SET C_STATUS = :STATUS, C_NUMERO_NFSE = :NUMERO_NFSE, "
        "C_CODIGO_VERIFICACAO = :CODIGO_VERIFICACAO, C_CHAVE_NFSE = :CHAVE, C_LINK_VISUALIZACAO = :LINK, "
        "C_CODIGO_ERRO = :CODIGO_ERRO, C_MENSAGEM_ERRO = :MENSAGEM_ERRO, C_DT_ALTERACAO = CURRENT_TIMESTAMP";
    // Content and file name travel together: an answer without XML or PDF leaves the earlier
    // content and its name as they were. The same two flags guard the bindings below, since the
    // parameters exist only when these parts were added.
    if (comXml) sql += ", C_XML_RETORNO = :XML_RETORNO, C_ARQUIVO_XML = :ARQUIVO_XML";
    if (comPdf) sql += ", C_PDF = :PDF, C_ARQUIVO_PDF = :ARQUIVO_PDF";
    // COALESCE keeps the first authorisation time, so consulting the same note again does not move
    // it.
    if (r.Sucesso) sql += ", C_DTHR_AUTORIZACAO = COALESCE(C_DTHR_AUTORIZACAO, CURRENT_TIMESTAMP)";
    sql += " WHERE ID_NFSE_DOCUMENTO = :ID";
    auto q = NovaConsulta();
    q->SetSQL(sql);
    DbQuery& p = *q;
    p.Param("ID").SetInteger(idNFSeDocumento);
    p.Param("STATUS").SetString(status);
    p.Param("NUMERO_NFSE").SetString(Cortar(manter(r.NumeroNFSe, atual.NumeroNFSe), 30));
    p.Param("CODIGO_VERIFICACAO").SetString(Cortar(manter(r.CodigoVerificacao, atual.CodigoVerificacao), 80));
    p.Param("CHAVE").SetString(Cortar(manter(r.ChaveNFSe, atual.ChaveNFSe), 100));
    p.Param("LINK").SetString(Cortar(manter(r.LinkVisualizacao, atual.LinkVisualizacao), 500));
    p.Param("CODIGO_ERRO").SetString(Cortar(r.CodigoErro, 80));
    p.Param("MENSAGEM_ERRO").SetString(TextoParaBanco(r.Mensagem));
    if (comXml) {
        p.Param("XML_RETORNO").SetString(XmlParaBanco(r.XmlRetorno));
        p.Param("ARQUIVO_XML").SetString(Cortar(r.NomeArquivoXml, 300));
    }
    if (comPdf) {
        BytesOuNulo(p, "PDF", r.PdfBinario);
        p.Param("ARQUIVO_PDF").SetString(Cortar(r.NomeArquivoPdf, 300));
    }
    p.ExecSQL();
    RegistrarEvento(idNFSeDocumento, "CONSULTA", status, r.CodigoErro, r.Mensagem, r.XmlRetorno);
}

// Sets the status and the cancellation data, keeping the note's number and key. C_XML_RETORNO now
// holds the answer to the cancellation; CarregarXMLNFSe can still find the note's XML in the file
// or in the emission and consultation events. No event is written here, so the caller records it.
void TNFSeDocumentoRepository::MarcarCancelada(int idNFSeDocumento, const std::string& protocolo,
                                               const std::string& motivo, const std::string& xmlRetorno) {
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE NFSE_DOCUMENTO SET C_STATUS = 'CANCELADA', C_DTHR_CANCELAMENTO = CURRENT_TIMESTAMP, "
        "C_DT_ALTERACAO = CURRENT_TIMESTAMP, C_PROTOCOLO_CANCELAMENTO = :PROTOCOLO, "
        "C_MOTIVO_CANCELAMENTO = :MOTIVO, C_XML_RETORNO = :XML WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Param("PROTOCOLO").SetString(Cortar(protocolo, 80));
    q->Param("MOTIVO").SetString(Cortar(motivo, 300));
    q->Param("XML").SetString(XmlParaBanco(xmlRetorno));
    q->ExecSQL();
}

// Takes back the status, time, protocol and reason written by MarcarCancelada. The statement does
// not test the current status: it makes the named row AUTORIZADA, so the caller must know that
// this note had been authorised and its cancellation refused.
void TNFSeDocumentoRepository::ReverterCancelamentoIndeferido(int idNFSeDocumento) {
    auto q = NovaConsulta();
    q->SetSQL(
        "UPDATE NFSE_DOCUMENTO SET C_STATUS = 'AUTORIZADA', C_DTHR_CANCELAMENTO = NULL, "
        "C_PROTOCOLO_CANCELAMENTO = NULL, C_MOTIVO_CANCELAMENTO = NULL, C_DT_ALTERACAO = CURRENT_TIMESTAMP "
        "WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->ExecSQL();
}

// Adds a line to the history without changing earlier ones. These lines are also read back:
// CancelamentoSemDesfecho looks at the newest code of type CANCELAMENTO and CarregarXMLNFSe at the
// XML, both ordered by ID_NFSE_EVENTO. The short fields are cut to their widths, while message and
// XML are only made to fit the character set.
void TNFSeDocumentoRepository::RegistrarEvento(int idNFSeDocumento, const std::string& tipoEvento,
                                               const std::string& status, const std::string& codigo,
                                               const std::string& mensagem, const std::string& xml) {
    auto q = NovaConsulta();
    q->SetSQL(
        "INSERT INTO NFSE_EVENTO (ID_NFSE_DOCUMENTO, C_TIPO_EVENTO, C_STATUS, C_CODIGO, C_MENSAGEM, C_XML) "
        "VALUES (:ID, :TIPO, :STATUS, :CODIGO, :MENSAGEM, :XML)");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Param("TIPO").SetString(Cortar(tipoEvento, 30));
    q->Param("STATUS").SetString(Cortar(status, 20));
    q->Param("CODIGO").SetString(Cortar(codigo, 80));
    q->Param("MENSAGEM").SetString(TextoParaBanco(mensagem));
    q->Param("XML").SetString(XmlParaBanco(xml));
    q->ExecSQL();
}

// The newest cancellation event decides. An older unknown result no longer counts once a later
// cancellation event has another code, and a document without such events gives false.
bool TNFSeDocumentoRepository::CancelamentoSemDesfecho(int idNFSeDocumento) {
    auto q = NovaConsulta();
    q->SetSQL("SELECT FIRST 1 C_CODIGO FROM NFSE_EVENTO WHERE ID_NFSE_DOCUMENTO = :ID AND C_TIPO_EVENTO = "
              "'CANCELAMENTO' ORDER BY ID_NFSE_EVENTO DESC");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Open();
    return !q->Eof() && Trim(CampoTexto(*q, "C_CODIGO")) == "CANCELAMENTO_RESULTADO_DESCONHECIDO";
}

// The structure is reset before the query, so a key that does not exist returns false and leaves
// default values instead of those of a document loaded earlier.
bool TNFSeDocumentoRepository::Carregar(int idNFSeDocumento, TNFSeDocumentoDB& documento) {
    documento = TNFSeDocumentoDB();
    auto q = NovaConsulta();
    q->SetSQL("SELECT * FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Open();
    if (q->Eof()) return false;
    MapearDocumento(*q, documento);
    return true;
}

// Finds the newest attempt of the order that has neither number nor key. It does not judge whether
// that attempt may have issued a note: EMITINDO and doubtful ERRO rows are returned too, and
// SituacaoDaTentativa tells them apart.
bool TNFSeDocumentoRepository::CarregarUltimaTentativaReutilizavel(int idOSCabecalho, TNFSeDocumentoDB& documento) {
    documento = TNFSeDocumentoDB();
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT FIRST 1 * FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :ID_OS "
        "AND C_STATUS IN ('ERRO', 'PENDENTE', 'EMITINDO') "
        "AND COALESCE(C_NUMERO_NFSE, '') = '' AND COALESCE(C_CHAVE_NFSE, '') = '' "
        "ORDER BY ID_OS_CABECALHO DESC, ID_NFSE_DOCUMENTO DESC");  // the order's entries, newest first
    q->Param("ID_OS").SetInteger(idOSCabecalho);
    q->Open();
    if (q->Eof()) return false;
    MapearDocumento(*q, documento);
    return true;
}

// Same conditions as CarregarUltimaTentativaReutilizavel, but with the whole set and from the
// oldest to the newest.
std::vector<TNFSeDocumentoDB> TNFSeDocumentoRepository::ListarTentativasEmAberto(int idOSCabecalho) {
    auto q = NovaConsulta();
    q->SetSQL(
        "SELECT * FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :ID_OS "
        "AND C_STATUS IN ('ERRO', 'PENDENTE', 'EMITINDO') "
        "AND COALESCE(C_NUMERO_NFSE, '') = '' AND COALESCE(C_CHAVE_NFSE, '') = '' "
        "ORDER BY ID_NFSE_DOCUMENTO");
    q->Param("ID_OS").SetInteger(idOSCabecalho);
    std::vector<TNFSeDocumentoDB> r;
    for (q->Open(); !q->Eof(); q->Next()) {
        TNFSeDocumentoDB d;
        MapearDocumento(*q, d);
        r.push_back(std::move(d));
    }
    return r;
}

std::vector<int> TNFSeDocumentoRepository::ListarOrdensASeConciliar() {
    // Most starts find no order marked: asked of the marks alone, the documents' table is not even
    // prepared for (its metadata, triggers and indices cost a start more than the question).
    {
        // The inner block ends this query before the second one is created.
        auto marcada = NovaConsulta();
        marcada->SetSQL("SELECT FIRST 1 1 FROM NFSE_OS_PENDENCIA WHERE C_CONCILIAR = 'S'");
        marcada->Open();
        if (marcada->Eof()) return {};
    }
    // An order qualifies with an attempt still EMITINDO, or in ERRO with a code that does not
    // prove that nothing was issued, provided it has no AUTORIZADA or CANCELADA document. An ERRO
    // with "VALIDACAO" does not count, one with an empty code does. PENDENTE is left out because
    // nothing was sent. The codes repeat those of CodigoDeNadaEmitido and must change with them.
    auto q = NovaConsulta();
    // The orders that await a note and have such an attempt are kept apart: only those are read,
    // and their documents tested by the order.
    q->SetSQL(
        "SELECT P.ID_OS_CABECALHO FROM NFSE_OS_PENDENCIA P WHERE P.C_CONCILIAR = 'S' "
        "AND EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = P.ID_OS_CABECALHO "
        "AND COALESCE(D.C_NUMERO_NFSE, '') = '' "
        "AND COALESCE(D.C_CHAVE_NFSE, '') = '' AND (D.C_STATUS = 'EMITINDO' OR (D.C_STATUS = 'ERRO' AND "
        "COALESCE(D.C_CODIGO_ERRO, '') NOT IN ('EMISSAO_NAO_CONFIRMADA', 'VALIDACAO', 'DPS_NAO_GUARDADA', "
        "'DPS_NAO_ENCONTRADA')))) "
        "AND NOT EXISTS (SELECT 1 FROM NFSE_DOCUMENTO A WHERE A.ID_OS_CABECALHO = P.ID_OS_CABECALHO "
        "AND A.C_STATUS IN ('AUTORIZADA', 'CANCELADA')) ORDER BY P.C_CONCILIAR, P.ID_OS_CABECALHO");
    std::vector<int> r;
    for (q->Open(); !q->Eof(); q->Next()) r.push_back(CampoInteiro(*q, "ID_OS_CABECALHO"));
    return r;
}

// A key without a row gives an empty text, not an error.
std::string TNFSeDocumentoRepository::CarregarXMLEnvio(int idNFSeDocumento) {
    auto q = NovaConsulta();
    q->SetSQL("SELECT C_XML_ENVIO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Open();
    return q->Eof() ? std::string() : CampoTexto(*q, "C_XML_ENVIO");
}

// Returns the signed texts in the order they were recorded. The row's own text is added at the end
// if the list lacks it; comparing them as they are works because both columns are written through
// XmlParaBanco.
std::vector<std::string> TNFSeDocumentoRepository::CarregarDpsEnviadas(int idNFSeDocumento) {
    std::vector<std::string> dps;
    auto q = NovaConsulta();
    q->SetSQL("SELECT C_XML FROM NFSE_DPS_ENVIADA WHERE ID_NFSE_DOCUMENTO = :ID ORDER BY ID_NFSE_DPS_ENVIADA");
    q->Param("ID").SetInteger(idNFSeDocumento);
    for (q->Open(); !q->Eof(); q->Next())
        if (std::string x = CampoTexto(*q, "C_XML"); TemTexto(x)) dps.push_back(std::move(x));
    // A row written before the list was kept (or by an older version) has its DPS in the row only.
    if (std::string ultima = CarregarXMLEnvio(idNFSeDocumento);
        TemTexto(ultima) && std::find(dps.begin(), dps.end(), ultima) == dps.end())
        dps.push_back(std::move(ultima));
    return dps;
}

// True can mean two things: the file exists and only its name is given, or the bytes were read
// from the database. The caller tells them apart by whether bytes is empty.
bool TNFSeDocumentoRepository::CarregarPDF(int idNFSeDocumento, std::vector<std::uint8_t>& bytes,
                                           std::string& arquivoPDF) {
    bytes.clear();
    arquivoPDF.clear();
    auto q = NovaConsulta();
    q->SetSQL("SELECT C_PDF, C_ARQUIVO_PDF FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Open();
    if (q->Eof()) return false;
    arquivoPDF = CampoTexto(*q, "C_ARQUIVO_PDF");
    // An existing file wins, and the stored bytes are then not read at all. If it has been moved
    // or deleted, the copy in the database takes its place.
    if (!arquivoPDF.empty() && FileExists(arquivoPDF)) return true;
    auto& pdf = q->Field("C_PDF");
    if (pdf.IsNull()) return false;
    const std::string b = pdf.AsBytes();
    bytes.assign(b.begin(), b.end());
    // A stored but empty blob counts as no PDF.
    return !bytes.empty();
}

// Looks for a signed XML in the file, then in the DPS sent, then in the answer, and returns the
// first with a signature. The result may therefore be the DPS and not the note; CarregarXMLNFSe is
// the one that insists on the note.
bool TNFSeDocumentoRepository::CarregarXML(int idNFSeDocumento, std::string& xml, std::string& arquivoXML) {
    xml.clear();
    arquivoXML.clear();
    auto q = NovaConsulta();
    q->SetSQL("SELECT C_ARQUIVO_XML, C_XML_ENVIO, C_XML_RETORNO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = :ID");
    q->Param("ID").SetInteger(idNFSeDocumento);
    q->Open();
    if (q->Eof()) return false;
    arquivoXML = CampoTexto(*q, "C_ARQUIVO_XML");
    if (!arquivoXML.empty() && FileExists(arquivoXML)) {
        std::string texto = LerArquivoTexto(arquivoXML);
        if (Assinado(texto)) {
            xml = std::move(texto);
            return true;
        }
        // The file exists but is not signed. Its name is cleared so that the caller does not take
        // it for the origin of a text found in the database.
        arquivoXML.clear();
    }
    for (const char* coluna : {"C_XML_ENVIO", "C_XML_RETORNO"}) {
        std::string texto = CampoTexto(*q, coluna);
        if (Assinado(texto)) {
            xml = std::move(texto);
            return true;
        }
    }
    return false;
}

// Tries the file, the two XML columns and at last the history, accepting the first text that
// contains the note itself. A signature is not asked for here.
bool TNFSeDocumentoRepository::CarregarXMLNFSe(int idNFSeDocumento, std::string& xml) {
    xml.clear();
    {
        auto q = NovaConsulta();
        q->SetSQL("SELECT C_ARQUIVO_XML, C_XML_ENVIO, C_XML_RETORNO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = :ID");
        q->Param("ID").SetInteger(idNFSeDocumento);
        q->Open();
        if (q->Eof()) return false;
        const std::string arquivo = CampoTexto(*q, "C_ARQUIVO_XML");
        if (!arquivo.empty() && FileExists(arquivo)) {
            try {
                std::string texto = LerArquivoTexto(arquivo);
                if (TemNFSe(texto)) {
                    xml = std::move(texto);
                    return true;
                }
            } catch (const std::exception&) {
                // An unreadable file is only one candidate among several.
            }
        }
        for (const char* coluna : {"C_XML_ENVIO", "C_XML_RETORNO"}) {
            std::string texto = CampoTexto(*q, coluna);
            if (TemNFSe(texto)) {
                xml = std::move(texto);
                return true;
            }
        }
    }
    auto q = NovaConsulta();
    // The row's XML can be replaced by a later answer, such as that of a cancellation, while the
    // events keep what each emission or consultation returned. Newest first, so the most recent
    // copy of the note is the one given.
    q->SetSQL(
        "SELECT C_XML FROM NFSE_EVENTO WHERE ID_NFSE_DOCUMENTO = :ID "
        "AND C_TIPO_EVENTO IN ('EMISSAO', 'CONSULTA') ORDER BY ID_NFSE_EVENTO DESC");
    q->Param("ID").SetInteger(idNFSeDocumento);
    for (q->Open(); !q->Eof(); q->Next()) {
        std::string texto = CampoTexto(*q, "C_XML");
        if (TemNFSe(texto)) {
            xml = std::move(texto);
            return true;
        }
    }
    return false;
}

namespace {

// A documents list's row, in the order of its statement's columns (the search's block adds the
// order's key and documents key after them); the row is mapped by position.
constexpr std::array<std::string_view, 19> kColunasItem = {
    "ID_NFSE_DOCUMENTO", "ID_OS_CABECALHO", "C_STATUS", "C_AMBIENTE", "C_SERIE_RPS", "C_NUMERO_RPS",
    "C_NUMERO_LOTE", "C_NUMERO_NFSE", "C_CODIGO_VERIFICACAO", "C_CHAVE_NFSE", "C_DTHR_AUTORIZACAO",
    "C_TOMADOR_NOME", "C_TOMADOR_CNPJ_CPF", "C_VALOR_SERVICOS", "C_ARQUIVO_XML", "C_ARQUIVO_PDF", "TEM_XML",
    "TEM_PDF", "C_NRO_OS"};
// The columns read from the document itself.
constexpr std::size_t kColunasDoDocumento = 16;

// consteval makes the compiler turn the column name into its position, so reading a row costs no
// search by name.
consteval std::size_t Item(std::string_view nome) { return PosicaoDaColuna(kColunasItem, nome); }

// Relies on positions, so both statements of Listar must deliver their first columns exactly in
// the order of kColunasItem. Extra columns after them do no harm.
void MapearItem(DbQuery& r, TNFSeDocumentoListItem& i) {
    i.IdNFSeDocumento = CampoInteiro(r.Field(Item("ID_NFSE_DOCUMENTO")));
    i.IdOSCabecalho = CampoInteiro(r.Field(Item("ID_OS_CABECALHO")));
    i.NumeroOS = CampoInteiro(r.Field(Item("C_NRO_OS")));
    i.Status = CampoTexto(r.Field(Item("C_STATUS")));
    i.Ambiente = CampoInteiro(r.Field(Item("C_AMBIENTE")));
    i.SerieRPS = CampoTexto(r.Field(Item("C_SERIE_RPS")));
    i.NumeroRPS = CampoInteiro(r.Field(Item("C_NUMERO_RPS")));
    i.NumeroLote = CampoInteiro(r.Field(Item("C_NUMERO_LOTE")));
    i.NumeroNFSe = CampoTexto(r.Field(Item("C_NUMERO_NFSE")));
    i.CodigoVerificacao = CampoTexto(r.Field(Item("C_CODIGO_VERIFICACAO")));
    i.ChaveNFSe = CampoTexto(r.Field(Item("C_CHAVE_NFSE")));
    i.DataHoraAutorizacao = CampoDataHora(r.Field(Item("C_DTHR_AUTORIZACAO")));
    i.TomadorNome = CampoTexto(r.Field(Item("C_TOMADOR_NOME")));
    i.TomadorCpfCnpj = CampoTexto(r.Field(Item("C_TOMADOR_CNPJ_CPF")));
    i.ValorServicos = CampoMoeda(r.Field(Item("C_VALOR_SERVICOS")));
    i.ArquivoXML = CampoTexto(r.Field(Item("C_ARQUIVO_XML")));
    i.ArquivoPDF = CampoTexto(r.Field(Item("C_ARQUIVO_PDF")));
    i.TemXML = CampoInteiro(r.Field(Item("TEM_XML"))) == 1;
    i.TemPDF = CampoInteiro(r.Field(Item("TEM_PDF"))) == 1;
}

}  // namespace

// Returns a page of documents, newest first. Without a piece for the trigram index the database
// does the paging with FIRST and SKIP; with one, the block further down reads whole orders and the
// page is cut out here in memory.
std::vector<TNFSeDocumentoListItem> TNFSeDocumentoRepository::Listar(const std::string& filtro, int limite,
                                                                     int inicio) {
    // A limit of zero or less means 300 rows, and a negative start means the beginning. With a
    // limit of 50 and a start of 100 the text is "FIRST 50 SKIP 100 ".
    const int n = limite > 0 ? limite : 300;
    inicio = std::max(inicio, 0);
    const std::string primeiras = inicio > 0 ? fmt::format("FIRST {} SKIP {} ", n, inicio) : fmt::format("FIRST {} ", n);
    // The filter is one parameter compared with CONTAINING, which has no wildcard characters: a
    // "%" or "_" typed by the user is looked for as itself.
    const std::string f = Utf8Left(Trim(filtro), 200);
    const bool digitos = !f.empty() && SoDigitosOuHifen(f);
    const std::optional<std::string> peca =
        f.empty() ? std::nullopt : PecaDaBusca(*NovaConsulta(), f, "NFSE_BUSCA_TRIGRAMA");
    // An empty file name (what an answer without files stores) is no file: it does not make the
    // document look as if it had an XML or a PDF.
    std::string colunasDoDocumento;
    // The first 16 of the 19 names are columns of the document. The other three, TEM_XML, TEM_PDF
    // and C_NRO_OS, are computed and must be appended in that order for MapearItem.
    for (std::size_t i = 0; i < kColunasDoDocumento; ++i) colunasDoDocumento += fmt::format("D.{}, ", kColunasItem[i]);
    colunasDoDocumento +=
        "CASE WHEN D.C_XML_ENVIO IS NOT NULL OR D.C_XML_RETORNO IS NOT NULL OR COALESCE(D.C_ARQUIVO_XML, '') <> '' "
        "THEN 1 ELSE 0 END AS TEM_XML, "
        "CASE WHEN D.C_PDF IS NOT NULL OR COALESCE(D.C_ARQUIVO_PDF, '') <> '' THEN 1 ELSE 0 END AS TEM_PDF ";
    const std::string colunas =
        colunasDoDocumento +
        ", COALESCE((SELECT O.C_NRO_OS FROM OS_CABECALHO O WHERE O.ID_OS_CABECALHO = D.ID_OS_CABECALHO), 0) AS C_NRO_OS ";
    const char* const ordem = " ORDER BY D.ID_NFSE_DOCUMENTO DESC";
    // PENDENTE and ERRO attempts are not shown. The search statement below repeats the same list
    // of statuses.
    std::string condicoes = "D.C_STATUS IN ('AUTORIZADA', 'CANCELADA', 'EMITINDO')";
    // The order's number is read only for the rows shown; a search takes it from the index's row.
    // It is written as text with digits only: a filter with anything else cannot match it, and the
    // test is left out.
    if (!f.empty())
        condicoes += std::string(
                         " AND (D.C_TOMADOR_NOME CONTAINING CAST(:FILTRO AS VARCHAR(200)) "
                         "OR D.C_TOMADOR_CNPJ_CPF CONTAINING CAST(:FILTRO AS VARCHAR(200)) "
                         "OR D.C_NUMERO_NFSE CONTAINING CAST(:FILTRO AS VARCHAR(200))") +
                     (digitos ? " OR EXISTS (SELECT 1 FROM OS_CABECALHO O WHERE O.ID_OS_CABECALHO = "
                                "D.ID_OS_CABECALHO AND CAST(O.C_NRO_OS AS VARCHAR(20)) CONTAINING "
                                "CAST(:FILTRO AS VARCHAR(200))))"
                              : ")");
    std::vector<TNFSeDocumentoListItem> itens;
    if (!peca) {
        auto q = NovaConsulta();
        q->SetSQL("SELECT " + primeiras + colunas + "FROM NFSE_DOCUMENTO D WHERE " + condicoes + ordem);
        for (q->Open(); !q->Eof(); q->Next()) MapearItem(*q, itens.emplace_back());
        return itens;
    }
    // A search reads, newest first, the orders that hold its rarest piece and have a matching
    // document, by the documents key of each (no older than any of its documents, and up to
    // kBuscaFolgaDocumento newer than its newest), and their matching documents: each order's
    // documents are read once, and its number is the one its index row carries. A document newer than the last order's key is in
    // its place: no order read later has one as new. As many orders more than the page are read as
    // a key may run ahead; when the orders read leave the page short, twice as many are read.
    std::string saida, destino;
    // Builds the block's output declarations and the INTO list from the same names as the SELECT,
    // so the three lists stay in step. TYPE OF COLUMN lets the outputs follow the table's own
    // types and widths.
    for (std::size_t i = 0; i < kColunasDoDocumento; ++i) {
        saida += fmt::format("{} TYPE OF COLUMN NFSE_DOCUMENTO.{}, ", kColunasItem[i], kColunasItem[i]);
        destino += fmt::format(":{}, ", kColunasItem[i]);
    }
    std::string doDocumento =
        "D.C_STATUS IN ('AUTORIZADA', 'CANCELADA', 'EMITINDO') AND (D.C_TOMADOR_NOME CONTAINING :FILTRO "
        "OR D.C_TOMADOR_CNPJ_CPF CONTAINING :FILTRO OR D.C_NUMERO_NFSE CONTAINING :FILTRO";
    doDocumento += digitos ? " OR CAST(:NRO AS VARCHAR(20)) CONTAINING :FILTRO)" : ")";
    // The outer loop walks the index rows that hold the piece, by descending documents key; the
    // inner one returns that order's matching documents. ACHOU makes only orders with a match
    // count towards ORDENS, because a shared piece does not prove that the whole filter occurs.
    // IDOS and CHAVE are repeated on each row after the list's columns.
    const std::string sql =
        "EXECUTE BLOCK (FILTRO VARCHAR(200) = :FILTRO, PECA VARCHAR(" + std::to_string(kBuscaPecaMaxima) +
        ") = :PECA, ORDENS INTEGER = :ORDENS) RETURNS (" + saida +
        "TEM_XML INTEGER, TEM_PDF INTEGER, C_NRO_OS TYPE OF COLUMN OS_CABECALHO.C_NRO_OS, "
        "IDOS TYPE OF COLUMN NFSE_BUSCA_TRIGRAMA.ID_OS_CABECALHO, CHAVE TYPE OF COLUMN NFSE_BUSCA_TRIGRAMA.C_DOC_RECENTE) AS "
        "DECLARE VARIABLE NRO TYPE OF COLUMN NFSE_BUSCA_TRIGRAMA.C_NRO_OS; DECLARE VARIABLE LIDAS INTEGER = 0; "
        "DECLARE VARIABLE ACHOU SMALLINT; "
        "BEGIN FOR SELECT B.ID_OS_CABECALHO, B.C_DOC_RECENTE, B.C_NRO_OS FROM NFSE_BUSCA_TRIGRAMA B WHERE " +
        CondicaoPeca("B", "PECA") + " ORDER BY B.C_TRIGRAMA DESC, B.C_DOC_RECENTE DESC INTO :IDOS, :CHAVE, :NRO DO BEGIN "
        "C_NRO_OS = COALESCE(NRO, 0); ACHOU = 0; "
        "FOR SELECT " + colunasDoDocumento + "FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = :IDOS AND " +
        doDocumento + " INTO " + destino + ":TEM_XML, :TEM_PDF DO BEGIN ACHOU = 1; SUSPEND; END "
        "IF (ACHOU = 1) THEN BEGIN LIDAS = LIDAS + 1; IF (LIDAS >= ORDENS) THEN LEAVE; END END END";
    const std::size_t pedidos = static_cast<std::size_t>(inicio) + static_cast<std::size_t>(n);
    // With a start of 50 and a page of 50, the first pass asks for 101 orders plus the margin, the
    // next for twice that. Each pass begins again from the newest order with an empty list. The
    // doubling ends at the latest when the limit exceeds the number of matching orders.
    for (int ordens = inicio + n + 1 + kBuscaFolgaDocumento;; ordens *= 2) {
        auto q = NovaConsulta();
        q->SetSQL(sql);
        q->Param("FILTRO").SetString(f);
        q->Param("ORDENS").SetInteger(ordens);
        q->Param("PECA").SetString(*peca);
        itens.clear();
        std::vector<int> lidas;
        std::vector<std::int64_t> chaves;
        for (q->Open(); !q->Eof(); q->Next()) {
            // The list has 19 columns, at positions 0 to 18, so the order's key is at 19 and its
            // documents key at 20.
            lidas.push_back(CampoInteiro(q->Field(kColunasItem.size())));
            DbField& chave = q->Field(kColunasItem.size() + 1);
            chaves.push_back(chave.IsNull() ? 0 : chave.AsInt64());
            MapearItem(*q, itens.emplace_back());
        }
        q->Close();
        // The block gives the documents order by order: the list shows them newest first.
        std::sort(itens.begin(), itens.end(), [](const TNFSeDocumentoListItem& a, const TNFSeDocumentoListItem& b) {
            return a.IdNFSeDocumento > b.IdNFSeDocumento;
        });
        std::sort(lidas.begin(), lidas.end());
        // An order appears once for each of its documents, so repeated keys are removed before
        // counting: rows of orders 7, 7 and 9 are two orders. Fewer than asked means that the
        // block reached the end of the matches, and nothing newer can be waiting unread.
        const bool todas = std::unique(lidas.begin(), lidas.end()) - lidas.begin() < ordens;
        if (!todas) {
            // The lowest key read limits what the orders still unread can hold. If it is 500,
            // documents 510 and 505 are certain of their place, but 498 is not, since an unread
            // order might bring 499. The uncertain tail is dropped, and if what is left does not
            // reach the end of the page, more orders are read.
            const std::int64_t ultima = *std::min_element(chaves.begin(), chaves.end());
            std::size_t certos = 0;
            while (certos < itens.size() && itens[certos].IdNFSeDocumento > ultima) ++certos;
            itens.resize(certos);
            if (certos < pedidos) continue;
        }
        break;
    }
    // With a start of 50 and a page of 50, the list is cut to 100 items and then loses its first
    // 50. A start beyond the end removes the whole list and gives an empty page.
    if (itens.size() > pedidos) itens.resize(pedidos);
    itens.erase(itens.begin(), itens.begin() + std::min(itens.size(), static_cast<std::size_t>(inicio)));
    return itens;
}

}  // namespace talvane
