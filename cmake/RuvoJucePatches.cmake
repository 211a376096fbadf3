# JUCE's VST3 wrapper, built from a patched copy of Debian's source: the copy lives in the build
# folder, the change in cmake/juce-patches/ (each .patch says what it mends). Debian's package
# stays as it is.
set(RUVO_JUCE_PATCHES "${PROJECT_SOURCE_DIR}/cmake/juce-patches/vst3-wrapper-state-sizes.patch")

# Makes the VST3 target `target` compile the patched wrapper in place of Debian's; call it in the
# folder that defines the target (the wrapper's compile options are set there).
function(ruvo_use_patched_vst3_wrapper target)
    find_program(RUVO_PATCH_PROGRAM patch REQUIRED)
    set(original "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(staging "${PROJECT_BINARY_DIR}/juce-patched/staging")
    set(patched "${PROJECT_BINARY_DIR}/juce-patched/juce_audio_plugin_client")

    # The wrapper with LF line endings (Debian's has CRLF; the patches are plain text), beside the
    # module's entry file that includes it; the module's own headers, which it includes by
    # relative path, are taken from Debian's folder (they carry no include guards, so a second
    # copy of them would clash).
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}/VST3")
    file(READ "${original}/VST3/juce_VST3_Wrapper.cpp" wrapper)
    string(REPLACE "\r\n" "\n" wrapper "${wrapper}")
    file(WRITE "${staging}/VST3/juce_VST3_Wrapper.cpp" "${wrapper}")
    file(COPY "${original}/juce_audio_plugin_client_VST3.cpp" DESTINATION "${staging}")

    foreach(patchFile IN LISTS RUVO_JUCE_PATCHES)
        execute_process(COMMAND "${RUVO_PATCH_PROGRAM}" -p1 --forward --batch --silent -d "${staging}" -i "${patchFile}"
                        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "${patchFile} does not apply to ${original}:\n${output}")
        endif()
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patchFile}")
    endforeach()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}/VST3/juce_VST3_Wrapper.cpp")

    file(READ "${staging}/VST3/juce_VST3_Wrapper.cpp" wrapper)
    string(REGEX REPLACE "#include \"\\.\\./utility/([^\"]+)\"" "#include <juce_audio_plugin_client/utility/\\1>" wrapper "${wrapper}")
    file(WRITE "${staging}/VST3/juce_VST3_Wrapper.cpp" "${wrapper}")

    # Files change (and recompile) only when their content does.
    file(GLOB_RECURSE stagedFiles RELATIVE "${staging}" "${staging}/*")
    foreach(f IN LISTS stagedFiles)
        get_filename_component(folder "${patched}/${f}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${staging}/${f}" "${patched}/${f}" ONLY_IF_DIFFERENT)
    endforeach()

    set(entry "${original}/juce_audio_plugin_client_VST3.cpp")
    set(patchedEntry "${patched}/juce_audio_plugin_client_VST3.cpp")
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND sources "${entry}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE's VST3 wrapper target does not compile ${entry}")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${patchedEntry}")
    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
    # The fuzzing tree follows the wrapper's branches too.
    set_source_files_properties("${patchedEntry}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${RUVO_COVERAGE_FLAGS}")
endfunction()
