#!/usr/bin/env bash
# Builds the Wattline sample setup (samples/wattline) into BUILD/wattline-setup
# and runs it the way a new user would: a fresh machine folder and a fresh
# temporary folder.  The first run installs Wattline through its wizard; then
# the product's uninstall entry (the cached setup) is run to remove it.
# Arguments after the build folder go to both runs (for example /s).
# Without a display both runs are silent (/s).
set -euo pipefail
BUILD=${1:-build}
shift || true
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

cmake --build "$BUILD" --target setupengine qel setupbuilder wattline_msi >/dev/null

OUT="$BUILD/wattline-setup"
RES="$BUILD/samples/wattline/resources"
rm -rf "$OUT" "$RES"
mkdir -p "$OUT" "$RES"
cp samples/pages/* "$RES/"
cp samples/wattline/resources/* "$RES/"
"$BUILD/bin/setupbuilder" build --source samples/wattline/wattline.setup --resources "$RES" \
  --msi "$BUILD/samples/wattline/wattline.msi" --prepare-msi --strip --out "$OUT" --name wattline

RUN=$(mktemp -d "${TMPDIR:-/tmp}/wattline-setup.XXXXXX")
mkdir -p "$RUN/tmp" "$RUN/runtime"
chmod 700 "$RUN/runtime"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$RUN/runtime}"
trap 'rm -rf "$RUN"' EXIT
export SETUPENGINE_MACHINE="$RUN/machine" TMPDIR="$RUN/tmp"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody could click through the wizard: both runs are silent.
  echo "(no display: both runs silent (/s); message boxes printed as caption|text|flags)"
  export SETUPENGINE_MSGBOX_LOG=/dev/stdout QT_QPA_PLATFORM=offscreen
  set -- /s "$@"
fi

echo "== Installing: $OUT/wattline (machine folder $RUN/machine)"
set +e
"$OUT/wattline" /l="$RUN/trace.log" "$@"
rc=$?
set -e
echo "setup exit code: $rc"
echo "== Installed files:"
find "$RUN/machine/drive_c" -path '*Wattline*' -type f | sed "s|$RUN/machine/||" | sort
PROGRAM=$(find "$RUN/machine/drive_c" -path '*Wattline/wattline' -type f | head -1)
if [ -n "$PROGRAM" ]; then
  echo "== The installed program says:"
  sh "$PROGRAM"
fi
grep -A4 'Uninstall\\Wattline\]' "$RUN/machine"/registry/*.reg 2>/dev/null || true

CACHED=$(find "$RUN/machine/drive_c" -path '*{7A1C0E52-41B3-4F0D-9C65-2B8E5D3F1A03}/wattline' -type f | head -1)
if [ -z "$CACHED" ]; then
  echo "no cached setup: the product was not installed"
  exit 1
fi
echo "== Maintenance from the uninstall entry: $CACHED"
set +e
"$CACHED" "$@"
rc=$?
set -e
echo "maintenance exit code: $rc"
left=$(find "$RUN/machine/drive_c" -path '*Wattline/*' -type f | wc -l)
echo "files of Wattline left: $left"
