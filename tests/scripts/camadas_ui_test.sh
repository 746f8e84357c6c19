#!/usr/bin/env bash
# The forms reach the database through app/services only: no file of ui/ includes app/data/.
# `pendentes` lists the files not moved yet; one that no longer includes app/data/ must leave it.
set -uo pipefail
src="$1"
pendentes=(
  frm_config_emissao.cpp frm_config_emissao.h
)
falhas=0
while IFS= read -r arquivo; do
  nome="${arquivo#"$src/ui/"}"
  if ! printf '%s\n' "${pendentes[@]}" | grep -qxF -- "$nome"; then
    echo "FAIL: ui/$nome includes app/data/:"
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]app/data/' "$arquivo"
    falhas=$((falhas + 1))
  fi
done < <(grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]app/data/' "$src/ui")
for nome in "${pendentes[@]}"; do
  if [ -e "$src/ui/$nome" ] &&
     ! grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]app/data/' "$src/ui/$nome"; then
    echo "FAIL: ui/$nome no longer includes app/data/: take it off the pending list"
    falhas=$((falhas + 1))
  fi
done
[ "$falhas" = 0 ] && echo "ok: ui/ includes app/data/ only in the pending files"
exit $((falhas > 0))
