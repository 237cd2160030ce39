#include "platform/win32/Principals.h"

#include <sddl.h>

#include "platform/win32/Handles.h"

namespace kavrin::win32 {
namespace {

// A SID copied into memory of its own.
std::vector<std::uint8_t> CopySid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

// Whether the system is Wine, which keeps no file permissions: every file reads back as owned by
// the one user that runs it, and that user's token looks split like an administrator's under User
// Account Control. Windows' own ntdll never exports wine_get_version.
bool SystemKeepsNoPermissions() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

std::vector<std::uint8_t> SidOfThisProcess(TOKEN_INFORMATION_CLASS kind) {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer(size);
  if (!::GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) return {};
  if (kind == TokenUser) return CopySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  return CopySid(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

const TrustedPrincipals& TrustedPrincipals::Get() {
  static const TrustedPrincipals principals;
  return principals;
}

bool TrustedPrincipals::Contains(PSID sid) const {
  if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid))
    return true;
  for (const auto& trusted : others_) {
    if (!trusted.empty() && ::EqualSid(sid, const_cast<std::uint8_t*>(trusted.data()))) return true;
  }
  return false;
}

TrustedPrincipals::TrustedPrincipals() {
  PSID trustedInstaller = nullptr;
  if (::ConvertStringSidToSidA("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                               &trustedInstaller)) {
    const UniqueLocalMemory owner(trustedInstaller);
    others_.push_back(CopySid(trustedInstaller));
  }
  // The owner this process gives what it creates. The account itself only where it is that owner,
  // or where the system keeps no permissions at all: under User Account Control an elevated
  // administrator's account SID is also the token of every unelevated program it runs, which must
  // not pass for the installer.
  const std::vector<std::uint8_t> owner = SidOfThisProcess(TokenOwner);
  const std::vector<std::uint8_t> user = SidOfThisProcess(TokenUser);
  others_.push_back(owner);
  if (!user.empty() && (user == owner || SystemKeepsNoPermissions())) others_.push_back(user);
}

}  // namespace kavrin::win32
