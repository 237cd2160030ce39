// One observer made of several: each event reaches every member once, the witnesses before the
// answerer; only the answerer is asked; a wait goes on only while every member lets it.
#include "app/ObserverGroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrin {
namespace {

using ::testing::ElementsAre;

// Writes "name event" into a sequence that all members share; answers and keeps waiting as told.
class Member final : public InstallObserver {
 public:
  // heard is held by reference, so it must outlive the member; the fixture declares heard before
  // the members, so it is built first and destroyed last.
  Member(std::string name, std::vector<std::string>& heard) : name_(std::move(name)), heard_(heard) {}
  // The step is written as its integer value, which is why kWritingFiles appears as "step 4" in
  // the expectations.
  void OnStep(InstallStep step) override { Hear("step " + std::to_string(static_cast<int>(step))); }
  void OnStatus(std::string_view text) override { Hear("status " + std::string(text)); }
  void OnProgress(std::uint64_t done, std::uint64_t total) override {
    Hear("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  // The kind of change is dropped and only the subject is recorded, so two kinds of change to one
  // subject read alike.
  void OnChange(InstallChange, std::string_view subject) override { Hear("change " + std::string(subject)); }
  void OnNote(InstallNote note) override { Hear("note " + std::to_string(static_cast<int>(note))); }
  void Show(const InstallMessage& message) override { Hear("show " + std::to_string(message.id)); }
  // Records the call and returns whatever the test put in answer; kNo unless set.
  Answer Ask(Question) override {
    Hear("ask");
    return answer;
  }
  // The wait kind and the count are ignored: each call is recorded and keepWaiting decides the
  // reply.
  bool KeepWaiting(Wait, std::uint64_t) override {
    Hear("wait");
    return keepWaiting;
  }

  // Public so that a test can steer each member's replies between calls to the group.
  Answer answer = Answer::kNo;
  bool keepWaiting = true;

 private:
  // The name prefix lets one shared sequence show both which member heard an event and in what
  // order.
  void Hear(const std::string& event) { heard_.push_back(name_ + " " + event); }
  std::string name_;
  std::vector<std::string>& heard_;
};

class ObserverGroupTest : public ::testing::Test {
 protected:
  std::vector<std::string> heard;
  Member log{"log", heard}, other{"other", heard}, dialog{"dialog", heard};
};

TEST_F(ObserverGroupTest, EveryEventReachesEachMemberOnceWitnessesFirst) {
  // dialog is the answerer given to the constructor; log and other are witnesses, heard in the
  // order they are added.
  ObserverGroup group(dialog);
  group.AddWitness(log);
  group.AddWitness(other);

  group.OnStep(InstallStep::kWritingFiles);
  group.OnStatus("C:\\K\\a.txt");
  group.OnProgress(1, 2);
  group.OnChange(InstallChange::kFileWritten, "C:\\K\\a.txt");
  group.OnNote(InstallNote::kDriverNotInstalled);
  group.Show(InstallMessage{msg::kFileInUse, Severity::kError, {}, error::kSuccess});

  // Grouped by event: one event reaches log, other and then dialog before the next event starts,
  // so nothing is batched per member.
  EXPECT_THAT(heard, ElementsAre("log step 4", "other step 4", "dialog step 4",                    //
                                 "log status C:\\K\\a.txt", "other status C:\\K\\a.txt",           //
                                 "dialog status C:\\K\\a.txt",                                     //
                                 "log progress 1/2", "other progress 1/2", "dialog progress 1/2",  //
                                 "log change C:\\K\\a.txt", "other change C:\\K\\a.txt",           //
                                 "dialog change C:\\K\\a.txt",                                     //
                                 "log note 0", "other note 0", "dialog note 0",                    //
                                 "log show 226", "other show 226", "dialog show 226"));
}

TEST_F(ObserverGroupTest, OnlyTheAnswererIsAsked) {
  ObserverGroup group(dialog);
  group.AddWitness(log);
  // Only the answerer's reply counts: log still holds the default kNo, and the single "dialog ask"
  // shows that no witness was asked.
  dialog.answer = Answer::kYes;
  EXPECT_EQ(group.Ask(Question::kStartProduct), Answer::kYes);
  EXPECT_THAT(heard, ElementsAre("dialog ask"));
}

// Every member looks at each turn of a wait (a window keeps painting), and any one may give it up.
TEST_F(ObserverGroupTest, AWaitGoesOnOnlyWhileEveryMemberLetsIt) {
  ObserverGroup group(dialog);
  group.AddWitness(log);
  // Both members keep their default true, so the group keeps waiting.
  EXPECT_TRUE(group.KeepWaiting(Wait::kDriverInstaller, 100));
  log.keepWaiting = false;
  // One witness declining ends the wait, yet dialog is still asked on that turn.
  EXPECT_FALSE(group.KeepWaiting(Wait::kDriverInstaller, 200));
  log.keepWaiting = true;
  dialog.keepWaiting = false;
  EXPECT_FALSE(group.KeepWaiting(Wait::kDriverInstaller, 300));
  // Six entries, two per call: no member is skipped after an earlier one has returned false.
  EXPECT_THAT(heard,
              ElementsAre("log wait", "dialog wait", "log wait", "dialog wait", "log wait", "dialog wait"));
}

}  // namespace
}  // namespace kavrin
