#!/usr/bin/env bash
# Builds wattline.msi, the product's installer database without content:
# the setupbuilder (build --prepare-msi) writes the rows of the script's
# installer-backed commands into its copy, with the payload in a cabinet.
set -euo pipefail
SRC=$(cd "$(dirname "$0")" && pwd)
OUT=$1
cd "$SRC"
wixl -o "$OUT" wattline.wxs
