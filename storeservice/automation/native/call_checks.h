#pragma once
// The checks a dispatch call makes before a member runs: the member exists with that call kind,
// the argument count is right, each argument has a form the member takes. Failures throw
// DispatchError with the code a dispatch call reports for them.
#include <initializer_list>
#include <span>
#include <string>

#include "storeservice/automation/dispatch.h"

namespace velmora::automation::native {

[[noreturn]] inline void NoSuchMember(DispId dispid) {
  throw DispatchError(kDispMemberNotFound, "no member " + std::to_string(dispid) + " with that call kind");
}

// Fails unless the call has `kind` and exactly `count` arguments.
inline void Expect(DispId dispid, CallKind kind, std::span<const Variant> args, CallKind wantKind,
                   std::size_t count) {
  if (kind != wantKind) NoSuchMember(dispid);
  if (args.size() != count)
    throw DispatchError(kDispBadParamCount, "member " + std::to_string(dispid) + " takes " +
                                                std::to_string(count) + " argument(s)");
}

// Fails unless the argument is one of the forms given.
inline void ExpectForm(const Variant& arg, std::initializer_list<VarType> forms) {
  for (VarType f : forms) {
    if (arg.type() == f && (f != VarType::Error || arg.IsOmitted())) return;
  }
  throw DispatchError(kDispTypeMismatch, "argument of the wrong form");
}

[[noreturn]] inline void Fail(const std::string& reason) { throw DispatchError(kDispException, reason); }
// A failure of the source the call read (kSourceFailure): the caller must not make the call again.
[[noreturn]] inline void FailSource(const std::string& reason) { throw DispatchError(kSourceFailure, reason); }

} // namespace velmora::automation::native
