/*
 * Screens a note against a table of checks, each a free function that takes the configuration and
 * the note by const reference and returns a sentence for the user, or an empty string when the
 * note passes or falls outside the check. ConferirRegrasRecepcao walks the table and collects the
 * sentences instead of stopping at the first, so one pass shows all that has to be corrected. The
 * checks share no state and do not call one another, so table order decides just the order of the
 * messages. Small predicates on regime, deduction and withholding keep related checks splitting
 * the cases the same way.
 */
#include "app/services/regras_recepcao.h"

#include <fmt/format.h>

#include <cstdlib>
#include <tuple>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/sugestao_service.h"
#include "app/services/validacoes_fiscais.h"
#include "platform/text.h"

namespace talvane {

namespace {

// The kRegime codes are compared with RegimeEspecialTributacao, the kExig codes with
// ExigibilidadeISS and the last one with ResponsavelRetencao. The numbers overlap (3 is both a
// regime and an exigibility), so a constant makes sense only against its own field.
constexpr int kRegimeProfissionais = 3;
constexpr int kRegimeCooperativa = 4;
constexpr int kRegimeMEI = 5;
constexpr int kExigExportacao = 3;
constexpr int kExigImunidade = 4;
constexpr int kRetidoPeloIntermediario = 2;

// The regime code alone decides MEI, whatever OptanteSimplesNacional says. EhMEEPP excludes it
// first, so the two predicates cannot both hold and a note marked as both is treated as MEI.
bool EhMEI(const TNFSeNota& n) { return n.RegimeEspecialTributacao == kRegimeMEI; }
bool EhMEEPP(const TNFSeNota& n) { return !EhMEI(n) && n.OptanteSimplesNacional; }
// The ISS of an ME/EPP accounted for inside the Simples Nacional.
bool ISSNoSimples(const TNFSeNota& n) { return EhMEI(n) || (EhMEEPP(n) && n.RegimeApuracaoSN == 1); }
bool TemDeducao(const TNFSeNota& n) { return n.Servico.ValorDeducoes > Currency(); }
bool ISSRetido(const TNFSeNota& n) { return n.Servico.ISSRetido; }

// The four digits of the service-list item ("0702"), or empty.
std::string Item(const TNFSeNota& n) {
    // The item of the service list wins, and the service code is used when the item is blank. The
    // text is normalized before the cut, so punctuation does not take up any of the four
    // positions.
    const std::string& s = TemTexto(n.Servico.ItemListaServico) ? n.Servico.ItemListaServico : n.Servico.CodigoServico;
    return NormalizarCodigoTributacaoNacional(s).substr(0, 4);
}
// Turns "0702" into "07.02". The text needs at least two characters, because substr throws when
// its start lies past the end; the caller passes an item that has already matched a four-digit
// entry.
std::string ItemExibido(const std::string& item) { return item.substr(0, 2) + "." + item.substr(2, 2); }

std::string Reais(Currency v) { return "R$ " + FormatCurr("#,##0.00", v); }


// A blank series passes, so this check judges just a series that was typed in.
std::string Serie(const TNFSeConfig&, const TNFSeNota& n) {
    const std::string serie = Trim(n.SerieRPS);
    if (serie.empty()) return {};
    // The comparison with the digits-only text refuses a series with any other character, and the
    // limit of five characters keeps strtol far from overflow. "00001" gives 1 and passes; "50000"
    // is above the range; "A1" and the six-character "000001" get the value 0 and are refused.
    const bool digitos = SomenteDigitos(serie) == serie && serie.size() <= 5;
    const long valor = digitos ? std::strtol(serie.c_str(), nullptr, 10) : 0;
    if (valor >= 1 && valor <= 49999) return {};
    return fmt::format("a série da DPS \"{}\" deve ser um número de 1 a 49999 (a faixa do aplicativo do próprio "
                       "emitente). Corrija a série RPS na configuração de emissão.",
                       serie);
}

std::string TomadorEhOPrestador(const TNFSeConfig& c, const TNFSeNota& n) {
    // The environment compares the CNPJ roots: a branch of the company is the company.
    const std::string tomador = NormalizarCPFCNPJ(n.Tomador.CPFCNPJ);
    const std::string prestador = NormalizarCPFCNPJ(c.CNPJ);
    // Both numbers need 14 characters before the first eight are compared, so a customer
    // identified by an 11-digit CPF passes, as does a foreign one. For example, 11222333000144 and
    // 11222333000225 share the root 11222333 and are refused.
    if (n.Tomador.Exterior || tomador.size() != 14 || prestador.size() != 14 ||
        tomador.compare(0, 8, prestador, 0, 8) != 0)
        return {};
    return fmt::format("o CNPJ do tomador tem a mesma raiz ({}) do CNPJ do prestador: uma empresa não emite NFS-e "
                       "para si mesma nem para as suas filiais.",
                       tomador.substr(0, 8));
}

// The customer counts as missing when it is not foreign and has neither a name nor a digit in its
// document. Any one of the three is enough to count as identified.
bool SemTomador(const TNFSeNota& n) {
    const TNFSeTomador& t = n.Tomador;
    return !t.Exterior && !TemTexto(t.RazaoSocial) && SomenteDigitos(t.CPFCNPJ).empty();
}

std::string RetencaoSemTomador(const TNFSeConfig&, const TNFSeNota& n) {
    const TNFSeServico& s = n.Servico;
    // ISS withheld by the intermediary does not need a customer, so it is left out here. A federal
    // amount above zero counts in any case, even when the ISS is with the intermediary.
    const bool retencao = (s.ISSRetido && s.ResponsavelRetencao != kRetidoPeloIntermediario) ||
                          s.ValorPis > Currency() || s.ValorCofins > Currency() || s.ValorCsll > Currency() ||
                          s.ValorIr > Currency() || s.ValorInss > Currency();
    if (!SemTomador(n) || !retencao) return {};
    return "a nota tem retenção (ISS retido pelo tomador ou tributo federal retido), e quem retém é o tomador: "
           "informe o cliente (nome e CPF/CNPJ) na OS ou retire a retenção.";
}

// The approximate taxes the note states: the ME/EPP's Simples rate or the service's percentages.
bool TributosAproximadosInformados(const TNFSeNota& n) {
    // The effective Simples rate satisfies the requirement for an ME/EPP alone; on a note from any
    // other company a filled rate is ignored and the percentages are needed.
    return n.Servico.TributosAproximados.Informados() || (EhMEEPP(n) && n.AliquotaEfetivaSN > Currency());
}

// This check and the next one divide the companies between them: ME/EPP here, those outside the
// Simples there. A MEI gets neither message.
std::string MEEPPSemTributosAproximados(const TNFSeConfig&, const TNFSeNota& n) {
    if (!EhMEEPP(n) || TributosAproximadosInformados(n)) return {};
    return "uma ME/EPP do Simples Nacional informa o total aproximado dos tributos na nota. Digite a alíquota "
           "efetiva do Simples em \"Configuracoes de emissao\" > \"Reforma Tributaria (IBS/CBS) e Simples...\" "
           "(campo \"Aliquota efetiva Simples (%)\") ou os percentuais do serviço em \"Catalogo fiscal de servicos\" "
           "(grupo \"Tributos aproximados\").";
}

std::string NaoOptanteSemTributosAproximados(const TNFSeConfig&, const TNFSeNota& n) {
    // MEI is tested apart from the Simples flag because its regime code may be set while the flag
    // is not.
    if (n.OptanteSimplesNacional || EhMEI(n) || TributosAproximadosInformados(n)) return {};
    return "uma empresa fora do Simples Nacional informa o total aproximado dos tributos na nota. Digite os "
           "percentuais aproximados do serviço em \"Catalogo fiscal de servicos\" (grupo \"Tributos aproximados\": "
           "federais, estaduais e municipais).";
}

std::string CEPDoTomador(const TNFSeConfig&, const TNFSeNota& n) {
    const TNFSeEndereco& e = n.Tomador.Endereco;
    if (n.Tomador.Exterior) return {};
    const std::string ufCep = UFDoCEP(e.CEP);
    // The IBGE code of the municipality decides the state, and the typed UF serves when the code
    // yields none.
    std::string uf = UFDoCodigoIBGE(SomenteDigitos(e.CodigoMunicipio));
    if (uf.empty()) uf = NormalizarUF(e.UF);
    // Refuses two known states that differ, and passes when either side is unknown. CEP 01310-100
    // gives SP, so a customer in a municipality of RJ is refused with both states in the sentence.
    if (ufCep.empty() || uf.empty() || ufCep == uf) return {};
    return fmt::format("o CEP do tomador ({}) é de {}, mas o município do tomador é de {}. Corrija o CEP ou o "
                       "município no cadastro do cliente.",
                       Trim(e.CEP), ufCep, uf);
}

std::string EmailDoTomador(const TNFSeConfig&, const TNFSeNota& n) {
    const std::string email = Trim(n.Tomador.Email);
    if (email.empty()) return {};
    const auto arroba = email.find('@');
    // Requires exactly one "@", not in first place. The lambda runs after those tests, so arroba +
    // 1 is a valid start for substr.
    const bool valido = arroba != std::string::npos && arroba > 0 && email.find('@', arroba + 1) == std::string::npos &&
                        [&] {
                            const std::string dominio = email.substr(arroba + 1);
                            const auto ponto = dominio.find('.');
                            return ponto != std::string::npos && ponto > 0 && dominio.back() != '.' &&
                                   dominio.find(' ') == std::string::npos;
                        }();
    if (valido) return {};
    return fmt::format("o e-mail do tomador \"{}\" não tem um domínio válido (como em nome@empresa.com.br). "
                       "Corrija-o ou apague-o no cadastro do cliente.",
                       email);
}

std::string RetidoPeloIntermediario(const TNFSeConfig&, const TNFSeNota& n) {
    // The name alone tells whether there is an intermediary; a document number without a name does
    // not count.
    if (!ISSRetido(n) || n.Servico.ResponsavelRetencao != kRetidoPeloIntermediario ||
        TemTexto(n.Intermediario.RazaoSocial))
        return {};
    return "o ISS está marcado como retido pelo intermediário, mas a nota não tem intermediário. Escolha a retenção "
           "pelo tomador ou deixe o ISS sem retenção.";
}

std::string ExportacaoSemNBS(const TNFSeConfig&, const TNFSeNota& n) {
    // Only the digits are counted, so "1.2345.67.89" has the nine required. Other exigibilities
    // pass without a look at the code.
    if (n.Servico.ExigibilidadeISS != kExigExportacao || SomenteDigitos(n.Servico.IBSCBSNBS).size() == 9) return {};
    return "a exportação de serviço exige o código NBS (9 dígitos) do serviço. Informe-o no serviço ou na tela "
           "\"Reforma Tributária (IBS/CBS)\".";
}

std::string ObraDaConstrucao(const TNFSeConfig&, const TNFSeNota& n) {
    // Items in the four-digit form that Item() returns. A note without an item gives an empty
    // text, which matches none of them and passes.
    static const char* const itens[] = {"0702", "0704", "0705", "0706", "0707", "0708", "0717", "0719"};
    const std::string item = Item(n);
    bool construcao = false;
    for (const char* i : itens) construcao = construcao || item == i;
    // Either identifier is enough. The CIB is tested by its digits, so a field holding just
    // punctuation counts as blank, while any text will do for the work's code.
    if (!construcao || TemTexto(n.Servico.ObraCodigo) || !SomenteDigitos(n.Servico.ObraCIB).empty()) return {};
    return fmt::format("o serviço do item {} (construção civil) exige os dados da obra: o código da obra (CNO) ou o "
                       "código do imóvel (CIB). Este sistema ainda não registra a obra na OS; emita esta nota pelo "
                       "portal nacional.",
                       ItemExibido(item));
}

std::string DescontoIntegral(const TNFSeConfig&, const TNFSeNota& n) {
    const TNFSeServico& s = n.Servico;
    // A service value of zero or less leaves early; otherwise a zero discount on a zero value
    // would be refused as a full discount. On 1000.00, a discount of 999.99 passes and one of
    // 1000.00 is refused.
    if (s.ValorServicos <= Currency() || s.DescontoIncondicionado < s.ValorServicos) return {};
    return fmt::format("o desconto incondicionado ({}) não pode ser igual ou maior que o valor do serviço ({}).",
                       Reais(s.DescontoIncondicionado), Reais(s.ValorServicos));
}

std::string LiquidoNegativo(const TNFSeConfig&, const TNFSeNota& n) {
    const TNFSeServico& s = n.Servico;
    Currency retido = s.ValorPis + s.ValorCofins + s.ValorCsll + s.ValorIr + s.ValorInss + s.OutrasRetencoes;
    // ISS marked as withheld but without a rate adds nothing here, so the net is then judged by
    // the discounts and the other withholdings.
    if (s.ISSRetido && s.Aliquota > Currency()) {
        // Deductions and the unconditional discount lower the ISS base; the conditional discount
        // does not, and enters just the net below. With a service of 1000, deductions of 200, an
        // unconditional discount of 100 and a rate of 5%, the base is 700 and the ISS 35.
        const Currency base = s.ValorServicos - s.ValorDeducoes - s.DescontoIncondicionado;
        retido += CentavosDePercentual(base, s.Aliquota);
    }
    // Deductions reduce the tax base and not what the customer pays, so they are absent here.
    // Continuing those numbers with 950 of federal withholdings, the net is 1000 - 100 - 985 =
    // -85, which is refused; a net of exactly zero passes.
    const Currency liquido = s.ValorServicos - s.DescontoIncondicionado - s.DescontoCondicionado - retido;
    if (liquido >= Currency()) return {};
    return fmt::format("o valor líquido da nota ficaria negativo ({}): descontos e retenções somam mais que o valor "
                       "do serviço ({}).",
                       Reais(liquido), Reais(s.ValorServicos));
}

std::string MEIComRetencao(const TNFSeConfig&, const TNFSeNota& n) {
    if (!EhMEI(n) || !ISSRetido(n)) return {};
    return "o MEI não tem ISS retido pelo tomador: o ISS do MEI é pago no DAS. Desmarque a retenção do ISS.";
}

std::string SuspensaComRetencao(const TNFSeConfig&, const TNFSeNota& n) {
    const int exig = n.Servico.ExigibilidadeISS;
    // Exigibilities 5 and 6 are the suspended ones. The withholding is refused whoever is marked
    // as responsible for it.
    if ((exig != 5 && exig != 6) || !ISSRetido(n)) return {};
    return "com a exigibilidade do ISS suspensa não há ISS a reter. Desmarque a retenção do ISS.";
}

std::string TipoDeImunidade(const TNFSeConfig&, const TNFSeNota& n) {
    const int tipo = n.Servico.TipoImunidade;
    // The type matters under immunity alone; with another exigibility any value is ignored. Under
    // immunity an unset 0 is refused like any number outside 1 to 5.
    if (n.Servico.ExigibilidadeISS != kExigImunidade || (tipo >= 1 && tipo <= 5)) return {};
    return "a imunidade exige o seu tipo (1 a 5: patrimônio público, templos, partidos/sindicatos/educação/"
           "assistência, livros e papel, fonogramas). Escolha o tipo de imunidade na emissão.";
}

std::string CooperativaOuSociedadeComRetencao(const TNFSeConfig&, const TNFSeNota& n) {
    const int r = n.RegimeEspecialTributacao;
    // The same pair of regimes is tested again in the deduction check below, so a change to the
    // pair belongs in both.
    if ((r != kRegimeCooperativa && r != kRegimeProfissionais) || !ISSRetido(n)) return {};
    return "no regime especial de cooperativa ou de sociedade de profissionais o ISS não é retido pelo tomador. "
           "Desmarque a retenção do ISS.";
}

std::string CooperativaOuSociedadeComDeducao(const TNFSeConfig&, const TNFSeNota& n) {
    const int r = n.RegimeEspecialTributacao;
    if ((r != kRegimeCooperativa && r != kRegimeProfissionais) || !TemDeducao(n)) return {};
    return "no regime especial de cooperativa ou de sociedade de profissionais a base do ISS não tem dedução. "
           "Retire a dedução da nota.";
}

std::string MEIComDeducao(const TNFSeConfig&, const TNFSeNota& n) {
    if (!EhMEI(n) || !TemDeducao(n)) return {};
    return "o MEI não informa dedução da base de cálculo. Retire a dedução da nota.";
}

// Construction works (07.02, 07.05), whose materials the Simples keeps out of the ISS base.
bool ItemDeObra(const std::string& item) { return item == "0702" || item == "0705"; }

// Applies when RegimeApuracaoSN is 1, that is, when the ME/EPP settles the ISS inside the Simples.
// A MEI never reaches the refusal here, since EhMEEPP excludes it and MEIComDeducao answers for
// it.
std::string SimplesComDeducao(const TNFSeConfig&, const TNFSeNota& n) {
    const std::string item = Item(n);
    // 06.01 and 06.02: the salon's share passed to its partner professionals.
    if (!EhMEEPP(n) || n.RegimeApuracaoSN != 1 || !TemDeducao(n) || ItemDeObra(item) || item == "0601" ||
        item == "0602")
        return {};
    return "uma ME/EPP do Simples Nacional com o ISS apurado no Simples só informa dedução nos serviços dos itens "
           "06.01, 06.02, 07.02 e 07.05. Retire a dedução da nota.";
}

std::string SimplesComBeneficio(const TNFSeConfig&, const TNFSeNota& n) {
    // ISSNoSimples also covers the MEI, so this check is wider than the deduction one. The exempt
    // items are narrower: 06.01 and 06.02 get no exception for the benefit.
    if (!ISSNoSimples(n) || SomenteDigitos(n.Servico.NumBeneficioMunicipal).empty() || ItemDeObra(Item(n))) return {};
    return "o benefício municipal (nBM) não se aplica ao ISS apurado no Simples Nacional (salvo nos itens 07.02 e "
           "07.05). Retire o benefício da "
           "nota ou da regra de ISS.";
}

// The company's own PIS/COFINS debit is its base times its rate (two decimals, as the DPS carries it),
// within a cent. Withheld amounts go in vRetCSLL and follow no rate here.
std::string PisCofinsSemAliquota(const TNFSeConfig&, const TNFSeNota& n) {
    const TNFSeServico& s = n.Servico;
    const std::string cst = Trim(s.CSTPisCofins);
    // These three CST codes, and a note without its own debit, skip the arithmetic. A blank CST is
    // not among them and goes on to be checked.
    if (cst == "00" || cst == "08" || cst == "09" || !s.PisCofinsProprio.Informado()) return {};
    const TPisCofinsProprio p = PisCofinsProprioCompleto(s);
    // One cent: the raw unit of Currency is a ten-thousandth, so 100 of them make 0.01.
    const Currency tolerancia = Currency::FromRaw(100);
    // The first element spells out the tuple type so that the second can be a bare brace list. PIS
    // comes first and the loop returns at the first mismatch, so a wrong COFINS shows up once the
    // PIS is right.
    for (const auto& [nome, aliquota, valor] : {std::tuple<const char*, Currency, Currency>{"PIS", p.AliquotaPis, p.ValorPis},
                                                {"COFINS", p.AliquotaCofins, p.ValorCofins}}) {
        // The rate is rounded before the multiplication, so the debit is measured against the rate
        // that is sent. On a base of 1000.00, a rate of 1.654 becomes 1.65 and the debit 16.50; a
        // stated 16.51 is within the tolerance and 16.52 is refused.
        const Currency taxa = RoundHalfEven(aliquota, 2);
        Currency diferenca = CentavosDePercentual(p.Base, taxa) - valor;
        if (diferenca < Currency()) diferenca = -diferenca;
        if (diferenca > tolerancia)
            return fmt::format("o débito próprio do {} ({}) não é a alíquota de {}% sobre a base de {} (tolerância "
                               "de R$ 0,01). Confira o valor ou a alíquota.",
                               nome, Reais(valor), FormatCurr("0.00", taxa), Reais(p.Base));
    }
    return {};
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A check runs only if it is listed here, and the code beside it is the one the user
// sees.
const std::vector<TRegraRecepcao>& RegrasRecepcao() {
    static const std::vector<TRegraRecepcao> regras = {
        {"E0010", Serie},
        {"E0202", TomadorEhOPrestador},
        {"E0204", RetencaoSemTomador},
        {"E0240", CEPDoTomador},
        {"E0247", EmailDoTomador},
        {"E0293", RetidoPeloIntermediario},
        {"E0318", ExportacaoSemNBS},
        {"E0370", ObraDaConstrucao},
        {"E0431", DescontoIntegral},
        {"E0436", MEIComDeducao},
        {"E0438", CooperativaOuSociedadeComDeducao},
        {"E0441", SimplesComDeducao},
        {"E0536", SimplesComBeneficio},
        {"E0583", MEIComRetencao},
        {"E0588", CooperativaOuSociedadeComRetencao},
        {"E0589", SuspensaComRetencao},
        {"E0593", TipoDeImunidade},
        {"E0694", PisCofinsSemAliquota},
        {"E0712", MEEPPSemTributosAproximados},
        {"E0713", NaoOptanteSemTributosAproximados},
        {"E1508", LiquidoNegativo},
    };
    return regras;
}

std::vector<std::string> ConferirRegrasRecepcao(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    std::vector<std::string> erros;
    for (const TRegraRecepcao& r : RegrasRecepcao()) {
        // An empty sentence means the note passed. Checks may overlap: a MEI note with suspended
        // ISS that is marked as withheld gets both E0583 and E0589.
        const std::string frase = r.Conferir(AConfig, ANota);
        if (!frase.empty()) erros.push_back(fmt::format("Regra {} do Ambiente Nacional: {}", r.Codigo, frase));
    }
    return erros;
}

std::string UFDoCEP(const std::string& ACEP) {
    const std::string d = SomenteDigitos(ACEP);
    // Punctuation is dropped before the count, so "01310-100" and "01310100" are the same. A
    // longer or shorter number gives no state.
    if (d.size() != 8) return {};
    // Base 10 is explicit, so a leading zero is just dropped: "01310" becomes 1310, which is why
    // the first range starts at 1000.
    const long prefixo = std::strtol(d.substr(0, 5).c_str(), nullptr, 10);
    // Both ends belong to the range. The ranges do not overlap, so their order does not affect the
    // result, and a state with separate ranges (AM, DF, GO) has one entry for each.
    struct Faixa {
        long De, Ate;
        const char* UF;
    };
    // The postal ranges of the states (the first five digits).
    static constexpr Faixa faixas[] = {
        {1000, 19999, "SP"},  {20000, 28999, "RJ"}, {29000, 29999, "ES"}, {30000, 39999, "MG"},
        {40000, 48999, "BA"}, {49000, 49999, "SE"}, {50000, 56999, "PE"}, {57000, 57999, "AL"},
        {58000, 58999, "PB"}, {59000, 59999, "RN"}, {60000, 63999, "CE"}, {64000, 64999, "PI"},
        {65000, 65999, "MA"}, {66000, 68899, "PA"}, {68900, 68999, "AP"}, {69000, 69299, "AM"},
        {69300, 69399, "RR"}, {69400, 69899, "AM"}, {69900, 69999, "AC"}, {70000, 72799, "DF"},
        {72800, 72999, "GO"}, {73000, 73699, "DF"}, {73700, 76799, "GO"}, {76800, 76999, "RO"},
        {77000, 77999, "TO"}, {78000, 78899, "MT"}, {79000, 79999, "MS"},
        {80000, 87999, "PR"}, {88000, 89999, "SC"}, {90000, 99999, "RS"},
    };
    // A prefix outside the ranges, such as 00500, falls through to the empty text, which
    // CEPDoTomador takes as unknown and does not refuse.
    for (const Faixa& f : faixas)
        if (prefixo >= f.De && prefixo <= f.Ate) return f.UF;
    return {};
}

}  // namespace talvane
