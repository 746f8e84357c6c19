#!/usr/bin/env python3
"""Writes the embedded lists from the official tables kept in resources/.

  resources/TabServicos.ini        from resources/servicos/lc116.tsv, nacional.tsv and
                                   nacional-2026-02-09.tsv
  resources/NorqNFSeXServicos.ini  its municipality sections from resources/municipios/municipios.tsv;
                                   the hand-written part above the generated marker is kept

Run it after changing a table:   python3 scripts/gen-resources.py
With --check it only reports whether the INI files are in step with the tables (exit status 1 when not).
"""
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RES = ROOT / "resources"
SERVICOS = RES / "servicos"
MUNICIPIOS = RES / "municipios"
MARCADOR = "; ---- Municípios (gerado por scripts/gen-resources.py a partir de resources/municipios/) ----"

# Characters that do not decompose into a letter and a mark.
TROCAS = {"º": "o", "ª": "a", "–": "-", "—": "-", "“": '"', "”": '"', "‘": "'", "’": "'"}


def sem_acentos(texto):
    texto = "".join(TROCAS.get(c, c) for c in texto)
    base = unicodedata.normalize("NFD", texto)
    r = "".join(c for c in base if not unicodedata.combining(c))
    if not r.isascii():
        raise SystemExit(f"sem forma sem acentos: {texto!r}")
    return r


def ler_tsv(caminho, colunas):
    linhas = []
    for n, linha in enumerate(caminho.read_text(encoding="utf-8").splitlines(), 1):
        if not linha:
            continue
        partes = linha.split("\t")
        if len(partes) != colunas or any(not p.strip() for p in partes):
            raise SystemExit(f"{caminho}:{n}: esperadas {colunas} colunas")
        linhas.append(partes)
    return linhas


def secao(nome, chaves):
    return [f"[{nome}]"] + [f"{k}={v}" for k, v in chaves]


def tab_servicos():
    lc = ler_tsv(SERVICOS / "lc116.tsv", 2)
    nac = ler_tsv(SERVICOS / "nacional.tsv", 2) + ler_tsv(SERVICOS / "nacional-2026-02-09.tsv", 2)
    for codigo, _ in lc:
        if len(codigo) != 4 or not codigo.isdigit():
            raise SystemExit(f"lc116.tsv: código {codigo!r}")
    for codigo, _ in nac:
        if len(codigo) != 6 or not codigo.isdigit():
            raise SystemExit(f"nacional: código {codigo!r}")
    linhas = [
        "; Lista de servicos anexa a Lei Complementar 116/2003, subitens sem pontos.",
        "; Cada secao tem a chave Descricao.",
        "; Gerado por scripts/gen-resources.py a partir de resources/servicos/; nao edite a mao.",
    ]
    for codigo, texto in lc:
        linhas += secao(codigo, [("Descricao", sem_acentos(texto))])
    linhas.append("; Padrao Nacional da NFS-e: codigos de tributacao nacional (subitem e desdobramento), seis digitos.")
    for codigo, texto in nac:
        linhas += secao(codigo, [("Descricao", texto)])
    return "".join(l + "\r\n" for l in linhas).encode("utf-8")


def lista_municipios():
    atual = (RES / "NorqNFSeXServicos.ini").read_text(encoding="utf-8")
    fixo = atual.split(MARCADOR + "\n", 1)[0].rstrip("\n") + "\n"
    linhas = [MARCADOR]
    for codigo, nome, uf in ler_tsv(MUNICIPIOS / "municipios.tsv", 3):
        if len(codigo) != 7 or not codigo.isdigit() or len(uf) != 2:
            raise SystemExit(f"municipios.tsv: linha {codigo!r}")
        linhas += secao(codigo, [("Nome", nome), ("UF", uf), ("Provedor", "")])
    return (fixo + "\n" + "\n".join(linhas) + "\n").encode("utf-8")


def main():
    verificar = "--check" in sys.argv[1:]
    fora = []
    for nome, conteudo in (("TabServicos.ini", tab_servicos()), ("NorqNFSeXServicos.ini", lista_municipios())):
        alvo = RES / nome
        if alvo.exists() and alvo.read_bytes() == conteudo:
            continue
        fora.append(nome)
        if not verificar:
            alvo.write_bytes(conteudo)
    if verificar and fora:
        print("fora de passo com as tabelas: " + ", ".join(fora))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
