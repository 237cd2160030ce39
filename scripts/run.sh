#!/usr/bin/env bash
# The project's run command: installs what is missing, builds the installer around the sample
# product (preset win32) and starts KavrinSetup.exe under Wine in the project's own prefix.
#
# With a display (DISPLAY set) the installer opens on it and a person clicks through it.
# Without one it runs in a virtual display, where the end-to-end robot walks through an install
# with the default answers: Yes to the warning, Install with the proposed folder, the help
# viewer's box closed, Yes to the driver, and No to the restart (a restart ends every program of
# the Wine prefix, the robot included). It starts from a prefix without the product: what an
# earlier run installed there is removed first. Then it prints where everything landed.
#
# The installer carries the sample product, whatever an earlier configure was told, unless
# KAVRIN_PACKAGE names another package: that one is built in build/win32-custom (the preset
# win32-custom) and checked by kvpack verify first. KAVRIN_BUILD_DIR builds in another folder.
set -euo pipefail
if [ -n "${KAVRIN_PACKAGE:-}" ]; then KAVRIN_PACKAGE=$(realpath "$KAVRIN_PACKAGE"); export KAVRIN_PACKAGE; fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh

build=${KAVRIN_BUILD_DIR:-}
if [ -z "$build" ] && [ -n "${KAVRIN_PACKAGE:-}" ]; then
  build=build/win32-custom
  cmake --preset win32-custom >/dev/null
elif [ -z "$build" ]; then
  build=build/win32
  cmake --preset win32 >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_PACKAGE="${KAVRIN_PACKAGE:-}" \
    --toolchain cmake/toolchain-i686-w64-mingw32.cmake >/dev/null
fi
build=$(cd "$build" && pwd)
setup=$build/bin/KavrinSetup.exe

if [ -n "${DISPLAY:-}" ]; then
  cmake --build "$build" --target KavrinSetup
  echo "run: starting $setup"
  exec scripts/wine-run "$setup"
fi

cmake --build "$build" --target KavrinSetup e2e_robot
prefix=$(scripts/wine-prefix)
export WINEPREFIX=$prefix WINEDEBUG=-all

# A Unix path as Wine's drive Z: shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp tests/e2e/scenarios/help-viewer.inc "$work/"
cat >"$work/default-install.txt" <<'EOF'
# A first install with the default answers, from a machine without the product.
timeout 120
reg-delete HKLM\SOFTWARE\Mirel\Kavrin
reg-delete HKCU\SOFTWARE\Mirel\Kavrin
reg-delete HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kavrin
remove %ALLUSERSPROFILE%\Kavrin
remove %APPDATA%\Kavrin
remove C:\Program Files (x86)\Kavrin
start setup %SETUP%
expect-box 300
answer Yes
expect-dialog
press 1
expect-progress
include help-viewer.inc
expect-box 301
answer Yes
expect-box 302
answer No
wait-exit
EOF

echo "run: no display; the robot installs with the default answers in a virtual display"
status=0
SETUP="$(windows_path "$setup")" scripts/wine-run "$build/bin/robot.exe" \
  --scenario "$(windows_path "$work/default-install.txt")" \
  --transcript "$(windows_path "$work/transcript.txt")" >"$work/robot-output.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "run: the install did not go as expected (robot exit code $status):"
  if [ -s "$work/transcript.txt" ]; then cat "$work/transcript.txt"; else cat "$work/robot-output.txt"; fi
  exit 1
fi
sed 's/^\[ *[0-9.]*\] //' "$work/transcript.txt"

drive_c=$prefix/drive_c
echo
echo "== install folder: C:\\Program Files (x86)\\Kavrin\\ ($drive_c/Program Files (x86)/Kavrin)"
(cd "$drive_c/Program Files (x86)/Kavrin" && find . -type f | sed 's|^\./||' | sort | head -n 40)
echo "   ($(find "$drive_c/Program Files (x86)/Kavrin" -type f | wc -l) files)"
echo
echo "== registry (the 32-bit view the installer writes)"
for key in 'HKLM\SOFTWARE\Mirel\Kavrin' 'HKCU\SOFTWARE\Mirel\Kavrin' \
  'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kavrin'; do
  DISPLAY= wine reg query "$key" /reg:32 2>/dev/null | tr -d '\r' | sed '/^$/d' || echo "$key: none"
done
echo
echo "== uninstall log: C:\\ProgramData\\Kavrin\\UInstall.uif ($drive_c/ProgramData/Kavrin/UInstall.uif)"
tr -d '\r' <"$drive_c/ProgramData/Kavrin/UInstall.uif"
echo
echo "run: uninstall with: scripts/wine-run 'C:\\Program Files (x86)\\Kavrin\\Kavrin.exe' /uninstall"
