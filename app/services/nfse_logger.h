// The engine contract's daily text log. It stays off until an emission switches it on in that
// emission's XML folder; from then on every module of every thread appends to the same file, the
// whole lines of one call at a time under one process-wide lock.
#pragma once

#include <span>
#include <string>

namespace talvane {

// Stores the folder (empty: the executable's folder) and the switch, under the log's lock.
void ConfigurarLog(const std::string& pasta, bool habilitado);
// The full path of today's file: "NFSe_yyyymmdd.log" in the log folder.
std::string NomeArquivoLog();
// "[hh:nn:ss][LEVEL] message", without the line end.
std::string FormatarLinhaLog(const std::string& nivel, const std::string& mensagem);
// Appends one line when the log is on. Never raises: a line that cannot be written is lost, since
// logging must never stop an operation.
void GravarLog(const std::string& nivel, const std::string& mensagem);
// The lines of one call, in order and in one write, all at the same time of day.
void GravarLinhasLog(const std::string& nivel, std::span<const std::string> mensagens);

}  // namespace talvane
