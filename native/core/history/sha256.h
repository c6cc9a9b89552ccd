// SHA-256 of a file's content, fed as the upload reads it: the digest needs no second read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  void block(const unsigned char* p);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// Hashes the bytes of one file as they are read for sending, in whatever pieces and however often
// they are read: only the piece that continues where the digest stands counts, so bytes read
// again (a redirect or a retry sends the file again) are not hashed twice. Used by one thread at a
// time.
class FileDigest {
 public:
  void feed(std::uint64_t offset, const char* data, std::size_t size);
  // The digest once every byte of a file of `size` bytes has been fed, else nothing.
  std::optional<std::string> hex(std::uint64_t size);

 private:
  Sha256 sha_;
  std::uint64_t hashed_ = 0;
  std::optional<std::string> done_;
};

}  // namespace tolva
