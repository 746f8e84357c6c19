#!/usr/bin/env bash
# scripts/check-deps.sh passes on the tree, and fails when a package is missing from the install list
# or a look-up has no package at all.
set -uo pipefail
src="$1"
check="$src/scripts/check-deps.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
falhas=0

esperar() {  # esperar <rc esperado 0|1> <texto esperado na saida> <descricao> -- comando...
  local rc_esperado="$1" texto="$2" descricao="$3"
  shift 4
  local saida rc
  saida="$("$@" 2>&1)"
  rc=$?
  if { [ "$rc_esperado" = 0 ] && [ "$rc" != 0 ]; } || { [ "$rc_esperado" = 1 ] && [ "$rc" = 0 ]; } ||
     ! grep -qF -- "$texto" <<<"$saida"; then
    echo "FAIL: $descricao (rc $rc)"
    echo "$saida"
    falhas=$((falhas + 1))
  else
    echo "ok: $descricao"
  fi
}

esperar 0 "each with its package in the list" "the tree's look-ups are all in the list" -- bash "$check" "$src"

sed '/^  libpng-dev$/d' "$src/scripts/install-deps.sh" >"$tmp/install-deps.sh"
if cmp -s "$tmp/install-deps.sh" "$src/scripts/install-deps.sh"; then
  echo "FAIL: libpng-dev is not on a line of its own in scripts/install-deps.sh"
  falhas=$((falhas + 1))
fi
esperar 1 "pkg:libpng needs libpng-dev, which is not in the list" "a package missing from the list" -- \
  bash "$check" "$src" "$tmp/install-deps.sh"

mkdir -p "$tmp/arvore/sub"
printf 'find_package(PkgConfig REQUIRED)\n' >"$tmp/arvore/CMakeLists.txt"
printf 'pkg_check_modules(X REQUIRED\n  IMPORTED_TARGET libpng)\nfind_package(Inexistente 2 REQUIRED)\n' \
  >"$tmp/arvore/sub/CMakeLists.txt"
esperar 1 "find_package:Inexistente has no Debian package" "a look-up without a package" -- \
  bash "$check" "$tmp/arvore" "$src/scripts/install-deps.sh"

[ "$falhas" -eq 0 ]
