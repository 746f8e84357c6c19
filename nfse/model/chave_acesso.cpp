/*
 * Checks, takes apart and builds the 50-character access key, and checks the layout of the DPS
 * identifier. Validation rests on one character scan, which takes the offset of the registration
 * because the key and the DPS identifier hold it at different places. Layout and check digit are
 * separate questions: splitting a key or taking it out of an Id tests the layout alone, and
 * DigitoChaveConfere adds the digit. Building runs the other way, padding each part, joining them
 * to 49 characters and computing the last one.
 */
#include "nfse/model/chave_acesso.h"

namespace talvane {

namespace {

constexpr std::size_t kTamanhoChave = 50;
constexpr std::size_t kInicioInscricao = 9;
constexpr std::size_t kTamanhoInscricao = 14;

bool Digito(char c) noexcept { return c >= '0' && c <= '9'; }

// Digits, with the 14 characters of the registration at `inscricao` also upper-case letters.
bool DigitosComInscricao(std::string_view t, std::size_t inscricao) noexcept {
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        const bool letra = i >= inscricao && i < inscricao + kTamanhoInscricao && c >= 'A' && c <= 'Z';
        if (!letra && !Digito(c)) return false;
    }
    return true;
}

// The text padded with zeros in front to `largura`; empty when longer or not all digits (letters
// too when `letras`).
std::string Campo(std::string_view texto, std::size_t largura, bool letras = false) {
    if (texto.size() > largura) return {};
    for (char c : texto)
        if (!Digito(c) && !(letras && c >= 'A' && c <= 'Z')) return {};
    return std::string(largura - texto.size(), '0') + std::string(texto);
}

}  // namespace

bool ChaveNFSeValida(std::string_view Chave) noexcept {
    return Chave.size() == kTamanhoChave && DigitosComInscricao(Chave, kInicioInscricao);
}

bool IdDpsValido(std::string_view IdDps) noexcept {
    // 45 is "DPS" plus 42 characters. The offset 8 counts from after the prefix, and the size test
    // comes first so that substr(3) cannot throw inside this noexcept function.
    return IdDps.size() == 45 && IdDps.substr(0, 3) == "DPS" && DigitosComInscricao(IdDps.substr(3), 8);
}

char DigitoChaveAcesso(std::string_view Primeiros49) noexcept {
    // The layout test keeps other characters out of the sum, where subtracting '0' gives 0 to 9
    // for digits and 17 to 42 for 'A' to 'Z'.
    if (Primeiros49.size() != kTamanhoChave - 1 || !DigitosComInscricao(Primeiros49, kInicioInscricao)) return '\0';
    int soma = 0, peso = 2;
    for (auto it = Primeiros49.rbegin(); it != Primeiros49.rend(); ++it) {
        soma += (*it - '0') * peso;
        // The last character weighs 2, the eighth from the right 9, and the ninth 2 again.
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int resto = soma % 11;
    // Remainder 5 gives '6'. Remainder 1 would give 10, which is not one digit, so it becomes '0'
    // as remainder 0 does.
    return static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
}

bool DigitoChaveConfere(std::string_view Chave) noexcept {
    return ChaveNFSeValida(Chave) && Chave.back() == DigitoChaveAcesso(Chave.substr(0, kTamanhoChave - 1));
}

std::optional<TChaveAcessoPartes> PartesDaChave(std::string_view Chave) {
    if (!ChaveNFSeValida(Chave)) return std::nullopt;
    TChaveAcessoPartes p;
    p.CodigoMunicipio = Chave.substr(0, 7);
    p.AmbienteGerador = Chave[7];
    p.TipoInscricao = Chave[8];
    p.Inscricao = Chave.substr(kInicioInscricao, kTamanhoInscricao);
    // Each offset is the previous one plus its width: 9 + 14 = 23, 23 + 13 = 36, 36 + 4 = 40, 40 +
    // 9 = 49.
    p.NumeroNFSe = Chave.substr(23, 13);
    p.AnoMes = Chave.substr(36, 4);
    p.Codigo = Chave.substr(40, 9);
    p.DigitoVerificador = Chave[49];
    return p;
}

std::string MontarChaveAcesso(const TChaveAcessoPartes& Partes) {
    // Order and widths must mirror PartesDaChave and add up to 49. AnoMes must already have four
    // characters, since padding "701" would turn it into another date. Partes.DigitoVerificador is
    // not read; the digit is computed anew.
    const std::string campos[] = {
        Campo(Partes.CodigoMunicipio, 7),
        Campo(std::string_view(&Partes.AmbienteGerador, 1), 1),
        Campo(std::string_view(&Partes.TipoInscricao, 1), 1),
        Campo(Partes.Inscricao, kTamanhoInscricao, true),
        Campo(Partes.NumeroNFSe, 13),
        Partes.AnoMes.size() == 4 ? Campo(Partes.AnoMes, 4) : std::string(),
        Campo(Partes.Codigo, 9),
    };
    std::string base;
    for (const std::string& c : campos) {
        // Campo pads an empty part to zeros, so an empty result here means a rejected part.
        if (c.empty()) return {};
        base += c;
    }
    const char dv = DigitoChaveAcesso(base);
    return dv ? base + dv : std::string();
}

std::string ChaveDoIdNFSe(std::string_view Id) {
    if (Id.size() != 3 + kTamanhoChave || Id.substr(0, 3) != "NFS") return {};
    const std::string_view chave = Id.substr(3);
    return ChaveNFSeValida(chave) ? std::string(chave) : std::string();
}

}  // namespace talvane
