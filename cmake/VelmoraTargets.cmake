# Helpers that give every target of ours the same warnings and layout.

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 reports overlapping memcpy inside std::basic_string concatenation that cannot
  # happen (GCC bug 105651); it stays a warning there rather than failing the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()

# velmora_library(NAME [QT_MOC] SOURCES ... [DEPS ...])
# A static library for one folder; headers are included by their path from the repository root
# ("storeservice/msg/cfb_reader.h"). QT_MOC runs Qt's meta-object compiler over it: only for the
# folders whose classes declare Q_OBJECT, so the rest of the tree compiles without moc's pass.
function(velmora_library name)
  cmake_parse_arguments(ARG "QT_MOC" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_QT_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  velmora_warnings(${name})
endfunction()

# velmora_gtest(NAME SOURCES ... [DEPS ...])
# A GoogleTest program registered test by test with CTest. Tests find the shared samples through
# VELMORA_SHARED_DIR (the "shared" folder beside the checkout) and skip what needs them when absent.
function(velmora_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VELMORA_SHARED_DIR="${VELMORA_SHARED_DIR}"
    VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  velmora_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# velmora_qtest(NAME SOURCES ... [DEPS ...])
# A QtTest program run on the offscreen platform; moc runs over it (test classes are QObjects).
function(velmora_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt6::Test Qt6::Widgets ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VELMORA_SHARED_DIR="${VELMORA_SHARED_DIR}"
    VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  velmora_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

get_filename_component(_velmora_default_shared "${PROJECT_SOURCE_DIR}/../shared" ABSOLUTE)
set(VELMORA_SHARED_DIR "${_velmora_default_shared}" CACHE PATH
  "Folder with samples/ and reference/ used by tests when present")
