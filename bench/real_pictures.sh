#!/usr/bin/env bash
# Makes the benchmark's real pictures in DIR: scikit-image's photographs, from the
# python3-skimage package (fetched with apt-get download and unpacked, not installed, or the
# .deb named by SKIMAGE_DEB), quantized with Pillow by make_real_pictures.py.
# Usage: bench/real_pictures.sh DIR; fails, making nothing, where the package or Pillow is
# out of reach.
set -euo pipefail
out=${1:?usage: real_pictures.sh DIR}
python=${PYTHON:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=${SKIMAGE_DEB:-}
if [ -z "$deb" ]; then
  (cd "$work" && apt-get download python3-skimage >/dev/null)
  deb=$(ls "$work"/python3-skimage_*.deb)
fi
dpkg -x "$deb" "$work/unpacked"
data=$(find "$work/unpacked" -type d -path '*skimage/data' | head -n 1)
[ -n "$data" ] || { echo "no skimage/data in $deb" >&2; exit 1; }
"$python" "$(dirname "$0")/make_real_pictures.py" "$data" "$out"
