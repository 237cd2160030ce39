// What an install killed halfway leaves on a simulated machine: its journal, named by its value,
// and the changes it had made, all made by the installer's own transaction.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Transaction.h"
#include "platform/sim/FaultInjection.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::test {

// Begins a transaction for an install into places with its journal in dataFolder, lets changes
// make the install's first changes through it, then kills the process: nothing of an undo runs.
inline void LeaveKilledInstall(sim::SimulatedWindows& sim, std::string_view dataFolder,
                               std::vector<std::string> places,
                               const std::function<void(Transaction&)>& changes) {
  sim::FaultPlan plan;
  sim::FaultyFileSystem files{sim.files, plan};
  sim::FaultyRegistry registry{sim.registry, plan};
  Platform platform{files, registry, sim.shell, sim.ui, sim.sound, sim.processes, sim.locale, sim.resources};
  Context context{platform};
  TransactionStart start;
  std::unique_ptr<Transaction> transaction =
      Transaction::Begin(context, dataFolder, std::move(places), start);
  if (!transaction) throw std::runtime_error("the transaction did not begin: " + start.path);
  changes(*transaction);
  plan.off = true;  // the process is gone: its undo reaches nothing
  transaction.reset();
}

}  // namespace kavrin::test
