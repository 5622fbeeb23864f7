# How the tree becomes targets. Sources are found by globbing, so a new component
# is a new file pair in its folder, and a new test is a new *_test.cpp beside it:
#   <dir>/*.cpp            the library (minus *_test.cpp)
#   <dir>/testing/*.cpp    test support, linked only into tests, benchmarks and fuzzers
#   <dir>/*_test.cpp       one test program each; a line "// test-labels: threads gl slow gui"
#                          gives it ctest labels (gui: needs an X display, one test at a time)
#   tools/<name>/          one program each (main.cpp plus the rest, and the testing/ sources
#                          that its files include; its *_test.cpp link the rest)
#   bench/*.cpp            Google Benchmark programs
#   fuzz/*.cpp             libFuzzer targets

set(VEXEL_ROOT "${CMAKE_SOURCE_DIR}")
set(VEXEL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set_property(GLOBAL PROPERTY VEXEL_TESTING_LIBS "")
set_property(GLOBAL PROPERTY VEXEL_THREAD_TESTS "")

function(_vexel_sources out)
  set(result "")
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${VEXEL_ROOT}/${dir}/*.cpp" "${VEXEL_ROOT}/${dir}/*.c")
    list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Adds a ctest entry for one test source; labels come from the file itself.
function(_vexel_add_test src)
  cmake_parse_arguments(T "" "" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(RELATIVE_PATH rel "${VEXEL_ROOT}" "${src}")
  string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
  string(REPLACE "/" "_" exe "${name}")
  add_executable(${exe} "${src}" ${T_EXTRA_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${exe})
  set(env "VEXEL_SOURCE_DIR=${VEXEL_ROOT}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  file(STRINGS "${src}" label_lines REGEX "^// test-labels:")
  if(label_lines)
    list(GET label_lines 0 line)
    string(REGEX REPLACE "^// test-labels:[ ]*" "" labels "${line}")
    string(REPLACE " " ";" labels "${labels}")
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    if("gl" IN_LIST labels)
      # Mesa's software rasteriser draws on the calling thread, so ThreadSanitizer sees only
      # our own threads and the pixels do not depend on its worker count.
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env};LP_NUM_THREADS=0")
    endif()
    if("threads" IN_LIST labels)
      set_property(GLOBAL APPEND PROPERTY VEXEL_THREAD_TESTS ${exe})
    endif()
    if("gui" IN_LIST labels)
      # Window tests share the one X display: one at a time, so their windows and injected
      # input never meet. GTK and WebKit keep process-lifetime allocations that the leak
      # checker would report, and WebKit's engine trips the vptr check on its own shared
      # pointers (cmake/ubsan-gui.supp says why); the programs they start inherit both.
      # Each of their waits has a loaded machine's room (platform/gtk/testing/display.h), and a
      # healthy program that waits several times on a machine building beside it may take
      # that long more than once: ctest stops it only far past such a run. The real app's
      # window program took 28 minutes under the sanitizers beside the rest of the suite.
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x_display TIMEOUT 3600)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${VEXEL_ROOT}/cmake/ubsan-gui.supp")
    endif()
  endif()
endfunction()

function(vexel_add_library name)
  cmake_parse_arguments(L "" "" "DIRS;THRIFT_DIRS;DEPS" ${ARGN})
  _vexel_sources(sources ${L_DIRS})

  # Thrift definitions are compiled at build time; generated code is never committed.
  foreach(dir IN LISTS L_THRIFT_DIRS)
    file(GLOB idls CONFIGURE_DEPENDS "${VEXEL_ROOT}/${dir}/*.thrift")
    foreach(idl IN LISTS idls)
      get_filename_component(base "${idl}" NAME_WE)
      set(out "${VEXEL_GENERATED_DIR}/${dir}")
      set(generated "${out}/${base}_types.cpp" "${out}/${base}_types.h")
      add_custom_command(OUTPUT ${generated}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
        COMMAND ${THRIFT_COMPILER} --gen cpp:no_skeleton -out "${out}" "${idl}"
        DEPENDS "${idl}" VERBATIM)
      list(APPEND sources "${out}/${base}_types.cpp")
    endforeach()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${VEXEL_ROOT}" "${VEXEL_GENERATED_DIR}")
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${VEXEL_ROOT}" "${VEXEL_GENERATED_DIR}")
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()

  set(testing_sources "")
  foreach(dir IN LISTS L_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${VEXEL_ROOT}/${dir}/testing/*.cpp")
    list(APPEND testing_sources ${found})
  endforeach()
  set(test_libs ${name})
  if(testing_sources AND VEXEL_TEST_SUPPORT)
    add_library(${name}_testing STATIC ${testing_sources})
    target_link_libraries(${name}_testing PUBLIC ${name} GTest::gtest)
    list(APPEND test_libs ${name}_testing)
    set_property(GLOBAL APPEND PROPERTY VEXEL_TESTING_LIBS ${name}_testing)
  endif()

  if(VEXEL_BUILD_TESTS)
    foreach(dir IN LISTS L_DIRS)
      file(GLOB tests CONFIGURE_DEPENDS "${VEXEL_ROOT}/${dir}/*_test.cpp")
      foreach(t IN LISTS tests)
        # Tests may use the test support of the libraries below this one too.
        get_property(all_testing GLOBAL PROPERTY VEXEL_TESTING_LIBS)
        _vexel_add_test("${t}" LIBS ${test_libs} ${all_testing})
      endforeach()
    endforeach()
  endif()
endfunction()

# Everything the app and the SDK offer, for tools; with the test support too for tests,
# benchmarks and fuzzers.
set(VEXEL_ALL_LIBS app_shell app_core app_render app_net app_world vexel_platform vexel)
function(_vexel_everything out)
  get_property(all_testing GLOBAL PROPERTY VEXEL_TESTING_LIBS)
  set(${out} ${VEXEL_ALL_LIBS} ${all_testing} PARENT_SCOPE)
endfunction()

# The test-support sources (testing/ folders) that the given files reach through their
# includes, followed through the support files themselves (read when CMake configures).
function(_vexel_support_sources out)
  set(queue ${ARGN})
  set(seen "")
  set(result "")
  while(queue)
    list(POP_FRONT queue file)
    file(STRINGS "${file}" hits REGEX "^#include \"[^\"]*/testing/[^\"]*\"")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*$" "\\1" header "${hit}")
      if(header IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${header}")
      list(APPEND queue "${VEXEL_ROOT}/${header}")
      string(REGEX REPLACE "\\.h$" ".cpp" source "${header}")
      if(NOT source STREQUAL header AND EXISTS "${VEXEL_ROOT}/${source}")
        list(APPEND result "${VEXEL_ROOT}/${source}")
        list(APPEND queue "${VEXEL_ROOT}/${source}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(vexel_add_tools)
  _vexel_everything(libs)
  file(GLOB tool_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${VEXEL_ROOT}/tools/*")
  foreach(dir IN LISTS tool_dirs)
    if(NOT IS_DIRECTORY "${dir}" OR NOT EXISTS "${dir}/main.cpp")
      continue()
    endif()
    get_filename_component(tool "${dir}" NAME)
    file(RELATIVE_PATH rel "${VEXEL_ROOT}" "${dir}")
    _vexel_sources(sources "${rel}")
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    # A program that makes fixtures with the test writers is built from the writers it uses,
    # in every configuration: the test libraries need GoogleTest and a build without tests
    # leaves them out.
    file(GLOB tool_files "${dir}/*.cpp" "${dir}/*.h")
    list(FILTER tool_files EXCLUDE REGEX "_test\\.cpp$")
    _vexel_support_sources(support_sources ${tool_files})
    add_executable(${tool} "${dir}/main.cpp" ${sources} ${support_sources})
    target_link_libraries(${tool} PRIVATE ${VEXEL_ALL_LIBS})
    set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
    if(VEXEL_BUILD_TESTS)
      file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
      foreach(t IN LISTS tests)
        _vexel_add_test("${t}" LIBS ${libs} EXTRA_SOURCES ${sources})
      endforeach()
    endif()
  endforeach()
endfunction()

function(vexel_add_benchmarks)
  _vexel_everything(libs)
  file(GLOB benches CONFIGURE_DEPENDS "${VEXEL_ROOT}/bench/*.cpp")
  foreach(b IN LISTS benches)
    get_filename_component(name "${b}" NAME_WE)
    add_executable(bench_${name} "${b}")
    target_link_libraries(bench_${name} PRIVATE ${libs} benchmark::benchmark_main)
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  endforeach()
endfunction()

function(vexel_add_fuzzers)
  _vexel_everything(libs)
  file(GLOB fuzzers CONFIGURE_DEPENDS "${VEXEL_ROOT}/fuzz/*.cpp")
  foreach(f IN LISTS fuzzers)
    get_filename_component(name "${f}" NAME_WE)
    add_executable(fuzz_${name} "${f}")
    target_link_libraries(fuzz_${name} PRIVATE ${libs})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  endforeach()
endfunction()

# Builds just the programs that ThreadSanitizer runs.
function(vexel_add_thread_tests_target)
  get_property(exes GLOBAL PROPERTY VEXEL_THREAD_TESTS)
  add_custom_target(thread_tests)
  if(exes)
    add_dependencies(thread_tests ${exes})
  endif()
endfunction()
