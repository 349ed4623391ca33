// Two threads reading maps whose values have the wrong kinds at the same time:
// each thread has its own maps and structures, some values are shared between
// the threads' maps (as values shared by reference count are), and nothing
// shared is written. Run under ThreadSanitizer to show that the mapping keeps
// no state and touches no object common to the threads.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/gateway_mapping.h"

namespace {

namespace tv = bramso::thriftv1;
using Brantel::CVariant;
using Brantel::CVariantList;
using Brantel::CVariantMap;

// Values shared by both threads' maps; built before the threads start.
struct SharedValues {
  CVariant number{42};
  CVariant text{"no container"};
  CVariant tree;
  CVariant list;
};

CVariantMap WrongKinds(const SharedValues& shared) {
  CVariantMap map;
  map["location"] = shared.text;         // structure <- text
  map["contentMetadata"] = shared.list;  // string map <- list
  map["text"] = shared.number;           // string <- integer
  map["latitude"] = shared.number;       // double <- integer
  map["lastMessages"] = shared.tree;     // list of structures <- map
  map["messageBox"] = shared.list;       // structure <- list
  map["contacts"] = shared.text;         // list of structures <- text
  map["snsAccounts"] = shared.list;      // enumeration-keyed map <- list
  map["channelConfigurations"] = shared.text;  // list of enumerations <- text
  map["allowedPermissions"] = shared.tree;     // set of enumerations <- map
  return map;
}

TEST(ProtocolMappingThreads, WrongKindsReadOnTwoThreadsAtOnce) {
  SharedValues shared;
  CVariantMap nested;
  nested["id"] = CVariant("1");
  shared.tree = nested;
  CVariantList items;
  items.push_back(CVariant("a"));
  shared.list = items;

  constexpr int kRounds = 2000;
  std::vector<int> failures(2, 0);
  auto work = [&shared, &failures](int index) {
    CVariantMap map = WrongKinds(shared);
    for (int round = 0; round < kRounds; ++round) {
      tv::Message message;
      tv::TMessageBox box;
      tv::TMessageBoxWrapUp wrapUp;
      tv::Settings settings;
      tv::ChannelInfo info;
      tv::Location location;
      tv::FromDataSet(message, map);
      tv::FromDataSet(box, map);
      tv::FromDataSet(wrapUp, map);
      tv::FromDataSet(settings, map);
      tv::FromDataSet(info, map);
      tv::FromDataSet(location, map);
      const bool ok = message.__isset.location && message.contentMetadata.empty() && message.text == "42" &&
                      box.lastMessages.empty() && box.__isset.lastMessages && wrapUp.contacts.empty() &&
                      settings.snsAccounts.empty() && info.channelConfigurations.empty() &&
                      info.allowedPermissions.empty() && location.latitude == 42.0;
      if (!ok) ++failures[index];
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

}  // namespace
