# The test support library's sources, for tests/support and for a benchmark build
# without the test tree (bench/CMakeLists.txt), which builds the same library itself.
set(KELMAR_TEST_SUPPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaseServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WineTestKit.cpp)
