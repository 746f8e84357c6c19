/*
 * Turns the received bytes of an NFS-e document into UTF-8 text fit for parsing, and gives
 * concrete readers the shared steps that complete the note. Text preparation settles the encoding
 * first, then tries to parse, and repairs entities only when parsing fails. The service table,
 * taken from given lines, a file or the built-in list, supplies the descriptions used to normalise
 * item codes and to fill the items found inside a structured discrimination. Methods that touch
 * the note need NFSe assigned beforehand, and several of them write flags into the provider's
 * general configuration, which outlives a single reading.
 */
#include "nfse/xml/nfse_reader.h"

#include <libxml/encoding.h>
#include <libxml/xmlerror.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "infra/exceptions.h"
#include "infra/xml_helpers.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/model/conversions.h"
#include "nfse/xml/tabela_servicos.h"
#include "platform/currency.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Letter case of ASCII only, so that positions found in the copy hold in the original.
std::string minusculasAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// CR, LF and CRLF each end one line. Blank lines inside the text are kept as empty strings, but a
// final line break adds no extra line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linhasDe(std::string_view texto) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fim = texto.find_first_of("\r\n", i);
        if (fim == std::string_view::npos) {
            r.emplace_back(texto.substr(i));
            break;
        }
        r.emplace_back(texto.substr(i, fim - i));
        i = fim + 1;
        if (texto[fim] == '\r' && i < texto.size() && texto[i] == '\n') ++i;
    }
    return r;
}

// The value of the encoding pseudo-attribute of the XML declaration and where it sits; empty when
// the text has no declaration or the declaration names no encoding.
struct Declaracao {
    std::string codificacao;
    // Byte offset and length of the value without its quotes, counted in the very text that was
    // examined, so they fit a replace only on that same text.
    std::size_t inicio = 0, tamanho = 0;
};

// For <?xml version="1.0" encoding="ISO-8859-1"?> the opening quote is at 29, so inicio is 30 and
// tamanho is 10.
Declaracao declaracaoDe(std::string_view t) {
    Declaracao d;
    // The declaration counts only at the very first byte, so a byte-order mark has to be removed
    // before the call.
    if (t.substr(0, 5) != "<?xml") return d;
    const std::size_t fim = t.find("?>");
    if (fim == std::string_view::npos) return d;
    // The search stays inside the declaration; otherwise the word "encoding" in the body of the
    // document could be taken for the attribute.
    const std::string_view decl = t.substr(0, fim);
    std::size_t p = decl.find("encoding");
    if (p == std::string_view::npos) return d;
    p = decl.find_first_of("\"'", p);
    if (p == std::string_view::npos) return d;
    // The closing quote must be the same character as the opening one, since XML allows either
    // kind.
    const std::size_t e = decl.find(decl[p], p + 1);
    if (e == std::string_view::npos) return d;
    d.inicio = p + 1;
    d.tamanho = e - p - 1;
    d.codificacao = std::string(decl.substr(d.inicio, d.tamanho));
    return d;
}

// Discards libxml2's messages; the parameters are those its generic error callback requires.
void semAviso(void*, const char*, ...) {}

// The bytes of a document in another encoding converted by libxml2's converter of that encoding;
// bytes that are not valid in it stop the reading with their offset.
std::string converterParaUtf8(std::string_view bytes, const std::string& codificacao, std::size_t deslocamento) {
    // The libxml2 buffer takes its length as an int, so a larger size would be cut by the cast
    // further down.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw ENorqXmlException("Documento XML grande demais.");
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(codificacao.c_str());
    if (!h) throw ENorqXmlException("Codificação \"" + codificacao + "\" do documento XML não suportada.");
    xmlBufferPtr in = xmlBufferCreate();
    xmlBufferPtr out = xmlBufferCreate();
    if (!in || !out) {
        if (in) xmlBufferFree(in);
        if (out) xmlBufferFree(out);
        xmlCharEncCloseFunc(h);
        throw std::bad_alloc();
    }
    // The failure is reported by the exception below, not on the standard error.
    const xmlGenericErrorFunc avisoAntes = xmlGenericError;
    // Handler and context are saved as a pair because the setter replaces both, and both go back
    // after the conversion.
    void* const contextoAntes = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, semAviso);
    std::string r;
    int n = 0;
    if (xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(bytes.data()), static_cast<int>(bytes.size())) == 0) {
        // One call converts only what fits in the room it makes (about twice the input), and a
        // byte can take three in UTF-8: call again until the input is used up or stops moving.
        for (int antes = xmlBufferLength(in); antes > 0; antes = xmlBufferLength(in)) {
            n = xmlCharEncInFunc(h, out, in);
            // A negative result is an invalid sequence. An unchanged length means nothing more can
            // be consumed, such as half a character at the end, and without this test the loop
            // would not finish.
            if (n < 0 || xmlBufferLength(in) == antes) break;
        }
        r.assign(reinterpret_cast<const char*>(xmlBufferContent(out)), static_cast<std::size_t>(xmlBufferLength(out)));
    } else {
        // Sends a failed copy into the buffer through the same exception as a failed conversion,
        // after the cleanup.
        n = -1;
    }
    xmlSetGenericErrorFunc(contextoAntes, avisoAntes);
    // Has to be read before the buffers are freed. Converted bytes leave the input buffer, so what
    // remains starts at the offending byte: with 100 bytes, 30 remaining and an offset of 2, the
    // message says position 72.
    const auto restante = static_cast<std::size_t>(xmlBufferLength(in));
    xmlBufferFree(in);
    xmlBufferFree(out);
    xmlCharEncCloseFunc(h);
    if (n < 0 || restante > 0)
        throw ENorqXmlException("Documento XML inválido na codificação " + codificacao +
                                " declarada: byte inválido na posição " +
                                std::to_string(deslocamento + bytes.size() - restante) + ".");
    return r;
}

// The document as UTF-8, decoded by its own declaration (or byte-order mark). A document in UTF-8
// (declared or by default) keeps its bytes; only the bytes that are not UTF-8 are read, each one, as
// Windows-1252, so that one stray byte does not change the rest of the text.
std::string xmlEmUtf8(std::string_view bytes) {
    // The UTF-16 mark is tested before any declaration, because in UTF-16 the declaration cannot
    // be found by a byte search for "<?xml".
    if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        const char* cod = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        std::string r = converterParaUtf8(bytes.substr(2), cod, 2);
        const Declaracao d = declaracaoDe(r);
        // The text is now UTF-8, so the declared name has to follow; left as it was, the parser
        // would decode the text a second time with the old encoding.
        if (d.tamanho > 0) r.replace(d.inicio, d.tamanho, "UTF-8");
        return r;
    }
    // The size of the mark is kept after the mark is dropped, so that an error position still
    // counts from the first byte received.
    const std::size_t bom = HasUtf8Bom(bytes) ? kUtf8Bom.size() : 0;
    bytes.remove_prefix(bom);
    const Declaracao d = declaracaoDe(bytes);
    if (!d.codificacao.empty() && !SameText(d.codificacao, "UTF-8") && !SameText(d.codificacao, "UTF8")) {
        std::string r = converterParaUtf8(bytes, d.codificacao, bom);
        // Located again in the converted text, since the offsets in d belong to the original
        // bytes.
        const Declaracao c = declaracaoDe(r);
        if (c.tamanho > 0) r.replace(c.inicio, c.tamanho, "UTF-8");
        return r;
    }
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string r;
    // Leaves an eighth of spare room, because a Windows-1252 byte outside ASCII takes two or three
    // bytes in UTF-8.
    r.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Unit u = Utf8DecodeAt(bytes, i);
        if (u.valid)
            r.append(bytes.substr(i, u.length));
        else
            r += Cp1252ToUtf8(bytes.substr(i, 1));
        i += u.length;
    }
    return r;
}

// Null means either that the parser threw or that it produced no root; callers use it as a test of
// well-formedness and keep the tree when there is one.
std::unique_ptr<TNorqXmlDocument> bemFormado(const std::string& texto) {
    try {
        auto d = std::make_unique<TNorqXmlDocument>();
        d->LoadFromXml(texto);
        if (d->Root()) return d;
    } catch (const std::exception&) {
    }
    return nullptr;
}

// "." and "," both mark decimals; of several marks only the last counts; anything unreadable is 0.
double decimalLeniente(std::string_view texto) {
    const std::string t = Trim(texto);
    if (t.empty()) return 0;
    const std::size_t ultimo = t.find_last_of(".,");
    std::string n;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.' || c == ',') {
            if (i == ultimo) n.push_back('.');
        } else {
            n.push_back(c);
        }
    }
    // std::from_chars does not accept a leading plus sign.
    if (!n.empty() && n[0] == '+') n.erase(0, 1);
    double v = 0;
    const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
    // The whole text must be consumed, so "12x" gives 0 and not 12.
    if (r.ec != std::errc() || r.ptr != n.data() + n.size()) return 0;
    return v;
}

// The width counts digits without the sign and is a minimum: -5 with width 3 gives "-005", and
// 12345 with width 4 stays "12345".
std::string comZeros(long long n, int largura) {
    std::string s = std::to_string(n < 0 ? -n : n);
    if (static_cast<int>(s.size()) < largura) s.insert(0, static_cast<std::size_t>(largura) - s.size(), '0');
    if (n < 0) s.insert(0, "-");
    return s;
}

}  // namespace

TNFSeRClass::TNFSeRClass(INorqNFSeXProvider& provedor) : FpAOwner(provedor) {
    // The NFS-e readers start without a tree; LerXml creates one for each reading.
    FDocument.reset();
    AplicarConfiguracao();
}

TNFSeRClass::~TNFSeRClass() = default;

// The checked way to the note for the methods below: it throws when no note was assigned, naming
// the reader's class, instead of following a null pointer.
TNFSe& TNFSeRClass::Nota() const {
    if (!NFSe) throw ENorqNFSeException(ClassName() + ": documento NFS-e não informado.");
    return *NFSe;
}

bool TNFSeRClass::LerXml() { throw ENorqDFeException(ClassName() + ".LerXml, não implementado"); }

// Besides copying the line break setting, it writes ImprimirLocalPrestServ back to the provider's
// configuration. The parameter is a negative one, so its absence turns printing on.
void TNFSeRClass::AplicarConfiguracao() {
    TConfigGeral& geral = FpAOwner.ConfigGeral();
    FpQuebradeLinha = geral.QuebradeLinha;
    geral.ImprimirLocalPrestServ = !geral.Params.TemParametro("NaoImprimirLocalPrestServ");
}

bool TNFSeRClass::TextoEhNFSe(std::string_view texto) const {
    // The test is made on closing tags in lower case, so neither attributes on the opening tag nor
    // the letter case of the names affect it.
    const std::string t = LowerCase(RemoverPrefixosNamespace(texto));
    return t.find("/infnfse>") != std::string::npos || t.find("/identificacaonfse>") != std::string::npos;
}

// For callers that want only the text; the tree parsed on the way is discarded.
std::string TNFSeRClass::PrepararXml(std::string_view texto) const {
    std::unique_ptr<TNorqXmlDocument> lido;
    return PrepararXmlLido(texto, lido);
}

// On return lido holds the tree of a text that parsed as it stood. It is null when the text went
// through the repair, and the caller then has to parse the returned string itself.
std::string TNFSeRClass::PrepararXmlLido(std::string_view texto, std::unique_ptr<TNorqXmlDocument>& lido) const {
    std::string r = xmlEmUtf8(texto);

    // A well-formed text is parsed as it stands: unescaping "&lt;" there would turn a "<" typed in a
    // description into markup. Only a text that does not parse gets the old repair of texts that
    // carry HTML entities or a bare "&".
    lido = bemFormado(r);
    if (lido) return r;

    // The order matters: "&amp;" goes first, so a doubly escaped "&amp;lt;" becomes "&lt;" and the
    // next entry turns it into "<".
    static const std::pair<std::string_view, std::string_view> trocas[] = {
        {"&amp;", "&"},          {"&lt;", "<"},           {"&gt;", ">"},           {"&quot;", "\""},
        {"&#39;", "'"},          {"&#45;", "-"},          {"&aacute;", "á"},       {"&Aacute;", "Á"},
        {"&acirc;", "â"},        {"&Acirc;", "Â"},        {"&atilde;", "ã"},       {"&Atilde;", "Ã"},
        {"&agrave;", "à"},       {"&Agrave;", "À"},       {"&eacute;", "é"},       {"&Eacute;", "É"},
        {"&ecirc;", "ê"},        {"&Ecirc;", "Ê"},        {"&iacute;", "í"},       {"&Iacute;", "Í"},
        {"&oacute;", "ó"},       {"&Oacute;", "Ó"},       {"&otilde;", "õ"},       {"&Otilde;", "Õ"},
        {"&ocirc;", "ô"},        {"&Ocirc;", "Ô"},        {"&uacute;", "ú"},       {"&Uacute;", "Ú"},
        {"&uuml;", "ü"},         {"&Uuml;", "Ü"},         {"&ccedil;", "ç"},       {"&Ccedil;", "Ç"},
        {"&apos;", "'"}};
    for (const auto& [de, para] : trocas) ReplaceAll(r, de, para);
    // By now the known entities are plain characters, so every "&" left is escaped once: "A &amp;
    // B & C" ends as "A &amp; B &amp; C". An entity not in the table, such as "&nbsp;", survives
    // as literal text.
    ReplaceAll(r, "&", "&amp;");
    return r;
}

// ---- national service list ----

const std::vector<std::string>& TNFSeRClass::ParamsTab() const {
    return FUsaTabelaEmbutida ? TabelaServicosEmbutida().Linhas : FParamsTab;
}

// Given lines take precedence over the built-in table. The index is only marked stale here and is
// rebuilt at the next lookup that needs it.
void TNFSeRClass::ParamsTab(const std::vector<std::string>& linhas) {
    FParamsTab = linhas;
    FUsaTabelaEmbutida = false;
    FIniParamsTabAtual = false;
}

// Lines already present win over the configured file, and the file wins over the built-in table,
// which also serves when the file is absent or empty. With soUmaVez false a second call rebuilds
// the index from the lines held, without reading the file again.
void TNFSeRClass::CarregarTabelaServicos(bool soUmaVez) {
    if (soUmaVez && FpIniParamsTabCarregado) return;
    if (FParamsTab.empty() && !FUsaTabelaEmbutida) {
        std::string texto;
        const std::string arquivo = Trim(FpAOwner.ConfigGeral().IniTabServicos);
        if (!arquivo.empty() && FileExists(arquivo)) texto = ReadFileText(arquivo);
        if (texto.empty())
            FUsaTabelaEmbutida = true;
        else
            FParamsTab = linhasDe(texto);
    }
    if (!FUsaTabelaEmbutida) {
        FIniParamsTab.LoadFromLines(FParamsTab);
        FIniParamsTabAtual = true;
    }
    FpIniParamsTabCarregado = true;
}

std::string TNFSeRClass::DescricaoItemServico(std::string_view codigo) {
    // Sections are keyed by digits alone, so "07.02.01" is looked up as "070201".
    const std::string chave = DigitsOnly(codigo);
    // Decided before the test for an empty key, so with the external table even an empty key goes
    // to DescricaoServicoDoArquivo.
    if (FpAOwner.ConfigGeral().TabServicosExt) return DescricaoServicoDoArquivo(chave);
    if (chave.empty()) return {};
    if (FUsaTabelaEmbutida) return TabelaServicosEmbutida().Ini.ReadString(chave, "Descricao");
    // The lines may have been replaced since the list was built.
    if (!FIniParamsTabAtual) {
        FIniParamsTab.LoadFromLines(FParamsTab);
        FIniParamsTabAtual = true;
    }
    return FIniParamsTab.ReadString(chave, "Descricao");
}

// Returns the six-digit form only if the table has a description for it, otherwise the four-digit
// one, so the result depends on the table loaded. "1.07" gives n = 107 and the candidates
// "00.01.07" and "01.07". Codes longer than five characters come back untouched.
std::string TNFSeRClass::NormalizarCodigoItemLista(std::string_view codigo) {
    if (Utf8Length(codigo) > 5) return std::string(codigo);
    const std::string d = DigitsOnly(codigo);
    long long n = 0;
    if (!d.empty()) std::from_chars(d.data(), d.data() + d.size(), n);
    // A number below 100 is taken as an item without subitem and receives subitem 01: "7" becomes
    // 701, hence "07.01". An empty code becomes 1.
    if (n < 100) n = n * 100 + 1;

    const std::string curto4 = comZeros(n, 4);
    const std::string curto = curto4.substr(0, 2) + "." + curto4.substr(2, 2);
    const std::string longo6 = comZeros(n, 6);
    const std::string longo = longo6.substr(0, 2) + "." + longo6.substr(2, 2) + "." + longo6.substr(4, 2);
    return DescricaoItemServico(longo).empty() ? curto : longo;
}

void TNFSeRClass::ObterUFeNomeMunicipio(int codigo, std::string& uf, std::string& nome) const {
    // Cleared first, so that without a municipality table the caller gets empty strings and not
    // the values of an earlier call.
    uf.clear();
    nome.clear();
    if (!IniParams) return;
    const std::string secao = std::to_string(codigo);
    uf = IniParams->ReadString(secao, "UF");
    nome = IniParams->ReadString(secao, "Nome");
}

// A rate below 1 is read as a fraction: 0.05 becomes 5, while 1 and 5 stay as they are. It follows
// that 0.5 becomes 50.
double TNFSeRClass::NormalizarAliquota(double aliquota) { return aliquota < 1 ? aliquota * 100 : aliquota; }

// Keeps the first two characters and pads the rest to five digits: "0702" gives "0700002" and
// "070201" gives "0700201". A rest that is not a plain number counts as zero, so "07.02" gives
// "0700000".
std::string TNFSeRClass::FormatarCodigoItemLista(std::string_view codigo) {
    if (codigo.size() > 6) return std::string(codigo);
    const std::string_view resto = codigo.size() > 2 ? codigo.substr(2, 5) : std::string_view{};
    long long n = 0;
    const auto r = std::from_chars(resto.data(), resto.data() + resto.size(), n);
    if (resto.empty() || r.ec != std::errc() || r.ptr != resto.data() + resto.size()) n = 0;
    return std::string(codigo.substr(0, 2)) + comZeros(n, 5);
}

// ---- structured discrimination ----

std::string TNFSeRClass::ExtrairPrimeiroBloco(std::string_view texto) {
    if (texto.empty()) return {};
    const std::size_t inicio = texto.find_first_of("[{");
    if (inicio == std::string_view::npos) return std::string(texto);
    const char abre = texto[inicio];
    const char fecha = abre == '[' ? ']' : '}';
    int nivel = 1;
    std::size_t i = inicio + 1;
    for (; i < texto.size() && nivel > 0; ++i) {
        if (texto[i] == abre)
            ++nivel;
        else if (texto[i] == fecha)
            --nivel;
    }
    if (nivel != 0) return std::string(texto);
    return std::string(texto.substr(inicio, i - inicio));
}

// Zero stands for "not informed". The order is needed, as each step uses the one before: 2 units
// at 50 give a total of 100, then a base of 100, and the ISS is computed from that base and the
// rate. ValorBCINSS is overwritten in every case.
void TNFSeRClass::CalcularValoresItem(TItemServicoCollectionItem& item) {
    if (item.ValorTotal == 0) item.ValorTotal = item.ValorUnitario * item.Quantidade;
    if (item.BaseCalculo == 0) item.BaseCalculo = item.ValorTotal;
    item.ValorBCINSS = item.BaseCalculo;
    if (item.ValorISS == 0) item.ValorISS = CentavosDePercentual(item.BaseCalculo, item.Aliquota);
}

void TNFSeRClass::LerDiscriminacao(const std::string& texto) {
    TConfigGeral& geral = FpAOwner.ConfigGeral();
    // The flag lives in the provider's configuration, so it is cleared first; otherwise a plain
    // text would inherit the value left by a previous document.
    geral.DetalharServico = false;
    const std::string bloco = ExtrairPrimeiroBloco(texto);
    const bool estruturado = bloco.find('[') != std::string::npos && bloco.find(']') != std::string::npos &&
                             bloco.find('{') != std::string::npos && bloco.find('}') != std::string::npos;
    if (!estruturado) return;
    // A quote followed by a colon, as in "Descricao":, marks the JSON form; the bracket form
    // writes its fields as Descricao=text.
    if (bloco.find("\":") != std::string::npos) {
        LerDiscriminacaoJson(bloco);
    } else {
        geral.DetalharServico = true;
        LerDiscriminacaoColchetes(bloco);
    }
}

void TNFSeRClass::LerDiscriminacaoJson(const std::string& bloco) {
    // A description typed by a person can look like JSON without being it: then it stays a plain
    // text, with no item, rather than making the whole document unreadable.
    JsonValue itens;
    try {
        // The block is wrapped as the member "a" of an object, so that the parsed text is an
        // object even though the block itself is expected to be an array.
        itens = JsonValue::Parse("{\"a\": " + bloco + "}").Get("a");
    } catch (const std::exception&) {
        return;
    }
    if (!itens.IsArray()) return;
    const std::vector<JsonValue> lista = itens.Items();
    for (const JsonValue& o : lista)
        if (!o.IsObject()) return;

    FpAOwner.ConfigGeral().DetalharServico = true;
    TNFSe& nota = Nota();
    for (const JsonValue& o : lista) {
        TItemServicoCollectionItem& item = nota.Servico.ItemServico.New();
        std::string codigo = o.Text("ItemServico");
        // An item without a code of its own takes the service code of the note, which must
        // therefore have been read before the discrimination.
        if (codigo.empty()) codigo = nota.Servico.ItemListaServico;
        item.ItemListaServico = NormalizarCodigoItemLista(codigo);
        item.xItemListaServico = DescricaoItemServico(item.ItemListaServico);
        item.Descricao = o.Text("Descricao");
        item.Quantidade = o.Amount("Quantidade");
        item.ValorUnitario = o.Amount("ValorUnitario");
        item.ValorTotal = o.Amount("ValorServico");
        item.BaseCalculo = o.Amount("ValorBaseCalculo");
        item.Aliquota = o.Amount("Aliquota");
        item.ValorISS = o.Amount("ValorISS");
        CalcularValoresItem(item);
    }
}

void TNFSeRClass::LerDiscriminacaoColchetes(std::string bloco) {
    // One pass is not enough when the prefix occurs three times in a row: the first pass joins two
    // of them and leaves a new pair for the next.
    while (bloco.find("{[[Descricao={[[Descricao=") != std::string::npos)
        ReplaceAll(bloco, "{[[Descricao={[[Descricao=", "{[[Descricao=");
    // Everything after the first "]]}" that is followed by "][" is dropped; the three characters
    // kept are the end of the last item.
    if (const std::size_t p = bloco.find("]]}]["); p != std::string::npos) bloco.resize(p + 3);

    // One position shared by every field of every item: a field missing from an item is taken from
    // the next one, as the old layouts were read.
    std::size_t posicao = 0;
    auto extrair = [&](std::string_view campo) -> std::string {
        const std::size_t achado = bloco.find(campo, posicao);
        if (achado == std::string::npos) return {};
        // The extra 1 skips the "=" after the name, and min keeps the start inside the text when
        // the name is its very end. From "[Descricao=Corte]" the result is "Corte", with posicao
        // left on the closing bracket.
        const std::size_t inicio = std::min(achado + campo.size() + 1, bloco.size());
        std::size_t fim = bloco.find(']', inicio);
        if (fim == std::string::npos) fim = bloco.size();
        posicao = fim;
        return bloco.substr(inicio, fim - inicio);
    };
    auto valor = [&](std::string_view campo) {
        std::string t = extrair(campo);
        // Does not alter the number, since decimalLeniente treats both marks alike.
        ReplaceAll(t, ".", ",");
        return decimalLeniente(t);
    };

    TNFSe& nota = Nota();
    for (;;) {
        const std::string descricao = extrair("Descricao");
        // A missing or empty description ends the list. Each description found moves posicao
        // forward, so the loop finishes.
        if (descricao.empty()) break;
        // The fields have to be asked for in the order in which the text carries them, because
        // extrair searches only forward from the last field found.
        std::string codigo = extrair("ItemServico");
        if (codigo.empty()) codigo = nota.Servico.ItemListaServico;
        const double quantidade = valor("Quantidade");
        const double unitario = valor("ValorUnitario");
        const double total = valor("ValorServico");
        const double base = valor("ValorBaseCalculo");
        const double aliquota = valor("Aliquota");
        const double iss = valor("ValorISS");

        TItemServicoCollectionItem& item = nota.Servico.ItemServico.New();
        item.Descricao = descricao;
        item.ItemListaServico = NormalizarCodigoItemLista(codigo);
        item.xItemListaServico = DescricaoItemServico(item.ItemListaServico);
        item.Quantidade = quantidade;
        item.ValorUnitario = unitario;
        item.ValorTotal = total;
        item.Aliquota = aliquota;
        item.ValorISS = iss;
        item.BaseCalculo = base;
        CalcularValoresItem(item);
    }
}

// ---- public link ----

void TNFSeRClass::LerCampoLink() {
    TNFSe& nota = Nota();
    // A link already read from the document is kept. Otherwise OutrasInformacoes has to be filled
    // before this call for its address to be found.
    if (!nota.Link.empty()) return;
    const std::string& outras = nota.OutrasInformacoes;
    const std::string minusculas = minusculasAscii(outras);
    std::size_t pos = minusculas.find("http://");
    if (pos == std::string::npos) pos = minusculas.find("https://");
    std::string link;
    if (pos != std::string::npos) {
        const std::size_t fim = outras.find(' ', pos);
        // Cut from the original text and not from the lower-case copy, because the path of an
        // address may depend on letter case. It runs to the next space or to the end of the text.
        link = outras.substr(pos, fim == std::string::npos ? std::string::npos : fim - pos);
    } else {
        link = MontarLinkNFSe();
    }
    nota.Link = Trim(link);
}

// Hands the note the environment together with the link addresses of both production and
// homologation. The parameter block is local, so its pointer is valid only during the call.
std::string TNFSeRClass::MontarLinkNFSe() const {
    TLinkNFSeParam p;
    p.Ambiente = static_cast<int>(FpAOwner.ConfigGeral().Ambiente);
    p.ProLinkURL = FpAOwner.ConfigWebServices().Producao().LinkURL;
    p.HomLinkURL = FpAOwner.ConfigWebServices().Homologacao().LinkURL;
    p.xMunicipio = FpAOwner.ConfigGeral().xMunicipio;
    return Nota().LinkNFSe(&p);
}

}  // namespace talvane
