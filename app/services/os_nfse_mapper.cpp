/*
 * A note is made in two passes and then checked. MontarNotaDaOS fills it from the order and the
 * configurations, with a first estimate of the taxes; AplicarTributacao then replaces the tax
 * fields by the decided ones, and ValidarNotaParaTransmissao reads the result and stops at the
 * first problem. The second pass needs the first: it takes the service's value and discount from
 * the note to work out the base for its rates. The description's text and its length check stand
 * apart from the note, so that an order's texts can be measured before any note exists.
 */
#include "app/services/os_nfse_mapper.h"

#include <fmt/format.h>

#include "app/data/nfse_helpers.h"
#include "app/services/retencao_iss.h"
#include "app/services/validacoes_fiscais.h"
#include "nfse/model/texto_campo.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr int kCodigoPaisBrasil = 1058;

// Zero counts as "not set": a service rate of 0 with a default of 2 gives 2.
Currency PositivaOu(Currency preferida, Currency alternativa) {
    return preferida > Currency() ? preferida : alternativa;
}

// Only an empty text gives way to the alternative, and the result is not trimmed. TrimOu below
// also passes over a blank text and trims what it returns.
std::string TextoOu(const std::string& preferido, const std::string& alternativo) {
    return preferido.empty() ? alternativo : preferido;
}

std::string TrimOu(const std::string& preferido, const std::string& alternativo) {
    const std::string a = Trim(preferido);
    return Trim(TemTexto(a) ? a : alternativo);
}

bool TemDigito(const std::string& texto) {
    for (char ch : texto)
        if (ch >= '0' && ch <= '9') return true;
    return false;
}

// 1000.00 less 100.00 of deductions and 50.00 of discount gives 850.00. The three fields must be
// final before the call. The result is not held at zero; DerivarAliquota copes with a base that is
// zero or negative.
Currency BaseDeCalculo(const TNFSeServico& s) {
    return s.ValorServicos - s.ValorDeducoes - s.DescontoIncondicionado;
}

}  // namespace

std::string TipoPessoaPorDocumento(const std::string& ACpfCnpj) {
    if (EhCNPJ(ACpfCnpj)) return "J";
    if (EhCPF(ACpfCnpj)) return "F";
    return "";
}

// The first source with a positive value wins: the header's value, the header's net value, then
// the sum of the lines. With both header values at zero, lines of 100.00 and 50.00 with discounts
// of 10.00 and 5.00 give 150.00 and 15.00.
void CalcularValoresOS(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos,
                       Currency& AValorServicos, Currency& ADescontoIncondicionado) {
    const Currency zero;
    if (AOS.ValorServicos > zero) {
        AValorServicos = AOS.ValorServicos;
        ADescontoIncondicionado = AOS.DescontoServicos;
    } else if (AOS.LiquidoServicos > zero) {
        AValorServicos = AOS.LiquidoServicos;
        // The net value already has the discount taken off; passing it on would take it off twice.
        ADescontoIncondicionado = zero;
    } else {
        Currency soma, descontos;
        for (const auto& s : AServicos) {
            soma += s.Valor;
            descontos += s.Desconto;
        }
        AValorServicos = soma;
        // The header's discount replaces the lines' discounts and is not added to them.
        ADescontoIncondicionado = AOS.DescontoServicos > zero ? AOS.DescontoServicos : descontos;
    }
    // A negative discount, or one above the value, is dropped and not refused, which keeps the
    // base from going negative on its account. A discount equal to the value stays.
    if (ADescontoIncondicionado < zero || ADescontoIncondicionado > AValorServicos) ADescontoIncondicionado = zero;
}

// One line for the order's number, one for each service and a last one for the observation if
// there is any. What is added here counts towards kMaxDescricaoNota, so longer fixed words leave
// less room for the user's text.
std::string MontarDiscriminacao(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos) {
    std::string texto = fmt::format("Ordem de Servico: {}", AOS.NumeroOS);
    for (const auto& s : AServicos) {
        texto += kQuebraAoCompor;
        const std::string descricao = Trim(s.Descricao);
        texto += TemTexto(descricao) ? descricao : "Servico";
        // A quantity or value that is not positive is left out of the line. The quantity drops
        // trailing zeros, while the money keeps two decimals.
        if (s.Quantidade > Currency()) texto += " - Qtde: " + FormatCurr("0.####", s.Quantidade);
        if (s.Valor > Currency()) texto += " - Valor: " + FormatCurr("0.00", s.Valor);
    }
    const std::string obs = Trim(AOS.Observacao);
    if (!obs.empty()) texto += std::string(kQuebraAoCompor) + "Obs.: " + obs;
    return texto;
}

// For an emission on 20 March, a day in March gives 20 March and a day in February gives 1
// February. An order with no month set falls back to the emission's day.
TDateTime DataDeCompetencia(TDateTime AMes, TDateTime AEmissao) {
    const TDateTime mes = MesDeCompetencia(AMes);
    if (mes <= 0) return DateOf(AEmissao);
    return mes == MesDeCompetencia(AEmissao) ? DateOf(AEmissao) : mes;
}

std::string TextoCompetencia(TDateTime ACompetencia) {
    if (ACompetencia <= 0) return {};
    const TDateTimeParts p = DecodeDateTime(ACompetencia);
    return fmt::format("{:02}/{:04}", p.Month, p.Year);
}

std::string ConferirTamanhoDescricao(const std::string& ADiscriminacao) {
    // Counted as the DPS carries it.
    const std::size_t n = Utf8Length(TextoNoDps(ADiscriminacao, TTipoTextoCampo::ttComQuebraDeLinha, {}));
    // The limit itself fits: 2000 characters pass and 2001 are refused. Characters are counted,
    // not bytes, so an accented letter counts once.
    if (n <= kMaxDescricaoNota) return {};
    return fmt::format(
        "A descricao do servico na NFS-e teria {} caracteres (a descricao e a observacao da OS, com o numero da OS, "
        "a quantidade e o valor que o programa acrescenta, contando as quebras de linha); o maximo da NFS-e e {}. "
        "Encurte a descricao ou a observacao da OS.",
        n, kMaxDescricaoNota);
}

// What is not assigned here keeps the value from TNFSeNota::Empty(), such as the emission date
// and, for an order without one, the competence. The service's own configuration goes before the
// general one. The withheld amounts come last because they need the values and the rates already
// settled.
TNFSeNota MontarNotaDaOS(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos,
                         const TNFSeConfigDB& AConfig, const TNFSeServicoConfigDB& AServicoConfig,
                         int ANumeroRPS, int /*ANumeroLote*/) {
    TNFSeNota n = TNFSeNota::Empty();
    n.NumeroRPS = std::to_string(ANumeroRPS);
    n.SerieRPS = AConfig.Config.SerieRPS;
    n.TipoRPS = 1;
    n.NaturezaOperacao = AConfig.NaturezaOperacao;
    n.RegimeEspecialTributacao = AConfig.RegimeEspecialTributacao;
    n.OptanteSimplesNacional = AConfig.OptanteSimplesNacional;
    n.RegimeApuracaoSN = AConfig.RegimeApuracaoSN;
    n.AliquotaEfetivaSN = AConfig.SNAliquotaEfetiva;
    n.IncentivadorCultural = AConfig.IncentivadorCultural;
    n.Status = 1;
    // The month the service belongs to, not the month it is billed in.
    if (AOS.Competencia > 0) n.Competencia = DataDeCompetencia(AOS.Competencia, n.DataEmissao);

    TNFSeTomador& t = n.Tomador;
    t.TipoPessoa = TipoPessoaPorDocumento(AOS.TomadorCpfCnpj);
    t.CPFCNPJ = AOS.TomadorCpfCnpj;
    t.RazaoSocial = AOS.TomadorNome;
    const std::string inscricao = Trim(AOS.TomadorInscricao);
    // A registration without any digit, such as "ISENTO", is words and not a number, and is left
    // out.
    t.InscricaoMunicipal = TemDigito(inscricao) ? inscricao : "";
    t.Email = Trim(AOS.TomadorEmail);
    t.Telefone = AOS.TomadorFone;
    t.Endereco.Logradouro = AOS.TomadorEndereco;
    t.Endereco.Numero = AOS.TomadorNumero;
    t.Endereco.Bairro = AOS.TomadorBairro;
    t.Endereco.CodigoMunicipio = AOS.TomadorCodigoMunicipio;
    t.Endereco.UF = AOS.TomadorUF;
    t.Endereco.CEP = AOS.TomadorCEP;
    t.Exterior = AOS.TomadorExterior;

    TNFSeServico& s = n.Servico;
    const TNFSeServicoConfigDB& m = AServicoConfig;
    s.CodigoServico = TextoOu(m.CodigoServico, AConfig.CodigoServicoPadrao);
    s.ItemListaServico = TextoOu(m.ItemListaServico, AConfig.ItemListaServico);
    s.CodigoCNAE = TextoOu(m.CodigoCNAE, AConfig.CodigoCNAE);
    s.CodigoTributacaoMunicipio = TextoOu(m.CodigoTributacaoMunicipio, AConfig.CodigoTributacaoMunicipio);
    s.Discriminacao = MontarDiscriminacao(AOS, AServicos);
    s.TributosAproximados = m.TributosAproximados;
    CalcularValoresOS(AOS, AServicos, s.ValorServicos, s.DescontoIncondicionado);
    s.Aliquota = NormalizarAliquotaPercentual(PositivaOu(m.AliquotaISS, AConfig.AliquotaISS));
    // The mapping reads no rule; the decided taxation, when it is applied, brings the rule's.
    s.ISSRetido = SugerirRetencaoISS(-1, m.ISSRetido, AConfig.ISSRetido).Retido;
    s.ExigibilidadeISS = 0;
    s.TipoImunidade = 0;
    s.AliquotaPis = PositivaOu(m.AliquotaPIS, AConfig.AliquotaPIS);
    s.AliquotaCofins = PositivaOu(m.AliquotaCOFINS, AConfig.AliquotaCOFINS);
    s.AliquotaCsll = PositivaOu(m.AliquotaCSLL, AConfig.AliquotaCSLL);
    s.AliquotaIr = PositivaOu(m.AliquotaIR, AConfig.AliquotaIR);
    s.AliquotaInss = PositivaOu(m.AliquotaINSS, AConfig.AliquotaINSS);
    // Either configuration can turn the withholding on; unlike with the rates, the service's
    // cannot turn off what the general one asks for.
    s.RetemFederais = m.RetemFederais || AConfig.RetemFederais;
    s.RetemInss = m.RetemINSS || AConfig.RetemINSS;
    s.CSTPisCofins = Trim(AConfig.CSTPisCofins);
    // The fallback serves an issuer outside the Simples Nacional, or any issuer with federal
    // withholding. A Simples issuer without withholding keeps the field empty.
    if (s.CSTPisCofins.empty() && (s.RetemFederais || !AConfig.OptanteSimplesNacional)) s.CSTPisCofins = "01";
    s.IBSCBSCST = TrimOu(m.IBSCBSCST, AConfig.IBSCBSCST);
    s.IBSCBSClassTrib = TrimOu(m.IBSCBSClassTrib, AConfig.IBSCBSClassTrib);
    s.IBSCBSIndOp = TrimOu(m.IBSCBSIndOp, AConfig.IBSCBSIndOp);
    s.IBSCBSNBS = TrimOu(m.IBSCBSNBS, AConfig.IBSCBSNBS);

    // Comes after the common mapping because it undoes part of it: the person type and the
    // municipal registration belong to a taker in Brazil. The foreign trade fields set here are
    // starting values, without currency or amount; AplicarTributacao brings the decided ones.
    if (AOS.TomadorExterior) {
        t.TipoPessoa.clear();
        t.InscricaoMunicipal.clear();
        t.CodigoPais = AOS.TomadorCodigoPais;
        t.NIF = Trim(AOS.TomadorNIF);
        t.CidadeExterior = Trim(AOS.TomadorCidadeExterior);
        t.EstadoExterior = Trim(AOS.TomadorEstadoExterior);
        t.CodigoPostalExterior = Trim(AOS.TomadorCodigoPostalExterior);
        // Negative values, the register's mark for no reason given, become 0, for which
        // ValidarNota demands a NIF.
        t.MotivoNaoNIF = AOS.TomadorMotivoNaoNIF > 0 ? AOS.TomadorMotivoNaoNIF : 0;
        s.PaisResultado = AOS.TomadorCodigoPais;
        s.ComExtInformar = true;
        s.ComExtModo = 1;
        s.ComExtVinculo = 0;
        s.ComExtMecPrestador = 1;
        s.ComExtMecTomador = 1;
        s.ComExtMovBens = 1;
        s.ComExtMDIC = 0;
    } else {
        s.ComExtInformar = false;
    }

    // Needs the value and discount from CalcularValoresOS above. A base of 1000.00 at 0.65%
    // withholds 6.50; without withholding the rates stay on the note but no amount is worked out.
    const Currency base = BaseDeCalculo(s);
    if (s.RetemFederais) {
        s.ValorPis = CentavosDePercentual(base, s.AliquotaPis);
        s.ValorCofins = CentavosDePercentual(base, s.AliquotaCofins);
        s.ValorCsll = CentavosDePercentual(base, s.AliquotaCsll);
        s.ValorIr = CentavosDePercentual(base, s.AliquotaIr);
    }
    if (s.RetemInss) s.ValorInss = CentavosDePercentual(base, s.AliquotaInss);
    return n;
}

// The division alone would give odd rates, as the value was rounded to cents. On a base of 333.33,
// 0.65% gives 2.17, and 2.17 over 333.33 gives back 0.6510; the reference yields the same 2.17, so
// 0.65 is returned. A withheld 3.00 does not match and gives 0.9000. Without a positive base and
// value the rate is zero.
Currency DerivarAliquota(Currency ABase, Currency AValor, Currency AReferencia) {
    const Currency zero;
    if (ABase <= zero || AValor <= zero) return zero;
    if (AReferencia > zero) {
        Currency diferenca = CentavosDePercentual(ABase, AReferencia) - AValor;
        if (diferenca < zero) diferenca = -diferenca;
        // Fifty raw units are 0.005, half a cent: amounts in cents must be equal to pass, since
        // one cent of difference is already too much.
        if (diferenca < Currency::FromRaw(50)) return AReferencia;
    }
    // value / base × 100 at four decimals, ties to even.
    return AValor * 100 / ABase;
}

// Assigns without asking what the mapping had put there, so an empty or zero decision also
// replaces a configured default. The service's value and unconditional discount are not touched.
void AplicarTributacao(TNFSeNota& ANota, const TNFSeTributacaoNota& ATributacao) {
    TNFSeServico& s = ANota.Servico;
    const TNFSeTributacaoNota& d = ATributacao;
    const Currency zero;
    s.CodigoMunicipioPrestacao = d.CodigoMunicipioPrestacao >= 1 ? std::to_string(d.CodigoMunicipioPrestacao) : "";
    s.ExigibilidadeISS = d.ExigibilidadeISS;
    s.TipoImunidade = d.TipoImunidade > 0 ? d.TipoImunidade : 0;
    s.NumProcessoSuspensao = FormatarNumeroProcesso(d.NumProcessoSuspensao);
    s.NumBeneficioMunicipal = ApenasDigitos(d.NumBeneficioMunicipal);
    // Judged after the digits are extracted: a benefit number without digits counts as none, and
    // its reductions are then zeroed so that no reduction goes out without a benefit.
    const bool temBeneficio = !s.NumBeneficioMunicipal.empty();
    s.BMReducaoBCPercentual = temBeneficio ? d.BMReducaoBCPercentual : zero;
    s.BMReducaoBCValor = temBeneficio ? d.BMReducaoBCValor : zero;
    s.PaisResultado = d.PaisResultado;
    s.Aliquota = d.AliquotaISS;
    s.ISSRetido = d.ISSRetido;
    // Who withholds has a meaning only when the ISS is withheld; otherwise a leftover choice is
    // cleared.
    s.ResponsavelRetencao = d.ISSRetido ? d.ResponsavelRetencao : 0;
    s.ValorDeducoes = d.ValorDeducoes;
    using R = TNFSeRetencaoFederal;
    s.ValorIr = d.Retencoes[R::rfIRRF];
    s.ValorCsll = d.Retencoes[R::rfCSLL];
    s.ValorPis = d.Retencoes[R::rfPIS];
    s.ValorCofins = d.Retencoes[R::rfCOFINS];
    s.ValorInss = d.Retencoes[R::rfINSS];
    s.OutrasRetencoes = d.OutrasRetencoes;

    // Must follow the assignment of ValorDeducoes. With 1000.00 of services, 200.00 of deductions
    // and 5.20 withheld, the rate is 0.65; on the base before deductions it would come out as
    // 0.52.
    const Currency base = BaseDeCalculo(s);
    s.AliquotaIr = DerivarAliquota(base, s.ValorIr, d.AliquotasRetencao[R::rfIRRF]);
    s.AliquotaCsll = DerivarAliquota(base, s.ValorCsll, d.AliquotasRetencao[R::rfCSLL]);
    s.AliquotaPis = DerivarAliquota(base, s.ValorPis, d.AliquotasRetencao[R::rfPIS]);
    s.AliquotaCofins = DerivarAliquota(base, s.ValorCofins, d.AliquotasRetencao[R::rfCOFINS]);
    s.AliquotaInss = DerivarAliquota(base, s.ValorInss, d.AliquotasRetencao[R::rfINSS]);
    // The flags follow the decided amounts, not the configuration, so they can't contradict the
    // values on the note. OutrasRetencoes does not count for either.
    s.RetemFederais = s.ValorPis > zero || s.ValorCofins > zero || s.ValorCsll > zero || s.ValorIr > zero;
    s.RetemInss = s.ValorInss > zero;

    s.CSTPisCofins = d.CSTPisCofins;
    s.IBSCBSNBS = d.IBSCBSNBS;
    s.IBSCBSCST = d.IBSCBSCST;
    s.IBSCBSClassTrib = d.IBSCBSClassTrib;
    s.IBSCBSIndOp = d.IBSCBSIndOp;

    s.ComExtInformar = d.ComExtInformar;
    if (d.ComExtInformar) {
        // Copies the whole group of fields that both types inherit, so a field added to that group
        // needs no line here. When the decision has no foreign trade, only the flag is cleared and
        // the group stays as it was.
        static_cast<TNFSeCamposComExt&>(s) = d;
        s.ComExtNumDI = Trim(s.ComExtNumDI);
        s.ComExtNumRE = Trim(s.ComExtNumRE);
    }

    static_cast<TNFSeCamposEvento&>(s) = d;
    // The copy above takes the event's fields as typed. This list is kept by hand: a new text
    // field of the event must be added here to be trimmed.
    for (std::string* texto : {&s.EventoNome, &s.EventoId, &s.EventoCEP, &s.EventoLogradouro, &s.EventoNumero,
                               &s.EventoComplemento, &s.EventoBairro})
        *texto = Trim(*texto);
}

// Unlike ValidarNota, gives one message and not a list, so the order of the checks decides which
// problem the user sees first. `AMensagem` is emptied at the start and is filled whenever the
// answer is false.
bool ValidarNotaParaTransmissao(const TNFSeNota& ANota, std::string& AMensagem) {
    AMensagem.clear();
    const TNFSeTomador& t = ANota.Tomador;
    const TNFSeServico& s = ANota.Servico;
    if (t.Exterior) {
        // Brazil as the country contradicts a taker abroad, so it is refused like a missing one.
        if (t.CodigoPais <= 0 || t.CodigoPais == kCodigoPaisBrasil) {
            AMensagem = "Tomador no exterior sem pais no cadastro do participante.";
            return false;
        }
        if (!TemTexto(t.CidadeExterior) || !TemTexto(t.CodigoPostalExterior) || !TemTexto(t.EstadoExterior)) {
            AMensagem =
                "Tomador no exterior: informe cidade, estado/provincia e codigo postal no cadastro do participante.";
            return false;
        }
    }
    // MontarNotaDaOS turns this group on for a taker abroad without filling currency or amount, so
    // such a note passes only after the decided taxation has brought both.
    if (s.ComExtInformar && (s.ComExtMoeda <= 0 || s.ComExtValorMoeda <= Currency())) {
        AMensagem = "Comercio exterior: informe a moeda e o valor do servico na moeda estrangeira.";
        return false;
    }
    // The competence is a month that has begun: the national environment refuses one after the
    // emission's date, and the engine would move it to the emission's day, in the wrong month (a day
    // later in the emission's own month is the engine's to settle: its clock is the issuer's state's).
    const TDateTime emissao = DateOf(ANota.DataEmissao > 0 ? ANota.DataEmissao : Today());
    if (ANota.Competencia > 0 && MesDeCompetencia(ANota.Competencia) > MesDeCompetencia(emissao)) {
        AMensagem = fmt::format(
            "A competencia {} e posterior a data de emissao da NFS-e ({}): a nota so pode declarar um mes que ja "
            "comecou. Corrija a competencia na OS (Gestao de OS) ou emita a nota nesse mes.",
            TextoCompetencia(ANota.Competencia), FormatDateTime("dd'/'mm'/'yyyy", emissao));
        return false;
    }
    if (std::string tamanho = ConferirTamanhoDescricao(s.Discriminacao); !tamanho.empty()) {
        AMensagem = std::move(tamanho);
        return false;
    }
    std::string msg;
    if (!ValidarExigibilidade(s.ExigibilidadeISS, s.ISSRetido, s.NumBeneficioMunicipal, s.NumProcessoSuspensao,
                              s.TipoImunidade, s.PaisResultado, msg)) {
        AMensagem = msg;
        return false;
    }
    // The event's complement is not handed over, so it can be empty without being noticed here.
    if (!ValidarEventoItem12(s.ItemListaServico, s.EventoNome, s.EventoId, s.EventoDtIni, s.EventoDtFim,
                             s.EventoCEP, s.EventoLogradouro, s.EventoNumero, s.EventoBairro, msg)) {
        AMensagem = msg;
        return false;
    }
    // The check runs on a normalized copy; the note itself is not changed.
    const double aliquota = NormalizarAliquotaPercentual(s.Aliquota.ToDouble());
    if (!ValidarAliquotaISS("aliquota do ISS", aliquota, msg)) {
        AMensagem = msg + " Corrija a aliquota antes de transmitir.";
        return false;
    }
    return true;
}

}  // namespace talvane
