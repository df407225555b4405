/*
 * Tests mime_type_for's lookup by extension, and read_file_base64's data URLs and error messages
 * on files written to a temporary folder.
 */
#include "interface_http/file_data_url.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace tallowick {
namespace {

TEST(ReadFileBase64, TheTypeComesFromTheExtension) {
  // Letter case is ignored and only the last extension counts. A name whose only dot comes first
  // has none, and a dot in a folder name does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.JPG", "image/jpeg"},      {"a.jpeg", "image/jpeg"},       {"notes.MD", "text/plain"},
      {"x.png", "image/png"},           {"x.gif", "image/gif"},         {"x.bmp", "image/bmp"},
      {"x.webp", "image/webp"},         {"x.svg", "image/svg+xml"},     {"x.pdf", "application/pdf"},
      {"x.txt", "text/plain"},          {"x.csv", "text/csv"},          {"x.json", "application/json"},
      {"clip.mp4", "application/octet-stream"}, {"README", "application/octet-stream"},
      {".png", "application/octet-stream"},     {"dir.png/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"}, {"a.b.PNG", "image/png"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(ReadFileBase64, AnswersADataUrlOrSaysWhyNot) {
  testing::TempDir dir;
  testing::write_text(dir / "empty.txt", "");
  testing::write_text(dir / "hi.json", "{\"a\":\"é\"}");
  // An empty file still gives a data URL, with nothing after the comma.
  EXPECT_EQ(read_file_base64((dir / "empty.txt").string()).value_or("?"), "data:text/plain;base64,");
  EXPECT_EQ(read_file_base64((dir / "hi.json").string()).value_or("?"), "data:application/json;base64,eyJhIjoiw6kifQ==");

  // Not x.png's bytes labelled as text.
  testing::write_text(dir / "x.png", "png");
  // The five-byte suffix keeps the NUL, so the path would otherwise be typed by ".txt" while
  // naming x.png.
  EXPECT_EQ(read_file_base64((dir / "x.png").string() + std::string("\0.txt", 5)).error(),
            "invalid args `path` for command `read_file_base64`: a path cannot hold a NUL character");

  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(read_file_base64(missing).error(), "File not found: " + missing);
  const std::string folder = dir.path().string();
  // The system's reason and error number are passed through in the message.
  EXPECT_EQ(read_file_base64(folder).error(), "Failed to read " + folder + ": Is a directory (os error 21)");
  // Refused without waiting for a writer or reading a device without end.
  const std::string fifo = (dir / "pipe.txt").string();
  // A FIFO with a .txt name, which would map to text/plain if it were read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    EXPECT_EQ(read_file_base64(special).error(), "Failed to read " + special + ": not a regular file");
  }
}

}  // namespace
}  // namespace tallowick
