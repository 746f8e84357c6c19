/*
 * Describes the database as constant data: for each table, its columns with their SQL type,
 * whether they refuse NULL, their default as SQL text and the migration they date from.
 * TabelasSchema gathers the column lists under their table names, TabelaSchema finds one of them
 * by name, and DefinicaoColuna turns a column into the text that follows its name in a DDL
 * statement. Nothing here touches a database, so a changed entry alters no existing table by
 * itself. The fields of an entry are positional, and their order must be kept.
 */
#include "app/data/schema.h"

#include <stdexcept>

namespace talvane {

namespace {

// Columns of every table in their order. Desde is the migration that creates or adds the column.

constexpr TColunaDef kEmpresa[] = {
    {"C_RAZAOSOCIAL", "VARCHAR(50)", true, "", 0},
    {"C_FANTASIA", "VARCHAR(50)", false, "", 0},
    {"C_CNPJ", "VARCHAR(18)", false, "", 0},
    {"C_INSC_ESATDUAL", "VARCHAR(18)", false, "", 0},
    {"C_INSC_MUNICIPAL", "VARCHAR(15)", false, "", 0},
    {"C_ENDERECO", "VARCHAR(50)", false, "", 0},
    {"C_NRO_END", "VARCHAR(5)", false, "", 0},
    {"C_COMPLEMENTO", "VARCHAR(20)", false, "", 0},
    {"C_BAIRRO", "VARCHAR(30)", false, "", 0},
    {"C_CEP", "VARCHAR(10)", false, "", 0},
    {"C_CIDADE", "VARCHAR(30)", false, "", 0},
    {"C_CID_IBGE", "VARCHAR(8)", false, "", 0},
    {"C_UF", "VARCHAR(2)", false, "", 0},
    {"C_FONE", "VARCHAR(18)", false, "", 0},
    {"C_EMAIL", "VARCHAR(50)", false, "", 0},
    {"C_REGIME_TRIBUTARIO", "INTEGER", false, "", 0},
    {"C_ARQUIVO_CERTIFICADO", "BLOB SUB_TYPE 0 SEGMENT SIZE 100", false, "", 0},
    {"C_SENHA_CERTIFICADO", "VARCHAR(100)", false, "", 0},
};
// The key is text of up to 8 characters, the same type as ID_CIDADE in PARTICIPANTE and
// C_COD_CID_IBGE in OS_CABECALHO, so codes compare without conversion. A name over 30 characters
// has to be cut before it is written, because Firebird refuses text that overflows its column.
constexpr TColunaDef kCidades[] = {
    {"ID_CIDADE", "VARCHAR(8)", true, "", 0},
    {"C_NOMECIDADE", "VARCHAR(30)", false, "", 0},
    {"C_ESTADO", "CHAR(2)", false, "", 0},
};
// PARTICIPANTE refers to a district by its number, while OS_CABECALHO holds the name itself in
// C_BAIRRO. Both names are 30 characters wide, so one copied from here fits the order.
constexpr TColunaDef kBairros[] = {
    {"ID_BAIRRO", "INTEGER", true, "", 0},
    {"C_NOMEBAIRRO", "VARCHAR(30)", false, "", 0},
};
// Only the key refuses NULL; the other rules for a participant have to be kept by the code that
// saves it. Migration 14 adds the columns for takers abroad. C_NFSE_EXTERIOR defaults to 'N', and
// CampoBooleano reads a NULL there as false too. C_NFSE_MOTIVO_NAO_NIF has no default, which keeps
// "no reason given" (-1 in the record) apart from reason 0. C_CNPJ_CPF is 19 wide here but 18 in
// OS_CABECALHO, and C_INSCRICAO_RG is 18 against 19 there, so a text that fits one table may not
// fit the other.
constexpr TColunaDef kParticipante[] = {
    {"ID_PARTICIPANTE", "INTEGER", true, "", 0},
    {"ID_BAIRRO", "INTEGER", false, "", 0},
    {"ID_CIDADE", "VARCHAR(8)", false, "", 0},
    {"C_TIPOPARTICIPANTE", "CHAR(1)", false, "", 0},
    {"C_NOMEPARTICIPANTE", "VARCHAR(50)", false, "", 0},
    {"C_FANTASIA", "VARCHAR(50)", false, "", 0},
    {"C_ENDERECO", "VARCHAR(50)", false, "", 0},
    {"C_NRO_END_PARTICIPANTE", "VARCHAR(5)", false, "", 0},
    {"C_CEP", "VARCHAR(10)", false, "", 0},
    {"C_ESTADO", "CHAR(2)", false, "", 0},
    {"C_CNPJ_CPF", "VARCHAR(19)", false, "", 0},
    {"C_INSCRICAO_RG", "VARCHAR(18)", false, "", 0},
    {"C_EMAIL", "VARCHAR(100)", false, "", 0},
    {"C_ATIVO", "CHAR(1)", false, "", 0},
    {"C_NFSE_EXTERIOR", "VARCHAR(1)", false, "'N'", 14},
    {"C_NFSE_COD_PAIS", "INTEGER", false, "", 14},
    {"C_NFSE_NIF", "VARCHAR(40)", false, "", 14},
    {"C_NFSE_MOTIVO_NAO_NIF", "SMALLINT", false, "", 14},
    {"C_NFSE_CIDADE_EXT", "VARCHAR(60)", false, "", 14},
    {"C_NFSE_ESTADO_EXT", "VARCHAR(60)", false, "", 14},
    {"C_NFSE_COD_POSTAL_EXT", "VARCHAR(11)", false, "", 14},
};
constexpr TColunaDef kOsServicos[] = {
    {"ID_OS_SERVICOS", "INTEGER", true, "", 0},
    {"C_DESCRICAO", "VARCHAR(100)", false, "", 0},
    {"C_TIPO", "VARCHAR(10)", false, "", 0},
    {"C_VALOR", "NUMERIC(15,2)", false, "", 0},
    {"C_ALT_PR_VENDA", "VARCHAR(1)", false, "", 0},
    {"C_PORC_COMISSAO", "NUMERIC(15,2)", false, "", 0},
    {"C_NFSE_CODIGO_SERVICO", "VARCHAR(30)", false, "", 1},
    {"C_NFSE_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, "", 1},
    {"C_NFSE_CNAE", "VARCHAR(20)", false, "", 1},
    {"C_NFSE_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, "", 1},
    {"C_NFSE_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0", 1},
    {"C_NFSE_ISS_RETIDO", "VARCHAR(1)", false, "'N'", 1},
    {"C_NFSE_ATIVO", "VARCHAR(1)", false, "'S'", 1},
    {"C_NFSE_RETEM_FEDERAIS", "VARCHAR(1)", false, "'N'", 7},
    {"C_NFSE_ALIQUOTA_PIS", "NUMERIC(15,4)", false, "0", 7},
    {"C_NFSE_ALIQUOTA_COFINS", "NUMERIC(15,4)", false, "0", 7},
    {"C_NFSE_ALIQUOTA_CSLL", "NUMERIC(15,4)", false, "0", 7},
    {"C_NFSE_ALIQUOTA_IR", "NUMERIC(15,4)", false, "0", 7},
    {"C_NFSE_RETEM_INSS", "VARCHAR(1)", false, "'N'", 7},
    {"C_NFSE_ALIQUOTA_INSS", "NUMERIC(15,4)", false, "0", 7},
    {"C_NFSE_IBSCBS_CST", "VARCHAR(10)", false, "", 8},
    {"C_NFSE_IBSCBS_CLASS_TRIB", "VARCHAR(20)", false, "", 8},
    {"C_NFSE_IBSCBS_IND_OP", "VARCHAR(10)", false, "", 8},
    {"C_NFSE_IBSCBS_NBS", "VARCHAR(20)", false, "", 12},
    {"C_NFSE_VALOR_PADRAO", "NUMERIC(15,2)", false, "0", 15},
    // Approximate tax burden of the service (percent of its price): all three zero is "not informed".
    {"C_NFSE_TRIB_APROX_FED", "NUMERIC(7,2)", false, "0", 28},
    {"C_NFSE_TRIB_APROX_EST", "NUMERIC(7,2)", false, "0", 28},
    {"C_NFSE_TRIB_APROX_MUN", "NUMERIC(7,2)", false, "0", 28},
};
// The order holds its own copy of the taker's name, document and address beside ID_PARTICIPANTE.
// The discounts on parts and on services keep a single decimal, unlike the other amounts: 10.25 is
// stored as 10.3, so a net amount worked out again from the stored total and discount can differ
// by cents from the stored net. The opening is split into a date and a time, but the closing has
// only a date. C_OBS takes 100 characters, which limits the user's text and the note's description
// together.
constexpr TColunaDef kOsCabecalho[] = {
    {"ID_OS_CABECALHO", "INTEGER", true, "", 0},
    {"ID_PARTICIPANTE", "INTEGER", false, "", 0},
    {"C_NRO_OS", "INTEGER", false, "", 0},
    {"C_SITUACAO", "VARCHAR(1)", false, "", 0},
    {"C_DT_ABERTURA", "DATE", false, "", 0},
    {"C_HORA_ABERTURA", "TIME", false, "", 0},
    {"C_DT_FECHAMENTO", "DATE", false, "", 0},
    {"C_NOME_TIPO_OS", "VARCHAR(30)", false, "", 0},
    {"C_NOME_PARTICIPANTE", "VARCHAR(50)", false, "", 0},
    {"C_CNPJ_CPF", "VARCHAR(18)", false, "", 0},
    {"C_INSC_RG", "VARCHAR(19)", false, "", 0},
    {"C_ENDERECO", "VARCHAR(50)", false, "", 0},
    {"C_NRO_ENDERECO", "VARCHAR(5)", false, "", 0},
    {"C_BAIRRO", "VARCHAR(30)", false, "", 0},
    {"C_CIDADE", "VARCHAR(30)", false, "", 0},
    {"C_COD_CID_IBGE", "VARCHAR(8)", false, "", 0},
    {"C_ESTADO", "VARCHAR(2)", false, "", 0},
    {"C_CEP", "VARCHAR(12)", false, "", 0},
    {"C_FONE", "VARCHAR(15)", false, "", 0},
    {"C_TOTAL_PECAS", "NUMERIC(15,2)", false, "", 0},
    {"C_DESC_PECAS", "NUMERIC(15,1)", false, "", 0},
    {"C_LIQUIDO_PECAS", "NUMERIC(15,2)", false, "", 0},
    {"C_TOTAL_SERVICOS", "NUMERIC(15,2)", false, "", 0},
    {"C_DESC_SERVICOS", "NUMERIC(15,1)", false, "", 0},
    {"C_LIQUIDO_SERVICOS", "NUMERIC(15,2)", false, "", 0},
    {"C_TOTAL_OUTROS", "NUMERIC(15,2)", false, "", 0},
    {"C_DESC_OUTROS", "NUMERIC(15,2)", false, "", 0},
    {"C_LIQUIDO_OUTROS", "NUMERIC(15,2)", false, "", 0},
    {"C_SUBTOTAL", "NUMERIC(15,2)", false, "", 0},
    {"C_DESC_GERAL", "NUMERIC(15,2)", false, "", 0},
    {"C_TOTAL", "NUMERIC(15,2)", false, "", 0},
    {"C_OBS", "VARCHAR(100)", false, "", 0},
    {"C_MOTIVO_CANCELAMENTO", "VARCHAR(200)", false, "", 0},
    // The month the service belongs to (its first day); null: the month of the order's date.
    {"C_NFSE_COMPETENCIA", "DATE", false, "", 31},
};
// ID_OS_SERVICO, without a final S, is the column that corresponds to the catalogue key
// ID_OS_SERVICOS. The types are those of the column's creation: C_DESCRICAO still reads
// VARCHAR(100) and 0 although migration 030 widens it to 2000. Code that cuts a description to fit
// must therefore not take the width from this list. Commission columns keep six decimals, the
// other amounts two.
constexpr TColunaDef kOsCpServicos[] = {
    {"ID_OS_CP_SERVICOS", "INTEGER", true, "", 0},
    {"ID_OS_CABECALHO", "INTEGER", false, "", 0},
    {"ID_PARTICIPANTE", "INTEGER", false, "", 0},
    {"ID_OS_SERVICO", "INTEGER", false, "", 0},
    {"C_DT_ABERTURA", "DATE", false, "", 0},
    {"C_DT_FECHAMENTO", "DATE", false, "", 0},
    {"C_DESCRICAO", "VARCHAR(100)", false, "", 0},  // widened to VARCHAR(2000) by 030
    {"C_QUANTIDADE", "NUMERIC(15,2)", false, "", 0},
    {"C_UNITARIO", "NUMERIC(15,2)", false, "", 0},
    {"C_VALOR", "NUMERIC(15,2)", false, "", 0},
    {"C_ALT_PR_VENDA", "VARCHAR(1)", false, "", 0},
    {"C_VLR_DESCONTO", "NUMERIC(15,2)", false, "", 0},
    {"C_PORC_COMISSAO", "NUMERIC(15,6)", false, "", 0},
    {"C_VLR_COMISSAO", "NUMERIC(15,6)", false, "", 0},
};
// Several defaults repeat those of TNFSeConfigDB and must be changed together with them. Currency
// counts ten-thousandths, so FromRaw(6500) is the 0.65 of C_ALIQUOTA_PIS, FromRaw(30000) the 3 of
// COFINS and FromRaw(110000) the 11 of INSS. Environment 2, layout 1.01 and series 1 likewise
// match Empty(). C_TIPO_IMUNIDADE has no default because 0 is a value of its own, while the record
// marks "not set" with -1. C_CERTIFICADO_SENHA shows its width at creation, not the later one.
constexpr TColunaDef kNfseConfig[] = {
    {"ID_NFSE_CONFIG", "INTEGER", true, "", 1},
    {"ID_CAIXA", "SMALLINT", false, "", 1},
    {"C_ATIVO", "VARCHAR(1)", false, "'S'", 1},
    {"C_AMBIENTE", "INTEGER", true, "2", 1},
    {"C_PADRAO", "VARCHAR(30)", false, "'PADRAO_NACIONAL'", 1},
    {"C_INSC_MUNICIPAL", "VARCHAR(30)", false, "", 1},
    {"C_VERSAO_DF", "VARCHAR(10)", false, "'1.01'", 1},
    {"C_SERIE_RPS", "VARCHAR(10)", false, "'1'", 1},
    {"C_ULTIMO_RPS", "INTEGER", false, "0", 1},
    {"C_ULTIMO_LOTE", "INTEGER", false, "0", 1},
    {"C_TIMEOUT", "INTEGER", false, "30000", 1},
    {"C_CERTIFICADO_CAMINHO", "VARCHAR(300)", false, "", 1},
    {"C_CERTIFICADO_NUMERO", "VARCHAR(80)", false, "", 1},
    {"C_CERTIFICADO_SENHA", "VARCHAR(100)", false, "", 1},  // widened to VARCHAR(500) by 005
    {"C_DIRETORIO_XML", "VARCHAR(300)", false, "", 1},
    {"C_DIRETORIO_PDF", "VARCHAR(300)", false, "", 1},
    {"C_DIRETORIO_SCHEMAS", "VARCHAR(300)", false, "", 1},
    {"C_SALVAR_GERADOS", "VARCHAR(1)", false, "'S'", 1},
    {"C_NATUREZA_OPERACAO", "INTEGER", false, "1", 1},
    {"C_REGIME_ESPECIAL_TRIB", "INTEGER", false, "0", 1},
    {"C_OPTANTE_SIMPLES", "VARCHAR(1)", false, "'N'", 1},
    {"C_INCENTIVADOR_CULTURAL", "VARCHAR(1)", false, "'N'", 1},
    {"C_CODIGO_SERVICO_PADRAO", "VARCHAR(30)", false, "", 1},
    {"C_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, "", 1},
    {"C_CNAE", "VARCHAR(20)", false, "", 1},
    {"C_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, "", 1},
    {"C_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0", 1},
    {"C_ISS_RETIDO", "VARCHAR(1)", false, "'N'", 1},
    {"C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 1},
    {"C_DT_ALTERACAO", "TIMESTAMP", false, "", 1},
    {"C_CERTIFICADO_VALIDADE", "DATE", false, "", 6},
    {"C_RETEM_FEDERAIS", "VARCHAR(1)", false, "'N'", 7},
    {"C_ALIQUOTA_PIS", "NUMERIC(15,4)", false, "0.65", 7},
    {"C_ALIQUOTA_COFINS", "NUMERIC(15,4)", false, "3", 7},
    {"C_ALIQUOTA_CSLL", "NUMERIC(15,4)", false, "1", 7},
    {"C_ALIQUOTA_IR", "NUMERIC(15,4)", false, "1.5", 7},
    {"C_RETEM_INSS", "VARCHAR(1)", false, "'N'", 7},
    {"C_ALIQUOTA_INSS", "NUMERIC(15,4)", false, "11", 7},
    {"C_SIMPLES_HIBRIDO", "VARCHAR(1)", false, "'N'", 7},
    {"C_IBSCBS_CST", "VARCHAR(10)", false, "", 8},
    {"C_IBSCBS_CLASS_TRIB", "VARCHAR(20)", false, "", 8},
    {"C_IBSCBS_IND_OP", "VARCHAR(10)", false, "", 8},
    {"C_SN_RBT12", "NUMERIC(15,2)", false, "0", 9},
    {"C_SN_FOLHA12", "NUMERIC(15,2)", false, "0", 9},
    {"C_SN_ANEXO", "INTEGER", false, "0", 9},
    {"C_IBSCBS_NBS", "VARCHAR(20)", false, "", 12},
    {"C_INFORMAR_IM_DPS", "VARCHAR(1)", false, "'S'", 13},
    {"C_CST_PIS_COFINS", "VARCHAR(2)", false, "", 13},
    {"C_TIPO_IMUNIDADE", "SMALLINT", false, "", 13},
    {"C_EXIGIBILIDADE_ISS", "SMALLINT", false, "0", 13},
    {"C_ARQUIVO_CA", "VARCHAR(300)", false, "", 21},
    {"C_REGIME_APURACAO_SN", "SMALLINT", false, "1", 23},
    {"C_SN_ALIQUOTA_EFETIVA", "NUMERIC(5,2)", false, "0", 33},
};
// Each row keeps its own copy of the taker, so a later change to the participant leaves it as it
// was. The copied columns are at least as wide as those of OS_CABECALHO, and the foreign address
// and NIF have the widths of PARTICIPANTE; widening a source means widening its copy here. Except
// for C_TOMADOR_EXTERIOR, the columns of migration 16 have no default, so a value not given stays
// NULL, distinct from 0. C_EVENTO_CEP takes only 8 characters: a postcode written with its hyphen
// has 9 and does not fit, though C_TOMADOR_CEP would hold it.
constexpr TColunaDef kNfseDocumento[] = {
    {"ID_NFSE_DOCUMENTO", "INTEGER", true, "", 1},
    {"ID_OS_CABECALHO", "INTEGER", true, "", 1},
    {"ID_PARTICIPANTE", "INTEGER", false, "", 1},
    {"C_STATUS", "VARCHAR(20)", true, "'PENDENTE'", 1},
    {"C_AMBIENTE", "INTEGER", true, "2", 1},
    {"C_SERIE_RPS", "VARCHAR(10)", false, "", 1},
    {"C_NUMERO_RPS", "INTEGER", false, "", 1},
    {"C_NUMERO_LOTE", "INTEGER", false, "", 1},
    {"C_NUMERO_NFSE", "VARCHAR(30)", false, "", 1},
    {"C_CODIGO_VERIFICACAO", "VARCHAR(80)", false, "", 1},
    {"C_CHAVE_NFSE", "VARCHAR(100)", false, "", 1},
    {"C_PROTOCOLO", "VARCHAR(80)", false, "", 1},
    {"C_LINK_VISUALIZACAO", "VARCHAR(500)", false, "", 1},
    {"C_DT_COMPETENCIA", "DATE", false, "", 1},
    {"C_DTHR_EMISSAO", "TIMESTAMP", false, "", 1},
    {"C_DTHR_ENVIO", "TIMESTAMP", false, "", 1},
    {"C_DTHR_AUTORIZACAO", "TIMESTAMP", false, "", 1},
    {"C_DTHR_CANCELAMENTO", "TIMESTAMP", false, "", 1},
    {"C_TOMADOR_NOME", "VARCHAR(100)", false, "", 1},
    {"C_TOMADOR_CNPJ_CPF", "VARCHAR(20)", false, "", 1},
    {"C_TOMADOR_IM_RG", "VARCHAR(20)", false, "", 1},
    {"C_TOMADOR_EMAIL", "VARCHAR(100)", false, "", 1},
    {"C_TOMADOR_FONE", "VARCHAR(20)", false, "", 1},
    {"C_TOMADOR_ENDERECO", "VARCHAR(100)", false, "", 1},
    {"C_TOMADOR_NUMERO", "VARCHAR(10)", false, "", 1},
    {"C_TOMADOR_BAIRRO", "VARCHAR(60)", false, "", 1},
    {"C_TOMADOR_CIDADE", "VARCHAR(60)", false, "", 1},
    {"C_TOMADOR_COD_MUN_IBGE", "VARCHAR(8)", false, "", 1},
    {"C_TOMADOR_UF", "VARCHAR(2)", false, "", 1},
    {"C_TOMADOR_CEP", "VARCHAR(12)", false, "", 1},
    {"C_DISCRIMINACAO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
    {"C_CODIGO_SERVICO", "VARCHAR(30)", false, "", 1},
    {"C_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, "", 1},
    {"C_CNAE", "VARCHAR(20)", false, "", 1},
    {"C_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, "", 1},
    {"C_VALOR_SERVICOS", "NUMERIC(15,2)", false, "0", 1},
    {"C_VALOR_DEDUCOES", "NUMERIC(15,2)", false, "0", 1},
    {"C_DESCONTO_INCOND", "NUMERIC(15,2)", false, "0", 1},
    {"C_DESCONTO_COND", "NUMERIC(15,2)", false, "0", 1},
    {"C_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0", 1},
    {"C_ISS_RETIDO", "VARCHAR(1)", false, "'N'", 1},
    {"C_VALOR_PIS", "NUMERIC(15,2)", false, "0", 1},
    {"C_VALOR_COFINS", "NUMERIC(15,2)", false, "0", 1},
    {"C_VALOR_INSS", "NUMERIC(15,2)", false, "0", 1},
    {"C_VALOR_IR", "NUMERIC(15,2)", false, "0", 1},
    {"C_VALOR_CSLL", "NUMERIC(15,2)", false, "0", 1},
    {"C_OUTRAS_RETENCOES", "NUMERIC(15,2)", false, "0", 1},
    {"C_XML_ENVIO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
    {"C_XML_RETORNO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
    {"C_PDF", "BLOB SUB_TYPE BINARY SEGMENT SIZE 80", false, "", 1},
    {"C_ARQUIVO_XML", "VARCHAR(300)", false, "", 1},
    {"C_ARQUIVO_PDF", "VARCHAR(300)", false, "", 1},
    {"C_CODIGO_ERRO", "VARCHAR(80)", false, "", 1},
    {"C_MENSAGEM_ERRO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
    {"C_MOTIVO_CANCELAMENTO", "VARCHAR(300)", false, "", 1},
    {"C_PROTOCOLO_CANCELAMENTO", "VARCHAR(80)", false, "", 1},
    {"C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 1},
    {"C_DT_ALTERACAO", "TIMESTAMP", false, "", 1},
    {"C_EXIGIBILIDADE_ISS", "SMALLINT", false, "", 16},
    {"C_ISS_RESP_RETENCAO", "SMALLINT", false, "", 16},
    {"C_COD_MUN_PRESTACAO", "VARCHAR(8)", false, "", 16},
    {"C_CST_PIS_COFINS", "VARCHAR(2)", false, "", 16},
    {"C_TIPO_IMUNIDADE", "SMALLINT", false, "", 16},
    {"C_NUM_PROCESSO_SUSP", "VARCHAR(30)", false, "", 16},
    {"C_NUM_BENEFICIO", "VARCHAR(14)", false, "", 16},
    {"C_BM_RED_BC_PERC", "NUMERIC(7,4)", false, "", 16},
    {"C_BM_RED_BC_VALOR", "NUMERIC(15,2)", false, "", 16},
    {"C_PAIS_RESULTADO", "INTEGER", false, "", 16},
    {"C_COMEXT_MODO", "SMALLINT", false, "", 16},
    {"C_COMEXT_VINCULO", "SMALLINT", false, "", 16},
    {"C_COMEXT_MOEDA", "SMALLINT", false, "", 16},
    {"C_COMEXT_VALOR_MOEDA", "NUMERIC(15,2)", false, "", 16},
    {"C_COMEXT_MEC_PREST", "SMALLINT", false, "", 16},
    {"C_COMEXT_MEC_TOMA", "SMALLINT", false, "", 16},
    {"C_COMEXT_MOV_BENS", "SMALLINT", false, "", 16},
    {"C_COMEXT_NUM_DI", "VARCHAR(12)", false, "", 16},
    {"C_COMEXT_NUM_RE", "VARCHAR(12)", false, "", 16},
    {"C_COMEXT_MDIC", "SMALLINT", false, "", 16},
    {"C_EVENTO_NOME", "VARCHAR(255)", false, "", 16},
    {"C_EVENTO_DT_INI", "DATE", false, "", 16},
    {"C_EVENTO_DT_FIM", "DATE", false, "", 16},
    {"C_EVENTO_ID", "VARCHAR(30)", false, "", 16},
    {"C_EVENTO_CEP", "VARCHAR(8)", false, "", 16},
    {"C_EVENTO_LOGRADOURO", "VARCHAR(255)", false, "", 16},
    {"C_EVENTO_NUMERO", "VARCHAR(60)", false, "", 16},
    {"C_EVENTO_COMPLEMENTO", "VARCHAR(156)", false, "", 16},
    {"C_EVENTO_BAIRRO", "VARCHAR(60)", false, "", 16},
    {"C_TOMADOR_EXTERIOR", "VARCHAR(1)", false, "'N'", 16},
    {"C_TOMADOR_COD_PAIS", "INTEGER", false, "", 16},
    {"C_TOMADOR_NIF", "VARCHAR(40)", false, "", 16},
    {"C_TOMADOR_MOTIVO_NAO_NIF", "SMALLINT", false, "", 16},
    {"C_TOMADOR_CIDADE_EXT", "VARCHAR(60)", false, "", 16},
    {"C_TOMADOR_ESTADO_EXT", "VARCHAR(60)", false, "", 16},
    {"C_TOMADOR_COD_POSTAL_EXT", "VARCHAR(11)", false, "", 16},
};
// Events point to a document, and one document may have several. The default of C_DTHR_EVENTO
// applies only when an INSERT leaves the column out; a NULL passed explicitly is stored as NULL.
// The message and the XML are text blobs, so neither has a width to be cut to.
constexpr TColunaDef kNfseEvento[] = {
    {"ID_NFSE_EVENTO", "INTEGER", true, "", 1},
    {"ID_NFSE_DOCUMENTO", "INTEGER", true, "", 1},
    {"C_TIPO_EVENTO", "VARCHAR(30)", true, "", 1},
    {"C_DTHR_EVENTO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 1},
    {"C_STATUS", "VARCHAR(20)", false, "", 1},
    {"C_CODIGO", "VARCHAR(80)", false, "", 1},
    {"C_MENSAGEM", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
    {"C_XML", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 1},
};
// C_CINDOP is text so that leading zeros survive, and has the type of the C_IBSCBS_IND_OP and
// C_NFSE_IBSCBS_IND_OP columns that hold such a code. The code is required; its descriptions may
// be missing.
constexpr TColunaDef kNfseTabIndop[] = {
    {"ID_TAB_INDOP", "INTEGER", true, "", 10},
    {"C_CINDOP", "VARCHAR(10)", true, "", 10},
    {"C_TIPO_OPERACAO", "VARCHAR(300)", false, "", 10},
    {"C_CONSIDERA_LOCAL", "VARCHAR(400)", false, "", 10},
    {"C_CARACTERISTICA", "VARCHAR(500)", false, "", 10},
    {"C_LOCAL_FORNECIMENTO", "VARCHAR(300)", false, "", 10},
};
// Ties a service item and an NBS code to an operation indicator and a tax classification. Only the
// row number is required, so an item can appear in several rows and a row can lack some of the
// codes. The code columns are as wide as their counterparts in the configuration and the service
// catalogue, so a value picked here fits there.
constexpr TColunaDef kNfseTabClasstrib[] = {
    {"ID_TAB_CLASSTRIB", "INTEGER", true, "", 10},
    {"C_ITEM_LC116", "VARCHAR(10)", false, "", 10},
    {"C_DESC_ITEM", "VARCHAR(1000)", false, "", 10},
    {"C_NBS", "VARCHAR(20)", false, "", 10},
    {"C_DESC_NBS", "VARCHAR(1000)", false, "", 10},
    {"C_PS_ONEROSA", "VARCHAR(1)", false, "", 10},
    {"C_ADQ_EXTERIOR", "VARCHAR(1)", false, "", 10},
    {"C_CINDOP", "VARCHAR(10)", false, "", 10},
    {"C_LOCAL_INCIDENCIA", "VARCHAR(300)", false, "", 10},
    {"C_CCLASSTRIB", "VARCHAR(20)", false, "", 10},
    {"C_NOME_CCLASSTRIB", "VARCHAR(1000)", false, "", 10},
};
// Tells when and from where the two correlation tables were imported. The C_LIDAS columns and
// C_CINDOP_AUSENTES date from migration 22, so for an earlier import a zero or NULL there means
// that nothing was recorded, not that nothing was read.
constexpr TColunaDef kNfseTabCorrelacaoMeta[] = {
    {"ID_META", "INTEGER", true, "", 10},
    {"C_DT_IMPORTACAO", "TIMESTAMP", false, "", 10},
    {"C_URL_INDOP", "VARCHAR(500)", false, "", 10},
    {"C_URL_CLASSTRIB", "VARCHAR(500)", false, "", 10},
    {"C_QTD_INDOP", "INTEGER", false, "0", 10},
    {"C_QTD_CLASSTRIB", "INTEGER", false, "0", 10},
    {"C_LIDAS_INDOP", "INTEGER", false, "0", 22},
    {"C_LIDAS_CLASSTRIB", "INTEGER", false, "0", 22},
    {"C_CINDOP_AUSENTES", "VARCHAR(2000)", false, "", 22},
};
// The first columns say whom a rule applies to, the next ones what it decides. A criterion left
// out becomes 0 rather than NULL, because in SQL a comparison with NULL is not true and the rule
// would drop out of an equality test. The decisions do the opposite: NULL means "not set", the
// record's -1, so that an explicit 0 remains possible. C_DT_INICIO_VIGENCIA is required, and since
// ParamDataOuNulo sends a date of 0 as NULL, Empty() starts with today. The default priority is 0
// here but 1 in the record.
constexpr TColunaDef kNfseRegraIss[] = {
    {"ID_NFSE_REGRA_ISS", "INTEGER", true, "", 17},
    {"C_MUNICIPIO_EMISSOR", "INTEGER", true, "", 17},
    {"ID_OS_SERVICOS", "INTEGER", true, "0", 17},
    {"C_MUNICIPIO_TOMADOR", "INTEGER", true, "0", 17},
    {"C_TOMADOR_TIPO", "SMALLINT", true, "0", 17},
    {"C_REGIME_TRIBUTARIO", "SMALLINT", true, "0", 17},
    {"C_ISS_RETIDO", "SMALLINT", false, "", 17},
    {"C_RESPONSAVEL_RETENCAO", "SMALLINT", false, "", 17},
    {"C_ALIQUOTA_ISS", "NUMERIC(7,4)", false, "", 17},
    {"C_BASE_REDUCAO_PERC", "NUMERIC(7,4)", false, "", 17},
    {"C_DEDUCAO_PERC", "NUMERIC(7,4)", false, "", 17},
    {"C_DEDUCAO_VALOR", "NUMERIC(15,2)", false, "", 17},
    {"C_EXIGE_COD_TRIBUTACAO", "SMALLINT", false, "0", 17},
    {"C_EXIGIBILIDADE_ISS", "SMALLINT", false, "", 17},
    {"C_NUM_BENEFICIO", "VARCHAR(14)", false, "", 17},
    {"C_DT_INICIO_VIGENCIA", "DATE", true, "", 17},
    {"C_DT_FIM_VIGENCIA", "DATE", false, "", 17},
    {"C_PRIORIDADE", "INTEGER", true, "0", 17},
    {"C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 17},
    {"C_DT_ALTERACAO", "TIMESTAMP", false, "", 17},
};
// Uses the same criteria columns as NFSE_REGRA_ISS, then one flag and one rate for each
// withholding, in the order of TNFSeRetencaoFederal. The flags are numbers, unlike the 'S'/'N'
// texts of NFSE_CONFIG: CampoBooleano accepts "1" as well as "S", but the text from BoolParaSN
// cannot be written to them. The rate may be NULL, which CampoMoeda reads as 0, so a rule can ask
// for a withholding without stating its rate.
constexpr TColunaDef kNfseRegraRetencoes[] = {
    {"ID_NFSE_REGRA_RETENCOES", "INTEGER", true, "", 18},
    {"C_MUNICIPIO_EMISSOR", "INTEGER", true, "", 18},
    {"ID_OS_SERVICOS", "INTEGER", true, "0", 18},
    {"C_MUNICIPIO_TOMADOR", "INTEGER", true, "0", 18},
    {"C_TOMADOR_TIPO", "SMALLINT", true, "0", 18},
    {"C_REGIME_TRIBUTARIO", "SMALLINT", true, "0", 18},
    {"C_RETER_IRRF", "SMALLINT", false, "0", 18},
    {"C_ALIQUOTA_IRRF", "NUMERIC(7,4)", false, "", 18},
    {"C_RETER_CSLL", "SMALLINT", false, "0", 18},
    {"C_ALIQUOTA_CSLL", "NUMERIC(7,4)", false, "", 18},
    {"C_RETER_PIS", "SMALLINT", false, "0", 18},
    {"C_ALIQUOTA_PIS", "NUMERIC(7,4)", false, "", 18},
    {"C_RETER_COFINS", "SMALLINT", false, "0", 18},
    {"C_ALIQUOTA_COFINS", "NUMERIC(7,4)", false, "", 18},
    {"C_RETER_INSS", "SMALLINT", false, "0", 18},
    {"C_ALIQUOTA_INSS", "NUMERIC(7,4)", false, "", 18},
    {"C_DT_INICIO_VIGENCIA", "DATE", true, "", 18},
    {"C_DT_FIM_VIGENCIA", "DATE", false, "", 18},
    {"C_PRIORIDADE", "INTEGER", true, "0", 18},
    {"C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 18},
    {"C_DT_ALTERACAO", "TIMESTAMP", false, "", 18},
};
// The municipality is an integer here but text in CIDADES and in the orders, and the environment
// is one character here but an integer in NFSE_CONFIG, so both need converting when matched with
// those tables. C_ALIQUOTA may be NULL, which CampoMoeda reads as 0; C_SITUACAO, which is
// required, has to be consulted to tell a zero rate from no rate. The two failure columns came
// later, with migration 26.
constexpr TColunaDef kNfseParamMunAliquota[] = {
    {"ID_NFSE_PARAM_MUN_ALIQUOTA", "INTEGER", true, "", 19},
    {"C_AMBIENTE", "CHAR(1)", true, "", 19},
    {"C_COD_MUN", "INTEGER", true, "", 19},
    {"C_COD_SERVICO", "VARCHAR(9)", true, "", 19},
    {"C_ITEM_LC116", "VARCHAR(10)", false, "", 19},
    {"C_SITUACAO", "VARCHAR(15)", true, "", 19},
    {"C_ALIQUOTA", "NUMERIC(9,4)", false, "", 19},
    {"C_INCIDENCIA", "VARCHAR(300)", false, "", 19},
    {"C_DT_INI_VIGENCIA", "DATE", false, "", 19},
    {"C_DT_FIM_VIGENCIA", "DATE", false, "", 19},
    {"C_MENSAGEM", "VARCHAR(1000)", false, "", 19},
    {"C_COMPETENCIA", "DATE", false, "", 19},
    {"C_CONSULTADO_EM", "TIMESTAMP", false, "", 19},
    {"C_FALHA_EM", "TIMESTAMP", false, "", 26},
    {"C_FALHA_MENSAGEM", "VARCHAR(1000)", false, "", 26},
};
// Progress of a sweep, with counters that start at 0 and times that stay NULL until written. A
// NULL in C_FINALIZADO_EM does not prove that a sweep is still running, since a station may have
// died midway; the row lock on NFSE_PARAM_MUN_TRAVA answers that.
constexpr TColunaDef kNfseParamMunVarredura[] = {
    {"ID_NFSE_PARAM_MUN_VARREDURA", "INTEGER", true, "", 19},
    {"C_AMBIENTE", "CHAR(1)", true, "", 19},
    {"C_COD_MUN", "INTEGER", true, "", 19},
    {"C_SITUACAO", "VARCHAR(15)", true, "", 19},
    {"C_TOTAL", "INTEGER", false, "0", 19},
    {"C_PROCESSADOS", "INTEGER", false, "0", 19},
    {"C_ENCONTRADOS", "INTEGER", false, "0", 19},
    {"C_ERROS", "INTEGER", false, "0", 19},
    {"C_INICIADO_EM", "TIMESTAMP", false, "", 19},
    {"C_ATUALIZADO_EM", "TIMESTAMP", false, "", 19},
    {"C_FINALIZADO_EM", "TIMESTAMP", false, "", 19},
    {"C_MENSAGEM", "VARCHAR(1000)", false, "", 19},
};

// One row per environment and municipality swept at least once, held (an uncommitted update) by the
// running sweep's own attachment: every station sees whether a sweep is live, and a dead station's
// hold ends with its connection.
constexpr TColunaDef kNfseParamMunTrava[] = {
    {"C_COD_MUN", "INTEGER", true, "", 27},
    {"C_AMBIENTE", "CHAR(1)", true, "", 27},
    {"C_DESDE", "TIMESTAMP", false, "", 27},
};

// One row per order that has been sent at least once. A station holds the order's row locked (an
// uncommitted update of its own attachment) for as long as its emission is in flight, so the
// database lets one station at a time send for an order, and a killed station's hold ends with its
// connection.
constexpr TColunaDef kNfseEmissaoTrava[] = {
    {"ID_OS_CABECALHO", "INTEGER", true, "", 25},
    {"C_DTHR_INICIO", "TIMESTAMP", false, "", 25},
};

// The national DPS layout each environment takes (1 production, 2 restricted production), shared by
// every station: chosen by the user, or switched when the environment refused a DPS by its schema and
// named an element of the other layout. No row: the environment's default.
constexpr TColunaDef kNfseLeiauteAmbiente[] = {
    {"C_AMBIENTE", "INTEGER", true, "", 32},
    {"C_LEIAUTE", "VARCHAR(8)", true, "", 32},
    {"C_ORIGEM", "VARCHAR(10)", false, "", 32},
    {"C_DTHR_ALTERACAO", "TIMESTAMP", false, "", 32},
};

// Every signed DPS an attempt sent, in the order sent: a reused row may sign another DPS under the
// same Id, and a note the environment holds for any of them is the attempt's.
constexpr TColunaDef kNfseDpsEnviada[] = {
    {"ID_NFSE_DPS_ENVIADA", "INTEGER", true, "", 34},
    {"ID_NFSE_DOCUMENTO", "INTEGER", true, "", 34},
    {"C_ID_DPS", "VARCHAR(50)", false, "", 34},
    {"C_DTHR_ENVIO", "TIMESTAMP", false, "CURRENT_TIMESTAMP", 34},
    {"C_XML", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, "", 34},
};

// The search index of the lists: every piece of one to four characters (upper case) of the texts that the
// lists search, of an order and of its documents, under the order. Kept by triggers on those
// tables, which the ERP writes too; the lists read through it the orders that can hold what is
// searched, and the documents of those orders.
constexpr TColunaDef kNfseBuscaTrigrama[] = {
    {"C_TRIGRAMA", "VARCHAR(4)", true, "", 29},
    {"ID_OS_CABECALHO", "INTEGER", true, "", 29},
    // The order's keys in the lists' orders, so that a piece's rows are read in a list's order:
    // the order's opening and number, and a document id no older than any of its documents (at most
    // kBuscaFolgaDocumento ahead of the newest, or of the documents generator when it was written).
    {"C_DT_ABERTURA", "DATE", false, "", 37},
    {"C_NRO_OS", "INTEGER", false, "", 37},
    {"C_DOC_RECENTE", "INTEGER", false, "", 37},
};

// The pieces of the orders that can be issued now (C_ELEGIVEL of NFSE_OS_PENDENCIA), the search
// index of the list of orders to issue: a few rows whatever the history.
constexpr TColunaDef kNfseBuscaElegivel[] = {
    {"C_TRIGRAMA", "VARCHAR(4)", true, "", 37},
    {"ID_OS_CABECALHO", "INTEGER", true, "", 37},
    {"C_DT_ABERTURA", "DATE", false, "", 37},
    {"C_NRO_OS", "INTEGER", false, "", 37},
};

// The orders that still await a note, kept by triggers from the orders and their documents: each
// row is an order without an authorised or cancelled document that can be issued (a value and no
// emission in flight) or has an attempt whose outcome the start-up settlement must learn. The list
// of orders to issue and the settlement read these few rows instead of the whole history.
constexpr TColunaDef kNfseOsPendencia[] = {
    {"ID_OS_CABECALHO", "INTEGER", true, "", 35},
    {"C_DT_ABERTURA", "DATE", false, "", 35},
    {"C_NRO_OS", "INTEGER", false, "", 35},
    {"C_ELEGIVEL", "CHAR(1)", true, "", 35},
    {"C_CONCILIAR", "CHAR(1)", true, "", 35},
};

}  // namespace

// The list is built on the first call, which C++ makes safe between threads, and lives until the
// program ends, so references to it or to its entries can be kept.
const std::vector<TTabelaDef>& TabelasSchema() {
    // A column array has no effect until it is listed here with its table name. The order is not
    // that of the migrations: NFSE_OS_PENDENCIA (35) comes before NFSE_DPS_ENVIADA (34), so code
    // that depends on age has to look at Desde.
    static const std::vector<TTabelaDef> tabelas = {
        {"EMPRESA", kEmpresa},
        {"CIDADES", kCidades},
        {"BAIRROS", kBairros},
        {"PARTICIPANTE", kParticipante},
        {"OS_SERVICOS", kOsServicos},
        {"OS_CABECALHO", kOsCabecalho},
        {"OS_CP_SERVICOS", kOsCpServicos},
        {"NFSE_CONFIG", kNfseConfig},
        {"NFSE_DOCUMENTO", kNfseDocumento},
        {"NFSE_EVENTO", kNfseEvento},
        {"NFSE_TAB_INDOP", kNfseTabIndop},
        {"NFSE_TAB_CLASSTRIB", kNfseTabClasstrib},
        {"NFSE_TAB_CORRELACAO_META", kNfseTabCorrelacaoMeta},
        {"NFSE_REGRA_ISS", kNfseRegraIss},
        {"NFSE_REGRA_RETENCOES", kNfseRegraRetencoes},
        {"NFSE_PARAM_MUN_ALIQUOTA", kNfseParamMunAliquota},
        {"NFSE_PARAM_MUN_VARREDURA", kNfseParamMunVarredura},
        {"NFSE_EMISSAO_TRAVA", kNfseEmissaoTrava},
        {"NFSE_PARAM_MUN_TRAVA", kNfseParamMunTrava},
        {"NFSE_BUSCA_TRIGRAMA", kNfseBuscaTrigrama},
        {"NFSE_LEIAUTE_AMBIENTE", kNfseLeiauteAmbiente},
        {"NFSE_OS_PENDENCIA", kNfseOsPendencia},
        {"NFSE_DPS_ENVIADA", kNfseDpsEnviada},
        {"NFSE_BUSCA_ELEGIVEL", kNfseBuscaElegivel},
    };
    return tabelas;
}

// Compares names exactly, in a linear search: "PARTICIPANTE" is found, "participante" raises.
const TTabelaDef& TabelaSchema(std::string_view nome) {
    for (const auto& t : TabelasSchema())
        if (nome == t.Nome) return t;
    // The result is a reference, so there is no empty answer to give; an unknown name raises with
    // the name in the message.
    throw std::invalid_argument("Tabela sem definicao: " + std::string(nome));
}

// Gives the definition without the column's name, which the caller has to put in front. C_AMBIENTE
// of NFSE_CONFIG yields "INTEGER DEFAULT 2 NOT NULL", and C_NRO_OS just "INTEGER".
std::string DefinicaoColuna(const TColunaDef& c) {
    std::string def = c.Tipo;
    // An empty text means no default; the pointer itself must not be null, as its first character
    // is read. The default goes in as raw SQL, so a text value has to bring its own quotes ('N'),
    // while CURRENT_TIMESTAMP must have none.
    if (*c.Padrao) def += std::string(" DEFAULT ") + c.Padrao;
    // Firebird's column syntax wants DEFAULT before NOT NULL, so these two steps cannot be
    // swapped.
    if (c.NotNull) def += " NOT NULL";
    return def;
}

}  // namespace talvane
