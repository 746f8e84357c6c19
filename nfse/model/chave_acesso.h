// The national NFS-e access key: 50 characters, the municipality of issue (7), the issuing
// environment (1), the kind of registration (1), the issuer's registration (14, an alphanumeric CNPJ's
// letters included), the note's number (13), the year and month of issue (AAMM), a code (9) and a
// check digit (modulo 11, weights 2..9 from the right, remainders 0 and 1 giving 0; a letter counts
// as its character code minus 48, as in the CNPJ). The DPS identifier shares the registration rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvane {

struct TChaveAcessoPartes {
    std::string CodigoMunicipio;  // 7 digits
    char AmbienteGerador = '0';
    char TipoInscricao = '0';
    std::string Inscricao;  // 14 characters, a CPF with zeros in front
    std::string NumeroNFSe;  // 13 digits
    std::string AnoMes;      // AAMM
    std::string Codigo;      // 9 digits
    char DigitoVerificador = '0';
};

// The layout only (lengths, digits, letters where the registration stands): what may go into a URL
// or a file name. The check digit is DigitoChaveConfere's.
bool ChaveNFSeValida(std::string_view Chave) noexcept;
// "DPS" and 42 characters, the registration (letters allowed) at 9-22 after "DPS".
bool IdDpsValido(std::string_view IdDps) noexcept;

// The check digit of the first 49 characters; '\0' when they are not 49 digits and registration
// letters.
char DigitoChaveAcesso(std::string_view Primeiros49) noexcept;
// A valid layout whose last character is the check digit of the others.
bool DigitoChaveConfere(std::string_view Chave) noexcept;

// The parts of a key of valid layout; nothing otherwise.
std::optional<TChaveAcessoPartes> PartesDaChave(std::string_view Chave);
// The key of the parts (each padded with zeros in front to its width) with its check digit; empty
// when a part does not fit or holds other characters.
std::string MontarChaveAcesso(const TChaveAcessoPartes& Partes);

// The key of an infNFSe Id ("NFS" + key of valid layout); empty otherwise.
std::string ChaveDoIdNFSe(std::string_view Id);

}  // namespace talvane
