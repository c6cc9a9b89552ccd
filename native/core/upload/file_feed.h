// The bytes of an upload's file on their way into its transfer. They are read ahead, a few pieces
// at a time, on the blocking pool, and hashed there as they are read; the network thread only
// copies the pieces into the request. So the digest is of exactly the bytes that were sent, and
// costs the network thread nothing; uploads hash in parallel, each on a thread of the pool.
//
// The file must stay as it was opened while it is read: a file whose size or times moved (a
// write, a truncation) or that reads shorter or longer than its size fails the transfer with
// kFileChangedText before its last piece is handed out, so the service never receives a
// complete request with a torn image.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../fs/read_file.h"
#include "../result.h"
#include "sha256.h"

namespace tolva {

inline constexpr const char* kFileChangedText = "The file changed while it was sent";

class FileFeed : public std::enable_shared_from_this<FileFeed> {
 public:
  // Runs a task on the blocking pool.
  using Spawn = std::function<void(std::function<void()>)>;

  static constexpr std::size_t kPiece = 256 * 1024;
  static constexpr std::size_t kPiecesAhead = 4;

  // A piece's memory: uninitialised, and kept in a process-wide pool between uploads (fresh
  // memory of this size would cost its page faults again every time).
  struct Piece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // bytes of the file in it
  };

  // `hash`: whether the digest is wanted (an upload that keeps no record needs none).
  FileFeed(fs::ReadFile file, Spawn spawn, bool hash = true);
  ~FileFeed();

  std::uint64_t size() const { return size_; }

  // Reads the first pieces now, on the calling thread (the blocking pool), so that the transfer
  // starts with bytes at hand.
  void prefill();

  // On the network thread. Copies up to `room` bytes that follow those taken before into `out`.
  struct Taken {
    enum class State { bytes, wait, failed } state = State::bytes;
    std::size_t count = 0;  // with bytes: at least 1
  };
  Taken take(char* out, std::size_t room);
  // Called, from the pool, once after a take that answered wait, when it can go on.
  void on_ready(std::function<void()> ready);
  // The request is sent again from its start: the file is read and hashed again from byte 0.
  void restart();
  // Why the feed failed: the system's text (a read failure), or kFileChangedText (code
  // file_changed).
  Error failure() const;
  // Stops reading ahead and closes the file, after a read in progress ends.
  void close();

  // The digest of the bytes handed out, once every byte of the file has been taken (with `hash`).
  std::optional<std::string> digest() const;

 private:
  // Reads pieces until `most` are ready (or the end, a failure, a close).
  void fill(std::size_t most);
  // The reading of a piece; called with no lock held, by one fill at a time.
  void read_piece(Piece& piece, std::uint64_t at, std::size_t& got,
                  std::optional<Error>& failure);
  void start_fill_locked();

  const std::uint64_t size_;
  Spawn spawn_;
  const bool hash_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<fs::ReadFile> file_;
  std::deque<Piece> ready_;  // filled pieces, in order
  std::vector<Piece> spare_;
  std::size_t front_used_ = 0;  // bytes of ready_.front() already taken
  std::uint64_t read_to_ = 0;   // the file's bytes read into pieces so far
  std::uint64_t taken_ = 0;
  unsigned generation_ = 0;  // counts restarts
  bool filling_ = false;
  bool waiting_ = false;
  bool closed_ = false;
  bool ended_ = false;  // the last piece is read, and the file was found unchanged
  std::optional<Error> failure_;
  std::function<void()> ready_hook_;
  std::optional<std::string> digest_;

  // Touched only by the one fill at work.
  Sha256 sha_;
  unsigned hashed_generation_ = 0;
};

}  // namespace tolva
