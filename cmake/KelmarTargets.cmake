# Helpers shared by every folder's CMakeLists.

# kelmar_library(<name> SOURCES ... [DEPS ...])
# A static library for one subsystem folder; headers live beside sources and are
# included as "<folder>/<Header>.h" from src/.
function(kelmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose sources have not arrived yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelmar_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# One GoogleTest executable; each test case becomes its own CTest test carrying the labels.
function(kelmar_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelmar_test_support GTest::gtest GTest::gmock)
  # The shared test main (tests/support, compiled once) points the process at the
  # build tree's bundle and at the session services a fixture started; tests that
  # read the tree's locations themselves get them here.
  target_compile_definitions(${name} PRIVATE
    KELMAR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELMAR_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KELMAR_TEST_BUNDLE_DIR="${KELMAR_BUNDLE_DIR}")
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
    endif()
    add_dependencies(kelmar_tests_${label} ${name})
  endforeach()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# kelmar_test_folder(DEPS ...)
# Every test source of the calling folder becomes one test executable. The file name
# picks the tier:
#   *_test.cpp         unit
#   *_wine_test.cpp    wine     (needs the Wine template prefix fixture)
#   *_display_wine_test.cpp  wine, with the session services as well (fixture
#                      wine_display: Windows programs that open windows need the display)
#   *_net_test.cpp     net      (loopback servers only)
#   *_keyring_test.cpp keyring  (needs the D-Bus session with gnome-keyring)
#   *_ui_test.cpp      ui       (offscreen Qt Quick)
function(kelmar_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src IN LISTS sources)
    get_filename_component(base ${src} NAME_WE)
    set(labels unit)
    set(fixtures "")
    set(timeout 120)
    if(base MATCHES "_wine_test$")
      set(labels wine)
      set(fixtures wine_template)
      if(base MATCHES "_display_wine_test$")
        # One fixture standing for both (a test property takes a single fixture list
        # through test discovery): see tests/support.
        set(fixtures wine_display)
      endif()
      set(timeout 600)
    elseif(base MATCHES "_net_test$")
      set(labels net)
    elseif(base MATCHES "_keyring_test$")
      set(labels keyring)
      set(fixtures session_services)
    elseif(base MATCHES "_ui_test$")
      set(labels ui)
    endif()
    kelmar_test(${folder}_${base} SOURCES ${src} DEPS ${ARG_DEPS} LABELS ${labels} FIXTURES ${fixtures} TIMEOUT ${timeout})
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
