/*
 * Builds the paths and JSON bodies of the national REST services and turns their replies into
 * something the rest of the program can read. On the way out, a document is compressed and encoded
 * into one JSON member, and the path functions choose the address from the arguments given. On the
 * way back, TratarRetornoNacional gives a non-JSON answer the shape of an error reply, so that
 * LerErrosJson can read it like any other. ConferirStatusHttp has to come after the errors are
 * read, since it adds its own only to an empty list. The functions keep no state between calls.
 */
#include "nfse/engine/nacional_rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "nfse/model/conversions.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/format_settings.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Query values from the caller: everything but the unreserved characters is escaped.
std::string CodificarUrl(std::string_view s) {
    std::string r;
    // The unsigned type matters: bytes above 0x7F must format as two hex digits, not as negative
    // numbers. In UTF-8, "ç" becomes "%C3%A7".
    for (unsigned char c : s) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            r += static_cast<char>(c);
        else
            r += fmt::format("%{:02X}", c);
    }
    return r;
}

// A date of the parameter replies ("yyyy-MM-dd") in the process's short date form; missing dates
// are the zero date.
std::string DataCurta(const JsonValue& o, std::string_view membro) {
    TDateTime d = 0;
    try {
        d = o.DateIso(membro);
    } catch (const std::exception&) {
        // An unreadable date is treated like a missing one, so one bad field does not cost the
        // caller the remaining lines.
        d = 0;
    }
    return DateToStr(d);
}

void LerHistorico(const JsonValue& o, std::vector<std::string>& linhas) {
    const JsonValue hist = o.Get("historico");
    if (!hist.IsArray()) return;
    for (const JsonValue& h : hist.Items()) {
        linhas.push_back("Data Inicial: " + DataCurta(h, "dataInicioVigencia"));
        linhas.push_back("Data Final: " + DataCurta(h, "dataFimVigencia"));
    }
}

std::vector<JsonValue> ItensDe(const JsonValue& v) {
    if (v.IsArray()) return v.Items();
    return {};
}

// The capitalized spelling is tried first, and the code decides: an item with no code in either
// spelling adds nothing, even if it has a description.
void LerItemErro(const JsonValue& o, TNFSeEventoCollection& lista) {
    if (!o.IsObject()) return;
    if (!o.Text("Codigo").empty())
        AdicionarMensagem(lista, o.Text("Codigo"), o.Text("Descricao"), o.Text("Complemento"));
    else if (!o.Text("codigo").empty())
        AdicionarMensagem(lista, o.Text("codigo"), o.Text("descricao"), o.Text("complemento"));
}

// Accepts both an array of errors and a single error object under the member; any other kind of
// value adds nothing.
void LerListaErros(const JsonValue& json, std::string_view membro, TNFSeEventoCollection& lista) {
    const JsonValue v = json.Get(membro);
    if (v.IsArray()) {
        for (const JsonValue& item : v.Items()) LerItemErro(item, lista);
    } else if (v.IsObject()) {
        LerItemErro(v, lista);
    }
}

}  // namespace

std::string MontarCorpoJsonNacional(std::string_view Documento, std::string_view Membro) {
    // The order is fixed: line breaks go first, then gzip, then Base64, which makes the binary
    // result fit for a JSON string. DecodificarDocumentoNacional walks the opposite way.
    const std::string b64 = Base64Encode(GZipCompress(WithoutLineBreaks(Documento)));
    JsonValue corpo = JsonValue::NewObject();
    corpo.AddPair(Membro, b64);
    return corpo.ToJson();
}

std::string CaminhoConsultaEvento(const std::string& Chave, TtpEvento tpEvento, int nSeqEvento, int& Tipo) {
    std::string d;
    if (tpEvento != TtpEvento::teNenhum)
        for (char c : TtpEventoParaCodigo(tpEvento))
            if (c >= '0' && c <= '9') d += c;
    // The sequence is tested first because it gives the narrowest query. Tipo tells the caller
    // which form was built: 1 for all events of the note, 2 for one event type, 3 for a single
    // event, where sequence 1 is written "001".
    if (nSeqEvento != 0) {
        Tipo = 3;
        return "/nfse/" + Chave + "/eventos/" + d + "/" + ZeroPadded(nSeqEvento, 3);
    }
    if (tpEvento == TtpEvento::teNenhum) {
        Tipo = 1;
        return "/nfse/" + Chave + "/eventos";
    }
    Tipo = 2;
    return "/nfse/" + Chave + "/eventos/" + d;
}

std::string CaminhoConsultaDFe(const std::string& Chave, std::int64_t NSU, const std::string& Cnpj) {
    // The access key takes precedence: when it is given, NSU and Cnpj are ignored.
    if (!Chave.empty()) return "/NFSe/" + Chave + "/Eventos";
    if (!Cnpj.empty()) return "/DFe/" + std::to_string(NSU) + "?cnpjConsulta=" + CodificarUrl(Cnpj);
    return "/DFe/" + std::to_string(NSU);
}

std::string CodigoServicoNacional(std::string_view CodigoServico) {
    auto parte = [&](std::size_t ini, std::size_t n) {
        return ini < CodigoServico.size() ? std::string(CodigoServico.substr(ini, n)) : std::string();
    };
    return parte(0, 2) + "." + parte(2, 2) + "." + parte(4, 2) + "." + parte(6, 3);
}

std::string CaminhoParametrosMunicipais(int CodigoMunicipio, TParamMunic tp, const std::string& CodigoServico,
                                        TDateTime Competencia, const std::string& NumeroBeneficio) {
    const std::string base = "/parametrizacao/" + std::to_string(CodigoMunicipio);
    const std::string s = CodificarUrl(CodigoServicoNacional(CodigoServico));
    // ISO 8601, as the parameters service declares it: no server can read it month- or day-first.
    const std::string c = FormatDateTime("yyyy-mm-dd", Competencia, TFormatSettings::Invariant());
    switch (tp) {
        case TParamMunic::pmAliquota:
            return base + "/" + s + "/" + c + "/aliquota";
        case TParamMunic::pmHistoricoAliquota:
            return base + "/" + s + "/historicoaliquotas";
        case TParamMunic::pmConvenio:
            return base + "/convenio";
        case TParamMunic::pmRegimesEspeciais:
            return base + "/" + s + "/" + c + "/regimes_especiais";
        case TParamMunic::pmRetencoes:
            return base + "/" + c + "/retencoes";
        case TParamMunic::pmBeneficios:
            return base + "/" + CodificarUrl(NumeroBeneficio) + "/" + c + "/beneficio";
    }
    // Reached only by a value outside the cases above; the empty path then means that there is no
    // such query.
    return {};
}

std::string ResumoPaginaHtml(std::string_view Pagina, int StatusHttp) {
    // Lowercasing touches ASCII letters only and keeps every byte in place, so a position found in
    // this copy is also valid in Pagina.
    std::string minusc(Pagina);
    for (char& ch : minusc)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // The text between the tags: scripts, styles and comments dropped, entities of markup read.
    auto textoVisivel = [&](std::size_t ini, std::size_t fim) {
        std::string r;
        std::size_t i = ini;
        while (i < fim) {
            if (Pagina[i] != '<') {
                r.push_back(Pagina[i++]);
                continue;
            }
            std::string_view fecho = ">";
            if (minusc.compare(i, 4, "<!--") == 0)
                fecho = "-->";
            else if (minusc.compare(i, 7, "<script") == 0)
                fecho = "</script>";
            else if (minusc.compare(i, 6, "<style") == 0)
                fecho = "</style>";
            // The end mark is searched past the current '<'. If it is absent or lies beyond fim,
            // the rest of the range is dropped. The blank added for each tag keeps words apart:
            // "a<br>b" reads "a b".
            const std::size_t f = minusc.find(fecho, i + 1);
            i = f == std::string::npos || f >= fim ? fim : f + fecho.size();
            r.push_back(' ');
        }
        // Entities are read after the tags are gone, so a decoded "<" is not mistaken for markup.
        // "&amp;" comes last, so that "&amp;lt;" ends as "&lt;" and is not decoded twice.
        for (const auto& [de, para] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
                 {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
            ReplaceAll(r, de, para);
        std::string limpo;
        // Runs of blanks, line ends included, shrink to one space, which keeps the summary on a
        // single line.
        for (char ch : r) {
            const bool branco = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
            if (branco) {
                if (!limpo.empty() && limpo.back() != ' ') limpo.push_back(' ');
            } else {
                limpo.push_back(ch);
            }
        }
        return Trim(limpo);
    };

    std::string titulo;
    if (const std::size_t t = minusc.find("<title"); t != std::string::npos) {
        const std::size_t ini = minusc.find('>', t);
        const std::size_t fim = ini == std::string::npos ? std::string::npos : minusc.find("</title", ini);
        if (fim != std::string::npos) titulo = textoVisivel(ini + 1, fim);
    }
    std::size_t corpo = minusc.find("<body");
    // Without a body tag the excerpt starts at the top of the page and so takes in the title's
    // text.
    if (corpo == std::string::npos) corpo = 0;
    std::string trecho = textoVisivel(corpo, Pagina.size());
    // A title repeated at the start of the text is shown once: "404 Not Found" before "404 Not
    // Found nginx" leaves "nginx". This must precede the shortening below, since a title ending in
    // "..." would no longer match.
    if (!titulo.empty() && trecho.rfind(titulo, 0) == 0) trecho = Trim(trecho.substr(titulo.size()));
    // A title is a line: a page whose title is the whole page shows no more than the excerpt would.
    constexpr std::size_t kTitulo = 120;
    if (Utf8Length(titulo) > kTitulo) titulo = Trim(Utf8Left(titulo, kTitulo)) + "...";
    constexpr std::size_t kTrecho = 200;
    if (Utf8Length(trecho) > kTrecho) trecho = Trim(Utf8Left(trecho, kTrecho)) + "...";

    std::string r = "O servidor respondeu com uma página HTML";
    if (StatusHttp > 0) r += fmt::format(" (HTTP {})", StatusHttp);
    if (!titulo.empty()) r += ": " + titulo;
    if (!trecho.empty()) r += (titulo.empty() ? ": " : " - ") + trecho;
    return r;
}

int SegundosRetryAfter(std::string_view Valor, std::time_t Agora) {
    constexpr long kMaximo = 3600;
    const std::string v = Trim(std::string(Valor));
    if (v.empty()) return 0;
    // More than six digits go straight to the ceiling, so std::stol cannot overflow. "120" gives
    // 120, "7200" gives 3600.
    if (IsNonEmptyDigits(v)) return static_cast<int>(v.size() > 6 ? kMaximo : std::min(std::stol(v), kMaximo));
    // IMF-fixdate, the form HTTP servers write: "Wed, 21 Oct 2015 07:28:00 GMT".
    static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char mes[4] = {};
    std::tm t{};
    // The weekday is skipped without being stored, so it does not count toward the six values
    // required. The width in "%3s" leaves room for the terminator in mes.
    if (std::sscanf(v.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT", &t.tm_mday, mes, &t.tm_year, &t.tm_hour,
                    &t.tm_min, &t.tm_sec) != 6)
        return 0;
    // Starts at -1 so that an unknown month name can be told from January, which is 0.
    t.tm_mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string_view(mes) == kMeses[i]) t.tm_mon = i;
    if (t.tm_mon < 0) return 0;
    t.tm_year -= 1900;
    // tm_year counts from 1900, so 2015 is stored as 115. timegm reads the fields as UTC; mktime
    // would shift the wait by the machine's time zone.
    const std::time_t quando = timegm(&t);
    // A moment already past answers 0, the same as a missing or unreadable header.
    if (quando == static_cast<std::time_t>(-1) || quando <= Agora) return 0;
    return static_cast<int>(std::min<long>(quando - Agora, kMaximo));
}

bool CorpoEhObjetoJson(std::string_view Corpo) {
    std::string texto = EnsureUtf8(std::string(Corpo));
    if (HasUtf8Bom(texto)) texto.erase(0, 3);
    // The first character is checked before parsing, so an array, a page or plain text is turned
    // away without the cost of a parse and its exception.
    if (TrimView(texto).empty() || TrimView(texto).front() != '{') return false;
    try {
        return JsonValue::Parse(texto).IsObject();
    } catch (const std::exception&) {
        return false;
    }
}

bool EhPaginaHtml(std::string_view Texto) {
    // Only the first 512 bytes after leading blanks are examined. "<html" may stand anywhere among
    // them, because a comment or another declaration can precede it.
    std::string inicio(TrimView(Texto).substr(0, 512));
    for (char& ch : inicio)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return inicio.rfind("<!doctype html", 0) == 0 || inicio.find("<html") != std::string::npos;
}

// Yields one of three things: the bytes of a PDF untouched, the JSON text, or a made-up error
// reply with code E9999. An empty answer stays empty.
std::string TratarRetornoNacional(const std::string& Bruto, int StatusHttp) {
    if (Bruto.empty()) return {};
    // This has to come before EnsureUtf8, which is meant for text and could alter binary bytes.
    if (Bruto.find("%PDF-") != std::string::npos) return Bruto;
    std::string texto = EnsureUtf8(Bruto);
    if (HasUtf8Bom(texto)) texto.erase(0, 3);
    const std::string_view t = TrimView(texto);
    // Only the outer brackets are compared, nothing is parsed; a text that passes may still fail
    // in the JSON parser.
    const bool json = t.size() >= 2 && ((t.front() == '{' && t.back() == '}') || (t.front() == '[' && t.back() == ']'));
    if (json) return texto;
    JsonValue erro = JsonValue::NewObject();
    erro.AddPair("mensagem", "");
    erro.AddPair("codigo", "E9999");
    // A proxy's or gateway's page is reduced to what a person reads; the trace keeps it whole.
    erro.AddPair("descricao", EhPaginaHtml(texto) ? ResumoPaginaHtml(texto, StatusHttp) : texto);
    erro.AddPair("complemento", "");
    JsonValue erros = JsonValue::NewArray();
    erros.Append(erro);
    JsonValue r = JsonValue::NewObject();
    // The members of a normal reply are present but empty, so that code reading them finds empty
    // strings beside the error.
    for (const char* m : {"tipoAmbiente", "versaoAplicativo", "dataHoraProcessamento", "idDps", "chaveAcesso",
                          "nfseXmlGZipB64"})
        r.AddPair(m, "");
    r.AddPair("erros", erros);
    return r.ToJson();
}

void AdicionarMensagem(TNFSeEventoCollection& Lista, const std::string& Codigo, const std::string& Descricao,
                       const std::string& Correcao) {
    auto& item = Lista.New();
    item.Codigo = Codigo;
    item.Descricao = Descricao;
    item.Correcao = Correcao;
}

void LerErrosJson(const JsonValue& Json, TNFSeWebserviceResponse& Response, const std::string& Membro) {
    // The lists add up: entries under each of these names are appended, not just those of the
    // first name found.
    for (const std::string_view m : {std::string_view(Membro), std::string_view("erros"), std::string_view("erro")})
        LerListaErros(Json, m, Response.Erros);
    for (const std::string_view m : {"Alertas", "alertas"}) LerListaErros(Json, m, Response.Alertas);
}

void ConferirStatusHttp(TNFSeWebserviceResponse& Response, int StatusHttp, const std::string& Mensagem) {
    Response.RespStatusCode = StatusHttp;
    // The server answered: an HTTP status is no connection failure, and its own message says why.
    if (StatusHttp >= 400 && Response.Erros.Count() == 0) {
        const std::string m = Trim(Mensagem);
        AdicionarMensagem(Response.Erros, "X999",
                          m.empty() ? fmt::format("Erro HTTP: {}", StatusHttp) : fmt::format("Erro HTTP: {} - {}", StatusHttp, m));
    }
}

std::string DecodificarDocumentoNacional(std::string_view Texto, int Vezes) {
    std::string dados(Texto);
    // Vezes is the number of Base64 layers around the compressed data; with 0 the text goes
    // straight to Decompress.
    for (int i = 0; i < Vezes; ++i) dados = Base64Decode(dados);
    return Decompress(dados);
}

// Looks at the very start only, whereas TratarRetornoNacional accepts the mark anywhere. A substr
// from position 0 does not throw on a shorter text, which noexcept relies on.
bool EhPdf(std::string_view Retorno) noexcept { return Retorno.substr(0, 5) == "%PDF-"; }

bool DanfseNaoEncontrado(const std::string& Retorno) {
    // The exact compact text is searched first, which also finds it inside a larger reply. Parsing
    // below covers the same object written with other spacing or member order, and is not tried on
    // a PDF.
    if (Retorno.find(R"("title":"Not Found","status":404)") != std::string::npos) return true;
    if (EhPdf(Retorno)) return false;
    try {
        const JsonValue j = JsonValue::Parse(Retorno);
        return j.Text("title") == "Not Found" && j.Integer("status") == 404;
    } catch (const std::exception&) {
        return false;
    }
}

// Each section of the reply adds lines only when it is present, so the result may hold just the
// message line. The order of the lines carries meaning: dates and service codes belong to the
// heading line before them.
std::vector<std::string> LinhasParametrosMunicipais(const JsonValue& Json, const std::string& ServicoNacional) {
    std::vector<std::string> l;
    l.push_back("Mensagem: " + Json.Text("mensagem"));

    const JsonValue aliquotas = Json.Get("aliquotas");
    if (aliquotas.IsObject()) {
        // The service code serves as the member name inside "aliquotas", so it has to be written
        // exactly as the reply writes it.
        for (const JsonValue& a : ItensDe(aliquotas.Get(ServicoNacional))) {
            l.push_back("Insidencia: " + a.Text("Incidencia"));
            l.push_back("Alíquota: " + a.Text("Aliq"));
            l.push_back("Data Inicial: " + DataCurta(a, "DtIni"));
            l.push_back("Data Final: " + DataCurta(a, "DtFim"));
        }
    }

    const JsonValue conv = Json.Get("parametrosConvenio");
    if (conv.IsObject()) {
        auto aderente = [&](const char* rotulo, const char* membro) {
            const std::string v = conv.Text(membro);
            // Any value other than "1" reads as "Não", a missing one included.
            l.push_back(rotulo + v + (v == "1" ? " - Sim" : " - Não"));
        };
        aderente("Aderente ao Ambiente Nacional: ", "aderenteAmbienteNacional");
        aderente("Aderente ao Emissor Nacional: ", "aderenteEmissorNacional");
        aderente("Aderente ao MAN: ", "aderenteMAN");
        l.push_back("orig Cad: " + conv.Text("origCad"));
        l.push_back("Permite Aproveitameto de Créditos: " + conv.Text("permiteAproveitametoDeCreditos"));
    }

    const JsonValue ret = Json.Get("retencoes");
    if (ret.IsObject()) {
        const JsonValue art = ret.Get("artigoSexto");
        if (art.IsObject()) {
            l.push_back("Habilitado: " + art.Text("habilitado"));
            LerHistorico(art, l);
        }
        for (const JsonValue& rm : ItensDe(ret.Get("retencoesMunicipais"))) {
            l.push_back("Descrição: " + rm.Text("descricao"));
            l.push_back("Data Inicial: " + DataCurta(rm, "dataInicioVigencia"));
            l.push_back("Data Final: " + DataCurta(rm, "dataFimVigencia"));
            for (const JsonValue& s : ItensDe(rm.Get("servicos"))) {
                l.push_back("Código: " + s.Text("codigoCompleto"));
                LerHistorico(s, l);
            }
        }
        for (const JsonValue& rt : ItensDe(ret.Get("respTrib"))) {
            l.push_back("Tipo Inscrição: " + rt.Text("tpInsc"));
            l.push_back("Inscrição: " + rt.Text("insc"));
            LerHistorico(rt, l);
        }
    }
    return l;
}

}  // namespace talvane
