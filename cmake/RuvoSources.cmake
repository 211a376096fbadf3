# Ruvo's own sources: every unit under the subsystem folders. New units are picked up
# when CMake re-runs (CONFIGURE_DEPENDS).
file(GLOB_RECURSE RUVO_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/processor/*.cpp"
    "${PROJECT_SOURCE_DIR}/effects/*.cpp"
    "${PROJECT_SOURCE_DIR}/presets/*.cpp"
    "${PROJECT_SOURCE_DIR}/editor/*.cpp")
file(GLOB_RECURSE RUVO_HEADERS CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/processor/*.h"
    "${PROJECT_SOURCE_DIR}/effects/*.h"
    "${PROJECT_SOURCE_DIR}/presets/*.h"
    "${PROJECT_SOURCE_DIR}/editor/*.h")
# Kernel sources are built once per instruction set, through ruvo_simd_kernels.
list(FILTER RUVO_SOURCES EXCLUDE REGEX "\\.kernels\\.cpp$")
list(APPEND RUVO_SOURCES ${RUVO_HEADERS})

# Links a program (tests, benchmarks) against the shared-code target, with the include
# paths and definitions that JUCE's modules were compiled with there.
function(ruvo_link_shared_code target)
    target_link_libraries(${target} PRIVATE Ruvo)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Ruvo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Ruvo,COMPILE_DEFINITIONS>)
endfunction()
