#!/usr/bin/env bash
# Checks that scripts/install-deps.sh installs the Debian package of every dependency the build looks
# for: each find_package, pkg_check_modules, find_library, find_path and find_program of the tree's
# CMake files must have an entry in the table below, and the entry's package must be in the list.
# Where the package is installed, the table itself is checked: the package must own the file found.
#   usage: check-deps.sh [source folder] [install-deps script]
set -euo pipefail

src="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
deps="${2:-$src/scripts/install-deps.sh}"

# kind:name -> Debian package, and a file of that package (path suffix) that the dependency is found
# by. For pkg-config modules, libraries, headers and programs the file follows from the name.
declare -A PACOTE=(
  [find_package:PkgConfig]=pkg-config
  [find_package:Threads]=build-essential
  [find_package:OpenSSL]=libssl-dev
  [find_package:CURL]=libcurl4-openssl-dev
  [find_package:LibXml2]=libxml2-dev
  [find_package:ZLIB]=zlib1g-dev
  [find_package:fmt]=libfmt-dev
  [find_package:nlohmann_json]=nlohmann-json3-dev
  [find_package:GTest]=libgtest-dev
  [find_package:benchmark]=libbenchmark-dev
  [find_package:Qt6:Widgets]=qt6-base-dev
  [find_package:Qt6:Test]=qt6-base-dev
  [pkg:libpcre2-8]=libpcre2-dev
  [pkg:libzip]=libzip-dev
  [pkg:libqrencode]=libqrencode-dev
  [pkg:libpng]=libpng-dev
  [pkg:cpp-httplib]=libcpp-httplib-dev
  [pkg:xmlsec1-openssl]=libxmlsec1-dev
  [lib:hpdf]=libhpdf-dev
  [header:hpdf.h]=libhpdf-dev
  [header:SimpleIni.h]=libsimpleini-dev
  [lib:fbclient]=firebird-dev
  [header:firebird/Interface.h]=firebird-dev
  [program:ccache]=ccache
)
declare -A ARQUIVO=(
  [find_package:OpenSSL]=/include/openssl/ssl.h
  [find_package:CURL]=/include/x86_64-linux-gnu/curl/curl.h
  [find_package:LibXml2]=/include/libxml2/libxml/parser.h
  [find_package:ZLIB]=/include/zlib.h
  [find_package:fmt]=/cmake/fmt/fmt-config.cmake
  [find_package:nlohmann_json]=/cmake/nlohmann_json/nlohmann_jsonConfig.cmake
  [find_package:GTest]=/cmake/GTest/GTestConfig.cmake
  [find_package:benchmark]=/cmake/benchmark/benchmarkConfig.cmake
  [find_package:Qt6:Widgets]=/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake
  [find_package:Qt6:Test]=/cmake/Qt6Test/Qt6TestConfig.cmake
)

# The package list of the install script: the words of its PACKAGES=( ... ) block.
mapfile -t lista < <(sed -n '/^PACKAGES=(/,/^)/p' "$deps" | sed '1d;$d;s/#.*//' | tr -s ' \t' '\n' | sed '/^$/d')
if [ ${#lista[@]} -eq 0 ]; then
  echo "check-deps: no PACKAGES=( ... ) list in $deps"
  exit 1
fi
declare -A naLista=()
for p in "${lista[@]}"; do naLista[$p]=1; done

# Every look-up of the tree, one "kind:name" per line. Calls are read whole (they may span lines).
chamadas() {
  set -f
  find "$src" \( -path "$src/build" -o -path "$src/.git" \) -prune -o \
       \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print0 |
    xargs -0 cat | sed 's/#.*//' | tr '\n' ' ' |
    grep -oE '(find_package|pkg_check_modules|find_library|find_path|find_program)\([^)]*\)' |
    while read -r chamada; do
      local cmd="${chamada%%(*}"
      local args="${chamada#*(}"
      args="${args%)}"
      # shellcheck disable=SC2206
      local a=($args)
      case "$cmd" in
        find_package)
          local comps=0 achou=0
          for w in "${a[@]:1}"; do
            if [ "$w" = COMPONENTS ]; then comps=1; continue; fi
            if [ $comps = 1 ]; then
              case "$w" in REQUIRED|OPTIONAL_COMPONENTS|QUIET|CONFIG) break ;; esac
              echo "find_package:${a[0]}:$w"
              achou=1
            fi
          done
          [ $achou = 1 ] || echo "find_package:${a[0]}"
          ;;
        pkg_check_modules)
          for w in "${a[@]:1}"; do
            case "$w" in REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH) ;;
              *) echo "pkg:${w%%[<>=]*}" ;; esac
          done
          ;;
        find_library|find_path|find_program)
          local w="${a[1]}"
          [ "$w" = NAMES ] && w="${a[2]}"
          case "$cmd" in find_library) echo "lib:$w" ;; find_path) echo "header:$w" ;; *) echo "program:$w" ;; esac
          ;;
      esac
    done | sort -u
}

falhas=0
vistos=0
while read -r chave; do
  vistos=$((vistos + 1))
  pacote="${PACOTE[$chave]:-}"
  if [ -z "$pacote" ]; then
    echo "check-deps: $chave has no Debian package in scripts/check-deps.sh: add it there and to scripts/install-deps.sh"
    falhas=$((falhas + 1))
    continue
  fi
  if [ -z "${naLista[$pacote]:-}" ]; then
    echo "check-deps: $chave needs $pacote, which is not in the list of scripts/install-deps.sh"
    falhas=$((falhas + 1))
    continue
  fi
  case "$chave" in
    pkg:*) arquivo="/${chave#pkg:}.pc" ;;
    lib:*) arquivo="/lib${chave#lib:}.so" ;;
    header:*) arquivo="/${chave#header:}" ;;
    program:*) arquivo="/bin/${chave#program:}" ;;
    *) arquivo="${ARQUIVO[$chave]:-}" ;;
  esac
  [ -n "$arquivo" ] || continue
  command -v dpkg-query >/dev/null 2>&1 || continue
  dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed" || continue
  if ! dpkg-query -L "$pacote" 2>/dev/null | grep -F -- "$arquivo" >/dev/null; then
    echo "check-deps: $chave: package $pacote has no file $arquivo (wrong package in the table?)"
    falhas=$((falhas + 1))
  fi
done < <(chamadas)

if [ "$vistos" -eq 0 ]; then
  echo "check-deps: no dependency look-up found under $src"
  exit 1
fi
if [ "$falhas" -gt 0 ]; then
  echo "check-deps: $falhas problem(s)"
  exit 1
fi
echo "check-deps: $vistos dependency look-ups, each with its package in the list"
