#!/usr/bin/env bash
# Runs end-to-end scenarios: for each scenario file the robot starts the real installer under
# Wine, follows the scenario and checks what the installation left behind. A failing scenario
# prints its transcript (what the person at the screen would have seen).
#
#   run-scenarios.sh BIN_DIR PACKAGE WORK_DIR SCENARIO...
#
# BIN_DIR holds KavrinSetup.exe and robot.exe; PACKAGE is the package KavrinSetup.exe embeds
# (the folder it was packed from, product-files beside it, is the scenarios' %SAMPLE%);
# WORK_DIR receives one folder per scenario with its transcript and pictures (PNG).
# A scenario's line "# locale: cs_CZ.UTF-8" runs it under that user locale.
# A scenario's line "# needs: small-drive" gets a drive K: of 512 KiB (a tmpfs mounted for it).
# KAVRIN_E2E_SHOTS names a folder that receives a copy of every picture.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "$1" && pwd)
package=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$3
shift 3
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A Unix path as Wine's drive Z: shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The project's prefix, as scripts/wine-run uses it (KAVRIN_WINEPREFIX, else build/wineprefix).
prefix=$("$root/scripts/wine-prefix")

small_drive=""
finish() {
  if [ -n "$small_drive" ]; then
    rm -f "$prefix/dosdevices/k:"
    umount "$small_drive" 2>/dev/null || umount -l "$small_drive" 2>/dev/null || true
    rmdir "$small_drive" 2>/dev/null || true
  fi
}
trap finish EXIT

# Maps a 512 KiB file system as drive K:; false where mounting is not allowed or the prefix has
# a drive K: of its own (one left by an interrupted run of this script is taken over).
make_small_drive() {
  [ -n "$small_drive" ] && return 0
  local folder
  if [ -e "$prefix/dosdevices/k:" ] || [ -L "$prefix/dosdevices/k:" ]; then
    case "$(readlink "$prefix/dosdevices/k:")" in
      */kavrin-small-drive.*) rm -f "$prefix/dosdevices/k:" ;;
      *) return 1 ;;
    esac
  fi
  folder=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-small-drive.XXXXXX")
  if ! mount -t tmpfs -o size=512k tmpfs "$folder" 2>/dev/null; then
    rmdir "$folder"
    return 1
  fi
  small_drive=$folder
  ln -sfn "$small_drive" "$prefix/dosdevices/k:"
}

# Prints the staging folders (kavrin.XXXXXXXX) in the prefix's temporary folders and removes them.
take_staging_leftovers() {
  local temporary=("$prefix"/drive_c/users/*/Temp)
  find "${temporary[@]}" -maxdepth 1 -name 'kavrin.*' -print -exec rm -rf {} + 2>/dev/null || true
}

# A staging folder already there is an interrupted earlier run's (its installer was killed with
# Wine): it goes first, so that what the check after each scenario finds is that scenario's own.
take_staging_leftovers >/dev/null

failed=()
for scenario in "$@"; do
  name=$(basename "$scenario" .txt)
  out="$work/$name"
  rm -rf "$out"
  mkdir -p "$out"
  locale=$(sed -n 's/^# locale: *//p' "$scenario" | head -n1)
  if grep -q '^# needs: small-drive' "$scenario" && ! make_small_drive; then
    echo "e2e: $name skipped: no small drive K: can be made here (mounting needs root; K: must be free)"
    continue
  fi
  started=$(date +%s%N)
  LC_ALL=${locale:-C.UTF-8} \
    SETUP="$(windows_path "$bin/KavrinSetup.exe")" \
    PACKAGE="$(windows_path "$package")" \
    SAMPLE="$(windows_path "$(dirname "$package")/product-files")" \
    WORK="$(windows_path "$out")" \
    E2E_ROOT="C:\\e2e\\$name" \
    "$root/scripts/wine-run" "$bin/robot.exe" --scenario "$(windows_path "$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")")" \
    --transcript "$(windows_path "$out/transcript.txt")" --shots "$(windows_path "$out")" >"$out/robot-output.txt" 2>&1
  status=$?
  for picture in "$out"/*.bmp; do
    [ -e "$picture" ] || continue
    convert "$picture" -strip "${picture%.bmp}.png" && rm -f "$picture"
    if [ -n "${KAVRIN_E2E_SHOTS:-}" ] && [ "$(basename "$picture")" != failure.bmp ]; then
      mkdir -p "$KAVRIN_E2E_SHOTS"
      cp "${picture%.bmp}.png" "$KAVRIN_E2E_SHOTS/"
    fi
  done
  milliseconds=$((($(date +%s%N) - started) / 1000000))
  # Whatever the scenario did, its installers leave nothing in the temporary folder: no staging
  # folder kavrin.XXXXXXXX (a killed installer's is removed by the scenario that killed it). What
  # is left fails a scenario that passed otherwise, and goes, so that the next one starts clean.
  leftovers=$(take_staging_leftovers)
  if [ "$status" -eq 0 ] && [ -n "$leftovers" ]; then
    echo "e2e: $name FAILED: left in the temporary folder:"
    echo "$leftovers" | sed "s|^$prefix/drive_c/|  C:/|"
    failed+=("$name")
  elif [ "$status" -eq 0 ]; then
    printf 'e2e: %-28s passed (%d.%01d s)\n' "$name" $((milliseconds / 1000)) $((milliseconds % 1000 / 100))
  else
    echo "e2e: $name FAILED (robot exit code $status); transcript:"
    if [ -s "$out/transcript.txt" ]; then cat "$out/transcript.txt"; else cat "$out/robot-output.txt"; fi
    echo
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "e2e: failed: ${failed[*]}"
  exit 1
fi
