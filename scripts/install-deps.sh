#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quib needs, skipping
# those already present. Called by `make build`, `make run` and `make test`.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libexpected-dev libfmt-dev nlohmann-json3-dev libicu-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libcpp-httplib-dev libbrotli-dev libwebkit2gtk-4.1-dev
  chromium xvfb xauth
  librust-blake3-dev
  libpng-dev libjpeg-dev
  libcurl4-openssl-dev libssl-dev curl
  # The peer that bench/backup_bench.sh times the disk backup against.
  rsync
  # The property store of the emulated PC reads the EXIF dates of photos with exiv2, and the EXIF
  # block of HEIF files with libheif; the tests write real photos and movies with ImageMagick,
  # exiftool, heif-enc and ffmpeg, and check the dates against what exiftool reads.
  libexiv2-dev libheif-dev
  imagemagick libimage-exiftool-perl libheif-examples ffmpeg
  # The Windows build: the mingw-w64 cross compiler (posix thread model), Wine to run its tests,
  # and the Unicode Character Database that the case and property tables are generated from.
  g++-mingw-w64-x86-64-posix wine wine64 unicode-data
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

# The web interface is built with Node.js (npm ci + Vite), which this script does not install:
# Debian 12's own nodejs is too old for the build.
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root_dir/ui/package.json" ]; then
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "install-deps: hace falta Node.js 20.19 o posterior (con npm) para construir la interfaz" >&2
    exit 1
  fi
  node_version="$(node -p 'process.versions.node')"
  IFS=. read -r node_major node_minor _ <<<"$node_version"
  if [ "$node_major" -lt 20 ] || { [ "$node_major" -eq 20 ] && [ "$node_minor" -lt 19 ]; }; then
    echo "install-deps: Node.js $node_version es demasiado antiguo; hace falta 20.19 o posterior" >&2
    exit 1
  fi
fi
