#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: packages already present are left alone; apt-get update runs once,
# only when something is missing.
set -euo pipefail

paquetes=(
    build-essential cmake ninja-build pkg-config git
    libboost-dev libssl-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    openssl curl python3 util-linux procps clang-format
    osslsigncode python3-jsonschema
    clang-19 libclang-rt-19-dev
    # The naming rule (.clang-tidy), checked by scripts/nombres.sh.
    clang-tidy-19
    # The runtimes of the client examples in docs/api-puente.md, run against the sandbox.
    python3-requests nodejs php-cli php-curl default-jdk-headless golang-go
)

faltan=()
for p in "${paquetes[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        faltan+=("$p")
    fi
done

if ((${#faltan[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Faltan paquetes (${faltan[*]}); ejecute este script como root." >&2
        exit 1
    fi
    echo "Instalando: ${faltan[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${faltan[@]}"
fi
