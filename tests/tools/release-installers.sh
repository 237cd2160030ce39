#!/usr/bin/env bash
# kvpack installer as the release ships it, on the sample product:
#
#   release-installers.sh RELEASE_DIR SAMPLE_FOLDER CMAKE_INSTALLER WORK_DIR
#
# RELEASE_DIR holds kvpack and its default stub; SAMPLE_FOLDER is the sample product's folder;
# CMAKE_INSTALLER is the installer the CMake build made around the same folder's package. The
# installer kvpack makes must be that one byte for byte, twice; a copy signed with a throw-away
# certificate must verify; stubs that would give a broken installer are refused with nothing
# left behind. WORK_DIR keeps KavrinSetup.exe and KavrinSetup-signed.exe for the end-to-end test
# that installs them under Wine.
set -uo pipefail
release=$(realpath "$1")
sample=$(realpath "$2")
expected=$(realpath "$3")
work=$4
kvpack=$release/kvpack
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# The CMake build links reproducibly: the link time stamp of its images is SOURCE_DATE_EPOCH (0
# when unset), never the time of the link.
link_stamp() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu4 -j$((pe + 8)) -N4 "$1" | tr -d ' '
}
for image in "$expected" "$release/KavrinSetup.exe" "$sample/kavrin_.exe"; do
  stamp=$(link_stamp "$image")
  [ "$stamp" = "${SOURCE_DATE_EPOCH:-0}" ] || fail "$image was linked with the time stamp $stamp"
done

# One command from the folder to the installer, with the stub beside kvpack.
started=$(date +%s%N)
if ! "$kvpack" installer "$sample" KavrinSetup.exe; then
  echo "FAILED: kvpack installer exited with an error"
  exit 1
fi
milliseconds=$((($(date +%s%N) - started) / 1000000))
echo "kvpack installer on the sample product: ${milliseconds} ms"
if ! cmp KavrinSetup.exe "$expected"; then
  fail "the installer differs from the one the CMake build made around the same package"
  cmp -l KavrinSetup.exe "$expected" | head -n 10
fi
"$kvpack" installer "$sample" again.exe >/dev/null || fail "the second kvpack installer exited with $?"
cmp KavrinSetup.exe again.exe || fail "two runs gave different installers"
rm -f again.exe

# Signing with a throw-away self-signed certificate. "Verifies" means: the signature covers the
# file as it is (the digest osslsigncode calculates is the one signed) and the certificate chain
# holds once the throw-away certificate is the trusted root. Against the system's roots the
# same signature fails on the self-signed certificate alone.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out certificate.pem -days 2 \
  -subj "/CN=Kavrin throw-away test signer" 2>/dev/null || fail "openssl cannot make a certificate"
osslsigncode sign -certs certificate.pem -key key.pem -n "Kavrin Monitor" -h sha256 \
  -in KavrinSetup.exe -out KavrinSetup-signed.exe >sign.txt 2>&1 || { cat sign.txt; fail "osslsigncode sign"; }
if ! osslsigncode verify -CAfile certificate.pem -in KavrinSetup-signed.exe >verify.txt 2>&1; then
  cat verify.txt
  fail "osslsigncode verify does not accept the signature with its certificate as the root"
fi
grep -q "Signature verification: ok" verify.txt || fail "no \"Signature verification: ok\" from osslsigncode"
current=$(sed -n 's/^Current message digest *: *//p' verify.txt | tr -d ' ')
calculated=$(sed -n 's/^Calculated message digest *: *//p' verify.txt | tr -d ' ')
[ -n "$current" ] && [ "$current" = "$calculated" ] || fail "the signed digest ($current) is not the file's ($calculated)"
osslsigncode verify -in KavrinSetup-signed.exe >untrusted.txt 2>&1 && fail "a self-signed chain verified against the system's roots"
grep -q "self-signed certificate" untrusted.txt || { cat untrusted.txt; fail "the untrusted chain failed for another reason"; }
cp KavrinSetup-signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=8192 conv=notrunc status=none
osslsigncode verify -CAfile certificate.pem -in tampered.exe >tampered.txt 2>&1 && fail "a changed signed file verified"
rm -f tampered.exe key.pem

# Stubs that would give a broken installer: refused, exit code 1, no output.
refuse() {
  local name=$1 message=$2
  shift 2
  "$kvpack" installer "$@" refused.exe >/dev/null 2>refusal.txt
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: exit code $status"
  grep -q -- "$message" refusal.txt || { cat refusal.txt; fail "$name: no \"$message\""; }
  [ ! -e refused.exe ] || fail "$name: refused.exe was written"
  ls -- *partial* >/dev/null 2>&1 && fail "$name: a temporary file was left"
}
refuse "signed stub" "it is signed" "$sample" --stub KavrinSetup-signed.exe
refuse "stub that is not a Windows program" "it is not a Windows program" "$sample" --stub "$kvpack"
refuse "folder without the product's program" "it holds no kavrin_.exe" "$sample" --exclude kavrin_.exe
refuse "missing folder" "does not exist" "$work/no such folder"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installer is the CMake build's byte for byte, twice; its signed copy verifies; bad stubs are refused"
