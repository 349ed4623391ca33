// The file sessions: the locked multimap from message id to object id, and
// the managed session that calls its hook for each object id it closes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/FileSession.h"

namespace {

using Multimap = kavo::CMessageMultimapT<std::string, std::string>;
using Strings = std::vector<std::string>;

Strings ListOf(const Multimap& map, const std::string& key) {
  Strings out;
  map.getList(key, out);
  return out;
}

Strings AllOf(const Multimap& map) {
  Strings out;
  map.getAllList(out);
  return out;
}

// Each case applies its steps to a fresh map filled with
//   m2 -> o1, m1 -> o3, m1 -> o2, m1 -> o3, m3 -> o9
// (m1 holds o3 twice) and checks what is left.
TEST(MessageMultimap, OperationsOnAFilledMap) {
  struct Case {
    const char* name;
    std::function<void(Multimap&)> steps;
    Strings m1;   // getList("m1") afterwards
    Strings all;  // getAllList afterwards
  };
  const Case cases[] = {
      {"as filled: equal keys keep insertion order, all values in key order", [](Multimap&) {},
       {"o3", "o2", "o3"}, {"o3", "o2", "o3", "o1", "o9"}},
      {"remove(key, value) erases only the first matching entry",
       [](Multimap& m) { m.remove("m1", "o3"); }, {"o2", "o3"}, {"o2", "o3", "o1", "o9"}},
      {"remove(key, value) of a value stored under another key does nothing",
       [](Multimap& m) { m.remove("m1", "o1"); }, {"o3", "o2", "o3"}, {"o3", "o2", "o3", "o1", "o9"}},
      {"remove(key, value) of a missing key does nothing",
       [](Multimap& m) { m.remove("m7", "o3"); }, {"o3", "o2", "o3"}, {"o3", "o2", "o3", "o1", "o9"}},
      {"remove(key) erases every entry of the key", [](Multimap& m) { m.remove("m1"); }, {},
       {"o1", "o9"}},
      {"insert of a pair already there stores it again",
       [](Multimap& m) { m.insert("m1", "o2"); }, {"o3", "o2", "o3", "o2"},
       {"o3", "o2", "o3", "o2", "o1", "o9"}},
      {"clear erases everything", [](Multimap& m) { m.clear(); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Multimap map;
    map.insert("m2", "o1");
    map.insert("m1", "o3");
    map.insert("m1", "o2");
    map.insert("m1", "o3");
    map.insert("m3", "o9");
    c.steps(map);
    EXPECT_EQ(ListOf(map, "m1"), c.m1);
    EXPECT_EQ(map.count("m1"), c.m1.size());
    EXPECT_EQ(AllOf(map), c.all);
  }
}

TEST(MessageMultimap, ListsAreAppendedToNotReplaced) {
  Multimap map;
  map.insert("m1", "o1");
  Strings list{"before"};
  map.getList("m1", list);
  map.getAllList(list);
  EXPECT_EQ(list, (Strings{"before", "o1", "o1"}));
  EXPECT_EQ(map.count("nothing"), 0u);
}

// Threads inserting and removing their own keys at once: every operation
// holds the lock, so nothing is lost and nothing is left over.
TEST(MessageMultimap, ConcurrentUseKeepsEveryEntry) {
  Multimap map;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, t] {
      const std::string key = "m" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) map.insert(key, std::to_string(i));
      for (int i = 0; i < kRounds; i += 2) map.remove(key, std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(map.count("m" + std::to_string(t)), std::size_t(kRounds / 2));
  EXPECT_EQ(AllOf(map).size(), std::size_t(kThreads * kRounds / 2));
}

// A session whose hook records each object id, and (like the pipelines,
// which cancel there) removes the link from the map while being called.
class RecordingSession : public kavo::CManagedFileSession {
 public:
  void Link(const std::string& messageId, const std::string& oid) {
    m_sessions.insert(messageId, oid);
    links_.emplace_back(oid, messageId);
  }
  void onFileSessionClose(const std::string& oid) override {
    closed.push_back(oid);
    for (const auto& link : links_) {
      if (link.first == oid) m_sessions.remove(link.second, oid);
    }
  }
  Strings Remaining() const {
    Strings out;
    m_sessions.getAllList(out);
    return out;
  }
  Strings closed;

 private:
  std::vector<std::pair<std::string, std::string>> links_;
};

TEST(ManagedFileSession, ClearCallsTheHookForEveryObjectInOrderThenEmpties) {
  RecordingSession session;
  session.Link("mB", "o4");
  session.Link("mA", "o2");
  session.Link("mA", "o1");
  session.Link("mC", "o3");
  session.clear();
  EXPECT_EQ(session.closed, (Strings{"o2", "o1", "o4", "o3"}));
  EXPECT_TRUE(session.Remaining().empty());
  EXPECT_EQ(session.getFileSessionCount("mA"), 0u);
}

TEST(ManagedFileSession, ClearFileSessionMapClosesOnlyThatMessage) {
  struct Case {
    const char* messageId;
    Strings closed;
    Strings remaining;
  };
  const Case cases[] = {
      {"mA", {"o2", "o1", "o2"}, {"o4", "o3"}},
      {"mB", {"o4"}, {"o2", "o1", "o2", "o3"}},
      {"none", {}, {"o2", "o1", "o2", "o4", "o3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageId);
    RecordingSession session;
    session.Link("mB", "o4");
    session.Link("mA", "o2");
    session.Link("mA", "o1");
    session.Link("mA", "o2");
    session.Link("mC", "o3");
    session.clearFileSessionMap(c.messageId);
    EXPECT_EQ(session.closed, c.closed);
    EXPECT_EQ(session.Remaining(), c.remaining);
    EXPECT_EQ(session.getFileSessionCount(c.messageId), 0u);
  }
}

TEST(ManagedFileSession, HookDoesNothingUnlessOverridden) {
  struct Plain : kavo::CManagedFileSession {
    void Link(const std::string& m, const std::string& o) { m_sessions.insert(m, o); }
  } session;
  session.Link("m1", "o1");
  session.Link("m1", "o2");
  EXPECT_EQ(session.getFileSessionCount("m1"), 2u);
  session.clearFileSessionMap("m1");
  EXPECT_EQ(session.getFileSessionCount("m1"), 0u);
}

}  // namespace
