// The command queue against the test gateway and a REST peer on 127.0.0.1,
// with the stand-in host delivering results on its main loop: which worker
// takes a command, queue order, the headers each kind of worker sends, the
// keys added to every result, token renewal, merging, retirement, and
// logging in, cancelling and tearing down while commands run.
#include <string>
#include <thread>
#include <vector>

#include <Brantel/Logger.h>

#include "command/ResultKeys.h"
#include "command_test_support.h"

namespace command_test {
namespace {

using kavo::thrift::CLocalCall;

constexpr char kTalkType[] = "N4kavo6thrift9CTalkCallE";
constexpr char kRestType[] = "N4kavo6thrift9CRestCallE";

class CommandQueueTest : public CommandSessionTest {
 protected:
  // A hook for a command's run after its call: it lingers until some command
  // has been freed, or for a second. A session that freed the running
  // command without waiting for its run would have it use freed members.
  std::function<void()> LingerUnlessFreed() {
    return [this] { log_.WaitForDestroyed(1, std::chrono::seconds(1)); };
  }
};

TEST_F(CommandQueueTest, ANullCommandIsRefusedAndQueuesNothing) {
  EXPECT_FALSE(session_->sendCommand(nullptr, true, true));
  EXPECT_TRUE(session_->getPendingItems().empty());
}

// Every call is held by its peer, so the queues stand still while the table
// is read: the item at the head of an idle worker starts (and then no longer
// counts), the others wait.
TEST_F(CommandQueueTest, AWorkerIsChosenByTypeAndTheShorterQueueTiesGoingToTheFirst) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
  rest_.Route("GET", "/rest/*", HttpReply::Ok("r").Held());
  struct Step {
    const char* label;
    int type;
    int worker;
    bool starts;  // the worker was idle: the item runs at once
  };
  const Step steps[] = {
      {"a", 1, 1, true},   {"b", 1, 1, false},  // a runs and counts no more: a tie
      {"c", 7, 2, true},                         // any other type is served as type 1
      {"d", 1, 2, false},  {"e", 7, 1, false},  {"f", 1, 2, false},
      {"g", 0, 0, true},   {"h", 0, 0, false},
      {"i", 2, 3, true},   {"j", 2, 3, false},  {"k", 2, 4, true},
      {"l", 2, 4, false},  {"m", 2, 3, false},
  };
  std::size_t gatewayHeld = 0;
  std::size_t restHeld = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    kavo::thrift::ICommand* command;
    if (step.type == 2) {
      command = new CRestCall(step.label, RestUrl(step.label));
    } else {
      command = new CTalkCall(step.label, step.type);
    }
    const std::string uuid = Send(command);
    EXPECT_EQ(session_->getHoldingWorker(uuid), step.worker);
    if (!step.starts) continue;
    if (step.type == 2) {
      ASSERT_TRUE(rest_.WaitForHeld(++restHeld, kWait));
    } else {
      ASSERT_TRUE(gateway_.peer().WaitForHeld(++gatewayHeld, kWait));
    }
  }

  gateway_.SetAnswer("getContact", GatewayAnswer::Default());
  rest_.Route("GET", "/rest/*", HttpReply::Ok("r"));
  gateway_.peer().ReleaseAll();
  rest_.ReleaseAll();
  ASSERT_TRUE(RunUntilReceived(13));
  EXPECT_TRUE(session_->getPendingItems().empty());
}

TEST_F(CommandQueueTest, AFrontCommandRunsBeforeThoseQueuedAtTheBack) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.QueueAnswer("getContact", GatewayAnswer::Default().Held());
  Send(new CTalkCall("x", 0));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(1, kWait));
  Send(new CTalkCall("y", 0));
  Send(new CTalkCall("z", 0));
  Send(new CTalkCall("w", 0), false, true);
  gateway_.peer().ReleaseAll();
  ASSERT_TRUE(RunUntilReceived(4));
  EXPECT_EQ(ContactCalls(), (std::vector<std::string>{"x", "w", "y", "z"}));
  EXPECT_EQ(listener_.Labels(), (std::vector<std::string>{"x", "w", "y", "z"}));
}

// A header a command set itself is gone before the next command of the same
// worker: the Thrift workers remove "X-Kavo-ChannelToken", the REST workers
// "X-Kavo-Access". "X-Kavo-Command" is in the client's log, never on the
// wire.
TEST_F(CommandQueueTest, EachKindOfWorkerSendsItsOwnHeaders) {
  ASSERT_TRUE(session_->login("tok"));
  session_->setUserMid("mid-1");
  Send(new CTalkCall("t1", 0, nullptr, "channel-token"));
  ASSERT_TRUE(RunUntilReceived(1));
  Send(new CTalkCall("t2", 1));
  ASSERT_TRUE(RunUntilReceived(2));
  Send(new CRestCall("r1", RestUrl("r1"), nullptr, "a-token-of-its-own"));
  ASSERT_TRUE(RunUntilReceived(3));
  Send(new CRestCall("r2", RestUrl("r2")));
  ASSERT_TRUE(RunUntilReceived(4));
  const std::string log = Brantel::CLogger::GetLogHistory();
  EXPECT_NE(log.find(std::string("X-Kavo-Command: ") + kRestType), std::string::npos);

  ASSERT_EQ(gateway_.CallCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const testing_peers::RecordedRequest request = gateway_.Call(i).request;
    EXPECT_EQ(request.Header("X-Kavo-Access"), "tok");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-thrift");
    EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
    EXPECT_FALSE(request.HasHeader("X-Kavo-Mid"));
    EXPECT_FALSE(request.HasHeader("X-Kavo-Command"));
  }
  EXPECT_EQ(gateway_.Call(0).request.Header("X-Kavo-ChannelToken"), "channel-token");
  EXPECT_FALSE(gateway_.Call(1).request.HasHeader("X-Kavo-ChannelToken"));

  ASSERT_EQ(rest_.RequestCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const testing_peers::RecordedRequest request = rest_.Request(i);
    EXPECT_EQ(request.Header("X-Kavo-Mid"), "mid-1");
    EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
    EXPECT_FALSE(request.HasHeader("X-Kavo-Command"));
    EXPECT_NE(request.Header("Content-Type"), "application/x-thrift");
  }
  EXPECT_EQ(rest_.Request(0).Header("X-Kavo-Access"), "a-token-of-its-own");
  EXPECT_FALSE(rest_.Request(1).HasHeader("X-Kavo-Access"));

  // The keys every result carries after its run.
  const Brantel::CDataSet& talk = listener_.received[1];
  EXPECT_EQ(talk.GetOptionalData("http_status_code").int32Val(), 200);
  EXPECT_EQ(talk.GetOptionalData("brantel_err_code").int32Val(), 0);
  EXPECT_EQ(talk.GetOptionalData("sys_err_code").int32Val(), 0);
  EXPECT_TRUE(talk.OptionalDataExists("X-Kavo-Next-Access"));
  EXPECT_EQ(talk.GetOptionalData("X-Kavo-Next-Access").toString(), "");
  EXPECT_EQ(talk.GetCommandId(), kavo::thrift::kTalkCallId);
  for (const char* key : {"brantel_err_code", "sys_err_code", "X-Kavo-Next-Access"}) {
    EXPECT_TRUE(listener_.received[3].OptionalDataExists(key)) << key;
  }

  std::map<std::string, int>* history = session_->getCallHistory();
  EXPECT_EQ(*history, (std::map<std::string, int>{{kTalkType, 2}, {kRestType, 2}}));

  // Gateway encryption reaches the Thrift workers only.
  session_->enableFenkEncryption(true);
  Send(new CTalkCall("t3", 0));
  Send(new CRestCall("r3", RestUrl("r3")));
  ASSERT_TRUE(RunUntilReceived(6));
  EXPECT_TRUE(gateway_.Call(2).encrypted);
  EXPECT_EQ(gateway_.Call(2).access_token, "tok");
  EXPECT_FALSE(rest_.Request(2).HasHeader("x-fe"));

  session_->logout();
  EXPECT_TRUE(session_->getCallHistory()->empty());
}

TEST_F(CommandQueueTest, ARenewedTokenReachesTheThriftWorkersAndAnEmptyOneIsIgnored) {
  ASSERT_TRUE(session_->login("tok-1"));
  gateway_.QueueAnswer("getContact", ContactNamed("n").WithHeader("X-Kavo-Next-Access", ""));
  Send(new CTalkCall("a", 0));
  ASSERT_TRUE(RunUntilReceived(1));
  EXPECT_TRUE(listener_.tokens.empty());
  EXPECT_EQ(session_->getAuthToken(), "tok-1");

  gateway_.QueueAnswer("getContact", ContactNamed("n").WithHeader("X-Kavo-Next-Access", "tok-2"));
  Send(new CTalkCall("b", 0));
  ASSERT_TRUE(RunUntilReceived(2));
  EXPECT_EQ(listener_.tokens, std::vector<std::string>{"tok-2"});
  EXPECT_EQ(session_->getAuthToken(), "tok-2");
  Send(new CTalkCall("c", 0));
  Send(new CTalkCall("d", 1));
  ASSERT_TRUE(RunUntilReceived(4));
  ASSERT_EQ(gateway_.CallCount(), 4u);
  EXPECT_EQ(gateway_.Call(1).request.Header("X-Kavo-Access"), "tok-1");
  for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(gateway_.Call(i).request.Header("X-Kavo-Access"), "tok-2");
}

// Without a login the workers have no token: a command that needs one is not
// run, stays pending and is let go by its worker, so that it runs once the
// pending commands are sent again. A renewed token reaches W0 to W2 only.
TEST_F(CommandQueueTest, ACommandThatNeedsATokenWaitsPendingUntilThereIsOne) {
  const std::string talk = Send(new CTalkCall("x", 0, &log_));
  const std::string rest = Send(new CRestCall("r", RestUrl("r"), &log_));
  ASSERT_TRUE(RunUntilSettled(talk));
  ASSERT_TRUE(RunUntilSettled(rest));
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("authToken is empty"), std::string::npos);
  EXPECT_EQ(session_->getPendingItems().size(), 2u);
  EXPECT_EQ(gateway_.CallCount(), 0u);
  EXPECT_EQ(rest_.RequestCount(), 0u);
  EXPECT_TRUE(listener_.received.empty());

  // A command that needs no token runs on the REST worker all the same.
  Send((new CRestCall("open", RestUrl("open")))->WithoutAuth());
  ASSERT_TRUE(RunUntilReceived(1));

  session_->updateAuthToken("tok");
  session_->sendPendingCommand();
  ASSERT_TRUE(RunUntilReceived(2));
  EXPECT_EQ(listener_.received[1]["label"].toString(), "x");
  EXPECT_EQ(gateway_.Call(0).request.Header("X-Kavo-Access"), "tok");
  ASSERT_TRUE(RunUntilSettled(rest));
  EXPECT_EQ(rest_.RequestCount(), 1u);  // "open" only: W3 and W4 have no token
  ASSERT_EQ(session_->getPendingItems().size(), 1u);
  EXPECT_EQ(session_->getPendingItems().front()->uuid, rest);
}

TEST_F(CommandQueueTest, AMergeableCommandJoinsThePendingMergeableOne) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.QueueAnswer("getContact", GatewayAnswer::Default().Held());
  Send((new CTalkCall("m1", 0, &log_))->Mergeable()->WithCallback("first"));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(1, kWait));
  Send(new CTalkCall("n1", 0, &log_));
  // Merged: its callback joins m1's; it is deleted at once.
  EXPECT_EQ(Send((new CTalkCall("m2", 0, &log_))->Mergeable()->WithCallback("second")), "");
  // Merged without a callback of its own: dropped.
  EXPECT_EQ(Send((new CTalkCall("m3", 0, &log_))->Mergeable()), "");
  EXPECT_EQ(log_.destroyedLabels, (std::vector<std::string>{"m2", "m3"}));
  // A mergeable command of another class is never merged into m1.
  EXPECT_NE(Send((new CLocalCall("l1", 0, &log_))->Mergeable()->WithCallback("local")), "");
  EXPECT_EQ(session_->getPendingItems().size(), 3u);

  gateway_.peer().ReleaseAll();
  ASSERT_TRUE(RunUntilReceived(3));
  EXPECT_EQ(log_.callbacks, (std::vector<std::string>{"first:m1", "second:m1", "local:l1"}));
  EXPECT_EQ(ContactCalls(), (std::vector<std::string>{"m1", "n1"}));

  // With no mergeable command pending, a mergeable one is sent.
  EXPECT_NE(Send((new CTalkCall("m4", 0, &log_))->Mergeable()->WithCallback("fourth")), "");
  ASSERT_TRUE(RunUntilReceived(4));
  EXPECT_EQ(log_.callbacks.back(), "fourth:m4");
}

TEST_F(CommandQueueTest, NinetyNineDeliveredItemsAreKeptAndTheOldestGoesFirst) {
  ASSERT_TRUE(session_->login("tok"));
  for (int i = 0; i < 100; ++i) Send(new CLocalCall(std::to_string(i), 1, &log_));
  ASSERT_TRUE(RunUntilReceived(100));
  EXPECT_EQ(session_->getRetiredCount(), 99u);
  ASSERT_EQ(log_.destroyed.load(), 1);
  EXPECT_EQ(log_.destroyedLabels[0], listener_.received[0]["label"].toString());
  EXPECT_TRUE(session_->getPendingItems().empty());

  // Retired items outlive a login; they go with the session.
  ASSERT_TRUE(session_->login("tok-2"));
  EXPECT_EQ(session_->getRetiredCount(), 99u);
  EXPECT_EQ(log_.destroyed.load(), 1);
  session_.reset();
  EXPECT_EQ(log_.destroyed.load(), 100);
}

// The workers let go of the running commands before the items are freed;
// what the cancelled runs hand back later is dropped, and each command is
// answered once, as dropped.
TEST_F(CommandQueueTest, ALoginWhileCommandsRunAnswersThemAsDropped) {
  ASSERT_TRUE(session_->login("tok-a"));
  gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
  // `a` still uses its members after its call is cut short: freeing it
  // before its run has ended would show here.
  Send((new CTalkCall("a", 0, &log_))->AfterCall(LingerUnlessFreed())->WithCallback("a"));
  Send(new CTalkCall("b", 1, &log_));
  Send(new CTalkCall("queued", 0, &log_));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(2, kWait));

  ASSERT_TRUE(session_->login("tok-b"));
  EXPECT_TRUE(session_->getPendingItems().empty());
  gateway_.SetAnswer("getContact", GatewayAnswer::Default());
  gateway_.peer().ReleaseAll();
  ASSERT_TRUE(RunUntilReceived(3));
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(listener_.Labels(), (std::vector<std::string>{"a", "b", "queued"}));
  for (const Brantel::CDataSet& result : listener_.received) {
    EXPECT_EQ(result.GetOptionalData("thrift_err_code").int32Val(), kavo::thrift::kDroppedCode);
  }
  EXPECT_EQ(log_.callbacks, std::vector<std::string>{"a:a"});

  Send(new CTalkCall("after", 0));
  ASSERT_TRUE(RunUntilReceived(4));
  EXPECT_EQ(listener_.Labels().back(), "after");
  EXPECT_EQ(CallOf("after").request.Header("X-Kavo-Access"), "tok-b");
}

// Every command that the queue lets go of before its answer (a new login, a
// logout, whatever kept it pending before) is answered once, on the main
// thread, to the listener and to its own callback: its own result without a
// call, with the dropped code. Nothing is answered once the session is gone.
TEST_F(CommandQueueTest, EveryCommandTheQueueLetsGoIsAnsweredOnce) {
  struct Case {
    const char* name;
    bool loggedIn;  // the commands are sent with a token
    bool refused;   // the first command is refused for authentication
    // After the commands were sent: until they run or wait as the case needs.
    std::function<void()> prepare;
    std::function<void()> letGo;
    bool answered;  // false: no command is answered
  };
  const Case cases[] = {
      {"a new login", true, false, [] {}, [&] { ASSERT_TRUE(session_->login("tok-2")); }, true},
      {"a logout", true, false, [] {}, [&] { session_->logout(); }, true},
      {"a login after they waited for a token", false, false, [] {},
       [&] { ASSERT_TRUE(session_->login("tok")); }, true},
      // The refused command (t0 or t1) stays pending for a recovery that the
      // session service never starts: it closes the session instead.
      {"a logout after an authentication refusal", true, true,
       [&] { ASSERT_TRUE(RunUntil([&] { return !listener_.failures.empty(); })); },
       [&] { session_->logout(); }, true},
      {"a logout after a cancel", true, false, [&] { session_->closeSession(); }, [&] { session_->logout(); }, true},
      {"a logout in away mode", true, false, [&] { session_->setAwayMode(true); },
       [&] { session_->logout(); }, true},
      {"the session deleted", true, false, [] {}, [&] { session_.reset(); }, false},
  };
  const std::vector<std::string> labels{"t0", "t0q", "t1", "r"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLog log;
    session_.reset(new CCommandSession);
    session_->setEventListener(&listener_);
    listener_.Clear();
    gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
    rest_.Route("GET", "/rest/*", HttpReply::Ok("r").Held());
    if (c.refused) gateway_.QueueAnswer("getContact", GatewayAnswer::Http(401, "refused"));
    if (c.loggedIn) ASSERT_TRUE(session_->login("tok"));
    std::vector<std::string> uuids;
    uuids.push_back(Send((new CTalkCall("t0", 0, &log))->WithCallback("cb"), true));
    uuids.push_back(Send((new CTalkCall("t0q", 0, &log))->WithCallback("cb"), true));
    uuids.push_back(Send((new CTalkCall("t1", 1, &log))->WithCallback("cb"), true));
    uuids.push_back(Send((new CRestCall("r", RestUrl("r"), &log))->WithCallback("cb"), true));
    if (c.loggedIn) {
      // W0 and W1 have each sent a call (held, or refused), W3 its request.
      ASSERT_TRUE(RunUntil([&] { return gateway_.peer().RequestCount() >= 2 && rest_.HeldCount() >= 1; }));
    } else {
      for (const std::string& uuid : uuids) ASSERT_TRUE(RunUntilSettled(uuid));
    }
    c.prepare();
    listener_.Clear();

    c.letGo();
    if (c.answered) {
      ASSERT_TRUE(RunUntilReceived(labels.size()));
    }
    // The runs that were cut short hand back nothing more.
    gateway_.SetAnswer("getContact", GatewayAnswer::Default());
    rest_.Route("GET", "/rest/*", HttpReply::Ok("r"));
    gateway_.peer().ReleaseAll();
    rest_.ReleaseAll();
    core_.RunFor(std::chrono::milliseconds(100));

    if (!c.answered) {
      EXPECT_TRUE(listener_.received.empty());
      EXPECT_TRUE(log.callbacks.empty());
      EXPECT_EQ(log.destroyed.load(), 4);
      continue;
    }
    EXPECT_EQ(listener_.Labels(), labels);
    EXPECT_EQ(log.callbacks, (std::vector<std::string>{"cb:t0", "cb:t0q", "cb:t1", "cb:r"}));
    for (std::thread::id thread : listener_.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    for (std::thread::id thread : log.callbackThreads) EXPECT_EQ(thread, std::this_thread::get_id());
    for (const Brantel::CDataSet& result : listener_.received) {
      const std::string label = result["label"].toString();
      SCOPED_TRACE(label);
      EXPECT_EQ(result.GetCommandId(), label == "r" ? kavo::thrift::kRestCallId : kavo::thrift::kTalkCallId);
      EXPECT_EQ(result.GetOptionalData("thrift_err_code").int32Val(), kavo::thrift::kDroppedCode);
      EXPECT_NE(result.GetOptionalData("thrift_err_msg").toString().find("dropped"), std::string::npos);
      EXPECT_EQ(result.GetOptionalData("http_status_code").int32Val(), 0);
      EXPECT_EQ(result.GetOptionalData("brantel_err_code").int32Val(), 0);
      EXPECT_EQ(result.GetOptionalData("sys_err_code").int32Val(), 0);
      EXPECT_EQ(result.GetOptionalData("X-Kavo-Next-Access").toString(), "");
    }
    EXPECT_TRUE(session_->getPendingItems().empty());
    session_.reset();
    EXPECT_EQ(log.destroyed.load(), 4);
  }
}

TEST_F(CommandQueueTest, TheSessionEndsARunningCommandBeforeItFreesIt) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
  rest_.Route("GET", "/rest/*", HttpReply::Ok("r").Held());
  Send((new CTalkCall("a", 0, &log_))->AfterCall(LingerUnlessFreed()));
  Send(new CRestCall("r", RestUrl("r"), &log_));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(1, kWait));
  ASSERT_TRUE(rest_.WaitForHeld(1, kWait));
  session_.reset();
  EXPECT_EQ(log_.destroyed.load(), 2);
  core_.Poll();
}

// A cancelled run's late hand-back is not the answer of the item's next run,
// though the item is held again under the same id.
TEST_F(CommandQueueTest, ACommandCancelledWhileRunningIsSentAgainByTheNextResend) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.QueueAnswer("getContact", ContactNamed("first").Held());
  gateway_.QueueAnswer("getContact", ContactNamed("second"));
  const std::string uuid = Send(new CTalkCall("a", 0, &log_));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(1, kWait));

  session_->closeSession();
  EXPECT_FALSE(session_->isHeld(uuid));
  ASSERT_NE(Pending(uuid), nullptr);
  session_->sendPendingCommand();
  ASSERT_TRUE(RunUntilReceived(1));
  EXPECT_EQ(DisplayName(listener_.received[0]), "second");
  EXPECT_EQ(ContactCalls(), (std::vector<std::string>{"a", "a"}));
  gateway_.peer().ReleaseAll();
  core_.Poll();
  EXPECT_EQ(listener_.received.size(), 1u);
  EXPECT_TRUE(session_->getPendingItems().empty());
}

// The first general worker runs `a` and has `b` queued, so the second one
// has the shorter queue: `a` must not be sent there a second time.
TEST_F(CommandQueueTest, ResendingSkipsAnItemThatAWorkerStillHolds) {
  ASSERT_TRUE(session_->login("tok"));
  gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
  const std::string a = Send(new CTalkCall("a", 1));
  ASSERT_TRUE(gateway_.peer().WaitForHeld(1, kWait));
  const std::string b = Send(new CTalkCall("b", 1));
  ASSERT_EQ(session_->getHoldingWorker(b), 1);

  session_->sendPendingCommand();
  EXPECT_EQ(session_->getHoldingWorker(a), 1);
  gateway_.SetAnswer("getContact", GatewayAnswer::Default());
  gateway_.peer().ReleaseAll();
  ASSERT_TRUE(RunUntil([&] { return listener_.received.size() == 2 && !session_->isHeld(a) && !session_->isHeld(b); }));
  EXPECT_EQ(ContactCalls(), (std::vector<std::string>{"a", "b"}));
}

// A result posted to the main thread that is never delivered (the session
// goes first) is freed with its worker: the leak checker sees nothing.
TEST_F(CommandQueueTest, AResultNeverDeliveredIsFreedWithItsWorker) {
  ASSERT_TRUE(session_->login("tok"));
  Send(new CTalkCall("a", 0, &log_));
  Send(new CRestCall("r", RestUrl("r"), &log_));
  ASSERT_TRUE(gateway_.WaitForCalls(1, kWait));
  ASSERT_TRUE(rest_.WaitForRequests(1, kWait));
  session_.reset();
  EXPECT_EQ(log_.destroyed.load(), 2);
}

}  // namespace
}  // namespace command_test
