/*
 * Gives repositories their statements and converts between database fields and plain values. The
 * constructors turn the caller's pointer into a reference, and NovaConsulta binds each statement
 * to the repository's own transaction if it was given one. The readers map NULL to a neutral value
 * and the writers turn out-of-range or blank values into NULL. The error predicates sort a
 * database error by its Firebird codes.
 */
#include "app/data/repository_base.h"

#include <stdexcept>

#include "platform/text.h"

namespace talvane {

DbConnection& ConexaoObrigatoria(DbConnection* conexao) {
    if (!conexao) throw std::runtime_error("Conexao FireDAC nao informada.");
    return *conexao;
}

// FConnection is a reference, so the null check has to run inside the initialiser, before anything
// binds to it.
TNFSeRepositoryBase::TNFSeRepositoryBase(DbConnection* conexao)
    : FConnection(ConexaoObrigatoria(conexao)) {}

TNFSeRepositoryBase::TNFSeRepositoryBase(DbConnection* conexao, DbTransaction& transacao)
    : FConnection(ConexaoObrigatoria(conexao)), FTransacao(&transacao) {}

std::unique_ptr<DbQuery> TNFSeRepositoryBase::NovaConsulta() const {
    if (FTransacao) return std::make_unique<DbQuery>(FConnection, *FTransacao);
    return std::make_unique<DbQuery>(FConnection);
}

std::string CampoTexto(DbField& f) { return f.IsNull() ? std::string() : f.AsString(); }
int CampoInteiro(DbField& f) { return f.IsNull() ? 0 : f.AsInteger(); }
Currency CampoMoeda(DbField& f) { return f.IsNull() ? Currency() : f.AsCurrency(); }
TDateTime CampoDataHora(DbField& f) { return f.IsNull() ? 0.0 : f.AsDateTime(); }

std::string CampoTexto(DbQuery& q, std::string_view coluna) { return CampoTexto(q.Field(coluna)); }

int CampoInteiro(DbQuery& q, std::string_view coluna) { return CampoInteiro(q.Field(coluna)); }

int CampoInteiroOuMenosUm(DbQuery& q, std::string_view coluna) {
    auto& f = q.Field(coluna);
    return f.IsNull() ? -1 : f.AsInteger();
}

Currency CampoMoeda(DbQuery& q, std::string_view coluna) { return CampoMoeda(q.Field(coluna)); }

TDateTime CampoDataHora(DbQuery& q, std::string_view coluna) { return CampoDataHora(q.Field(coluna)); }

bool CampoBooleano(DbQuery& q, std::string_view coluna) {
    auto& f = q.Field(coluna);
    if (f.IsNull()) return false;
    // CHAR columns come back padded with blanks, so "S  " has to be trimmed before it is compared.
    const std::string v = Trim(f.AsString());
    return v == "S" || v == "s" || v == "1";
}

void ParamInteiroOuNulo(DbQuery& q, std::string_view nome, int valor) {
    if (valor < 0)
        q.Param(nome).SetNull();
    else
        q.Param(nome).SetInteger(valor);
}

void ParamDataOuNulo(DbQuery& q, std::string_view nome, TDateTime valor) {
    // Written as a negation so that a NaN also becomes NULL; DateOf drops the time of day.
    if (!(valor > 0))
        q.Param(nome).SetNull();
    else
        q.Param(nome).SetDate(DateOf(valor));
}

void ParamTextoOuNulo(DbQuery& q, std::string_view nome, std::string_view valor) {
    const std::string t = Trim(valor);
    if (t.empty())
        q.Param(nome).SetNull();
    else
        q.Param(nome).SetString(t);
}

namespace {
// Firebird's status codes (iberror.h).
constexpr std::intptr_t kDeadlock = 335544336;
constexpr std::intptr_t kLockConflict = 335544345;
constexpr std::intptr_t kNoDup = 335544349;
constexpr std::intptr_t kUpdateConflict = 335544451;
constexpr std::intptr_t kLockTimeout = 335544510;
constexpr std::intptr_t kUniqueKeyViolation = 335544665;
}  // namespace

bool ConflitoDeAtualizacao(const EDatabaseError& e) {
    // One error can carry several codes. A lock conflict that also reports the timeout counts as
    // an exhausted wait, not as an update conflict.
    if (EsperaDeBloqueioEsgotada(e)) return false;
    return e.HasCode(kUpdateConflict) || e.HasCode(kDeadlock) || e.HasCode(kLockConflict);
}

bool EsperaDeBloqueioEsgotada(const EDatabaseError& e) { return e.HasCode(kLockTimeout); }

bool ChaveDuplicada(const EDatabaseError& e) { return e.HasCode(kUniqueKeyViolation) || e.HasCode(kNoDup); }

bool ConexaoPerdida(const EDatabaseError& e) {
    // network_error, net_read_err, net_write_err, lost connection, shutdown, connection rejected
    for (std::intptr_t c : {335544721, 335544726, 335544727, 335544741, 335544528, 335544856, 335544648})
        if (e.HasCode(c)) return true;
    return false;
}

std::string BoolParaSN(bool valor) { return valor ? "S" : "N"; }

std::string TextoNaColuna(std::string_view texto, std::size_t largura) {
    // Trimming first keeps leading blanks from using up the width: "  Centro" at width 6 stays
    // "Centro". The cut itself may leave a trailing blank.
    return Utf8Left(Trim(texto), largura);
}

}  // namespace talvane
