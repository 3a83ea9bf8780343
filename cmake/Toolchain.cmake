# Build speed and hygiene settings shared by every target.

# A compile of one of the tree's unity batches holds 1.5 to 5 GB of heap. clang's comes from
# malloc, and on 4 KiB pages its page walks were an eighth of its time: glibc backs the heap with
# transparent huge pages when asked (where the kernel leaves them to madvise). g++ keeps its trees
# in a garbage-collected heap of its own, collected from 128 MB on by default; collected from 2 GB
# on, a batch costs a tenth less time for a few hundred MB more.
# Neither changes the code that comes out.
find_program(CCACHE_PROGRAM ccache)
set(quenlade_launcher "")
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND quenlade_launcher env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
endif()
if(CCACHE_PROGRAM)
  list(APPEND quenlade_launcher "${CCACHE_PROGRAM}")
endif()
if(quenlade_launcher)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quenlade_launcher})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=2097152)
endif()

# A unity batch of 32 sources costs a quarter less to compile than two of 16 (the headers and
# the templates they share are compiled once), so the checked preset uses 32; the release one keeps
# 16, as g++ 12 at -O2 sees more inlined code in a batch of 32 and reports an out-of-bounds read
# in the standard map that is not there. A sanitized compile of 32 can take 5 GB. As
# many compiles run at once as the memory holds at 3 GB each (most take less), whatever -j asks,
# so that a build on many cores with little memory slows down instead of failing.
if(CMAKE_GENERATOR MATCHES "Ninja")
  cmake_host_system_information(RESULT quenlade_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR quenlade_compile_jobs "${quenlade_memory_mib} / 3072")
  if(quenlade_compile_jobs LESS 1)
    set(quenlade_compile_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS quenlade_compile=${quenlade_compile_jobs})
  set(CMAKE_JOB_POOL_COMPILE quenlade_compile)
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# No class temporary inside a co_await expression: a lambda, a std::string built in place, a
# struct literal or the like in a co_await's operand is bound to a named local first and awaited
# with std::move. g++ 12, which builds what ships, destroys such a temporary twice (a double free
# in the release build that clang's builds never show), so the clang builds refuse it with a
# compiler plugin (tools/coawait-check) loaded into every compile of the tree's own sources.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  get_filename_component(quenlade_clang_bin "${CMAKE_CXX_COMPILER}" REALPATH)
  get_filename_component(quenlade_clang_bin "${quenlade_clang_bin}" DIRECTORY)
  find_path(QUENLADE_CLANG_INCLUDE_DIR clang/Frontend/FrontendPluginRegistry.h
    HINTS "${quenlade_clang_bin}/../include" NO_DEFAULT_PATH)
  mark_as_advanced(QUENLADE_CLANG_INCLUDE_DIR)
endif()
if(QUENLADE_CLANG_INCLUDE_DIR)
  set(quenlade_coawait_default ON)
else()
  set(quenlade_coawait_default OFF)
endif()
option(QUENLADE_COAWAIT_CHECK "Refuse class temporaries inside co_await expressions (clang plugin)"
  ${quenlade_coawait_default})
if(QUENLADE_COAWAIT_CHECK)
  if(NOT QUENLADE_CLANG_INCLUDE_DIR)
    message(FATAL_ERROR "QUENLADE_COAWAIT_CHECK needs clang and its headers (llvm-19-dev libclang-19-dev)")
  endif()
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tools/coawait-check ${CMAKE_BINARY_DIR}/tools/coawait-check)
  # The source's hash is an argument only so that a compiler cache does not replay a compile that
  # an older check passed.
  file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/../tools/coawait-check/coawait_check.cpp quenlade_coawait_hash)
  string(SUBSTRING "${quenlade_coawait_hash}" 0 16 quenlade_coawait_hash)
  # Paths relative to the build folder, where Ninja runs every compile: an absolute one in these
  # arguments would make the compiler cache's key differ between two checkouts of the same tree.
  file(RELATIVE_PATH quenlade_coawait_root ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  if(quenlade_coawait_root STREQUAL "")
    set(quenlade_coawait_root .)
  endif()
  add_compile_options("-fplugin=tools/coawait-check/coawait_check.so"
    "SHELL:-Xclang -plugin-arg-coawait-check -Xclang root=${quenlade_coawait_root}"
    "SHELL:-Xclang -plugin-arg-coawait-check -Xclang exclude=."
    "SHELL:-Xclang -plugin-arg-coawait-check -Xclang source=${quenlade_coawait_hash}")
  # Once the whole tree is read: every target that compiles waits for the plugin.
  function(quenlade_coawait_check_dependencies dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
         AND NOT target STREQUAL "coawait_check")
        add_dependencies(${target} coawait_check_ready)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
      quenlade_coawait_check_dependencies(${subdir})
    endforeach()
  endfunction()
  cmake_language(DEFER CALL quenlade_coawait_check_dependencies ${CMAKE_SOURCE_DIR})
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
# __FILE__ (the test framework's failure lines) names sources from the tree's root: an absolute
# checkout path in the preprocessed text would keep a second checkout from the compiler cache.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 pairs the sized operator delete of Boost.Asio's coroutine frames with the wrong
  # operator new at -O1 and above, and reports a mismatch that is not there.
  add_compile_options(-Wno-mismatched-new-delete)
  if(CMAKE_UNITY_BUILD)
    # A batch joins sources whose coroutine frames hold types of their own anonymous namespaces;
    # g++ then warns that the joined frame types have internal linkage, which is the intent.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()
if(QUENLADE_WERROR)
  add_compile_options(-Werror)
endif()

# The fuzz targets share the sanitized build of the tests: one compile of the tree serves both,
# so fuzzing implies the address and undefined-behaviour sanitizers.
if(QUENLADE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENLADE_FUZZ needs clang (libFuzzer)")
  endif()
  set(QUENLADE_SANITIZE ON)
endif()

# The checked preset compiles everything unoptimised: -O1 doubled the compile time of the
# libraries, while the sanitized tests mostly wait on sockets, SQLite and child processes, and the
# fuzzers at -O0 still run 0.6 to 0.95 as many inputs in their time (the sanitizers' own checks
# and the fuzzer's bookkeeping are most of an input's cost).
if(QUENLADE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # An out-of-range index or a read of an empty optional is only caught when the standard
  # library checks it.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
if(QUENLADE_FUZZ)
  # Coverage instrumentation without libFuzzer's main, for the libraries the fuzz targets and the
  # tests share. The tests' own sources are never fuzzed and go without it: it was a fifth of
  # their compile time. So do the fuzz targets' own sources (QUENLADE_UNCOVERED): they only hand
  # the input to the libraries, whose branches are what guides the fuzzer.
  add_compile_options($<$<NOT:$<OR:$<BOOL:$<TARGET_PROPERTY:QUENLADE_TEST_PROGRAM>>,$<BOOL:$<TARGET_PROPERTY:QUENLADE_UNCOVERED>>>>:-fsanitize=fuzzer-no-link>)
endif()
if(QUENLADE_TSAN)
  # Boost.Asio uses fences that the thread sanitizer does not model; g++ warns about each one.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

# Gives each source of a target the namespace QUENLADE_FILE_ID of its own, in a unity batch or
# compiled alone.
function(quenlade_file_ids target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID QUENLADE_FILE_ID)
  if(NOT CMAKE_UNITY_BUILD)
    # Compiled one by one, each source still needs a name of its own: the sources' functions in
    # that namespace have external linkage, and the same name for all would clash at link time.
    foreach(source ${ARGN})
      get_filename_component(path ${source} ABSOLUTE)
      string(MD5 digest "${path}")
      string(SUBSTRING ${digest} 0 12 digest)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS QUENLADE_FILE_ID=file_${digest})
    endforeach()
  endif()
endfunction()

set(QUENLADE_TEST_UNITY_BATCH_SIZE 48 CACHE STRING "Most sources in one unity batch of a test program")

# Adds a GoogleTest executable registered with ctest.
function(quenlade_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # Test sources each keep their own case tables and checks under the same few names, in an
  # inline namespace of their own, QUENLADE_FILE_ID, so that a unity batch can join them: the batch
  # instantiates the templates they share (the test framework's, the JSON library's, the
  # runtime's) once instead of once a source, which is most of a test's compile time.
  set_target_properties(${name} PROPERTIES QUENLADE_TEST_PROGRAM ON)
  # Unoptimised, a test program's batch is mostly the headers and templates its sources share,
  # so test programs take larger batches than the libraries, split evenly so that none is a short
  # tail: compiling every test program took a quarter less CPU at 48 than at 16 with g++ (the
  # release build's size) and a few percent less than at 32 with clang. A batch of 48 holds up
  # to 5 GB.
  list(LENGTH ARG_SOURCES count)
  math(EXPR batches "(${count} + ${QUENLADE_TEST_UNITY_BATCH_SIZE} - 1) / ${QUENLADE_TEST_UNITY_BATCH_SIZE}")
  if(batches GREATER 0)
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
  quenlade_file_ids(${name} ${ARG_SOURCES})
  # Tests are compiled without optimisation: the inliner was the other half of their compile
  # time, and the sanitizers check unoptimised code as well.
  target_compile_options(${name} PRIVATE -O0)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  # scripts/run-tests runs each test program whole, once, from the same directory ctest uses.
  set_property(GLOBAL APPEND PROPERTY QUENLADE_TEST_PROGRAMS
    "$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_SOURCE_DIR}/tests")
endfunction()

# Writes the list of test programs for scripts/run-tests; called once at the end of the tree.
function(quenlade_write_test_programs)
  get_property(programs GLOBAL PROPERTY QUENLADE_TEST_PROGRAMS)
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-programs.txt CONTENT "${content}\n")
endfunction()
