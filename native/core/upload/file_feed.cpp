/*
 * Carries a file in pieces of up to 256 KiB from a reading thread to the caller of take(), hashing
 * them on the way. fill() moves pieces from spare_ through read_piece() into ready_; take() copies
 * them out and returns emptied ones to spare_. One mutex guards this state but is released for
 * reading and hashing, which filling_ limits to one fill at a time. restart() raises generation_
 * so that a read in progress is discarded.
 */
#include "file_feed.h"

#include <algorithm>
#include <cstring>

namespace tolva {
namespace {

// Pieces between uploads: enough for the gate's ten uploads reading ahead.
class PiecePool {
 public:
  FileFeed::Piece get() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        FileFeed::Piece piece = std::move(free_.back());
        free_.pop_back();
        return piece;
      }
    }
    return FileFeed::Piece{std::unique_ptr<char[]>(new char[FileFeed::kPiece]), 0};
  }
  void put(std::vector<FileFeed::Piece>& pieces) {
    std::lock_guard lock(mutex_);
    for (auto& piece : pieces)
      if (free_.size() < kKept) free_.push_back(std::move(piece));
    pieces.clear();
  }

 private:
  // At most 40 pieces stay, 10 MiB in all; those beyond that remain in the caller's vector, whose
  // clear() frees them.
  static constexpr std::size_t kKept = 10 * FileFeed::kPiecesAhead;
  std::mutex mutex_;
  std::vector<FileFeed::Piece> free_;
};

PiecePool& piece_pool() {
  static PiecePool* pool = new PiecePool;  // never destroyed: feeds may end after main returns
  return *pool;
}

}  // namespace

FileFeed::FileFeed(fs::ReadFile file, Spawn spawn, bool hash)
    : size_(file.size()), spawn_(std::move(spawn)), hash_(hash), file_(std::move(file)) {}

FileFeed::~FileFeed() {
  for (auto& piece : ready_) spare_.push_back(std::move(piece));
  piece_pool().put(spare_);
}

void FileFeed::prefill() {
  {
    std::lock_guard lock(mutex_);
    if (filling_) return;
    filling_ = true;
  }
  fill(kPiecesAhead);
}

// The caller holds mutex_, so spawn_ must queue the task and not run it inline: fill() takes the
// same mutex. Setting filling_ here, before the task runs, keeps a second take() from spawning
// another.
void FileFeed::start_fill_locked() {
  if (filling_ || closed_ || failure_ || ended_) return;
  filling_ = true;
  spawn_([self = shared_from_this()] { self->fill(kPiecesAhead); });
}

void FileFeed::read_piece(Piece& piece, std::uint64_t at, std::size_t& got,
                          std::optional<Error>& failure) {
  // For a 600 KiB file the pieces start at 0, 256 and 512 KiB, and the last wants only 88 KiB.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - at));
  got = 0;
  piece.size = 0;
  while (got < want) {
    auto n = file_->read_at(at + got, piece.data.get() + got, want - got);
    if (!n) {
      failure = fail(ErrorCode::file_unreadable, n.error());
      return;
    }
    if (*n == 0) {  // it ends before the size it had
      failure = fail(ErrorCode::file_changed, kFileChangedText);
      return;
    }
    got += *n;
  }
  piece.size = got;
  if (at + got < size_) return;
  // The end: nothing may follow (a file that grew would be sent cut short), and the file must be
  // as it was opened, or the pieces handed out may come from different versions of it.
  char extra;
  auto beyond = file_->read_at(size_, &extra, 1);
  if (!beyond) {
    failure = fail(ErrorCode::file_unreadable, beyond.error());
    return;
  }
  auto same = file_->unchanged();
  if (!same) {
    failure = fail(ErrorCode::file_unreadable, same.error());
    return;
  }
  if (*beyond != 0 || !*same) failure = fail(ErrorCode::file_changed, kFileChangedText);
}

void FileFeed::fill(std::size_t most) {
  std::unique_lock lock(mutex_);
  while (!closed_ && !failure_ && !ended_ && ready_.size() < most) {
    const unsigned generation = generation_;
    const std::uint64_t at = read_to_;
    Piece piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    if (!piece.data) piece = piece_pool().get();

    if (hash_ && (generation != hashed_generation_ || at == 0)) {
      sha_ = Sha256();
      hashed_generation_ = generation;
    }
    std::size_t got = 0;
    std::optional<Error> failure;
    read_piece(piece, at, got, failure);
    std::optional<std::string> digest;
    const bool last = !failure && at + got == size_;
    if (!failure && hash_) {
      sha_.update(piece.data.get(), got);
      if (last) digest = sha_.hex_digest();
    }

    lock.lock();
    if (generation != generation_ || closed_) {  // restarted meanwhile: read again from byte 0
      spare_.push_back(std::move(piece));
      continue;
    }
    if (failure) {
      failure_ = std::move(failure);
    } else {
      read_to_ += got;
      // An empty file queues no piece, yet its first round still sets ended_, so take() does not
      // wait for bytes.
      if (got > 0) ready_.push_back(std::move(piece));
      if (last) {
        ended_ = true;
        digest_ = std::move(digest);
      }
    }
    if (waiting_ && ready_hook_) {
      waiting_ = false;
      // Called from a copy, since close() may clear the member meanwhile, and unlocked: the HTTP
      // client's hook takes a mutex that post() holds while calling on_ready(), so keeping this
      // lock could deadlock.
      auto hook = ready_hook_;
      lock.unlock();
      hook();
      lock.lock();
    }
  }
  filling_ = false;
  idle_.notify_all();
}

FileFeed::Taken FileFeed::take(char* out, std::size_t room) {
  std::lock_guard lock(mutex_);
  Taken taken;
  if (failure_) {
    taken.state = Taken::State::failed;
    return taken;
  }
  while (taken.count < room && !ready_.empty()) {
    Piece& front = ready_.front();
    // With room for 300 KiB and two full pieces, the first gives 256 KiB and becomes spare; the
    // second gives 44 KiB and stays in front.
    std::size_t n = std::min(room - taken.count, front.size - front_used_);
    std::memcpy(out + taken.count, front.data.get() + front_used_, n);
    taken.count += n;
    front_used_ += n;
    if (front_used_ == front.size) {
      spare_.push_back(std::move(front));
      ready_.pop_front();
      front_used_ = 0;
    }
  }
  taken_ += taken.count;
  start_fill_locked();
  // Every byte out, and the end confirmed: the request goes on past the file (count 0).
  if (taken.count == 0 && !(ended_ && taken_ == size_)) {
    taken.state = Taken::State::wait;
    // Set under the lock that fill() holds when it queues a piece, so a piece cannot arrive
    // unnoticed between the check and this flag.
    waiting_ = true;
  }
  return taken;
}

void FileFeed::on_ready(std::function<void()> ready) {
  std::lock_guard lock(mutex_);
  ready_hook_ = std::move(ready);
}

// A fill already at work starts over from byte 0 by itself, and nothing is spawned. Otherwise
// ended_ must be cleared first, or start_fill_locked() would return at once.
void FileFeed::restart() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++generation_;
  for (auto& piece : ready_) spare_.push_back(std::move(piece));
  ready_.clear();
  front_used_ = 0;
  read_to_ = 0;
  taken_ = 0;
  ended_ = false;
  digest_.reset();
  start_fill_locked();
}

Error FileFeed::failure() const {
  std::lock_guard lock(mutex_);
  return failure_.value_or(Error{});
}

void FileFeed::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  ready_hook_ = nullptr;
  // read_piece() uses file_ without the lock, so the file may go only once no fill is left. A fill
  // spawned but not yet begun counts too: the pool must still run it.
  idle_.wait(lock, [this] { return !filling_; });
  file_.reset();
  for (auto& piece : ready_) spare_.push_back(std::move(piece));
  ready_.clear();
  piece_pool().put(spare_);
}

std::optional<std::string> FileFeed::digest() const {
  std::lock_guard lock(mutex_);
  if (!ended_ || taken_ != size_) return std::nullopt;
  return digest_;
}

}  // namespace tolva
