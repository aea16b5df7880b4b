# Shared part of the mingw-w64 toolchain files; set KELMAR_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR before including it.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the full C++ standard library (std::thread, std::mutex);
# with the static runtime below its winpthread part is linked in, so the programs still
# need nothing beyond the system's own DLLs.
foreach(lang_tool C:gcc CXX:g++)
  string(REPLACE ":" ";" pair ${lang_tool})
  list(GET pair 0 lang)
  list(GET pair 1 tool)
  find_program(KELMAR_MINGW_${lang} NAMES ${KELMAR_MINGW_TRIPLE}-${tool}-posix ${KELMAR_MINGW_TRIPLE}-${tool} REQUIRED)
  set(CMAKE_${lang}_COMPILER ${KELMAR_MINGW_${lang}})
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${KELMAR_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KELMAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: no libgcc/libstdc++/winpthread DLLs to ship into a prefix.
set(KELMAR_MINGW_STATIC_FLAGS "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KELMAR_MINGW_STATIC_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KELMAR_MINGW_STATIC_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${KELMAR_MINGW_STATIC_FLAGS}")
