// The install engine's entry: one install of the staged package into a folder, every change made
// through a transaction, checked before the first change and undone whole on any failure. It
// knows nothing of windows: its front ends observe it.
#pragma once

#include <optional>
#include <string_view>

#include "engine/InstallObserver.h"
#include "engine/InstallRequest.h"
#include "engine/Transaction.h"
#include "platform/Context.h"

namespace kavrin {

// The named mutex that makes the install phase of every installer of the product exclusive.
inline constexpr std::string_view kInstallMutexName = "Global\\KavrinSetup.Install";
// The status text while the package is checked; the same in every language.
inline constexpr std::string_view kDecompressionStatus = "Decompresing archive ...";
// How long an install waits for a running product to let go of its executable.
inline constexpr std::uint32_t kProductExitWaitMilliseconds = 10000;

// Installs request.package into request.installFolder. The observer hears every step and
// change, is shown every message the user must see (the cause of a failure, then message 213
// where the installation stopped after it began to write) and answers the closing offers. The
// result says how it ended; nothing is left changed by an install that did not succeed.
InstallResult Install(Context& context, const InstallRequest& request, InstallObserver& observer);

// Finishes an install that was killed, when no other installer installs (a running one's journal
// is left alone): undone, or made final. Call it at every start before anything else.
RecoveryOutcome FinishInterruptedInstall(Context& context);
// The note a front end gives for what FinishInterruptedInstall found; nullopt for nothing.
std::optional<InstallNote> NoteFor(RecoveryOutcome outcome);

}  // namespace kavrin
