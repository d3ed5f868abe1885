# Helpers shared by every folder's CMakeLists.txt.
#
#   qova_add_library(<name> [DEPS <targets>...])
#     A static library from src/<name>/*.cpp and *.c (recursively). With no
#     sources yet it is an interface library, so dependants still link.
#   qova_add_test(<name> [DEPS <targets>...])
#     One GoogleTest executable <name>_tests from tests/<name>/*.cpp,
#     registered with CTest test by test.
#   qova_add_bench(<name> [DEPS <targets>...])
#     One Google Benchmark executable bench_<name> from bench/<name>/*.cpp.
#   qova_add_fuzzer(<name> SOURCES <files>... [DEPS <targets>...])
#     With QOVA_FUZZ, one libFuzzer executable fuzz_<name>. With QOVA_TESTS,
#     the same entry point as replay_<name> over the shared replay main,
#     registered with CTest as fuzz_replay.<name>: every input of
#     fuzz/seeds/<name>/ and fuzz/regressions/<name>/ once.

set(QOVA_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

function(qova_add_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${QOVA_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${QOVA_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

function(qova_add_test name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    QOVA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600)
endfunction()

function(qova_add_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(bench_${name} ${srcs})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(qova_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(QOVA_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(QOVA_TESTS)
    add_executable(replay_${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE ${A_DEPS})
    add_test(NAME fuzz_replay.${name}
             COMMAND replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# Applies to both forms of a fuzz target made by qova_add_fuzzer.
function(qova_fuzzer_include_directories name)
  foreach(prefix fuzz replay)
    if(TARGET ${prefix}_${name})
      target_include_directories(${prefix}_${name} PRIVATE ${ARGN})
    endif()
  endforeach()
endfunction()

# Adds every listed folder below the current one that has a CMakeLists.txt;
# folders appear as their code arrives.
function(qova_add_folders)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
