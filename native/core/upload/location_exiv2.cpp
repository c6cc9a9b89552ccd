// Location removal from TIFF files, with Exiv2 (the other containers are walked by
// location_walk.cpp). Exiv2 reports failures as C++ exceptions: every call into it stays
// inside a try block here, and what leaves this file is a Result.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "location_walk.h"

// Exiv2 0.27's headers name std::auto_ptr, which the compiler reports as deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace tolva {
namespace {

// Place names (and codes) besides the GPS tags.
constexpr std::array<std::string_view, 12> kPlaceKeys{
    "Iptc.Application2.City",        "Iptc.Application2.SubLocation",
    "Iptc.Application2.ProvinceState", "Iptc.Application2.CountryCode",
    "Iptc.Application2.CountryName", "Iptc.Application2.LocationCode",
    "Iptc.Application2.LocationName", "Xmp.photoshop.City",
    "Xmp.photoshop.State",           "Xmp.photoshop.Country",
    "Xmp.iptc.Location",             "Xmp.iptc.CountryCode"};

bool is_location_key(const std::string& key) {
  if (key.starts_with("Exif.GPSInfo.") || key == "Exif.Image.GPSTag") return true;
  // XMP of any schema, vendors' too (Xmp.drone-dji.GpsLatitude), by its property's name.
  if (key.starts_with("Xmp.") && location::mentions_place(key)) return true;
  if (key.starts_with("Xmp.iptcExt.LocationCreated") || key.starts_with("Xmp.iptcExt.LocationShown"))
    return true;
  return std::find(kPlaceKeys.begin(), kPlaceKeys.end(), key) != kPlaceKeys.end();
}

template <class Data>
bool any_location(const Data& data) {
  return std::any_of(data.begin(), data.end(),
                     [](const auto& datum) { return is_location_key(datum.key()); });
}

template <class Data>
void erase_location(Data& data) {
  for (auto it = data.begin(); it != data.end();)
    it = is_location_key(it->key()) ? data.erase(it) : std::next(it);
}

bool holds_location(Exiv2::Image& image) {
  return any_location(image.exifData()) || any_location(image.xmpData()) ||
         any_location(image.iptcData());
}

std::mutex xmp_mutex;

void lock_xmp(void*, bool lock) {
  if (lock)
    xmp_mutex.lock();
  else
    xmp_mutex.unlock();
}

// Exiv2's XMP toolkit is shared by every thread: it is set up once with a lock, and Exiv2's own
// warnings (it writes them to standard error) are silenced.
void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(lock_xmp, nullptr);
  });
}

// The upload's open file as Exiv2's input, read in place: only the parts Exiv2 asks for are read
// (a JPEG's or PNG's metadata sits before its image data); a TIFF, which Exiv2 maps whole, is read
// into memory for that. Read-only: every write fails.
class ReadFileIo final : public Exiv2::BasicIo {
 public:
  explicit ReadFileIo(const fs::ReadFile& file) : file_(file) {}

  int open() override {
    position_ = 0;
    eof_ = false;
    return 0;
  }
  int close() override { return 0; }
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerImageWriteFailed); }

  Exiv2::DataBuf read(long count) override {
    // No more room than the file has left, whatever length a damaged header names.
    auto left = static_cast<long>(file_.size() - std::min<std::uint64_t>(position_, file_.size()));
    Exiv2::DataBuf buffer(std::clamp(count, 0L, left));
    buffer.size_ = read(buffer.pData_, buffer.size_);
    return buffer;
  }
  long read(Exiv2::byte* out, long count) override {
    long done = 0;
    while (done < count) {
      auto got = file_.read_at(position_, reinterpret_cast<char*>(out) + done,
                               static_cast<std::size_t>(count - done));
      if (!got) {
        error_ = 1;
        break;
      }
      if (*got == 0) break;
      done += static_cast<long>(*got);
      position_ += *got;
    }
    if (done < count) eof_ = true;
    return done;
  }
  int getb() override {
    Exiv2::byte b;
    return read(&b, 1) == 1 ? b : EOF;
  }

  int seek(long offset, Position from) override {
    std::int64_t base = from == beg   ? 0
                        : from == cur ? static_cast<std::int64_t>(position_)
                                      : static_cast<std::int64_t>(file_.size());
    std::int64_t target = base + offset;
    if (target < 0 || static_cast<std::uint64_t>(target) > file_.size()) return 1;
    position_ = static_cast<std::uint64_t>(target);
    eof_ = false;
    return 0;
  }

  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerImageWriteFailed);
    if (mapped_.size() != file_.size()) {
      mapped_.assign(file_.size(), 0);
      std::uint64_t keep = position_;
      position_ = 0;
      bool whole = read(mapped_.data(), static_cast<long>(mapped_.size())) ==
                   static_cast<long>(mapped_.size());
      position_ = keep;
      eof_ = false;
      if (!whole) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite);
    }
    return mapped_.data();
  }
  int munmap() override {
    std::vector<Exiv2::byte>().swap(mapped_);
    return 0;
  }

  long tell() const override { return static_cast<long>(position_); }
  size_t size() const override { return static_cast<size_t>(file_.size()); }
  bool isopen() const override { return true; }
  int error() const override { return error_; }
  bool eof() const override { return eof_; }
  std::string path() const override { return "image"; }
#ifdef EXV_UNICODE_PATH
  std::wstring wpath() const override { return L"image"; }
#endif

 private:
  const fs::ReadFile& file_;
  std::uint64_t position_ = 0;
  bool eof_ = false;
  int error_ = 0;
  std::vector<Exiv2::byte> mapped_;
};

constexpr const char* kLead = "Could not remove the location data from the image: ";

// The XMP packet as the file holds it: a TIFF's sits in its XMLPacket tag.
std::string raw_xmp(Exiv2::Image& image) {
  if (!image.xmpPacket().empty()) return image.xmpPacket();
  auto tag = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
  if (tag == image.exifData().end()) return {};
  std::vector<Exiv2::byte> bytes(static_cast<std::size_t>(tag->size()));
  tag->copy(bytes.data(), Exiv2::littleEndian);
  return std::string(bytes.begin(), bytes.end());
}

// Whether the file's metadata holds location data; fails when Exiv2 cannot read it.
Result<bool> file_holds_location(const fs::ReadFile& file) {
  try {
    Exiv2::BasicIo::AutoPtr io(new ReadFileIo(file));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr) return fail(std::string(kLead) + "unknown image type");
    image->readMetadata();
    // A packet the XMP toolkit rejects is read as no XMP at all: it may still name a place.
    if (image->xmpData().empty() && location::mentions_place(raw_xmp(*image)))
      return fail(std::string(kLead) + "its XMP packet cannot be read");
    return holds_location(*image);
  } catch (const Exiv2::AnyError& error) {
    return fail(std::string(kLead) + error.what());
  } catch (const std::exception& error) {
    return fail(std::string(kLead) + error.what());
  }
}

Result<std::string> read_whole(const fs::ReadFile& file) {
  std::string bytes(file.size(), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto got = file.read_at(done, bytes.data() + done, bytes.size() - done);
    if (!got) return fail(got.error());
    if (*got == 0) return fail("The file changed while it was read");
    done += *got;
  }
  return bytes;
}

// The image in `bytes` rewritten without its location tags; the rewritten image is read again to
// make sure none is left.
Result<std::string> rewrite(const std::string& bytes) {
  const char* lead = kLead;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
    if (image.get() == nullptr) return fail(std::string(lead) + "unknown image type");
    image->readMetadata();
    erase_location(image->exifData());
    erase_location(image->xmpData());
    erase_location(image->iptcData());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return fail(std::string(lead) + "the rewritten image cannot be read");
    Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    std::string out(reinterpret_cast<const char*>(data.pData_), static_cast<std::size_t>(data.size_));

    Exiv2::Image::AutoPtr check = Exiv2::ImageFactory::open(data.pData_, data.size_);
    check->readMetadata();
    if (holds_location(*check)) return fail(std::string(lead) + "some of it is still there");
    return out;
  } catch (const Exiv2::AnyError& error) {
    return fail(std::string(lead) + error.what());
  } catch (const std::exception& error) {
    return fail(std::string(lead) + error.what());
  }
}

}  // namespace

namespace location {

Result<std::optional<std::string>> tiff_without_location(const fs::ReadFile& file) {
  prepare_exiv2();
  auto holds = file_holds_location(file);
  if (!holds) return std::move(holds).take_error();
  if (!*holds) return std::optional<std::string>{};
  auto bytes = read_whole(file);
  if (!bytes) return std::move(bytes).take_error();
  auto rewritten = rewrite(*bytes);
  if (!rewritten) return std::move(rewritten).take_error();
  return std::optional<std::string>{std::move(rewritten).value()};
}

}  // namespace location
}  // namespace tolva

#pragma GCC diagnostic pop
