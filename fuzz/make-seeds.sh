#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets (fuzz/corpus/TARGET/) from real packages: three
# folders made from the sample product's files, packed by the host build's kvpack at three
# levels (one also with another package appended, and cut short), their archives inflated, the uninstall logs that installs of them leave on the
# simulated Windows (the engine's own), and the folders described for the round-trip target.
# Run it again when the package format or the log changes, and commit what it writes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${KAVRIN_JOBS:-2}

cmake --preset host >/dev/null 2>&1
cmake --build --preset host -j "$jobs" --target sample_package kvpack
cmake --preset fuzz >/dev/null 2>&1
cmake --build --preset fuzz -j "$jobs" --target fuzz_seed_maker

kvpack=build/host/tools/kvpack
maker=build/fuzz/fuzz/fuzz_seed_maker
sample=build/host/sample/product-files
corpus=fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The product in small: its program, help, driver installer and texts, two pictures' notes and
# two tariffs.
product=$work/product
mkdir -p "$product/Pictures" "$product/Tariffs"
cp "$sample"/{kavrin_.exe,Kavrin.hlp,WinPcap.exe,ReadMe.txt,License.txt} "$product/"
cp "$sample"/Pictures/{About.txt,Contacts.txt} "$product/Pictures/"
cp "$sample"/Tariffs/{Tarif001.KVC,Tarif002.KVC} "$product/Tariffs/"
# The program alone.
single=$work/single
mkdir -p "$single"
cp "$sample/kavrin_.exe" "$single/"
# Deeper folders, a name with a space and one with a letter of code page 1250.
nested=$work/nested
mkdir -p "$nested/Docs/Guide" "$nested/Tariffs/Old"
cp "$sample/kavrin_.exe" "$nested/"
cp "$sample/Pictures/Legend.txt" "$nested/Docs/Guide/Legend.txt"
cp "$sample/Pictures/About.txt" "$nested/Docs/O programu.txt"
cp "$sample/ReadMe.txt" "$nested/Docs/Návod.txt"
cp "$sample/Tariffs/Tarif003.KVC" "$nested/Tariffs/Old/Tarif003.KVC"

"$kvpack" pack "$product" "$work/product.kvz" >/dev/null 2>&1
"$kvpack" pack "$product" "$work/product-level0.kvz" --level 0 >/dev/null 2>&1
"$kvpack" pack "$product" "$work/product-level9.kvz" --level 9 >/dev/null 2>&1
"$kvpack" pack "$single" "$work/single.kvz" >/dev/null 2>&1
"$kvpack" pack "$nested" "$work/nested.kvz" >/dev/null 2>&1
for name in product single nested; do
  "$maker" archive "$work/$name.kvz" "$work/$name.archive"
done
# A package with another appended to it, and one cut short, as a copy gone wrong leaves them.
cat "$work/product.kvz" "$work/single.kvz" >"$work/product-appended.kvz"
head -c "$(($(stat -c %s "$work/product.kvz") / 2))" "$work/product.kvz" >"$work/product-cut.kvz"

for target in archive_entries package_check uninstall_log kvpack_package kvpack_roundtrip; do
  rm -rf "${corpus:?}/$target"
  mkdir -p "$corpus/$target"
done
cp "$work"/{product,single,nested}.archive "$corpus/archive_entries/"
for target in package_check kvpack_package; do
  cp "$work"/{product,product-level0,product-level9,product-appended,product-cut,single,nested}.kvz "$corpus/$target/"
  cp "$work"/{product,nested}.archive "$corpus/$target/"
done
"$maker" logs "$work/product.kvz" "$work/nested.kvz" "$corpus/uninstall_log"
"$maker" tree "$product" 1 1250 "$corpus/kvpack_roundtrip/product-level1-cp1250.tree"
"$maker" tree "$nested" 9 1250 "$corpus/kvpack_roundtrip/nested-level9-cp1250.tree"
"$maker" tree "$single" 0 1252 "$corpus/kvpack_roundtrip/single-level0-cp1252.tree"

du -b "$corpus"/*/* | sort -k2
