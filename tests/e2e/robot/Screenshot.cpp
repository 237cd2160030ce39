/*
 * Captures a screen rectangle into a 24-bit BMP file. The area is clipped to the SM_CXSCREEN by
 * SM_CYSCREEN screen, copied with BitBlt from the screen DC into a compatible bitmap, read back as
 * bottom-up rows, and written after the file and info headers. The small holders release the DC,
 * memory DC, bitmap and file on every return.
 */
#include "Screenshot.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "Text.h"

namespace robot {
namespace {

struct ScreenDc {
  HDC dc = ::GetDC(nullptr);
  ~ScreenDc() { ::ReleaseDC(nullptr, dc); }
};
struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC screen) : dc(::CreateCompatibleDC(screen)) {}
  ~MemoryDc() { ::DeleteDC(dc); }
};
struct Bitmap {
  HBITMAP bitmap;
  Bitmap(HDC screen, int width, int height) : bitmap(::CreateCompatibleBitmap(screen, width, height)) {}
  ~Bitmap() { ::DeleteObject(bitmap); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool SaveScreenBitmap(RECT area, const std::string& path) {
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  area.right = std::min<LONG>(area.right, ::GetSystemMetrics(SM_CXSCREEN));
  area.bottom = std::min<LONG>(area.bottom, ::GetSystemMetrics(SM_CYSCREEN));
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  // An area lying wholly off the screen clips to zero or negative size and writes nothing.
  if (width <= 0 || height <= 0) return false;

  ScreenDc screen;
  MemoryDc memory(screen.dc);
  Bitmap bitmap(screen.dc, width, height);
  // The bitmap is selected only for the copy and deselected before GetDIBits, which must not read
  // a bitmap still selected into a DC.
  const HGDIOBJ previous = ::SelectObject(memory.dc, bitmap.bitmap);
  ::BitBlt(memory.dc, 0, 0, width, height, screen.dc, area.left, area.top, SRCCOPY);
  ::SelectObject(memory.dc, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files store rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows are padded to 4 bytes: width 5 gives 15 bytes, stored as 16.
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<unsigned char> pixels(rowBytes * static_cast<DWORD>(height));
  ::GetDIBits(memory.dc, bitmap.bitmap, 0, static_cast<UINT>(height), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  // The file size is both headers plus the padded pixel rows.
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::unique_ptr<FILE, FileCloser> file(_wfopen(Wide(path).c_str(), L"wb"));
  if (!file) return false;
  return std::fwrite(&header, sizeof(header), 1, file.get()) == 1 &&
         std::fwrite(&info, sizeof(info), 1, file.get()) == 1 &&
         std::fwrite(pixels.data(), 1, pixels.size(), file.get()) == pixels.size();
}

}  // namespace robot
