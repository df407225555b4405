/*
 * Tests for serving assets from a table of Brotli-compressed files. Table compresses plain text
 * for each path and builds the AssetTable that serve_asset reads. Each test then checks which
 * stored path answered a request, the status, or the decompressed body. The last test checks
 * with_policy_element, which puts a Content-Security-Policy meta element just after a page's head
 * tag.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace tallowick::framework {
namespace {

// A small table of real Brotli blobs.
class Table {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Builds real compressed blobs at quality 5 so that serve_asset and decompress_brotli run on
  // genuine Brotli data. The entries point into the three deques, and a deque never moves its
  // elements when it grows at the back.
  explicit Table(Files files) {
    // Pairs sort by path and then by bytes, so the entries come out in path order.
    std::sort(files.begin(), files.end());
    for (auto& [path, bytes] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      paths_.push_back(path);
      data_.push_back(std::move(out));
      blobs_.push_back({reinterpret_cast<const unsigned char*>(data_.back().data()), data_.back().size()});
    }
    // The entries are built only after every blob exists, each pairing paths_[i] with &blobs_[i].
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], &blobs_[i]});
  }
  // Each call wraps the same entries, so it can be made once per lookup.
  AssetTable table() const { return AssetTable{entries_}; }

 private:
  std::deque<std::string> paths_;
  std::deque<std::string> data_;
  std::deque<AssetBlob> blobs_;
  std::vector<AssetEntry> entries_;
};

// Lookup order, traced by the cases: "/about" has no exact entry and is answered by "/about.html".
// "/docs" and "/docs/" fall to "/docs/index.html". An unknown path such as "/missing.js" gets the
// entry page "/index.html", still with status 200.
TEST(Assets, LookupTriesHtmlThenIndexThenTheEntryPage) {
  Table t({{"/index.html", "entry"}, {"/about.html", "about"}, {"/docs/index.html", "docs"}, {"/a.js", "js"}});
  const struct {
    const char* path;
    const char* answered_by;
  } cases[] = {
      {"/a.js", "/a.js"},         {"/about", "/about.html"},         {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"}, {"/", "/index.html"},          {"/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto r = serve_asset(t.table(), c.path, "default-src 'self'");
    EXPECT_EQ(r.path, c.answered_by) << c.path;
    EXPECT_EQ(r.status, 200);
  }
}

// A miss with no "/index.html" to fall back on answers 404. A blob that will not decompress
// answers 500.
TEST(Assets, ATableWithoutEntryPageOrWithABrokenBlobAnswersAnError) {
  Table t(Table::Files{{"/a.js", "js"}});
  EXPECT_EQ(serve_asset(t.table(), "/nothing", "").status, 404);

  const unsigned char junk[] = {1, 2, 3, 4};
  const AssetBlob blob{junk, sizeof junk};
  const AssetEntry entries[] = {{"/index.html", &blob}};
  EXPECT_EQ(serve_asset(AssetTable{entries}, "/", "").status, 500);
  EXPECT_FALSE(decompress_brotli(blob));
}

TEST(Assets, LargeBlobsDecompressWhole) {
  std::string big;
  // Each step adds at least one digit and a comma, so the text is at least 400,000 bytes long,
  // enough to need more than one output chunk.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  Table t(Table::Files{{"/index.html", big}});
  // EXPECT_TRUE on == keeps a failure from printing both large strings in full.
  EXPECT_TRUE(serve_asset(t.table(), "/", "").body == big);
}

// '@' marks where the meta element must land: right after the head start tag, matched without
// regard to case and with its attributes. When there is no head, it goes in front of the text.
TEST(Assets, APageHandedOverWholeCarriesItsPolicyFirst) {
  const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'">)";
  const struct {
    const char* html;
    const char* expected;
  } cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>@<title>t</title></head></html>"},
      {"<HTML><HEAD lang=\"zh\">\n<title>t</title>", "<HTML><HEAD lang=\"zh\">@\n<title>t</title>"},
      // <header> is no head.
      {"<body><header>x</header>", "@<body><header>x</header>"},
      {"", "@"},
  };
  for (const auto& c : cases) {
    std::string expected = c.expected;
    // Only the first '@' is replaced, and each expected text holds exactly one.
    expected.replace(expected.find('@'), 1, meta);
    EXPECT_EQ(with_policy_element(c.html, "default-src 'self'"), expected) << c.html;
  }
  // A policy cannot close the element or the attribute.
  EXPECT_EQ(with_policy_element("", "a\"><script>&"),
            R"(<meta http-equiv="Content-Security-Policy" content="a&quot;&gt;&lt;script&gt;&amp;">)");
}

}  // namespace
}  // namespace tallowick::framework
