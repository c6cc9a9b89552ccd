// The container walkers behind location removal (location_walk.cpp, location_exif.cpp): each reads
// a JPEG, PNG, GIF or WebP file block by block, streaming, and says which blocks must go or be
// rewritten so that no metadata that can hold a place is left. Nothing here changes a file or
// decodes a pixel; a walk that meets a structure it cannot read with certainty fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../fs/read_file.h"
#include "../result.h"

namespace tolva::location {

// Bytes read at an offset: the file being cleaned, or a cleaned copy in memory checked again.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Up to `room` bytes at `offset`: the count read, 0 at the end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room) const = 0;
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room) const override;

 private:
  std::string_view bytes_;
};

// One change to the file: `length` bytes at `at` replaced by `with` (empty: left out).
struct Edit {
  std::uint64_t at = 0;
  std::uint64_t length = 0;
  std::string with;
};

// What the cleaned copy is: the file with `edits` applied (in file order, never overlapping), up
// to `end` when set (what follows the image's own end is left out).
struct Plan {
  std::vector<Edit> edits;
  std::optional<std::uint64_t> end;
  bool changes() const { return !edits.empty() || end.has_value(); }
};

enum class Container {
  jpeg,
  png,
  gif,
  webp,
  bmp,          // holds no metadata block
  tiff,         // see tiff_without_location
  unsupported,  // an image format that can hold Exif or XMP but is not walked here
  other,        // no image signature known here
};

// The container by its signature, from the file's first bytes.
Container container_of(std::string_view head);
// What `unsupported` is, for the failure text ("a HEIF or AVIF image").
std::string unsupported_name(std::string_view head);

// The changes that take every place-holding block out of `source`, a `kind` (jpeg, png, gif or
// webp) file. The failure text is the reason, for "Could not remove the location data from the
// image: ".
Result<Plan> plan_cleaning(const Source& source, Container kind);

// Capacity kept free behind a cleaned copy, so that the upload form's head can be put in front
// of it in the same buffer.
constexpr std::size_t kHeadRoom = std::size_t{64} << 10;

// The cleaned copy: `source` with the plan's edits applied, in one buffer of its own size plus
// kHeadRoom of capacity, filled from the source block by block.
Result<std::string> apply_plan(const Source& source, const Plan& plan);

// An Exif block (a TIFF structure: byte order, IFD0, ...) without its GPS data: every GPS IFD is
// zeroed with the values it points to, and its pointer entry taken out of the IFD that held it;
// every other byte stays where it was (same size). Nothing when it holds no GPS pointer. Fails
// when the structure cannot be followed.
Result<std::optional<std::string>> exif_without_gps(std::string_view tiff);

// A Photoshop image resource block (the body of a JPEG APP13 "Photoshop 3.0" segment) without the
// IPTC datasets that name a place, or the Exif and XMP resources it may carry: nothing when it
// has none, an empty text when no resource is left.
Result<std::optional<std::string>> photoshop_without_place(std::string_view resources);

// A TIFF file without its location tags: with Exiv2 in memory where the build has it
// (location_exiv2.cpp); refused where it has not (location_none.cpp). Nothing when it holds none.
// The failure text is whole ("Could not remove the location data from the image: ...").
Result<std::optional<std::string>> tiff_without_location(const fs::ReadFile& file);

// Words that name a place or a position, looked for in text metadata (XMP, comments, PNG text)
// case-insensitively, across the pieces a text comes in: any of them counts the text as holding
// a location (a false alarm only costs the text). Fed in order; `found` once any was seen.
class PlaceWords {
 public:
  void feed(std::string_view text);
  bool found() const { return found_; }

 private:
  std::string carry_;
  bool found_ = false;
};

bool mentions_place(std::string_view text);

}  // namespace tolva::location
