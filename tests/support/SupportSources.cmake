# The test support library's ground sources (on the lowest floor), for tests/support and
# for a benchmark build without the test tree (bench/CMakeLists.txt), which builds the
# same libraries itself.
set(KELMAR_TEST_SUPPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaseServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackServer.cpp)
# The kits above the ground part, each on its floor: a test program links those of its
# floor and below (cmake/KelmarTargets.cmake); each registers its part of the test main.
set(KELMAR_TEST_ASYNC_KIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsyncKit.cpp)
set(KELMAR_TEST_LOCALIZATION_KIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocalizationKit.cpp)
set(KELMAR_TEST_WINE_KIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WineTestKit.cpp)
set(KELMAR_TEST_WINE_HOOKS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WineKitHooks.cpp)

# The stand-in runtime's Wine loader, as a header the runtime kit (StandInRuntime.cpp)
# writes out as its bin/wine. Generated here, so the benchmark build without the test
# tree has it too.
set(KELMAR_SUPPORT_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(READ ${CMAKE_CURRENT_LIST_DIR}/scripts/stand-in-wine KELMAR_STAND_IN_WINE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scripts/stand-in-wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/StandInWine.h.in ${KELMAR_SUPPORT_GENERATED_DIR}/support/StandInWine.h @ONLY)
