// The metadata blocks inside a container that location removal reads itself: an Exif block's
// IFDs, a Photoshop resource block with its IPTC datasets, and text searched for place words.
// Every offset and length read here is checked against the block before it is followed.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <set>

#include "location_walk.h"

namespace tolva::location {
namespace {

constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kInteropPointer = 0xA005;

// Reads a TIFF structure's numbers in its byte order.
class Tiff {
 public:
  explicit Tiff(std::string& bytes) : b_(bytes) {}

  bool header() {
    if (b_.size() < 8) return false;
    if (b_.compare(0, 2, "II") == 0)
      little_ = true;
    else if (b_.compare(0, 2, "MM") == 0)
      little_ = false;
    else
      return false;
    return u16(2) == 42;
  }
  std::size_t size() const { return b_.size(); }
  std::uint32_t u16(std::size_t at) const {
    auto x = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(b_[at + i]));
    };
    return little_ ? (x(0) | x(1) << 8) : (x(0) << 8 | x(1));
  }
  std::uint32_t u32(std::size_t at) const {
    auto x = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(b_[at + i]));
    };
    return little_ ? (x(0) | x(1) << 8 | x(2) << 16 | x(3) << 24)
                   : (x(0) << 24 | x(1) << 16 | x(2) << 8 | x(3));
  }
  void put_u16(std::size_t at, std::uint32_t v) {
    if (little_) {
      b_[at] = static_cast<char>(v & 0xFF);
      b_[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    } else {
      b_[at] = static_cast<char>(v >> 8 & 0xFF);
      b_[at + 1] = static_cast<char>(v & 0xFF);
    }
  }
  void zero(std::size_t at, std::size_t n) {
    std::fill_n(b_.begin() + static_cast<long>(at), n, '\0');
  }
  void move(std::size_t to, std::size_t from, std::size_t n) {
    std::memmove(b_.data() + to, b_.data() + from, n);
  }

 private:
  std::string& b_;
  bool little_ = true;
};

// Bytes per value of a TIFF field type; 0 for a type this reader does not know.
std::uint64_t type_size(std::uint32_t type) {
  static constexpr std::array<std::uint8_t, 14> sizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizes.size() ? sizes[type] : 0;
}

// An IFD at `at` whose entries and next-IFD offset lie inside the block.
bool ifd_fits(const Tiff& t, std::uint64_t at) {
  if (at + 2 > t.size()) return false;
  return at + 2 + 12ull * t.u16(at) + 4 <= t.size();
}

struct GpsLink {
  std::size_t ifd;    // the IFD whose entry points at the GPS IFD
  std::size_t entry;  // the entry's index
  std::uint32_t gps;  // the GPS IFD's offset
};

}  // namespace

Result<std::optional<std::string>> exif_without_gps(std::string_view block) {
  std::string bytes(block);
  Tiff t(bytes);
  if (!t.header()) return fail("its Exif block does not start with a TIFF header");

  // Every IFD reachable from IFD0: the chain of image IFDs and the Exif and interoperability
  // IFDs; the GPS IFDs they point to are noted, not walked as the others.
  std::vector<GpsLink> links;
  struct Next {
    std::uint32_t at;
    bool chain;  // IFD0 and the IFDs after it, whose next-IFD offset is followed
  };
  if (t.u32(4) < 8) return fail("its Exif block's first IFD lies inside its header");
  std::vector<Next> todo{{t.u32(4), true}};
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const std::uint32_t at = todo[i].at;
    if (!seen.insert(at).second) return fail("its Exif block's IFDs point at each other in a loop");
    if (seen.size() > 64) return fail("its Exif block holds too many IFDs");
    if (!ifd_fits(t, at)) return fail("an IFD of its Exif block lies outside the block");
    const std::uint32_t count = t.u16(at);
    for (std::uint32_t e = 0; e < count; ++e) {
      const std::size_t entry = at + 2 + 12 * e;
      const std::uint32_t tag = t.u16(entry);
      if (tag != kGpsPointer && tag != kExifPointer && tag != kInteropPointer) continue;
      const std::uint32_t type = t.u16(entry + 2);
      if ((type != 4 && type != 13) || t.u32(entry + 4) != 1)
        return fail("a pointer of its Exif block is not a single offset");
      const std::uint32_t target = t.u32(entry + 8);
      if (tag == kGpsPointer)
        links.push_back({at, e, target});
      else if (target != 0)
        todo.push_back({target, false});
    }
    const std::uint32_t next = t.u32(at + 2 + 12 * count);
    if (todo[i].chain && next != 0) todo.push_back({next, true});
  }
  if (links.empty()) return std::optional<std::string>{};

  // Zero each GPS IFD and every value it points to.
  for (const GpsLink& link : links) {
    const std::uint32_t gps = link.gps;
    if (!ifd_fits(t, gps)) return fail("the GPS IFD of its Exif block lies outside the block");
    const std::uint32_t count = t.u16(gps);
    for (std::uint32_t e = 0; e < count; ++e) {
      const std::size_t entry = gps + 2 + 12 * e;
      const std::uint64_t unit = type_size(t.u16(entry + 2));
      if (unit == 0) return fail("a GPS tag of its Exif block has a type that is not known");
      const std::uint64_t length = unit * t.u32(entry + 4);
      if (length <= 4) continue;
      const std::uint64_t value = t.u32(entry + 8);
      if (value + length > t.size())
        return fail("a GPS value of its Exif block lies outside the block");
      t.zero(value, length);
    }
    t.zero(gps, 2 + 12 * count + 4);
  }
  // Then take each pointer out of its IFD: later entries and the next-IFD offset move up one
  // entry, the count goes down, and the entry freed at the end is zeroed. Entries stay sorted.
  // Pointers of one IFD are taken out from the last, so that the indexes noted stay right.
  std::sort(links.begin(), links.end(), [](const GpsLink& a, const GpsLink& b) {
    return a.ifd != b.ifd ? a.ifd < b.ifd : a.entry > b.entry;
  });
  for (const GpsLink& link : links) {
    // Zeroing a GPS IFD that overlaps the IFD holding a pointer would have changed it.
    if (!ifd_fits(t, link.ifd) || link.entry >= t.u16(link.ifd) ||
        t.u16(link.ifd + 2 + 12 * link.entry) != kGpsPointer)
      return fail("the IFDs of its Exif block overlap");
    const std::uint32_t count = t.u16(link.ifd);
    const std::size_t entry = link.ifd + 2 + 12 * link.entry;
    const std::size_t end = link.ifd + 2 + 12 * count + 4;
    t.move(entry, entry + 12, end - entry - 12);
    t.zero(end - 12, 12);
    t.put_u16(link.ifd, count - 1);
  }
  return std::optional<std::string>{std::move(bytes)};
}

namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}
void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}
bool all_zero(std::string_view b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

// IPTC application record (2) datasets that name a place: location code and name, city,
// sub-location, province or state, country code and name.
bool is_place_dataset(unsigned record, unsigned dataset) {
  static constexpr std::array<unsigned, 7> kPlace{26, 27, 90, 92, 95, 100, 101};
  return record == 2 && std::find(kPlace.begin(), kPlace.end(), dataset) != kPlace.end();
}

// An IPTC-IIM block without its place datasets: nothing when it has none.
Result<std::optional<std::string>> iptc_without_place(std::string_view b) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < b.size()) {
    if (b[i] == '\0' && all_zero(b.substr(i))) break;  // padding
    if (b[i] != '\x1C' || i + 5 > b.size()) return fail("its IPTC block cannot be read");
    const unsigned record = static_cast<unsigned char>(b[i + 1]);
    const unsigned dataset = static_cast<unsigned char>(b[i + 2]);
    std::uint64_t length = be16(b, i + 3);
    std::size_t head = 5;
    if (length & 0x8000) {
      // An extended dataset: the next (length & 0x7FFF) bytes hold its length.
      const std::size_t digits = length & 0x7FFF;
      if (digits == 0 || digits > 4 || i + 5 + digits > b.size())
        return fail("its IPTC block cannot be read");
      length = 0;
      for (std::size_t d = 0; d < digits; ++d)
        length = length << 8 | static_cast<unsigned char>(b[i + 5 + d]);
      head += digits;
    }
    if (i + head + length > b.size()) return fail("an IPTC dataset runs past its block");
    if (is_place_dataset(record, dataset))
      changed = true;
    else
      out.append(b.substr(i, head + length));
    i += head + length;
  }
  if (!changed) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(out)};
}

constexpr std::uint32_t kIptcResource = 0x0404;
constexpr std::uint32_t kIptcDigestResource = 0x0425;
constexpr std::uint32_t kExifResource1 = 0x0422;
constexpr std::uint32_t kExifResource3 = 0x0423;
constexpr std::uint32_t kXmpResource = 0x0424;

}  // namespace

Result<std::optional<std::string>> photoshop_without_place(std::string_view b) {
  struct Resource {
    std::string_view whole;  // signature to padding, as read
    std::string_view head;   // signature, id and name
    std::uint32_t id;
    std::string_view data;
  };
  std::vector<Resource> resources;
  std::size_t i = 0;
  while (i < b.size()) {
    if (all_zero(b.substr(i))) break;
    if (i + 7 > b.size()) return fail("its Photoshop resources cannot be read");
    const std::string_view sig = b.substr(i, 4);
    if (sig != "8BIM" && sig != "MeSa" && sig != "PHUT" && sig != "AgHg" && sig != "DCSR")
      return fail("its Photoshop resources cannot be read");
    const std::uint32_t id = be16(b, i + 4);
    std::size_t name = 1 + static_cast<unsigned char>(b[i + 6]);
    name += name % 2;
    if (i + 6 + name + 4 > b.size()) return fail("its Photoshop resources cannot be read");
    const std::size_t head = 6 + name;
    const std::uint64_t length = be32(b, i + head);
    const std::uint64_t data_at = i + head + 4;
    if (data_at + length > b.size()) return fail("a Photoshop resource runs past its block");
    std::uint64_t end = data_at + length + length % 2;
    end = std::min<std::uint64_t>(end, b.size());  // the last one's padding may be missing
    resources.push_back({b.substr(i, end - i), b.substr(i, head), id, b.substr(data_at, length)});
    i = end;
  }

  bool changed = false;
  bool iptc_changed = false;
  std::string out;
  for (const Resource& r : resources) {
    if (r.id == kExifResource1 || r.id == kExifResource3 ||
        (r.id == kXmpResource && mentions_place(r.data))) {
      changed = true;
      continue;
    }
    if (r.id != kIptcResource) continue;
    auto cleaned = iptc_without_place(r.data);
    if (!cleaned) return std::move(cleaned).take_error();
    if (!*cleaned) continue;
    changed = iptc_changed = true;
  }
  if (!changed) return std::optional<std::string>{};
  for (const Resource& r : resources) {
    if (r.id == kExifResource1 || r.id == kExifResource3 ||
        (r.id == kXmpResource && mentions_place(r.data)))
      continue;
    // The digest of the IPTC block no longer matches a changed block: it goes too.
    if (r.id == kIptcDigestResource && iptc_changed) continue;
    if (r.id != kIptcResource) {
      out.append(r.whole);
      if (r.whole.size() % 2) out += '\0';
      continue;
    }
    auto cleaned = iptc_without_place(r.data);
    const std::string data = *cleaned ? std::move(**cleaned) : std::string(r.data);
    if (data.empty()) continue;
    out.append(r.head);
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
    if (data.size() % 2) out += '\0';
  }
  return std::optional<std::string>{std::move(out)};
}

namespace {

// Kept to whole words that name a place or a position in the metadata schemas met in practice:
// Exif's GPS tags in XMP (exif:GPSLatitude), vendors' own (drone-dji:GpsLatitude,
// AbsoluteAltitude), IPTC's (photoshop:City, State, Country, Iptc4xmpCore:Location,
// Iptc4xmpExt:LocationShown), ImageMagick's PNG text keys (exif:GPSLatitude) and free text.
constexpr std::array<std::string_view, 11> kPlaceWords{
    "gps",     "latitude", "longitude", "altitude", "location",  "city",
    "country", "state",    "province",  "geo",      "coordinate"};
constexpr std::size_t kLongestWord = 10;

}  // namespace

void PlaceWords::feed(std::string_view text) {
  if (found_ || text.empty()) return;
  std::string window = carry_;
  window.reserve(window.size() + text.size());
  for (char c : text) window += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : kPlaceWords) {
    if (window.find(word) != std::string::npos) {
      found_ = true;
      return;
    }
  }
  carry_ = window.substr(window.size() - std::min(window.size(), kLongestWord - 1));
}

bool mentions_place(std::string_view text) {
  PlaceWords words;
  words.feed(text);
  return words.found();
}

}  // namespace tolva::location
