#!/usr/bin/env bash
# Writes the NSIS commands that remove exactly what the installer copies from STAGE, so the
# uninstaller never deletes files a user put into the installation folder.
#   uninstall-list.sh STAGE OUT.nsh          (run by kelvarin.nsi at compile time)
set -euo pipefail
stage=$1
out=$2
cd "$stage"
{
  find . -type f | LC_ALL=C sort | while IFS= read -r f; do
    f=${f#./}
    # Neither can be written inside an NSIS string without escaping; nothing we ship has them.
    case $f in *'"'* | *'$'* | *'`'*) echo "uninstall-list.sh: unusable file name: $f" >&2; exit 1 ;; esac
    echo "Delete \"\$INSTDIR\\${f//\//\\}\""
  done
  # Deepest first, and RMDir without /r: a folder holding anything of the user's stays.
  find . -mindepth 1 -type d | LC_ALL=C sort -r | while IFS= read -r d; do
    d=${d#./}
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\""
  done
} >"$out"
