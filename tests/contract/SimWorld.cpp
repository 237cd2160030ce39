// The contract suite's world on the simulated Windows.
#include "platform/sim/SimulatedWindows.h"
#include "ContractWorld.h"

namespace kavrin::contract {
namespace {

class SimWorld final : public ContractWorld {
 public:
  // Creates the root folder, then registers this process with a window titled "Contract". That
  // gives window enumeration at least one window to walk.
  SimWorld() {
    windows_.files.AddFolder("C:\\contract");
    ownProcess_ = windows_.processes.AddProcess("contract_tests.exe");
    windows_.processes.AddWindow(ownProcess_, "Contract", false);
  }

  Platform& platform() override { return windows_.platform(); }
  std::string Root() override { return "C:\\contract\\"; }
  std::uint32_t OwnProcessId() override { return ownProcess_; }
  // The target is ignored, because the simulation makes the link from its own path alone, and the
  // call always succeeds.
  bool MakeFolderLink(const std::string& link, const std::string&) override {
    windows_.files.AddLinkedFolder(link);
    return true;
  }

  // Each call adds a new simulated "cmd.exe" process. Only the latest id is kept, and that is the
  // one StopHelper ends.
  std::optional<Helper> StartHelper() override {
    helper_ = windows_.processes.AddProcess("cmd.exe");
    return Helper{helper_, "cmd.exe"};
  }
  void StopHelper() override { windows_.processes.EndProcess(helper_); }

 private:
  sim::SimulatedWindows windows_;
  std::uint32_t ownProcess_ = 0;
  std::uint32_t helper_ = 0;
};

}  // namespace

std::unique_ptr<ContractWorld> MakeContractWorld() { return std::make_unique<SimWorld>(); }

}  // namespace kavrin::contract
