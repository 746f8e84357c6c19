/*
 * Checks the free functions around a REST exchange with the national service, with no network
 * involved. On the way out they validate identifiers, build resource paths and pack the document
 * as gzip in base64 inside a JSON body. On the way back a reply is first normalised to JSON by
 * TratarRetornoNacional, then LerErrosJson files its errors and alerts in a response object, and
 * ConferirStatusHttp adds an error for a bad status if none is there yet. Most tests are tables of
 * input and expected text, so a change in wording, order or escaping shows up as a failed row.
 */
#include "nfse/engine/nacional_rest.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/format_settings.h"
#include "platform/json.h"
#include "platform/text.h"
#include "tests/support/growth.h"

namespace talvane {
namespace {

const std::string kChave = "35503082200000000000100000000000000125010000000019";

TEST(NacionalRest, BodyIsOneMemberWithTheGzipOfTheDocumentWithoutLineBreaks) {
    // The document holds a CRLF, a lone LF and a lone CR, so that each kind of line break has to
    // be removed, and a non-ASCII letter that has to survive the packing.
    const std::string dps = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DPS>\n<a>ç</a>\r</DPS>";
    const std::string corpo = MontarCorpoJsonNacional(dps, "dpsXmlGZipB64");
    // rfind with position 0 can match at the start alone, which makes it a prefix test. ASSERT is
    // used because the parsing below makes no sense for another body.
    ASSERT_EQ(corpo.rfind("{\"dpsXmlGZipB64\":\"", 0), 0u) << corpo;
    EXPECT_EQ(corpo.find(' '), std::string::npos);
    EXPECT_EQ(corpo.back(), '}');
    const JsonValue j = JsonValue::Parse(corpo);
    ASSERT_EQ(j.Count(), 1u);
    const std::string b64 = j.Text("dpsXmlGZipB64");
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    // The decoder also accepts zlib data, as a later test shows, so the round trip alone would not
    // prove that the bytes sent carry the gzip framing.
    EXPECT_EQ(DetectFraming(Base64Decode(b64)), CompressionFraming::GZip);
    EXPECT_EQ(DecodificarDocumentoNacional(b64), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS><a>ç</a></DPS>");
}

TEST(NacionalRest, KeysAndDpsIdentifiersAreCheckedDigits) {
    EXPECT_TRUE(ChaveNFSeValida(kChave));
    EXPECT_FALSE(ChaveNFSeValida(kChave.substr(1)));
    // Three characters are replaced by three others, so the length stays right and the refusal has
    // to come from the check on the characters. These values end up in URL paths, where "../"
    // would change the resource.
    EXPECT_FALSE(ChaveNFSeValida("../" + kChave.substr(3)));
    EXPECT_FALSE(ChaveNFSeValida(""));
    const std::string id = "DPS" + std::string(42, '1');
    EXPECT_TRUE(IdDpsValido(id));
    EXPECT_FALSE(IdDpsValido("DPS" + std::string(41, '1')));
    // 41 digits and a slash have the length of a valid identifier, so again the character check
    // has to refuse it and not the length check.
    EXPECT_FALSE(IdDpsValido("DPS" + std::string(41, '1') + "/"));
    EXPECT_FALSE(IdDpsValido("XPS" + std::string(42, '1')));
}

// Letters (upper case) only where the issuer's registration stands: an alphanumeric CNPJ.
TEST(NacionalRest, KeysAndDpsIdentifiersOfAnAlphanumericCnpj) {
    const std::string cnpj = "12ABC34501DE35";
    // 9 digits, 14 characters of registration and 27 digits make 50, so the registration fills
    // indexes 9 to 22.
    const std::string chave = "355030812" + cnpj + std::string(27, '1');
    EXPECT_TRUE(ChaveNFSeValida(chave));
    // Indexes 8 and 23 are the neighbours of the registration on either side, and 0 and 49 are the
    // two ends of the key; an off-by-one in the range that admits letters fails here.
    for (std::size_t i : {0u, 8u, 23u, 49u}) {
        std::string fora = chave;
        fora[i] = 'A';
        EXPECT_FALSE(ChaveNFSeValida(fora)) << i;
    }
    std::string minuscula = chave;
    // Index 11 is the 'A' of the registration, a place where a letter is allowed, so the lower
    // case is the one thing wrong.
    minuscula[11] = 'a';
    EXPECT_FALSE(ChaveNFSeValida(minuscula));
    // 3 + 8 + 14 + 20 gives the same 45 characters as "DPS" with 42 digits, and puts the
    // registration at indexes 11 to 24. The two refusals below place an 'A' at index 10 and at
    // index 25, keeping the length.
    const std::string id = "DPS35503082" + cnpj + std::string(20, '1');
    EXPECT_TRUE(IdDpsValido(id));
    EXPECT_FALSE(IdDpsValido("DPS3550308A" + cnpj + std::string(20, '1')));
    EXPECT_FALSE(IdDpsValido("DPS35503082" + cnpj + "A" + std::string(19, '1')));
}

TEST(NacionalRest, EventQueryPaths) {
    struct Caso {
        TtpEvento tp;
        int seq;
        std::string cauda;
        int tipo;
    };
    // The returned tipo counts how far the path goes: 1 for the bare list, 2 with the event code,
    // 3 with the sequence as well. A sequence of 0 is left out; 2 is padded to "002", and 1234 is
    // wider than the padding and is not cut.
    const Caso casos[] = {
        {TtpEvento::teCancelamento, 2, "/eventos/101101/002", 3},
        {TtpEvento::teNenhum, 0, "/eventos", 1},
        {TtpEvento::teCancelamentoSubstituicao, 0, "/eventos/105102", 2},
        {TtpEvento::teCancelamento, 1234, "/eventos/101101/1234", 3},
    };
    for (const auto& c : casos) {
        int tipo = 0;
        EXPECT_EQ(CaminhoConsultaEvento(kChave, c.tp, c.seq, tipo), "/nfse/" + kChave + c.cauda);
        EXPECT_EQ(tipo, c.tipo);
    }
}

TEST(NacionalRest, DistributionAndParameterPaths) {
    // With a key the number and the CNPJ are ignored, here 5 and "x"; they count when the key is
    // empty.
    EXPECT_EQ(CaminhoConsultaDFe(kChave, 5, "x"), "/NFSe/" + kChave + "/Eventos");
    EXPECT_EQ(CaminhoConsultaDFe("", 12, "12345678000199"), "/DFe/12?cnpjConsulta=12345678000199");
    // The value is percent-encoded, so '&' and '=' stay part of cnpjConsulta and cannot begin
    // another parameter.
    EXPECT_EQ(CaminhoConsultaDFe("", 12, "1&a=b"), "/DFe/12?cnpjConsulta=1%26a%3Db");
    // An empty CNPJ drops the whole query string, and a negative number goes into the path as it
    // is.
    EXPECT_EQ(CaminhoConsultaDFe("", -1, ""), "/DFe/-1");

    const TDateTime comp = EncodeDate(2025, 3, 5);
    const std::string serv = "010101001";
    EXPECT_EQ(CodigoServicoNacional(serv), "01.01.01.001");
    struct Caso {
        TParamMunic tp;
        std::string cauda;
    };
    // The kinds differ in what follows the municipality: the convenio takes nothing more, the
    // retention rules take the date alone, and the rate history takes the service code without a
    // date. The benefit path has the benefit number in place of the service code, with its '/'
    // written as %2F so that it remains one path segment.
    const Caso casos[] = {
        {TParamMunic::pmAliquota, "/01.01.01.001/2025-03-05/aliquota"},
        {TParamMunic::pmHistoricoAliquota, "/01.01.01.001/historicoaliquotas"},
        {TParamMunic::pmConvenio, "/convenio"},
        {TParamMunic::pmRegimesEspeciais, "/01.01.01.001/2025-03-05/regimes_especiais"},
        {TParamMunic::pmRetencoes, "/2025-03-05/retencoes"},
        {TParamMunic::pmBeneficios, "/B%2F1/2025-03-05/beneficio"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(CaminhoParametrosMunicipais(5300108, c.tp, serv, comp, "B/1"), "/parametrizacao/5300108" + c.cauda);
}

TEST(NacionalRest, RepliesThatAreNeitherJsonNorPdfBecomeE9999) {
    const std::string html = "<html><body>502 Bad Gateway</body></html>";
    const std::string t = TratarRetornoNacional(html, 502);
    // The whole text is compared, including the empty members and their order, because the wrapped
    // failure has to look like a reply of the service to the code that reads it.
    EXPECT_EQ(t,
              "{\"tipoAmbiente\":\"\",\"versaoAplicativo\":\"\",\"dataHoraProcessamento\":\"\",\"idDps\":\"\","
              "\"chaveAcesso\":\"\",\"nfseXmlGZipB64\":\"\",\"erros\":[{\"mensagem\":\"\",\"codigo\":\"E9999\","
              "\"descricao\":\"O servidor respondeu com uma página HTML (HTTP 502): 502 Bad Gateway\",\"complemento\":\"\"}]}");
    TNFSeEmiteResponse r;
    // The text has the member "erros" while the reader is asked for "Erros"; it finds the item in
    // either spelling.
    LerErrosJson(JsonValue::Parse(t), r, "Erros");
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "E9999");
    EXPECT_EQ(r.Erros[0].Descricao, "O servidor respondeu com uma página HTML (HTTP 502): 502 Bad Gateway");
    const std::string texto = "Servidor sem resposta, tente mais tarde";
    EXPECT_EQ(JsonValue::Parse(TratarRetornoNacional(texto)).Get("erros").Item(0).Text("descricao"), texto)
        << "plain text stays as it is";

    // Text that is already JSON, object or array, goes through byte for byte, surrounding blanks
    // included. Empty text stays empty and gains no E9999 item.
    EXPECT_EQ(TratarRetornoNacional("  {\"a\":1}\n"), "  {\"a\":1}\n");
    EXPECT_EQ(TratarRetornoNacional("[1]"), "[1]");
    EXPECT_EQ(TratarRetornoNacional(""), "");
    // The explicit length of 13 keeps the zero byte and the 'x' after it; built from the pointer
    // alone, the string would end at the zero.
    const std::string pdf = std::string("%PDF-1.4\n\xff\xfe\0x", 13);
    EXPECT_EQ(TratarRetornoNacional(pdf), pdf);
    // Text that is not UTF-8 arrives as CP1252 and still parses as JSON afterwards.
    const std::string latin = TratarRetornoNacional("Servi\xe7o indispon\xedvel");
    EXPECT_EQ(JsonValue::Parse(latin).Get("erros").Item(0).Text("descricao"), "Serviço indisponível");
}

TEST(NacionalRest, ErrorsAndAlertsInEveryShape) {
    struct Caso {
        std::string json;
        std::vector<std::string> erros;   // code|description|correction
        std::vector<std::string> alertas;
    };
    // The order of the expected items follows the member names, not their place in the text:
    // "Erros", then "erros", then "erro", which gives A, C, B. A member may hold a list or a
    // single object. An item without a code is dropped, an empty "Codigo" gives way to "codigo",
    // and a numeric code is read as text.
    const Caso casos[] = {
        {R"({"erros":[{"Codigo":"E1","Descricao":"d","Complemento":"c"}]})", {"E1|d|c"}, {}},
        {R"({"erros":{"codigo":"E2","descricao":"d2","complemento":"c2"}})", {"E2|d2|c2"}, {}},
        {R"({"erros":[{"mensagem":"sem codigo"}]})", {}, {}},
        {R"({"Erros":[{"Codigo":"A"}],"erro":{"codigo":"B"},"erros":[{"codigo":"C"}]})", {"A||", "C||", "B||"}, {}},
        {R"({"Alertas":[{"Codigo":"L1","Descricao":"x"}],"alertas":{"codigo":"L2"}})", {}, {"L1|x|", "L2||"}},
        {R"({"erros":"texto"})", {}, {}},
        {R"({"erros":[{"Codigo":"","codigo":"E3","descricao":"baixo"}]})", {"E3|baixo|"}, {}},
        {R"({"erros":[{"Codigo":900,"Descricao":"n"}]})", {"900|n|"}, {}},
    };
    // Flattens each item to one string so that a whole list is compared at once; the JSON's
    // Complemento arrives in Correcao.
    auto linhas = [](const TNFSeEventoCollection& l) {
        std::vector<std::string> v;
        for (const auto& i : l) v.push_back(i->Codigo + "|" + i->Descricao + "|" + i->Correcao);
        return v;
    };
    for (const auto& c : casos) {
        TNFSeWebserviceResponse r;
        // The alerts are read by the same call, although the name passed is that of the errors.
        LerErrosJson(JsonValue::Parse(c.json), r, "Erros");
        EXPECT_EQ(linhas(r.Erros), c.erros) << c.json;
        EXPECT_EQ(linhas(r.Alertas), c.alertas) << c.json;
    }
}

TEST(NacionalRest, HttpErrorStatusWithoutErrorItemIsAFailure) {
    TNFSeWebserviceResponse r;
    ConferirStatusHttp(r, 200);
    EXPECT_EQ(r.Erros.Count(), 0);
    ConferirStatusHttp(r, 503);
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X999");
    EXPECT_NE(r.Erros[0].Descricao.find("503"), std::string::npos);
    EXPECT_EQ(r.RespStatusCode, 503);
    ConferirStatusHttp(r, 404);  // an error is already there
    EXPECT_EQ(r.Erros.Count(), 1);
}

TEST(NacionalRest, DocumentsDecodeOnceOrTwiceAsTheyStand) {
    // The text holds escaped and doubly escaped entities. Decoding has to hand them back as they
    // are, since unescaping them would change the XML.
    const std::string xml = "<a>x &lt;b&gt; &amp;lt;c&amp;gt;</a>";
    const std::string uma = Base64Encode(GZipCompress(xml));
    EXPECT_EQ(DecodificarDocumentoNacional(uma), xml);
    // The second argument is the number of base64 layers to remove before decompressing.
    EXPECT_EQ(DecodificarDocumentoNacional(Base64Encode(uma), 2), xml);
    EXPECT_EQ(DecodificarDocumentoNacional(Base64Encode(ZLibCompress(xml))), xml);
    EXPECT_THROW(DecodificarDocumentoNacional("bm90IGNvbXByZXNzZWQ="), CompressionError);
}

TEST(NacionalRest, DanfseNotFoundAndPdfChecks) {
    EXPECT_TRUE(DanfseNaoEncontrado(R"({"type":"x","title":"Not Found","status":404,"traceId":"1"})"));
    // The same answer with blanks and line breaks between its members, so comparing with one
    // compact spelling would not do.
    EXPECT_TRUE(DanfseNaoEncontrado("{\n  \"title\": \"Not Found\",\n  \"status\": 404\n}"));
    EXPECT_FALSE(DanfseNaoEncontrado(R"({"title":"Bad Request","status":400})"));
    EXPECT_FALSE(DanfseNaoEncontrado("%PDF-1.7 ..."));
    EXPECT_TRUE(EhPdf("%PDF-1.7"));
    // The signature has to be at the very first byte; neither a leading blank nor a mention inside
    // JSON makes a PDF.
    EXPECT_FALSE(EhPdf(" %PDF-1.7"));
    EXPECT_FALSE(EhPdf("{\"a\":\"%PDF-\"}"));
}

TEST(NacionalRest, MunicipalParameterLines) {
    // The format settings are shared by the whole process and shape the dates below, so they are
    // saved here and put back at the end. The checks in between are EXPECTs, which let the test
    // run on to the restoring line.
    const TFormatSettings antes = FormatSettings();
    TFormatSettings fs = antes;
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DateSeparator = '-';
    SetFormatSettings(fs);
    const JsonValue j = JsonValue::Parse(R"({
        "mensagem": "ok",
        "aliquotas": {"01.01.01.001": [{"Incidencia": "1", "Aliq": 2.5, "DtIni": "2024-01-01", "DtFim": null}]},
        "parametrosConvenio": {"aderenteAmbienteNacional": 1, "aderenteEmissorNacional": "0",
                               "aderenteMAN": "1", "origCad": 2, "permiteAproveitametoDeCreditos": true},
        "retencoes": {"artigoSexto": {"habilitado": "S", "historico": [{"dataInicioVigencia": "2023-02-01"}]},
                      "retencoesMunicipais": [{"descricao": "R1", "dataInicioVigencia": "2022-05-06",
                                               "servicos": [{"codigoCompleto": "010101001"}]}],
                      "respTrib": [{"tpInsc": 1, "insc": "123"}]}
    })");
    // A null or absent end date prints as 1899-12-30, the date of a zero TDateTime, and still
    // takes its line. The adherence flags give the same text whether they come as the number 1 or
    // the string "1".
    const std::vector<std::string> esperado = {
        "Mensagem: ok",
        "Insidencia: 1",
        "Alíquota: 2.5",
        "Data Inicial: 2024-01-01",
        "Data Final: 1899-12-30",
        "Aderente ao Ambiente Nacional: 1 - Sim",
        "Aderente ao Emissor Nacional: 0 - Não",
        "Aderente ao MAN: 1 - Sim",
        "orig Cad: 2",
        "Permite Aproveitameto de Créditos: true",
        "Habilitado: S",
        "Data Inicial: 2023-02-01",
        "Data Final: 1899-12-30",
        "Descrição: R1",
        "Data Inicial: 2022-05-06",
        "Data Final: 1899-12-30",
        "Código: 010101001",
        "Tipo Inscrição: 1",
        "Inscrição: 123",
    };
    EXPECT_EQ(LinhasParametrosMunicipais(j, "01.01.01.001"), esperado);
    // The message line is there even when the reply has no message and no parameters.
    EXPECT_EQ(LinhasParametrosMunicipais(JsonValue::Parse("{}"), "x"), std::vector<std::string>{"Mensagem: "});
    SetFormatSettings(antes);
}


// An HTML page answered by a proxy or a gateway becomes the status, the title and a short excerpt of
// its visible text; scripts, styles, comments and markup never reach the message.
TEST(NacionalRest, HtmlPagesBecomeAShortPlainText) {
    struct Caso {
        const char* nome;
        std::string pagina;
        int status;
        std::string esperado;
    };
    std::string longa = "<!DOCTYPE html><html><head><title>Erro</title></head><body><p>";
    for (int i = 0; i < 100; ++i) longa += "palavra ";
    longa += "</p></body></html>";
    // In the long page the text is "palavra " a hundred times. The 199 characters taken are 24
    // times 8 plus 7, so the excerpt ends with the 25th word, followed by "...". A title is cut at
    // 120 characters on its own, so 5000 of them still leave room for the body text.
    const Caso casos[] = {
        {"proxy 503",
         "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<HTML><HEAD>\n<TITLE>503 Service Unavailable</TITLE>\n"
         "<style>body{color:red}</style><script>var x = '<b>';</script></HEAD><BODY>\n<H1>Service Unavailable</H1>\n"
         "<!-- node 7 --><P>The server is temporarily&nbsp;unable to service your request &amp; will be back.</P>\n"
         "</BODY></HTML>\n",
         503,
         "O servidor respondeu com uma página HTML (HTTP 503): 503 Service Unavailable - Service Unavailable The server "
         "is temporarily unable to service your request & will be back."},
        {"no title, no status", "<html><body><h1>Bad   Gateway</h1></body></html>", 0,
         "O servidor respondeu com uma página HTML: Bad Gateway"},
        {"long page", longa, 404,
         "O servidor respondeu com uma página HTML (HTTP 404): Erro - " + Trim(longa.substr(longa.find("<p>") + 3, 199)) +
             "..."},
        {"page-long title", "<html><head><title>" + std::string(5000, 'T') + "</title></head><body>x</body></html>", 502,
         "O servidor respondeu com uma página HTML (HTTP 502): " + std::string(120, 'T') + "... - x"},
    };
    for (const Caso& c : casos) {
        EXPECT_TRUE(EhPaginaHtml(c.pagina)) << c.nome;
        EXPECT_EQ(ResumoPaginaHtml(c.pagina, c.status), c.esperado) << c.nome;
    }
    EXPECT_FALSE(EhPaginaHtml("{\"html\":1}"));
    // The word inside an element's text does not make a document a page, otherwise a valid NFSe
    // could be reported as a gateway failure.
    EXPECT_FALSE(EhPaginaHtml("<NFSe><xDescServ>html</xDescServ></NFSe>"));
}

// A page of entities reads in linear time: 8 times the page costs about 8 times as much.
TEST(NacionalRest, HtmlPagesOfEntitiesReadInLinearTime) {
    testsupport::ExpectLinear("&nbsp; page", 20000, [](int n) {
        std::string pagina = "<html><body><p>";
        for (int i = 0; i < n; ++i) pagina += "&nbsp;&amp;";
        pagina += "</p></body></html>";
        // The page is built before this closure exists and captured by it, so the cost of building
        // stays out of the work that is handed over.
        return std::function<void()>([pagina] { EXPECT_FALSE(ResumoPaginaHtml(pagina, 502).empty()); });
    });
}

// A status of 400 or more without error items is one "X999" with the status and the server's own
// message, never filed as a connection failure.
TEST(NacionalRest, HttpStatusFailuresCarryTheServersMessage) {
    struct Caso {
        int status;
        std::string mensagem;
        std::string esperado;
    };
    // An empty message also drops the " - " separator, and blanks around a message are trimmed.
    const Caso casos[] = {
        {400, "Competência inválida.", "Erro HTTP: 400 - Competência inválida."},
        {404, "", "Erro HTTP: 404"},
        {503, "  Manutenção  ", "Erro HTTP: 503 - Manutenção"},
    };
    for (const Caso& c : casos) {
        TNFSeConsultarParamResponse r;
        ConferirStatusHttp(r, c.status, c.mensagem);
        ASSERT_EQ(r.Erros.Count(), 1) << c.status;
        EXPECT_EQ(r.Erros[0].Codigo, "X999");
        EXPECT_EQ(r.Erros[0].Descricao, c.esperado);
        EXPECT_EQ(r.RespStatusCode, c.status);
    }
    TNFSeConsultarParamResponse ok;
    ConferirStatusHttp(ok, 200, "Sucesso");
    EXPECT_EQ(ok.Erros.Count(), 0);
}


TEST(NacionalRest, WholeJsonObjectsAndRetryAfter) {
    // A byte order mark and outer blanks are accepted, but the text has to be one complete object:
    // a body cut short, one brace too many or an array all give false.
    struct {
        const char* corpo;
        bool objeto;
    } corpos[] = {
        {R"({"a":1})", true},
        {"\xEF\xBB\xBF {\"a\":1}\n", true},
        {R"({"aliquotas":{"01.01.01.000":[{"Aliq":2)", false},  // cut short
        {R"({"a":1}})", false},
        {"[1]", false},
        {"<html><body>{}</body></html>", false},
        {"", false},
    };
    for (const auto& c : corpos) EXPECT_EQ(CorpoEhObjetoJson(c.corpo), c.objeto) << c.corpo;

    // The current time is passed in, so the date rows have fixed answers: 07:28:30 is 30 seconds
    // ahead, and 07:27:00 is past and gives 0. Plain seconds are capped at 3600, and a value that
    // cannot be read gives 0.
    const std::time_t agora = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
    struct {
        const char* valor;
        int segundos;
    } esperas[] = {
        {"", 0},         {"5", 5},          {" 120 ", 120},  {"99999999", 3600}, {"-1", 0}, {"soon", 0},
        {"Wed, 21 Oct 2015 07:28:30 GMT", 30},              {"Wed, 21 Oct 2015 07:27:00 GMT", 0},
        {"Wed, 21 Foo 2015 07:28:30 GMT", 0},
    };
    for (const auto& e : esperas) EXPECT_EQ(SegundosRetryAfter(e.valor, agora), e.segundos) << e.valor;
}

}  // namespace
}  // namespace talvane
