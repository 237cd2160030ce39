/*
 * Each event goes through Tell to every witness in the order added, then to the answerer.
 * Questions go to the answerer alone.
 */
#include "app/ObserverGroup.h"

namespace kavrin {

void ObserverGroup::OnStep(InstallStep step) {
  Tell([&](InstallObserver& member) { member.OnStep(step); });
}

void ObserverGroup::OnStatus(std::string_view text) {
  Tell([&](InstallObserver& member) { member.OnStatus(text); });
}

void ObserverGroup::OnProgress(std::uint64_t done, std::uint64_t total) {
  Tell([&](InstallObserver& member) { member.OnProgress(done, total); });
}

void ObserverGroup::OnChange(InstallChange change, std::string_view subject) {
  Tell([&](InstallObserver& member) { member.OnChange(change, subject); });
}

void ObserverGroup::OnNote(InstallNote note) {
  Tell([&](InstallObserver& member) { member.OnNote(note); });
}

void ObserverGroup::Show(const InstallMessage& message) {
  Tell([&](InstallObserver& member) { member.Show(message); });
}

Answer ObserverGroup::Ask(Question question) { return answerer_.Ask(question); }

bool ObserverGroup::KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) {
  bool keep = true;
  // The call comes before "&& keep", so after one member returns false the later members are still
  // asked. keep then stays false to the end.
  Tell([&](InstallObserver& member) { keep = member.KeepWaiting(wait, waitedMilliseconds) && keep; });
  return keep;
}

}  // namespace kavrin
