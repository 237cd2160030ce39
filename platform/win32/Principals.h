// Who the adapter counts as trusted when it reads an owner or a permission: the principals no
// standard user of the machine can act as.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include <cstdint>
#include <vector>

namespace kavrin::win32 {

// The SID of one kind of information about this process's token (TokenUser, TokenOwner); empty
// when the token won't tell.
std::vector<std::uint8_t> SidOfThisProcess(TOKEN_INFORMATION_CLASS kind);

// The principals no standard user of the machine can act as: Administrators, SYSTEM,
// TrustedInstaller (the service that owns the system's own files), and the owner this process
// gives what it creates (Administrators for an elevated installer on Windows; under Wine the one
// user who owns every file). Read once.
class TrustedPrincipals {
 public:
  static const TrustedPrincipals& Get();
  // Whether sid is one of them.
  bool Contains(PSID sid) const;

 private:
  TrustedPrincipals();
  std::vector<std::vector<std::uint8_t>> others_;
};

}  // namespace kavrin::win32
