# Lists the cases of a test program that holds several tiers (cmake/KelmarTargets.cmake,
# _kelmar_tiered_test) when ctest reads its tests, as GoogleTest's PRE_TEST discovery
# does, and gives each case the properties of the tier of the file that defines it.
# The program lists its cases once with their files (gtest's JSON listing); then each
# tier's cases go through CMake's own GoogleTest discovery with a filter of exactly
# those cases, so names and commands are what a program of that tier alone would give.
# A case defined in a file of no tier (a header, a file the folder does not hold) fails
# the listing: it would otherwise run with no tier's properties, or not at all.
#   kelmar_discover_tiers(TARGET <name> EXECUTABLE <file> EXECUTOR <client> WORKING_DIR <dir>
#     TESTS_FILE <file> DISCOVERY_TIMEOUT <s> TIERS <tier>...
#     FILES_<tier> <file names>... PROPERTIES_<tier> <properties>...)
# CMake's discovery (GoogleTestAddTests.cmake) is included first, from CMake's own modules.
# ctest reads its files under the oldest policies (no IN_LIST among them).
cmake_policy(VERSION 3.25)

function(kelmar_discover_tiers)
  set(all_tiers unit wine display_wine net keyring ui)
  set(multi TIERS)
  foreach(tier IN LISTS all_tiers)
    list(APPEND multi FILES_${tier} PROPERTIES_${tier})
  endforeach()
  cmake_parse_arguments(ARG "" "TARGET;EXECUTABLE;EXECUTOR;WORKING_DIR;TESTS_FILE;DISCOVERY_TIMEOUT" "${multi}" ${ARGN})
  set(listing ${ARG_TESTS_FILE}.listing.json)
  file(REMOVE ${listing})
  execute_process(
    COMMAND ${ARG_EXECUTOR} ${ARG_EXECUTABLE} --gtest_list_tests --gtest_output=json:${listing}
    WORKING_DIRECTORY ${ARG_WORKING_DIR}
    TIMEOUT ${ARG_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${listing})
    message(FATAL_ERROR "Listing the cases of ${ARG_EXECUTABLE} failed (${result}):\n${output}")
  endif()
  file(READ ${listing} json)
  foreach(tier IN LISTS ARG_TIERS)
    set(filter_${tier} "")
  endforeach()
  set(unplaced "")
  string(JSON suites LENGTH "${json}" testsuites)
  if(suites GREATER 0)
    math(EXPR last_suite "${suites} - 1")
    foreach(i RANGE ${last_suite})
      string(JSON suite GET "${json}" testsuites ${i} name)
      string(JSON cases LENGTH "${json}" testsuites ${i} testsuite)
      math(EXPR last_case "${cases} - 1")
      foreach(j RANGE ${last_case})
        string(JSON case GET "${json}" testsuites ${i} testsuite ${j} name)
        string(JSON file GET "${json}" testsuites ${i} testsuite ${j} file)
        get_filename_component(file_name "${file}" NAME)
        set(name "${suite}.${case}")
        # The name goes into a gtest filter as it is.
        if(name MATCHES "[-:*?]")
          message(FATAL_ERROR "${ARG_TARGET}: the case ${name} cannot be named in a gtest filter")
        endif()
        set(placed "")
        foreach(tier IN LISTS ARG_TIERS)
          if(file_name IN_LIST ARG_FILES_${tier})
            set(placed ${tier})
            break()
          endif()
        endforeach()
        if(placed)
          string(APPEND filter_${placed} ":${name}")
        else()
          string(APPEND unplaced "\n  ${name} (${file})")
        endif()
      endforeach()
    endforeach()
  endif()
  if(unplaced)
    message(FATAL_ERROR "${ARG_TARGET}: these cases are defined in no test file of a tier, so no tier's "
      "properties would reach them:${unplaced}")
  endif()
  set(script "")
  foreach(tier IN LISTS ARG_TIERS)
    if(NOT filter_${tier})
      continue()
    endif()
    string(SUBSTRING "${filter_${tier}}" 1 -1 filter)
    set(tier_file ${ARG_TESTS_FILE}.${tier}.cmake)
    # CMake's discovery appends to the file it wrote last; each tier's file starts anew.
    set(flush_tests_MODE WRITE)
    gtest_discover_tests_impl(
      TEST_EXECUTABLE ${ARG_EXECUTABLE}
      TEST_EXECUTOR ${ARG_EXECUTOR}
      TEST_WORKING_DIR ${ARG_WORKING_DIR}
      TEST_PROPERTIES ${ARG_PROPERTIES_${tier}}
      TEST_FILTER ${filter}
      TEST_LIST ${ARG_TARGET}_${tier}_TESTS
      CTEST_FILE ${tier_file}
      TEST_DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    string(APPEND script "include([==[${tier_file}]==])\n")
  endforeach()
  file(WRITE ${ARG_TESTS_FILE} "${script}")
endfunction()
