#pragma once
// Watches the store writer's file calls (ndb::FileCallWatcher) for a test: records each one with
// the bytes it writes, marks where the test saw a commit end, and fails a chosen call with an errno.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "storeservice/pst/ndb/writer_file.h"

namespace velmora::pst::testing {

class FileCallRecorder : public ndb::FileCallWatcher {
 public:
  struct Call {
    ndb::FileCall::Kind kind = ndb::FileCall::Kind::kCreate;
    std::string path, to;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;
    long committed = -1;  // >= 0: not a call, the mark that a commit of this many messages ended
  };

  // `fail`, when set, is asked before each call (with its index among the calls) for an errno.
  explicit FileCallRecorder(std::function<int(const ndb::FileCall&, std::size_t)> fail = {}) : fail_(std::move(fail)) {
    ndb::SetFileCallWatcher(this);
  }
  ~FileCallRecorder() override { ndb::SetFileCallWatcher(nullptr); }
  FileCallRecorder(const FileCallRecorder&) = delete;
  FileCallRecorder& operator=(const FileCallRecorder&) = delete;

  int Before(const ndb::FileCall& c) override {
    const std::lock_guard lock(mutex_);
    Call r;
    r.kind = c.kind;
    r.path = c.path;
    r.to = c.to;
    r.offset = c.offset;
    r.data.assign(c.data.begin(), c.data.end());
    calls_.push_back(std::move(r));
    return fail_ ? fail_(c, calls_.size() - 1) : 0;
  }

  void MarkCommitted(long messages) {
    const std::lock_guard lock(mutex_);
    Call r;
    r.committed = messages;
    calls_.push_back(std::move(r));
  }

  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<int(const ndb::FileCall&, std::size_t)> fail_;
  std::vector<Call> calls_;
};

} // namespace velmora::pst::testing
