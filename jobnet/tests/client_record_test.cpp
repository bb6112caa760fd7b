// The job queue header's client record as the servers write it and the
// console reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "platform/testing/scoped_home.h"

namespace {

// Writes client records into a new queue and reads them back through the same open queue. The
// record holds two texts in fixed places, the first at byte 0 and the second at byte 50. The steps
// build on each other: the last write must be refused and leave the first text of the write before
// it.
TEST(ClientRecord, HoldsBothAddressesAtTheirOffsetsAndRefusesTooLongATextWhole) {
  qv::testing::ScopedHome home;
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, home.sub("q").c_str());
  ASSERT_EQ(EH_Consume(qv::jobq_create_queue(dir, "SERVER", "Queue", 3)), 0u);
  JOBQ* queue = JOBQ_NewQueue();
  ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, dir)), 0u);
  ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue, "TCP:device", "TCP:monitor")), 0u);
  char record[dbjobq::kClientRecordSize];
  ASSERT_EQ(EH_Consume(JOBQ_GetClientRecord(queue, record)), 0u);
  EXPECT_STREQ(record, "TCP:device");
  EXPECT_STREQ(record + 50, "TCP:monitor");

  const std::string longest(49, 'x');
  ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue, longest.c_str(), nullptr)), 0u);
  ASSERT_EQ(EH_Consume(JOBQ_GetClientRecord(queue, record)), 0u);
  EXPECT_EQ(std::string(record, strnlen(record, 50)), longest);
  EXPECT_EQ(record[50], '\0');  // not running

  // Fifty characters leave no room for the terminator in the 50 bytes before the second address,
  // where 49 still fit.
  EXPECT_EQ(EH_Consume(qv::jobq_set_client_record(queue, (longest + "y").c_str(), "TCP:m")),
            JOBQ_ERR_CLIENT_RECORD);
  ASSERT_EQ(EH_Consume(JOBQ_GetClientRecord(queue, record)), 0u);
  EXPECT_EQ(std::string(record, strnlen(record, 50)), longest);
  JOBQ_FreeQueue(queue);
  PATH_Delete(dir);
}

}  // namespace
