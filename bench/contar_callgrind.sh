#!/usr/bin/env bash
# Adds up a bench's callgrind dumps by the name of each measured part ("piso", "vazio", ...) and
# prints how many dumps each name has and its median of instructions. Usage, from the build folder:
#   valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=cg/out.%p \
#       bench/talvane_bench --benchmark_filter=BM_EmissaoCpuDoCliente
#   ../../bench/contar_callgrind.sh cg/out.*
set -euo pipefail
awk '
  FNR == 1 { nome = "" }
  /^desc: Trigger: Client Request: / { nome = $NF }
  /^(summary|totals):/ { if (nome != "" && !(FILENAME in visto)) { visto[FILENAME] = 1; v[nome] = v[nome] " " $2 } }
  END {
    for (k in v) {
      n = split(substr(v[k], 2), a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      m = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      printf "%-12s %3d dumps, median %.2f M instructions\n", k, n, m / 1e6
    }
  }' "$@" | sort
