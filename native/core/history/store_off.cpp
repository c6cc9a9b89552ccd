// A store that keeps nothing: every call fails with the reason it is off.
#include "store.h"

namespace tolva {
namespace {

// Implements HistoryStore without a database, thread or queue. The reason given at construction is
// its only state: status() reports it as data, while the overrides that return a Result ignore
// their arguments and pass it to fail(). No call depends on an earlier one.
class OffStore final : public HistoryStore {
 public:
  explicit OffStore(std::string reason) : reason_(std::move(reason)) {}

  // Sets only the error; the other fields keep the defaults HistoryStatus gives them.
  HistoryStatus status() const override {
    HistoryStatus out;
    out.error = reason_;
    return out;
  }
  Result<std::int64_t> add(const HistoryEntry&) override { return fail(reason_); }
  Result<HistoryPage> list(const HistoryQuery&) override { return fail(reason_); }
  Result<std::vector<HistoryAccount>> accounts() override { return fail(reason_); }
  Result<std::uint64_t> remove(const std::vector<std::int64_t>&) override { return fail(reason_); }
  Result<std::uint64_t> clear() override { return fail(reason_); }
  // An error rather than an empty optional, which in the SQLite store means that no record
  // matched.
  Result<std::optional<HistoryRecord>> lookup(const std::string&, const std::string&,
                                              const std::optional<std::string>&,
                                              std::int64_t) override {
    return fail(reason_);
  }
  Result<std::optional<HistoryRecord>> reusable(const std::string&, const ReuseKey&,
                                                std::int64_t) override {
    return fail(reason_);
  }
  // Fails instead of answering false, so "off" stays distinct from "no such size".
  Result<bool> any_reusable_of_size(std::uint64_t, const ReuseKey&, std::int64_t) override {
    return fail(reason_);
  }
  Result<std::int64_t> begin_session(std::int64_t) override { return fail(reason_); }
  Result<void> session_rows(std::int64_t, const std::vector<std::string>&,
                            const std::vector<std::string>&, bool) override {
    return fail(reason_);
  }
  Result<std::optional<std::vector<SessionRow>>> session_previous(std::int64_t) override {
    return fail(reason_);
  }
  Result<void> forget_previous(std::int64_t) override { return fail(reason_); }

 private:
  // Not changed after construction, so each call reports the same text.
  std::string reason_;
};

}  // namespace

// The caller owns the result; no file is opened here.
std::unique_ptr<HistoryStore> HistoryStore::off(std::string reason) {
  return std::make_unique<OffStore>(std::move(reason));
}

}  // namespace tolva
