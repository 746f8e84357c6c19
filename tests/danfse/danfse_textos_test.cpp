/*
 * Checks the strings the DANFSe layout prepares for the page by calling its text methods directly,
 * without rendering a PDF. The fixture binds one layout to a filled note and gives it a small
 * in-memory directory of municipalities. The layout keeps the note's address, so a test edits the
 * note and the next call sees the change; many expectations therefore rest on the edits made above
 * them and cannot be reordered freely. The last test covers the number and date settings a layout
 * takes when it is created.
 */
#include <gtest/gtest.h>

#include <map>

#include "danfse/danfse_nacional.h"
#include "danfse_fixture.h"

namespace talvane {
namespace {

using L = TNorqDANFSeFPDFPadraoNacional;

// Binds the layout to the note by address and supplies the lookup of municipalities, so no
// external table is needed.
class DanfseTextos : public ::testing::Test {
protected:
    void SetUp() override {
        danfse_teste::PreencherNota(nota);
        layout.NFSe = &nota;
        // Reports an unknown code by returning false and leaves both output strings untouched; the
        // layout must then fall back on what the note itself says. The lambda reads the fixture's
        // map at call time through the captured pointer.
        layout.ConsultaMunicipio = [this](int codigo, std::string& uf, std::string& nome) {
            auto it = diretorio.find(codigo);
            if (it == diretorio.end()) return false;
            uf = it->second.first;
            nome = it->second.second;
            return true;
        };
    }
    TNFSe nota;
    L layout;
    // Code to state and name, in that order. The codes left out serve the tests as unknown
    // municipalities.
    std::map<int, std::pair<std::string, std::string>> diretorio{{3549904, {"SP", "São José dos Campos"}},
                                                                 {3304557, {"RJ", "Rio de Janeiro"}}};
};

TEST_F(DanfseTextos, CutsDashesAndCodePage) {
    const std::string quarenta(40, 'a');
    struct Caso {
        std::string entrada;
        int n;
        std::string esperado;
    };
    // The limit includes the three dots: 40 letters with a limit of 37 become 34 letters and the
    // dots, while exactly 37 stay whole. With a limit of 3, the length of the dots alone, the text
    // comes back uncut. The last row has 37 characters but 39 bytes in UTF-8, so counting bytes
    // would wrongly shorten it.
    const Caso casos[] = {
        {quarenta, 37, std::string(34, 'a') + "..."},
        {std::string(37, 'a'), 37, std::string(37, 'a')},
        {quarenta, 3, quarenta},
        // characters, not bytes: 38 accented letters are cut, 37 are not
        {std::string("ã") + std::string(37, 'b'), 37, "ã" + std::string(33, 'b') + "..."},
        {"ção" + std::string(34, 'x'), 37, "ção" + std::string(34, 'x')},
    };
    for (const auto& c : casos) EXPECT_EQ(L::Truncar(c.entrada, c.n), c.esperado) << c.entrada;

    EXPECT_EQ(layout.TextoOuTraco("  \t\r\n"), "-");
    EXPECT_EQ(layout.TextoOuTraco("ação"), "ação");
    // The euro sign exists in WinAnsi and is kept. Characters outside that code page become one
    // question mark each, not one per byte: two ideographs take six bytes and give two marks.
    EXPECT_EQ(layout.TextoOuTraco("5 €"), "5 €");
    EXPECT_EQ(layout.TextoOuTraco("日本"), "??");
}

TEST_F(DanfseTextos, NumbersDatesPostalCodesAndDocuments) {
    EXPECT_EQ(layout.FormatarMonetario(1234.5), "1.234,50");
    EXPECT_EQ(layout.FormatarMonetario(0), "0,00");
    // Amounts are rounded to two decimals, so .891 ends as ,89.
    EXPECT_EQ(layout.FormatarMonetario(1234567.891), "1.234.567,89");
    EXPECT_EQ(layout.FormatarPercentual(2.5), "2,50%");
    // Zero and negative dates count as not filled in.
    EXPECT_EQ(layout.FormatarDataHora(0), "-");
    EXPECT_EQ(layout.FormatarDataHora(-1), "-");

    struct Cep {
        std::string entrada, esperado;
    };
    // Eight digits get the mask whatever punctuation they came with. Seven digits are returned as
    // they stand, since padding would invent a postal code, and a blank gives the dash.
    for (const Cep& c : {Cep{"01310-100", "01.310-100"}, Cep{"1310100", "1310100"}, Cep{" ", "-"},
                         Cep{"12.246-000", "12.246-000"}})
        EXPECT_EQ(layout.FormatarCEP(c.entrada), c.esperado) << c.entrada;

    struct Doc {
        std::string cpfCnpj, nif, esperado;
    };
    // Eleven digits take the CPF mask and fourteen characters the CNPJ mask, letters included; any
    // other length is left alone. The foreign number is used when the Brazilian document is blank,
    // and the dash when both are missing. Each row runs through both overloads, which must agree.
    for (const Doc& d : {Doc{"12345678909", "", "123.456.789-09"}, Doc{"12ABC34501DE35", "", "12.ABC.345/01DE-35"},
                         Doc{"123456", "", "123456"}, Doc{" ", "12345", "NIF: 12345"}, Doc{"", "", "-"}}) {
        TIdentificacao id;
        id.CpfCnpj = d.cpfCnpj;
        id.Nif = d.nif;
        EXPECT_EQ(layout.DocumentoParticipante(&id), d.esperado) << d.cpfCnpj;
        TDadosdaPessoa p;
        p.CNPJCPF = d.cpfCnpj;
        p.NIF = d.nif;
        EXPECT_EQ(layout.DocumentoParticipante(&p), d.esperado) << d.cpfCnpj;
    }
    // The cast picks an overload; a bare nullptr would fit both pointer types and not compile.
    EXPECT_EQ(layout.DocumentoParticipante(static_cast<const TIdentificacao*>(nullptr)), "-");

    // Telephones as they are written in Brazil; a foreign or unusual number as the NFS-e has it.
    const struct {
        const char *ddd, *telefone, *esperado;
    } telefones[] = {
        {"", "", ""},
        {"", "39001234", "3900-1234"},
        {"12", "39001234", "(12) 3900-1234"},
        {"", "11999887766", "(11) 99988-7766"},
        {"", "(11) 3333-4444", "(11) 3333-4444"},
        {"", "1133334444", "(11) 3333-4444"},
        {"", "999887766", "99988-7766"},
        {"", "+1 305 555 0100", "+1 305 555 0100"},
        {"", "12345", "12345"},
    };
    for (const auto& t : telefones) {
        TContato contato;
        contato.DDD = t.ddd;
        contato.Telefone = t.telefone;
        EXPECT_EQ(layout.TelefoneContato(&contato), t.esperado) << t.telefone;
    }
}

TEST_F(DanfseTextos, NationalCodeAndNbsAsTheNoteWritesThem) {
    using L = TNorqDANFSeFPDFPadraoNacional;
    // Six digits after trimming become three pairs; a code already dotted or of another length is
    // kept. Empty stays empty, so the dash is not this method's business.
    const std::pair<const char*, const char*> codigos[] = {
        {"010201", "01.02.01"}, {" 140101 ", "14.01.01"}, {"01.02.01", "01.02.01"}, {"0102", "0102"}, {"", ""}};
    for (const auto& [codigo, esperado] : codigos) EXPECT_EQ(L::FormatarCodigoTributacaoNacional(codigo), esperado);
    // Nine digits split 1-4-2-2, as in 1.1401.21.00. Eight digits do not fit that pattern and are
    // left as they are.
    const std::pair<const char*, const char*> nbs[] = {
        {"114012100", "1.1401.21.00"}, {"1.1401.21.00", "1.1401.21.00"}, {"11401210", "11401210"}, {"", ""}};
    for (const auto& [codigo, esperado] : nbs) EXPECT_EQ(L::FormatarNBS(codigo), esperado);
    // Here zero means no value and gives the dash, whereas FormatarMonetario writes the same zero
    // as 0,00.
    EXPECT_EQ(layout.MonetarioOuTraco(0), "-");
    EXPECT_EQ(layout.MonetarioOuTraco(12.5), "12,50");
    EXPECT_EQ(layout.PercentualOuTraco(0), "-");
    EXPECT_EQ(layout.PercentualOuTraco(2), "2,00%");
}

TEST_F(DanfseTextos, AccessKey) {
    EXPECT_EQ(layout.ChaveAcessoTexto(), danfse_teste::kChave);
    // Dropping one digit makes the identifier unusable as a key, so the layout turns to
    // ChaveAcesso; that one is blank too, which leaves the dash.
    nota.infNFSe.ID = "NFS" + std::string(danfse_teste::kChave).substr(1);  // 49 digits
    nota.ChaveAcesso = " ";
    EXPECT_EQ(layout.ChaveAcessoTexto(), "-");
    // The fallback field is shown as it is, with no check on its length or characters.
    nota.ChaveAcesso = "CHAVE-DO-RETORNO";
    EXPECT_EQ(layout.ChaveAcessoTexto(), "CHAVE-DO-RETORNO");
    // The issuer's alphanumeric CNPJ keeps its letters in the key.
    const std::string alfanumerica = "355030822" "12ABC34501DE35" "0000000000042" "2601" "000000001" "1";
    nota.infNFSe.ID = "NFS" + alfanumerica;
    EXPECT_EQ(layout.ChaveAcessoTexto(), alfanumerica);
}

TEST_F(DanfseTextos, MunicipalityTexts) {
    TEndereco e;
    e.UF = "SP";
    e.CodigoMunicipio = "3549904";
    // A name passed by the caller goes before the directory's name for the same code.
    EXPECT_EQ(layout.MunicipioUF(&e, "Taubaté"), "TAUBATÉ / SP");
    EXPECT_EQ(layout.MunicipioUF(&e), "SÃO JOSÉ DOS CAMPOS / SP");
    e.UF.clear();
    EXPECT_EQ(layout.MunicipioUF(&e), "SÃO JOSÉ DOS CAMPOS / SP");  // the directory's state
    e.xMunicipio = "Santo Antônio do Descoberto da Serra Alta";
    e.UF = "GO";
    // The cut at 37 characters falls on name and state together: 34 characters of the name and the
    // dots use it up, so the state is lost.
    EXPECT_EQ(layout.MunicipioUF(&e), "SANTO ANTÔNIO DO DESCOBERTO DA SER...");
    TEndereco desconhecido;
    desconhecido.CodigoMunicipio = "9999999";
    desconhecido.UF = "sp";
    // With no name to be found the code stands in for it, and the state keeps the case in which
    // the note wrote it.
    EXPECT_EQ(layout.MunicipioUF(&desconhecido), "9999999 / sp");
    // The temporary lives until the end of the full expression, so the pointer stays valid during
    // the call.
    EXPECT_EQ(layout.MunicipioUF(&*std::make_unique<TEndereco>()), "-");
    EXPECT_EQ(layout.MunicipioUF(nullptr), "-");

    // the state of a municipality code: provider, then identified taker, then identified intermediary
    EXPECT_EQ(layout.UFDoMunicipio(" 3549904 "), "SP");
    EXPECT_EQ(layout.UFDoMunicipio("3550308"), "SP");
    nota.Intermediario.Endereco.CodigoMunicipio = "3304557";
    nota.Intermediario.Endereco.UF = "RJ";
    // The intermediary has this municipality in its address but neither name nor document yet, so
    // it does not count. The directory knows the code as well, yet the answer is empty: this
    // method does not fall back on it.
    EXPECT_EQ(layout.UFDoMunicipio("3304557"), "");
    nota.Intermediario.RazaoSocial = "Agência Intermediária";
    EXPECT_EQ(layout.UFDoMunicipio("3304557"), "RJ");
    EXPECT_EQ(layout.UFDoMunicipio(""), "");

    Tender d;
    EXPECT_EQ(layout.MunicipioUFDestinatario(&d), "-");
    EXPECT_EQ(layout.CodigoMunicipioCEPDestinatario(&d), "-");
    // In the domestic address the code is a number, and zero, as in the untouched object above,
    // means none.
    d.endNac.cMun = 3304557;
    d.endNac.CEP = "20040002";
    EXPECT_EQ(layout.MunicipioUFDestinatario(&d), "RIO DE JANEIRO / RJ");
    EXPECT_EQ(layout.CodigoMunicipioCEPDestinatario(&d), "3304557 / 20.040-002");
    d.endNac.cMun = 1234567;
    d.endNac.UF = "XX";
    EXPECT_EQ(layout.MunicipioUFDestinatario(&d), "1234567 / XX");
    // A foreign address gives city and region in their own case, and its postal code stands alone
    // without the Brazilian mask.
    Tender ext;
    ext.endExt.xCidade = "Lisboa";
    ext.endExt.xEstProvReg = "Lisboa";
    ext.endExt.cEndPost = "1100-148";
    EXPECT_EQ(layout.MunicipioUFDestinatario(&ext), "Lisboa / Lisboa");
    EXPECT_EQ(layout.CodigoMunicipioCEPDestinatario(&ext), "1100-148");
    // The description and state held by the addressee itself go before those of the foreign
    // address, and the name is then capitalised.
    ext.DescricaoMunicipio = "Lisboa";
    ext.UF = "EX";
    EXPECT_EQ(layout.MunicipioUFDestinatario(&ext), "LISBOA / EX");

    TEndereco r;
    r.Endereco = "  Rua A ";
    r.Bairro = "Centro";
    // Parts are trimmed and joined by commas, and empty ones leave no stray separator.
    EXPECT_EQ(layout.EnderecoCompleto(&r), "Rua A, Centro");
    r.Endereco = std::string(80, 'r');
    // Measured in characters: 80 letters plus the district exceed the limit, and the result is 77
    // long with the dots included.
    EXPECT_EQ(Utf8Length(layout.EnderecoCompleto(&r)), 77u);
    EXPECT_EQ(layout.EnderecoCompleto(&*std::make_unique<TEndereco>()), "-");
    EXPECT_EQ(layout.CodigoMunicipioCEP(&nota.Prestador.Endereco), "3549904 / 12.246-000");
}

TEST_F(DanfseTextos, CodesInWords) {
    EXPECT_EQ(layout.SituacaoTexto(), "NFS-e Gerada");
    nota.infNFSe.cStat = 101;
    EXPECT_EQ(layout.SituacaoTexto(), "NFS-e de Substituição Gerada");
    nota.infNFSe.cStat = 777;
    // A status without a known wording is shown as its number, so the page still carries the
    // information.
    EXPECT_EQ(layout.SituacaoTexto(), "777");
    nota.IBSCBS.finNFSe = TfinNFSe::fnfsCredito;
    EXPECT_EQ(layout.FinalidadeTexto(), "Crédito");
    nota.tpEmit = TtpEmit::teIntermediario;
    EXPECT_EQ(layout.EmitenteTexto(), "Intermediário");
    EXPECT_EQ(layout.AmbienteGeradorTexto(), "Sefin Nacional NFS-e");
    nota.infNFSe.ambGer = TambGer::agPrefeitura;
    EXPECT_EQ(layout.AmbienteGeradorTexto(), "Prefeitura Municipal");

    struct Sn {
        TOptanteSN op;
        TRegimeApuracaoSN reg;
        std::string optante, regime;
    };
    // The tax regime is worded only for the ME/EPP option. The first two rows have a regime set as
    // well and must still give the dash.
    for (const Sn& s : {Sn{TOptanteSN::osnNaoOptante, TRegimeApuracaoSN::raFederaisSN, "Não Optante", "-"},
                        Sn{TOptanteSN::osnOptanteMEI, TRegimeApuracaoSN::raFederaisSN,
                           "Optante - Microempreendedor Individual (MEI)", "-"},
                        Sn{TOptanteSN::osnOptanteMEEPP, TRegimeApuracaoSN::raFederaisSN, "Optante - MicroEmpresa EPP",
                           "Federais pelo SN"},
                        Sn{TOptanteSN::osnOptanteMEEPP, TRegimeApuracaoSN::raFederaisMunicipalforaSN,
                           "Optante - MicroEmpresa EPP", "Federais e Municipal fora SN"}}) {
        nota.OptanteSN = s.op;
        nota.RegimeApuracaoSN = s.reg;
        EXPECT_EQ(layout.OptanteSNTexto(), s.optante);
        EXPECT_EQ(layout.RegimeApuracaoSNTexto(), s.regime);
    }
}

TEST_F(DanfseTextos, ServiceDescription) {
    nota.Servico.Discriminacao = "  um\r\ndois\rtrês\nquatro || cinco|seis  ";
    // All three kinds of line end become CR LF and the outer blanks go. Until a marker is set, the
    // bars are ordinary text.
    EXPECT_EQ(layout.DescricaoServicoTexto(), "um\r\ndois\r\ntrês\r\nquatro || cinco|seis");
    layout.QuebraDeLinha = "|";
    // Each bar becomes one line break and the spaces beside it stay, so two bars in a row leave an
    // empty line.
    EXPECT_EQ(layout.DescricaoServicoTexto(), "um\r\ndois\r\ntrês\r\nquatro \r\n\r\n cinco\r\nseis");
    layout.QuebraDeLinha = "[br]";
    // The marker may have several characters and is matched without regard to case.
    nota.Servico.Discriminacao = "a[BR]b[Br]c";
    EXPECT_EQ(layout.DescricaoServicoTexto(), "a\r\nb\r\nc");
    nota.Servico.Discriminacao = std::string(1400, 'x');
    // 1294 letters and the dots make 1297, the limit for the description.
    EXPECT_EQ(layout.DescricaoServicoTexto(), std::string(1294, 'x') + "...");
    nota.Servico.Discriminacao = " \r\n ";
    EXPECT_EQ(layout.DescricaoServicoTexto(), "-");
}

TEST_F(DanfseTextos, ComplementaryInformationAndTaxLine) {
    const std::string lei = "Totais Aproximados dos Tributos cfe. Lei nº 12.741/2012: ";
    EXPECT_EQ(layout.TributosAproximadosTexto(),
              lei + "Federais: R$ 150,25; Estaduais: R$ 0,00; Municipais: R$ 24,69");
    // With no amounts left the line changes to percentages, even if these are zero too.
    nota.ValorCargaTributaria = nota.ValorCargaTributariaMunicipal = 0;
    EXPECT_EQ(layout.TributosAproximadosTexto(), lei + "Federais: 0,00%; Estaduais: 0,00%; Municipais: 0,00%");
    nota.PercentualCargaTributaria = 13.45;
    EXPECT_EQ(layout.TributosAproximadosTexto(), lei + "Federais: 13,45%; Estaduais: 0,00%; Municipais: 0,00%");
    nota.PercentualCargaTributaria = 0;

    nota.OutrasInformacoes.clear();
    EXPECT_EQ(layout.InformacoesComplementaresTexto(), layout.TributosAproximadosTexto());
    nota.OutrasInformacoes = "linha um\r\nlinha dois";
    nota.NfseSubstituida = "3550308...";
    nota.refNF = "DOC-9";
    nota.InformacoesComplementares = "Obra 12 – etapa 3";
    // Fixed order, each part with its own label, the tax line last. A line break inside a value
    // uses the same separator as the one between parts.
    EXPECT_EQ(layout.InformacoesComplementaresTexto(),
              "Inf. Cont.: linha um | linha dois | NFS-e Subst.: 3550308... | Doc. Ref.: DOC-9 | "
              "Inf. A. T. Mun.: Obra 12 – etapa 3 | " +
                  layout.TributosAproximadosTexto());
    // A value's own lines are parted alike, in whichever form they came.
    for (const char* outras : {"linha um\nlinha dois\r\n", "linha um\rlinha dois", "  linha um\r\n\nlinha dois"}) {
        // The line breaks and blanks at the ends leave no empty parts, but an empty line in the
        // middle does: the third text, with CR LF followed by LF, yields two separators with
        // nothing between them.
        nota.OutrasInformacoes = outras;
        nota.NfseSubstituida = nota.refNF = nota.InformacoesComplementares = "";
        const std::string esperado = std::string(outras).find("\n\n") != std::string::npos
                                         ? "Inf. Cont.: linha um |  | linha dois | "
                                         : "Inf. Cont.: linha um | linha dois | ";
        EXPECT_EQ(layout.InformacoesComplementaresTexto(), esperado + layout.TributosAproximadosTexto()) << outras;
    }
    nota.OutrasInformacoes = std::string(2300, 'i');
    // The limit holds for the joined text. The 12 characters of the label and the 2300 letters
    // exceed it before the tax line is reached.
    EXPECT_EQ(Utf8Length(layout.InformacoesComplementaresTexto()), 2197u);
}

TEST_F(DanfseTextos, PartiesIdentified) {
    EXPECT_TRUE(layout.TomadorIdentificado());
    EXPECT_FALSE(layout.DestinatarioIdentificado());
    EXPECT_FALSE(layout.IntermediarioIdentificado());
    EXPECT_TRUE(layout.DestinatarioEhTomador());
    // This value says that only taker and acquirer are the same, so it says nothing about the
    // addressee.
    nota.IBSCBS.indDest = TindDest::idTomadorAdquirenteIguais;
    EXPECT_FALSE(layout.DestinatarioEhTomador());
    nota.IBSCBS.indDest = TindDest::idTomadorAdquirenteDestinatarioIguais;
    // A foreign tax number alone identifies the addressee, and an identified addressee overrides
    // the indicator that calls it the same as the taker.
    nota.IBSCBS.dest.NIF = "PT123";
    EXPECT_TRUE(layout.DestinatarioIdentificado());
    EXPECT_FALSE(layout.DestinatarioEhTomador());
    nota.Tomador.IdentificacaoTomador.CpfCnpj.clear();
    // A name made of blanks does not identify anyone.
    nota.Tomador.RazaoSocial = " ";
    EXPECT_FALSE(layout.TomadorIdentificado());
    nota.Tomador.IdentificacaoTomador.Nif = "X1";
    EXPECT_TRUE(layout.TomadorIdentificado());
    EXPECT_TRUE(layout.TemISSQN());
    nota.Servico.Valores.ValorIss = 0;
    EXPECT_TRUE(layout.TemISSQN()) << "the taxation type decides, not the amount";
    // Immunity and export keep the municipal block; non-incidence, set below, removes it.
    for (TtribISSQN t : {TtribISSQN::tiImunidade, TtribISSQN::tiExportacao}) {
        nota.Servico.Valores.tribMun.tribISSQN = t;
        EXPECT_TRUE(layout.TemISSQN());
    }
    nota.Servico.Valores.tribMun.tribISSQN = TtribISSQN::tiNaoIncidencia;
    EXPECT_FALSE(layout.TemISSQN());

    // Without a note these methods answer false or the dash, whereas rendering throws.
    L semNota;
    EXPECT_FALSE(semNota.TomadorIdentificado());
    EXPECT_FALSE(semNota.DestinatarioEhTomador());
    EXPECT_FALSE(semNota.TemISSQN());
    EXPECT_EQ(semNota.DescricaoServicoTexto(), "-");
}

TEST_F(DanfseTextos, PlacesOfServiceAndIncidence) {
    EXPECT_EQ(layout.LocalPrestacaoTexto(), "SÃO JOSÉ DOS CAMPOS / SP / BR");
    // The place given as text is split at its slash and goes before the municipality code, which
    // is unknown to the directory here.
    nota.infNFSe.xLocPrestacao = "Cidade/XY";
    nota.Servico.CodigoMunicipio = "1234567";
    EXPECT_EQ(layout.LocalPrestacaoTexto(), "CIDADE / XY / BR");
    // A lone slash holds neither name nor state, so the code decides through the directory. A code
    // that is not a number cannot be looked up and ends in the dash.
    nota.infNFSe.xLocPrestacao = "/";
    nota.Servico.MunicipioPrestacaoServico.clear();
    nota.Servico.CodigoMunicipio = "3304557";
    EXPECT_EQ(layout.LocalPrestacaoTexto(), "RIO DE JANEIRO / RJ / BR");
    nota.Servico.CodigoMunicipio = "abc";
    EXPECT_EQ(layout.LocalPrestacaoTexto(), "-");

    nota.IBSCBS.cIndOp = "100301";
    nota.infNFSe.IBSCBS.cLocalidadeIncid = 3304557;
    nota.infNFSe.IBSCBS.xLocalidadeIncid = "Rio de Janeiro";
    EXPECT_EQ(layout.IncidenciaIBSCBSTexto(), "100301 / 3304557 / Rio de Janeiro / RJ");
    nota.infNFSe.IBSCBS = {};
    nota.IBSCBS.cIndOp.clear();
    // Missing texts become dashes, but the numeric code is written as 0.
    EXPECT_EQ(layout.IncidenciaIBSCBSTexto(), "- / 0 / - / -");

    // A heading set by the caller replaces the municipality from the note and is trimmed.
    layout.CabecalhoLinha1 = " Prefeitura de Teste ";
    EXPECT_EQ(layout.MunicipioCabecalhoTexto(), "Prefeitura de Teste");
    layout.CabecalhoLinha1.clear();
    EXPECT_EQ(layout.MunicipioCabecalhoTexto(), "São José dos Campos / SP");
    nota.Prestador.Endereco.UF.clear();
    nota.infNFSe.xLocEmi.clear();
    nota.Prestador.Endereco.xMunicipio = "Jacareí";
    EXPECT_EQ(layout.MunicipioCabecalhoTexto(), "Jacareí / SP");  // the state of infNFSe
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// The layout copies the process settings when it is created, keeping its own number separators and
// the dd/mm/yyyy dates of the DANFSe whatever the process's date separator.
TEST(DanfseTextosAjustes, DatesAndNumbersStayBrazilianWhateverTheProcessSeparators) {
    // These settings are shared by the whole process, so they are kept to be put back for the
    // other tests.
    const TFormatSettings antes = FormatSettings();
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.DateSeparator = '-';
    SetFormatSettings(fs);
    // The layout must be created between the two calls, because it copies the settings at that
    // moment. The dash separator is then in its copy, and the slashes expected below can come only
    // from the layout's own rule.
    TNorqDANFSeFPDFPadraoNacional layout;
    // Restored before the expectations, so a failing check cannot leave the altered separator to
    // later tests.
    SetFormatSettings(antes);
    EXPECT_EQ(layout.FormatarDataHora(EncodeDateTime(2025, 3, 25, 14, 30, 5, 0)), "25/03/2025 14:30:05");
    EXPECT_EQ(layout.FormatarMonetario(1234.5), "1.234,50");
}

}  // namespace
}  // namespace talvane
