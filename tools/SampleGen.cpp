// samplegen: writes the generated part of the sample product into a folder: a sub-folder of
// pictures and texts, the tariff settings under Tariffs/, the read-me, licence and help file in
// the root, and, when asked, small stand-ins for the two executables. Same output every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every third tariff, where i is divisible by 3, uses the long size, so 58 files are 61 bytes and
// 116 are 49 bytes.
constexpr int kTariffCount = 174;
constexpr std::size_t kShortTariff = 49;
constexpr std::size_t kLongTariff = 61;

// Any existing file is truncated; the stream state is checked after close so that a failed final
// flush is also reported and returns false.
bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "samplegen: cannot write " << path.string() << "\n";
  return static_cast<bool>(out);
}

// Appends the low `bytes` bytes of value, least significant first; for example 54 with bytes 4
// gives 36 00 00 00 in hexadecimal.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 24-bit bottom-up bitmap with a pattern that differs by seed.
std::string MakeBitmap(int width, int height, int seed) {
  // Each row is padded up to a multiple of 4 bytes: width 10 gives 30 bytes, rounded to 32. All
  // four widths used below give rows that already need no padding.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height);
  std::string out = "BM";
  // The file size is the 54-byte header, made of a 14-byte file header and the 40-byte info header
  // written below, plus the pixel bytes.
  PutLittleEndian(out, 54 + pixelBytes, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 54, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 24, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, pixelBytes, 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 0, 4);
  // The height is written as a positive number, so the first row stored is the bottom row of the
  // picture.
  for (int y = 0; y < height; ++y) {
    std::uint32_t written = 0;
    for (int x = 0; x < width; ++x) {
      // Each pixel is three bytes, each masked into 0 to 255. The seed shifts the first two bytes
      // and scales the third, so the four pictures differ.
      out.push_back(static_cast<char>((x * 4 + seed * 40) & 0xFF));
      out.push_back(static_cast<char>((y * 4 + seed * 20) & 0xFF));
      out.push_back(static_cast<char>(((x ^ y) * (seed + 1)) & 0xFF));
      written += 3;
    }
    for (; written < rowBytes; ++written) out.push_back('\0');
  }
  return out;
}

// A tariff settings file of exactly size bytes, lines ending in CR LF.
std::string MakeTariff(int number, std::size_t size) {
  // The head is always 38 bytes, because Id has three digits and Rate has a one-digit whole part;
  // with the Peak line it is 46 bytes. resize therefore only pads with spaces before the final CR
  // LF: 49 gives 9 spaces and 61 gives 13. Number 3, for example, gives Rate=3.39 and Unit=60.
  char head[64];
  std::snprintf(head, sizeof head, "[Tariff]\r\nId=%03d\r\nRate=%d.%02d\r\nUnit=%d\r\n", number, number % 7,
                (number * 13) % 100, size == kLongTariff ? 60 : 30);
  std::string text = head;
  if (size == kLongTariff) text += "Peak=1\r\n";
  text.resize(size - 2, ' ');
  return text + "\r\n";
}

// Every line gets a CR LF, the last one included, and an empty string becomes a blank line.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: samplegen FOLDER [--placeholder-executables]\n";
    return 2;
  }
  const fs::path root = argv[1];
  // Only the second argument is looked at; any other value there, or any argument after it, is
  // ignored.
  const bool placeholders = argc > 2 && std::string(argv[2]) == "--placeholder-executables";
  std::error_code ec;
  // create_directories also creates root itself when it does not exist.
  fs::create_directories(root / "Pictures", ec);
  fs::create_directories(root / "Tariffs", ec);
  if (ec) {
    std::cerr << "samplegen: cannot create folders under " << root.string() << ": " << ec.message() << "\n";
    return 1;
  }

  // ok accumulates with &=, so every file is still attempted after a failure, and the exit code is
  // 1 if any write failed.
  bool ok = true;
  ok &= WriteFile(root / "Pictures" / "Splash.bmp", MakeBitmap(160, 120, 1));
  ok &= WriteFile(root / "Pictures" / "Toolbar.bmp", MakeBitmap(96, 16, 2));
  ok &= WriteFile(root / "Pictures" / "Network map.bmp", MakeBitmap(128, 96, 3));
  ok &= WriteFile(root / "Pictures" / "Logo.bmp", MakeBitmap(64, 64, 4));
  ok &= WriteFile(
      root / "Pictures" / "About.txt",
      Lines({"Kavrin Monitor", "Watches the traffic of your network connection and what it costs."}));
  ok &= WriteFile(root / "Pictures" / "Contacts.txt", Lines({"Mirel support", "support@mirel.example"}));
  ok &=
      WriteFile(root / "Pictures" / "Legend.txt",
                Lines({"Green: idle", "Yellow: traffic within the tariff", "Red: traffic over the tariff"}));

  // The files are named Tarif001.KVC through Tarif174.KVC.
  for (int i = 1; i <= kTariffCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Tarif%03d.KVC", i);
    ok &= WriteFile(root / "Tariffs" / name, MakeTariff(i, i % 3 == 0 ? kLongTariff : kShortTariff));
  }

  ok &= WriteFile(root / "ReadMe.txt",
                  Lines({"Kavrin Monitor", "", "Start Kavrin.exe after the installation.",
                         "The packet capture driver (WinPcap) is needed to measure traffic."}));
  ok &= WriteFile(root / "License.txt", Lines({"Kavrin Monitor licence", "For evaluation only."}));
  ok &= WriteFile(root / "Kavrin.hlp", Lines({"Kavrin Monitor help (placeholder)"}));
  if (placeholders) {
    ok &= WriteFile(root / "kavrin_.exe", "MZ placeholder for the product executable\r\n");
    ok &= WriteFile(root / "WinPcap.exe", "MZ placeholder for the driver installer\r\n");
  }
  // The exit code is 0 when everything was written, 1 on any failure, and 2 for a usage error.
  return ok ? 0 : 1;
}
