# VELMORA_SANITIZE: a comma-separated list of sanitizers every target of ours (libraries, programs,
# tests) is built with, e.g. "address,undefined" or "thread". Empty builds without them.
#
# UndefinedBehaviorSanitizer does not recover: the first fault ends the program with a failed
# status, so a test that trips it fails in ctest rather than printing a line nobody reads. The
# suppression files for the runtime (third-party leaks, for instance) sit beside this file and are
# named by scripts/test.sh through ASAN_OPTIONS, LSAN_OPTIONS and TSAN_OPTIONS.
set(VELMORA_SANITIZE "" CACHE STRING
  "Sanitizers to build with, comma-separated (address,undefined or thread); empty for none")

if(VELMORA_SANITIZE)
  string(REPLACE "," ";" _velmora_sanitizers "${VELMORA_SANITIZE}")
  foreach(s IN LISTS _velmora_sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "VELMORA_SANITIZE: unknown sanitizer '${s}' (address, undefined, thread, leak)")
    endif()
  endforeach()
  if("thread" IN_LIST _velmora_sanitizers AND "address" IN_LIST _velmora_sanitizers)
    message(FATAL_ERROR "VELMORA_SANITIZE: thread and address cannot be combined")
  endif()
  set(_velmora_sanitize_flags -fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST _velmora_sanitizers)
    list(APPEND _velmora_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  # Built to be run once by CI, not debugged: -O1 keeps the instrumented programs quick enough
  # and builds faster than -O2, and line tables are all a sanitizer's stack trace needs.
  list(APPEND _velmora_sanitize_flags -O1 -g1)
  if("thread" IN_LIST _velmora_sanitizers)
    # GCC 12's object-size warnings misfire on the standard library's inlined copies in
    # ThreadSanitizer's -O1 code; they stay warnings there, errors everywhere else.
    list(APPEND _velmora_sanitize_flags -Wno-error=stringop-overflow -Wno-error=array-bounds)
  endif()
  add_compile_options(${_velmora_sanitize_flags})
  add_link_options(-fsanitize=${VELMORA_SANITIZE})
  message(STATUS "Sanitizers: ${VELMORA_SANITIZE}")
endif()
