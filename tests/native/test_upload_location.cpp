// Location data removed before upload: photos made with ImageMagick and tagged with Exiv2 in the
// test, uploaded to the loopback server; what arrives is read back with Exiv2 (its tags) and
// ImageMagick (its decoded pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/history/history.h"
#include "core/upload/location.h"
#include "core/upload/sha256.h"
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

// Location tags are gone from what is sent; the pixels and the file on disk are as they were, and
// so are the Exif and IPTC tags that name no place (an XMP packet that names one goes whole, and
// so do a PNG's metadata profiles written as text); keepLocation sends the file as it is.
TEST_F(Location, RemovedFromEachFormat) {
  ASSERT_TRUE(removes_location());
  struct Case {
    const char* name;
    bool iptc;
    bool keeps_xmp;       // TIFF (Exiv2) rewrites the packet; the walkers take it out whole
    bool keeps_profiles;  // PNG: Exiv2 writes Exif and IPTC as hex text, which goes whole
  } cases[] = {{"harbour.jpg", true, false, true},
               {"harbour.png", true, false, false},
               {"harbour.webp", false, false, true},
               {"harbour.tif", true, true, true}};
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
    Tags expected = without_location_tags(before);
    std::erase_if(expected, [&](const auto& entry) {
      return (!c.keeps_xmp && entry.first.starts_with("Xmp.")) ||
             (!c.keeps_profiles && !entry.first.starts_with("Xmp."));
    });
    EXPECT_EQ(after, expected);
    EXPECT_EQ(after.contains("Exif.Image.Make"), c.keeps_profiles);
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

// Whatever holds no location data, and a file that is no image, is sent byte for byte.
TEST_F(Location, SentAsReadWithoutLocationData) {
  std::string tagged = photo("tagged.jpg");
  tag_photo(tagged, false, true);
  std::string bare_png = photo("bare.png");
  std::string webp = photo("plain.webp");
  tag_photo(webp, false, false);
  std::string gif = photo("still.gif");
  std::string bmp = photo("plain.bmp");
  std::string not_an_image = dir_.file("text.jpg", "not an image at all");

  for (const std::string& path : {tagged, bare_png, webp, gif, bmp, not_an_image}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sent_bytes(path), read_bytes(path));
  }
}

// ---- Every block that can carry a place, in every container; read back by other programs ----

// The place every fixture below carries, in the forms it takes in their metadata: the Exif
// latitude's seconds (13572468/1000000) as a 32-bit number in either byte order, XMP's and
// DJI's texts, the city's name.
const std::vector<std::string> kPlaceBytes{
    std::string("\x74\x19\xCF\x00", 4), std::string("\x00\xCF\x19\x74", 4), "13572468", "52,22.2057N",
    "52.37021600", "Amsterdam"};

// What an independent reader's report must not show.
bool report_names_place(std::string report) {
  for (char& c : report) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"gps", "latitude", "longitude", "amsterdam", "52,22", "52.3702"})
    if (report.find(word) != std::string::npos) return true;
  return false;
}

std::uint32_t be16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}

std::string jpeg_segment(unsigned marker, const std::string& payload) {
  std::string out = {'\xFF', static_cast<char>(marker)};
  const std::size_t length = payload.size() + 2;
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  return out + payload;
}

// The offset and length of a JPEG's first segment with `marker` whose payload starts with
// `ident`, looked for among the segments before the first scan.
std::pair<std::size_t, std::size_t> find_segment(const std::string& jpeg, unsigned marker,
                                                 std::string_view ident) {
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    const unsigned m = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t whole = 2 + be16_at(jpeg, at + 2);
    if (m == marker && std::string_view(jpeg).substr(at + 4).starts_with(ident)) return {at, whole};
    if (m == 0xDA) break;
    at += whole;
  }
  ADD_FAILURE() << "no such segment";
  return {0, 0};
}

// The JPEG with `segment` put right after its JFIF segment.
std::string with_segment(const std::string& jpeg, const std::string& segment) {
  const std::size_t after_jfif = 2 + 2 + be16_at(jpeg, 4);
  return jpeg.substr(0, after_jfif) + segment + jpeg.substr(after_jfif);
}

std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// The PNG with a chunk put right after its header chunk.
std::string with_chunk(const std::string& png, const std::string& type, const std::string& data) {
  const std::string chunk = be32(static_cast<std::uint32_t>(data.size())) + type + data +
                            be32(png_crc(type + data));
  return png.substr(0, 33) + chunk + png.substr(33);
}

constexpr const char* kPlaceXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"52,22.2057N\"/>"
    "</rdf:RDF></x:xmpmeta>";

class LocationFixtures : public Location {
 protected:
  // Runs exiv2's modify commands on `path`.
  void exiv2_set(const std::string& path, const std::vector<std::string>& commands) {
    std::string line = "exiv2 -q";
    for (const auto& c : commands) line += " -M" + shell_quote(c);
    auto run = run_shell(line + " " + shell_quote(path) + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
  }

  // A photo tagged by the exiv2 program with camera tags and the place in Exif, XMP and IPTC.
  std::string placed(const std::string& name) {
    std::string path = photo(name);
    exiv2_set(path, {"set Exif.Image.Make TolvaCam", "set Exif.GPSInfo.GPSLatitudeRef N",
                     "set Exif.GPSInfo.GPSLatitude 52/1 22/1 13572468/1000000",
                     "set Xmp.exif.GPSLatitude 52,22.2057N", "set Xmp.photoshop.City Amsterdam",
                     "set Iptc.Application2.City Amsterdam",
                     "set Iptc.Application2.Caption At the quay"});
    return path;
  }

  // The GPS-tagged Exif segment of a JPEG tagged by the exiv2 program.
  std::string placed_exif_segment() {
    std::string jpeg = read_bytes(placed("exif-source.jpg"));
    auto [at, length] = find_segment(jpeg, 0xE1, std::string_view("Exif\0\0", 6));
    return jpeg.substr(at, length);
  }

  std::string report(const std::string& command, const std::string& bytes, const std::string& name) {
    std::string path = dir_.file("read-" + name, bytes);
    return run_shell(command + " " + shell_quote(path) + " 2>&1").out;
  }
};

TEST_F(LocationFixtures, EveryBlockThatCanHoldAPlaceIsTakenOut) {
  ASSERT_TRUE(removes_location());
  const std::string exif = placed_exif_segment();
  struct Case {
    std::string name;
    std::string path;
    bool exiv2_reads;               // the exiv2 program reads this container's metadata
    std::vector<std::string> kept;  // texts the cleaned copy still holds
  };
  std::vector<Case> cases;

  cases.push_back({"exif-xmp-iptc.jpg", placed("exif-xmp-iptc.jpg"), true, {"TolvaCam", "At the quay"}});

  {  // a second Exif segment, with its own GPS IFD
    std::string first = read_bytes(placed("two-exif-base.jpg"));
    auto [at, length] = find_segment(first, 0xE1, std::string_view("Exif\0\0", 6));
    first.insert(at + length, exif);
    cases.push_back({"two-exif.jpg", dir_.file("two-exif.jpg", first), true, {"TolvaCam"}});
  }
  {  // a drone's own XMP properties
    std::string path = photo("drone.jpg");
    exiv2_set(path, {"reg drone-dji http://www.dji.com/drone-dji/1.0/",
                     "set Xmp.drone-dji.GpsLatitude +52.37021600",
                     "set Xmp.drone-dji.GpsLongitude +4.89516700", "set Exif.Image.Make DJI"});
    cases.push_back({"drone.jpg", path, true, {"DJI"}});
  }
  {  // ExtendedXMP: the place only in the extension, the main packet naming none
    std::string path = photo("extended-xmp.jpg");
    exiv2_set(path, {"set Xmp.dc.creator A. Walker"});
    std::string extension = std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                            std::string(32, 'A') + be32(static_cast<std::uint32_t>(strlen(kPlaceXmp))) +
                            be32(0) + kPlaceXmp;
    cases.push_back({"extended-xmp.jpg",
                     dir_.file("extended-xmp.jpg", with_segment(read_bytes(path), jpeg_segment(0xE1, extension))),
                     true, {}});
  }
  {  // an XMP packet no XML reader takes, naming the place
    std::string broken = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta <<" + kPlaceXmp;
    cases.push_back({"broken-xmp.jpg",
                     dir_.file("broken-xmp.jpg", with_segment(read_bytes(photo("broken-xmp-base.jpg")),
                                                               jpeg_segment(0xE1, broken))),
                     false, {}});
  }
  {  // a multi-picture file: a second JPEG with GPS after the first one's end, and the index
    std::string first = with_segment(read_bytes(photo("mpo-first.jpg")),
                                     jpeg_segment(0xE2, std::string("MPF\0MM\0*\0\0\0\x08", 12)));
    std::string second = read_bytes(placed("mpo-second.jpg"));
    cases.push_back({"multi-picture.jpg", dir_.file("multi-picture.jpg", first + second), true, {}});
  }
  {  // a PNG that ImageMagick made from a JPEG: eXIf, exif:GPS* texts, 8BIM, IPTC and XMP profiles
    std::string png = dir_ / "magick.png";
    auto made = run_shell("convert " + shell_quote(placed("magick-source.jpg")) + " " + shell_quote(png) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    cases.push_back({"magick.png", png, true, {"TolvaCam"}});
  }
  // A PNG tagged by exiv2: XMP as iTXt, Exif and IPTC as compressed hex text.
  cases.push_back({"exiv2.png", placed("exiv2.png"), true, {}});
  {  // an eXIf chunk holding a GPS IFD, and a comment that gives the position
    std::string png = with_chunk(read_bytes(photo("exif-chunk.png")), "eXIf", exif.substr(10));
    png = with_chunk(png, "tEXt", std::string("Comment\0Location: 52.37021600, 4.89516700", 42));
    cases.push_back({"exif-chunk.png", dir_.file("exif-chunk.png", png), true, {"TolvaCam"}});
  }
  {  // a GIF with an XMP application extension (written raw, with its "magic trailer")
    std::string gif = read_bytes(photo("xmp-base.gif"));
    std::string xmp = std::string("\x21\xFF\x0BXMP DataXMP", 14) + kPlaceXmp + "\x01";
    for (int b = 0xFF; b >= 0; --b) xmp += static_cast<char>(b);
    xmp += '\0';
    ASSERT_EQ(gif.back(), '\x3B');
    gif.insert(gif.size() - 1, xmp);
    cases.push_back({"xmp.gif", dir_.file("xmp.gif", gif), false, {}});
  }
  cases.push_back({"exif-xmp.webp", placed("exif-xmp.webp"), true, {"TolvaCam"}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = read_bytes(c.path);
    // Each fixture holds the place to begin with: one of its forms is in the file.
    ASSERT_TRUE(std::any_of(kPlaceBytes.begin(), kPlaceBytes.end(),
                            [&](const std::string& p) { return original.find(p) != std::string::npos; }));
    const std::string sent = sent_bytes(c.path);
    ASSERT_FALSE(sent.empty());
    for (const std::string& place : kPlaceBytes)
      EXPECT_EQ(sent.find(place), std::string::npos) << "still sent: " << place;
    for (const std::string& text : c.kept) EXPECT_NE(sent.find(text), std::string::npos) << text;
    const std::string magick = report("identify -verbose", sent, c.name);
    EXPECT_FALSE(report_names_place(magick)) << magick;
    EXPECT_EQ(magick.find("identify:"), std::string::npos) << magick;  // no warning or error
    if (c.exiv2_reads) {
      const std::string listed = report("exiv2 -pa", sent, c.name);
      EXPECT_FALSE(report_names_place(listed)) << listed;
    }
    // The first picture, as decoded, is the one on disk.
    EXPECT_EQ(pixels_of(sent, c.name), pixels_of(original, c.name));
  }
}

// A file whose structure cannot be followed to the end with certainty is not sent, unless
// location data is kept; so is an image of a kind that can hold a place and is not cleaned.
TEST_F(LocationFixtures, UnreadableStructureIsRefused) {
  ASSERT_TRUE(removes_location());
  const std::string gps = read_bytes(placed("refused-source.jpg"));
  auto [exif_at, exif_length] = find_segment(gps, 0xE1, std::string_view("Exif\0\0", 6));
  const std::string plain_jpeg = read_bytes(photo("refused-plain.jpg"));
  const std::string png = read_bytes(placed("refused.png"));
  const std::string gif = read_bytes(photo("refused.gif"));
  std::string webp = read_bytes(placed("refused.webp"));

  std::string app5 = gps;
  app5.insert(exif_at + exif_length, "\xFF\xE5\x00\x01", 4);
  std::string broken_tiff = gps;
  broken_tiff.replace(exif_at + 10, 4, "XXXX");
  std::string long_segment = gps;
  long_segment[exif_at + 2] = '\xFF';
  long_segment[exif_at + 3] = '\xF0';
  // A grey TIFF of one pixel whose XMP tag holds a packet no XML reader takes, naming the place.
  std::string broken_xmp_tiff;
  {
    const std::string packet = std::string("<x:xmpmeta <<") + kPlaceXmp;
    auto le16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const std::vector<std::array<std::uint32_t, 3>> entries{  // tag, type, value (count 1)
        {256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
        {277, 3, 1}, {278, 3, 1}, {279, 4, 1}, {700, 1, 0}};
    const std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    broken_xmp_tiff = std::string("II*\0", 4) + le32(8) + le16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [tag, type, value] : entries) {
      broken_xmp_tiff += le16(tag) + le16(type);
      if (tag == 700)
        broken_xmp_tiff += le32(static_cast<std::uint32_t>(packet.size())) + le32(data + 1);
      else if (tag == 273)
        broken_xmp_tiff += le32(1) + le32(data);
      else
        broken_xmp_tiff += le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    }
    broken_xmp_tiff += le32(0) + '\x80' + packet;
  }
  std::string long_riff = webp;
  long_riff[4] = static_cast<char>(static_cast<unsigned char>(long_riff[4]) + 100);

  struct Case {
    std::string name, bytes, reason;
  };
  const std::vector<Case> cases{
      {"app5-of-length-one.jpg", app5, "a segment is shorter than its own length field"},
      {"cut-inside-exif.jpg", gps.substr(0, exif_at + exif_length / 2),
       "the file ends inside a segment"},
      {"cut-inside-image-data.jpg", plain_jpeg.substr(0, plain_jpeg.size() - 40),
       "the file ends inside the image data"},
      {"broken-tiff-header.jpg", broken_tiff, "its Exif block does not start with a TIFF header"},
      {"segment-past-the-end.jpg", long_segment, "the file ends inside a segment"},
      {"cut-inside-chunk.png", png.substr(0, png.size() - 30), "the file ends inside a chunk"},
      {"cut.gif", gif.substr(0, gif.size() - 5), "the file ends inside a block"},
      {"riff-past-the-end.webp", long_riff, "the file ends before its RIFF chunk does"},
      {"broken-xmp.tif", broken_xmp_tiff, "its XMP packet cannot be read"},
      {"heif.jpg", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + "Exif 52,22.2057N",
       "the file is a HEIF, AVIF or other ISO media file, whose metadata cannot be cleaned here"},
  };
  const std::string lead = "Failed to read local file: Could not remove the location data from the image: ";
  for (const auto& [name, bytes, reason] : cases) {
    SCOPED_TRACE(name);
    const std::string path = dir_.file(name, bytes);
    server_->reset();
    Json got = front_.upload(account_args(path, kApi));
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["error"], lead + reason);
    EXPECT_EQ(server_->requests().size(), 0u);
    EXPECT_EQ(sent_bytes(path, true), bytes);
  }
}

}  // namespace
}  // namespace tolva

#pragma GCC diagnostic pop
