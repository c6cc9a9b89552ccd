// The URL parser against Node's built-in URL (which follows the WHATWG standard) over a corpus of
// tricky inputs: whether each parses, and its scheme, host, path kind, last segment, href and
// fragment.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/json.h"
#include "core/upload/url.h"
#include "run_cli.h"

namespace tolva {
namespace {

TEST(UrlDifferential, AgreesWithNode) {
  const std::string dir = TOLVA_URL_TESTS;
  auto run = testing_support::run_shell("node " + dir + "/node_url.js " + dir + "/corpus.json");
  ASSERT_EQ(run.status, 0) << "node is needed (Debian package nodejs)";
  Json reference = Json::parse(run.out);
  std::ifstream in(dir + "/corpus.json");
  Json corpus = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(reference.size(), corpus.size());
  ASSERT_GT(corpus.size(), 100u);

  for (std::size_t i = 0; i < corpus.size(); ++i) {
    std::string input = corpus[i].get<std::string>();
    SCOPED_TRACE(input);
    auto ours = url::parse(input);
    const Json& node = reference[i];
    ASSERT_EQ(ours.has_value(), !node.is_null()) << (ours ? ours->href : std::string("no parse"));
    if (!ours) continue;
    EXPECT_EQ(ours->scheme, node["scheme"]);
    EXPECT_EQ(ours->host ? Json(*ours->host) : Json(nullptr), node["host"]);
    EXPECT_EQ(ours->opaque_path, node["opaque"]);
    EXPECT_EQ(ours->last_segment, node["lastSegment"]);
    EXPECT_EQ(ours->href, node["href"]);
    EXPECT_EQ(ours->has_credentials, node["credentials"]);
    EXPECT_EQ(ours->fragment ? Json(*ours->fragment) : Json(nullptr), node["fragment"]);
  }
}

}  // namespace
}  // namespace tolva
