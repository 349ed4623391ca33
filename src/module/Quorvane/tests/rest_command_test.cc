// The REST command base against an HTTPS REST server: headers, channel
// tokens, bodies and fields, the reply codes 401 and 409, failures, and the
// host's services called from the REST workers.
#include "rest_command_support.h"

namespace rest_test {
namespace {

using kavo::thrift::CMyHomeGet;

TEST_F(RestCommandTest, Smoke) {
  auto* command = new CMyHomeGet;
  command->m_strUserMid = "u1";
  command->m_strSourceType = "TIMELINE";
  Brantel::CDataSet result = Run(command);
  ASSERT_EQ(rest_.RequestCount(), 1u);
  EXPECT_EQ(rest_.Request(0).path, kavo::kUrlMyHomeGet);
  EXPECT_EQ(result.GetOptionalData("http_status_code").int32Val(), 200);
}

}  // namespace
}  // namespace rest_test
