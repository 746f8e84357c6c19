#!/usr/bin/env bash
# The forms reach the database through app/services only: no file of ui/ includes app/data/.
set -uo pipefail
src="$1"
achados="$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]app/data/' "$src/ui")"
if [ -n "$achados" ]; then
  echo "FAIL: ui/ includes app/data/:"
  echo "$achados"
  exit 1
fi
echo "ok: ui/ includes nothing of app/data/"
