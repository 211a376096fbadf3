# Sanitized builds for CI. RUVO_SANITIZE selects one:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer (any report stops the run);
#            with clang also libFuzzer's coverage of Ruvo's own units (RUVO_COVERAGE_FLAGS; JUCE
#            stays uninstrumented, which keeps fuzzing fast), so the fuzz harnesses build in the
#            same tree
#   thread   ThreadSanitizer
# Everything is compiled with it, JUCE's modules included; use a build folder of its own.
set(RUVO_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE RUVO_SANITIZE PROPERTY STRINGS "" address thread)

set(RUVO_FUZZ OFF)
set(RUVO_COVERAGE_FLAGS "")
if(RUVO_SANITIZE STREQUAL "address")
    set(ruvo_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(RUVO_FUZZ ON)
        set(RUVO_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
    endif()
elseif(RUVO_SANITIZE STREQUAL "thread")
    set(ruvo_sanitize_flags -fsanitize=thread)
elseif(NOT RUVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "RUVO_SANITIZE must be empty, address or thread, not '${RUVO_SANITIZE}'")
endif()

if(ruvo_sanitize_flags)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(ruvo_debug_info -gline-tables-only)
    else()
        set(ruvo_debug_info -g1)
    endif()
    # Thread-local data by the initial-exec model, also in the plug-in modules that a test host
    # loads: clang 14's runtime guesses the bounds of a module's dynamically allocated
    # thread-local block from the address glibc gives it, and now and then guesses a block of 4
    # GB at a bogus address, which LeakSanitizer then scans at exit ("Tracer caught signal 11").
    # The modules hold a byte of it, which the static TLS reserve takes.
    add_compile_options(${ruvo_sanitize_flags} ${ruvo_debug_info} -fno-omit-frame-pointer -ftls-model=initial-exec)
    add_link_options(${ruvo_sanitize_flags})
endif()

# A sanitized plug-in module takes the sanitizer's runtime from the program that loads it:
# its symbols stay undefined at link time, which JUCE's --no-undefined would refuse.
function(ruvo_allow_sanitizer_runtime target)
    if(ruvo_sanitize_flags)
        target_link_options(${target} PRIVATE "-Wl,-z,undefs")
    endif()
endfunction()
