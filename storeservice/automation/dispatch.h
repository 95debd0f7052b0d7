#pragma once
// The late-bound call: Invoke(dispid, call kind, arguments) -> result, or a dispatch error.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "storeservice/automation/ref_counted.h"
#include "storeservice/automation/variant.h"

namespace velmora::automation {

using DispId = std::int32_t;

// The dispatch flags of the three call kinds.
enum class CallKind : std::uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// A failed call whose cause is its source: a file that cannot be read as one whole, unchanged
// message (unreadable, damaged, changed while it was read). Making the same call again would read
// the source again, and a second read may succeed on other bytes (a file cut short by then), so a
// caller never repeats a call that failed with this code.
inline constexpr HResult kSourceFailure = static_cast<HResult>(0x80040601u);

class DispatchError : public std::runtime_error {
 public:
  DispatchError(HResult code, const std::string& what) : std::runtime_error(what), code_(code) {}
  HResult code() const { return code_; }

 private:
  HResult code_;
};

class Dispatch : public RefCounted {
 public:
  // Arguments are in call order (first argument first). Throws DispatchError on failure:
  // kDispMemberNotFound for an unknown dispid or a call kind the member does not have,
  // kDispBadParamCount / kDispTypeMismatch for wrong arguments, kDispException for a failed
  // operation (with the reason as the message), kSourceFailure for one that failed because of
  // the source it read.
  virtual Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) = 0;
};

} // namespace velmora::automation
