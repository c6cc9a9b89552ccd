// Location removal: the container by its signature, then the walk that cleans it (JPEG, PNG,
// GIF, WebP) or Exiv2's rewrite (TIFF, where the build has Exiv2).
#include <algorithm>
#include <exception>

#include "location.h"
#include "location_walk.h"

namespace tolva {
namespace {

// Strips location data from an image by reading its first bytes to learn the container, then
// cleaning by the matching route. For JPEG, PNG, GIF and WebP a plan is made from the file,
// applied into a copy in memory, and the copy is planned again before it is handed out; TIFF goes
// to its own routine. An empty optional means no copy was made, while a failure means the file
// could not be cleaned or read.
constexpr const char* kLead = "Could not remove the location data from the image: ";

// The file as a walker's source.
class FileSource final : public location::Source {
 public:
  // Keeps only a reference, so the file must outlive this source.
  explicit FileSource(const fs::ReadFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room) const override {
    return file_.read_at(offset, out, room);
  }

 private:
  const fs::ReadFile& file_;
};

Result<std::optional<std::string>> walked_without_location(const fs::ReadFile& file,
                                                           location::Container kind) {
  FileSource source(file);
  auto plan = location::plan_cleaning(source, kind);
  if (!plan) return fail(kLead + plan.error());
  // Nothing to remove is a success without a copy, distinct from a failure.
  if (!plan->changes()) return std::optional<std::string>{};
  auto cleaned = location::apply_plan(source, *plan);
  if (!cleaned) return fail(kLead + cleaned.error());
  // The copy is walked again: it must read as a whole and need no change.
  auto again = location::plan_cleaning(location::TextSource(*cleaned), kind);
  if (!again) return fail(std::string(kLead) + "the cleaned copy cannot be read: " + again.error());
  if (again->changes()) return fail(std::string(kLead) + "some of it is still there");
  return std::optional<std::string>{std::move(cleaned).value()};
}

}  // namespace

Result<std::optional<std::string>> without_location(const fs::ReadFile& file) {
  try {
    std::string head(16, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until 16 are in or a read gives 0. A
    // 10-byte file ends with got at 10.
    while (got < head.size()) {
      auto n = file.read_at(got, head.data() + got, head.size() - got);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    // Drops the unread zero padding, so a short file is judged by its own bytes alone.
    head.resize(got);
    const location::Container kind = location::container_of(head);
    switch (kind) {
      case location::Container::jpeg:
      case location::Container::png:
      case location::Container::gif:
      case location::Container::webp:
        return walked_without_location(file, kind);
      case location::Container::tiff:
        return location::tiff_without_location(file);
      case location::Container::unsupported:
        return fail(kLead + ("the file is " + location::unsupported_name(head)) +
                    ", whose metadata cannot be cleaned here");
      case location::Container::bmp:
      // These succeed with an empty optional, just like an image that needs no change.
      case location::Container::other:
        break;
    }
    return std::optional<std::string>{};
  } catch (const std::exception& error) {
    return fail(kLead + std::string(error.what()));
  }
}

bool removes_location() {
  return true;
}

}  // namespace tolva
