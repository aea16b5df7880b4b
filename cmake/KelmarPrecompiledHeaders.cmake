# Precompiled headers: the standard, JSON and formatting headers that nearly every
# source includes, parsed once per build instead of once per file. Libraries reuse the
# header of kelmar_pch, test executables the one of kelmar_test_pch (which adds the test
# framework). A source whose compile flags differ from the header's (position-independent
# code for Qt, say) reads the headers as text instead, so nothing depends on them.
option(KELMAR_PCH "Precompile the headers that most sources include" ON)

set(_kelmar_pch_headers
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <stop_token> <string> <string_view> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

if(KELMAR_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/pch/empty.cpp CONTENT "")
  add_library(kelmar_pch OBJECT ${PROJECT_BINARY_DIR}/generated/pch/empty.cpp)
  # -pthread as the libraries get it (through libsecret and Qt), which defines _REENTRANT.
  target_compile_options(kelmar_pch PRIVATE -Wall -Wextra -Wno-unused-parameter -pthread)
  target_link_libraries(kelmar_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  target_precompile_headers(kelmar_pch PRIVATE ${_kelmar_pch_headers})
endif()

# kelmar_use_pch(<target> [TESTS])
function(kelmar_use_pch target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT KELMAR_PCH)
    return()
  endif()
  if(ARG_TESTS)
    if(NOT TARGET kelmar_test_pch)
      add_library(kelmar_test_pch OBJECT ${PROJECT_BINARY_DIR}/generated/pch/empty.cpp)
      target_compile_options(kelmar_test_pch PRIVATE -Wall -Wextra -Wno-unused-parameter -pthread)
      target_link_libraries(kelmar_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest GTest::gmock Threads::Threads)
      target_precompile_headers(kelmar_test_pch PRIVATE ${_kelmar_pch_headers}
        <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM kelmar_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM kelmar_pch)
  endif()
endfunction()
