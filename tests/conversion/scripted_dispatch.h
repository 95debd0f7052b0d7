/*
 * Stands in for a real automation object: a test sets what each dispid answers, hands the object
 * to the code it checks, then reads back the calls that arrived. Scripts go by dispid alone, so
 * the call kind is recorded but does not affect the answer.
 */
#pragma once
// A dispatch object for tests: records every call and answers from a script.
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "storeservice/automation/dispatch.h"

namespace velmora::testing {

using automation::CallKind;
using automation::DispId;
using automation::Variant;

struct RecordedCall {
  DispId dispid;
  CallKind kind;
  std::vector<Variant> args;
};

class ScriptedDispatch : public automation::Dispatch {
 public:
  // The next calls of `dispid`: each failure is one failed call (with `failureCode`), then
  // `result` answers every further call.
  void Answer(DispId dispid, Variant result, int failuresFirst = 0,
              automation::HResult failureCode = automation::kDispException) {
    // Replaces the whole script of this dispid, an earlier AlwaysFail included.
    auto& s = script_[dispid];
    s.failuresLeft = failuresFirst;
    s.failureCode = failureCode;
    s.result = std::move(result);
    s.alwaysFail = false;
  }
  // Failures carry the code of an earlier Answer, or kDispException without one.
  void AlwaysFail(DispId dispid) { script_[dispid].alwaysFail = true; }

  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override {
    // Recorded before the script is consulted, so failed calls count as well; the arguments are
    // copied because the span only views the caller's.
    calls_.push_back(RecordedCall{dispid, kind, {args.begin(), args.end()}});
    auto it = script_.find(dispid);
    // A dispid without a script succeeds with an empty Variant.
    if (it == script_.end()) return Variant();
    auto& s = it->second;
    if (s.alwaysFail || s.failuresLeft > 0) {
      if (s.failuresLeft > 0) --s.failuresLeft;
      throw automation::DispatchError(s.failureCode, "scripted failure");
    }
    return s.result;
  }

  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::size_t CallsOf(DispId dispid) const {
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.dispid == dispid;
    return n;
  }
  void ClearCalls() { calls_.clear(); }

 private:
  struct Script {
    int failuresLeft = 0;
    automation::HResult failureCode = automation::kDispException;
    bool alwaysFail = false;
    Variant result;
  };
  std::map<DispId, Script> script_;
  std::vector<RecordedCall> calls_;
};

} // namespace velmora::testing
