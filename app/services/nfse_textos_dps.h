// The note's texts that the DPS carries in fields of the national "plain string" type, which takes
// the characters U+0020 to U+00FF only: typographic punctuation becomes its plain form, and any
// other character outside that range is refused before sending, naming the field and the character.
// Free texts that the layout lets carry anything (names, the service description) are not here and
// keep what was typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

// Dashes to "-", curly quotes to their straight forms, the ellipsis to "..."; the rest unchanged.
std::string FormaSimplesDeTexto(std::string_view texto);
// The first character of the text outside U+0020-U+00FF (an invalid byte counts as one), or empty.
std::string PrimeiroCaractereForaDoPadrao(std::string_view texto);

// Calls f(tag, rotulo, texto) for every plain-string text of the note, in document order; `texto`
// is a reference into the note (const when the note is).
template <typename TNota, typename F>
void ParaCadaTextoSimplesDaNota(TNota& n, F&& f) {
    auto& t = n.Tomador;
    f("xLgr", "Logradouro do tomador", t.Endereco.Logradouro);
    f("nro", "Número do endereço do tomador", t.Endereco.Numero);
    f("xCpl", "Complemento do endereço do tomador", t.Endereco.Complemento);
    f("xBairro", "Bairro do tomador", t.Endereco.Bairro);
    f("email", "E-mail do tomador", t.Email);
    f("email", "E-mail do intermediário", n.Intermediario.Email);
    auto& s = n.Servico;
    f("nDI", "Número da declaração de importação", s.ComExtNumDI);
    f("nRE", "Número do registro de exportação", s.ComExtNumRE);
    f("xNome", "Nome do evento", s.EventoNome);
    f("xLgr", "Logradouro do evento", s.EventoLogradouro);
    f("nro", "Número do endereço do evento", s.EventoNumero);
    f("xCpl", "Complemento do endereço do evento", s.EventoComplemento);
    f("xBairro", "Bairro do evento", s.EventoBairro);
}

// The engine's schema refusal of the DPS (libxml2's " --> code - message") as a Portuguese sentence
// naming the field and the reason; a text of another form is returned as it is.
std::string MotivoSchemaEmPortugues(const std::string& ADescricao);

// The note with the plain form in each of those texts.
void FormaSimplesNosCamposDPS(TNFSeNota& ANota);
// One sentence per text (of the note, and the issuer's e-mail of the settings) that still holds a
// character the DPS can't carry once in plain form.
std::vector<std::string> ConferirTextosSimples(const TNFSeConfig& AConfig, const TNFSeNota& ANota);

}  // namespace talvane
