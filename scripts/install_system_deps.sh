#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named as arguments (the benchmark
# names R's), when any is missing: the compilers and libraries, and ccache, which
# compiles the core once for the wheels of all interpreters.
set -euo pipefail

packages=(g++ cmake make libeigen3-dev libtbb-dev libboost-dev libfmt-dev libgtest-dev ccache "$@")

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing system packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "error: these Debian packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
