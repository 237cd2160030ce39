/*
 * Rebuilds a stub image around a new package. The 32-bit fields that change are first gathered as
 * Patches keyed by their offset in the stub. Then everything is streamed in file order through
 * ImageOutput, which writes each piece, adds it to a PE checksum and reports progress, while Copy
 * lays the patches over the stub's bytes as they pass. The order is: the stub up to the package,
 * the package, padding to 8, the manifest, padding, the resource suffix, zeros to the new file
 * span, and the stub's tail. The checksum field goes through as 0 and is written last by seeking
 * back.
 */
#include "tools/InstallerWriter.h"

#include <algorithm>
#include <map>
#include <vector>

#include "tools/PeChecksum.h"
#include "tools/PosixFiles.h"

namespace kavrin::host {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint32_t kInitializedData = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr std::uint64_t kLargestImage = 0x80000000;     // what 32-bit Windows maps

// Rounds up to a multiple of alignment, which must not be 0: AlignUp(13, 8) is 16, and AlignUp(16,
// 8) stays 16.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The new values of 32-bit fields, by their offset in the stub's file.
using Patches = std::map<std::uint64_t, std::uint32_t>;

// Adds patches that write bytes (a multiple of 4 of them) at offset, as little-endian words.
void PatchBytes(Patches& patches, std::uint64_t offset, std::string_view bytes) {
  // Bytes past the last whole word are not patched; the first byte of each word lands lowest, so
  // the bytes 01 02 03 04 become the word 0x04030201.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::uint32_t word = 0;
    for (unsigned byte = 0; byte < 4; ++byte)
      word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + byte])) << (8 * byte);
    patches[offset + at] = word;
  }
}

// Writes what the installer is made of, in order, keeping its checksum and telling the progress.
class ImageOutput {
 public:
  ImageOutput(File& output, std::uint64_t total, const WriteProgress& progress)
      : output_(output), total_(total), progress_(progress), zeros_(kChunk, 0) {}

  // A short write counts as a failure; the checksum and the progress take only bytes written
  // whole, in file order.
  std::string Write(const std::uint8_t* bytes, std::size_t count) {
    const IoResult written = output_.Write(bytes, count);
    if (!written.ok() || written.count != count)
      return "cannot write the installer: " +
             DescribeHostError(written.ok() ? error::kSuccess : written.error);
    checksum_.Add(bytes, count);
    done_ += count;
    if (progress_) progress_(done_, total_);
    return std::string();
  }

  std::string Zeros(std::uint64_t count) {
    while (count > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
      if (std::string failed = Write(zeros_.data(), take); !failed.empty()) return failed;
      count -= take;
    }
    return std::string();
  }

  // Copies count bytes of source from offset, with the patches that fall into them applied.
  std::string Copy(File& source, std::uint64_t offset, std::uint64_t count, const Patches& patches,
                   std::string_view what) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
    if (count > 0 && !source.Seek(offset)) return "cannot read " + std::string(what);
    while (count > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
      const IoResult read = source.Read(buffer.data(), take);
      if (!read.ok() || read.count != take)
        return "cannot read " + std::string(what) +
               (read.ok() ? ": it is shorter than it was" : ": " + DescribeHostError(read.error));
      // A patch word may start up to 3 bytes before this piece and still reach into it, hence the
      // search from offset - 3. Only its bytes inside the piece are written, so a word straddling
      // two pieces is split between them.
      for (auto it = patches.lower_bound(offset >= 3 ? offset - 3 : 0);
           it != patches.end() && it->first < offset + take; ++it) {
        for (unsigned byte = 0; byte < 4; ++byte) {
          const std::uint64_t at = it->first + byte;
          if (at >= offset && at < offset + take)
            buffer[at - offset] = static_cast<std::uint8_t>(it->second >> (8 * byte));
        }
      }
      if (std::string failed = Write(buffer.data(), take); !failed.empty()) return failed;
      offset += take;
      count -= take;
    }
    return std::string();
  }

  std::uint32_t Checksum() const { return checksum_.Value(); }

 private:
  File& output_;
  std::uint64_t total_;
  const WriteProgress& progress_;
  std::vector<std::uint8_t> zeros_;
  PeChecksum checksum_;
  std::uint64_t done_ = 0;
};

}  // namespace

std::string WriteInstaller(File& stub, const StubImage& image, File& package, std::uint64_t packageSize,
                           std::string_view packageDigest, std::span<const std::uint8_t> manifest,
                           File& output, const WriteProgress& progress) {
  if (packageDigest.size() != kSha256TextSize)
    return "cannot write the installer: the package's digest is not a SHA-256 (an internal error)";
  const StubSection& resources = image.sections[image.resourceSection];
  const std::uint64_t fileAlignment = image.fileAlignment;
  const std::uint64_t sectionAlignment = image.sectionAlignment;

  // The resource section: the tree and the data before the package stay; the package and the
  // manifest after it take their new sizes; what follows them moves by a multiple of 8 bytes.
  const std::uint64_t oldVirtualSize = image.resourceContentSize;
  // The suffix is the resource content that followed the old package, from suffixStart up to the
  // old virtual size.
  const std::uint64_t suffixLength = oldVirtualSize - image.suffixStart;
  const std::uint64_t packageEnd = std::uint64_t{image.packageOffset} + packageSize;
  // Example: a package at 256 with 1000 bytes ends at 1256, already 8-aligned; a 37-byte manifest
  // then ends at 1293, a 200-byte suffix starts at 1296, and the new virtual size is 1496. With no
  // suffix, the content ends at the manifest, unpadded.
  const std::uint64_t manifestStart = AlignUp(packageEnd, 8);
  const std::uint64_t manifestEnd = manifestStart + manifest.size();
  const std::uint64_t newSuffixStart = suffixLength > 0 ? AlignUp(manifestEnd, 8) : manifestEnd;
  const std::uint64_t newVirtualSize = newSuffixStart + suffixLength;
  // The linker gives the resource section its exact size as raw size; others round it up.
  const bool exactRawSize = resources.rawSize % fileAlignment != 0;
  const std::uint64_t newRawSize = exactRawSize ? newVirtualSize : AlignUp(newVirtualSize, fileAlignment);
  const std::uint64_t oldFileSpan = AlignUp(resources.rawSize, fileAlignment);
  const std::uint64_t newFileSpan = AlignUp(newRawSize, fileAlignment);
  // Everything in the file after the resource section moves by this amount. Both spans are rounded
  // to the file alignment, so 1536 growing to 2048 shifts by 512, and a shrink gives a negative
  // shift.
  const std::int64_t fileShift =
      static_cast<std::int64_t>(newFileSpan) - static_cast<std::int64_t>(oldFileSpan);
  // Later sections move in memory by whole multiples of the section alignment; the shift is 0
  // while the change stays within the last page.
  const std::int64_t virtualShift = static_cast<std::int64_t>(AlignUp(newVirtualSize, sectionAlignment)) -
                                    static_cast<std::int64_t>(AlignUp(oldVirtualSize, sectionAlignment));
  const std::int64_t dataShift = static_cast<std::int64_t>(newSuffixStart) - image.suffixStart;
  const std::uint64_t newSizeOfImage = image.sizeOfImage + virtualShift;
  // The resource entry holds the package's size in 32 bits, and images larger than 2 GiB are
  // refused.
  if (packageSize > 0xFFFFFFFFu || newSizeOfImage > kLargestImage)
    return "the package is too large: the installer would take more than 2 GiB in memory, which 32-bit "
           "Windows "
           "cannot load";

  Patches patches;
  const std::uint64_t optional = image.optionalHeader;
  // The PE checksum is computed with its own field as zero; the real value is written once all
  // bytes have passed.
  patches[optional + kCheckSumField] = 0;
  patches[optional + kSizeOfImageField] = static_cast<std::uint32_t>(newSizeOfImage);
  if ((resources.characteristics & kInitializedData) != 0)
    patches[optional + kSizeOfInitializedDataField] =
        static_cast<std::uint32_t>(image.sizeOfInitializedData + fileShift);
  const std::uint32_t resourceSize = image.directories[kResourceDirectory].second;
  // A data directory is an RVA and a size of 4 bytes each, so +4 is the size. It changes by the
  // content's change: content growing from 1300 to 1496 bytes adds 196.
  patches[optional + kDirectoriesField + 8 * kResourceDirectory + 4] =
      static_cast<std::uint32_t>(resourceSize + (static_cast<std::int64_t>(newVirtualSize) - oldVirtualSize));
  // Only a relocation table lying after the resource section in memory moves, and only when the
  // directory table reaches that entry.
  if (image.directories.size() > kRelocationDirectory) {
    const std::uint32_t rva = image.directories[kRelocationDirectory].first;
    if (rva > resources.virtualAddress)
      patches[optional + kDirectoriesField + 8 * kRelocationDirectory] =
          static_cast<std::uint32_t>(rva + virtualShift);
  }
  const std::uint64_t resourceFileEnd = resources.rawPointer + oldFileSpan;
  if (image.symbolTable >= resourceFileEnd)
    patches[image.fileHeader + 8] = static_cast<std::uint32_t>(image.symbolTable + fileShift);
  // In each section header, +8 is the virtual size, +12 the virtual address, +16 the raw size and
  // +20 the raw pointer. Sections before the resource section keep theirs; later ones shift, and a
  // raw pointer of 0 stays 0.
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const std::uint64_t header = image.sectionTable + std::uint64_t{kSectionHeaderSize} * i;
    const StubSection& s = image.sections[i];
    if (i == image.resourceSection) {
      patches[header + 8] = static_cast<std::uint32_t>(newVirtualSize);
      patches[header + 16] = static_cast<std::uint32_t>(newRawSize);
    } else if (i > image.resourceSection) {
      patches[header + 12] = static_cast<std::uint32_t>(s.virtualAddress + virtualShift);
      if (s.rawPointer != 0) patches[header + 20] = static_cast<std::uint32_t>(s.rawPointer + fileShift);
    }
  }
  const std::uint64_t resourceFile = resources.rawPointer;
  // The package keeps its offset and RVA, so only its data entry's size changes; the manifest
  // entry gets the RVA where the manifest now starts, and its size.
  patches[resourceFile + image.packageEntry + 4] = static_cast<std::uint32_t>(packageSize);
  patches[resourceFile + image.manifestEntry] =
      static_cast<std::uint32_t>(resources.virtualAddress + manifestStart);
  patches[resourceFile + image.manifestEntry + 4] = static_cast<std::uint32_t>(manifest.size());
  // The digest keeps its size and lies before the package or after it, where the copies of the
  // stub's resource data take it from.
  PatchBytes(patches, resourceFile + image.digestOffset, packageDigest);
  // Resources after the package keep their distances from one another; each of their data entries
  // moves by dataShift.
  for (const MovedResource& moved : image.movedResources)
    patches[resourceFile + moved.entryOffset] =
        static_cast<std::uint32_t>(resources.virtualAddress + moved.dataOffset + dataShift);

  // These are the stub's bytes after the resource section's old file span, copied unchanged; min
  // keeps the start within a file that ends earlier.
  const std::uint64_t tailStart = std::min(resourceFileEnd, image.fileSize);
  const std::uint64_t total = resourceFile + newFileSpan + (image.fileSize - tailStart);
  ImageOutput out(output, total, progress);
  std::string failed = out.Copy(stub, 0, resourceFile + image.packageOffset, patches, "the stub");
  if (failed.empty()) failed = out.Copy(package, package.Tell(), packageSize, {}, "the package");
  if (failed.empty()) failed = out.Zeros(manifestStart - packageEnd);
  if (failed.empty()) failed = out.Write(manifest.data(), manifest.size());
  if (failed.empty()) failed = out.Zeros(newSuffixStart - manifestEnd);
  // The resources after the package: from the file as far as it holds them, zeros beyond.
  const std::uint64_t suffixInFile =
      resources.rawSize > image.suffixStart
          ? std::min<std::uint64_t>(resources.rawSize - image.suffixStart, suffixLength)
          : 0;
  if (failed.empty())
    failed = out.Copy(stub, resourceFile + image.suffixStart, suffixInFile, patches, "the stub");
  // Writes the part of the suffix missing from the file, then the padding from the new virtual
  // size to the end of the new file span.
  if (failed.empty()) failed = out.Zeros(suffixLength - suffixInFile + (newFileSpan - newVirtualSize));
  if (failed.empty()) failed = out.Copy(stub, tailStart, image.fileSize - tailStart, {}, "the stub");
  if (!failed.empty()) return failed;

  const std::uint32_t checksum = out.Checksum();
  const std::uint8_t field[4] = {
      static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
      static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)};
  if (!output.Seek(optional + kCheckSumField)) return "cannot write the installer's checksum";
  const IoResult written = output.Write(field, sizeof field);
  if (!written.ok() || written.count != sizeof field)
    return "cannot write the installer's checksum: " + DescribeHostError(written.error);
  return std::string();
}

}  // namespace kavrin::host
