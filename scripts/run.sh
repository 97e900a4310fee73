#!/usr/bin/env bash
# Seeds the default emulated PC on first use and shows what there is to run on it.
set -euo pipefail
cd "$(dirname "$0")/.."

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
pc="${QUIB_PC:-$data_home/quib/pc}"

if [ ! -f "$pc/pc.json" ]; then
  mkdir -p "$(dirname "$pc")"
  build/bin/quib-pc demo "$pc"
  echo "PC de demostración creado en $pc"
fi

if [ -x build/bin/quib ]; then
  exec build/bin/quib --pc "$pc"
fi

echo "PC emulado: $pc"
build/bin/quib-pc drive "$pc" list
echo "La ventana de Quib todavía no está construida; 'build/bin/quib-pc' edita el PC emulado."
