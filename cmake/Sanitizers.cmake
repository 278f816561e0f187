option(HALVIK_FUZZ "Instrument every target for libFuzzer (clang only; implies HALVIK_SANITIZE)" OFF)

if(HALVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVIK_FUZZ needs clang")
  endif()
  set(HALVIK_SANITIZE ON)
endif()

if(HALVIK_SANITIZE AND HALVIK_TSAN)
  message(FATAL_ERROR "HALVIK_SANITIZE and HALVIK_TSAN cannot be combined")
endif()

# clang links the sanitizer runtime statically into programs only, so a shared library built
# with -Wl,--no-undefined cannot resolve the runtime's symbols. With the shared runtime every
# program and library binds the same copy; it is found through the rpath.
function(halvik_clang_shared_sanitizer_runtime runtime)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(runtime_dir ${runtime_path} DIRECTORY)
    add_link_options(-shared-libsan -Wl,-rpath,${runtime_dir})
  endif()
endfunction()

if(HALVIK_SANITIZE)
  set(_halvik_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_halvik_san})
  add_link_options(${_halvik_san})
  add_compile_definitions(HALVIK_SANITIZED=1)
  halvik_clang_shared_sanitizer_runtime(libclang_rt.asan-x86_64.so)
endif()

if(HALVIK_FUZZ)
  # Coverage feedback from inside every library, not only from the harness; the libFuzzer
  # programs add the fuzzer's own runtime at their link.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(HALVIK_FUZZ_BUILD=1)
endif()

if(HALVIK_TSAN)
  set(_halvik_san -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_halvik_san})
  add_link_options(${_halvik_san})
  add_compile_definitions(HALVIK_SANITIZED=1 HALVIK_TSAN=1)
endif()
