#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the program need.
# Idempotent: when every package is present it installs nothing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache
  clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils xmlsec1 libxmlsec1-dev
  libssl-dev openssl
  libcurl4-openssl-dev
  zlib1g-dev
  libpcre2-dev
  nlohmann-json3-dev
  libsimpleini-dev
  libfmt-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils
  libzip-dev
  libhpdf-dev
  libqrencode-dev
  libpng-dev
  qt6-base-dev qt6-translations-l10n
  libcpp-httplib-dev
  locales
  python3 python3-openpyxl
  xvfb xdotool openbox x11-utils x11-apps
  poppler-utils
  valgrind
  iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update
  # The Firebird server package asks for a SYSDBA password on install; keep it non-interactive.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Tests run the number and date helpers under the Brazilian locale as well.
if ! locale -a 2>/dev/null | grep -qi '^pt_BR\.utf-\?8$'; then
  echo "install-deps: generating pt_BR.UTF-8"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
