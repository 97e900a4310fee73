#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quib needs, skipping
# those already present. Called by `make build`, `make run` and `make test`.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libexpected-dev libfmt-dev nlohmann-json3-dev libicu-dev libsqlite3-dev
  libgtest-dev libgmock-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: instalando ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
