// Writing an installer: the stub's bytes with another package in place of its IDR_ZIP resource
// and that package's SHA-256 in place of its IDR_ZIP_SHA256.
// The resource section grows or shrinks by the package's change (the resources after the package
// keep their bytes and their 8-byte alignment); the sections after it move by whole pages; the
// header fields that follow from that and the checksum are set anew. Everything else is copied
// unchanged, so the same stub and package always give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/seam/Files.h"
#include "tools/StubImage.h"

namespace kavrin::host {

// Told the bytes written so far and the installer's whole size, now and then.
using WriteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the installer to output, front to back, streaming packageSize bytes from package (at
// its current position), manifest as IDR_ZIP_MANIFEST's data right after it, packageDigest (the
// SHA-256 of manifest and package, kSha256TextSize hexadecimal characters) as IDR_ZIP_SHA256's
// data and the rest from stub, which image describes; then sets the checksum.
// Returns an empty text, or what went wrong in the user's words.
std::string WriteInstaller(File& stub, const StubImage& image, File& package, std::uint64_t packageSize,
                           std::string_view packageDigest, std::span<const std::uint8_t> manifest,
                           File& output, const WriteProgress& progress = {});

}  // namespace kavrin::host
