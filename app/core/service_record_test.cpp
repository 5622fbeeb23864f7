/*
 * Pins the reply-reading rules through the public functions. A table of bodies is read under
 * "result" the way the world download reads its range, with ymin defaulting to 0 and ymax to 255.
 * A direct root-object read covers flags, reals, null and strings. The report text of a request
 * that never got a reply is compared whole.
 */
#include "app/core/service_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServiceRecordTest, ReadsFieldsOrFailsAsCorrupt) {
  // Each case reads the world record's range the way the world download does.
  struct Case {
    std::string body;
    bool corrupt;
    int ymin;
    int ymax;
  };
  // The non-corrupt cases with no usable object, such as a non-array "result", an empty array or a
  // root array, read as empty records, so both getters give 0 and 255.
  const Case cases[] = {
      {R"({"result":[{"ymin":10,"ymax":"90","name":"w"}]})", false, 10, 90},
      {R"({"result":[{"ymin":-3}]})", false, -3, 255},
      {R"({"result":[{"ymin":1.0}]})", false, 1, 255},
      {R"({"other":1})", false, 0, 255},
      {R"({"result":{"ymin":5}})", false, 0, 255},
      {R"({"result":[]})", false, 0, 255},
      {R"([1,2])", false, 0, 255},
      {"not json", true, 0, 0},
      {"", true, 0, 0},
      {"{\"result\":[{\"ymin\":\"\xff\xfe\"}]}", true, 0, 0},
      {R"({"result":[{"ymin":null}]})", true, 0, 0},
      {R"({"result":[{"ymin":1.5}]})", true, 0, 0},
      {R"({"result":[{"ymin":"abc"}]})", true, 0, 0},
      {R"({"result":[{"ymax":" 7"}]})", true, 0, 0},
      {R"({"result":[{"ymax":99999999999}]})", true, 0, 0},
  };
  for (const Case& c : cases) {
    try {
      ServiceRecord record = read_service_record(c.body, "result");
      int ymin = map_get_int(record, "ymin", 0);
      int ymax = map_get_int(record, "ymax", 255);
      EXPECT_FALSE(c.corrupt) << c.body;
      EXPECT_EQ(ymin, c.ymin) << c.body;
      EXPECT_EQ(ymax, c.ymax) << c.body;
    } catch (const CorruptReplyError&) {
      EXPECT_TRUE(c.corrupt) << c.body;
    }
  }
}

TEST(ServiceRecordTest, FlagsRealsAndStringsKeepTheirDefaultsAndRules) {
  // An empty key reads the root object itself; the test expects true, false and null to arrive as
  // texts the getters read as 1, 0 and "<null>".
  ServiceRecord record = read_service_record(
      R"({"t":true,"f":false,"one":"1","two":2,"r":"0.25","n":null,"inf":"inf","s":"x"})", "");
  EXPECT_TRUE(map_get_bool(record, "t", false));
  EXPECT_FALSE(map_get_bool(record, "f", true));
  EXPECT_TRUE(map_get_bool(record, "one", false));
  EXPECT_TRUE(map_get_bool(record, "absent", true));
  EXPECT_THROW(map_get_bool(record, "two", false), CorruptReplyError);
  EXPECT_DOUBLE_EQ(map_get_double(record, "r", 0), 0.25);
  EXPECT_DOUBLE_EQ(map_get_double(record, "absent", 0.8), 0.8);
  EXPECT_THROW(map_get_double(record, "n", 0), CorruptReplyError);
  EXPECT_THROW(map_get_double(record, "inf", 0), CorruptReplyError);
  EXPECT_EQ(map_get_string(record, "n", ""), "<null>");
  EXPECT_EQ(map_get_string(record, "absent", "d"), "d");
  EXPECT_EQ(map_get_string(record, "s", ""), "x");
}

TEST(ServiceRecordTest, InvalidResponseTextOfARequestWithoutReply) {
  network::HTTPRequest request;
  request.set_url("http://host/worlds/w/?device_id=d");
  EXPECT_EQ(invalid_response_text(request),
            "Invalid JSON response in WorldFilesDownloader::on_world_metadata.\n"
            "Original URL: http://host/worlds/w/?device_id=d\n"
            "URL: http://host/worlds/w/?device_id=d\n"
            "HTTP Status: 0\n"
            "Status message: \n"
            "Has Error: 0\n"
            "Error: \n"
            "Response:\n");
}

}  // namespace
