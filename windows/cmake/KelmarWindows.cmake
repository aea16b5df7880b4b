# Helpers for the Windows sub-project (configured once per architecture with a mingw-w64
# toolchain file). KELMAR_WINDOWS_DESTINATION is the install folder, relative to
# <build>/windows/<arch>, of the folder being added: "." for windows/<dir>, "fixtures"
# for tests/fixtures/windows/<dir>.

# KELMAR_WERROR comes from the main project's option of that name.
function(kelmar_windows_common target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter $<$<BOOL:${KELMAR_WERROR}>:-Werror>)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endfunction()

# kelmar_windows_executable(<name> SOURCES ... [GUI] [WMAIN] [LIBS ...])
#   GUI    Windows subsystem (no console)
#   WMAIN  the entry point is wmain/wWinMain (wide arguments)
function(kelmar_windows_executable name)
  cmake_parse_arguments(ARG "GUI;WMAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelmar_windows_common(${name})
  if(ARG_GUI)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  if(ARG_WMAIN)
    target_compile_options(${name} PRIVATE -municode)
    target_link_options(${name} PRIVATE -municode)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${KELMAR_WINDOWS_DESTINATION})
endfunction()

# kelmar_windows_dll(<name> SOURCES ... [DEF file.def] [OUTPUT_NAME name] [LIBS ...])
# A DLL loaded by name (no import library). A .def file fixes export names and ordinals.
function(kelmar_windows_dll name)
  cmake_parse_arguments(ARG "" "DEF;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES} ${ARG_DEF})
  kelmar_windows_common(${name})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  install(TARGETS ${name} LIBRARY DESTINATION ${KELMAR_WINDOWS_DESTINATION} RUNTIME DESTINATION ${KELMAR_WINDOWS_DESTINATION})
endfunction()

# Adds every <root>/<dir> that has a CMakeLists.txt; a new folder needs no edit here.
function(kelmar_windows_add_folders root binary_prefix destination)
  file(GLOB lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  set(KELMAR_WINDOWS_DESTINATION ${destination})
  foreach(list_file IN LISTS lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    get_filename_component(name ${folder} NAME)
    add_subdirectory(${folder} ${CMAKE_BINARY_DIR}/${binary_prefix}/${name})
  endforeach()
endfunction()
