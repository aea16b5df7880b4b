# Helpers shared by every folder's CMakeLists.

# kelmar_library(<name> SOURCES ... [DEPS ...])
# A static library for one subsystem folder; headers live beside sources and are
# included as "<folder>/<Header>.h" from src/.
function(kelmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose sources have not arrived yet: headers only.
    add_library(${name} INTERFACE)
    # Builds that need the folder's code (the fuzz targets) can tell it is not there yet.
    set_target_properties(${name} PROPERTIES KELMAR_SOURCES_PENDING TRUE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  kelmar_use_pch(${name})
endfunction()

# kelmar_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# One GoogleTest executable; each test case becomes its own CTest test carrying the labels.
function(kelmar_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelmar_test_support GTest::gtest GTest::gmock)
  # No location of the tree goes into a compile line (the shared test main hands the
  # tests sourceDir(), binaryDir() and bundleDir()), so the compiler cache serves a
  # build of the same sources in another folder.
  kelmar_use_pch(${name} TESTS)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  if("session_services" IN_LIST ARG_FIXTURES OR "wine_display" IN_LIST ARG_FIXTURES)
    # The test main applies the session's DISPLAY and D-Bus address only here.
    list(APPEND props ENVIRONMENT KELMAR_TEST_SESSION_SERVICES=1)
    # They share one session bus, where a well-known name has one owner at a time.
    list(APPEND props RESOURCE_LOCK session_bus)
  endif()
  # One build target per tier (kelmar_tests_unit, ...), so a pass that runs only some
  # tiers builds only their executables.
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET kelmar_tests_${label})
      add_custom_target(kelmar_tests_${label})
      # Tests read the string tables from the build tree's bundle.
      add_dependencies(kelmar_tests_${label} kelmar_bundle)
    endif()
    add_dependencies(kelmar_tests_${label} ${name})
  endforeach()
  include(GoogleTest)
  # Listing the cases at test time rather than after each link keeps the build free of
  # test runs (a sanitized executable starts slowly) and lets ctest list in parallel.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props})
endfunction()

# kelmar_test_folder(DEPS ...)
# The test sources of the calling folder become one test executable per tier, named
# <folder>_<tier>_tests (kelmar_test_target() gives the name). The file name picks the
# tier:
#   *_test.cpp               unit
#   *_wine_test.cpp          wine          (needs the Wine template prefix fixture)
#   *_display_wine_test.cpp  display_wine  (label wine, with the session services as
#                            well: Windows programs that open windows need the display)
#   *_net_test.cpp           net           (loopback servers only)
#   *_keyring_test.cpp       keyring       (needs the D-Bus session with gnome-keyring)
#   *_ui_test.cpp            ui            (offscreen Qt Quick)
# Files of one executable share one program: helpers of a file have internal linkage.
function(kelmar_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(tiers unit wine display_wine net keyring ui)
  foreach(tier IN LISTS tiers)
    set(sources_${tier} "")
  endforeach()
  foreach(src IN LISTS sources)
    get_filename_component(base ${src} NAME_WE)
    _kelmar_test_tier(tier ${base})
    list(APPEND sources_${tier} ${src})
  endforeach()
  foreach(tier IN LISTS tiers)
    if(NOT sources_${tier})
      continue()
    endif()
    set(labels ${tier})
    set(fixtures "")
    set(timeout 120)
    if(tier STREQUAL "wine")
      set(fixtures wine_template)
      set(timeout 600)
    elseif(tier STREQUAL "display_wine")
      set(labels wine)
      # One fixture standing for both (a test property takes a single fixture list
      # through test discovery): see tests/support.
      set(fixtures wine_display)
      set(timeout 600)
    elseif(tier STREQUAL "keyring")
      set(fixtures session_services)
    endif()
    kelmar_test(${folder}_${tier}_tests SOURCES ${sources_${tier}} DEPS ${ARG_DEPS}
      LABELS ${labels} FIXTURES ${fixtures} TIMEOUT ${timeout})
  endforeach()
endfunction()

# The tier a test source belongs to, from its file name (see kelmar_test_folder).
function(_kelmar_test_tier out base)
  if(base MATCHES "_display_wine_test$")
    set(${out} display_wine PARENT_SCOPE)
  elseif(base MATCHES "_wine_test$")
    set(${out} wine PARENT_SCOPE)
  elseif(base MATCHES "_net_test$")
    set(${out} net PARENT_SCOPE)
  elseif(base MATCHES "_keyring_test$")
    set(${out} keyring PARENT_SCOPE)
  elseif(base MATCHES "_ui_test$")
    set(${out} ui PARENT_SCOPE)
  else()
    set(${out} unit PARENT_SCOPE)
  endif()
endfunction()

# kelmar_test_target(<var> <source file name>)
# The executable that the calling folder's kelmar_test_folder() put a test source in;
# <var> is left empty when there is no such executable.
function(kelmar_test_target out source)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_filename_component(base ${source} NAME_WE)
  _kelmar_test_tier(tier ${base})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${base}.cpp AND TARGET ${folder}_${tier}_tests)
    set(${out} ${folder}_${tier}_tests PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# kelmar_test_depends(<source file names...> DEPENDS <targets...>)
# The executables holding those test sources are built after the given targets (the
# Windows programs, bundle files) that their tests read at run time.
function(kelmar_test_depends)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
    kelmar_test_target(target ${source})
    if(target)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
  endforeach()
endfunction()

# Adds every listed sub-folder that has a CMakeLists.txt, so folders can appear one
# issue at a time without editing their parent.
macro(kelmar_add_existing_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
