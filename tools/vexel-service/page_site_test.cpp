// test-labels: threads
#include "tools/vexel-service/page_site.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-service/vexel_service.h"

namespace {

// Writes the file, making its folder first.
void write_text_file(const std::string& path, const std::string& text) {
  // util::testing::write_text_file is given the path only after its folder exists, so nested paths
  // like "screenshots/p1/data0" can be written in one call.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  util::testing::write_text_file(path, text);
}

class PageSiteTest : public ::testing::Test {
 protected:
  PageSiteTest() {
    // w1 has a name, a model and an image. w2 has a model but no name or image, so the listing
    // shows its id as its name and a null image. nomodel has no model file and "bad id" has an id
    // with a space; neither appears in the listing the first test expects.
    write_text_file(root.file("worlds/w1.json"), R"({"ymin":3,"name":"Castle \u00e9"})");
    write_text_file(root.file("models/w1"), "REGION");
    write_text_file(root.file("worlds/w1.png"), "PNG1");
    write_text_file(root.file("worlds/w2.json"), R"({"ymin":3})");
    write_text_file(root.file("models/w2"), "REGION");
    write_text_file(root.file("worlds/nomodel.json"), "{}");
    write_text_file(root.file("worlds/bad id.json"), "{}");
    // p1 names w1 and has one screenshot, data0, served as "/app/screenshots/p1/0". p2's record is
    // not JSON, yet it is still listed, with an empty title and world_id.
    write_text_file(root.file("placedworlds/p1.json"),
                    R"({"title":"On the desk","world_id":"w1"})");
    write_text_file(root.file("screenshots/p1/data0"), "JPEG0");
    write_text_file(root.file("placedworlds/p2.json"), "damaged");
    // The newest placed world comes first.
    const std::string older = root.file("placedworlds/p2.json");
    // p2 is backdated by an hour so that p1 is surely the newer by modification time, whatever the
    // clock's resolution between the two writes.
    std::filesystem::last_write_time(
        older, std::filesystem::last_write_time(older) - std::chrono::hours(1));
    write_text_file(page.file("index.html"), "<html>page</html>");
    write_text_file(page.file("page.js"), "var x;");
    // secret.txt lies in the service folder but outside every served folder; the "%2F" traversal
    // cases expect 404 for it.
    write_text_file(root.file("secret.txt"), "secret");
    start(page.path());
  }
  // This also runs again on a live fixture (the no-page case). The route callback captures
  // page_folder by reference; that holds only because Server's constructor calls add_routes before
  // it returns. Port 0 lets the system choose the port, which server->port() then gives.
  void start(const std::string& page_folder) {
    vexel_service::Options options;
    options.root = root.path();
    server.reset();
    service = std::make_shared<vexel_service::Service>(options);
    server = std::make_unique<vexel_service::Server>(
        service, "127.0.0.1", 0, [&](httplib::Server& routes) {
          vexel_service::attach_page_site(routes, *service, page_folder);
        });
  }
  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", server->port());
    return client.Get(path);
  }

  // The service folder and the page folder are separate temporary folders, so page files never lie
  // inside the service folder.
  util::testing::TempDirectory root, page;
  std::shared_ptr<vexel_service::Service> service;
  std::unique_ptr<vexel_service::Server> server;
};

TEST_F(PageSiteTest, ListsTheCreationsWithTheirImagesAndThePlacedWorlds) {
  const auto reply = get("/app/creations.json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const nlohmann::json listing = nlohmann::json::parse(reply->body);
  EXPECT_EQ(listing, nlohmann::json::parse(R"({
    "creations": [
      {"id": "w1", "name": "Castle \u00e9", "image": "/app/images/w1",
       "link": "realmscope://world/w1/open"},
      {"id": "w2", "name": "w2", "image": null, "link": "realmscope://world/w2/open"}],
    "placed_worlds": [
      {"id": "p1", "title": "On the desk", "world_id": "w1", "image": "/app/screenshots/p1/0",
       "link": "realmscope://placed_world/p1/open"},
      {"id": "p2", "title": "", "world_id": "", "image": null,
       "link": "realmscope://placed_world/p2/open"}]})"))
      << listing.dump(1);
}

TEST_F(PageSiteTest, ServesThePageAndImagesAndNothingElse) {
  struct Case {
    const char* path;
    int status;
    const char* body;  // nullptr: not looked at
  };
  // Each case is fetched in turn; the encoded-slash paths check that names are validated after
  // decoding, and "Page.JS" that file names match case-sensitively.
  const Case cases[] = {
      {"/app/", 200, "<html>page</html>"},
      {"/app/page.js", 200, "var x;"},
      {"/app/images/w1", 200, "PNG1"},
      {"/app/screenshots/p1/0", 200, "JPEG0"},
      {"/app/images/w2", 404, nullptr},
      {"/app/screenshots/p1/1", 404, nullptr},
      {"/app/missing.css", 404, nullptr},
      {"/app/..%2Fsecret.txt", 404, nullptr},
      {"/app/images/..%2F..%2Fsecret.txt", 404, nullptr},
      {"/app/screenshots/..%2Fp1/0", 404, nullptr},
      {"/app/Page.JS", 404, nullptr},
      // The service's own routes are still there.
      {"/api/worlds/w1/", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto reply = get(c.path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.body) {
      EXPECT_EQ(reply->body, c.body);
    }
  }
  // The page is served with a UTF-8 HTML type and is not cached.
  const auto page_reply = get("/app/");
  EXPECT_EQ(page_reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page_reply->get_header_value("Cache-Control"), "no-store");

  // The page's address without its slash is redirected, as a site does.
  const auto redirect = get("/app");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->get_header_value("Location"), "/app/");

  // Without a page folder there is no page, but still the listing.
  start("");
  EXPECT_EQ(get("/app/")->status, 404);
  EXPECT_EQ(get("/app/creations.json")->status, 200);
}

TEST(PageFolderTest, TheRepositorysPageIsFoundAndHasItsFiles) {
  // The search starts from the test program's location, so this test depends on the program being
  // run from within the repository's tree.
  const std::string folder = vexel_service::find_page_folder();
  ASSERT_FALSE(folder.empty());
  for (const char* name : {"index.html", "page.js", "page.css"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name)) << name;
  }
}

}  // namespace
