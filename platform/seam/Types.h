// Plain values that cross the seam between the portable core and the system.
// Nothing here depends on <windows.h>; the values equal the system's own where they have one.
#pragma once

#include <cstdint>

namespace kavrin {

// A window of the system (HWND). 0 is no window.
using WindowHandle = std::uintptr_t;

// A system error code (GetLastError / LSTATUS). 0 is success.
using ErrorCode = std::uint32_t;

namespace error {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kOutOfMemory = 14;
inline constexpr ErrorCode kNotSameDevice = 17;
inline constexpr ErrorCode kWriteFault = 29;
inline constexpr ErrorCode kReadFault = 30;
inline constexpr ErrorCode kSharingViolation = 32;
inline constexpr ErrorCode kLockViolation = 33;
inline constexpr ErrorCode kHandleDiskFull = 39;
inline constexpr ErrorCode kNotSupported = 50;
inline constexpr ErrorCode kFileExists = 80;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kDiskFull = 112;
inline constexpr ErrorCode kInvalidName = 123;
inline constexpr ErrorCode kDirNotEmpty = 145;
inline constexpr ErrorCode kAlreadyExists = 183;
inline constexpr ErrorCode kFilenameExcedRange = 206;
inline constexpr ErrorCode kMoreData = 234;
inline constexpr ErrorCode kNoMoreItems = 259;
inline constexpr ErrorCode kResourceDataNotFound = 1812;
}  // namespace error

// File attributes (GetFileAttributesA).
namespace attribute {
inline constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kReparsePoint = 0x400;  // a link or junction
}  // namespace attribute

// Message-box flags and answers (MessageBoxA).
namespace mb {
inline constexpr std::uint32_t kOk = 0x0;
inline constexpr std::uint32_t kRetryCancel = 0x5;
inline constexpr std::uint32_t kYesNo = 0x4;
inline constexpr std::uint32_t kIconHand = 0x10;
inline constexpr std::uint32_t kIconQuestion = 0x20;
inline constexpr std::uint32_t kIconExclamation = 0x30;
inline constexpr std::uint32_t kIconAsterisk = 0x40;
inline constexpr std::uint32_t kIconMask = 0xF0;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
}  // namespace mb

// Window messages the core sends or handles.
namespace wm {
inline constexpr std::uint32_t kQueryEndSession = 0x0011;
inline constexpr std::uint32_t kInitDialog = 0x0110;
inline constexpr std::uint32_t kCommand = 0x0111;
inline constexpr std::uint32_t kClose = 0x0010;
inline constexpr std::uint32_t kPbmSetRange = 0x0401;
inline constexpr std::uint32_t kPbmSetPos = 0x0402;
inline constexpr std::uint32_t kPbmSetStep = 0x0404;
}  // namespace wm

// SetWindowPos flags.
namespace swp {
inline constexpr std::uint32_t kNoSize = 0x1;
inline constexpr std::uint32_t kNoMove = 0x2;
inline constexpr std::uint32_t kNoZOrder = 0x4;
}  // namespace swp

// Shell special folders (CSIDL) used by the installer.
namespace csidl {
inline constexpr int kAppData = 0x1A;
inline constexpr int kCommonAppData = 0x23;
inline constexpr int kWindows = 0x24;
inline constexpr int kProgramFiles = 0x26;
}  // namespace csidl

// GetSystemMetrics indices.
namespace metric {
inline constexpr int kCxScreen = 0;
inline constexpr int kCyScreen = 1;
}  // namespace metric

struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Makes a 32-bit message parameter from two 16-bit halves (MAKELPARAM).
constexpr std::intptr_t MakeLongParam(std::uint16_t low, std::uint16_t high) {
  return static_cast<std::intptr_t>(static_cast<std::uint32_t>(low) |
                                    (static_cast<std::uint32_t>(high) << 16));
}

}  // namespace kavrin
