/*
 * Tests CBrantelNotificator, which passes dataset, connection and close events to registered
 * IBrantelEvent observers. RecordingObserver writes into a journal shared by all observers of a
 * test, so the order across observers shows: each event reaches observers in registration order,
 * each observer gets the caller's own dataset, a pointer registered twice hears twice, and
 * unregistering removes its first entry only. Other tests cover null input, observers that
 * override only Update, and observers that unregister themselves or others in the middle of a
 * notification.
 */
#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/Observer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Brantel::CBrantelNotificator;
using Brantel::CDataSet;
using Brantel::ERROR_INFO;
using Brantel::IBrantelEvent;

// Every observer of a test writes "<name>:<event>" into one shared journal,
// so the order across observers is visible.
class RecordingObserver : public IBrantelEvent {
 public:
  RecordingObserver(std::vector<std::string>* journal, std::string name)
      : journal_(journal), name_(std::move(name)) {}

  bool Update(CDataSet& data) override {
    journal_->push_back(name_ + ":update " + std::to_string(data.GetCommandId()) + " " +
                        data["text"].toString());
    // After two observers the test expects 2, so a "seen" field that is not there yet reads as 0.
    data["seen"] = static_cast<int>(data["seen"].int32Val() + 1);
    return false;  // results are not used by the notifier
  }
  void OnConnectionCreated(const char* host, unsigned short port) override {
    journal_->push_back(name_ + ":connected " + host + ":" + std::to_string(port));
  }
  void OnClose(ERROR_INFO& error) override {
    journal_->push_back(name_ + ":close " + std::to_string(error.nErrorCode));
  }

 private:
  std::vector<std::string>* journal_;
  std::string name_;
};

// Overrides Update only: connection and close events are ignored.
class UpdateOnlyObserver : public IBrantelEvent {
 public:
  bool Update(CDataSet&) override {
    ++updates;
    return true;
  }
  int updates = 0;
};

CDataSet MakeDataSet(int id, const char* text) {
  CDataSet data(id);
  // The "text" field is what RecordingObserver writes into its journal lines.
  data.AddData("text", text);
  return data;
}

TEST(ObserverTest, ObserversHearDatasetsConnectionsAndClosesInRegistrationOrder) {
  std::vector<std::string> journal;
  RecordingObserver a(&journal, "a");
  RecordingObserver b(&journal, "b");
  CBrantelNotificator notificator;
  ASSERT_TRUE(notificator.RegisterObserver(&a));
  ASSERT_TRUE(notificator.RegisterObserver(&b));

  CDataSet data = MakeDataSet(2001, "hello");
  notificator.NotifyEvent(data);
  EXPECT_EQ(data["seen"].int32Val(), 2);  // both saw the caller's own dataset

  notificator.NotifyEvent("127.0.0.1", 443);
  ERROR_INFO error;
  error.nErrorCode = Brantel::E_KICKOUT;
  notificator.NotifyEvent(error);

  // One line per observer per event, a before b each time.
  const std::vector<std::string> expected = {
      "a:update 2001 hello", "b:update 2001 hello", "a:connected 127.0.0.1:443",
      "b:connected 127.0.0.1:443", "a:close -5", "b:close -5"};
  EXPECT_EQ(journal, expected);
}

// Registration edits, then one dataset notification: who hears it, in order.
struct RegistrationCase {
  const char* name;
  std::vector<std::string> script;  // "+a" register, "-a" unregister
  std::vector<bool> results;        // result of each step
  // First letter of each journal line, in the order the observers heard the dataset.
  std::vector<std::string> heard;
};

class ObserverRegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(ObserverRegistrationTest, NotifiesTheRegisteredObservers) {
  const RegistrationCase& c = GetParam();
  std::vector<std::string> journal;
  RecordingObserver a(&journal, "a");
  RecordingObserver b(&journal, "b");
  CBrantelNotificator notificator;
  for (size_t i = 0; i < c.script.size(); ++i) {
    const std::string& step = c.script[i];
    // The second character picks the observer; any other, as in "+0", stands for a null pointer.
    IBrantelEvent* who = step[1] == 'a' ? &a : step[1] == 'b' ? &b : nullptr;
    const bool result = step[0] == '+' ? notificator.RegisterObserver(who)
                                       : notificator.UnregisterObserver(who);
    EXPECT_EQ(result, c.results[i]) << "step " << step;
  }
  CDataSet data = MakeDataSet(1, "x");
  notificator.NotifyEvent(data);
  std::vector<std::string> heard;
  // The first character of each journal line is the observer's name.
  for (const std::string& line : journal) heard.push_back(line.substr(0, 1));
  EXPECT_EQ(heard, c.heard);
}

// An unknown unregister still returns true, and +a +b +a -a removes only the first a, leaving b
// then a.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObserverRegistrationTest,
    ::testing::Values(
        RegistrationCase{"Empty", {}, {}, {}},
        RegistrationCase{"NullIsRefused", {"+0", "-0"}, {false, false}, {}},
        RegistrationCase{"UnknownUnregisterChangesNothing", {"+a", "-b"}, {true, true}, {"a"}},
        RegistrationCase{"TwiceHeardTwice", {"+a", "+b", "+a"}, {true, true, true}, {"a", "b", "a"}},
        RegistrationCase{"UnregisterRemovesFirstOnly", {"+a", "+b", "+a", "-a"},
                         {true, true, true, true}, {"b", "a"}},
        RegistrationCase{"UnregisterAll", {"+a", "+b", "-a", "-b"}, {true, true, true, true}, {}}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST(ObserverTest, NullHostReachesNobody) {
  std::vector<std::string> journal;
  RecordingObserver a(&journal, "a");
  CBrantelNotificator notificator;
  notificator.RegisterObserver(&a);
  // A null host reaches no observer.
  notificator.NotifyEvent(static_cast<const char*>(nullptr), 80);
  EXPECT_TRUE(journal.empty());
}

TEST(ObserverTest, ListenerOverridingOnlyUpdateIgnoresOtherEvents) {
  UpdateOnlyObserver only;
  CBrantelNotificator notificator;
  // Calls go through the base interface; the connection and close events fall to the base
  // handlers, which leave the count alone.
  Brantel::IBrantelNotificator& asInterface = notificator;
  asInterface.RegisterObserver(&only);
  CDataSet data = MakeDataSet(3, "y");
  asInterface.NotifyEvent(data);
  asInterface.NotifyEvent("localhost", 80);
  ERROR_INFO error;
  asInterface.NotifyEvent(error);
  EXPECT_EQ(only.updates, 1);
}

// An observer that unregisters itself and the next one while it is notified:
// the walk must neither break nor reach the removed observer.
class LeavingObserver : public IBrantelEvent {
 public:
  LeavingObserver(CBrantelNotificator* notificator, IBrantelEvent* alsoRemove)
      : notificator_(notificator), alsoRemove_(alsoRemove) {}
  bool Update(CDataSet&) override {
    ++updates;
    // Removes itself, then the observer right after it, while the notificator is still walking its
    // list.
    notificator_->UnregisterObserver(this);
    notificator_->UnregisterObserver(alsoRemove_);
    return true;
  }
  int updates = 0;

 private:
  CBrantelNotificator* notificator_;
  IBrantelEvent* alsoRemove_;
};

TEST(ObserverTest, UnregisteringDuringANotificationIsSafe) {
  CBrantelNotificator notificator;
  UpdateOnlyObserver removed;
  UpdateOnlyObserver last;
  LeavingObserver leaving(&notificator, &removed);
  notificator.RegisterObserver(&leaving);
  notificator.RegisterObserver(&removed);
  // Registration order is leaving, removed, last: the first notification reaches leaving and last,
  // and the second reaches only last.
  notificator.RegisterObserver(&last);
  CDataSet data = MakeDataSet(4, "z");
  notificator.NotifyEvent(data);
  EXPECT_EQ(leaving.updates, 1);
  EXPECT_EQ(removed.updates, 0);
  notificator.NotifyEvent(data);
  EXPECT_EQ(leaving.updates, 1);
  EXPECT_EQ(last.updates, 2);
}

}  // namespace
