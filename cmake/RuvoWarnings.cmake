# Warnings for Ruvo's own sources (JUCE's module sources keep JUCE's settings).
set(RUVO_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
if(RUVO_WARNINGS_AS_ERRORS)
    list(APPEND RUVO_WARNING_FLAGS -Werror)
endif()

add_library(ruvo_warnings INTERFACE)
target_compile_options(ruvo_warnings INTERFACE ${RUVO_WARNING_FLAGS})
