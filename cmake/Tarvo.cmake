# One static library per subsystem folder, sources globbed so each subsystem
# can grow without touching the others' build files.
set(TARVO_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
set(TARVO_SUBSYSTEMS "" CACHE INTERNAL "")

# Library sources carry Japanese log texts that must be Shift-JIS bytes.
# clang only knows UTF-8 (it builds the fuzz targets, where the texts do not matter).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TARVO_CHARSET_FLAGS -finput-charset=UTF-8 -fexec-charset=CP932)
else()
  set(TARVO_CHARSET_FLAGS "")
endif()

function(tarvo_subsystem name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(target tarvo_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${TARVO_ROOT}/lib)
    target_compile_options(${target} PRIVATE ${TARVO_CHARSET_FLAGS})
    target_link_libraries(${target} PUBLIC ${ARGN} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${TARVO_ROOT}/lib)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
  set(TARVO_SUBSYSTEMS ${TARVO_SUBSYSTEMS} ${target} CACHE INTERNAL "")
endfunction()

# Test binary per folder under tests/, registered with CTest.
function(tarvo_test_folder name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_compile_options(test_${name} PRIVATE ${TARVO_CHARSET_FLAGS})
  target_link_libraries(test_${name} PRIVATE tarvo ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${TARVO_ROOT}/tests)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name}
    ENVIRONMENT "TARVO_VIDEO=headless;TARVO_AUDIO=headless;TARVO_INPUT=headless;SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
endfunction()
