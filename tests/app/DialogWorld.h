// The install dialog on a simulated machine: the product's package staged, the dialog run
// modally with a scripted user.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimMachine.h"
#include "app/InstallDialog.h"

namespace kavrin::test {

inline sim::DialogAction Type(std::string text) {
  return {sim::DialogAction::kTypeFolder, 0, std::move(text)};
}
inline sim::DialogAction Press(int id) { return {sim::DialogAction::kPress, id, ""}; }

class DialogWorld : public SimMachine {
 public:
  DialogWorld() { StageProduct(); }

  // Runs the install dialog with the scripted user; the dialog's result.
  std::intptr_t RunInstallDialog(std::vector<sim::DialogAction> script,
                                 std::optional<std::string> folder = std::nullopt) {
    dialog = std::make_unique<InstallDialog>(context, std::move(folder));
    dialog->SetPackage(*staged);
    sim.ui.ScriptDialog(std::move(script));
    return sim.ui.RunModalDialog(kDialogTemplate, [this](WindowHandle window, std::uint32_t message,
                                                         std::uintptr_t wParam, std::intptr_t lParam) {
      if (message == wm::kInitDialog) statusLine = sim.ui.Item(window, control::kStatusLine);
      return dialog->Procedure(window, message, wParam, lParam);
    });
  }

  std::string Field() { return sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kFolderField); }

  std::unique_ptr<InstallDialog> dialog;
  WindowHandle statusLine = 0;  // of the latest dialog
};

}  // namespace kavrin::test
