// The container walkers: JPEG segments, PNG chunks, GIF blocks and WebP chunks, read in order
// through one buffer of a fixed size, so that a walk costs the same memory whatever the file's
// size. A block is kept as it is, rewritten (an Exif block without its GPS IFD, Photoshop
// resources without IPTC place names), or left out; what follows the image's own end (an
// appended image of a multi-picture file, a video, anything) is left out. A structure the walk
// cannot follow with certainty ends it with the reason.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "location_walk.h"

namespace tolva::location {

Result<std::size_t> TextSource::read_at(std::uint64_t offset, char* out, std::size_t room) const {
  if (offset >= bytes_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::uint64_t>(room, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, n);
  return n;
}

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

// A forward reader over a source through one buffer. Reads never go past the size the source
// had when the walk began: a file that grows meanwhile is read as it was; one that shrinks
// fails with "the file changed while it was read".
class Cursor {
 public:
  explicit Cursor(const Source& source)
      : source_(source),
        size_(source.size()),
        capacity_(static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlock, std::max<std::uint64_t>(size_, 1)))),
        buffer_(new char[capacity_]) {}

  std::uint64_t at() const { return start_ + pos_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t left() const { return size_ - at(); }

  // The next byte, or -1 at the end.
  Result<int> byte() {
    if (pos_ == length_) {
      auto more = refill();
      if (!more) return std::move(more).take_error();
      if (!*more) return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

  // The next `n` bytes; fails with `short_text` when the source ends first.
  Result<std::string> take(std::uint64_t n, const char* short_text) {
    if (n > left()) return fail(short_text);
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == length_) {
        auto more = refill();
        if (!more) return std::move(more).take_error();
        if (!*more) return fail(short_text);
      }
      const std::size_t step = std::min<std::uint64_t>(length_ - pos_, n - out.size());
      out.append(buffer_.get() + pos_, step);
      pos_ += step;
    }
    return out;
  }

  Result<void> skip(std::uint64_t n, const char* short_text) {
    if (n > left()) return fail(short_text);
    if (n <= length_ - pos_) {
      pos_ += n;
    } else {
      start_ = at() + n;
      pos_ = length_ = 0;
    }
    return {};
  }

  // Moves back or forward to `to` (at most the size).
  void seek(std::uint64_t to) {
    if (to >= start_ && to <= start_ + length_) {
      pos_ = static_cast<std::size_t>(to - start_);
    } else {
      start_ = to;
      pos_ = length_ = 0;
    }
  }

  // Moves to the next 0xFF byte and past it: its offset, or nothing at the end.
  Result<std::optional<std::uint64_t>> past_next_ff() {
    for (;;) {
      if (pos_ == length_) {
        auto more = refill();
        if (!more) return std::move(more).take_error();
        if (!*more) return std::optional<std::uint64_t>{};
      }
      const void* hit = std::memchr(buffer_.get() + pos_, 0xFF, length_ - pos_);
      if (!hit) {
        pos_ = length_;
        continue;
      }
      pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.get()) + 1;
      return std::optional<std::uint64_t>{at() - 1};
    }
  }

  // Whether every byte from here to the end is 0x00 or 0xFF (padding some writers leave).
  Result<bool> only_padding_left() {
    for (;;) {
      for (; pos_ < length_; ++pos_)
        if (buffer_[pos_] != '\0' && buffer_[pos_] != '\xFF') return false;
      auto more = refill();
      if (!more) return std::move(more).take_error();
      if (!*more) return true;
    }
  }

 private:
  Result<bool> refill() {
    start_ += length_;
    pos_ = length_ = 0;
    if (start_ >= size_) return false;
    const std::size_t want = std::min<std::uint64_t>(capacity_, size_ - start_);
    while (length_ < want) {
      auto got = source_.read_at(start_ + length_, buffer_.get() + length_, want - length_);
      if (!got) return std::move(got).take_error();
      if (*got == 0) return fail("the file changed while it was read");
      length_ += *got;
    }
    return true;
  }

  const Source& source_;
  const std::uint64_t size_;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // not zeroed: only what was read is looked at
  std::uint64_t start_ = 0;         // the source offset of buffer_[0]
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
};

std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
void put_be16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put_be32(std::string& out, std::uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

#define TRY_AS(name, expr)                                          \
  auto name##_result = (expr);                                      \
  if (!name##_result) return std::move(name##_result).take_error(); \
  auto& name = name##_result.value()
#define TRY(expr)                                               \
  do {                                                          \
    auto try_result = (expr);                                   \
    if (!try_result) return std::move(try_result).take_error(); \
  } while (false)

void drop(Plan& plan, std::uint64_t at, std::uint64_t length) {
  plan.edits.push_back({at, length, {}});
}

// ---- JPEG ----

constexpr std::string_view kExifId("Exif\0", 5);
constexpr std::string_view kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExtendedXmpId("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kPhotoshopId("Photoshop 3.0\0", 14);
constexpr std::string_view kIccId("ICC_PROFILE\0", 12);
constexpr std::string_view kMpfId("MPF\0", 4);
constexpr std::string_view kJfifId("JFIF\0", 5);
constexpr std::string_view kAdobeId("Adobe", 5);

const char* const kJpegShort = "the file ends inside a segment";

// A JPEG segment (marker, length and payload) with a new payload.
std::string jpeg_segment(unsigned marker, std::string_view payload) {
  std::string out;
  out += '\xFF';
  out += static_cast<char>(marker);
  put_be16(out, static_cast<std::uint32_t>(payload.size() + 2));
  out.append(payload);
  return out;
}

Result<Plan> plan_jpeg(const Source& source) {
  Plan plan;
  Cursor c(source);
  TRY_AS(soi, c.take(2, kJpegShort));
  if (soi != "\xFF\xD8") return fail("the file is not a JPEG image");

  struct Range {
    std::uint64_t at, length;
  };
  std::optional<Range> xmp;       // the main XMP segment, while it is kept
  std::vector<Range> extensions;  // ExtendedXMP segments
  std::vector<Range> pictures;    // MPF segments: where the appended pictures are
  bool xmp_place = false;
  PlaceWords extension_words;
  std::optional<std::uint64_t> image_end;

  while (!image_end) {
    TRY_AS(first, c.byte());
    if (first == -1) return fail("the file ends before the image's end marker");
    if (first != 0xFF) return fail("a segment does not start with a marker");
    const std::uint64_t at = c.at() - 1;
    int marker = 0xFF;
    while (marker == 0xFF) {  // fill bytes
      TRY_AS(next, c.byte());
      if (next == -1) return fail("the file ends before the image's end marker");
      marker = next;
    }
    if (marker == 0xD9) {
      image_end = c.at();
      break;
    }
    if (marker == 0xD8) return fail("a second start marker comes before the image's end");
    if (marker == 0x00) return fail("a segment does not start with a marker");
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    TRY_AS(length_bytes, c.take(2, kJpegShort));
    const std::uint32_t length = be16(length_bytes, 0);
    if (length < 2) return fail("a segment is shorter than its own length field");
    const std::uint64_t payload = length - 2;
    const std::uint64_t whole = c.at() + payload - at;

    const bool app = marker >= 0xE0 && marker <= 0xEF;
    if (!app && marker != 0xFE) {
      TRY(c.skip(payload, kJpegShort));
      if (marker != 0xDA) continue;
      // Entropy-coded data follows a scan header, up to the next marker that is not a restart
      // marker or a stuffed zero byte.
      for (;;) {
        TRY_AS(ff, c.past_next_ff());
        if (!ff) return fail("the file ends inside the image data");
        int next = 0xFF;
        while (next == 0xFF) {
          TRY_AS(b, c.byte());
          if (b == -1) return fail("the file ends inside the image data");
          next = b;
        }
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
        c.seek(c.at() - 2);  // a marker: the walk takes it up again from its 0xFF
        break;
      }
      continue;
    }

    TRY_AS(body, c.take(payload, kJpegShort));
    const std::string_view p(body);
    if (marker == 0xFE) {  // a comment
      if (mentions_place(p)) drop(plan, at, whole);
    } else if (marker == 0xE0) {
      if (!p.starts_with(kJfifId)) drop(plan, at, whole);
    } else if (marker == 0xE1 && p.starts_with(kExifId) && p.size() >= 6) {
      TRY_AS(cleaned, exif_without_gps(p.substr(6)));
      if (cleaned)
        plan.edits.push_back(
            {at, whole, jpeg_segment(0xE1, std::string(p.substr(0, 6)) + *cleaned)});
    } else if (marker == 0xE1 && p.starts_with(kXmpId)) {
      if (xmp || xmp_place) {
        drop(plan, at, whole);  // a second main XMP packet: readers take one, this one goes
      } else if (mentions_place(p.substr(kXmpId.size()))) {
        xmp_place = true;
        drop(plan, at, whole);
      } else {
        xmp = Range{at, whole};
      }
    } else if (marker == 0xE1 && p.starts_with(kExtendedXmpId)) {
      extension_words.feed(p.substr(kExtendedXmpId.size()));
      extensions.push_back({at, whole});
    } else if (marker == 0xE2 && p.starts_with(kIccId)) {
    } else if (marker == 0xE2 && p.starts_with(kMpfId)) {
      pictures.push_back({at, whole});
    } else if (marker == 0xED && p.starts_with(kPhotoshopId)) {
      TRY_AS(cleaned, photoshop_without_place(p.substr(kPhotoshopId.size())));
      if (cleaned && cleaned->empty())
        drop(plan, at, whole);
      else if (cleaned)
        plan.edits.push_back({at, whole, jpeg_segment(0xED, std::string(kPhotoshopId) + *cleaned)});
    } else if (marker == 0xEE && p.starts_with(kAdobeId)) {
    } else {
      // Any other application segment is a vendor's own block, which can hold anything.
      drop(plan, at, whole);
    }
  }

  // ExtendedXMP belongs to the main packet: a place in either takes both out.
  if (extension_words.found() || (xmp_place && !extensions.empty())) {
    if (xmp) drop(plan, xmp->at, xmp->length);
    for (const Range& r : extensions) drop(plan, r.at, r.length);
  }
  if (*image_end < c.size()) {
    TRY_AS(padding, c.only_padding_left());
    if (!padding) {
      // The appended pictures go, and the index that points at them.
      plan.end = *image_end;
      for (const Range& r : pictures) drop(plan, r.at, r.length);
    }
  }
  std::sort(plan.edits.begin(), plan.edits.end(),
            [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return plan;
}

// ---- PNG ----

const char* const kPngShort = "the file ends inside a chunk";

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  put_be32(out, crc32(std::string(type) + std::string(data)));
  return out;
}

// Chunks that hold image data or its rendering, never a place: kept as they are.
constexpr std::array<std::string_view, 21> kPngKept{
    "IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP",
    "mDCv", "cLLi", "bKGD", "hIST", "pHYs", "sPLT", "tIME", "acTL", "fcTL", "fdAT"};

bool is_png_type(std::string_view type) {
  return std::all_of(type.begin(), type.end(),
                     [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

// Whether a text chunk is kept: its key and its text read as they are and free of place words,
// and not one of the profiles ImageMagick and others write as text ("Raw profile type exif",
// "... iptc", "... 8bim", "... xmp": hex-encoded blocks). A compressed text is not read here: it
// goes.
Result<bool> png_text_kept(std::string_view type, std::string_view data) {
  const auto key_end = data.find('\0');
  if (key_end == std::string_view::npos) return fail("a PNG text chunk has no key");
  const std::string_view key = data.substr(0, key_end);
  if (type == "zTXt") return false;
  if (key.starts_with("Raw profile type") || key.starts_with("raw profile type")) return false;
  std::string_view text = data.substr(key_end + 1);
  if (type == "iTXt") {
    if (text.size() < 2) return fail("a PNG text chunk cannot be read");
    if (text[0] != '\0') return false;  // compressed
    text.remove_prefix(2);
    // The language tag and the translated key, then the text.
    for (int field = 0; field < 2; ++field) {
      const auto end = text.find('\0');
      if (end == std::string_view::npos) return fail("a PNG text chunk cannot be read");
      if (mentions_place(text.substr(0, end))) return false;
      text.remove_prefix(end + 1);
    }
  }
  return !mentions_place(key) && !mentions_place(text);
}

Result<Plan> plan_png(const Source& source) {
  Plan plan;
  Cursor c(source);
  TRY_AS(signature, c.take(8, kPngShort));
  if (signature != "\x89PNG\r\n\x1A\n") return fail("the file is not a PNG image");
  bool first = true;
  for (;;) {
    const std::uint64_t at = c.at();
    TRY_AS(head, c.take(8, kPngShort));
    const std::uint32_t length = be32(head, 0);
    const std::string type = head.substr(4);
    if (length > 0x7FFFFFFFu) return fail("a PNG chunk's length is out of range");
    if (!is_png_type(type)) return fail("a PNG chunk's type is not made of letters");
    if (first && type != "IHDR") return fail("the PNG file does not start with its header chunk");
    first = false;
    const std::uint64_t whole = 12ull + length;
    const bool kept = std::find(kPngKept.begin(), kPngKept.end(), type) != kPngKept.end();
    if (kept) {
      TRY(c.skip(length + 4ull, kPngShort));
      if (type == "IEND") break;
      continue;
    }
    if (type[0] >= 'A' && type[0] <= 'Z')
      return fail("the PNG file holds a critical chunk that is not known (" + type + ")");
    // An ancillary chunk: read when it is one of the metadata chunks, else left out unread.
    if (type != "tEXt" && type != "zTXt" && type != "iTXt" && type != "eXIf") {
      TRY(c.skip(length + 4ull, kPngShort));
      drop(plan, at, whole);
      continue;
    }
    TRY_AS(data, c.take(length, kPngShort));
    TRY(c.skip(4, kPngShort));
    if (type == "eXIf") {
      // Some writers put JPEG's "Exif\0\0" in front of the TIFF structure.
      const std::size_t lead =
          std::string_view(data).starts_with(std::string_view("Exif\0\0", 6)) ? 6 : 0;
      TRY_AS(cleaned, exif_without_gps(std::string_view(data).substr(lead)));
      if (cleaned)
        plan.edits.push_back({at, whole, png_chunk(type, data.substr(0, lead) + *cleaned)});
      continue;
    }
    TRY_AS(keep, png_text_kept(type, data));
    if (!keep) drop(plan, at, whole);
  }
  if (c.left() > 0) {
    TRY_AS(padding, c.only_padding_left());
    if (!padding) plan.end = c.size() - c.left();
  }
  return plan;
}

// ---- GIF ----

const char* const kGifShort = "the file ends inside a block";

// Skips a chain of data sub-blocks and its terminator; `words` (when given) is fed each
// sub-block's data and the raw bytes (XMP in GIF is written raw, its bytes read as sub-blocks).
Result<void> gif_sub_blocks(Cursor& c, PlaceWords* words, PlaceWords* raw) {
  for (;;) {
    TRY_AS(size, c.byte());
    if (size == -1) return fail(kGifShort);
    if (raw) raw->feed(std::string(1, static_cast<char>(size)));
    if (size == 0) return {};
    if (!words && !raw) {
      TRY(c.skip(static_cast<std::uint64_t>(size), kGifShort));
      continue;
    }
    TRY_AS(data, c.take(static_cast<std::uint64_t>(size), kGifShort));
    if (words) words->feed(data);
    if (raw) raw->feed(data);
  }
}

Result<Plan> plan_gif(const Source& source) {
  Plan plan;
  Cursor c(source);
  TRY_AS(header, c.take(13, kGifShort));
  if (!header.starts_with("GIF87a") && !header.starts_with("GIF89a"))
    return fail("the file is not a GIF image");
  const unsigned flags = static_cast<unsigned char>(header[10]);
  if (flags & 0x80) TRY(c.skip(3ull << ((flags & 7) + 1), kGifShort));
  for (;;) {
    const std::uint64_t at = c.at();
    TRY_AS(kind, c.byte());
    if (kind == -1) return fail("the file ends before the GIF trailer");
    if (kind == 0x3B) break;
    if (kind == 0x2C) {
      TRY_AS(descriptor, c.take(9, kGifShort));
      const unsigned local = static_cast<unsigned char>(descriptor[8]);
      if (local & 0x80) TRY(c.skip(3ull << ((local & 7) + 1), kGifShort));
      TRY(c.skip(1, kGifShort));  // LZW minimum code size
      TRY(gif_sub_blocks(c, nullptr, nullptr));
      continue;
    }
    if (kind != 0x21) return fail("a GIF block of an unknown kind");
    TRY_AS(label, c.byte());
    if (label == -1) return fail(kGifShort);
    if (label == 0xF9 || label == 0x01) {  // graphic control, plain text: part of the picture
      TRY(gif_sub_blocks(c, nullptr, nullptr));
      continue;
    }
    if (label == 0xFF) {
      TRY_AS(id_size, c.byte());
      if (id_size != 11) return fail("a GIF application extension cannot be read");
      TRY_AS(id, c.take(11, kGifShort));
      PlaceWords words, raw;
      TRY(gif_sub_blocks(c, &words, &raw));
      const bool looping = id == "NETSCAPE2.0" || id == "ANIMEXTS1.0";
      const bool kept =
          looping || id == "ICCRGBG1012" || (id == "XMP DataXMP" && !words.found() && !raw.found());
      if (!kept) drop(plan, at, c.at() - at);
      continue;
    }
    // A comment is kept unless it names a place; an extension of another kind goes.
    PlaceWords words;
    TRY(gif_sub_blocks(c, &words, nullptr));
    if (label != 0xFE || words.found()) drop(plan, at, c.at() - at);
  }
  if (c.left() > 0) {
    TRY_AS(padding, c.only_padding_left());
    if (!padding) plan.end = c.size() - c.left();
  }
  return plan;
}

// ---- WebP ----

const char* const kWebpShort = "the file ends inside a chunk";
constexpr unsigned kVp8xXmp = 0x04;

Result<Plan> plan_webp(const Source& source) {
  Plan plan;
  Cursor c(source);
  TRY_AS(header, c.take(12, kWebpShort));
  if (!header.starts_with("RIFF") || header.substr(8) != "WEBP")
    return fail("the file is not a WebP image");
  const std::uint64_t riff_end = 8ull + le32(header, 4);
  if (riff_end > c.size()) return fail("the file ends before its RIFF chunk does");
  std::optional<std::pair<std::uint64_t, std::string>> vp8x;  // offset, the chunk as read
  unsigned clear_flags = 0;
  std::uint64_t removed = 0;
  while (c.at() < riff_end) {
    const std::uint64_t at = c.at();
    if (riff_end - at < 8) return fail("a WebP chunk's header runs past the RIFF chunk");
    TRY_AS(head, c.take(8, kWebpShort));
    const std::string type = head.substr(0, 4);
    const std::uint64_t length = le32(head, 4);
    const std::uint64_t whole = 8 + length + (length & 1);
    if (at + 8 + length > riff_end) return fail("a WebP chunk runs past the RIFF chunk");
    const std::uint64_t padded =
        std::min(whole, riff_end - at);  // the last pad byte may be missing
    if (type == "VP8X") {
      if (length < 10) return fail("the WebP extended header is too short");
      TRY_AS(body, c.take(padded - 8, kWebpShort));
      vp8x.emplace(at, head + body);
    } else if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANIM" ||
               type == "ANMF" || type == "ICCP") {
      TRY(c.skip(padded - 8, kWebpShort));
    } else if (type == "EXIF") {
      TRY_AS(data, c.take(length, kWebpShort));
      TRY(c.skip(padded - 8 - length, kWebpShort));
      const std::size_t lead =
          std::string_view(data).starts_with(std::string_view("Exif\0\0", 6)) ? 6 : 0;
      TRY_AS(cleaned, exif_without_gps(std::string_view(data).substr(lead)));
      if (cleaned) {
        std::string chunk = head + data.substr(0, lead) + *cleaned;
        chunk.resize(padded, '\0');
        plan.edits.push_back({at, padded, std::move(chunk)});
      }
    } else if (type == "XMP ") {
      TRY_AS(data, c.take(length, kWebpShort));
      TRY(c.skip(padded - 8 - length, kWebpShort));
      if (mentions_place(data)) {
        drop(plan, at, padded);
        removed += padded;
        clear_flags |= kVp8xXmp;
      }
    } else {
      TRY(c.skip(padded - 8, kWebpShort));  // a chunk of unknown meaning: it goes
      drop(plan, at, padded);
      removed += padded;
    }
  }
  if (riff_end < c.size()) {
    TRY_AS(padding, c.only_padding_left());
    if (!padding) plan.end = riff_end;
  }
  if (!plan.edits.empty()) {
    // The RIFF size, and the extended header's flags for what is no longer there.
    std::string fixed = header;
    std::string size;
    put_le32(size, static_cast<std::uint32_t>(riff_end - 8 - removed));
    fixed.replace(4, 4, size);
    plan.edits.push_back({0, 12, fixed});
    if (vp8x && clear_flags) {
      std::string chunk = vp8x->second;
      chunk[8] = static_cast<char>(static_cast<unsigned char>(chunk[8]) & ~clear_flags);
      plan.edits.push_back({vp8x->first, chunk.size(), chunk});
    }
  }
  std::sort(plan.edits.begin(), plan.edits.end(),
            [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return plan;
}

}  // namespace

Container container_of(std::string_view head) {
  auto starts = [&](std::string_view s) { return head.starts_with(s); };
  if (starts("\xFF\xD8\xFF")) return Container::jpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return Container::png;
  if (starts("GIF87a") || starts("GIF89a")) return Container::gif;
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return Container::webp;
  if (starts("BM")) return Container::bmp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)))
    return Container::tiff;
  return unsupported_name(head).empty() ? Container::other : Container::unsupported;
}

std::string unsupported_name(std::string_view head) {
  auto starts = [&](std::string_view s) { return head.starts_with(s); };
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp")
    return "a HEIF, AVIF or other ISO media file";
  if (starts("\xFF\x0A") || starts(std::string_view("\0\0\0\x0CJXL ", 8))) return "a JPEG XL image";
  if (starts(std::string_view("\0\0\0\x0CjP  ", 8)) || starts("\xFF\x4F\xFF\x51"))
    return "a JPEG 2000 image";
  if (starts("8BPS")) return "a Photoshop document";
  if (starts(std::string_view("II\x2B\0", 4)) || starts(std::string_view("MM\0\x2B", 4)))
    return "a BigTIFF image";
  return {};
}

Result<std::string> apply_plan(const Source& source, const Plan& plan) {
  const std::uint64_t end = plan.end.value_or(source.size());
  if (end > source.size()) return fail("the changes run past the end of the file");
  std::uint64_t size = end;
  for (const Edit& e : plan.edits) {
    if (e.at + e.length > end) return fail("the changes run past the end of the image");
    size = size - e.length + e.with.size();
  }
  std::string out;
  out.reserve(size + kHeadRoom);
  auto copy = [&](std::uint64_t from, std::uint64_t to) -> Result<void> {
    while (from < to) {
      const std::size_t had = out.size();
      const std::size_t step = std::min<std::uint64_t>(to - from, kBlock);
      out.resize(had + step);
      auto got = source.read_at(from, out.data() + had, step);
      if (!got) return fail(got.error());
      if (*got == 0) return fail("the file changed while it was read");
      out.resize(had + *got);
      from += *got;
    }
    return {};
  };
  std::uint64_t at = 0;
  for (const Edit& e : plan.edits) {
    if (e.at < at) return fail("the changes overlap");
    TRY(copy(at, e.at));
    out += e.with;
    at = e.at + e.length;
  }
  TRY(copy(at, end));
  return out;
}

Result<Plan> plan_cleaning(const Source& source, Container kind) {
  switch (kind) {
    case Container::jpeg:
      return plan_jpeg(source);
    case Container::png:
      return plan_png(source);
    case Container::gif:
      return plan_gif(source);
    case Container::webp:
      return plan_webp(source);
    default:
      return Plan{};
  }
}

}  // namespace tolva::location
