// An install's observer for tests of the engine: it writes every event down as a line ("step 4",
// "status C:\...", "file C:\...", "show 220", "ask 301 no") and answers the questions from a
// queue (No once it is empty).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/InstallObserver.h"

namespace kavrin::test {

class RecordingObserver : public InstallObserver {
 public:
  void OnStep(InstallStep step) override {
    steps.push_back(step);
    events.push_back("step " + std::to_string(static_cast<int>(step)));
  }
  void OnStatus(std::string_view text) override { statuses.emplace_back(text); }
  void OnProgress(std::uint64_t done, std::uint64_t total) override { progress.emplace_back(done, total); }
  void OnChange(InstallChange change, std::string_view subject) override {
    changes.push_back(std::to_string(static_cast<int>(change)) + " " + std::string(subject));
  }
  void OnNote(InstallNote note) override {
    notes.push_back(note);
    events.push_back("note " + std::to_string(static_cast<int>(note)));
  }
  void Show(const InstallMessage& message) override {
    shown.push_back(message);
    messages.push_back(message.id);
    events.push_back("show " + std::to_string(message.id));
  }
  Answer Ask(Question question) override {
    const Answer answer = answers.empty() ? Answer::kNo : answers.front();
    if (!answers.empty()) answers.pop_front();
    messages.push_back(static_cast<int>(question));
    events.push_back("ask " + std::to_string(static_cast<int>(question)) +
                     (answer == Answer::kYes ? " yes" : " no"));
    return answer;
  }
  bool KeepWaiting(Wait, std::uint64_t waited) override {
    waits.push_back(waited);
    return keepWaiting;
  }

  std::deque<Answer> answers;
  bool keepWaiting = true;
  std::vector<std::string> events;  // steps, notes, messages and questions in order
  std::vector<InstallStep> steps;
  std::vector<std::string> statuses;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::string> changes;
  std::vector<InstallNote> notes;
  std::vector<InstallMessage> shown;
  std::vector<int> messages;  // the ids of what was shown and asked, in order
  std::vector<std::uint64_t> waits;
};

}  // namespace kavrin::test
