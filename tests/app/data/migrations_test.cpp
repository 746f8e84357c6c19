/*
 * These tests run the schema migrations against a new Firebird database for each test and compare
 * the result with tables of expected columns, keys, indexes, generators and triggers.
 * ExecutarMigracoes does the work under test; the fixture then reads the engine's own system
 * tables and writes them back in the notation of the expected tables, so that both sides can be
 * compared as plain maps and vectors. Other tests prepare an older or interrupted database first,
 * by hand or by making one statement fail, and then run the migrations over it. A schema change
 * has to be repeated in the expected tables, and a new migration also in kNames.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/data/db_query.h"
#include "app/data/migrations.h"
#include "app/data/schema.h"
#include "tests/app/data/db_fixture.h"

namespace talvane {
namespace {

using testing::TempFolder;

// One row per column, in the order the columns stand in their table: ExpectSchemaAsDefined
// compares positions as well as definitions, so a new column belongs where the migrated table
// really has it, which for an added column is after those that were there before.
struct ExpectedColumn {
    const char* table;
    const char* column;
    // Written as TypeText writes it, with no space after the comma of a NUMERIC. The one freedom
    // is a binary blob, which may read SUB_TYPE BINARY or SUB_TYPE 0, since Normalized makes them
    // equal before the comparison.
    const char* type;
    // True when either the column or the domain under it forbids null, because the query that
    // reads the actual flag falls back from one to the other.
    bool notNull;
    // The source text of the default without the word DEFAULT, so a text default keeps its SQL
    // quotes: 'N' is stored here as "'N'" and a number as "0". An empty string means that the
    // column has no default.
    const char* defaultValue;
};

// Every column as the schema defines it: table, column, type, not null, default.
const ExpectedColumn kExpectedColumns[] = {
    {"KELD_DB_MIGRATION", "VERSION", "INTEGER", true, ""},
    {"KELD_DB_MIGRATION", "NAME", "VARCHAR(100)", true, ""},
    {"KELD_DB_MIGRATION", "APPLIED_AT", "TIMESTAMP", true, "CURRENT_TIMESTAMP"},
    {"EMPRESA", "C_RAZAOSOCIAL", "VARCHAR(50)", true, ""},
    {"EMPRESA", "C_FANTASIA", "VARCHAR(50)", false, ""},
    {"EMPRESA", "C_CNPJ", "VARCHAR(18)", false, ""},
    {"EMPRESA", "C_INSC_ESATDUAL", "VARCHAR(18)", false, ""},
    {"EMPRESA", "C_INSC_MUNICIPAL", "VARCHAR(15)", false, ""},
    {"EMPRESA", "C_ENDERECO", "VARCHAR(50)", false, ""},
    {"EMPRESA", "C_NRO_END", "VARCHAR(5)", false, ""},
    {"EMPRESA", "C_COMPLEMENTO", "VARCHAR(20)", false, ""},
    {"EMPRESA", "C_BAIRRO", "VARCHAR(30)", false, ""},
    {"EMPRESA", "C_CEP", "VARCHAR(10)", false, ""},
    {"EMPRESA", "C_CIDADE", "VARCHAR(30)", false, ""},
    {"EMPRESA", "C_CID_IBGE", "VARCHAR(8)", false, ""},
    {"EMPRESA", "C_UF", "VARCHAR(2)", false, ""},
    {"EMPRESA", "C_FONE", "VARCHAR(18)", false, ""},
    {"EMPRESA", "C_EMAIL", "VARCHAR(50)", false, ""},
    {"EMPRESA", "C_REGIME_TRIBUTARIO", "INTEGER", false, ""},
    {"EMPRESA", "C_ARQUIVO_CERTIFICADO", "BLOB SUB_TYPE 0 SEGMENT SIZE 100", false, ""},
    {"EMPRESA", "C_SENHA_CERTIFICADO", "VARCHAR(500)", false, ""},  // widened by 020 to hold the protected form
    {"CIDADES", "ID_CIDADE", "VARCHAR(8)", true, ""},
    {"CIDADES", "C_NOMECIDADE", "VARCHAR(30)", false, ""},
    {"CIDADES", "C_ESTADO", "CHAR(2)", false, ""},
    {"BAIRROS", "ID_BAIRRO", "INTEGER", true, ""},
    {"BAIRROS", "C_NOMEBAIRRO", "VARCHAR(30)", false, ""},
    {"PARTICIPANTE", "ID_PARTICIPANTE", "INTEGER", true, ""},
    {"PARTICIPANTE", "ID_BAIRRO", "INTEGER", false, ""},
    {"PARTICIPANTE", "ID_CIDADE", "VARCHAR(8)", false, ""},
    {"PARTICIPANTE", "C_TIPOPARTICIPANTE", "CHAR(1)", false, ""},
    {"PARTICIPANTE", "C_NOMEPARTICIPANTE", "VARCHAR(50)", false, ""},
    {"PARTICIPANTE", "C_FANTASIA", "VARCHAR(50)", false, ""},
    {"PARTICIPANTE", "C_ENDERECO", "VARCHAR(50)", false, ""},
    {"PARTICIPANTE", "C_NRO_END_PARTICIPANTE", "VARCHAR(5)", false, ""},
    {"PARTICIPANTE", "C_CEP", "VARCHAR(10)", false, ""},
    {"PARTICIPANTE", "C_ESTADO", "CHAR(2)", false, ""},
    {"PARTICIPANTE", "C_CNPJ_CPF", "VARCHAR(19)", false, ""},
    {"PARTICIPANTE", "C_INSCRICAO_RG", "VARCHAR(18)", false, ""},
    {"PARTICIPANTE", "C_EMAIL", "VARCHAR(100)", false, ""},
    {"PARTICIPANTE", "C_ATIVO", "CHAR(1)", false, ""},
    {"PARTICIPANTE", "C_NFSE_EXTERIOR", "VARCHAR(1)", false, "'N'"},
    {"PARTICIPANTE", "C_NFSE_COD_PAIS", "INTEGER", false, ""},
    {"PARTICIPANTE", "C_NFSE_NIF", "VARCHAR(40)", false, ""},
    {"PARTICIPANTE", "C_NFSE_MOTIVO_NAO_NIF", "SMALLINT", false, ""},
    {"PARTICIPANTE", "C_NFSE_CIDADE_EXT", "VARCHAR(60)", false, ""},
    {"PARTICIPANTE", "C_NFSE_ESTADO_EXT", "VARCHAR(60)", false, ""},
    {"PARTICIPANTE", "C_NFSE_COD_POSTAL_EXT", "VARCHAR(11)", false, ""},
    {"OS_SERVICOS", "ID_OS_SERVICOS", "INTEGER", true, ""},
    {"OS_SERVICOS", "C_DESCRICAO", "VARCHAR(100)", false, ""},
    {"OS_SERVICOS", "C_TIPO", "VARCHAR(10)", false, ""},
    {"OS_SERVICOS", "C_VALOR", "NUMERIC(15,2)", false, ""},
    {"OS_SERVICOS", "C_ALT_PR_VENDA", "VARCHAR(1)", false, ""},
    {"OS_SERVICOS", "C_PORC_COMISSAO", "NUMERIC(15,2)", false, ""},
    {"OS_SERVICOS", "C_NFSE_CODIGO_SERVICO", "VARCHAR(30)", false, ""},
    {"OS_SERVICOS", "C_NFSE_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, ""},
    {"OS_SERVICOS", "C_NFSE_CNAE", "VARCHAR(20)", false, ""},
    {"OS_SERVICOS", "C_NFSE_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, ""},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_ISS_RETIDO", "VARCHAR(1)", false, "'N'"},
    {"OS_SERVICOS", "C_NFSE_ATIVO", "VARCHAR(1)", false, "'S'"},
    {"OS_SERVICOS", "C_NFSE_RETEM_FEDERAIS", "VARCHAR(1)", false, "'N'"},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_PIS", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_COFINS", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_CSLL", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_IR", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_RETEM_INSS", "VARCHAR(1)", false, "'N'"},
    {"OS_SERVICOS", "C_NFSE_ALIQUOTA_INSS", "NUMERIC(15,4)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_IBSCBS_CST", "VARCHAR(10)", false, ""},
    {"OS_SERVICOS", "C_NFSE_IBSCBS_CLASS_TRIB", "VARCHAR(20)", false, ""},
    {"OS_SERVICOS", "C_NFSE_IBSCBS_IND_OP", "VARCHAR(10)", false, ""},
    {"OS_SERVICOS", "C_NFSE_IBSCBS_NBS", "VARCHAR(20)", false, ""},
    {"OS_SERVICOS", "C_NFSE_VALOR_PADRAO", "NUMERIC(15,2)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_TRIB_APROX_FED", "NUMERIC(7,2)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_TRIB_APROX_EST", "NUMERIC(7,2)", false, "0"},
    {"OS_SERVICOS", "C_NFSE_TRIB_APROX_MUN", "NUMERIC(7,2)", false, "0"},
    {"OS_CABECALHO", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"OS_CABECALHO", "ID_PARTICIPANTE", "INTEGER", false, ""},
    {"OS_CABECALHO", "C_NRO_OS", "INTEGER", false, ""},
    {"OS_CABECALHO", "C_SITUACAO", "VARCHAR(1)", false, ""},
    {"OS_CABECALHO", "C_DT_ABERTURA", "DATE", false, ""},
    {"OS_CABECALHO", "C_HORA_ABERTURA", "TIME", false, ""},
    {"OS_CABECALHO", "C_DT_FECHAMENTO", "DATE", false, ""},
    {"OS_CABECALHO", "C_NOME_TIPO_OS", "VARCHAR(30)", false, ""},
    {"OS_CABECALHO", "C_NOME_PARTICIPANTE", "VARCHAR(50)", false, ""},
    {"OS_CABECALHO", "C_CNPJ_CPF", "VARCHAR(18)", false, ""},
    {"OS_CABECALHO", "C_INSC_RG", "VARCHAR(19)", false, ""},
    {"OS_CABECALHO", "C_ENDERECO", "VARCHAR(50)", false, ""},
    {"OS_CABECALHO", "C_NRO_ENDERECO", "VARCHAR(5)", false, ""},
    {"OS_CABECALHO", "C_BAIRRO", "VARCHAR(30)", false, ""},
    {"OS_CABECALHO", "C_CIDADE", "VARCHAR(30)", false, ""},
    {"OS_CABECALHO", "C_COD_CID_IBGE", "VARCHAR(8)", false, ""},
    {"OS_CABECALHO", "C_ESTADO", "VARCHAR(2)", false, ""},
    {"OS_CABECALHO", "C_CEP", "VARCHAR(12)", false, ""},
    {"OS_CABECALHO", "C_FONE", "VARCHAR(15)", false, ""},
    {"OS_CABECALHO", "C_TOTAL_PECAS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_DESC_PECAS", "NUMERIC(15,1)", false, ""},
    {"OS_CABECALHO", "C_LIQUIDO_PECAS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_TOTAL_SERVICOS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_DESC_SERVICOS", "NUMERIC(15,1)", false, ""},
    {"OS_CABECALHO", "C_LIQUIDO_SERVICOS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_TOTAL_OUTROS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_DESC_OUTROS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_LIQUIDO_OUTROS", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_SUBTOTAL", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_DESC_GERAL", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_TOTAL", "NUMERIC(15,2)", false, ""},
    {"OS_CABECALHO", "C_OBS", "VARCHAR(100)", false, ""},
    {"OS_CABECALHO", "C_MOTIVO_CANCELAMENTO", "VARCHAR(200)", false, ""},
    {"OS_CABECALHO", "C_NFSE_COMPETENCIA", "DATE", false, ""},
    {"OS_CP_SERVICOS", "ID_OS_CP_SERVICOS", "INTEGER", true, ""},
    {"OS_CP_SERVICOS", "ID_OS_CABECALHO", "INTEGER", false, ""},
    {"OS_CP_SERVICOS", "ID_PARTICIPANTE", "INTEGER", false, ""},
    {"OS_CP_SERVICOS", "ID_OS_SERVICO", "INTEGER", false, ""},
    {"OS_CP_SERVICOS", "C_DT_ABERTURA", "DATE", false, ""},
    {"OS_CP_SERVICOS", "C_DT_FECHAMENTO", "DATE", false, ""},
    {"OS_CP_SERVICOS", "C_DESCRICAO", "VARCHAR(2000)", false, ""},  // widened by 030: the note's description
    {"OS_CP_SERVICOS", "C_QUANTIDADE", "NUMERIC(15,2)", false, ""},
    {"OS_CP_SERVICOS", "C_UNITARIO", "NUMERIC(15,2)", false, ""},
    {"OS_CP_SERVICOS", "C_VALOR", "NUMERIC(15,2)", false, ""},
    {"OS_CP_SERVICOS", "C_ALT_PR_VENDA", "VARCHAR(1)", false, ""},
    {"OS_CP_SERVICOS", "C_VLR_DESCONTO", "NUMERIC(15,2)", false, ""},
    {"OS_CP_SERVICOS", "C_PORC_COMISSAO", "NUMERIC(15,6)", false, ""},
    {"OS_CP_SERVICOS", "C_VLR_COMISSAO", "NUMERIC(15,6)", false, ""},
    {"NFSE_CONFIG", "ID_NFSE_CONFIG", "INTEGER", true, ""},
    {"NFSE_CONFIG", "ID_CAIXA", "SMALLINT", false, ""},
    {"NFSE_CONFIG", "C_ATIVO", "VARCHAR(1)", false, "'S'"},
    {"NFSE_CONFIG", "C_AMBIENTE", "INTEGER", true, "2"},
    {"NFSE_CONFIG", "C_PADRAO", "VARCHAR(30)", false, "'PADRAO_NACIONAL'"},
    {"NFSE_CONFIG", "C_INSC_MUNICIPAL", "VARCHAR(30)", false, ""},
    {"NFSE_CONFIG", "C_VERSAO_DF", "VARCHAR(10)", false, "'1.01'"},
    {"NFSE_CONFIG", "C_SERIE_RPS", "VARCHAR(10)", false, "'1'"},
    {"NFSE_CONFIG", "C_ULTIMO_RPS", "INTEGER", false, "0"},
    {"NFSE_CONFIG", "C_ULTIMO_LOTE", "INTEGER", false, "0"},
    {"NFSE_CONFIG", "C_TIMEOUT", "INTEGER", false, "30000"},
    {"NFSE_CONFIG", "C_CERTIFICADO_CAMINHO", "VARCHAR(300)", false, ""},
    {"NFSE_CONFIG", "C_CERTIFICADO_NUMERO", "VARCHAR(80)", false, ""},
    {"NFSE_CONFIG", "C_CERTIFICADO_SENHA", "VARCHAR(500)", false, ""},
    {"NFSE_CONFIG", "C_DIRETORIO_XML", "VARCHAR(300)", false, ""},
    {"NFSE_CONFIG", "C_DIRETORIO_PDF", "VARCHAR(300)", false, ""},
    {"NFSE_CONFIG", "C_DIRETORIO_SCHEMAS", "VARCHAR(300)", false, ""},
    {"NFSE_CONFIG", "C_SALVAR_GERADOS", "VARCHAR(1)", false, "'S'"},
    {"NFSE_CONFIG", "C_NATUREZA_OPERACAO", "INTEGER", false, "1"},
    {"NFSE_CONFIG", "C_REGIME_ESPECIAL_TRIB", "INTEGER", false, "0"},
    {"NFSE_CONFIG", "C_OPTANTE_SIMPLES", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_INCENTIVADOR_CULTURAL", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_CODIGO_SERVICO_PADRAO", "VARCHAR(30)", false, ""},
    {"NFSE_CONFIG", "C_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, ""},
    {"NFSE_CONFIG", "C_CNAE", "VARCHAR(20)", false, ""},
    {"NFSE_CONFIG", "C_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, ""},
    {"NFSE_CONFIG", "C_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0"},
    {"NFSE_CONFIG", "C_ISS_RETIDO", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_CONFIG", "C_DT_ALTERACAO", "TIMESTAMP", false, ""},
    {"NFSE_CONFIG", "C_CERTIFICADO_VALIDADE", "DATE", false, ""},
    {"NFSE_CONFIG", "C_RETEM_FEDERAIS", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_ALIQUOTA_PIS", "NUMERIC(15,4)", false, "0.65"},
    {"NFSE_CONFIG", "C_ALIQUOTA_COFINS", "NUMERIC(15,4)", false, "3"},
    {"NFSE_CONFIG", "C_ALIQUOTA_CSLL", "NUMERIC(15,4)", false, "1"},
    {"NFSE_CONFIG", "C_ALIQUOTA_IR", "NUMERIC(15,4)", false, "1.5"},
    {"NFSE_CONFIG", "C_RETEM_INSS", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_ALIQUOTA_INSS", "NUMERIC(15,4)", false, "11"},
    {"NFSE_CONFIG", "C_SIMPLES_HIBRIDO", "VARCHAR(1)", false, "'N'"},
    {"NFSE_CONFIG", "C_IBSCBS_CST", "VARCHAR(10)", false, ""},
    {"NFSE_CONFIG", "C_IBSCBS_CLASS_TRIB", "VARCHAR(20)", false, ""},
    {"NFSE_CONFIG", "C_IBSCBS_IND_OP", "VARCHAR(10)", false, ""},
    {"NFSE_CONFIG", "C_SN_RBT12", "NUMERIC(15,2)", false, "0"},
    {"NFSE_CONFIG", "C_SN_FOLHA12", "NUMERIC(15,2)", false, "0"},
    {"NFSE_CONFIG", "C_SN_ANEXO", "INTEGER", false, "0"},
    {"NFSE_CONFIG", "C_IBSCBS_NBS", "VARCHAR(20)", false, ""},
    {"NFSE_CONFIG", "C_INFORMAR_IM_DPS", "VARCHAR(1)", false, "'S'"},
    {"NFSE_CONFIG", "C_CST_PIS_COFINS", "VARCHAR(2)", false, ""},
    {"NFSE_CONFIG", "C_TIPO_IMUNIDADE", "SMALLINT", false, ""},
    {"NFSE_CONFIG", "C_EXIGIBILIDADE_ISS", "SMALLINT", false, "0"},
    {"NFSE_CONFIG", "C_ARQUIVO_CA", "VARCHAR(300)", false, ""},
    {"NFSE_CONFIG", "C_REGIME_APURACAO_SN", "SMALLINT", false, "1"},
    {"NFSE_CONFIG", "C_SN_ALIQUOTA_EFETIVA", "NUMERIC(5,2)", false, "0"},
    {"NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO", "INTEGER", true, ""},
    {"NFSE_DOCUMENTO", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"NFSE_DOCUMENTO", "ID_PARTICIPANTE", "INTEGER", false, ""},
    {"NFSE_DOCUMENTO", "C_STATUS", "VARCHAR(20)", true, "'PENDENTE'"},
    {"NFSE_DOCUMENTO", "C_AMBIENTE", "INTEGER", true, "2"},
    {"NFSE_DOCUMENTO", "C_SERIE_RPS", "VARCHAR(10)", false, ""},
    {"NFSE_DOCUMENTO", "C_NUMERO_RPS", "INTEGER", false, ""},
    {"NFSE_DOCUMENTO", "C_NUMERO_LOTE", "INTEGER", false, ""},
    {"NFSE_DOCUMENTO", "C_NUMERO_NFSE", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_CODIGO_VERIFICACAO", "VARCHAR(80)", false, ""},
    {"NFSE_DOCUMENTO", "C_CHAVE_NFSE", "VARCHAR(100)", false, ""},
    {"NFSE_DOCUMENTO", "C_PROTOCOLO", "VARCHAR(80)", false, ""},
    {"NFSE_DOCUMENTO", "C_LINK_VISUALIZACAO", "VARCHAR(500)", false, ""},
    {"NFSE_DOCUMENTO", "C_DT_COMPETENCIA", "DATE", false, ""},
    {"NFSE_DOCUMENTO", "C_DTHR_EMISSAO", "TIMESTAMP", false, ""},
    {"NFSE_DOCUMENTO", "C_DTHR_ENVIO", "TIMESTAMP", false, ""},
    {"NFSE_DOCUMENTO", "C_DTHR_AUTORIZACAO", "TIMESTAMP", false, ""},
    {"NFSE_DOCUMENTO", "C_DTHR_CANCELAMENTO", "TIMESTAMP", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_NOME", "VARCHAR(100)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_CNPJ_CPF", "VARCHAR(20)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_IM_RG", "VARCHAR(20)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_EMAIL", "VARCHAR(100)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_FONE", "VARCHAR(20)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_ENDERECO", "VARCHAR(100)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_NUMERO", "VARCHAR(10)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_BAIRRO", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_CIDADE", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_COD_MUN_IBGE", "VARCHAR(8)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_UF", "VARCHAR(2)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_CEP", "VARCHAR(12)", false, ""},
    {"NFSE_DOCUMENTO", "C_DISCRIMINACAO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_DOCUMENTO", "C_CODIGO_SERVICO", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_ITEM_LISTA_SERVICO", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_CNAE", "VARCHAR(20)", false, ""},
    {"NFSE_DOCUMENTO", "C_COD_TRIB_MUNICIPIO", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_VALOR_SERVICOS", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_VALOR_DEDUCOES", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_DESCONTO_INCOND", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_DESCONTO_COND", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_ALIQUOTA_ISS", "NUMERIC(15,4)", false, "0"},
    {"NFSE_DOCUMENTO", "C_ISS_RETIDO", "VARCHAR(1)", false, "'N'"},
    {"NFSE_DOCUMENTO", "C_VALOR_PIS", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_VALOR_COFINS", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_VALOR_INSS", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_VALOR_IR", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_VALOR_CSLL", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_OUTRAS_RETENCOES", "NUMERIC(15,2)", false, "0"},
    {"NFSE_DOCUMENTO", "C_XML_ENVIO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_DOCUMENTO", "C_XML_RETORNO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_DOCUMENTO", "C_PDF", "BLOB SUB_TYPE BINARY SEGMENT SIZE 80", false, ""},
    {"NFSE_DOCUMENTO", "C_ARQUIVO_XML", "VARCHAR(300)", false, ""},
    {"NFSE_DOCUMENTO", "C_ARQUIVO_PDF", "VARCHAR(300)", false, ""},
    {"NFSE_DOCUMENTO", "C_CODIGO_ERRO", "VARCHAR(80)", false, ""},
    {"NFSE_DOCUMENTO", "C_MENSAGEM_ERRO", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_DOCUMENTO", "C_MOTIVO_CANCELAMENTO", "VARCHAR(300)", false, ""},
    {"NFSE_DOCUMENTO", "C_PROTOCOLO_CANCELAMENTO", "VARCHAR(80)", false, ""},
    {"NFSE_DOCUMENTO", "C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_DOCUMENTO", "C_DT_ALTERACAO", "TIMESTAMP", false, ""},
    {"NFSE_DOCUMENTO", "C_EXIGIBILIDADE_ISS", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_ISS_RESP_RETENCAO", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COD_MUN_PRESTACAO", "VARCHAR(8)", false, ""},
    {"NFSE_DOCUMENTO", "C_CST_PIS_COFINS", "VARCHAR(2)", false, ""},
    {"NFSE_DOCUMENTO", "C_TIPO_IMUNIDADE", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_NUM_PROCESSO_SUSP", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_NUM_BENEFICIO", "VARCHAR(14)", false, ""},
    {"NFSE_DOCUMENTO", "C_BM_RED_BC_PERC", "NUMERIC(7,4)", false, ""},
    {"NFSE_DOCUMENTO", "C_BM_RED_BC_VALOR", "NUMERIC(15,2)", false, ""},
    {"NFSE_DOCUMENTO", "C_PAIS_RESULTADO", "INTEGER", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MODO", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_VINCULO", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MOEDA", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_VALOR_MOEDA", "NUMERIC(15,2)", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MEC_PREST", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MEC_TOMA", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MOV_BENS", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_NUM_DI", "VARCHAR(12)", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_NUM_RE", "VARCHAR(12)", false, ""},
    {"NFSE_DOCUMENTO", "C_COMEXT_MDIC", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_NOME", "VARCHAR(255)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_DT_INI", "DATE", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_DT_FIM", "DATE", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_ID", "VARCHAR(30)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_CEP", "VARCHAR(8)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_LOGRADOURO", "VARCHAR(255)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_NUMERO", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_COMPLEMENTO", "VARCHAR(156)", false, ""},
    {"NFSE_DOCUMENTO", "C_EVENTO_BAIRRO", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_EXTERIOR", "VARCHAR(1)", false, "'N'"},
    {"NFSE_DOCUMENTO", "C_TOMADOR_COD_PAIS", "INTEGER", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_NIF", "VARCHAR(40)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_MOTIVO_NAO_NIF", "SMALLINT", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_CIDADE_EXT", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_ESTADO_EXT", "VARCHAR(60)", false, ""},
    {"NFSE_DOCUMENTO", "C_TOMADOR_COD_POSTAL_EXT", "VARCHAR(11)", false, ""},
    {"NFSE_EVENTO", "ID_NFSE_EVENTO", "INTEGER", true, ""},
    {"NFSE_EVENTO", "ID_NFSE_DOCUMENTO", "INTEGER", true, ""},
    {"NFSE_EVENTO", "C_TIPO_EVENTO", "VARCHAR(30)", true, ""},
    {"NFSE_EVENTO", "C_DTHR_EVENTO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_EVENTO", "C_STATUS", "VARCHAR(20)", false, ""},
    {"NFSE_EVENTO", "C_CODIGO", "VARCHAR(80)", false, ""},
    {"NFSE_EVENTO", "C_MENSAGEM", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_EVENTO", "C_XML", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
    {"NFSE_TAB_INDOP", "ID_TAB_INDOP", "INTEGER", true, ""},
    {"NFSE_TAB_INDOP", "C_CINDOP", "VARCHAR(10)", true, ""},
    {"NFSE_TAB_INDOP", "C_TIPO_OPERACAO", "VARCHAR(300)", false, ""},
    {"NFSE_TAB_INDOP", "C_CONSIDERA_LOCAL", "VARCHAR(400)", false, ""},
    {"NFSE_TAB_INDOP", "C_CARACTERISTICA", "VARCHAR(500)", false, ""},
    {"NFSE_TAB_INDOP", "C_LOCAL_FORNECIMENTO", "VARCHAR(300)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "ID_TAB_CLASSTRIB", "INTEGER", true, ""},
    {"NFSE_TAB_CLASSTRIB", "C_ITEM_LC116", "VARCHAR(10)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_DESC_ITEM", "VARCHAR(1000)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_NBS", "VARCHAR(20)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_DESC_NBS", "VARCHAR(1000)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_PS_ONEROSA", "VARCHAR(1)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_ADQ_EXTERIOR", "VARCHAR(1)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_CINDOP", "VARCHAR(10)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_LOCAL_INCIDENCIA", "VARCHAR(300)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_CCLASSTRIB", "VARCHAR(20)", false, ""},
    {"NFSE_TAB_CLASSTRIB", "C_NOME_CCLASSTRIB", "VARCHAR(1000)", false, ""},
    {"NFSE_TAB_CORRELACAO_META", "ID_META", "INTEGER", true, ""},
    {"NFSE_TAB_CORRELACAO_META", "C_DT_IMPORTACAO", "TIMESTAMP", false, ""},
    {"NFSE_TAB_CORRELACAO_META", "C_URL_INDOP", "VARCHAR(500)", false, ""},
    {"NFSE_TAB_CORRELACAO_META", "C_URL_CLASSTRIB", "VARCHAR(500)", false, ""},
    {"NFSE_TAB_CORRELACAO_META", "C_QTD_INDOP", "INTEGER", false, "0"},
    {"NFSE_TAB_CORRELACAO_META", "C_QTD_CLASSTRIB", "INTEGER", false, "0"},
    {"NFSE_TAB_CORRELACAO_META", "C_LIDAS_INDOP", "INTEGER", false, "0"},
    {"NFSE_TAB_CORRELACAO_META", "C_LIDAS_CLASSTRIB", "INTEGER", false, "0"},
    {"NFSE_TAB_CORRELACAO_META", "C_CINDOP_AUSENTES", "VARCHAR(2000)", false, ""},
    {"NFSE_REGRA_ISS", "ID_NFSE_REGRA_ISS", "INTEGER", true, ""},
    {"NFSE_REGRA_ISS", "C_MUNICIPIO_EMISSOR", "INTEGER", true, ""},
    {"NFSE_REGRA_ISS", "ID_OS_SERVICOS", "INTEGER", true, "0"},
    {"NFSE_REGRA_ISS", "C_MUNICIPIO_TOMADOR", "INTEGER", true, "0"},
    {"NFSE_REGRA_ISS", "C_TOMADOR_TIPO", "SMALLINT", true, "0"},
    {"NFSE_REGRA_ISS", "C_REGIME_TRIBUTARIO", "SMALLINT", true, "0"},
    {"NFSE_REGRA_ISS", "C_ISS_RETIDO", "SMALLINT", false, ""},
    {"NFSE_REGRA_ISS", "C_RESPONSAVEL_RETENCAO", "SMALLINT", false, ""},
    {"NFSE_REGRA_ISS", "C_ALIQUOTA_ISS", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_ISS", "C_BASE_REDUCAO_PERC", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_ISS", "C_DEDUCAO_PERC", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_ISS", "C_DEDUCAO_VALOR", "NUMERIC(15,2)", false, ""},
    {"NFSE_REGRA_ISS", "C_EXIGE_COD_TRIBUTACAO", "SMALLINT", false, "0"},
    {"NFSE_REGRA_ISS", "C_EXIGIBILIDADE_ISS", "SMALLINT", false, ""},
    {"NFSE_REGRA_ISS", "C_NUM_BENEFICIO", "VARCHAR(14)", false, ""},
    {"NFSE_REGRA_ISS", "C_DT_INICIO_VIGENCIA", "DATE", true, ""},
    {"NFSE_REGRA_ISS", "C_DT_FIM_VIGENCIA", "DATE", false, ""},
    {"NFSE_REGRA_ISS", "C_PRIORIDADE", "INTEGER", true, "0"},
    {"NFSE_REGRA_ISS", "C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_REGRA_ISS", "C_DT_ALTERACAO", "TIMESTAMP", false, ""},
    {"NFSE_REGRA_RETENCOES", "ID_NFSE_REGRA_RETENCOES", "INTEGER", true, ""},
    {"NFSE_REGRA_RETENCOES", "C_MUNICIPIO_EMISSOR", "INTEGER", true, ""},
    {"NFSE_REGRA_RETENCOES", "ID_OS_SERVICOS", "INTEGER", true, "0"},
    {"NFSE_REGRA_RETENCOES", "C_MUNICIPIO_TOMADOR", "INTEGER", true, "0"},
    {"NFSE_REGRA_RETENCOES", "C_TOMADOR_TIPO", "SMALLINT", true, "0"},
    {"NFSE_REGRA_RETENCOES", "C_REGIME_TRIBUTARIO", "SMALLINT", true, "0"},
    {"NFSE_REGRA_RETENCOES", "C_RETER_IRRF", "SMALLINT", false, "0"},
    {"NFSE_REGRA_RETENCOES", "C_ALIQUOTA_IRRF", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_RETER_CSLL", "SMALLINT", false, "0"},
    {"NFSE_REGRA_RETENCOES", "C_ALIQUOTA_CSLL", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_RETER_PIS", "SMALLINT", false, "0"},
    {"NFSE_REGRA_RETENCOES", "C_ALIQUOTA_PIS", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_RETER_COFINS", "SMALLINT", false, "0"},
    {"NFSE_REGRA_RETENCOES", "C_ALIQUOTA_COFINS", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_RETER_INSS", "SMALLINT", false, "0"},
    {"NFSE_REGRA_RETENCOES", "C_ALIQUOTA_INSS", "NUMERIC(7,4)", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_DT_INICIO_VIGENCIA", "DATE", true, ""},
    {"NFSE_REGRA_RETENCOES", "C_DT_FIM_VIGENCIA", "DATE", false, ""},
    {"NFSE_REGRA_RETENCOES", "C_PRIORIDADE", "INTEGER", true, "0"},
    {"NFSE_REGRA_RETENCOES", "C_DT_CADASTRO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_REGRA_RETENCOES", "C_DT_ALTERACAO", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "ID_NFSE_PARAM_MUN_ALIQUOTA", "INTEGER", true, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_AMBIENTE", "CHAR(1)", true, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_COD_MUN", "INTEGER", true, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_COD_SERVICO", "VARCHAR(9)", true, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_ITEM_LC116", "VARCHAR(10)", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_SITUACAO", "VARCHAR(15)", true, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_ALIQUOTA", "NUMERIC(9,4)", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_INCIDENCIA", "VARCHAR(300)", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_DT_INI_VIGENCIA", "DATE", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_DT_FIM_VIGENCIA", "DATE", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_MENSAGEM", "VARCHAR(1000)", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_COMPETENCIA", "DATE", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_CONSULTADO_EM", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_FALHA_EM", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_ALIQUOTA", "C_FALHA_MENSAGEM", "VARCHAR(1000)", false, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "ID_NFSE_PARAM_MUN_VARREDURA", "INTEGER", true, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_AMBIENTE", "CHAR(1)", true, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_COD_MUN", "INTEGER", true, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_SITUACAO", "VARCHAR(15)", true, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_TOTAL", "INTEGER", false, "0"},
    {"NFSE_PARAM_MUN_VARREDURA", "C_PROCESSADOS", "INTEGER", false, "0"},
    {"NFSE_PARAM_MUN_VARREDURA", "C_ENCONTRADOS", "INTEGER", false, "0"},
    {"NFSE_PARAM_MUN_VARREDURA", "C_ERROS", "INTEGER", false, "0"},
    {"NFSE_PARAM_MUN_VARREDURA", "C_INICIADO_EM", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_ATUALIZADO_EM", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_FINALIZADO_EM", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_VARREDURA", "C_MENSAGEM", "VARCHAR(1000)", false, ""},
    {"NFSE_EMISSAO_TRAVA", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"NFSE_EMISSAO_TRAVA", "C_DTHR_INICIO", "TIMESTAMP", false, ""},
    {"NFSE_PARAM_MUN_TRAVA", "C_COD_MUN", "INTEGER", true, ""},
    {"NFSE_PARAM_MUN_TRAVA", "C_AMBIENTE", "CHAR(1)", true, ""},
    {"NFSE_PARAM_MUN_TRAVA", "C_DESDE", "TIMESTAMP", false, ""},
    {"NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA", "VARCHAR(4)", true, ""},
    {"NFSE_BUSCA_TRIGRAMA", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"NFSE_BUSCA_TRIGRAMA", "C_DT_ABERTURA", "DATE", false, ""},
    {"NFSE_BUSCA_TRIGRAMA", "C_NRO_OS", "INTEGER", false, ""},
    {"NFSE_BUSCA_TRIGRAMA", "C_DOC_RECENTE", "INTEGER", false, ""},
    {"NFSE_BUSCA_ELEGIVEL", "C_TRIGRAMA", "VARCHAR(4)", true, ""},
    {"NFSE_BUSCA_ELEGIVEL", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"NFSE_BUSCA_ELEGIVEL", "C_DT_ABERTURA", "DATE", false, ""},
    {"NFSE_BUSCA_ELEGIVEL", "C_NRO_OS", "INTEGER", false, ""},
    {"NFSE_LEIAUTE_AMBIENTE", "C_AMBIENTE", "INTEGER", true, ""},
    {"NFSE_LEIAUTE_AMBIENTE", "C_LEIAUTE", "VARCHAR(8)", true, ""},
    {"NFSE_LEIAUTE_AMBIENTE", "C_ORIGEM", "VARCHAR(10)", false, ""},
    {"NFSE_LEIAUTE_AMBIENTE", "C_DTHR_ALTERACAO", "TIMESTAMP", false, ""},
    {"NFSE_OS_PENDENCIA", "ID_OS_CABECALHO", "INTEGER", true, ""},
    {"NFSE_OS_PENDENCIA", "C_DT_ABERTURA", "DATE", false, ""},
    {"NFSE_OS_PENDENCIA", "C_NRO_OS", "INTEGER", false, ""},
    {"NFSE_OS_PENDENCIA", "C_ELEGIVEL", "CHAR(1)", true, ""},
    {"NFSE_OS_PENDENCIA", "C_CONCILIAR", "CHAR(1)", true, ""},
    {"NFSE_DPS_ENVIADA", "ID_NFSE_DPS_ENVIADA", "INTEGER", true, ""},
    {"NFSE_DPS_ENVIADA", "ID_NFSE_DOCUMENTO", "INTEGER", true, ""},
    {"NFSE_DPS_ENVIADA", "C_ID_DPS", "VARCHAR(50)", false, ""},
    {"NFSE_DPS_ENVIADA", "C_DTHR_ENVIO", "TIMESTAMP", false, "CURRENT_TIMESTAMP"},
    {"NFSE_DPS_ENVIADA", "C_XML", "BLOB SUB_TYPE TEXT SEGMENT SIZE 80", false, ""},
};

// Keys: name, kind, table, columns (in order); foreign keys also name what they reference.
struct ExpectedConstraint {
    // Becomes the key of the map that is compared, so a constraint renamed in the database shows
    // up twice in a failure: once as missing and once as unexpected.
    const char* name;
    // Must be the exact text the engine keeps in RDB$CONSTRAINT_TYPE. The query selects just
    // PRIMARY KEY, UNIQUE and FOREIGN KEY, so a row of another kind here could not be matched.
    const char* kind;
    const char* table;
    // Joined by commas without spaces, in the order of the key's segments. The order matters:
    // C_TRIGRAMA,ID_OS_CABECALHO and ID_OS_CABECALHO,C_TRIGRAMA are different keys with different
    // indexes behind them, and the two search tables use one each.
    const char* columns;
    const char* references;  // referenced table, foreign keys only
};

// Compared as a whole with what the database holds, so a key that is not listed fails the test
// just as a missing one does. The order of the rows is free, since they go into a map by name.
const ExpectedConstraint kExpectedConstraints[] = {
    {"PK_KELD_DB_MIGRATION", "PRIMARY KEY", "KELD_DB_MIGRATION", "VERSION", ""},
    {"PK_ID_CIDADE", "PRIMARY KEY", "CIDADES", "ID_CIDADE", ""},
    {"PK_ID_BAIRRO", "PRIMARY KEY", "BAIRROS", "ID_BAIRRO", ""},
    {"PK_ID_PARTICIPANTE", "PRIMARY KEY", "PARTICIPANTE", "ID_PARTICIPANTE", ""},
    {"PK_OS_SERVICOS", "PRIMARY KEY", "OS_SERVICOS", "ID_OS_SERVICOS", ""},
    {"PK_OS_CABECALHO", "PRIMARY KEY", "OS_CABECALHO", "ID_OS_CABECALHO", ""},
    {"PK_OS_CP_SERVICOS", "PRIMARY KEY", "OS_CP_SERVICOS", "ID_OS_CP_SERVICOS", ""},
    {"PK_NFSE_CONFIG", "PRIMARY KEY", "NFSE_CONFIG", "ID_NFSE_CONFIG", ""},
    {"PK_NFSE_DOCUMENTO", "PRIMARY KEY", "NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO", ""},
    {"FK_NFSE_DOCUMENTO_OS", "FOREIGN KEY", "NFSE_DOCUMENTO", "ID_OS_CABECALHO", "OS_CABECALHO"},
    {"PK_NFSE_EVENTO", "PRIMARY KEY", "NFSE_EVENTO", "ID_NFSE_EVENTO", ""},
    {"FK_NFSE_EVENTO_DOC", "FOREIGN KEY", "NFSE_EVENTO", "ID_NFSE_DOCUMENTO", "NFSE_DOCUMENTO"},
    {"PK_NFSE_TAB_INDOP", "PRIMARY KEY", "NFSE_TAB_INDOP", "ID_TAB_INDOP", ""},
    {"PK_NFSE_TAB_CLASSTRIB", "PRIMARY KEY", "NFSE_TAB_CLASSTRIB", "ID_TAB_CLASSTRIB", ""},
    {"PK_NFSE_TAB_CORRELACAO_META", "PRIMARY KEY", "NFSE_TAB_CORRELACAO_META", "ID_META", ""},
    {"PK_NFSE_REGRA_ISS", "PRIMARY KEY", "NFSE_REGRA_ISS", "ID_NFSE_REGRA_ISS", ""},
    {"UQ_NFSE_REGRA_ISS_CHAVE", "UNIQUE", "NFSE_REGRA_ISS",
     "C_MUNICIPIO_EMISSOR,ID_OS_SERVICOS,C_MUNICIPIO_TOMADOR,C_TOMADOR_TIPO,C_REGIME_TRIBUTARIO", ""},
    {"PK_NFSE_REGRA_RETENCOES", "PRIMARY KEY", "NFSE_REGRA_RETENCOES", "ID_NFSE_REGRA_RETENCOES", ""},
    {"UQ_NFSE_REGRA_RET_CHAVE", "UNIQUE", "NFSE_REGRA_RETENCOES",
     "C_MUNICIPIO_EMISSOR,ID_OS_SERVICOS,C_MUNICIPIO_TOMADOR,C_TOMADOR_TIPO,C_REGIME_TRIBUTARIO", ""},
    {"PK_NFSE_PARAM_MUN_ALIQUOTA", "PRIMARY KEY", "NFSE_PARAM_MUN_ALIQUOTA", "ID_NFSE_PARAM_MUN_ALIQUOTA", ""},
    {"UQ_NFSE_PARAM_MUN_ALIQ", "UNIQUE", "NFSE_PARAM_MUN_ALIQUOTA", "C_AMBIENTE,C_COD_MUN,C_COD_SERVICO", ""},
    {"UQ_NFSE_PARAM_MUN_TRAVA", "UNIQUE", "NFSE_PARAM_MUN_TRAVA", "C_AMBIENTE,C_COD_MUN", ""},
    {"PK_NFSE_PARAM_MUN_VARREDURA", "PRIMARY KEY", "NFSE_PARAM_MUN_VARREDURA", "ID_NFSE_PARAM_MUN_VARREDURA", ""},
    {"PK_NFSE_EMISSAO_TRAVA", "PRIMARY KEY", "NFSE_EMISSAO_TRAVA", "ID_OS_CABECALHO", ""},
    {"PK_NFSE_BUSCA_TRIGRAMA", "PRIMARY KEY", "NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA,ID_OS_CABECALHO", ""},
    {"PK_NFSE_BUSCA_ELEGIVEL", "PRIMARY KEY", "NFSE_BUSCA_ELEGIVEL", "ID_OS_CABECALHO,C_TRIGRAMA", ""},
    {"PK_NFSE_LEIAUTE_AMBIENTE", "PRIMARY KEY", "NFSE_LEIAUTE_AMBIENTE", "C_AMBIENTE", ""},
    {"PK_NFSE_OS_PENDENCIA", "PRIMARY KEY", "NFSE_OS_PENDENCIA", "ID_OS_CABECALHO", ""},
    {"PK_NFSE_DPS_ENVIADA", "PRIMARY KEY", "NFSE_DPS_ENVIADA", "ID_NFSE_DPS_ENVIADA", ""},
};

// Explicit indexes (those behind keys are checked with the keys).
const std::map<std::string, std::pair<std::string, std::string>> kExpectedIndexes = {
    {"IDX_OS_CABECALHO_ABERTURA_DESC", {"OS_CABECALHO", "C_DT_ABERTURA,C_NRO_OS"}},
    {"IDX_NFSE_DOC_ID_DESC", {"NFSE_DOCUMENTO", "ID_NFSE_DOCUMENTO"}},
    {"IDX_NFSE_BUSCA_ABERTURA_DESC", {"NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA,C_DT_ABERTURA,C_NRO_OS"}},
    {"IDX_NFSE_BUSCA_DOC_DESC", {"NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA,C_DOC_RECENTE"}},
    {"IDX_NFSE_BUSCA_OS_DOC", {"NFSE_BUSCA_TRIGRAMA", "ID_OS_CABECALHO,C_DOC_RECENTE"}},
    {"IDX_NFSE_BUSCA_ELEGIVEL_DESC", {"NFSE_BUSCA_ELEGIVEL", "C_TRIGRAMA,C_DT_ABERTURA,C_NRO_OS"}},
    {"IDX_NFSE_DOC_OS_ID_DESC", {"NFSE_DOCUMENTO", "ID_OS_CABECALHO,ID_NFSE_DOCUMENTO"}},
    {"IDX_NFSE_DOC_RPS", {"NFSE_DOCUMENTO", "C_SERIE_RPS,C_NUMERO_RPS"}},
    {"IDX_NFSE_DOC_NFSE", {"NFSE_DOCUMENTO", "C_NUMERO_NFSE"}},
    {"IDX_NFSE_TAB_INDOP_CINDOP", {"NFSE_TAB_INDOP", "C_CINDOP"}},
    {"IDX_NFSE_TAB_CLASSTRIB_NBS", {"NFSE_TAB_CLASSTRIB", "C_NBS"}},
    {"IDX_NFSE_TAB_CLASSTRIB_ITEM", {"NFSE_TAB_CLASSTRIB", "C_ITEM_LC116"}},
    {"IDX_NFSE_TAB_CLASSTRIB_CCT", {"NFSE_TAB_CLASSTRIB", "C_CCLASSTRIB"}},
    {"IDX_NFSE_PARAM_MUN_ALIQ_SIT", {"NFSE_PARAM_MUN_ALIQUOTA", "C_AMBIENTE,C_COD_MUN,C_SITUACAO"}},
    {"IDX_NFSE_PARAM_MUN_VARR_MUN", {"NFSE_PARAM_MUN_VARREDURA", "C_AMBIENTE,C_COD_MUN"}},
    {"IDX_OS_CP_SERVICOS_OS", {"OS_CP_SERVICOS", "ID_OS_CABECALHO,ID_OS_CP_SERVICOS"}},
    {"IDX_OS_CP_SERVICOS_SERVICO", {"OS_CP_SERVICOS", "ID_OS_SERVICO"}},
    {"IDX_OS_CP_SERVICOS_PART", {"OS_CP_SERVICOS", "ID_PARTICIPANTE"}},
    {"IDX_OS_CABECALHO_PART_DESC", {"OS_CABECALHO", "ID_PARTICIPANTE,ID_OS_CABECALHO"}},
    {"IDX_OS_CABECALHO_NRO", {"OS_CABECALHO", "C_NRO_OS"}},
    {"IDX_PARTICIPANTE_CIDADE", {"PARTICIPANTE", "ID_CIDADE"}},
    {"IDX_PARTICIPANTE_BAIRRO", {"PARTICIPANTE", "ID_BAIRRO"}},
    {"IDX_NFSE_DOC_PARTICIPANTE", {"NFSE_DOCUMENTO", "ID_PARTICIPANTE"}},
    {"IDX_NFSE_OS_PEND_ABERTURA_DESC", {"NFSE_OS_PENDENCIA", "C_DT_ABERTURA,C_NRO_OS"}},
    {"IDX_NFSE_OS_PEND_CONCILIAR", {"NFSE_OS_PENDENCIA", "C_CONCILIAR,ID_OS_CABECALHO"}},
    {"IDX_NFSE_DPS_ENVIADA_DOC", {"NFSE_DPS_ENVIADA", "ID_NFSE_DOCUMENTO"}},
};

// Three of these have no trigger in kExpectedTriggers that takes numbers from them: those of
// OS_SERVICOS, OS_CABECALHO and OS_CP_SERVICOS. An insert into those tables has to bring its own
// key, which KeysTriggersAndUniqueRules checks.
const std::set<std::string> kExpectedGenerators = {
    "GEN_ID_PARTICIPANTE", "GEN_ID_BAIRROS", "GEN_ID_OS_SERVICOS", "GEN_ID_OS_CABECALHO",
    "GEN_ID_OS_CP_SERVICOS", "GEN_ID_NFSE_CONFIG", "GEN_ID_NFSE_DOCUMENTO", "GEN_ID_NFSE_EVENTO",
    "GEN_ID_NFSE_TAB_INDOP", "GEN_ID_NFSE_TAB_CLASSTRIB", "GEN_ID_NFSE_REGRA_ISS",
    "GEN_ID_NFSE_REGRA_RETENCOES", "GEN_ID_NFSE_PARAM_MUN_ALIQUOTA", "GEN_ID_NFSE_PARAM_MUN_VARREDURA",
    "GEN_ID_NFSE_DPS_ENVIADA",
};

// Trigger -> table and kind; every one is active, position 0.
constexpr int kBeforeInsert = 1;
// Firebird packs the events of a trigger into one number. Adding 1 gives 115, which is 1 + 1*2 +
// 2*8 + 3*32: the lowest bit says after, and the pairs of bits above it list insert (1), update
// (2) and delete (3). A trigger that loses one of its events therefore has another number and
// fails the comparison.
constexpr int kAfterInsertUpdateDelete = 114;
// The pair is the table and RDB$TRIGGER_TYPE. Position and active state are not in the map because
// they are the same for every trigger and are checked row by row while the map is read. The bodies
// are not compared; what some of them do is tested through inserts.
const std::map<std::string, std::pair<std::string, int>> kExpectedTriggers = {
    {"PARTICIPANTE_BI", {"PARTICIPANTE", kBeforeInsert}},
    {"BAIRROS_BI", {"BAIRROS", kBeforeInsert}},
    {"TRG_OS_CABECALHO_HR_ABER", {"OS_CABECALHO", kBeforeInsert}},
    {"NFSE_CONFIG_BI", {"NFSE_CONFIG", kBeforeInsert}},
    {"NFSE_DOCUMENTO_BI", {"NFSE_DOCUMENTO", kBeforeInsert}},
    {"NFSE_EVENTO_BI", {"NFSE_EVENTO", kBeforeInsert}},
    {"NFSE_TAB_INDOP_BI", {"NFSE_TAB_INDOP", kBeforeInsert}},
    {"NFSE_TAB_CLASSTRIB_BI", {"NFSE_TAB_CLASSTRIB", kBeforeInsert}},
    {"NFSE_REGRA_ISS_BI", {"NFSE_REGRA_ISS", kBeforeInsert}},
    {"NFSE_REGRA_RETENCOES_BI", {"NFSE_REGRA_RETENCOES", kBeforeInsert}},
    {"NFSE_PARAM_MUN_ALIQUOTA_BI", {"NFSE_PARAM_MUN_ALIQUOTA", kBeforeInsert}},
    {"NFSE_PARAM_MUN_VARREDURA_BI", {"NFSE_PARAM_MUN_VARREDURA", kBeforeInsert}},
    {"NFSE_DPS_ENVIADA_BI", {"NFSE_DPS_ENVIADA", kBeforeInsert}},
    {"NFSE_BUSCA_OS_AIUD", {"OS_CABECALHO", kAfterInsertUpdateDelete}},
    {"NFSE_BUSCA_DOC_AIUD", {"NFSE_DOCUMENTO", kAfterInsertUpdateDelete}},
    {"NFSE_OS_PENDENCIA_OS_AIUD", {"OS_CABECALHO", kAfterInsertUpdateDelete}},
    {"NFSE_OS_PENDENCIA_DOC_AIUD", {"NFSE_DOCUMENTO", kAfterInsertUpdateDelete}},
    {"NFSE_BUSCA_PENDENCIA_AIUD", {"NFSE_OS_PENDENCIA", kAfterInsertUpdateDelete}},
};

// Works on its own copy of the text. Trailing spaces and line ends are removed, but at the front
// just spaces, which is enough for default sources: they begin with the keyword and may end with
// whatever followed them in the statement.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The first loop has already emptied a text made of spaces, so this scan then stops at once
    // and the result is empty.
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    // When b equals the length, substr returns an empty string; it throws only beyond that, and
    // the loop above cannot pass the end.
    return s.substr(b);
}

// A column's type written back from the system tables, in the form the definitions use.
std::string TypeText(int type, int subType, int charLength, int precision, int scale, int segment) {
    // Exact numerics have no type code of their own in the system tables: they are stored as a
    // small, normal or big integer plus a scale. The three integer cases below therefore share
    // this helper, which receives the name to use when the column is a plain integer.
    auto numeric = [&](const char* plain) -> std::string {
        // Subtypes 1 and 2 mark a column declared NUMERIC or DECIMAL, and both are written as
        // NUMERIC. The scale is kept as a negative power of ten, hence the sign change: type 16
        // with precision 15 and scale -2 gives NUMERIC(15,2), and type 8 with precision 7 and
        // scale -4 gives NUMERIC(7,4).
        if (subType == 1 || subType == 2 || scale != 0)
            return "NUMERIC(" + std::to_string(precision) + "," + std::to_string(-scale) + ")";
        // Subtype 0 and scale 0: an ordinary integer, whose precision is of no interest.
        return plain;
    };
    // The codes are those of RDB$FIELD_TYPE. They must give exactly the spelling used in
    // kExpectedColumns, since the comparison is between strings.
    switch (type) {
        case 7: return numeric("SMALLINT");
        case 8: return numeric("INTEGER");
        case 16: return numeric("BIGINT");
        case 10: return "FLOAT";
        case 27: return "DOUBLE PRECISION";
        case 12: return "DATE";
        case 13: return "TIME";
        case 35: return "TIMESTAMP";
        // The length is RDB$CHARACTER_LENGTH, which counts characters. The field's length in bytes
        // would depend on the character set and could differ from the declared number.
        case 14: return "CHAR(" + std::to_string(charLength) + ")";
        case 37: return "VARCHAR(" + std::to_string(charLength) + ")";
        // Only the text subtype is spelled as a word; any other is printed as its number, so a
        // binary blob comes out as SUB_TYPE 0. The segment size is part of the text too: the
        // certificate column of EMPRESA has 100 where the other blobs have 80.
        case 261:
            return std::string("BLOB SUB_TYPE ") + (subType == 1 ? "TEXT" : std::to_string(subType)) +
                   " SEGMENT SIZE " + std::to_string(segment);
    }
    // A type that the definitions do not use becomes a readable mismatch, such as "type 23",
    // instead of an exception in the middle of the comparison.
    return "type " + std::to_string(type);
}

// Applied to the expected side only. TypeText cannot know which spelling a definition used,
// because the database stores just the subtype number: "BLOB SUB_TYPE BINARY SEGMENT SIZE 80"
// becomes "BLOB SUB_TYPE 0 SEGMENT SIZE 80".
std::string Normalized(std::string type) {
    // The replaced length, 15, is that of the searched text, so the two have to change together.
    // Text without it is returned as it came.
    auto p = type.find("SUB_TYPE BINARY");
    if (p != std::string::npos) type.replace(p, 15, "SUB_TYPE 0");
    return type;
}

// What the system tables say of one column, already in the notation of ExpectedColumn. It owns its
// strings, because it is filled from query fields that change with each row.
struct ActualColumn {
    std::string type;
    bool notNull;
    std::string defaultValue;
    // RDB$CHARACTER_SET_ID of the underlying field. It has a meaning for character columns and
    // text blobs only, and is looked at for no others.
    int charset;
};

// Each test gets a database in which no migration has run yet. The tests call ExecutarMigracoes
// themselves, since what exists before that call is often the very point of the test.
class MigrationTest : public ::testing::Test {
protected:
    // The file name is fixed, but the folder belongs to this fixture object, and the test
    // framework builds a new fixture for each test. The failure test uses the same name again
    // after dropping the database.
    void SetUp() override { testing::CreateTestDatabase(db, tmp.File("mig.fdb")); }

    // Reads the first field without looking at Eof, so the statement must return a row. COUNT
    // queries always do, even over an empty table.
    std::int64_t Scalar(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql);
        q.Open();
        return q.Field(0).AsInt64();
    }

    // Like Scalar, for one text value; the callers select by a key whose row they inserted before.
    std::string Text(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql);
        q.Open();
        return q.Field(0).AsString();
    }

    // For schema statements and inserts of the test's own. An error of the engine leaves as
    // EDatabaseError, which the tests of refused rows rely on.
    void Exec(const std::string& sql) { db.ExecuteImmediate(sql); }

    // Runs the migrations with the statement that matches `needle` (its n-th occurrence) failing.
    void MigrateFailingAt(const std::string& needle, int occurrence = 1) {
        // Counts matches, not statements: the && below evaluates the increment only when the text
        // was found. With occurrence 2, the first match passes and the second one throws.
        int seen = 0;
        // The observer receives the text of each schema statement that the migrations issue, and
        // an exception thrown from it travels through them as a database error would. It lives in
        // this function only, so that a later run in the same test is not disturbed.
        ScopedDdlObserver fail([&](std::string_view sql) {
            if (sql.find(needle) != std::string_view::npos && ++seen == occurrence)
                throw EDatabaseError("falha provocada");
        });
        // Both checks are needed. The first shows that the error reached the caller and was not
        // swallowed; the second that it was this one, and that the run stopped there: a run that
        // went on to further matches would count past the occurrence.
        EXPECT_THROW(ExecutarMigracoes(&db), EDatabaseError);
        EXPECT_EQ(seen, occurrence) << needle;
    }

    // One text per recorded migration, version and name with a space between them, as in "7
    // 007_nfse_retencoes_federais". Sorting by version makes the result comparable with kNames and
    // with any leading part of it.
    std::vector<std::string> Recorded() {
        std::vector<std::string> out;
        DbQuery q(db);
        q.SetSQL("SELECT VERSION, NAME FROM KELD_DB_MIGRATION ORDER BY VERSION");
        for (q.Open(); !q.Eof(); q.Next())
            out.push_back(std::to_string(q.Field(0).AsInteger()) + " " + q.Field(1).AsString());
        // The table of migrations has to exist already, so this is called after at least one run,
        // complete or interrupted.
        return out;
    }

    // Compares the whole schema in the system tables with the definitions.
    void ExpectSchemaAsDefined() {
        // Holds the names by table, so that surplus and misplaced columns are found as well. The
        // map below answers only the question whether an expected column exists and how it is
        // defined.
        std::map<std::string, std::vector<std::string>> order;   // table -> columns by position
        std::map<std::string, ActualColumn> actual;              // TABLE.COLUMN
        DbQuery q(db);
        // A column's type lives in its domain (RDB$FIELDS), which the engine creates unnamed when
        // the column was declared with a plain type. Null flag and default may stand on either, so
        // the column's own value is taken first and the domain's after it. The fields are read by
        // position below, so the select list and those numbers must change together.
        q.SetSQL(
            "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, "
            "F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, F.RDB$SEGMENT_LENGTH, "
            "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0), "
            "COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE), F.RDB$CHARACTER_SET_ID "
            "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
            "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
            "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION");
        for (q.Open(); !q.Eof(); q.Next()) {
            std::string table = q.Field(0).AsString(), column = q.Field(1).AsString();
            std::string def = Trimmed(q.Field(9).AsString());
            // The engine keeps the clause as it was written, keyword included. The 8 characters
            // removed are the keyword and its space: "DEFAULT 'N'" leaves "'N'" and "DEFAULT 0"
            // leaves "0". Without a default the text is empty and stays so.
            if (def.rfind("DEFAULT ", 0) == 0 || def.rfind("default ", 0) == 0) def = Trimmed(def.substr(8));
            // The rows arrive sorted by table and field position, so appending is enough to keep
            // each table's columns in order.
            order[table].push_back(column);
            actual[table + "." + column] = {
                TypeText(q.Field(2).AsInteger(), q.Field(3).AsInteger(), q.Field(4).AsInteger(),
                         q.Field(5).AsInteger(), q.Field(6).AsInteger(), q.Field(7).AsInteger()),
                q.Field(8).AsInteger() != 0, def, q.Field(10).AsInteger()};
        }
        // Built from every expected row, including those reported as missing in the loop, so that
        // the last comparison shows the full difference and not a part of it.
        std::map<std::string, std::vector<std::string>> expectedOrder;
        for (const auto& e : kExpectedColumns) {
            expectedOrder[e.table].push_back(e.column);
            std::string key = std::string(e.table) + "." + e.column;
            auto it = actual.find(key);
            if (it == actual.end()) {
                // Reported without ending the test, and the row is skipped because there is
                // nothing to compare: one run then lists all the missing columns at once.
                ADD_FAILURE() << "missing column " << key;
                continue;
            }
            EXPECT_EQ(it->second.type, Normalized(e.type)) << key;
            EXPECT_EQ(it->second.notNull, e.notNull) << key;
            EXPECT_EQ(it->second.defaultValue, e.defaultValue) << key;
            std::string t = e.type;
            // CHAR, VARCHAR and text blobs carry a character set; numbers, dates and binary blobs
            // are left out. The prefix tests do not catch a blob, hence the search for TEXT.
            if (t.rfind("VARCHAR", 0) == 0 || t.rfind("CHAR", 0) == 0 || t.find("TEXT") != std::string::npos) {
                // In Firebird, 53 is the number of WIN1252. A column created with another set
                // would have the right type text and still store accented letters differently,
                // which is why the set is checked apart from the type.
                EXPECT_EQ(it->second.charset, 53) << key << " is not WIN1252";
            }
        }
        EXPECT_EQ(order, expectedOrder);  // the same tables, the same columns in the same order

        // Each key is flattened into one string, kind|table|referenced table|columns, so that a
        // single map comparison covers all of its parts.
        std::map<std::string, std::string> keys, expectedKeys;
        DbQuery k(db);
        // Gives one row per column of a key, not per key. The inner query follows a foreign key to
        // the unique or primary key it points at and takes that key's table; for the other kinds
        // it finds nothing and yields null. Not-null and check constraints are left out by their
        // type.
        k.SetSQL(
            "SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$CONSTRAINT_TYPE, RC.RDB$RELATION_NAME, S.RDB$FIELD_NAME, "
            "(SELECT R2.RDB$RELATION_NAME FROM RDB$REF_CONSTRAINTS RF2 "
            "  JOIN RDB$RELATION_CONSTRAINTS R2 ON R2.RDB$CONSTRAINT_NAME = RF2.RDB$CONST_NAME_UQ "
            "  WHERE RF2.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME) "
            "FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
            "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RC.RDB$RELATION_NAME "
            "WHERE RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY') "
            "AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
            "ORDER BY RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION");
        for (k.Open(); !k.Eof(); k.Next()) {
            auto& v = keys[k.Field(0).AsString()];
            // An empty string means that this is the first row of the key, because after it the
            // string holds at least the separators. PK_NFSE_BUSCA_TRIGRAMA starts as "PRIMARY
            // KEY|NFSE_BUSCA_TRIGRAMA||C_TRIGRAMA" and its second row appends ",ID_OS_CABECALHO".
            // This depends on the ORDER BY, which delivers the segments in key order.
            if (v.empty())
                v = k.Field(1).AsString() + "|" + k.Field(2).AsString() + "|" + k.Field(4).AsString() + "|";
            else
                v += ",";
            v += k.Field(3).AsString();
        }
        for (const auto& e : kExpectedConstraints)
            expectedKeys[e.name] = std::string(e.kind) + "|" + e.table + "|" + e.references + "|" + e.columns;
        // Fails for a key too many as well as for one too few or different, so no separate search
        // for leftovers is needed.
        EXPECT_EQ(keys, expectedKeys);

        std::map<std::string, std::pair<std::string, std::string>> indexes;
        DbQuery i(db);
        // The NOT EXISTS drops the indexes that the engine creates behind primary, unique and
        // foreign keys; the columns of those were compared just above. What remains are the
        // indexes made by a CREATE INDEX.
        i.SetSQL(
            "SELECT I.RDB$INDEX_NAME, I.RDB$RELATION_NAME, S.RDB$FIELD_NAME FROM RDB$INDICES I "
            "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
            "WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C "
            "WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION");
        for (i.Open(); !i.Eof(); i.Next()) {
            auto& v = indexes[i.Field(0).AsString()];
            v.first = i.Field(1).AsString();
            // The comma goes in only once there is a column before it. As with the keys, the
            // segment order from the query decides the text: C_DT_ABERTURA,C_NRO_OS would not
            // match the same two columns reversed.
            v.second += (v.second.empty() ? "" : ",") + i.Field(2).AsString();
        }
        EXPECT_EQ(indexes, kExpectedIndexes);

        std::set<std::string> generators;
        DbQuery g(db);
        // The system flag keeps out the generators that the engine has for itself. Their current
        // values are not compared, only their names.
        g.SetSQL("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
        for (g.Open(); !g.Eof(); g.Next()) generators.insert(g.Field(0).AsString());
        EXPECT_EQ(generators, kExpectedGenerators);

        std::map<std::string, std::pair<std::string, int>> triggers;
        DbQuery t(db);
        // The flag again excludes what the engine creates, such as the triggers behind check
        // constraints. A null in RDB$TRIGGER_INACTIVE counts as active, hence the COALESCE to 0.
        t.SetSQL(
            "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
            "COALESCE(RDB$TRIGGER_INACTIVE, 0) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
        for (t.Open(); !t.Eof(); t.Next()) {
            triggers[t.Field(0).AsString()] = {t.Field(1).AsString(), t.Field(2).AsInteger()};
            // This and the next line hold for every trigger found, including one that is not
            // expected; the trigger's name is added to the message because the values alone would
            // not tell which row failed.
            EXPECT_EQ(t.Field(3).AsInteger(), 0) << t.Field(0).AsString();
            EXPECT_EQ(t.Field(4).AsInteger(), 0) << t.Field(0).AsString();
        }
        EXPECT_EQ(triggers, kExpectedTriggers);
    }

    // Declared before the connection and therefore destroyed after it: the connection goes first,
    // and only then the folder in which its database file lies.
    TempFolder tmp;
    DbConnection db;
};

// Version and name of each migration in the order they run, as Recorded returns them. The versions
// start at 0 and have no gaps, so the number of recorded rows is also the version that comes next;
// the failure test relies on this. A new migration is appended here.
const char* const kNames[] = {
    "0 000_base_erp", "1 001_nfse_os", "2 002_os_servicos_padrao_nacional",
    "3 003_nfse_config_inscricao_municipal", "4 004_nfse_config_schemas",
    "5 005_nfse_config_certificado_senha_widen", "6 006_nfse_config_certificado_validade",
    "7 007_nfse_retencoes_federais", "8 008_nfse_ibscbs", "9 009_nfse_simples_nacional_fator_r",
    "10 010_nfse_tabela_correlacao_ibscbs", "11 011_nfse_tabela_correlacao_widen_textos",
    "12 012_nfse_ibscbs_codigo_nbs", "13 013_nfse_config_dps", "14 014_nfse_participante_exterior",
    "15 015_nfse_servico_valor_padrao", "16 016_nfse_documento_tributacao", "17 017_nfse_regra_iss",
    "18 018_nfse_regra_retencoes", "19 019_nfse_parametrizacao_municipal",
    "20 020_empresa_certificado_senha_widen", "21 021_nfse_config_arquivo_ca",
    "22 022_nfse_tabela_correlacao_contagens",
    "23 023_nfse_config_regime_apuracao_sn",
    "24 024_nfse_indices_listas",
    "25 025_nfse_emissao_trava",
    "26 026_nfse_param_mun_falha",
    "27 027_nfse_param_mun_trava",
    "28 028_nfse_servico_tributos_aproximados",
    "29 029_nfse_busca_trigramas",
    "30 030_os_servico_descricao_widen",
    "31 031_os_competencia",
    "32 032_nfse_leiaute_ambiente",
    "33 033_nfse_config_aliquota_efetiva_sn",
    "34 034_nfse_dps_enviada",
    "35 035_nfse_indices_pendencias",
    "36 036_nfse_busca_pecas_curtas",
    "37 037_nfse_busca_ordem_das_listas",
    "38 038_nfse_emissao_escritas",
    "39 039_nfse_busca_pecas_de_quatro",
};

// Covers the two runs that matter most: the first start on an empty database, which must build
// everything, and a start on a current one, which must do next to nothing.
TEST_F(MigrationTest, FreshDatabaseGetsEveryMigrationOnceAndTheDefinedSchema) {
    int statements = 0;
    {
        // Scoped so that the counter stops with the run, and the checks that follow are not part
        // of the count.
        ScopedDdlObserver count([&](std::string_view) { ++statements; });
        ExecutarMigracoes(&db);
    }
    // A lower bound and not an exact count, so it survives new migrations. It also shows that the
    // observer really sees the statements; without it, the zero expected of the second run would
    // prove nothing.
    EXPECT_GT(statements, 100);
    EXPECT_EQ(Recorded(), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
    ExpectSchemaAsDefined();
    // The migrations also insert data: a fixed list of eight services. One of them is checked
    // field by field below, with both its codes and the values it is given for type, active flag
    // and withholding.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_SERVICOS"), 8);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_SERVICOS WHERE C_DESCRICAO = 'PROGRAMACAO' AND "
                     "C_NFSE_CODIGO_SERVICO = '0102' AND C_NFSE_ITEM_LISTA_SERVICO = '010201' AND "
                     "C_NFSE_ATIVO = 'S' AND C_TIPO = 'SERVICO' AND C_NFSE_ISS_RETIDO = 'N'"), 1);

    // Up to date: the second run executes no schema statement, records nothing, and ends one
    // transaction (each commit is a forced write of the database at every start).
    statements = 0;
    // Used here for its counters and not to cause a failure. The test keeps its own shared
    // pointer, so the counts can still be read once the object has been taken off the connection.
    auto operacoes = std::make_shared<TFalhaProgramada>();
    db.SetFalhaProgramada(operacoes);
    {
        ScopedDdlObserver count([&](std::string_view) { ++statements; });
        ExecutarMigracoes(&db);
    }
    // Detached before Recorded is called below, because the transaction of that query would
    // otherwise be counted together with the one of the run.
    db.SetFalhaProgramada(nullptr);
    EXPECT_EQ(statements, 0);
    // Commits and rollbacks are added up because either way of ending the transaction would do;
    // what must not happen is one transaction per migration that is already in place.
    EXPECT_EQ(operacoes->Contagem(TOperacaoBanco::Commit) + operacoes->Contagem(TOperacaoBanco::Rollback), 1);
    EXPECT_EQ(Recorded().size(), std::size(kNames));
    // Asked after the last query, so it covers the run and the reading of the table: neither
    // leaves a transaction open on the connection.
    EXPECT_FALSE(db.Transaction().Active());
}

// An interrupted migration leaves its earlier statements in the database but no record of itself.
// The next run therefore starts that migration again from its first statement and has to pass over
// what is already there, ending with the same schema as an undisturbed run.
TEST_F(MigrationTest, FailureInTheMiddleOfAMigrationIsCompletedByTheNextRun) {
    struct Case {
        const char* failAt;   // text of the statement that fails
        int version;          // the migration it belongs to
        const char* leftBehind;  // an object of that migration that the failed run already made
    };
    // Each case stops at a different kind of statement: an added column, a foreign key, an index,
    // a unique key and a grant. The queries for what was left behind are written to give exactly 1
    // when the earlier step did take place.
    const Case cases[] = {
        {"C_NFSE_ALIQUOTA_CSLL", 7, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = 'C_NFSE_ALIQUOTA_COFINS'"},
        {"FK_NFSE_DOCUMENTO_OS", 1, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NFSE_DOCUMENTO'"},
        {"IDX_NFSE_TAB_CLASSTRIB_ITEM", 10, "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IDX_NFSE_TAB_CLASSTRIB_NBS'"},
        {"UQ_NFSE_REGRA_ISS_CHAVE", 17, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NFSE_REGRA_ISS'"},
        {"C_TOMADOR_NIF", 16, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = 'C_TOMADOR_COD_PAIS'"},
        // A duplicate index already dropped: the next run drops the other and goes on.
        {"GRANT SELECT ON OS_CABECALHO TO TRIGGER NFSE_BUSCA_DOC_AIUD", 38,
         "SELECT COUNT(*) FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE "
         "RDB$INDEX_NAME IN ('IDX_NFSE_DOC_OS', 'IDX_NFSE_EVENTO_DOC'))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        // SetUp has already created a database, and the case before has filled it. Dropping and
        // creating it anew gives each case the same empty start under the same file name.
        db.DropDatabase();
        testing::CreateTestDatabase(db, tmp.File("mig.fdb"));
        MigrateFailingAt(c.failAt);
        auto recorded = Recorded();
        // As versions count from 0, a failure in migration 7 leaves versions 0 to 6 recorded,
        // which are 7 rows; a failure in migration 1 leaves one. It is an ASSERT because after
        // another count the rest of the case would test something else.
        ASSERT_EQ(recorded.size(), static_cast<size_t>(c.version));  // the failed one is not recorded
        EXPECT_EQ(Scalar(c.leftBehind), 1);
        // The second run happens on a new connection, as it would after the program was started
        // again, and so works from what the failed run left in the database and not from the state
        // of the old connection.
        db.Close();
        db.Open();
        ExecutarMigracoes(&db);
        EXPECT_EQ(Recorded(), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
        // The full comparison, and not just a look at the object that failed: it also catches a
        // step that the repeated migration skipped because it took it for done.
        ExpectSchemaAsDefined();
    }
}

// Starts from a database that already has some of the tables, with fewer columns, other widths and
// rows in use. The migrations may add and widen, but must not rebuild these tables or lose what
// they hold.
TEST_F(MigrationTest, ErpDatabaseKeepsItsTablesAndRows) {
    // Two of the later columns are already present and the others are not, so the migrations meet
    // both situations in one table: a column to leave alone and a column to add.
    Exec("CREATE TABLE OS_SERVICOS (ID_OS_SERVICOS INTEGER NOT NULL, C_DESCRICAO VARCHAR(100), "
         "C_TIPO VARCHAR(10), C_VALOR NUMERIC(15,2), C_ALT_PR_VENDA VARCHAR(1), C_PORC_COMISSAO NUMERIC(15,2), "
         "C_NFSE_ITEM_LISTA_SERVICO VARCHAR(30), C_NFSE_COD_TRIB_MUNICIPIO VARCHAR(30), "
         "CONSTRAINT PK_OS_SERVICOS PRIMARY KEY (ID_OS_SERVICOS))");
    // The service code 010101 also belongs to the list that the migrations insert, under another
    // description, so this row shows what becomes of a service that exists already.
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_ITEM_LISTA_SERVICO, "
         "C_NFSE_COD_TRIB_MUNICIPIO) VALUES (40, 'Sistemas sob medida', 'SERV', 150, '010101', '123')");
    // An ERP company table whose password column is already wider than ours.
    Exec("CREATE TABLE EMPRESA (C_RAZAOSOCIAL VARCHAR(50) NOT NULL, C_SENHA_CERTIFICADO VARCHAR(800))");
    // An ERP order with its line and its note, in the ERP's own tables.
    for (const char* tabela : {"OS_CABECALHO", "OS_CP_SERVICOS"}) {
        std::string sql = std::string("CREATE TABLE ") + tabela + " (";
        // The column definitions come from the schema itself, limited to those whose Desde is 0.
        // Later ones, such as C_NFSE_COMPETENCIA, are left out, so that the migrations have to add
        // them to a table with a row in it.
        for (const TColunaDef& col : TabelaSchema(tabela).Colunas)
            if (col.Desde == 0) sql += std::string(col.Nome) + " " + DefinicaoColuna(col) + ", ";
        // Each column ended with a comma and a space, so the constraint can close the list
        // directly. Both tables name their key after themselves: OS_CABECALHO gets PK_OS_CABECALHO
        // on ID_OS_CABECALHO.
        Exec(sql + "CONSTRAINT PK_" + tabela + " PRIMARY KEY (ID_" + tabela + "))");
    }
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_OBS) VALUES (3, 30, 'OS criada pelo modulo Talvane')");
    Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, C_DESCRICAO) VALUES (5, 3, 'Revisao "
         "geral')");
    ExecutarMigracoes(&db);

    // Still eight and not nine: the row with code 010101 was recognised as one of the listed
    // services and updated, and the other seven were inserted.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_SERVICOS"), 8);
    DbQuery q(db);
    q.SetSQL("SELECT * FROM OS_SERVICOS WHERE C_NFSE_ITEM_LISTA_SERVICO = '010101'");
    q.Open();
    // The key and the price of the existing row are kept, since orders refer to the one and the
    // price was set by its user; description, type and municipal code take the values of the list.
    EXPECT_EQ(q.Field("ID_OS_SERVICOS").AsInteger(), 40);
    EXPECT_EQ(q.Field("C_DESCRICAO").AsString(), "ANALISE E DESENVOLVIMENTO DE SISTEMAS");
    EXPECT_EQ(q.Field("C_TIPO").AsString(), "SERVICO");
    // Raw gives the amount in ten-thousandths: 150 * 10,000 = 1,500,000.
    EXPECT_EQ(q.Field("C_VALOR").AsCurrency().Raw(), 1500000);
    EXPECT_EQ(q.Field("C_NFSE_COD_TRIB_MUNICIPIO").AsString(), "");
    EXPECT_EQ(q.Field("C_NFSE_ATIVO").AsString(), "S");
    // Together with the next line this shows that the code occurs once, so no second row was
    // inserted beside the existing one.
    q.Next();
    EXPECT_TRUE(q.Eof());
    // Existing tables are not rebuilt: the ERP's column set stays, ours is only added.
    EXPECT_EQ(TamanhoColuna(db, "EMPRESA", "C_SENHA_CERTIFICADO"), 800);
    // EMPRESA existed with two columns, and a column that belongs to the table's creation is not
    // added afterwards. A new database does have it, as kExpectedColumns shows.
    EXPECT_FALSE(ColunaExiste(db, "EMPRESA", "C_FANTASIA"));
    EXPECT_TRUE(ColunaExiste(db, "os_servicos", "c_nfse_valor_padrao"));  // probes ignore case
    // The line's description is widened to what the note holds; the order keeps what it stores.
    EXPECT_EQ(TamanhoColuna(db, "OS_CP_SERVICOS", "C_DESCRICAO"), 2000);
    EXPECT_EQ(Text("SELECT C_DESCRICAO FROM OS_CP_SERVICOS WHERE ID_OS_CP_SERVICOS = 5"), "Revisao geral");
    EXPECT_EQ(Text("SELECT C_OBS FROM OS_CABECALHO WHERE ID_OS_CABECALHO = 3"), "OS criada pelo modulo Talvane");
    // The added column is null in the order that was there before; the migration does not invent a
    // value for it. The count is 1 because the table holds only that order.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO WHERE C_NFSE_COMPETENCIA IS NULL"), 1);
    EXPECT_EQ(Recorded().size(), std::size(kNames));
}

// Rows written before a migration must get proper values in the columns it adds. The rows are
// inserted while the database stands at version 12, between a failed run and the one that
// completes it.
TEST_F(MigrationTest, ConfigurationRowsGetTheirBackfills) {
    MigrateFailingAt("C_INFORMAR_IM_DPS");  // stops at migration 013 with the table in place
    // Every nature from 1 to 6 and a null, so that both the values that are translated and those
    // that fall back are seen. The rows bring no key; the table's insert trigger numbers them,
    // which makes the ORDER BY below return them in the order of this list.
    for (const char* nature : {"3", "4", "5", "6", "1", "2", "NULL"})
        Exec(std::string("INSERT INTO NFSE_CONFIG (C_NATUREZA_OPERACAO) VALUES (") + nature + ")");
    ExecutarMigracoes(&db);
    DbQuery q(db);
    q.SetSQL("SELECT C_NATUREZA_OPERACAO, C_EXIGIBILIDADE_ISS, C_INFORMAR_IM_DPS, C_ALIQUOTA_PIS "
             "FROM NFSE_CONFIG ORDER BY ID_NFSE_CONFIG");
    std::vector<std::string> got;
    // Each row becomes one text: nature, ">", the enforceability value, the flag, a space and the
    // PIS rate. "3>2S 0.6500" reads as nature 3 turned into 2, flag S, and the default rate of
    // 0.65 with the column's four decimals.
    for (q.Open(); !q.Eof(); q.Next())
        got.push_back(q.Field(0).AsString() + ">" + q.Field(1).AsString() + q.Field(2).AsString() + " " +
                      q.Field(3).AsString());
    // Natures 4, 5 and 6 keep their number and 3 becomes 2; 1, 2 and null all end as 0. The null
    // nature itself stays null and prints as nothing before the ">".
    EXPECT_EQ(got, (std::vector<std::string>{"3>2S 0.6500", "4>4S 0.6500", "5>5S 0.6500", "6>6S 0.6500",
                                             "1>0S 0.6500", "2>0S 0.6500", ">0S 0.6500"}));
}

// Tests by inserts what the comparison of the schema cannot show: what the triggers do to a row,
// and which rows the keys refuse.
TEST_F(MigrationTest, KeysTriggersAndUniqueRules) {
    ExecutarMigracoes(&db);
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_HORA_ABERTURA) VALUES (7, '01:02:03')");
    // The hour given in the insert must not survive, because the insert trigger of the table
    // replaces it. The comparison would not count a null either, so the row is known to have
    // received some other hour.
    EXPECT_NE(Scalar("SELECT COUNT(*) FROM OS_CABECALHO WHERE C_HORA_ABERTURA <> '01:02:03'"), 0);
    // A key that the insert brings is kept. It takes no number from the generator, which is why
    // the next document, inserted without a key, gets 1 and not 501.
    Exec("INSERT INTO NFSE_DOCUMENTO (ID_NFSE_DOCUMENTO, ID_OS_CABECALHO) VALUES (500, 7)");
    DbQuery ins(db);
    ins.SetSQL("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO) VALUES (:OS) RETURNING ID_NFSE_DOCUMENTO, C_STATUS, C_AMBIENTE");
    ins.Param("OS").SetInteger(7);
    // The values after RETURNING are read from the same query object: the key set by the trigger
    // and the two column defaults, none of which the insert mentioned.
    ins.ExecSQL();
    EXPECT_EQ(ins.Field(0).AsInteger(), 1);
    EXPECT_EQ(ins.Field(1).AsString(), "PENDENTE");
    EXPECT_EQ(ins.Field(2).AsInteger(), 2);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = 500"), 1);

    // The first four leave out the primary key of a table in which no trigger fills it, so the
    // not-null rule refuses them, although generators exist for three of those tables. The last
    // one refers to an order that does not exist and is refused by the foreign key.
    for (const char* noKey : {"INSERT INTO OS_SERVICOS (C_DESCRICAO) VALUES ('X')",
                              "INSERT INTO OS_CABECALHO (C_NRO_OS) VALUES (1)",
                              "INSERT INTO OS_CP_SERVICOS (C_DESCRICAO) VALUES ('X')",
                              "INSERT INTO NFSE_TAB_CORRELACAO_META (C_QTD_INDOP) VALUES (1)",
                              "INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO) VALUES (999)"})
        EXPECT_THROW(Exec(noKey), EDatabaseError) << noKey;
    for (const char* table : {"NFSE_REGRA_ISS", "NFSE_REGRA_RETENCOES"}) {
        // Three columns of the unique key are not named and take their default 0, so both inserts
        // carry the key 3550308, 1, 0, 0, 0. The start of validity is not part of that key: a
        // second rule for the same combination is refused even with another date.
        std::string sql = std::string("INSERT INTO ") + table +
                          " (C_MUNICIPIO_EMISSOR, ID_OS_SERVICOS, C_DT_INICIO_VIGENCIA) VALUES (3550308, 1, '2025-01-01')";
        Exec(sql);
        EXPECT_THROW(Exec(sql), EDatabaseError) << table;
    }
    Exec("INSERT INTO NFSE_PARAM_MUN_ALIQUOTA (C_AMBIENTE, C_COD_MUN, C_COD_SERVICO, C_SITUACAO) VALUES ('2', 1, '010101', 'OK')");
    // The two rows differ in their status only, which is not in the unique key of environment,
    // municipality and service code. A service has one row per municipality and environment, and a
    // new result has to update it.
    EXPECT_THROW(Exec("INSERT INTO NFSE_PARAM_MUN_ALIQUOTA (C_AMBIENTE, C_COD_MUN, C_COD_SERVICO, C_SITUACAO) "
                      "VALUES ('2', 1, '010101', 'ERRO')"),
                 EDatabaseError);
}

// The table exists beforehand with one column wider than its definition and two narrower, and
// without a primary key, so one run shows each way the migrations treat an existing column.
TEST_F(MigrationTest, TypeChangesWidenButNeverNarrow) {
    Exec("CREATE TABLE NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB INTEGER NOT NULL, C_ITEM_LC116 VARCHAR(10), "
         "C_DESC_ITEM VARCHAR(200), C_NBS VARCHAR(20), C_DESC_NBS VARCHAR(2000), C_PS_ONEROSA VARCHAR(1), "
         "C_ADQ_EXTERIOR VARCHAR(1), C_CINDOP VARCHAR(10), C_LOCAL_INCIDENCIA VARCHAR(300), "
         "C_CCLASSTRIB VARCHAR(20), C_NOME_CCLASSTRIB VARCHAR(500))");
    // The row carries accented letters, so that a widening which copied the text through another
    // character set would be noticed when it is read back at the end.
    Exec("INSERT INTO NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB, C_DESC_ITEM) VALUES (1, 'descrição')");
    ExecutarMigracoes(&db);
    // From 200 to 1000, and the name of the class below from 500 to 1000. C_DESC_NBS was created
    // with 2000 and stays there, although its definition says 1000: narrowing could cut text that
    // is already stored.
    EXPECT_EQ(TamanhoColuna(db, "NFSE_TAB_CLASSTRIB", "C_DESC_ITEM"), 1000);
    EXPECT_EQ(TamanhoColuna(db, "NFSE_TAB_CLASSTRIB", "C_DESC_NBS"), 2000);
    EXPECT_EQ(TamanhoColuna(db, "NFSE_TAB_CLASSTRIB", "C_NOME_CCLASSTRIB"), 1000);
    // These two are in tables that the migrations created themselves here, and they end at the
    // width that the later widening migrations ask for.
    EXPECT_EQ(TamanhoColuna(db, "NFSE_CONFIG", "C_CERTIFICADO_SENHA"), 500);
    EXPECT_EQ(TamanhoColuna(db, "EMPRESA", "C_SENHA_CERTIFICADO"), 500);
    // The existing table had neither its key nor its trigger. Both are added on their own, because
    // the step that creates the table is passed over when the table is there.
    EXPECT_TRUE(ConstraintExiste(db, "pk_nfse_tab_classtrib"));
    EXPECT_TRUE(TriggerExiste(db, "NFSE_TAB_CLASSTRIB_BI"));
    DbQuery q(db);
    q.SetSQL("SELECT C_DESC_ITEM FROM NFSE_TAB_CLASSTRIB");
    q.Open();
    EXPECT_EQ(q.Field(0).AsString(), "descrição");
}

// Without a database or a fixture: a null connection has to be refused with a message before
// anything is read through it.
TEST(MigrationRunnerTest, NoConnection) {
    try {
        ExecutarMigracoes(nullptr);
        // Reached only when nothing was thrown. An exception of a type outside std::runtime_error
        // is not caught here and makes the framework fail the test as well.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Conexao FireDAC nao informada.");
    }
}

// Identifiers cannot be bound as parameters, so these helpers put them into the statement text.
// They accept plain names only and refuse the rest before they use the connection.
TEST(MigrationRunnerTest, BuildersRefuseIdentifiersThatAreNotPlainNames) {
    DbConnection none;  // never reached: the name is refused first
    EXPECT_THROW(CriarGeneratorSeAusente(none, "G; DROP TABLE X"), std::invalid_argument);
    // Even a single lower-case letter is refused here, unlike in the functions that only ask
    // whether a column or constraint exists, which ignore case.
    EXPECT_THROW(AdicionarColunaSeAusente(none, "T", "c", "INTEGER"), std::invalid_argument);
    // Every name is checked and not just the first: table, trigger and generator are acceptable
    // here, and the column alone causes the refusal.
    EXPECT_THROW(CriarTriggerAutoIncremento(none, "T_BI", "T", "GEN", "ID) THEN"), std::invalid_argument);
}

}  // namespace
}  // namespace talvane
