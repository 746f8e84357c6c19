// What the company configured and typed reaches the environment as it is, and what the environment
// issued reads back whole: Simples Nacional options, typed texts, line breaks, folders and the
// answers of the parameters service.
#include "tests/app/services/nfse_module_norq_fixture.h"

#include "platform/files.h"
#include "platform/text.h"

namespace talvane::testes {
namespace {

std::string Entre(const std::string& xml, const std::string& tag) {
    const std::string a = "<" + tag + ">", f = "</" + tag + ">";
    const auto i = xml.find(a);
    if (i == std::string::npos) return "(sem " + tag + ")";
    const auto j = xml.find(f, i);
    return xml.substr(i + a.size(), j - i - a.size());
}

// MEI and ME/EPP are Simples Nacional options of the national layout (opSimpNac 2 and 3) with no
// special regime of their own: the note is issued with regEspTrib 0.
TEST_F(AdaptadorNorq, MeiAndMeEppCompaniesIssue) {
    struct Caso {
        int regime;
        bool optante;
        std::string opSimpNac;
    };
    int rps = 300;
    for (const Caso& c : {Caso{5, true, "2"}, Caso{5, false, "2"}, Caso{6, true, "3"}}) {
        SCOPED_TRACE("regime " + std::to_string(c.regime));
        TNFSeNota n = Nota(std::to_string(rps++));
        n.RegimeEspecialTributacao = c.regime;
        n.OptanteSimplesNacional = c.optante;
        const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
        ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
        const auto emitida = peer.NFSe(r.ChaveNFSe);
        ASSERT_TRUE(emitida);
        EXPECT_EQ(Entre(emitida->DpsXml, "regEspTrib"), "0");
        EXPECT_EQ(Entre(emitida->DpsXml, "opSimpNac"), c.opSimpNac);
    }
}

// The national layout is UTF-8: accents, ordinals, dashes, currency signs and repeated blanks go as
// typed; markup is escaped; the length is the typed one.
TEST_F(AdaptadorNorq, WhatTheCompanyTypedReachesTheDpsAsTyped) {
    TNFSeNota n = nota;
    n.Tomador.RazaoSocial = "Padaria Pão de Açúcar & Araújo <Ltda>";
    n.Tomador.Endereco.Logradouro = "Rua 1º de Maio, sobreloja 2ª";
    std::string longo = "Serviço — 2.000 €  com  espaços; ";
    while (Utf8Length(longo) < 2000) longo += "ação ";
    longo = Utf8Left(longo, 2000);
    n.Servico.Discriminacao = longo;
    const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    const auto emitida = peer.NFSe(r.ChaveNFSe);
    ASSERT_TRUE(emitida);
    const std::string& dps = emitida->DpsXml;
    EXPECT_NE(dps.find("<xNome>Padaria Pão de Açúcar &amp; Araújo &lt;Ltda&gt;</xNome>"), std::string::npos) << dps;
    EXPECT_NE(dps.find("<xLgr>Rua 1º de Maio, sobreloja 2ª</xLgr>"), std::string::npos) << dps;
    const std::string desc = Entre(dps, "xDescServ");
    EXPECT_EQ(desc.substr(0, std::string("Serviço — 2.000 €  com  espaços;").size()), "Serviço — 2.000 €  com  espaços;");
    EXPECT_EQ(Utf8Length(Trim(longo)), Utf8Length(desc));
}

// An NFS-e the environment issued from a DPS the program wrote, laid out on lines (a line break also
// inside its start tags), reads back with the description's line breaks and tabs.
TEST_F(AdaptadorNorq, AMultiLineDescriptionReadsBackWithItsLineBreaks) {
    peer.EmitirEmLinhas();
    TNFSeNota n = nota;
    n.Servico.Discriminacao = "Plano mensal\r\nCONFORME LEI 123\tart. 4";
    const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    const auto emitida = peer.NFSe(r.ChaveNFSe);
    ASSERT_TRUE(emitida);
    ASSERT_NE(emitida->NFSeXml.find("<infNFSe\nId="), std::string::npos) << emitida->NFSeXml;
    EXPECT_EQ(Entre(emitida->DpsXml, "xDescServ"), "Plano mensal&#10;CONFORME LEI 123\tart. 4");
    EXPECT_EQ(r.NumeroNFSe, emitida->NumeroNFSe);

    modulo->LerDocumento(config, r.XmlRetorno, [&](const TNFSe& lida) {
        EXPECT_EQ(lida.Numero, emitida->NumeroNFSe);
        EXPECT_EQ(lida.Servico.Discriminacao, "Plano mensal\nCONFORME LEI 123\tart. 4");
    });
}

// The rate lookup sends the competence as an ISO date; a refused request is a failure that carries
// the server's own message, and "nothing published" (404) stays an answer to read.
TEST_F(AdaptadorNorq, RateLookupDateAndRefusals) {
    peer.DefinirAliquota(4106902, "01.01.01.000", {{"Local do estabelecimento do prestador", 2.5, "2020-01-01", ""}});
    TNFSeConsultaParametroMunicipal q;
    q.Tipo = TNFSeTipoParametroMunicipal::tpmAliquota;
    q.CodigoMunicipio = "4106902";
    q.CodigoServico = "01.01.01";
    q.Competencia = EncodeDate(2026, 1, 5);
    TNFSeResultadoParametroMunicipal r = contrato->ConsultarParametroMunicipal(config, q);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_NE(r.Requisicao.find("/01.01.01.000/2026-01-05/aliquota"), std::string::npos) << r.Requisicao;
    EXPECT_NE(r.RetornoJSON.find("2.5"), std::string::npos) << r.RetornoJSON;

    // Nothing published for the service: a 404 whose JSON the caller reads.
    q.CodigoServico = "01.02.01";
    r = contrato->ConsultarParametroMunicipal(config, q);
    EXPECT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_NE(r.RetornoJSON.find("Não foi encontrada alíquota"), std::string::npos) << r.RetornoJSON;

    // A municipality code the environment refuses (400).
    q.CodigoServico = "01.01.01";
    q.CodigoMunicipio = "0000001";
    r = contrato->ConsultarParametroMunicipal(config, q);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "PARAM_COMUNICACAO");
    EXPECT_NE(r.Mensagem.find("Código de município inválido."), std::string::npos) << r.Mensagem;
    EXPECT_EQ(r.Mensagem.find("Erro de Conexão"), std::string::npos) << r.Mensagem;
}

// The DANFSe downloaded from the environment lands in the PDF folder, as the generated ones do.
TEST_F(AdaptadorNorq, TheDownloadedDanfseGoesToThePdfFolder) {
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    bool visto = false;
    modulo->EmissaoSimulada = [&](TNorqNFSeX& comp) {
        comp.ObterDANFSE(r.ChaveNFSe);
        const auto& d = comp.WebService().ObterDANFSE;
        EXPECT_TRUE(d.Sucesso);
        visto = true;
    };
    contrato->Emitir(config, Nota("43"));
    ASSERT_TRUE(visto);
    const std::string nome = r.ChaveNFSe + "-nfse.pdf";
    EXPECT_EQ(ReadFileString((pasta / "pdf" / nome).string()).substr(0, 5), "%PDF-");
    for (const auto& f : fs::recursive_directory_iterator(pasta / "xml"))
        EXPECT_NE(f.path().filename().string(), nome) << f.path();
}

}  // namespace
}  // namespace talvane::testes
