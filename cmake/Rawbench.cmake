# Build helpers shared by every folder: each folder's CMakeLists.txt names its
# target and dependencies, and its sources are found by glob, so that adding a
# file never means editing a list.

include(${CMAKE_CURRENT_LIST_DIR}/Layering.cmake)

set(RB_WARNINGS -Wall -Wextra)
if(RB_WERROR)
  list(APPEND RB_WARNINGS -Werror)
endif()

if(RB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)

# With RB_FUZZ_COVERAGE everything carries libFuzzer's coverage marks, so that the fuzz programs
# (linked with its runtime) are guided through the libraries. The other programs of the build run
# the marks idle, at three to four times the processor time of the computing tests: a build that
# only replays the corpora leaves them out.
if(RB_FUZZ_LIBFUZZER AND RB_FUZZ_COVERAGE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Most of a file's compile time here is its headers: a library is compiled as one unit (a
# unity build), which reads them once. Its files' file-local names must then differ from each
# other's. Off for an editor that wants a compile command per file.
option(RB_UNITY_BUILD "Compile each library as one unit" ON)
# gcc takes a file of a unit for a header and warns of the unnamed namespace it uses.
set(RB_UNIT_WARNINGS $<$<AND:$<BOOL:${RB_UNITY_BUILD}>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)

# rb_unity(<target> <files a unit>): 0 for one unit of all.
function(rb_unity target batch)
  if(RB_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# rb_library(<target> [RECURSE] [OWN_UNITS] [DEPS <libs>...])
# Builds every .cpp of the calling folder into a static library whose include
# directory is that folder. OWN_UNITS: each file a unit of its own, for a library whose files
# include shared code into unnamed namespaces of their own.
function(rb_library target)
  cmake_parse_arguments(ARG "RECURSE;OWN_UNITS" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${target} STATIC ${srcs})
  if(NOT ARG_OWN_UNITS)
    rb_unity(${target} 0)
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${RB_WARNINGS} ${RB_UNIT_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY RB_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY RB_LIBRARY_DEPS_${target} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY RB_LIBRARY_DIR_${target} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY RB_LIBRARY_RECURSE_${target} ${ARG_RECURSE})
endfunction()

# Test programs are compiled without optimisation (they spend their time in the libraries, and
# the test macros make optimising them the slowest part of a build), up to 30 files of a
# folder in one unit, with the test framework's headers precompiled once. In a unity build a
# file-local helper is seen by the files after it: give each a name no other test file of its
# folder uses. gcc takes a test file for a header there and warns of its unnamed namespace.
set(RB_TEST_WARNINGS ${RB_WARNINGS} $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
set(RB_TEST_FILES_PER_UNIT 30 CACHE STRING "Test files compiled as one unit")
option(RB_TESTS_PER_PROGRAM
       "Run a test program's tests in a few processes (shards) instead of one process a test" OFF)

function(rb_test_compile_options target)
  target_compile_options(${target} PRIVATE ${RB_TEST_WARNINGS} -O0 ${RB_HARDENING_TEST_OPTIONS})
endfunction()

# OWN_PCH: the program's libraries define macros that the framework's headers read (as
# _REENTRANT), so the shared precompiled headers do not fit it.
function(rb_test_program target)
  cmake_parse_arguments(ARG "OWN_PCH" "" "" ${ARGN})
  rb_test_compile_options(${target})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                             UNITY_BUILD_BATCH_SIZE ${RB_TEST_FILES_PER_UNIT})
  if(ARG_OWN_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM rb_test_pch)
  endif()
  target_link_libraries(${target} PRIVATE rb_support_main rb_support_sleep_check GTest::gtest GTest::gmock)
endfunction()

# rb_gtests(<target> [SUFFIX <suffix>] [LABELS <labels>...] [PROPERTIES <test properties>...])
# Registers the program's tests with CTest: each test a CTest test of its own, or with
# RB_TESTS_PER_PROGRAM the program's tests in a few processes, their number growing with the
# program's files, each naming the tests that failed.
function(rb_gtests target)
  cmake_parse_arguments(ARG "" "SUFFIX" "LABELS;PROPERTIES" ${ARGN})
  if(NOT RB_TESTS_PER_PROGRAM)
    set(labels)
    if(ARG_LABELS)
      # The discovered tests take their properties as one list: a list inside it is escaped.
      string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
      set(labels LABELS "${labels}")
    endif()
    gtest_discover_tests(${target} TEST_SUFFIX "${ARG_SUFFIX}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ${labels} ${ARG_PROPERTIES})
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(LENGTH srcs files)
  math(EXPR shards "(${files} + 3) / 4")
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(name ${target}${ARG_SUFFIX})
    if(shards GREATER 1)
      set(name ${name}:${shard})
    endif()
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1)
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
    # A bound only a hang reaches; the larger programs start first.
    set_tests_properties(${name} PROPERTIES TIMEOUT 3600 COST ${files})
    if(ARG_LABELS)
      set_property(TEST ${name} APPEND PROPERTY LABELS ${ARG_LABELS})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
  endforeach()
endfunction()

# rb_test(<target> [ONE_PROCESS] [OWN_PCH] [DEPS <libs>...] [LABELS <labels>...]
#         [PROPERTIES <test properties>...])
# One GoogleTest executable from every .cpp of the calling folder, its tests registered by
# rb_gtests, or with ONE_PROCESS all in one run (for tests sharing a costly fixture).
function(rb_test target)
  cmake_parse_arguments(ARG "ONE_PROCESS;OWN_PCH" "" "DEPS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${srcs})
  if(ARG_OWN_PCH)
    rb_test_program(${target} OWN_PCH)
  else()
    rb_test_program(${target})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(ARG_ONE_PROCESS)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900 ${ARG_PROPERTIES})
    if(ARG_LABELS)
      set_property(TEST ${target} APPEND PROPERTY LABELS ${ARG_LABELS})
    endif()
  else()
    rb_gtests(${target} LABELS ${ARG_LABELS} PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

# rb_fuzz(<name> [DEPS <libs>...])
# <name>.cpp defines LLVMFuzzerTestOneInput. With RB_FUZZ_LIBFUZZER a libFuzzer program is
# built and CTest runs it once over every file of corpus/ (under the sanitizers of that
# build); otherwise a replay program that runs the corpus through it the same way, for a
# build without libFuzzer (label "fuzz", so that a run can leave replays out).
# Either way the target runs under fuzz/CpuLimit.cpp, which limits the processor time of
# one input (RB_FUZZ_CPU_SECONDS): a busy machine makes an input slow, never a failure.
# The wall-time limits are bounds only an input that hangs without working reaches.
function(rb_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  # Compiled once for every program (fuzz/CMakeLists.txt).
  set(limit $<TARGET_OBJECTS:rb_fuzz_cpu_limit>)
  # The target's entry point takes another name; CpuLimit.cpp's calls it.
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=RbFuzzTarget)
  if(RB_FUZZ_LIBFUZZER)
    set(program fuzz_${name})
    add_executable(fuzz_${name} ${src} ${limit})
    target_compile_options(fuzz_${name} PRIVATE ${RB_WARNINGS} -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    # Every seed once, as a replay does; mutating here would make a run depend on what a few
    # seconds of luck find (scripts/fuzz.sh fuzzes for as long as asked).
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} -runs=0 -timeout=900 -rss_limit_mb=2048 ${corpus})
    # The font library keeps allocations for the life of the process: only its leaks are let be.
    set_tests_properties(fuzz_${name} PROPERTIES ENVIRONMENT
                         LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/fuzz/lsan-suppressions.txt)
  else()
    set(program replay_${name})
    add_executable(replay_${name} ${src} ${limit})
    target_compile_options(replay_${name} PRIVATE ${RB_WARNINGS})
    target_link_libraries(replay_${name} PRIVATE ${ARG_DEPS} rb_fuzz_replay)
    add_test(NAME fuzz_${name} COMMAND replay_${name} ${corpus})
  endif()
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 3600)
endfunction()

# rb_bench(<target> [DEPS <libs>...])
function(rb_bench target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${srcs})
  rb_unity(${target} 0)
  # g++ 12 at -O3 takes a string built with "text" + std::string for an overlapping copy.
  target_compile_options(${target} PRIVATE ${RB_WARNINGS} ${RB_UNIT_WARNINGS} $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt.
function(rb_add_subfolders)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()
