// Enumerations of the NFS-e document model. The value names and their order are a contract with
// the XML codes, the municipality list and the application, so they are spelled as the documents
// and the contract use them. The shared fiscal enumerations (TIndicador, TtpEnteGov, TCSTIBSCBS,
// TcCredPres ...) live in infra/conversions.h.
#pragma once

#include "nfse/model/enum_names.h"

namespace talvane {

// ---- national DPS and NFS-e ----

NFSE_ENUM(TtpEmit, tePrestador, teTomador, teIntermediario)
NFSE_ENUM(TOptanteSN, osnNaoOptante, osnOptanteMEI, osnOptanteMEEPP)
NFSE_ENUM(TRegimeApuracaoSN, raFederaisMunicipalpeloSN, raFederaisSN, raFederaisMunicipalforaSN)
NFSE_ENUM(TcMotivo, cmDesenquadramento, cmEnquadramento, cmInclusao, cmExclusao, cmRejeicao, cmOutros)
NFSE_ENUM(TmdPrestacao,
    mpDesconhecido, mpTransfronteirico, mpConsumoBrasil, mpMovimentoTempPessoasFisicas,
    mpConsumoExterior, mpNenhum)
NFSE_ENUM(TvincPrest,
    vpSemVinculo, vpControlada, vpControladora, vpColigada, vpMatriz, vpFilial, vpOutro,
    vpDesconhecido)
NFSE_ENUM(TmecAFComexP,
    mapsDesconhecido, mapsNenhum, mapsACC, mapsACE, mapsBNDESPos, mapsBNDESPre, mapsFGE,
    mapsPROEXEqual, mapsPROEXFinanc)
NFSE_ENUM(TmecAFComexT,
    matsDesconhecido, matsNenhum, matsAdmPublica, matsAlugueis, matsArredondamento, matsComissao,
    matsDespesas, matsEventosFIFASubsidiaria, matsEventosFIFA, matsFretes, matsMaterialAeronautico,
    matsPromocaoBens, matsPromocaoTuristicos, matsPromocaoBrasilExt, matsPromocaoServicoExt,
    matsRECINE, matsRECOPA, matsPatentes, matsREICOMP, matsREIDI, matsREPENEC, matsREPES,
    matsRETAERO, matsRETID, matsRoyalties, matsServicosAvaliacao, matsZPE)
NFSE_ENUM(TMovTempBens, mtDesconhecido, mtNao, mtVincDeclImport, mtVincDeclExport)
NFSE_ENUM(Tcateg, cLocacao, cSubLocacao, cArrendamento, cDireitoPassagem, cPermissao)
NFSE_ENUM(Tobjeto, oFerrovia, oRodovia, oPostes, oCabos, oDutos, oCondutos)
NFSE_ENUM(TcategVeic,
    cvDesconhecido, cvAutomovel, cvCaminhao, cvAutomovelComSemiReboque, cvCaminhaoComSemiReboque,
    cvAutomovelComReboque, cvCaminhaoComReboque, cvCaminhaoTratorComSemiReboque, cvMotocicleta,
    cvVeiculoEspecial, cvVeiculoIsento)
NFSE_ENUM(Trodagem, trSimples, trDupla)
NFSE_ENUM(TtribISSQN, tiOperacaoTributavel, tiImunidade, tiExportacao, tiNaoIncidencia)
NFSE_ENUM(TtpImunidade,
    timNenhum, timImunidade, timPatrimonio, timTemplos, timPatrimonioPartidos, timLivros,
    timFonogramas)
NFSE_ENUM(TtpRetISSQN, trNaoRetido, trRetidoPeloTomador, trRetidoPeloIntermediario)
NFSE_ENUM(TtpSusp, tsNenhum, tsDecisaoJudicial, tsProcessoAdm)
NFSE_ENUM(TtpBM, tbIsencao, tbReducaoBCperc, tbReducaoBCvalor, tbAliquota, tbNenhum)
NFSE_ENUM(TCST,
    cstVazio, cst00, cst01, cst02, cst03, cst04, cst05, cst06, cst07, cst08, cst09, cst49, cst50,
    cst51, cst52, cst53, cst54, cst55, cst56, cst60, cst61, cst62, cst63, cst64, cst65, cst66,
    cst67, cst70, cst71, cst72, cst73, cst74, cst75, cst98, cst99)
NFSE_ENUM(TtpRetPisCofins,
    trpiscofinscsllNaoRetido, trpcRetido, trpcNaoRetido, trpiscofinscsllRetido,
    trpiscofinsRetidocsllNaoRetido, trPisRetidoCofinsCsllNaoRetido, trCofinsRetidoPisCsllNaoRetido,
    trCofinsCsllRetidoPisNaoRetido, trCsllRetidoPisCofinsNaoRetido, trPisCsllRetidoCofinsNaoRetido,
    trVazio)
NFSE_ENUM(TindTotTrib, indNao, indSim)
NFSE_ENUM(TNaoNIF, tnnNaoInformado, tnnDispensado, tnnNaoExigencia)
NFSE_ENUM(TambGer, agPrefeitura, agSistemaNacional)
NFSE_ENUM(TtpEmis, tePadraoNacional, teProprio)
NFSE_ENUM(TprocEmi, peWebService, peWebFisco, peAppFisco)
NFSE_ENUM(TVersaoNFSe, ve100, ve101, ve102, ve103, ve200, ve201, ve202, ve203, ve204, ve302)
NFSE_ENUM(TcMotivoEmisTI,
    meNenhum, meImportacao, meObrigadoEmitir, meEmitidoPorRecusa, meEmitidoPorRejeitar)

// The configured provider; matched by name against the municipality list.
NFSE_ENUM(TnfseProvedor,
    proNenhum, proPadraoNacional, proAbaco, proABase, proActcon, proAdm, proADPM, proAEG, proAgape,
    proAgili, proAspec, proAssessorPublico, proAsten, proBauhaus, proBetha, proBHISS, proBWSistemas,
    proCenti, proCIGA, proCitta, proConam, proContass, proCoplan, proCTA, proCTAConsult,
    proDataSmart, proDBSeller, proDeISS, proDesenvolve, proDigifred, proDSF, proeGoverneISS,
    proeISS, proEL, proElmar, proEloTech, proEquiplano, proeReceita, proEtherium, proFacundo,
    proFGMaiss, profintelISS, proFiorilli, proFisco, proFISSLex, proFuturize, proGeisWeb, progeNFe,
    proGestaoISS, proGiap, proGinfes, proGiss, proGovBR, proGovDigital, proGoverna, proHM2,
    proHorus, proiiBrasil, proInfisc, proIntertec, proIPM, proIsaneto, proISSBarueri,
    proISSCamacari, proISSCambe, proISSCampinas, proISSCuritiba, proISSDigital, proISSDSF, proISSe,
    proISSFortaleza, proISSGoiania, proISSIntel, proISSJoinville, proISSLegal, proISSLencois,
    proISSMap, proISSNatal, proISSNet, proISSPortoVelho, proISSRecife, proISSRio, proISSSalvador,
    proISSSaoPaulo, proISSSJP, proISSVitoria, proKalana, proLexsom, proLibre, proLink3, proMegaSoft,
    proMetropolisWeb, proMitra, proModernizacaoPublica, proNEAInformatica, proNFEletronica,
    proNFOnline, proNFSeBrasil, proNotaInteligente, proPrescon, proPriMax, proProdata, proPRODAUB,
    proPronim, proPublica, proPublicSoft, proRLZ, proSam, proSaatri, proSafeWeb, proSH3, proSiam,
    proSiapNet, proSiappa, proSiapSistemas, proSiat, proSigCorp, proSigep, proSigISS, proSigISSWeb,
    proSilTecnologia, proSimple, proSimplISS, proSintese, proSisPMJP, proSistemas4R, proSmarAPD,
    proSmart4, proSoftPlan, proSpeedGov, proSSInformatica, proSudoeste, proSysISS, proSystemPro,
    proTaxTecnologia, proTcheInfo, proTecnos, proThema, proTinus, proTiplan, proTributus,
    proVersaTecnologia, proVirtual, proWebFisco, proWebISS, proXTRTecnologia)

// ---- other layouts ----

NFSE_ENUM(TStatusNFSe, snNormal, snCancelado, snSubstituido)
NFSE_ENUM(TTipoEmissao, teNormalNFSe, teContigenciaNFSe)
NFSE_ENUM(TEmpreitadaGlobal, EgConstrucaoCivil, EgOutros)
NFSE_ENUM(TnfseCanhoto, tcNenhum, tcCabecalho, tcRodape)
NFSE_ENUM(TRegRec,
    regNenhum, regMovimento, regCancelado, regIsento, regImune, regNaoIncidencia, regEstimativa,
    regSocLiberal, regSimplesNacional, regMEI)
NFSE_ENUM(TFrmRec,
    frmNenhum, frmNormal, frmRetidoNaFonte, frmSimplesNacional, frmFixoAnual, frmSemRecolhimento,
    frmDevidoOutroMunicipio, frmFixoMensal)
NFSE_ENUM(TnfseFrete, tfPrestador, tfTomador)
NFSE_ENUM(TOperacao,
    toSemDeducao, toComDeducaoMateriais, toImuneIsenta, toDevolucaoSimplesRemessa, toIntermediacao)
NFSE_ENUM(TTipoLancamento,
    tlDevidoNoMunicPrestador, tlDevidoNoMunicTomador, tlSimplesNacional, tlIsentoImune, tlCancelado)
NFSE_ENUM(TLocalPrestacao, lpMunicipio, lpForaMunicipio)
NFSE_ENUM(TUnidade, tuHora, tuQtde, tuMetroQuadrado, tuMetro, tuUnidadeMigrada5, tuMetroCubico, tuQuilo)
NFSE_ENUM(TCSTPis,
    cstPisVazio, cstPis00, cstPis01, cstPis02, cstPis03, cstPis04, cstPis05, cstPis06, cstPis07,
    cstPis08, cstPis09, cstPis49, cstPis50, cstPis51, cstPis52, cstPis53, cstPis54, cstPis55,
    cstPis56, cstPis60, cstPis61, cstPis62, cstPis63, cstPis64, cstPis65, cstPis66, cstPis67,
    cstPis70, cstPis71, cstPis72, cstPis73, cstPis74, cstPis75, cstPis98, cstPis99)
NFSE_ENUM(TtpConsulta,
    tcPorNumero, tcPorFaixa, tcPorPeriodo, tcServicoPrestado, tcServicoTomado,
    tcPorCodigoVerificacao, tcPorChave)
NFSE_ENUM(TtpPeriodo, tpEmissao, tpCompetencia)
NFSE_ENUM(TtpRetorno, trXml, trPDF)
NFSE_ENUM(TnfseNaturezaOperacao,
    no0, no1, no2, no3, no4, no5, no6, no7, no8, no9, no10, no11, no12, no13, no14, no15, no17,
    no18, no50, no51, no52, no53, no54, no55, no56, no57, no58, no59, no60, no61, no62, no63, no64,
    no65, no66, no67, no68, no69, no70, no71, no72, no78, no79, no81, no91, no101, no102, no103,
    no104, no105, no106, no107, no108, no109, no110, no111, no112, no113, no114, no115, no116,
    no117, no118, no119, no121, no200, no201, no202, no203, no300, no301, no302, no304, no305,
    no400, no401, no501, no511, no512, no515, no521, no522, no539, no541, no549, no551, no601,
    no602, no603, no611, no612, no613, no615, no616, no621, no622, no701, no702, no704, no705,
    no711, no712, no901, no902, no911, no912, no921, no931, no951, no952, no971, no981, no991,
    noNenhum)
NFSE_ENUM(TLogradouroLocalPrestacaoServico, llpTomador, llpPrestador)
NFSE_ENUM(TIdLocalIncidencia,
    liMunicipio, liMunicipioAdquirente, liLocalEntrega, liLocalPrestacao, liLocalEvento,
    liLocalImovel, liLocalIncidenciaIBS, liViaExplorada)
NFSE_ENUM(TTipoDANFSE, tpGeral, tpPadraoNacional)

// ---- events, API services and IBS/CBS of the DPS ----

NFSE_ENUM(TtpEvento,
    teCancelamento, teCancelamentoSubstituicao, teAnaliseParaCancelamento, teCancelamentoDeferido,
    teCancelamentoIndeferido, teConfirmacaoPrestador, teConfirmacaoTomador,
    teConfirmacaoIntermediario, teConfirmacaoTacita, teRejeicaoPrestador, teRejeicaoTomador,
    teRejeicaoIntermediario, teAnulacaoRejeicao, teCancelamentoPorOficio, teBloqueioPorOficio,
    teDesbloqueioPorOficio, teNenhum)
NFSE_ENUM(TParamMunic,
    pmAliquota, pmHistoricoAliquota, pmConvenio, pmRegimesEspeciais, pmRetencoes, pmBeneficios)
NFSE_ENUM(TServicoAPIPadraoNacional,
    apiConsultarNFSeRPS, apiConsultarNFSePorChave, apiEnviarEvento, apiConsultarEvento,
    apiConsultarDFe, apiConsultarParam, apiObterDANFSE)
NFSE_ENUM(TfinNFSe, fnfsRegular, fnfsCredito, fnfsDebito)
NFSE_ENUM(TindFinal, ifSim, ifNao)
NFSE_ENUM(TindDest, idTomadorAdquirenteDestinatarioIguais, idTomadorAdquirenteIguais)
NFSE_ENUM(TtipoChaveDFe, tcNFSe, tcNFe, tcCTe, tcOutro)
NFSE_ENUM(TtpReeRepRes, trrr01, trrr02, trrr03, trrr04, trrr99)
NFSE_ENUM(TtpOperGovNFSe,
    togNenhum, togFornecimento, togRecebimentoPag, togFornecimentoRealizado,
    togRecebimentoPagPosterior, togFornecimentoRecebimento)

// ---- fields whose codes depend on the provider (converted by the provider) ----

NFSE_ENUM(TSituacaoLoteRps,
    sLoteNaoRecibo, sLoteNaoProcessado, sLoteProcessadoErro, sLoteProcessadoSucesso,
    sLoteProcessadoAviso, sLoteEmProcessamento, sLoteValidado, sLoteImportado)
NFSE_ENUM(TnfseSimNao, snSim, snNao)
NFSE_ENUM(TnfseSimNaoOpc, snoSim, snoNao, snoNenhum)
NFSE_ENUM(TnfseRegimeEspecialTributacao,
    retNenhum, retMicroempresaMunicipal, retEstimativa, retSociedadeProfissionais, retCooperativa,
    retMicroempresarioIndividual, retMicroempresarioEmpresaPP, retLucroReal, retLucroPresumido,
    retSimplesNacional, retImune, retEmpresaIndividualRELI, retEmpresaPP, retMicroEmpresario,
    retOutros, retMovimentoMensal, retISSQNAutonomos, retISSQNSociedade, retNotarioRegistrador,
    retTribFaturamentoVariavel, retFixo, retIsencao, retExigibSuspensaJudicial, retExigibSuspensaAdm)
NFSE_ENUM(TnfseSituacaoTributaria,
    stRetencao, stNormal, stSubstituicao, stNenhum, stRetidoForaMunicipio,
    stDevidoForaMunicipioNaoRetido)
NFSE_ENUM(TnfseResponsavelRetencao, rtTomador, rtPrestador, rtIntermediario, rtNenhum)
NFSE_ENUM(TTipoPessoa, tpPFNaoIdentificada, tpPF, tpPJdoMunicipio, tpPJforaMunicipio, tpPJforaPais)
NFSE_ENUM(TnfseExigibilidadeISS,
    exiExigivel, exiNaoIncidencia, exiIsencao, exiExportacao, exiImunidade,
    exiSuspensaDecisaoJudicial, exiSuspensaProcessoAdministrativo, exiISSFixo)
NFSE_ENUM(TTipoRPS, trRPS, trNFConjugada, trCupom, trNone)
NFSE_ENUM(TSituacaoTrib,
    tsTributadaNoPrestador, tsTibutadaNoTomador, tsIsenta, tsImune, tsNaoTributada, tsFixo,
    tsOutroMunicipio)
NFSE_ENUM(TTributacao,
    ttIsentaISS, ttNaoIncidencianoMunic, ttImune, ttExigibilidadeSusp, ttNaoTributavel,
    ttTributavel, ttTributavelFixo, ttTributavelSN, ttMEI)
NFSE_ENUM(TTipoDeducao,
    tdNenhum, tdMateriais, tdSubEmpreitada, tdValor, tdVeiculacao, tdPercentual, tdPercMateriais,
    tdIntermediacao, tdEquipamento, tdServicos, tdConstrucaoCivil, tdMercadorias, tdDeducaoVal,
    tdDecisJudicial, tdDeducaoIncentivoFiscal)
NFSE_ENUM(TDeducaoPor, dpNenhum, dpPercentual, dpValor)
NFSE_ENUM(TTipoTributacaoRPS,
    ttTribnoMun, ttTribforaMun, ttTribnoMunIsento, ttTribforaMunIsento, ttTribnoMunImune,
    ttTribforaMunImune, ttTribnoMunSuspensa, ttTribforaMunSuspensa, ttExpServicos,
    ttSimplesNacional, ttRetidonoMun)
NFSE_ENUM(TnfseCondicaoPagamento,
    cpAVista, cpNaApresentacao, cpAPrazo, cpCartaoCredito, cpCartaoDebito, cpDeposito, cpCheque,
    cpPIX)
NFSE_ENUM(TStatusRPS, srNormal, srCancelado)
NFSE_ENUM(TtpDedRed,
    drAlimentacao, drMateriais, drProducaoExt, drReembolso, drRepasseConsorciado,
    drRepassePlanoSaude, drServicos, drSubEmpreitada, drProfissionalParceiro, drOutrasDeducoes,
    drRepasseCorretores, drRepasseTurismo, drProducaoExtPublicidade, drMidiaPublicidade,
    drGlosaSaude, drOutrosReembolsos)

// The national DPS layout, by the date of its schema package: 20260209 (production since
// 09/02/2026) or 20261020 (restricted production since 20/10/2026). Both say versao="1.01".
NFSE_ENUM(TLeiauteNacional, lnac20260209, lnac20261020)

// What a text read by the readers turned out to be.
NFSE_ENUM(TtpXML, txmlRPS, txmlNFSe, txmlEspelho)

}  // namespace talvane
