#!/usr/bin/env bash
# The quality and speed table of true-colour sets (bench/quality.py) on scikit-image's
# photographs, from the python3-skimage package (fetched with apt-get download and unpacked,
# not installed, or the .deb named by SKIMAGE_DEB).
# Usage: bench/quality.sh ZORAVEN [RUNS]; fails where the package or Pillow is out of reach.
set -euo pipefail
zoraven=$(realpath "${1:?usage: quality.sh ZORAVEN [RUNS]}")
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
"$python" "$(dirname "$0")/quality.py" "$zoraven" "$data" "${2:-3}"
