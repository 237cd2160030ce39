// One observer made of several: every event of an install goes to each member in the order they
// were added (a log first, then the window that shows it), and questions go to the one member that
// answers them. A front end is one such member; a log or any other witness is another.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/InstallObserver.h"

namespace kavrin {

class ObserverGroup final : public InstallObserver {
 public:
  // answerer: the member that answers the install's questions (it hears every event as well).
  explicit ObserverGroup(InstallObserver& answerer) : answerer_(answerer) {}

  // Adds a member that hears every event before the answerer and is asked nothing.
  void AddWitness(InstallObserver& witness) { witnesses_.push_back(&witness); }

  void OnStep(InstallStep step) override;
  void OnStatus(std::string_view text) override;
  void OnProgress(std::uint64_t done, std::uint64_t total) override;
  void OnChange(InstallChange change, std::string_view subject) override;
  void OnNote(InstallNote note) override;
  void Show(const InstallMessage& message) override;
  // The answerer's answer.
  Answer Ask(Question question) override;
  // Every member looks (a window keeps painting); the wait goes on only while none gives it up.
  bool KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) override;

 private:
  template <typename Event>
  void Tell(const Event& event) {
    for (InstallObserver* witness : witnesses_) event(*witness);
    event(answerer_);
  }

  InstallObserver& answerer_;
  std::vector<InstallObserver*> witnesses_;
};

}  // namespace kavrin
