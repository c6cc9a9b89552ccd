// Location data removed before upload: photos made with ImageMagick and tagged with Exiv2 in the
// test, uploaded to the loopback server; what arrives is read back with Exiv2 (its tags) and
// ImageMagick (its decoded pixels).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/history/history.h"
#include "core/history/sha256.h"
#include "core/upload/location.h"
#include "run_cli.h"
#include "upload_support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace tolva {
namespace {

using namespace testing_support;
using Tags = std::map<std::string, std::string>;

constexpr const char* kApi = "http://tolva.example/api/1/upload";

bool is_location(const std::string& key) {
  for (const char* lead : {"Exif.GPSInfo.", "Exif.Image.GPSTag", "Xmp.exif.GPS",
                           "Xmp.photoshop.City", "Xmp.photoshop.Country", "Xmp.iptcExt.Location",
                           "Iptc.Application2.City", "Iptc.Application2.CountryName"})
    if (key.starts_with(lead)) return true;
  return false;
}

// Tags whose values are where other data sits in the file (they move when the metadata is
// rewritten), and a TIFF's tags that hold the XMP and IPTC blocks whole (their tags are compared
// one by one).
bool is_position(const std::string& key) {
  return key == "Exif.Image.ExifTag" || key == "Exif.Image.GPSTag" ||
         key == "Exif.Image.XMLPacket" || key == "Exif.Image.IPTCNAA" ||
         key.ends_with("InteroperabilityTag") || key.ends_with("JPEGInterchangeFormat") ||
         key.ends_with("StripOffsets");
}

// Every Exif, XMP and IPTC tag of an image in memory, its value as text.
Tags tags_of(const std::string& bytes) {
  Tags out;
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    for (const auto& d : image->exifData())
      if (!is_position(d.key())) out[d.key()] = d.toString();
    for (const auto& d : image->xmpData()) out[d.key()] = d.toString();
    for (const auto& d : image->iptcData()) out[d.key()] += d.toString() + ";";
  } catch (const Exiv2::AnyError& e) {
    ADD_FAILURE() << "Exiv2 cannot read the image: " << e.what();
  }
  return out;
}

Tags without_location_tags(Tags tags) {
  std::erase_if(tags, [](const auto& entry) { return is_location(entry.first); });
  return tags;
}

// Camera tags, and with `location` GPS coordinates and place names in Exif, XMP and (`iptc`) IPTC.
void tag_photo(const std::string& path, bool location, bool iptc, bool xmp_location = true) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    using Entries = std::vector<std::pair<const char*, const char*>>;
    // Exif, XMP and IPTC tags are set alike, each from its key and its value as text.
    auto set = [](auto& data, const Entries& entries) {
      for (const auto& [key, value] : entries) data[key] = value;
    };
    set(image->exifData(), {{"Exif.Image.Make", "TolvaCam"},
                            {"Exif.Image.Model", "T-1"},
                            {"Exif.Image.Artist", "A. Walker"},
                            {"Exif.Photo.DateTimeOriginal", "2026:07:14 10:20:30"},
                            {"Exif.Photo.ExposureTime", "1/250"}});
    set(image->xmpData(), {{"Xmp.dc.creator", "A. Walker"}, {"Xmp.xmp.Rating", "4"}});
    if (location) {
      set(image->exifData(), {{"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
                              {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                              {"Exif.GPSInfo.GPSLatitude", "52/1 22/1 1234/100"},
                              {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                              {"Exif.GPSInfo.GPSLongitude", "4/1 53/1 4321/100"},
                              {"Exif.GPSInfo.GPSAltitude", "12/1"}});
    }
    if (location && xmp_location) {
      set(image->xmpData(), {{"Xmp.exif.GPSLatitude", "52,22.2057N"},
                             {"Xmp.exif.GPSLongitude", "4,53.7203E"},
                             {"Xmp.photoshop.City", "Amsterdam"},
                             {"Xmp.photoshop.Country", "Netherlands"}});
    }
    if (iptc) {
      set(image->iptcData(),
          {{"Iptc.Application2.Caption", "At the quay"}, {"Iptc.Application2.Byline", "A. Walker"}});
    }
    if (iptc && location) {
      set(image->iptcData(), {{"Iptc.Application2.City", "Amsterdam"},
                              {"Iptc.Application2.CountryName", "Netherlands"}});
    }
    image->writeMetadata();
  } catch (const Exiv2::AnyError& e) {
    ADD_FAILURE() << "tagging " << path << ": " << e.what();
  }
}

class Location : public LoopbackServiceTest {
 protected:
  void SetUp() override { fresh_service(); }

  // A small photo made by ImageMagick (a gradient and some noise, so every pixel counts).
  std::string photo(const std::string& name) {
    std::string path = dir_ / name;
    auto made = run_shell("convert -size 24x16 gradient:red-blue -attenuate 0.3 +noise Uniform " +
                          shell_quote(path) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    return path;
  }

  // The pixels as ImageMagick decodes them, 8-bit RGBA.
  std::string pixels_of(const std::string& bytes, const std::string& name) {
    std::string path = dir_.file("decoded-" + name, bytes);
    auto decoded = run_shell("convert " + shell_quote(path) + " -depth 8 rgba:- 2>/dev/null");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_FALSE(decoded.out.empty());
    return decoded.out;
  }

  // Uploads `path` and answers the file's bytes as the server received them.
  std::string sent_bytes(const std::string& path, std::optional<bool> keep_location = {}) {
    server_->reset();
    Json args = account_args(path, kApi);
    if (keep_location) args["keepLocation"] = *keep_location;
    Json got = front_.upload(args);
    EXPECT_EQ(got["success"], true) << got.dump();
    Json reqs = server_->requests();
    if (reqs.size() != 1) {
      ADD_FAILURE() << "requests: " << reqs.size();
      return "";
    }
    std::string type = header_of(reqs[0], "content-type");
    std::string boundary = type.substr(type.find('=') + 1);
    std::string body = body_of(reqs[0]);
    const std::string lead = "filename=\"" + got["fileName"].get<std::string>() + "\"\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    auto from = body.find(lead);
    if (from == std::string::npos || !body.ends_with(tail)) {
      ADD_FAILURE() << "no file part in the body";
      return "";
    }
    from += lead.size();
    return body.substr(from, body.size() - tail.size() - from);
  }

  TempDir dir_;
  Front front_;
};

// Location tags are gone from what is sent; every other tag, the pixels and the file on disk are
// as they were; keepLocation sends the file as it is.
TEST_F(Location, RemovedFromEachFormat) {
  ASSERT_TRUE(removes_location());
  struct Case {
    const char* name;
    bool iptc;
  } cases[] = {{"harbour.jpg", true}, {"harbour.png", true}, {"harbour.webp", false},
               {"harbour.tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = photo(c.name);
    tag_photo(path, true, c.iptc);
    const std::string original = read_bytes(path);
    const Tags before = tags_of(original);
    ASSERT_TRUE(before.contains("Exif.GPSInfo.GPSLatitude"));
    ASSERT_TRUE(before.contains("Xmp.photoshop.City"));
    ASSERT_EQ(before.contains("Iptc.Application2.City"), c.iptc);

    const std::string sent = sent_bytes(path);
    EXPECT_EQ(read_bytes(path), original) << "the file on disk changed";
    const Tags after = tags_of(sent);
    for (const auto& [key, value] : after) {
      EXPECT_FALSE(is_location(key)) << key << " = " << value;
    }
    EXPECT_EQ(after, without_location_tags(before));
    EXPECT_TRUE(after.contains("Exif.Image.Make"));
    EXPECT_EQ(pixels_of(sent, c.name), pixels_of(original, c.name));

    EXPECT_EQ(sent_bytes(path, true), original);
  }
}

// The history keeps the digest of the photo as it is on disk, not of the rewritten bytes sent, so
// that the same photo is known again whatever was taken out of it on the way.
TEST_F(Location, HistoryKeepsTheDigestOfTheFileOnDisk) {
  ASSERT_TRUE(removes_location());
  History history(HistoryStore::open(dir_ / "history.sqlite3"), FrontEnd::window);
  struct Detach {
    Front& front;
    ~Detach() { front.services.history = nullptr; }
  } detach{front_};
  front_.services.history = &history;
  std::string path = photo("digest.jpg");
  tag_photo(path, true, true);
  const std::string sent = sent_bytes(path);
  ASSERT_FALSE(sent.empty());
  ASSERT_NE(sent, read_bytes(path));

  std::optional<Result<Json>> listed;
  ASSERT_TRUE(front_.table.dispatch("history_list", Json::object(),
                                    [&](Result<Json> r) { listed.emplace(std::move(r)); }));
  ASSERT_TRUE(front_.run_until([&] { return listed.has_value(); }));
  ASSERT_TRUE(listed->ok()) << listed->error();
  const Json& records = listed->value()["records"];
  ASSERT_EQ(records.size(), 1u);
  const std::string on_disk = read_bytes(path);
  EXPECT_EQ(records[0]["sha256"], sha256_hex(on_disk).value_or(""));
  EXPECT_EQ(records[0]["size"], on_disk.size());
}

// Whatever holds no location data, or cannot be read as metadata, is sent byte for byte.
TEST_F(Location, SentAsReadWithoutLocationData) {
  std::string tagged = photo("tagged.jpg");
  tag_photo(tagged, false, true);
  std::string bare_png = photo("bare.png");
  std::string webp = photo("plain.webp");
  tag_photo(webp, false, false);
  std::string gif = photo("still.gif");
  std::string not_an_image = dir_.file("text.jpg", "not an image at all");

  // A JPEG whose Exif block holds GPS tags and is damaged: its TIFF header broken, or its
  // segment's length running past the end of the file.
  std::string gps = photo("gps.jpg");
  tag_photo(gps, true, false, false);
  std::string bytes = read_bytes(gps);
  auto exif = bytes.find(std::string("Exif\0\0", 6));
  ASSERT_NE(exif, std::string::npos);
  std::string broken_header = bytes;
  broken_header.replace(exif + 6, 4, "XXXX");
  std::string long_segment = bytes;
  long_segment[exif - 2] = '\xFF';
  long_segment[exif - 1] = '\xF0';
  std::string damaged_header = dir_.file("damaged-header.jpg", broken_header);
  std::string damaged_length = dir_.file("damaged-length.jpg", long_segment);

  for (const std::string& path :
       {tagged, bare_png, webp, gif, not_an_image, damaged_header, damaged_length}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sent_bytes(path), read_bytes(path));
  }
}

}  // namespace
}  // namespace tolva

#pragma GCC diagnostic pop
