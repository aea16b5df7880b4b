# Precompiled headers: the standard, JSON and formatting headers that nearly every
# source includes, parsed once per build instead of once per file. JSON comes in its
# declarations only: the whole library instantiates its parser in every unit that
# includes it (for its string literal operators), whether the unit uses it or not, and a
# precompiled header does not spare that, so only the sources that use it include it. Libraries reuse the
# header of kelmar_pch, test executables the one of kelmar_test_pch (which adds the test
# framework). Targets that link Qt compile position-independent code (-fPIC, which Qt
# asks of its users), and a header precompiled without it is refused for them, so they
# reuse kelmar_qt_pch and kelmar_qt_test_pch: the same headers compiled with Qt's flags.
option(KELMAR_PCH "Precompile the headers that most sources include" ON)

set(_kelmar_pch_headers
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <stop_token> <string> <string_view> <vector>
  <fmt/format.h> <nlohmann/json_fwd.hpp>)

if(KELMAR_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/pch/empty.cpp CONTENT "")
endif()

# kelmar_use_pch(<target> [TESTS])
# Which header a target reuses depends on whether anything it links brings Qt, which is
# known only once every target exists: the choice is made at the end of the configure.
function(kelmar_use_pch target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT KELMAR_PCH)
    return()
  endif()
  set(kind "")
  if(ARG_TESTS)
    set(kind TESTS)
  endif()
  # A deferred call reads its arguments when it runs, so they are written out now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _kelmar_reuse_pch [[${target}]] ${kind})")
endfunction()

# The header for one flavour (kelmar_pch, kelmar_test_pch, kelmar_qt_pch,
# kelmar_qt_test_pch), made when a target first asks for it.
function(_kelmar_pch_target out tests qt)
  set(name kelmar)
  set(headers ${_kelmar_pch_headers})
  set(libraries nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  if(qt)
    string(APPEND name _qt)
    list(APPEND libraries Qt6::Core)
  endif()
  if(tests)
    string(APPEND name _test)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
    list(APPEND libraries GTest::gtest GTest::gmock)
  endif()
  string(APPEND name _pch)
  if(NOT TARGET ${name})
    add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/generated/pch/empty.cpp)
    # -pthread as the libraries get it (through libsecret and Qt), which defines _REENTRANT.
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter -pthread)
    if(tests)
      # Compiled as the test programs that read it are (a header precompiled at another
      # optimisation level is refused).
      target_compile_options(${name} PRIVATE ${KELMAR_TEST_PROGRAM_OPTIONS})
    endif()
    target_link_libraries(${name} PRIVATE ${libraries})
    target_precompile_headers(${name} PRIVATE ${headers})
    # g++ never writes a precompiled header the same twice, and the compiler cache keys
    # every file that reads one on it: the launcher writes the digest that the cache
    # keys them on instead (cmake/kelmar-pch-compile), so a fresh clone meets the
    # objects of an earlier build.
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER
        ${KELMAR_ENV} KELMAR_PCH_BASE=${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/cmake/kelmar-pch-compile
        ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Whether <target> links Qt, directly or through the libraries it links. Every target of
# the tree asks, and most share their libraries, so the answers are kept for the rest of
# the configure (which runs this only once every target's libraries are known): a walk
# that meets no Qt has seen the whole closure of every target it passed, none of which
# links Qt either.
function(_kelmar_links_qt out target)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    # $<LINK_ONLY:Qt6::Test> and the like name their target inside.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_property(known GLOBAL PROPERTY _KELMAR_LINKS_QT_${item})
    if(known STREQUAL "FALSE")
      continue()
    endif()
    if(known STREQUAL "TRUE" OR item MATCHES "^Qt6::")
      set_property(GLOBAL PROPERTY _KELMAR_LINKS_QT_${target} TRUE)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    foreach(list IN ITEMS links interface)
      if(${list})
        list(APPEND pending ${${list}})
      endif()
    endforeach()
  endwhile()
  foreach(item IN LISTS seen)
    set_property(GLOBAL PROPERTY _KELMAR_LINKS_QT_${item} FALSE)
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_kelmar_reuse_pch target)
  set(tests FALSE)
  if("TESTS" IN_LIST ARGN)
    set(tests TRUE)
  endif()
  _kelmar_links_qt(qt ${target})
  _kelmar_pch_target(pch ${tests} ${qt})
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()
